// The shared rules of the request and reply records.
#include "transfer.h"

#include <string>

#include "framework_records.h"
#include "objectstore/exceptions.h"

namespace ky_transfer {

void putId(OIDstructure& field, const ADViewRoot* object) {
  field = object != nullptr ? *object->_get_id() : OIDstructure{0, 0, 0, 0};
}

void putText(char* field, size_t width, const char* text) {
  if (text == nullptr || width == 0) return;
  const size_t length = strnlen(text, width - 1);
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
