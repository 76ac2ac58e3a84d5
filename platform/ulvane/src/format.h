// Bounded formatting shared by the trace and the message catalog.
#ifndef ULVANE_SRC_FORMAT_H_
#define ULVANE_SRC_FORMAT_H_

#include <cstdarg>
#include <cstddef>
#include <string>

namespace ulvane {

// The whole formatted text, however long.
std::string formatToString(const char* format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

// Shortens the NUL-terminated text in place so that it ends on a character boundary: a
// multibyte character cut by a size limit goes entirely. Returns the new length.
size_t dropCutCharacter(char* text, size_t length);

}  // namespace ulvane

#endif  // ULVANE_SRC_FORMAT_H_
