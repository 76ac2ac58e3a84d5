#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gorvik {

namespace {

// O_NONBLOCK keeps the open of a pipe or device from waiting; it changes nothing for the
// regular files that pass the check after it.
int openRegular(const char* path, int flags, mode_t mode) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat status;
  int cause = 0;
  if (::fstat(fd, &status) != 0) {
    cause = errno;
  } else if (!S_ISREG(status.st_mode)) {
    cause = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (cause == 0) return fd;
  ::close(fd);
  errno = cause;
  return -1;
}

}  // namespace

int openForReading(const char* path) {
  return openRegular(path, O_RDONLY, 0);
}

int openForWriting(const char* path) {
  return openRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

ssize_t readSome(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool writeAll(int fd, const void* bytes, size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t put = ::write(fd, next, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool closeFile(int fd) {
  // Linux releases the descriptor even when close fails, so it is never retried.
  return ::close(fd) == 0;
}

}  // namespace gorvik
