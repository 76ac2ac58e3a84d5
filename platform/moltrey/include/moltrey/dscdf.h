// The retrieve record stream that the server sends to a client.
//
// A stream is an ordered list of records, each a record type, a flag, an optional name and
// an optional value. The meaning of types and flags belongs to the client; the stream only
// keeps the records in the order they were built. Names and values are copied, so a caller
// may reuse its buffers as soon as a call returns.
#ifndef MOLTREY_DSCDF_H_
#define MOLTREY_DSCDF_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DSCDFRecord {
  char type;
  char flag;
  std::optional<std::string> name;
  // The value's bytes: the text without its NUL, or the block of the given length.
  std::optional<std::string> value;
  // The length as given: DSCDF::kText for a NUL-terminated text, else the byte count.
  uint32_t length;
};

class DSCDF {
 public:
  // A length that marks the value as a NUL-terminated text.
  static constexpr uint32_t kText = 0xFFFFFFFF;
  // The record type that opens a function call.
  static constexpr char kFunctionCall = 1;

  DSCDF() = default;

  // Opens a function call: a record of type kFunctionCall, flag 0, named after the function,
  // then one record of the same type with flag 1 and no name per text parameter. The
  // parameter list ends with 0, as in BuildFunctionCall("retrieve", 0).
  template <typename... Params>
  void BuildFunctionCall(const char* function, Params... params) {
    static_assert(sizeof...(Params) > 0, "the parameter list ends with 0");
    const char* texts[] = {parameterText(params)...};
    appendFunctionCall(function, texts, sizeof...(Params));
  }

  // Appends one record. A null name or value is kept as absent. A value is a NUL-terminated
  // text when length is kText, else a block of length bytes.
  void Build(char type, char flag, const char* name, const char* value, uint32_t length);

  const std::vector<DSCDFRecord>& records() const { return records_; }

 private:
  // The terminating 0 arrives as an int; anything not a text ends the list.
  static const char* parameterText(const char* text) { return text; }
  static const char* parameterText(int) { return nullptr; }
  static const char* parameterText(std::nullptr_t) { return nullptr; }

  void appendFunctionCall(const char* function, const char* const* params, std::size_t count);

  std::vector<DSCDFRecord> records_;
};

#endif  // MOLTREY_DSCDF_H_
