// Every domain class, driven by its registry record and member table: registration, the
// indexes of the class extent, creation, lookup by identifier, access by name to every member
// of every kind, and destruction.
#include <cstring>
#include <set>
#include <sstream>

#include "tavrix_test.h"

namespace {

using namespace tavrix_test;

// Gives the getById functions of all the classes one signature, whatever pointer type each
// returns, so that their addresses fit the byId field below.
template <class T>
ADObject* findById(const OIDtype* oid) {
  return T::getById(oid);
}

// What the tests expect of one class, written out by hand so that it does not come from the
// registry it is compared with. A new member or index in a class needs a change to its row here.
struct ClassCase {
  const char* name;
  const char* base;
  // Counts the rows of the class's own table. Inherited members are counted with the base: QZCFile
  // has 17, fewer than the 22 of its base QZCConfField.
  int members;
  // The member paths indexed on the class extent; "OID.OID.oid1" is the identifier index.
  const char* indexes;
  // The class's own identifier lookup; null for the class without one.
  ADObject* (*byId)(const OIDtype*);
};

// In registration order.
const ClassCase kCatalogue[] = {
    {"QZCAccess", "ADViewRoot", 4, "authorityName", findById<QZCAccess>},
    {"QZCApproval", "ADViewRoot", 5, "", findById<QZCApproval>},
    {"QZCApprover", "ADViewRoot", 2, "", findById<QZCApprover>},
    {"QZCAuthority", "ADViewRoot", 2, "name action", findById<QZCAuthority>},
    {"QZCBuilder", "ADViewRoot", 17, "OID.OID.oid1", findById<QZCBuilder>},
    {"QZCChange", "ADViewRoot", 9, "", findById<QZCChange>},
    {"QZCCollision", "ADViewRoot", 11, "", findById<QZCCollision>},
    {"QZCFresh", "ADViewRoot", 6, "OID.OID.oid1", findById<QZCFresh>},
    {"QZCComp", "ADViewRoot", 20, "name", findById<QZCComp>},
    {"QZCCompMember", "ADViewRoot", 4, "rank OID.OID.oid1", findById<QZCCompMember>},
    {"QZCCfgComProc", "ADViewRoot", 2, "name config", findById<QZCCfgComProc>},
    {"QZCConfig", "ADViewRoot", 7, "type name", findById<QZCConfig>},
    {"QZCCoreq", "ADViewRoot", 2, "groupId", findById<QZCCoreq>},
    {"QZCConfField", "ADViewRoot", 22, "", nullptr},
    {"QZCDefect", "QZCConfField", 26, "name duplicate OID.OID.oid1", findById<QZCDefect>},
    {"QZCEnvironment", "ADViewRoot", 3, "name", findById<QZCEnvironment>},
    {"QZCFile", "QZCConfField", 17, "OID.OID.oid1", findById<QZCFile>},
    {"QZCFix", "ADViewRoot", 6, "", findById<QZCFix>},
    {"QZCFilesOut", "ADViewRoot", 11, "userId versionId", findById<QZCFilesOut>},
    {"QZCHistory", "ADViewRoot", 4, "", findById<QZCHistory>},
    {"QZCHost", "ADViewRoot", 6, "login", findById<QZCHost>},
    {"QZCInterest", "ADViewRoot", 2, "name action", findById<QZCInterest>},
    {"QZCLevel", "ADViewRoot", 13, "commitDate", findById<QZCLevel>},
    {"QZCLevelMember", "ADViewRoot", 4, "", findById<QZCLevelMember>},
    {"QZCNote", "ADViewRoot", 5, "", findById<QZCNote>},
    {"QZCNotify", "ADViewRoot", 3, "interestName", findById<QZCNotify>},
    {"QZCOVersion", "ADViewRoot", 24, "SID", findById<QZCOVersion>},
    {"QZCParser", "ADViewRoot", 6, "OID.OID.oid1", findById<QZCParser>},
    {"QZCPath", "ADViewRoot", 3, "name baseName OID.OID.oid1", findById<QZCPath>},
    {"QZCPrereq", "ADViewRoot", 2, "", findById<QZCPrereq>},
    {"QZCProcess", "ADViewRoot", 2, "name", findById<QZCProcess>},
    {"QZCRelease", "QZCConfField", 33, "name OID.OID.oid1", findById<QZCRelease>},
    {"QZCCfgRelProc", "ADViewRoot", 2, "name config", findById<QZCCfgRelProc>},
    {"QZCSequence", "ADObject", 2, "name", nullptr},
    {"QZCSize", "ADViewRoot", 8, "", findById<QZCSize>},
    {"QZCTest", "ADViewRoot", 6, "", findById<QZCTest>},
    {"QZCTrack", "QZCConfField", 18, "OID.OID.oid1", findById<QZCTrack>},
    {"QZCUser", "QZCConfField", 36, "login OID.OID.oid1", findById<QZCUser>},
    {"QZCVerify", "ADViewRoot", 6, "", findById<QZCVerify>},
    {"QZCWorkArea", "ADViewRoot", 14, "name OID.OID.oid1", findById<QZCWorkArea>},
    {"fdcOIDMapEntry", "ADViewRoot", 2, "", findById<fdcOIDMapEntry>},
};

// Classes outside the catalogue that tests have to make because members refer to them. If a
// relationship names a class that is in neither list, makeNamed returns null and the check of that
// member fails.
const char* const kFarClasses[] = {"KYCollectorClass",     "KYPart",
                                   "KYVersionClass",       "QZCVersion",
                                   "QZBuildEvent_version", "QZBuildScope"};

// The first text may be null, as versionClassName is for a class without versions. The second must
// not be, since strcmp reads it.
bool named(const char* name, const char* other) {
  return name != nullptr && std::strcmp(name, other) == 0;
}

// True when at least one of the bits is set; passing READ_ONLY | BORROWED_TEXT therefore asks for
// either.
bool has(uint32_t mask, uint32_t bits) {
  return (mask & bits) != 0;
}

// A member table carries no length. It ends with a row whose name is null, which is not counted;
// without that row the loop would run past the table.
int rowCount(const ADObject_memberData* table) {
  int rows = 0;
  while (table[rows].memberName != nullptr) ++rows;
  return rows;
}

// Splits at white space: "name duplicate OID.OID.oid1" gives three words. An empty text gives
// none, so the loop over the indexes does nothing for a class without any.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// The related classes that a test can make: the domain classes and the classes of the far
// sides. Others (storage roots, bulk contents) are only ever pointed at.
bool makeable(const char* name) {
  for (const ClassCase& c : kCatalogue) {
    // QZCConfField has a record but no class extent, and serves as a base here; it is the one
    // catalogue class the tests do not make.
    if (named(name, c.name)) return !named(name, "QZCConfField");
  }
  for (const char* far : kFarClasses) {
    if (named(name, far)) return true;
  }
  return false;
}

// A version class shares its collector's record; its objects come from the record's version
// create function.
bool isVersionClass(const char* name) {
  const ADObject_metaData* record = ADObject::classMetaData(name);
  // Asked for a version class, the registry answers with the collector's record, whose name
  // differs from the one asked for and whose versionClassName equals it. A class with a record of
  // its own finds its own name and fails the first comparison.
  return record != nullptr && !named(record->name, name) && named(record->versionClassName, name);
}

// A version outside every object version and collector is not visible: making and destroying
// one reports so.
void forgetVersionReports(const char* name) {
  // Other classes are left alone, so that a report caused by one of them still reaches the check
  // for zero reports in the test that drives every class.
  if (isVersionClass(name)) clearAssertReports();
}

// The caller owns the result and deletes it. Null means that the tests cannot make the class,
// which checkPointer accepts and the relationship checks treat as a failure.
ADObject* makeNamed(const char* name) {
  if (!makeable(name)) return nullptr;
  if (!isVersionClass(name)) return ADObject::create(name, nullptr, 0, nullptr);
  // versionCreate wants a segment to put the object in, which ordinary creation does not ask for
  // here. The first segment of the unversioned root for KYVersionClass provides it.
  QZCVSegment* segment = QZCVRoot::get_unversionedRoot("KYVersionClass", 0, nullptr)->getSegment(0);
  return ADObject::classMetaData(name)->versionCreate(segment, nullptr, nullptr);
}

// Access by name passes numbers inside a pointer. Keeping the low 32 bits brings a negative number
// back whether or not the upper half was filled with its sign.
int32_t asNumber(void* value) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
}

