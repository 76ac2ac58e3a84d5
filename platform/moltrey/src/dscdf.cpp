/*
 * Appends records in call order, turning a function call into one header record followed by one
 * record per parameter, all through Build.
 */
#include "moltrey/dscdf.h"

#include <cstring>

namespace {

constexpr char kCallFlag = 0;
constexpr char kParameterFlag = 1;

std::optional<std::string> copyOf(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

void DSCDF::Build(char type, char flag, const char* name, const char* value, uint32_t length) {
  std::optional<std::string> bytes;
  if (value != nullptr) {
    // A block may contain NUL bytes; a text stops at its first.
    bytes = length == kText ? std::string(value) : std::string(value, length);
  }
  records_.push_back(DSCDFRecord{type, flag, copyOf(name), std::move(bytes), length});
}

void DSCDF::appendFunctionCall(const char* function, const char* const* params, std::size_t count) {
  Build(kFunctionCall, kCallFlag, function, nullptr, kText);
  // For ("retrieve", "a", 0) count is 2, and the null at index 1 ends the list after one
  // parameter.
  for (std::size_t i = 0; i < count && params[i] != nullptr; ++i) {
    Build(kFunctionCall, kParameterFlag, nullptr, params[i], kText);
  }
}
