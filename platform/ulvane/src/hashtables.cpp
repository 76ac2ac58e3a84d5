/*
 * Both tables are thin adapters over a KeyedList, which holds the elements and is steered by a
 * KeyRules of three callables: hash, key and equality. RSHashTable builds them from function
 * pointers, KYHashTable from its own virtual methods, and each translates its comparison
 * convention into a plain bool.
 */
#include "ulvane/hashtables.h"

#include "keyed_list.h"

namespace {

ulvane::KeyRules rsRules(RSHashTable::HashFunction hash, RSHashTable::KeyFunction key,
                         RSHashTable::CompareFunction compare) {
  ulvane::KeyRules rules;
  rules.hash = [hash](void* k) { return hash ? hash(k) : 0u; };
  rules.key = [key](void* element) { return key ? key(element) : element; };
  rules.equal = [compare](void* a, void* b) { return compare ? compare(a, b) == 0 : a == b; };
  return rules;
}

// The table's virtual operations are reached through the table itself, so that a derived
// table's own ones are used.
ulvane::KeyRules kyRules(KYHashTable* table) {
  ulvane::KeyRules rules;
  rules.hash = [table](void* key) { return table->hashOf(key); };
  rules.key = [table](void* element) { return table->keyOf(element); };
  rules.equal = [table](void* a, void* b) { return table->equalsKey(a, b) != 0; };
  return rules;
}

}  // namespace

RSHashTable::RSHashTable(HashFunction hash, KeyFunction key, CompareFunction compare)
    : table_(new ulvane::KeyedList(rsRules(hash, key, compare))) {}

RSHashTable::~RSHashTable() = default;

int RSHashTable::hashAdd(void* element) {
  return table_->add(element) ? 1 : 0;
}

void* RSHashTable::hashFind(void* probe) const {
  // The probe goes through the key function first, so it must be something that function accepts,
  // such as an element carrying the wanted key, not a bare key.
  return table_->find(table_->keyOf(probe));
}

void* RSHashTable::hashRemove(void* probe) {
  return table_->remove(table_->keyOf(probe));
}

int32_t RSHashTable::count() const {
  return static_cast<int32_t>(table_->size());
}

void* RSHashTable::firstObj() {
  return table_->first();
}

void* RSHashTable::nextObj() {
  return table_->next();
}

// The rules keep this pointer and make their virtual calls later, when an operation needs them, by
// which time the derived overrides are in place.
KYHashTable::KYHashTable() : table_(new ulvane::KeyedList(kyRules(this))) {}

KYHashTable::~KYHashTable() = default;

uint32_t KYHashTable::hashOf(void* key) {
  uint64_t address = reinterpret_cast<uintptr_t>(key);
  // Folds the upper half into the lower so that both count: 0x100000010 gives 0x10 ^ 0x1 = 0x11. A
  // table overriding equalsKey needs a hashOf that gives equal keys equal hashes.
  return static_cast<uint32_t>(address ^ (address >> 32));
}

void* KYHashTable::keyOf(void* element) {
  return element;
}

int KYHashTable::equalsKey(void* a, void* b) {
  return a == b ? 1 : 0;
}

void KYHashTable::disposeOf(void*) {}

int KYHashTable::add(void* element) {
  return table_->add(element) ? 1 : 0;
}

void* KYHashTable::findByKey(void* key) {
  return table_->find(key);
}

void* KYHashTable::findByValue(void* element) {
  return findByKey(keyOf(element));
}

void* KYHashTable::removeByKey(void* key) {
  return table_->remove(key);
}

void* KYHashTable::removeByValue(void* element) {
  return removeByKey(keyOf(element));
}

void* KYHashTable::first() {
  return table_->first();
}

void* KYHashTable::next() {
  return table_->next();
}

int KYHashTable::isEmpty() const {
  return table_->size() == 0 ? 1 : 0;
}

void KYHashTable::removeAll() {
  // The call is virtual, so from a derived destructor it still reaches that class's disposeOf.
  table_->clear([this](void* element) { disposeOf(element); });
}
