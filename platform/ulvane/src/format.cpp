/*
 * Formats in two passes, measuring and then writing, and trims text that a byte limit has cut.
 */
#include "format.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "ulvane/mbtext.h"

namespace ulvane {

std::string formatToString(const char* format, va_list arguments) {
  va_list measuring;
  // vsnprintf uses up the list it is given, so measuring works on a copy and leaves the original
  // for the write.
  va_copy(measuring, arguments);
  int length = vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

size_t dropCutCharacter(char* text, size_t length) {
  if (singleByteCP) return length;
  size_t position = 0;
  while (position < length) {
    mbstate_t state{};
    size_t step = mbrlen(text + position, length - position, &state);
    if (step == static_cast<size_t>(-2)) break;  // incomplete: the cut went through it
    // An invalid byte or a NUL counts as one byte, so the loop moves on.
    position += (step == static_cast<size_t>(-1) || step == 0) ? 1 : step;
  }
  text[position] = '\0';
  return position;
}

}  // namespace ulvane
