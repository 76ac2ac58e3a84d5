// The family map: family names and the 16-bit family numbers that every object identifier of
// a family carries. The map is small (one entry per family), so it is walked, not indexed.
#include <cstdint>
#include <cstring>

#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

constexpr int32_t kHighestFamilyNumber = 0xFFFF;

// The highest family number in use, or -1 for an empty map.
int32_t highestFamilyNumber(const os_set& extent) {
  int32_t highest = -1;
  os_cursor cursor(extent);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    const int32_t number = static_cast<fdcOIDMapEntry*>(element)->_get_aOIDPattern();
    if (number > highest) highest = number;
  }
  return highest;
}

}  // namespace

// A family number must never be one that another entry holds: the identifiers of the two
// families would collide. Numbering from the highest in use (not from the count of entries,
// which falls when an entry is deleted) keeps the numbers unique; past the 16-bit range no
// entry is made. The name is not compared with the map's: a second entry for a name gives it
// a second number, and the lookups find the first.
fdcOIDMapEntry* fdcOIDMapEntry::createNewMapEntry(const char* name) {
  if (name == nullptr) return nullptr;
  const int32_t highest = highestFamilyNumber(*get_classExtent());
  if (highest >= kHighestFamilyNumber) {
    KY_TRACE("No family number is left for %s", name);
    return nullptr;
  }
  fdcOIDMapEntry* entry = _create(segmentOf(static_cast<int>(sizeof(fdcOIDMapEntry))));
  if (entry == nullptr) return nullptr;
  entry->_set_aName(name);
  entry->_set_aOIDPattern(static_cast<uint16_t>(highest + 1));
  return entry;
}

fdcOIDMapEntry* fdcOIDMapEntry::GetMapEntryForFamily(const char* name) {
  if (name == nullptr) return nullptr;
  os_cursor cursor(*get_classExtent());
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* entry = static_cast<fdcOIDMapEntry*>(element);
    const char* entryName = entry->_get_aName();
    if (entryName != nullptr && std::strcmp(entryName, name) == 0) return entry;
  }
  return nullptr;
}

int fdcOIDMapEntry::GetMaskForFamily(const char* name) {
  const fdcOIDMapEntry* entry = GetMapEntryForFamily(name);
  return entry != nullptr ? entry->_get_aOIDPattern() : -1;
}

int fdcOIDMapEntry::MapEntryExists(const char* name) {
  return GetMaskForFamily(name) != -1 ? 1 : 0;
}