// The object that the index of the row's class on the row's member files under its value.
void* indexed(const ADObject_metaData* owner, const ADObject& object,
              const ADObject_memberData& row) {
  // Paths are found by the element type as text, the class name with a star, such as "QZCUser*"
  // together with "login".
  const std::string elementType = std::string(owner->name) + "*";
  const os_index_path* path = os_index_path::find(elementType.c_str(), row.memberName);
  const os_set* extent = owner->classExtent();
  // A path can be known without this extent having an index on it, so both are asked before the
  // lookup.
  if (path == nullptr || !extent->has_index(*path)) {
    ADD_FAILURE() << "no index on " << row.memberName << " of " << owner->name;
    return nullptr;
  }
  // The key is built from the value the member has now. The lookup therefore succeeds only if the
  // index has followed the last set, and text and numbers each need their own form of key.
  void* value = object.get(row.memberName);
  const std::string key = named(row.typeName, "char *")
                              ? os_index_key::text(static_cast<const char*>(value))
                              : os_index_key::number(asNumber(value));
  return extent->lookup_first(*path, key);
}

// An empty inverseName marks a relationship without a far side and gives null. Otherwise the row
// comes from the related object's class, not from the class that declares this one.
const ADObject_memberData* inverseOf(const ADObject& related, const ADObject_memberData& row) {
  return row.inverseName[0] != '\0' ? related.attrMetaData(row.inverseName) : nullptr;
}

