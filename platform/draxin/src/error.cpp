#include "draxin/error.h"

#include <cstdio>
#include <cstring>

#include "ulvane/messages.h"

namespace {

// Room for one reported text. A longer text is cut: a report must never fail.
constexpr std::size_t kErrorTextSize = 4096;

// The process's message catalog. A number it lacks comes back as a text without conversions,
// so the arguments are never misread.
void formatFromCatalog(char* buffer, std::size_t size, int32_t number, va_list args) {
  os2vsprintf(buffer, size, msgFormat(number), args);
}

DraxinMessageFormatter messageFormatter = formatFromCatalog;

// Held in functions so that a report made while other libraries are still being loaded
// finds them constructed.
std::string& errorOrigin() {
  static std::string origin;
  return origin;
}

std::vector<std::string>& errorLog() {
  static std::vector<std::string> log;
  return log;
}

void report(const char* text) {
  errorLog().emplace_back(text);
  const std::size_t length = std::strlen(text);
  const char* lineEnd = length > 0 && text[length - 1] == '\n' ? "" : "\n";
  const std::string& origin = errorOrigin();
  if (origin.empty()) {
    std::fprintf(stderr, "%s%s", text, lineEnd);
  } else {
    std::fprintf(stderr, "%s: %s%s", origin.c_str(), text, lineEnd);
  }
}

}  // namespace

void draxinSetMessageFormatter(DraxinMessageFormatter formatter) {
  messageFormatter = formatter != nullptr ? formatter : formatFromCatalog;
}

void draxinFormatMessage(char* buffer, std::size_t size, int32_t number, va_list args) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  messageFormatter(buffer, size, number, args);
  // The formatter is the process's; the bound is ours to keep.
  buffer[size - 1] = '\0';
}

void errorInit(const char* origin) {
  errorOrigin() = origin != nullptr ? origin : "";
}

namespace draxin {

void error(int32_t number, ...) {
  char text[kErrorTextSize];
  va_list args;
  va_start(args, number);
  draxinFormatMessage(text, sizeof text, number, args);
  va_end(args);
  report(text);
}

void error(const char* text) {
  report(text != nullptr ? text : "");
}

}  // namespace draxin

const std::vector<std::string>& draxinErrorLog() {
  return errorLog();
}

void draxinClearErrorLog() {
  errorLog().clear();
}
