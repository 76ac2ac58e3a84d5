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

#endif  // KY_QZBLDOBJ_H_
