#include "draxin/families.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNotFound = 1;

}  // namespace

// A resolved name that does not fit is refused rather than cut: a cut name would name another
// family, or none.
int dbFind(const char* name, char* buffer) {
  if (buffer == nullptr) return kNotFound;
  buffer[0] = '\0';
  if (name == nullptr || *name == '\0') return kNotFound;
  char resolved[PATH_MAX];
  struct stat status;
  if (realpath(name, resolved) == nullptr || stat(resolved, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return kNotFound;
  }
  if (std::strlen(resolved) >= kFamilyNameSize) return kNotFound;
  std::strcpy(buffer, resolved);
  return 0;
}
