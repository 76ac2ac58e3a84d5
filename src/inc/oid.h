// Object identifiers: the four numbers that name every persistent object, and their texts.
//
// The record itself is the server library's, so that the identifier in a request record, in
// the effective user and in a persistent object is one and the same type.
#ifndef KY_OID_H_
#define KY_OID_H_

#include <cstddef>
#include <cstdint>

#include "draxin/oid_structure.h"

// Room for the longest identifier text and its terminator: two family numbers of up to five
// digits, two signed 32-bit numbers of up to eleven characters, three dots.
constexpr size_t kOIDTextSize = 36;

// An identifier by value. It has no virtual operations, so it keeps the 12 bytes of its record
// and may be copied freely. The dotted text is "oid1_family.oid2_family.oid1.oid2".
class OIDtype {
 public:
  constexpr OIDtype(uint32_t oid1, uint32_t oid2, uint16_t oid1_family, uint16_t oid2_family)
      : OID{oid1, oid2, oid1_family, oid2_family} {}
  explicit OIDtype(const OIDstructure* record) : OID(*record) {}
  explicit OIDtype(const OIDstructure& record) : OID(record) {}
  explicit OIDtype(OIDtype* other) : OID(other->OID) {}
  OIDtype(const OIDtype& other) = default;
  // Reads a dotted text; see parseString.
  explicit OIDtype(const char* text) : OID{0, 0, 0, 0} { parseString(text); }

  OIDtype& operator=(const OIDtype& other) = default;
  OIDtype& operator=(OIDtype* other) {
    OID = other->OID;
    return *this;
  }

  uint32_t _get_oid1() const { return OID.oid1; }
  uint32_t _get_oid2() const { return OID.oid2; }
  uint16_t _get_oid1_family() const { return OID.oid1_family; }
  uint16_t _get_oid2_family() const { return OID.oid2_family; }
  void _set_oid1(uint32_t value) { OID.oid1 = value; }
  void _set_oid2(uint32_t value) { OID.oid2 = value; }
  void _set_oid1_family(uint16_t value) { OID.oid1_family = value; }
  void _set_oid2_family(uint16_t value) { OID.oid2_family = value; }
  OIDstructure* _get_OID() { return &OID; }

  void clear() { OID = OIDstructure{0, 0, 0, 0}; }

  // The family numbers take no part in these tests. The null identifier counts as managed.
  int isValid() const { return OID.oid1 != 0 || OID.oid2 != 0; }
  int isManagedObject() const { return OID.oid2 == 0; }
  int isPlumbingObject() const { return OID.oid2 != 0; }

  void copyToStruct(OIDstructure* record) const { *record = OID; }

  // All four fields count, the families too.
  int operator==(const OIDtype* other) const { return *this == *other; }
  int operator==(const OIDtype& other) const {
    return OID.oid1 == other.OID.oid1 && OID.oid2 == other.OID.oid2 &&
           OID.oid1_family == other.OID.oid1_family && OID.oid2_family == other.OID.oid2_family;
  }
  int operator!=(const OIDtype* other) const { return !(*this == *other); }
  int operator!=(const OIDtype& other) const { return !(*this == other); }

  // The dotted text, in the process-wide buffer oidString: it stays valid only until the next
  // call of either, on any identifier. oid1 and oid2 are written as signed numbers, so
  // 4294967295 reads -1; parsing takes such a text back to the same identifier.
  operator char*() const { return asString(); }
  char* asString() const;

  static char oidString[kOIDTextSize];

  OIDstructure OID;

 private:
  // Reads the dotted text from the right: the last part is oid2, the one before it oid1, then
  // oid2_family, and what is left before that is read by its leading number as oid1_family.
  // A text without a dot leaves the identifier null. Each part reads as atoi reads it (0 when
  // it holds no number) and is cut to the field's width. A null text changes nothing.
  void parseString(const char* text);
};

static_assert(sizeof(OIDtype) == 12, "an identifier keeps the size of its record");

// The identifier texts and the scratch identifier of the persistent object root, which
// forwards its static members of the same names here.
namespace ky_oid {

// The form made by the OIDasString functions that take numbers: valid until their next call.
extern char tempOIDString[kOIDTextSize];
// A scratch identifier for any caller, null at load.
extern OIDtype tempOIDType;

// The identifier's own dotted text (in OIDtype::oidString).
char* OIDasString(OIDtype* oid);
// The four numbers as a dotted text, families first, in tempOIDString.
char* OIDasString(uint32_t oid1, uint32_t oid2, uint16_t oid1_family, uint16_t oid2_family);
// The same with both family numbers 0.
char* OIDasString(uint32_t oid1, uint32_t oid2);
// A new identifier read from the text as the text constructor reads it; the caller deletes it.
OIDtype* stringAsOID(const char* text);

}  // namespace ky_oid

#endif  // KY_OID_H_
