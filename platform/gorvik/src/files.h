// Opening, reading and writing the files the store loads from and writes to.
#ifndef GORVIK_SRC_FILES_H_
#define GORVIK_SRC_FILES_H_

#include <sys/types.h>

#include <cstddef>

namespace gorvik {

// A descriptor for the regular file at path, or -1 with errno set. The last component is
// never followed when it is a link, and a special file (a pipe, a device) is refused before
// anything waits on it. A file opened for writing is truncated, and created with mode 0600
// when it is missing.
int openForReading(const char* path);
int openForWriting(const char* path);

// Up to size bytes; 0 at the end of the file, -1 with errno on a failure.
ssize_t readSome(int fd, void* buffer, size_t size);
// All size bytes, or false with errno.
bool writeAll(int fd, const void* bytes, size_t size);
// Closes fd; false with errno when the close reported a failure (a write that did not reach
// the file among them).
bool closeFile(int fd);

}  // namespace gorvik

#endif  // GORVIK_SRC_FILES_H_