// Whether the related object's side names object: holds it, or points at it.
bool farSideNames(const ADObject& related, const ADObject_memberData& inverse, ADObject* object) {
  // The far side's own mask decides, since the two sides can differ: the single osrelReleaseId of
  // a builder is answered by the collection osrelBuilders of the release.
  if (has(inverse.mask, ky_mask::COLLECTION)) {
    return related.getAsCollection(inverse.memberName)->contains(object);
  }
  return related.get(inverse.memberName) == object;
}

void expectReadOnly(ADObject* object, const ADObject_memberData& row) {
  void* before = object->get(row.memberName);
  // The object's own address is simply a non-null pointer at hand that the member should not hold.
  // Pointers are compared, not contents, so replacing a text by an equal copy would fail too.
  object->set(row.memberName, object);
  EXPECT_EQ(object->get(row.memberName), before) << "set reached a read-only member";
}

void checkText(ADObject* object, const ADObject_memberData& row) {
  // The member's name is part of the value, so two text members that share a place by mistake do
  // not pass for each other.
  const std::string value = std::string("text of ") + row.memberName;
  object->set(row.memberName, text(value.c_str()));
  const char* stored = object->getAsString(row.memberName);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, value.c_str());
  EXPECT_NE(stored, value.c_str()) << "the object keeps its own copy";
}

void checkComputed(ADObject* object, const ADObject_metaData* owner,
                   const ADObject_memberData& row) {
  const bool readOnly = has(row.mask, ky_mask::READ_ONLY);
  if (named(row.typeName, "char *")) {
    if (!readOnly) checkText(object, row);
  } else if (named(row.typeName, "octet")) {
    const auto* block = static_cast<const ADObject_sequence*>(object->get(row.memberName));
    // An empty block is still a block: get returns a pointer to one of length 0, not null.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->length, 0);
  } else if (named(row.typeName, "os_set")) {
    ASSERT_NE(object->getAsCollection(row.memberName), nullptr);
    EXPECT_TRUE(object->getAsCollection(row.memberName)->empty());
  } else if (named(owner->name, "QZCLevelMember")) {
    // The version of the track's work area needs a track: tested with one.
    return;
  } else if (readOnly) {
    // The part of a file and its path as the context sees it come with the parts.
    EXPECT_EQ(object->get(row.memberName), nullptr);
  } else {
    // The version members designate their version through a reference object, which
    // resolves to nothing once the version is gone.
    ADObject* version = makeNamed(row.typeName);
    ASSERT_NE(version, nullptr);
    object->set(row.memberName, version);
    EXPECT_EQ(object->get(row.memberName), version);
    // A version that goes takes its check-out record with it: the record lets go first.
    if (named(owner->name, "QZCFilesOut")) object->set(row.memberName, nullptr);
    delete version;
    forgetVersionReports(row.typeName);
    EXPECT_EQ(object->get(row.memberName), nullptr);
    // Drops the reference to the destroyed version, so that the object goes on without it.
    object->set(row.memberName, nullptr);
  }
  if (readOnly) expectReadOnly(object, row);
}

void checkNumber(ADObject* object, const ADObject_memberData& row) {
  // Lies outside the range of 16 bits, so a member kept in a short could not give it back.
  object->set(row.memberName, number(-70001));
  EXPECT_EQ(asNumber(object->get(row.memberName)), -70001);
}

