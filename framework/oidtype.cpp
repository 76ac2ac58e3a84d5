// Identifier texts: the dotted form, its parser and the process-wide text buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oid.h"

char OIDtype::oidString[kOIDTextSize];

namespace ky_oid {

char tempOIDString[kOIDTextSize];
OIDtype tempOIDType(0, 0, 0, 0);

}  // namespace ky_oid

namespace {

// Reads a part as atoi does, but with a wide result, so that no text overflows: the value is
// then cut to the field's width, which makes "-1" and "4294967295" the same 32-bit number.
// The conversion stops at the first character that is not a digit, so it never passes the
// next dot or the end of the text.
long long readPart(const char* part) {
  return strtoll(part, nullptr, 10);
}

// The last dot in [begin, end), or null.
const char* lastDot(const char* begin, const char* end) {
  for (const char* p = end; p != begin; --p) {
    if (p[-1] == '.') return p - 1;
  }
  return nullptr;
}

// The numbers as signed 32-bit values: that is how the dotted form writes them.
int asSigned(uint32_t value) {
  return static_cast<int32_t>(value);
}

}  // namespace

char* OIDtype::asString() const {
  snprintf(oidString, sizeof(oidString), "%u.%u.%d.%d", unsigned{OID.oid1_family},
           unsigned{OID.oid2_family}, asSigned(OID.oid1), asSigned(OID.oid2));
  return oidString;
}

// Each part ends at a dot or at the end of the text, and readPart stops there by itself, so
// the text is read in place instead of being cut into a copy.
void OIDtype::parseString(const char* text) {
  if (text == nullptr) return;
  clear();
  const char* end = text + strlen(text);

  const char* dot = lastDot(text, end);
  if (dot == nullptr) return;
  OID.oid2 = static_cast<uint32_t>(readPart(dot + 1));

  end = dot;
  dot = lastDot(text, end);
  if (dot == nullptr) {
    OID.oid1 = static_cast<uint32_t>(readPart(text));
    return;
  }
  OID.oid1 = static_cast<uint32_t>(readPart(dot + 1));

  end = dot;
  dot = lastDot(text, end);
  if (dot == nullptr) {
    OID.oid2_family = static_cast<uint16_t>(readPart(text));
    return;
  }
  OID.oid2_family = static_cast<uint16_t>(readPart(dot + 1));
  OID.oid1_family = static_cast<uint16_t>(readPart(text));
}

namespace ky_oid {

char* OIDasString(OIDtype* oid) {
  return oid->asString();
}

char* OIDasString(uint32_t oid1, uint32_t oid2, uint16_t oid1_family, uint16_t oid2_family) {
  snprintf(tempOIDString, sizeof(tempOIDString), "%d%s%d%s%d%s%d", oid1_family, ".", oid2_family,
           ".", asSigned(oid1), ".", asSigned(oid2));
  return tempOIDString;
}

char* OIDasString(uint32_t oid1, uint32_t oid2) {
  return OIDasString(oid1, oid2, 0, 0);
}

OIDtype* stringAsOID(const char* text) {
  return new OIDtype(text);
}

}  // namespace ky_oid
