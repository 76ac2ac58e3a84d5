/*
 * Builds unique temporary folders and files from a prefix plus six X's that the C library fills
 * in, and answers with the resulting path, or an empty string when creation fails.
 */
#include "gorvik/private_dir.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cstdlib>
#include <vector>

namespace gorvik {

namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// mkdtemp and mkostemp change their template in place.
std::vector<char> pattern(const std::string& text) {
  std::vector<char> name(text.begin(), text.end());
  name.push_back('\0');
  return name;
}

}  // namespace

std::string makePrivateFolder(const char* prefix) {
  // With TMPDIR unset or empty and the prefix "qzv-", the template is "/tmp/qzv-XXXXXX".
  std::vector<char> name = pattern(temporaryFolder() + "/" + prefix + "XXXXXX");
  return ::mkdtemp(name.data()) != nullptr ? name.data() : "";
}

std::string makePrivateFile(const std::string& folder, const char* prefix, int* fd) {
  std::vector<char> name = pattern(folder + "/" + prefix + "XXXXXX");
  *fd = ::mkostemp(name.data(), O_CLOEXEC);
  return *fd >= 0 ? name.data() : "";
}

}  // namespace gorvik