void checkShortNumber(ADObject* object, const ADObject_memberData& row) {
  // Takes 17 bits. The member keeps the lower 16, so 0x12345 comes back as 0x2345.
  object->set(row.memberName, number(0x12345));
  EXPECT_EQ(object->get(row.memberName), number(0x2345));
}

void checkIdentifier(ADObject* object, const ADObject_memberData& row) {
  // A local that ends with this function. The object must keep its own copy, which shows as equal
  // contents at another address.
  OIDstructure identifier{7, 8, 9, 10};
  object->set(row.memberName, &identifier);
  const auto* stored = static_cast<const OIDstructure*>(object->get(row.memberName));
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &identifier);
  EXPECT_EQ(std::memcmp(stored, &identifier, sizeof identifier), 0);
}

void checkBlock(ADObject* object, const ADObject_memberData& row) {
  char bytes[] = "secret";
  // The length leaves out the array's terminator: a block counts its bytes and does not end at a
  // zero.
  ADObject_sequence block{6, bytes};
  object->set(row.memberName, &block);
  const auto* stored = static_cast<const ADObject_sequence*>(object->get(row.memberName));
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &block);
  ASSERT_EQ(stored->length, 6);
  // The bytes have to be copied as well as the header, or the stored block would point into this
  // function's array after it returns.
  EXPECT_NE(stored->data, bytes);
  EXPECT_EQ(std::memcmp(stored->data, bytes, 6), 0);
}

void checkPointer(ADObject* object, const ADObject_memberData& row) {
  ADObject* target = makeNamed(row.typeName);
  // Some classes are only pointed at and cannot be made here. The object's own address then
  // serves, since the member is expected to store the pointer as it is.
  void* pointed = target != nullptr ? static_cast<void*>(target) : object;
  object->set(row.memberName, pointed);
  EXPECT_EQ(object->get(row.memberName), pointed);
  // Cleared before the target is deleted: this kind of member has no inverse through which the
  // target could clear it. In the fallback target is null, and deleting null does nothing.
  object->set(row.memberName, nullptr);
  EXPECT_EQ(object->get(row.memberName), nullptr);
  delete target;
  forgetVersionReports(row.typeName);
}

// Links and unlinks one related object, then links it again and destroys it, from the
// single side. A related object that owns this one is unlinked before it goes.
void checkSingle(ADObject* object, const ADObject_memberData& row) {
  ADObject* related = makeNamed(row.typeName);
  ASSERT_NE(related, nullptr) << row.typeName;
  const ADObject_memberData* inverse = inverseOf(*related, row);
  // Required here, unlike for a collection: without an inverse, the related object could not clear
  // this member when it is destroyed.
  ASSERT_NE(inverse, nullptr);
  object->set(row.memberName, related);
  EXPECT_EQ(object->get(row.memberName), related);
  EXPECT_TRUE(farSideNames(*related, *inverse, object));
  object->set(row.memberName, nullptr);
  EXPECT_EQ(object->get(row.memberName), nullptr);
  EXPECT_FALSE(farSideNames(*related, *inverse, object));
  object->set(row.memberName, related);
  // If the inverse is controlling, deleting the related object while it is linked would destroy
  // the object under test, which the caller goes on using and deletes itself.
  if (has(inverse->mask, ky_mask::CONTROLLING)) object->set(row.memberName, nullptr);
  delete related;
  forgetVersionReports(row.typeName);
  EXPECT_EQ(object->get(row.memberName), nullptr);
}

// A null element is refused; one element is linked from the collection side and destroyed.
void checkCollection(ADObject* object, const ADObject_memberData& row) {
  os_collection* collection = object->getAsCollection(row.memberName);
  ASSERT_NE(collection, nullptr);
  object->set(row.memberName, nullptr);
  EXPECT_TRUE(collection->empty());
  ADObject* element = makeNamed(row.typeName);
  ASSERT_NE(element, nullptr) << row.typeName;
  // On a collection member, set adds an element and does not replace what is there, so the count
  // of one also shows that the null before left nothing.
  object->set(row.memberName, element);
  EXPECT_TRUE(collection->contains(element));
  EXPECT_EQ(collection->cardinality(), 1u);
  if (const ADObject_memberData* inverse = inverseOf(*element, row)) {
    EXPECT_TRUE(farSideNames(*element, *inverse, object));
  } else {
    // Nothing takes an element out of a collection without inverse when it goes.
    collection->remove(element);
  }
  delete element;
  forgetVersionReports(row.typeName);
  EXPECT_TRUE(collection->empty());
}

