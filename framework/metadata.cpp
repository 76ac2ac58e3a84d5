// The class metadata registry: the chain of records and the lookups by name.
#include "metadata.h"

#include <cstring>

#include "adobject.h"
#include "ulvane/asserts.h"

namespace {

// The anchor is kept as an untyped pointer; it holds the newest record, and next leads from there
// to older ones.
ADObject_metaData* firstRecord() {
  return static_cast<ADObject_metaData*>(ADObject::anchor);
}

// Records may leave their version class or base class name null; those never match.
bool sameName(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Searches this class's own table only; attrMetaData adds the bases. A record without a table has
// no rows.
const ADObject_memberData* ownRow(const ADObject_metaData* record, const char* member) {
  if (record->memberTable == nullptr) return nullptr;
  for (const ADObject_memberData* row = record->memberTable; row->memberName != nullptr; ++row) {
    if (sameName(row->memberName, member)) return row;
  }
  return nullptr;
}

}  // namespace

// Constant-initialised, so records of any library may register before this one's statics run.
void* ADObject::anchor = nullptr;

// Registers the record as it is built. The strings and the member table are kept by pointer, so
// they must live as long as the record. The base stays null here, as its record may not be
// registered yet.
ADObject_metaData::ADObject_metaData(ADObject_createFunction create,
                                     ADObject_versionCreateFunction versionCreate,
                                     ADObject_extentFunction classExtent, const char* name,
                                     const char* versionClassName, const char* baseClassName,
                                     int32_t objectSize, const ADObject_memberData* memberTable)
    : children(nullptr),
      create(create),
      versionCreate(versionCreate),
      classExtent(classExtent),
      name(name),
      versionClassName(versionClassName),
      baseClassName(baseClassName),
      objectSize(objectSize),
      memberTable(memberTable),
      baseRecord(nullptr),
      next(firstRecord()) {
  // Must follow the initialisation of next, which reads the old head: registering A and then B
  // gives the chain B, A.
  ky_registry::setanchor(this);
}

// The base is looked up by name on first need and then kept. A failed lookup is not kept, so a
// base that registers later is still found.
ADObject_metaData* ADObject_metaData::getSuperClass() const {
  if (baseRecord == nullptr && baseClassName != nullptr) {
    baseRecord = ky_registry::classMetaData(baseClassName);
  }
  return baseRecord;
}

// The first call builds the list and the record keeps it, so callers must not delete it. Records
// registered after that call are not added.
RSCollection* ADObject_metaData::getClassChildren() const {
  if (children != nullptr) return children;
  children = new RSCollection();
  for (ADObject_metaData* record = firstRecord(); record != nullptr; record = record->next) {
    if (sameName(record->baseClassName, name)) children->add(record);
  }
  return children;
}

// Starts with the direct children and adds each child's own descendants: with B under A and C
// under B, A yields B and then C. The cursor runs over the kept child list, not over the result
// that is growing.
RSCollection ADObject_metaData::getClassDescendants() const {
  RSCollection descendants(*getClassChildren());
  RSCollection_Cursor child(*getClassChildren());
  for (child.setToFirst(); child.isValid(); child.setToNext()) {
    const auto* record = static_cast<const ADObject_metaData*>(child.element());
    descendants.addAllFrom(record->getClassDescendants());
  }
  return descendants;
}

// Collects from the nearest base upwards. The class itself is not included, so a class without a
// base gives an empty collection.
RSCollection ADObject_metaData::getClassAncestors() const {
  RSCollection ancestors;
  for (ADObject_metaData* base = getSuperClass(); base != nullptr; base = base->getSuperClass()) {
    ancestors.add(base);
  }
  return ancestors;
}

int ADObject_metaData::isA(const char* className) const {
  if (sameName(name, className)) return 1;
  const ADObject_metaData* base = getSuperClass();
  // Each step asks the base record the same question, until a name matches or no base record is
  // left.
  return base != nullptr ? base->isA(className) : 0;
}

namespace ky_registry {

void* getanchor() {
  return ADObject::anchor;
}

void setanchor(void* anchor) {
  // A null anchor is accepted as an empty chain; a record must already have its name when it
  // becomes the head.
  KY_ASSERT(!anchor || ((ADObject_metaData*)anchor)->name);
  ADObject::anchor = anchor;
}

// Two passes give class names precedence over version class names across the whole chain. In a
// single pass, a newer record whose version class has this name would hide an older record whose
// class has it.
ADObject_metaData* classMetaData(const char* name) {
  for (ADObject_metaData* record = firstRecord(); record != nullptr; record = record->next) {
    if (sameName(record->name, name)) return record;
  }
  for (ADObject_metaData* record = firstRecord(); record != nullptr; record = record->next) {
    if (sameName(record->versionClassName, name)) return record;
  }
  return nullptr;
}

// Rows of a derived class come first, so they shadow base rows of the same name.
const ADObject_memberData* attrMetaData(const ADObject_metaData* record, const char* member) {
  for (; record != nullptr; record = record->getSuperClass()) {
    const ADObject_memberData* row = ownRow(record, member);
    if (row != nullptr) return row;
  }
  return nullptr;
}

const ADObject_memberData* attrMetaData(const char* name, const char* member) {
  for (ADObject_metaData* record = firstRecord(); record != nullptr; record = record->next) {
    // The first record that matches by either name decides; if neither it nor its bases have the
    // member, no further record is tried.
    if (sameName(record->name, name) || sameName(record->versionClassName, name)) {
      return attrMetaData(record, member);
    }
  }
  return nullptr;
}

uint32_t attrMask(const ADObject_metaData* record, const char* member) {
  const ADObject_memberData* row = attrMetaData(record, member);
  // An unknown member reads as a mask without flags, so each bit test on it fails.
  return row != nullptr ? row->mask : 0;
}

// Also turns a version class name into the name of its class: for a record named X with version
// class XV, both names give X.
const char* classOf(const char* name) {
  const ADObject_metaData* record = classMetaData(name);
  return record != nullptr ? record->name : nullptr;
}

int32_t classSize(const char* name) {
  const ADObject_metaData* record = classMetaData(name);
  return record != nullptr ? record->objectSize : 0;
}

// Equal names match even when unregistered. Otherwise the base names in the records are compared,
// so a base that has no record of its own is still recognised.
int isA(const char* name, const char* baseName) {
  if (sameName(name, baseName)) return 1;
  const ADObject_metaData* record = classMetaData(name);
  if (record == nullptr) return 0;
  for (const ADObject_metaData* r = record; r != nullptr; r = r->getSuperClass()) {
    if (sameName(r->baseClassName, baseName)) return 1;
  }
  return 0;
}

}  // namespace ky_registry
