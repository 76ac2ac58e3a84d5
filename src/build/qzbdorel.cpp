// The depends-on link between two parts: its flag and its include path. The rest of the class
// comes from the record generator.
#include <string>

#include "palvox_records.h"
#include "ulvane/mbtext.h"

ADLinkKYPartDependsOnKYPart& ADLinkKYPartDependsOnKYPart::setManualIncludeFlag(int flag) {
  const int32_t value = flag != 0 ? 1 : 0;
  if (flag != _get_manualIncludeFlag()) _set_manualIncludeFlag(value);
  return *this;
}

// Paths are kept with "/" whatever the client wrote. A backslash may be the second byte of a
// multibyte character, so the walk goes a whole character at a time.
ADLinkKYPartDependsOnKYPart& ADLinkKYPartDependsOnKYPart::setIncludePath(const char* path) {
  if (path == nullptr || *path == '\0') {
    _set_includePath(nullptr);
    return *this;
  }
  std::string slashed(path);
  for (size_t at = 0; at < slashed.size();) {
    if (slashed[at] == '\\') slashed[at] = '/';
    const int length = singleByteCP ? 1 : mclen(slashed.c_str() + at);
    at += length > 0 ? static_cast<size_t>(length) : 1;
  }
  _set_includePath(slashed.c_str());
  return *this;
}