void checkMember(ADObject* object, const ADObject_metaData* owner, const ADObject_memberData& row) {
  // The checks are shared by all classes, so a failure inside them would not say which member it
  // concerns.
  SCOPED_TRACE(std::string(owner->name) + "::" + row.memberName);
  const uint32_t mask = row.mask;
  // The order of the branches matters. A computed member can also be of type "char *", and a
  // relationship can be read-only, so the mask is asked before the type; a test by type placed
  // first would send them to the wrong check.
  if (has(mask, ky_mask::COMPUTED)) {
    checkComputed(object, owner, row);
  } else if (has(mask, ky_mask::RELATIONSHIP) && named(row.typeName, "DSModelCollection")) {
    EXPECT_NE(object->getAsCollection(row.memberName), nullptr);
    expectReadOnly(object, row);
  } else if (has(mask, ky_mask::RELATIONSHIP)) {
    if (has(mask, ky_mask::COLLECTION)) {
      checkCollection(object, row);
    } else {
      checkSingle(object, row);
    }
  } else if (has(mask, ky_mask::READ_ONLY | ky_mask::BORROWED_TEXT)) {
    expectReadOnly(object, row);
  } else if (named(row.typeName, "char *")) {
    checkText(object, row);
  } else if (named(row.typeName, "long")) {
    checkNumber(object, row);
  } else if (named(row.typeName, "unsigned short")) {
    checkShortNumber(object, row);
  } else if (named(row.typeName, "OIDstruct")) {
    checkIdentifier(object, row);
  } else if (named(row.typeName, "octet")) {
    checkBlock(object, row);
  } else {
    // What is left is a pointer to the class that the row names as its type.
    checkPointer(object, row);
  }
  // The member still holds what its check stored last, such as "text of name" or -70001, and the
  // index has to lead from that value back to the object. A second object of the class with the
  // same value could be found in its place.
  if (has(mask, ky_mask::INDEXED)) {
    EXPECT_EQ(indexed(owner, *object, row), object);
  }
}

// The record and the records of its bases up to the view root or the persistent root, whose
// members the framework's own tests cover.
std::vector<const ADObject_metaData*> domainChain(const ADObject_metaData* record) {
  // Runs from the class up through its bases: QZCDefect gives itself and then QZCConfField, while
  // QZCSequence, which derives from ADObject directly, gives only itself.
  std::vector<const ADObject_metaData*> chain;
  for (;
       record != nullptr && !named(record->name, "ADViewRoot") && !named(record->name, "ADObject");
       record = record->getSuperClass()) {
    chain.push_back(record);
  }
  return chain;
}

class CatalogueTest : public FamilyTest {};

TEST_F(CatalogueTest, TheRegistryHoldsEveryClassWithItsRecord) {
  for (const ClassCase& c : kCatalogue) {
    SCOPED_TRACE(c.name);
    const ADObject_metaData* record = ADObject::classMetaData(c.name);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, c.name);
    EXPECT_STREQ(record->baseClassName, c.base);
    EXPECT_EQ(rowCount(record->memberTable), c.members);
    EXPECT_NE(record->create, nullptr);
    // Classes of the catalogue have no versions; isVersionClass relies on versionClassName to tell
    // the others apart.
    EXPECT_EQ(record->versionCreate, nullptr);
    EXPECT_EQ(record->versionClassName, nullptr);
    // Compares two truth values, so it fails both for an extent on QZCConfField and for a missing
    // one on another class.
    EXPECT_EQ(record->classExtent == nullptr, named(c.name, "QZCConfField"));
    EXPECT_GT(record->objectSize, 0);
    for (const ADObject_memberData* row = record->memberTable; row->memberName; ++row) {
      EXPECT_STREQ(row->linkClassName, "") << row->memberName;
    }
  }
}

// Each record links itself in front of the chain, so the chain holds them last first.
TEST_F(CatalogueTest, TheClassesRegisterInCatalogueOrder) {
  // The chain also holds classes that are not in the catalogue. They are skipped, so their places
  // between the domain classes do not matter.
  std::set<std::string> domain;
  for (const ClassCase& c : kCatalogue) domain.insert(c.name);
  std::vector<std::string> registered;
  for (auto* record = static_cast<ADObject_metaData*>(ADObject::getanchor()); record != nullptr;
       record = record->next) {
    // Inserting at the front turns the chain round: met as C, B, A, the names end up as A, B, C.
    if (domain.count(record->name) != 0) registered.insert(registered.begin(), record->name);
  }
  std::vector<std::string> expected;
  for (const ClassCase& c : kCatalogue) expected.push_back(c.name);
  EXPECT_EQ(registered, expected);
}

