/*
 * Lets a hash table hold OIDtype objects that serve as their own keys; disposing of one deletes
 * it, so it must come from new.
 */
#include "oid_hash_table.h"

#include <cstdint>

#include "oid.h"
#include "text_crc.h"

OIDHashTable::~OIDHashTable() {
  removeAll();
}

// Identifiers that compare equal must give the same text, or lookups miss them.
uint32_t OIDHashTable::hashOf(void* key) {
  const char* text = static_cast<OIDtype*>(key)->asString();
  return static_cast<uint32_t>(hash_da(text));
}

void* OIDHashTable::keyOf(void* element) {
  return element;
}

int OIDHashTable::equalsKey(void* a, void* b) {
  return *static_cast<OIDtype*>(a) == *static_cast<OIDtype*>(b);
}

void OIDHashTable::disposeOf(void* element) {
  delete static_cast<OIDtype*>(element);
}
