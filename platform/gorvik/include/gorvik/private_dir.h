// Private folders for temporary files. A folder is made by mkdtemp, mode 0700, under TMPDIR
// (/tmp without it), so no other user can guess a name in it, put a link in its place or read
// what is written there; files in it are made by mkstemp, mode 0600, never by a name that was
// only predicted.
#ifndef GORVIK_PRIVATE_DIR_H_
#define GORVIK_PRIVATE_DIR_H_

#include <string>

namespace gorvik {

// A new private folder named prefix plus six random characters under the temporary folder;
// empty when none could be made (errno tells why). The caller removes it.
std::string makePrivateFolder(const char* prefix);

// A new file named prefix plus six random characters in folder, created exclusively with mode
// 0600 and opened for writing (close-on-exec); *fd is its descriptor, which the caller closes.
// Empty, with *fd -1, when none could be made.
std::string makePrivateFile(const std::string& folder, const char* prefix, int* fd);

}  // namespace gorvik

#endif  // GORVIK_PRIVATE_DIR_H_
