// A file of the bulk store's callers for bytes that must pass through a file on their way into
// contents (fromFile of bytes held in memory). It is made by mkstemp, mode 0600, in a directory
// made for it alone by mkdtemp, mode 0700, under TMPDIR (/tmp without it): no other user can
// guess its name, put a link in its place or read it, and nothing opens a predictable name.
// The file and its directory are removed when the object goes, whatever happened.
#ifndef GORVIK_TEMP_FILE_H_
#define GORVIK_TEMP_FILE_H_

#include <cstddef>
#include <string>

class QzvTempFile {
 public:
  QzvTempFile();
  ~QzvTempFile();
  QzvTempFile(const QzvTempFile&) = delete;
  QzvTempFile& operator=(const QzvTempFile&) = delete;

  // QZV_OK while the file is there and every write went through; else QZV_OPEN_FAILED when it
  // could not be made, or QZV_WRITE_FAILED after a failed write.
  int status() const { return status_; }
  // The file's path; null when it could not be made.
  const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }

  // Writes the bytes to the file and closes it (once: a second call is QZV_BAD_ARGUMENT).
  // Returns the status; every write and the close are checked.
  int write(const void* bytes, size_t size);

 private:
  std::string directory_;
  std::string path_;
  int fd_ = -1;
  int status_;
};

#endif  // GORVIK_TEMP_FILE_H_
