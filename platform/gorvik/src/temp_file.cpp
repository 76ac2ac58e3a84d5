/*
 * Owns one temporary file inside a private folder: the constructor creates both, one write fills
 * the file and closes it, and the destructor removes both. status_ starts as a failure, turns
 * QZV_OK only when both exist, and gates write.
 */
#include "gorvik/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "gorvik/bulk.h"
#include "gorvik/private_dir.h"
#include "ulvane/trace.h"

QzvTempFile::QzvTempFile() : status_(QZV_OPEN_FAILED) {
  directory_ = gorvik::makePrivateFolder("qzv-");
  if (directory_.empty()) {
    KY_TRACE("QzvTempFile: no private folder: %s", std::strerror(errno));
    return;
  }
  path_ = gorvik::makePrivateFile(directory_, "bulk-", &fd_);
  if (path_.empty()) {
    KY_TRACE("QzvTempFile: no file in %s: %s", directory_.c_str(), std::strerror(errno));
    return;
  }
  status_ = QZV_OK;
}

QzvTempFile::~QzvTempFile() {
  if (fd_ >= 0) gorvik::closeFile(fd_);
  // The file goes first, since rmdir removes only an empty folder.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!directory_.empty()) ::rmdir(directory_.c_str());
}

int QzvTempFile::write(const void* bytes, size_t size) {
  if (status_ != QZV_OK) return status_;
  // A successful write leaves fd_ at -1, so a second one ends here.
  if (fd_ < 0 || (size > 0 && bytes == nullptr)) return QZV_BAD_ARGUMENT;
  const bool written = gorvik::writeAll(fd_, bytes, size);
  // Kept before closeFile, which may overwrite errno.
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
