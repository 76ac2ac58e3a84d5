// Error reports of the server.
//
// A report is a numbered catalog message, or a text already formatted, that the server
// writes to its error stream and keeps in the process's error log. Catalog numbers are
// turned into text by a message formatter that the process installs; the library itself
// knows no catalog, so until one is installed a message reads "message <number>".
//
// The report function is draxin::error, in a namespace of its own: the C library has an
// `error` of its own, and the build-progress library offers another one beside this.
#ifndef DRAXIN_ERROR_H_
#define DRAXIN_ERROR_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Formats catalog message `number` with `args` into `buffer`, writing at most `size` bytes
// including the terminating NUL.
using DraxinMessageFormatter = void (*)(char* buffer, std::size_t size, int32_t number,
                                        va_list args);

// Installs the formatter of catalog messages; null restores the message catalog's.
void draxinSetMessageFormatter(DraxinMessageFormatter formatter);

// Formats a catalog message through the installed formatter. The text is always
// NUL-terminated when size is not 0. `args` is consumed as by vsnprintf.
void draxinFormatMessage(char* buffer, std::size_t size, int32_t number, va_list args);

// Starts error reporting for a process part: `origin` (copied; null for none) heads every
// line that the reports write to the error stream.
void errorInit(const char* origin);

namespace draxin {

// Reports catalog message `number` with its arguments.
void error(int32_t number, ...);

// Reports a text that the caller has formatted already; null reports an empty text.
void error(const char* text);

}  // namespace draxin

// The texts reported so far, oldest first.
const std::vector<std::string>& draxinErrorLog();

// Forgets the texts reported so far.
void draxinClearErrorLog();

#endif  // DRAXIN_ERROR_H_
