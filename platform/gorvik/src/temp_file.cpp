#include "gorvik/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files.h"
#include "gorvik/bulk.h"
#include "ulvane/trace.h"

namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// mkdtemp and mkstemp change their template in place.
std::string made(std::string pattern, bool folder, int* fd) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (folder) {
    if (::mkdtemp(name.data()) == nullptr) return "";
  } else {
    *fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (*fd < 0) return "";
  }
  return name.data();
}

}  // namespace

QzvTempFile::QzvTempFile() : status_(QZV_OPEN_FAILED) {
  directory_ = made(temporaryFolder() + "/qzv-XXXXXX", true, nullptr);
  if (directory_.empty()) {
    KY_TRACE("QzvTempFile: no private folder in %s: %s", temporaryFolder().c_str(),
             std::strerror(errno));
    return;
  }
  path_ = made(directory_ + "/bulk-XXXXXX", false, &fd_);
  if (path_.empty()) {
    KY_TRACE("QzvTempFile: no file in %s: %s", directory_.c_str(), std::strerror(errno));
    return;
  }
  status_ = QZV_OK;
}

QzvTempFile::~QzvTempFile() {
  if (fd_ >= 0) gorvik::closeFile(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!directory_.empty()) ::rmdir(directory_.c_str());
}

int QzvTempFile::write(const void* bytes, size_t size) {
  if (status_ != QZV_OK) return status_;
  if (fd_ < 0 || (size > 0 && bytes == nullptr)) return QZV_BAD_ARGUMENT;
  const bool written = gorvik::writeAll(fd_, bytes, size);
  const int cause = errno;
  const bool closed = gorvik::closeFile(fd_);
  fd_ = -1;
  if (!written || !closed) {
    KY_TRACE("QzvTempFile: writing %s failed: %s", path_.c_str(),
             std::strerror(written ? errno : cause));
    status_ = QZV_WRITE_FAILED;
  }
  return status_;
}
