// The hand-written members of the versioned test family.
#include "partfamily_records.h"

// The computed summary is the label under another name: reading and writing it through the
// collector reaches the version's hand-written accessors.
char* TPCollector_version::_get_summary() const {
  return _get_label();
}

void TPCollector_version::_set_summary(const char* text) {
  _set_label(text);
}

// The lookups of a controller for an identifier, the ends' lookups, are counted; the answer is
// the root's.
int TPPair::endLookups = 0;

ADViewRoot* TPPair::findController(const OIDtype* oid) const {
  if (oid != nullptr) ++endLookups;
  return ADObject::findController(oid);
}

// The entry that names the collector; the collector itself stores nothing of it.
TPEntry* TPKeyed_version::_get_entry() const {
  for (void* element : TPEntry::get_classExtent()->elements()) {
    auto* entry = static_cast<TPEntry*>(element);
    if (entry->_get_key() == getCollector()) return entry;
  }
  return nullptr;
}

void TPKeyed_version::_set_entry(TPEntry* entry) {
  if (entry != nullptr) entry->_set_key(static_cast<TPKeyed*>(getCollector()));
}

// Assignment by name is the framework's own (copies of objects use it); the tests reach it
// through this.
void TPKeyed::assignByName(const char* name, void* value) {
  assign(name, value);
}
