// The message catalog quomsgs.cat (an X/Open catalog found through NLSPATH). Every message is
// in set 1 under its number; a number the catalog lacks gives a text that names the number.
// Formatting is always bounded by the size of the buffer written.
#ifndef ULVANE_MESSAGES_H_
#define ULVANE_MESSAGES_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Opens the catalog again through the current NLSPATH; non-zero when it cannot be opened.
// Fetching a message before any msgInit opens the catalog first.
int msgInit();

// The format text of a message; it stays valid while the catalog stays open.
const char* msgFormat(int32_t number);

// The formatted message. The text lives in one of a few rotating buffers of the library:
// pass it on at once, never free it.
char* msgGet(int32_t number, ...);

// The formatted message in the caller's buffer of `size` bytes; a text that does not fit is
// cut, at a character boundary, and always terminated. Returns `buffer`.
char* msgLoad(char* buffer, size_t size, int32_t number, ...);

// vsnprintf that cuts at a character boundary; returns the length stored.
int os2vsprintf(char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

#endif  // ULVANE_MESSAGES_H_