TEST_F(CatalogueTest, EveryClassCreatesFindsAnswersByNameAndDestroys) {
  for (const ClassCase& c : kCatalogue) {
    // Its members are not left out: domainChain brings them in with each class derived from it,
    // such as QZCDefect.
    if (named(c.name, "QZCConfField")) continue;
    SCOPED_TRACE(c.name);
    const ADObject_metaData* record = ADObject::classMetaData(c.name);
    ADObject* object = ADObject::create(c.name, nullptr, 0, nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->classOf(), c.name);
    EXPECT_EQ(object->isA("QZCConfField"), named(c.base, "QZCConfField") ? 1 : 0);
    EXPECT_EQ(object->isA("ADViewRoot"), named(c.name, "QZCSequence") ? 0 : 1);
    const os_set* extent = record->classExtent();
    EXPECT_TRUE(extent->contains(object));
    for (const std::string& path : words(c.indexes)) {
      const os_index_path* index =
          os_index_path::find((std::string(c.name) + "*").c_str(), path.c_str());
      EXPECT_TRUE(index != nullptr && extent->has_index(*index)) << "index " << path;
    }
    // A copy, because it is used again after the object has been deleted, to show that the lookup
    // no longer finds anything.
    const OIDtype identifier = *object->_get_OID();
    if (c.byId != nullptr) {
      EXPECT_EQ(c.byId(&identifier), object);
    }

    // Each level is passed with its own record, since the index and the special cases of computed
    // members go by the class that declares the member, not by the class of the object.
    for (const ADObject_metaData* level : domainChain(record)) {
      for (const ADObject_memberData* row = level->memberTable; row->memberName; ++row) {
        checkMember(object, level, *row);
      }
    }
    // The version classes have had their expected reports cleared along the way, so one that
    // remains comes from something else.
    EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();

    delete object;
    EXPECT_FALSE(extent->contains(object));
    if (c.byId != nullptr) {
      EXPECT_EQ(c.byId(&identifier), nullptr);
    }
  }
  EXPECT_TRUE(commits());
}

TEST_F(CatalogueTest, IndexOptionsSelectOrderedIndexes) {
  make<QZCCompMember>();
  make<QZCDefect>();
  make<QZCPath>();
  const auto ordered = [](const char* type, const char* path, const os_set* extent) {
    const os_index_path* index = os_index_path::find(type, path);
    // An unknown path gives false just like an index without order. That QZCDefect does have
    // indexes on both paths is checked by its catalogue row.
    if (index == nullptr) return false;
    try {
      // The kind of index is found by trying: a walk in order throws when the index keeps none.
      extent->ordered_walk(*index);
      return true;
    } catch (const err_objectstore&) {
      return false;
    }
  };
  EXPECT_TRUE(ordered("QZCCompMember*", "rank", QZCCompMember::get_classExtent()));
  EXPECT_FALSE(ordered("QZCDefect*", "duplicate", QZCDefect::get_classExtent()));
  // The same member name can be indexed differently in two classes: name has no order for defects
  // but has one for paths.
  EXPECT_FALSE(ordered("QZCDefect*", "name", QZCDefect::get_classExtent()));
  EXPECT_TRUE(ordered("QZCPath*", "name", QZCPath::get_classExtent()));
  EXPECT_TRUE(ordered("QZCPath*", "baseName", QZCPath::get_classExtent()));
}

// The password block is the secret of the password state; the other rows of that state are
// plain data that views still show.
TEST_F(CatalogueTest, ThePasswordBlockAndItsCheckWordAreLeftOutOfViews) {
  // Lists rows of both kinds, so that a mask set on too many members fails as well as one that is
  // missing.
  const struct {
    const char* name;
    bool hidden;
  } rows[] = {{"pswBlock", true},       {"crc", true},
              {"AuthType", false},      {"pswStatus", false},
              {"pswModifyTime", false}, {"pswCreateTime", false},
              {"pswFailCount", false}};
  for (const auto& row : rows) {
    const ADObject_memberData* member = ADObject::attrMetaData("QZCUser", row.name);
    ASSERT_NE(member, nullptr) << row.name;
    EXPECT_EQ(has(member->mask, ky_mask::NOT_IN_VIEWS), row.hidden) << row.name;
  }
}

}  // namespace
