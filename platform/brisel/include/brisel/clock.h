// The date texts of persistent records.
#ifndef BRISEL_CLOCK_H_
#define BRISEL_CLOCK_H_

// Size of a date text with its terminating NUL: the records keep dates in char[26] fields.
constexpr int kDateTextSize = 26;

// The current local date and time in the 26-byte form of ctime, "Wed Jun 30 21:49:08 1993\n"
// with its NUL: 24 characters, a newline and the terminator. The text is held in a buffer of
// this library that the next call overwrites; callers keep a copy (the string setters do).
char* now();

#endif  // BRISEL_CLOCK_H_
