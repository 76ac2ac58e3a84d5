// The shared rules of the request and reply records.
#include "transfer.h"

#include <string>

#include "framework_records.h"
#include "objectstore/exceptions.h"
#include "ulvane/mbtext.h"

namespace ky_transfer {

namespace {

// The bytes of the text's leading whole characters that fit in limit bytes: a multibyte text
// cut to its field must not end in half a character, which the client could not show.
size_t wholeCharacters(const char* text, size_t limit) {
  size_t used = 0;
  while (used < limit) {
    const size_t next = static_cast<size_t>(mclen(text + used));
    if (next == 0 || used + next > limit) break;
    used += next;
  }
  return used;
}

}  // namespace

void putId(OIDstructure& field, const ADViewRoot* object) {
  field = object != nullptr ? *object->_get_id() : OIDstructure{0, 0, 0, 0};
}

void putText(char* field, size_t width, const char* text) {
  if (text == nullptr || width == 0) return;
  size_t length = strnlen(text, width - 1);
  if (text[length] != '\0' && !singleByteCP) length = wholeCharacters(text, length);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return a.oid1 == b.oid1 && a.oid2 == b.oid2 && a.oid1_family == b.oid1_family &&
         a.oid2_family == b.oid2_family;
}

void refuse(const char* record, const char* field, const char* reason) {
  throw err_objectstore(std::string(record) + "." + field + ": " + reason);
}

}  // namespace ky_transfer
