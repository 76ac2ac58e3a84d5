// A hash table of object identifiers, keyed by the CRC of their texts. The hand-out
// (QZBuildScope::wasBuiltElsewhere) keeps the inputs and outputs of an event in two of them
// to tell whether another object version built the event alike.
#ifndef KY_OID_HASH_TABLE_H_
#define KY_OID_HASH_TABLE_H_

#include <cstdint>

#include "ulvane/hashtables.h"

// A transient table of object identifiers that owns them: each element is an OIDtype made
// with new, which the table deletes when it is emptied or destroyed.
class OIDHashTable : public KYHashTable {
 public:
  OIDHashTable() = default;
  ~OIDHashTable() override;

  uint32_t hashOf(void* key) override;
  void* keyOf(void* element) override;
  int equalsKey(void* a, void* b) override;
  void disposeOf(void* element) override;
};

#endif  // KY_OID_HASH_TABLE_H_
