// File utilities of the build side. Failures are reported to the build error handler
// (pErrorHandler, which must exist) with fail() and a catalog message.
#ifndef KY_QZBLDOBJ_H_
#define KY_QZBLDOBJ_H_

#include <cstdio>

// The next line of stream in a new buffer of kReadLineSize bytes (release it with delete[]):
// at most kReadLineSize - 1 characters, the line end kept when it fits, so a longer line comes
// back in pieces. Null at the end of the stream; also null after a read error, which clears
// the stream's error indicator and fails the handler with message 2058.
constexpr int kReadLineSize = 256;
char* readLine(FILE* stream);

// A new name, different on each call, for a temporary file (release it with delete[]). The
// names lie in a folder of the calling process's own, mode 0700 (a forked child makes its own at
// its first name, and one that went away is made again), removed at exit by the process that
// made it and by no other; nothing is created under the name, and whoever makes the file makes
// it with O_CREAT | O_EXCL and mode 0600. Null when the folder cannot be made: the handler then
// fails with message 2054.
char* generateUniqueFileName();

// Closes the stream; when that fails (or for a null stream) the handler fails with message
// 2057.
void bCloseFile(FILE* stream);

#endif  // KY_QZBLDOBJ_H_
