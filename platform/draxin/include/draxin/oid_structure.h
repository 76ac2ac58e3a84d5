// The object identifier record as the server exchanges it.
//
// The server library holds the identifier of the request's effective user in this form, so
// the record is defined here, at the bottom of the stack, for every layer above to share.
// Its layout is fixed: it is stored inside persistent objects and inside the fixed-layout
// request and reply records.
#ifndef DRAXIN_OID_STRUCTURE_H_
#define DRAXIN_OID_STRUCTURE_H_

#include <cstddef>
#include <cstdint>

struct OIDstructure {
  uint32_t oid1;
  uint32_t oid2;
  uint16_t oid1_family;
  uint16_t oid2_family;
};

static_assert(sizeof(OIDstructure) == 12, "an identifier record is 12 bytes");
static_assert(offsetof(OIDstructure, oid2) == 4, "oid2 follows oid1");
static_assert(offsetof(OIDstructure, oid1_family) == 8, "the family numbers follow oid2");
static_assert(offsetof(OIDstructure, oid2_family) == 10, "oid2_family is last");

#endif  // DRAXIN_OID_STRUCTURE_H_
