// The small text helpers of the build side, the parts and the model: C texts that may be null,
// compared, copied and cut to fixed fields. Each says in its name what a null text is to it,
// since the callers differ there and a caller's rule is part of what it answers.
#ifndef KY_TEXT_HELPERS_H_
#define KY_TEXT_HELPERS_H_

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ky_text {

// Absent texts go into messages and records as empty ones.
inline const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// Null counts as "": null equals null and "".
inline bool sameTextNullEmpty(const char* one, const char* other) {
  return std::strcmp(orEmpty(one), orEmpty(other)) == 0;
}

// Null is no text at all: it equals nothing, not even null.
inline bool sameTextNullMatchesNone(const char* one, const char* other) {
  return one != nullptr && other != nullptr && std::strcmp(one, other) == 0;
}

// Copies the text into a buffer of size bytes, cut to fit and terminated; a null text gives "",
// a null buffer takes nothing. The bytes after the terminator stay as they were.
inline void copyBounded(char* buffer, size_t size, const char* text) {
  if (buffer != nullptr) std::snprintf(buffer, size, "%s", orEmpty(text));
}

// The same into a fixed record field.
template <size_t N>
void putField(char (&field)[N], const char* text) {
  copyBounded(field, N, text);
}

// A heap copy of the text, "" for null; the caller owns it and frees it with delete[].
inline char* copyOfNullEmpty(const char* text) {
  const size_t size = std::strlen(orEmpty(text)) + 1;
  char* copy = new char[size];
  std::memcpy(copy, orEmpty(text), size);
  return copy;
}

}  // namespace ky_text

#endif  // KY_TEXT_HELPERS_H_
