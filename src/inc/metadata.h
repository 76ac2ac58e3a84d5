// Class metadata: one record per persistent class, describing how to make an instance, its
// names, its size and its member table, all chained into one registry for the process.
//
// Records are static objects of the library that defines the class. Each links itself in
// front of the chain when it is constructed, so the chain starts empty and the libraries may
// load in any order; records are never destroyed or unlinked.
#ifndef KY_METADATA_H_
#define KY_METADATA_H_

#include <cstdint>

#include "ulvane/rscollection.h"

class ADObject;
class KYCollectorClass;
class KYVersionClass;
class QZCVSegment;
class os_set;

// The flag bits of a member row's mask. The persistent object root exposes RELOBJ under its
// own name as well (ADObject::RELOBJ).
namespace ky_mask {

constexpr uint32_t RELATIONSHIP = 0x1;   // holds persistent objects and has an inverse
constexpr uint32_t RELOBJ = 0x2;         // held through link objects of the row's link class
constexpr uint32_t READ_ONLY = 0x10;     // no setter; not copied into another object
constexpr uint32_t OWN_DATA = 0x40;      // data the object keeps itself
constexpr uint32_t VALUE = 0x100;        // plain number, text or identifier record
constexpr uint32_t CONTROLLING = 0x200;  // the holder controls the objects on the other end
constexpr uint32_t LINK_TARGET = 0x800;  // the other end is the links' adTarget
constexpr uint32_t ONE_TO_ONE = 0x1000;
constexpr uint32_t ONE_TO_MANY = 0x2000;  // this side holds many, the inverse one
constexpr uint32_t MANY_TO_ONE = 0x4000;  // this side holds one, the inverse many
constexpr uint32_t MANY_TO_MANY = 0x8000;
constexpr uint32_t ORDERED = 0x20000;       // an ordered list: positions matter
constexpr uint32_t SEQUENCE = 0x80000;      // a sequence of bytes ("octet") or of texts
constexpr uint32_t INDEXED = 0x100000;      // the generated layer keeps an index on it
constexpr uint32_t COMPUTED = 0x200000;     // no storage of its own
constexpr uint32_t NOT_COPIED = 0x400000;   // left behind when an object is copied
constexpr uint32_t PER_VERSION = 0x800000;  // kept once per version
constexpr uint32_t NOT_IN_VIEWS = 0x01000000;
constexpr uint32_t BULK_CONTENT = 0x02000000;    // bulk contents of a part version
constexpr uint32_t VERSION_DETAIL = 0x04000000;  // the part version's own detail members
constexpr uint32_t COLLECTION = 0x08000000;      // a set, list or model collection
constexpr uint32_t BORROWED_TEXT = 0x10000000;   // points into another member's text

}  // namespace ky_mask

// One member of a class. A row whose memberName is null ends the table.
struct ADObject_memberData {
  const char* memberName;
  // "char *", "long", "OIDstruct", ... or the name of a persistent class.
  const char* typeName;
  // For members held through link objects, the link class; "" otherwise.
  const char* linkClassName;
  // For relationship members, the member that holds the way back; "" otherwise.
  const char* inverseName;
  uint32_t mask;
};

typedef ADObject* (*ADObject_createFunction)(QZCVSegment* segment);
typedef ADObject* (*ADObject_versionCreateFunction)(QZCVSegment* segment,
                                                    KYCollectorClass* collector,
                                                    KYVersionClass* version);
typedef os_set* (*ADObject_extentFunction)();

class ADObject_metaData {
 public:
  // Links the record in front of the registry's chain.
  ADObject_metaData(ADObject_createFunction create, ADObject_versionCreateFunction versionCreate,
                    ADObject_extentFunction classExtent, const char* name,
                    const char* versionClassName, const char* baseClassName, int32_t objectSize,
                    const ADObject_memberData* memberTable);

  // The base class's record, linked from the base class name on first use; null for the root
  // and for a base class that is not registered.
  ADObject_metaData* getSuperClass() const;
  // The records whose base class is this class, as the chain holds them at the first call;
  // records registered later are not added.
  RSCollection* getClassChildren() const;
  // The children, then for each child in turn its own descendants.
  RSCollection getClassDescendants() const;
  // The base record, its base and so on up to the root.
  RSCollection getClassAncestors() const;
  // 1 when name is this class or one of its bases.
  int isA(const char* name) const;

  // Built and linked lazily; the only fields that change after registration.
  mutable RSCollection* children;
  ADObject_createFunction create;
  ADObject_versionCreateFunction versionCreate;
  ADObject_extentFunction classExtent;
  const char* name;
  // The class whose objects are this class's versions: they have no record of their own.
  const char* versionClassName;
  const char* baseClassName;
  int32_t objectSize;
  // This class's own members, not those of its bases.
  const ADObject_memberData* memberTable;
  mutable ADObject_metaData* baseRecord;
  // The record registered before this one.
  ADObject_metaData* next;
};

// The lookups of the persistent object root, which forwards its static members of the same
// names here. Names compare exactly; every walk starts at the most recent record, so when two
// records share a name the one registered later wins.
namespace ky_registry {

// The most recent record; null before the first registration.
void* getanchor();
void setanchor(void* anchor);

// The record of the class named name, else the first record whose version class is name.
ADObject_metaData* classMetaData(const char* name);
// The row named member in the record's table or, failing that, in its bases' tables.
const ADObject_memberData* attrMetaData(const ADObject_metaData* record, const char* member);
// As above, starting at the first record whose class or version class is name; unlike
// classMetaData, one walk tries both names record by record.
const ADObject_memberData* attrMetaData(const char* name, const char* member);
// The mask of that row; 0 when the class and its bases have no such member.
uint32_t attrMask(const ADObject_metaData* record, const char* member);
// The class name of classMetaData(name): a version class yields its collector. Null if none.
const char* classOf(const char* name);
// The object size of classMetaData(name); 0 if none.
int32_t classSize(const char* name);
// 1 when the names are equal or baseName is a base class of name.
int isA(const char* name, const char* baseName);

}  // namespace ky_registry

#endif  // KY_METADATA_H_
