// The generated record layer, through the test family (family/testfamily.records): objects
// joining their class extent and its indexes, identifiers, the setters, access by name, the
// destructor's steps, the relationship protocol, and a round trip through the database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/database.h"
#include "constraints.h"
#include "objectstore/ostore.h"
#include "storage_roots.h"
#include "support/family.h"
#include "testfamily_records.h"
#include "ulvane/asserts.h"

namespace {

// The free space that an unlimited segment reports. A segment with this value keeps no account, so
// the destruction tests check that theirs has another one.
constexpr int32_t kUnlimited = 8388607;
// The parent names this variable when it starts the child process, and the child's fixture names
// it again. Both must use the same constant.
constexpr const char* kChildVariable = "KY_RECORDS_CHILD";

using ky_test::closeDatabases;
using ky_test::make;

// Drops the const so that tests can take objects out of an extent or drop its indexes behind the
// record layer's back. The pointer is dereferenced unchecked, so the class must have an extent.
template <class T>
os_set& extentOf() {
  return *const_cast<os_set*>(T::get_classExtent());
}

// assign is protected. A pointer to it, formed through a derived class, calls it virtually
// on the object itself.
template <class T>
struct Assigner : T {
  static void call(T* object, const char* name, void* value) {
    (object->*(&Assigner::assign))(name, value);
  }
};

// Compared with set, this path stores the value of an unindexed member as given, without a copy. A
// text passed for such a member must already lie in the database.
template <class T>
void assignByName(T* object, const char* name, void* value) {
  Assigner<T>::call(object, name, value);
}

// Values travel by name inside the pointer: numbers as numbers, texts and objects as pointers.
void* number(intptr_t value) {
  // The signed type keeps negative numbers intact: -5 is widened with its sign, so get answers
  // with a pointer equal to number(-5).
  return reinterpret_cast<void*>(value);
}

// The const is dropped only to fit the void pointer. Literals passed this way should go to set,
// whose setters copy, and not to assign on an unindexed member, which would keep the literal's own
// address.
void* text(const char* value) {
  return const_cast<char*>(value);
}

// A lookup on an index of the extent; a missing index is a failure, so the answer is the
// index's own and not that of a scan.
void* indexed(const os_set* extent, const char* elementType, const char* path,
              const std::string& key) {
  const os_index_path* index = os_index_path::find(elementType, path);
  // Both tests are needed: a path can be known for the element type while this extent has lost its
  // index on it, as after drop_index.
  if (index == nullptr || !extent->has_index(*index)) {
    ADD_FAILURE() << "no index on " << path << " of " << elementType;
    return nullptr;
  }
  return extent->lookup_first(*index, key);
}

// Null means that no owner has the name, or that the index is missing, in which case the test has
// already failed. The key must be built for the member's kind, text here and a number for rank.
TFOwner* ownerNamed(const char* name) {
  return static_cast<TFOwner*>(
      indexed(TFOwner::get_classExtent(), "TFOwner*", "name", os_index_key::text(name)));
}

TFOwner* ownerRanked(int32_t rank) {
  return static_cast<TFOwner*>(
      indexed(TFOwner::get_classExtent(), "TFOwner*", "rank", os_index_key::number(rank)));
}

TFCounter* counterNamed(const char* name) {
  return static_cast<TFCounter*>(
      indexed(TFCounter::get_classExtent(), "TFCounter*", "name", os_index_key::text(name)));
}

// The elements of a set, which keeps no order, in an order that compares.
std::vector<void*> setOf(std::vector<void*> elements) {
  // Sorting by address gives both sides of a comparison the same order. Both must pass through
  // here, or equal sets could compare as different.
  std::sort(elements.begin(), elements.end());
  return elements;
}

std::string errorLog() {
  const char* log = GetConstraintErrorLog();
  return log != nullptr ? log : "";
}

using ky_test::commits;

// The delete callback is a plain function and cannot carry state, so the count is global. A test
// that reads it must set it to 0 first.
int deleteCalls = 0;

void countDelete(ADObject*) {
  ++deleteCalls;
}

// Every test has a database of its own, open in an update transaction with a process context,
// so that the change log can be opened.
class RecordsTest : public ::testing::Test {
 protected:
  // The database must be open before a transaction begins, and the transaction before the context
  // is set. The logs and assert reports are reached through global functions, so whatever an
  // earlier test left in them is cleared here.
  void SetUp() override {
    path_ = ky_test::scratchFamily("records");
    ASSERT_EQ(dbInit(path_.c_str(), 0600), 0);
    os_transaction::begin();
    QZCContext::setContext(nullptr, nullptr, nullptr);
    ClearLoggedObjects(0);
    ClearConstraintErrorLog();
    clearAssertReports();
  }
  // The change log is emptied while the logged objects still exist, as the abort then undoes their
  // creation. The callback is reset so that no later test has its deletions counted. Transactions
  // are aborted until none is current, and only then are the databases closed.
  void TearDown() override {
    ClearLoggedObjects(0);
    ADObject::setDeleteCallback(nullptr);
    QZCContext::resetContext();
    while (os_transaction::get_current()) os_transaction::get_current()->abort();
    closeDatabases();
  }

  std::string path_;
};

// Creation and the class extent.

TEST_F(RecordsTest, TheFirstObjectBuildsTheIndexesAndTheSecondNone) {
  TFOwner* first = make<TFOwner>();
  ASSERT_NE(first, nullptr);
  os_set& extent = extentOf<TFOwner>();
  const os_index_path* byName = os_index_path::find("TFOwner*", "name");
  const os_index_path* byRank = os_index_path::find("TFOwner*", "rank");
  const os_index_path* byId = os_index_path::find("TFOwner*", "OID.OID.oid1");
  ASSERT_TRUE(byName && byRank && byId);
  EXPECT_TRUE(extent.has_index(*byName));
  EXPECT_TRUE(extent.has_index(*byRank));
  EXPECT_TRUE(extent.has_index(*byId));
  // The options words pass unchanged: 1 asks for an ordered index, 0 for an unordered one.
  EXPECT_NO_THROW(extent.ordered_walk(*byRank));
  // The name index was asked for with 0 and is unordered, so walking it in order must throw, while
  // the walk by rank above succeeds.
  EXPECT_THROW(extent.ordered_walk(*byName), err_objectstore);
  // The layer takes the representation change as a size hint: the extent has room for 128
  // elements beyond what a set with the same indexes and element needs.
  os_set same;
  // Builds a set with the same three indexes, the rank one ordered, and the same single element.
  // What the extent uses beyond it can then only be the room reserved by the size hint: 128
  // pointers, or 1024 bytes where a pointer has 8.
  same.add_index(*byName);
  same.add_index(*byRank, os_collection::ordered);
  same.add_index(*byId);
  same.insert(first);
  EXPECT_GE(extent.bytes_used(), same.bytes_used() + 128 * sizeof(void*));
  same.remove(first);

  // Dropping an index makes a rebuild visible: if creating the second object built the indexes
  // again, the name index would be back.
  extent.drop_index(*byName);
  TFOwner* second = make<TFOwner>();
  EXPECT_FALSE(extent.has_index(*byName));
  EXPECT_EQ(setOf(extent.elements()), setOf({first, second}));
}

// Whether an initialisation asks for the extent's size cannot be seen, as the layer counts no
// such calls; what can be seen is that a class without indexes builds none and asks for no room.
TEST_F(RecordsTest, AClassWithoutIndexesBuildsNone) {
  TFPart* part = make<TFPart>();
  ASSERT_NE(part, nullptr);
  const os_set& extent = extentOf<TFPart>();
  EXPECT_TRUE(extent.contains(part));
  EXPECT_EQ(os_index_path::find("TFPart*", "OID.OID.oid1"), nullptr);
  os_set same;
  same.insert(part);
  // The mirror of the test before: the extent must stay below the 128 extra pointers, as no room
  // was asked for.
  EXPECT_LT(extent.bytes_used(), same.bytes_used() + 128 * sizeof(void*));
  same.remove(part);
  // There is no index on the identifier here, so getById has to find the part without one.
  EXPECT_EQ(TFPart::getById(part->_get_OID()), part);
}

TEST_F(RecordsTest, CreateEntersTheExtentAndTheChangeLog) {
  // The change log has to be set up before the object is made, or its creation would not be
  // recorded.
  initConstraintChecks();
  TFOwner* owner = make<TFOwner>();
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(TFOwner::get_classExtent()->contains(owner));
  // The root's create constraint reports an object without identifier, so clearing the
  // identifier shows that the log lists the object as created.
  owner->_set_OID(OIDtype(0, 0, 0, 0));
  constraintChangeLog->runCreateConstraints();
  EXPECT_NE(errorLog().find("TFOwner"), std::string::npos) << errorLog();

  ADObject* byName = ADObject::create("TFItem", nullptr, 0, nullptr);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->isA("TFItem"), 1);
  EXPECT_TRUE(TFItem::get_classExtent()->contains(byName));
  // Without a place to put the object, creation answers null.
  EXPECT_EQ(TFOwner::_create(nullptr), nullptr);
}

TEST_F(RecordsTest, SetOid1RefilesTheObjectInItsExtent) {
  TFOwner* owner = make<TFOwner>();
  make<TFOwner>();
  const OIDtype before(*owner->_get_OID());
  // The number oid1 is an index key, so an object changed in place would stay filed under its old
  // number. The lookups check that the new number finds it and the old one does not, and the count
  // of 2 shows that it was neither lost nor entered twice.
  owner->_set_oid1(before._get_oid1() + 1000);
  EXPECT_EQ(owner->_get_oid1(), before._get_oid1() + 1000);
  EXPECT_EQ(TFOwner::getById(owner->_get_OID()), owner);
  EXPECT_EQ(TFOwner::getById(&before), nullptr);
  EXPECT_EQ(extentOf<TFOwner>().cardinality(), 2u);
}

TEST_F(RecordsTest, SetOid1OutsideTheExtentLeavesTheObjectOutside) {
  TFOwner* owner = make<TFOwner>();
  // With the object already out of the extent, the setter must change the number without entering
  // the object: it puts back only what it found there.
  extentOf<TFOwner>().remove(owner);
  owner->_set_oid1(4242);
  EXPECT_EQ(owner->_get_oid1(), 4242u);
  EXPECT_FALSE(extentOf<TFOwner>().contains(owner));
  EXPECT_EQ(TFOwner::getById(owner->_get_OID()), nullptr);
}

TEST_F(RecordsTest, GetByIdAsksOnlyTheClassExtent) {
  TFOwner* owner = make<TFOwner>();
  TFItem* item = make<TFItem>();
  EXPECT_EQ(TFOwner::getById(owner->_get_OID()), owner);
  EXPECT_EQ(TFOwner::getById(&owner->_get_OID()->OID), owner);
  EXPECT_EQ(TFItem::getById(item->_get_OID()), item);
  EXPECT_EQ(TFOwner::getById(item->_get_OID()), nullptr);
  // The index path covers oid1 alone, so this identifier meets the owner's key and differs only in
  // the family. getById must compare the remaining fields before it answers.
  const OIDtype otherFamily(owner->_get_oid1(), 0, owner->_get_oid1_family() + 1, 0);
  EXPECT_EQ(TFOwner::getById(&otherFamily), nullptr);
  // The casts choose between the two overloads, which a bare nullptr would leave ambiguous.
  EXPECT_EQ(TFOwner::getById(static_cast<const OIDtype*>(nullptr)), nullptr);
  EXPECT_EQ(TFOwner::getById(static_cast<const OIDstructure*>(nullptr)), nullptr);
}

// Setters.

TEST_F(RecordsTest, AStringSetterCopiesOnlyRealChanges) {
  TFOwner* owner = make<TFOwner>();
  char given[] = "alpha";
  owner->_set_label(given);
  char* stored = owner->_get_label();
  EXPECT_NE(stored, given);
  EXPECT_STREQ(stored, "alpha");
  EXPECT_EQ(os_segment::of(stored), os_segment::of(owner));

  // Another buffer with the same text: the stored pointer must not change, which shows that equal
  // text is neither copied nor freed.
  char equal[] = "alpha";
  owner->_set_label(equal);
  EXPECT_EQ(owner->_get_label(), stored);
  owner->_set_label(stored);
  EXPECT_EQ(owner->_get_label(), stored);

  // The reference outlives the text it names and resolves to null once that text is deleted. This
  // shows the deletion without reading freed memory.
  const os_reference copy(stored);
  owner->_set_label(nullptr);
  EXPECT_EQ(owner->_get_label(), nullptr);
  EXPECT_EQ(copy.resolve(), nullptr);
}

TEST_F(RecordsTest, AStringSetterCopiesAValueFromInsideTheStoredText) {
  TFOwner* owner = make<TFOwner>();
  owner->_set_label("prefix-suffix");
  // "prefix-" has 7 characters, so the new value starts at "suffix" inside the stored text. The
  // setter must copy it before it frees the old text.
  owner->_set_label(owner->_get_label() + 7);
  EXPECT_STREQ(owner->_get_label(), "suffix");
}

TEST_F(RecordsTest, AnIndexedStringSetterKeepsTheIndex) {
  TFOwner* owner = make<TFOwner>();
  TFOwner* other = make<TFOwner>();
  other->_set_name("other");
  owner->_set_name("first");
  EXPECT_EQ(ownerNamed("first"), owner);
  owner->_set_name("second");
  EXPECT_EQ(ownerNamed("second"), owner);
  EXPECT_EQ(ownerNamed("first"), nullptr);

  char* stored = owner->_get_name();
  char equal[] = "second";
  owner->_set_name(equal);
  EXPECT_EQ(owner->_get_name(), stored);
  EXPECT_EQ(ownerNamed("second"), owner);

  // The value points into the text that is also the current index key: "second" from its fourth
  // character is "ond". The old key has to leave the index and the new text has to be copied
  // before the stored one is freed.
  owner->_set_name(stored + 3);
  EXPECT_STREQ(owner->_get_name(), "ond");
  EXPECT_EQ(ownerNamed("ond"), owner);
  EXPECT_EQ(ownerNamed("second"), nullptr);
  owner->_set_name(nullptr);
  EXPECT_EQ(ownerNamed("ond"), nullptr);
  EXPECT_EQ(ownerNamed("other"), other);
}

TEST_F(RecordsTest, AnIndexedNumberSetterKeepsTheIndex) {
  TFOwner* low = make<TFOwner>();
  TFOwner* high = make<TFOwner>();
  low->_set_rank(5);
  high->_set_rank(1);
  // The second change moves a key that is already filed: rank 1 must vanish from the index, and
  // the ordered walk must give 5 and then 7.
  high->_set_rank(7);
  EXPECT_EQ(ownerRanked(5), low);
  EXPECT_EQ(ownerRanked(7), high);
  EXPECT_EQ(ownerRanked(1), nullptr);
  const os_index_path* byRank = os_index_path::find("TFOwner*", "rank");
  ASSERT_NE(byRank, nullptr);
  EXPECT_EQ(extentOf<TFOwner>().ordered_walk(*byRank), (std::vector<void*>{low, high}));
}

TEST_F(RecordsTest, AShortNumberKeepsItsValueInA32BitSlot) {
  TFOwner* owner = make<TFOwner>();
  // The largest 16-bit value tells an unsigned read from a signed one, which would give -1 instead
  // of 65535.
  owner->set("small", number(0xFFFF));
  EXPECT_EQ(owner->_get_small(), 65535);
  EXPECT_EQ(owner->get("small"), number(65535));
  // assign stores the slot unchanged: get shows all of it, the getter its low 16 bits.
  assignByName(owner, "small", number(0x12345));
  EXPECT_EQ(owner->get("small"), number(0x12345));
  EXPECT_EQ(owner->_get_small(), 0x2345);
}

TEST_F(RecordsTest, ValueMembersStoreWhatTheirSettersAreGiven) {
  TFOwner* owner = make<TFOwner>();
  TFItem* item = make<TFItem>();
  owner->_set_count(-5);
  EXPECT_EQ(owner->get("count"), number(-5));

  const OIDstructure ref{7, 8, 9, 10};
  owner->_set_ref(&ref);
  // An identifier is held by value and has no absent state, so null leaves it as it was. For the
  // octet block below, null deletes the stored copy.
  owner->_set_ref(nullptr);
  EXPECT_EQ(owner->get("ref"), owner->_get_ref());
  EXPECT_EQ(owner->_get_ref()->oid1, 7u);
  EXPECT_EQ(owner->_get_ref()->oid2_family, 10u);

  unsigned char bytes[] = {1, 2, 0, 255};
  // The block has a zero byte in the middle, so a copy that stopped at a terminator would lose the
  // last byte.
  const ADObject_sequence block{4, bytes};
  owner->_set_block(&block);
  ADObject_sequence* stored = owner->_get_block();
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &block);
  ASSERT_EQ(stored->length, 4);
  EXPECT_EQ(std::memcmp(stored->data, bytes, sizeof bytes), 0);
  // Setting a member to its own stored block must be recognised. Freeing the old block first would
  // destroy the value being set.
  owner->_set_block(stored);
  EXPECT_EQ(owner->_get_block(), stored);
  const os_reference copy(stored);
  owner->_set_block(nullptr);
  EXPECT_EQ(owner->_get_block(), nullptr);
  EXPECT_EQ(copy.resolve(), nullptr);

  // This member is a plain pointer without an inverse, so the item's owner stays null.
  owner->set("target", item);
  EXPECT_EQ(owner->_get_target(), item);
  EXPECT_EQ(owner->get("target"), item);
  EXPECT_EQ(item->_get_owner(), nullptr);
}

TEST_F(RecordsTest, AReferenceMemberIsReadOnlyByName) {
  TFOwner* owner = make<TFOwner>();
  TFItem* item = make<TFItem>();
  auto* reference = new (os_segment::of(owner), os_reference::get_os_typespec()) os_reference(item);
  auto* other = new (os_segment::of(owner), os_reference::get_os_typespec()) os_reference(owner);
  owner->attachVersionRef(reference);
  EXPECT_EQ(owner->get("versionRef"), reference);
  // Neither set nor assign may replace the reference. Only attachVersionRef does, and the old
  // reference still resolves to the item afterwards.
  owner->set("versionRef", other);
  assignByName(owner, "versionRef", other);
  EXPECT_EQ(owner->_get_versionRef(), reference);
  EXPECT_EQ(owner->_get_versionRef()->resolve(), item);
}

// Access by name.

TEST_F(RecordsTest, ByNameAccessReachesEveryLevel) {
  TFOwner* owner = make<TFOwner>();
  struct TextCase {
    const char* member;
    const char* value;
  };
  // The order of the cases matters: "summary" has no storage of its own but writes baseNote.
  // Coming last, it replaces "base" with "sum", as the check after the loop expects.
  for (const TextCase& c : {TextCase{"label", "own"}, {"baseNote", "base"}, {"summary", "sum"}}) {
    owner->set(c.member, text(c.value));
    EXPECT_STREQ(static_cast<char*>(owner->get(c.member)), c.value) << c.member;
  }
  EXPECT_STREQ(owner->_get_baseNote(), "sum");
  struct NumberCase {
    const char* member;
    intptr_t value;
  };
  for (const NumberCase& c : {NumberCase{"count", -5}, {"rank", 12}, {"idSequence", 42}}) {
    owner->set(c.member, number(c.value));
    EXPECT_EQ(owner->get(c.member), number(c.value)) << c.member;
  }
  EXPECT_EQ(owner->_get_idSequence(), 42);
  EXPECT_EQ(ownerRanked(12), owner);

  // The names "id" and "oid" both lead to the identifier, one as the plain record and the other as
  // the OIDtype around it.
  EXPECT_EQ(owner->get("id"), &owner->_get_OID()->OID);
  EXPECT_EQ(owner->get("oid"), owner->_get_OID());
  const OIDtype moved(owner->_get_oid1() + 500, 0, owner->_get_oid1_family(), 0);
  // Setting the identifier by name must also refile the object, or getById would not find it under
  // the new number.
  owner->set("oid", const_cast<OIDtype*>(&moved));
  EXPECT_EQ(TFOwner::getById(&moved), owner);

  EXPECT_EQ(owner->get("items"), &owner->_get_items());
  EXPECT_EQ(owner->get("queue"), &owner->_get_queue());
  EXPECT_EQ(owner->get("plasma"), &owner->_get_plasma());
  EXPECT_EQ(owner->get("nothing"), nullptr);
}

// A member called "name" meets the parameter of get() that carries the name asked for.
TEST_F(RecordsTest, GetReturnsAMemberCalledName) {
  TFOwner* owner = make<TFOwner>();
  TFCounter* counter = make<TFCounter>();
  owner->set("name", text("alpha"));
  counter->set("name", text("hits"));
  EXPECT_EQ(owner->get("name"), owner->_get_name());
  EXPECT_EQ(counter->get("name"), counter->_get_name());
}

TEST_F(RecordsTest, AssignGoesThroughTheSetterOnlyForIndexedMembers) {
  TFOwner* owner = make<TFOwner>();
  // assign keeps this very pointer as the label, so the text is made in the owner's segment
  // beforehand.
  char* raw = dupString("raw", os_segment::of(owner));
  assignByName(owner, "label", raw);
  EXPECT_EQ(owner->_get_label(), raw);
  char* note = dupString("note", os_segment::of(owner));
  assignByName(owner, "baseNote", note);
  EXPECT_EQ(owner->_get_baseNote(), note);

  char given[] = "indexed";
  // An indexed member goes through its setter, which copies the text and updates the index. A
  // local buffer is therefore enough here.
  assignByName(owner, "name", given);
  EXPECT_NE(owner->_get_name(), given);
  EXPECT_STREQ(owner->_get_name(), "indexed");
  EXPECT_EQ(ownerNamed("indexed"), owner);
  assignByName(owner, "rank", number(9));
  EXPECT_EQ(ownerRanked(9), owner);

  TFItem* item = make<TFItem>();
  // The relationship is written on one side only: the item's partnerOf stays null. Code that needs
  // both ends linked must use the setter.
  assignByName(owner, "partner", item);
  EXPECT_EQ(owner->_get_partner(), item);
  EXPECT_EQ(item->_get_partnerOf(), nullptr);
  const OIDstructure ref{1, 2, 3, 4};
  assignByName(owner, "ref", const_cast<OIDstructure*>(&ref));
  EXPECT_EQ(owner->_get_ref()->oid2, 2u);
}

TEST_F(RecordsTest, AssignOnACollectionReportsAndChangesNothing) {
  const int wereOn = doAsserts();
  TFOwner* owner = make<TFOwner>();
  TFItem* item = make<TFItem>();
  setDoAsserts(1);
  // These are the collection members of TFOwner that belong to relationships. Each call must give
  // one report and leave the collection empty.
  for (const char* member : {"items", "parts", "queue", "peers", "peersOf"}) {
    clearAssertReports();
    assignByName(owner, member, item);
    EXPECT_EQ(assertReportCount(), 1) << member;
    // Searching from position 0 and expecting 0 tests that the report starts with this text. The
    // file path and line after it are left open.
    EXPECT_EQ(std::string(lastAssertReport()).rfind("Assertion failed: 0, file ", 0), 0u)
        << lastAssertReport();
    EXPECT_TRUE(static_cast<os_collection*>(owner->get(member))->empty()) << member;
  }
  // With asserts off the call is silent but still must not change the collection. The earlier
  // setting is put back before the last checks, so a failure there does not leave it off.
  setDoAsserts(0);
  clearAssertReports();
  assignByName(owner, "items", item);
  setDoAsserts(wereOn);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(owner->_get_items().empty());
  EXPECT_EQ(item->_get_owner(), nullptr);
}

TEST_F(RecordsTest, AClassOnTheRootKeepsItsOwnExtentAndIndex) {
  TFCounter* counter = make<TFCounter>();
  ASSERT_NE(counter, nullptr);
  counter->_set_name("hits");
  counter->set("value", number(3));
  EXPECT_EQ(counterNamed("hits"), counter);
  EXPECT_EQ(counter->get("value"), number(3));
  assignByName(counter, "value", number(4));
  EXPECT_EQ(counter->_get_value(), 4);
}

// Class identity.

TEST_F(RecordsTest, IsAAnswersForTheClassAndEveryBase) {
  TFOwner* owner = make<TFOwner>();
  TFCounter* counter = make<TFCounter>();
  struct Case {
    const ADObject* object;
    const char* name;
    int expected;
  };
  // The match is on the whole name and on its case: a prefix or a lower-case spelling answers 0,
  // as do an empty and a null name. The counter derives from ADObject without ADViewRoot in
  // between, so it denies the latter.
  for (const Case& c : {Case{owner, "TFOwner", 1},
                        {owner, "TFBase", 1},
                        {owner, "ADViewRoot", 1},
                        {owner, "ADObject", 1},
                        {owner, "TFItem", 0},
                        {owner, "tfowner", 0},
                        {owner, "TFOwne", 0},
                        {owner, "", 0},
                        {owner, nullptr, 0},
                        {counter, "TFCounter", 1},
                        {counter, "ADObject", 1},
                        {counter, "ADViewRoot", 0}}) {
    EXPECT_EQ(c.object->isA(c.name), c.expected) << (c.name ? c.name : "(null)");
  }
}

TEST_F(RecordsTest, ClassMetaDataIsOneRecordLinkedToItsBase) {
  TFOwner* owner = make<TFOwner>();
  ADObject_metaData* record = owner->classMetaData();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(owner->classMetaData(), record);
  EXPECT_EQ(ADObject::classMetaData("TFOwner"), record);
  EXPECT_STREQ(record->name, "TFOwner");
  EXPECT_STREQ(record->baseClassName, "TFBase");
  EXPECT_EQ(record->versionClassName, nullptr);
  EXPECT_EQ(record->versionCreate, nullptr);
  EXPECT_EQ(record->objectSize, static_cast<int32_t>(sizeof(TFOwner)));
  EXPECT_STREQ(record->memberTable[0].memberName, "name");
  // The table holds the class's own 15 members, rows 0 to 14, and row 15 ends it. Adding a member
  // to TFOwner moves both positions.
  EXPECT_STREQ(record->memberTable[14].memberName, "peersOf");
  EXPECT_EQ(record->memberTable[15].memberName, nullptr);
  ASSERT_NE(record->classExtent, nullptr);
  EXPECT_EQ(record->classExtent(), TFOwner::get_classExtent());

  ADObject_metaData* base = record->baseRecord;
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base, ADObject::classMetaData("TFBase"));
  // The base class has a record but no extent of its own, so code that walks up the bases must
  // expect a null function here.
  EXPECT_EQ(base->classExtent, nullptr);
  EXPECT_EQ(base->baseRecord, ADObject::classMetaData("ADViewRoot"));
  EXPECT_EQ(TFOwner::getRelAttributeData(nullptr), nullptr);
}

// Destruction. A class root made with sized segments keeps an account that shows what the
// destructors book back; the roots the layer makes itself are unlimited.

class RecordsDestroyTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // The root must be made before the first owner. Otherwise the layer would make one itself with
    // unlimited segments, and there would be no account to watch. The last check in this function
    // confirms that the account counts.
    root_ = QZCVRoot::get_unversionedRoot("TFOwner", 1, nullptr);
    owner_ = make<TFOwner>();
    item_ = make<TFItem>();
    ASSERT_TRUE(root_ && owner_ && item_);
    owner_->_set_label("label");
    owner_->_set_baseNote("note");
    owner_->_set_items(item_);
    account_ = root_->_get_currentSegment();
    ASSERT_NE(account_->_get_freeSpace(), kUnlimited);
  }

  QZCVRoot* root_ = nullptr;
  QZCVSegment* account_ = nullptr;
  TFOwner* owner_ = nullptr;
  TFItem* item_ = nullptr;
};

TEST_F(RecordsDestroyTest, EveryLevelRunsAndTheAccountIsCreditedOnce) {
  // Worked out before the deletion, while the owner can still be asked. The destructors of
  // TFOwner, TFBase, ADViewRoot and ADObject all run, yet the object's size and its pointer
  // storage may be credited just once between them.
  const int32_t expected = account_->_get_freeSpace() + owner_->classSize() + owner_->ptrStorage();
  // The label belongs to TFOwner and the note to its base, so these two references show that both
  // levels freed their texts.
  const os_reference label(owner_->_get_label());
  const os_reference note(owner_->_get_baseNote());
  deleteCalls = 0;
  ADObject::setDeleteCallback(countDelete);
  delete owner_;
  EXPECT_EQ(deleteCalls, 1);
  EXPECT_EQ(account_->_get_freeSpace(), expected);
  EXPECT_EQ(label.resolve(), nullptr);
  EXPECT_EQ(note.resolve(), nullptr);
  EXPECT_EQ(item_->_get_owner(), nullptr);
  EXPECT_TRUE(extentOf<TFOwner>().empty());
}

TEST_F(RecordsDestroyTest, AnObjectMarkedDestructedLeavesTheAccountAlone) {
  // The mark suppresses only the credit to the account. Texts, links and the extent entry must
  // still be cleaned up, as the checks below expect.
  owner_->setDestructed();
  const int32_t before = account_->_get_freeSpace();
  const os_reference label(owner_->_get_label());
  delete owner_;
  EXPECT_EQ(account_->_get_freeSpace(), before);
  EXPECT_EQ(label.resolve(), nullptr);
  EXPECT_EQ(item_->_get_owner(), nullptr);
  EXPECT_TRUE(extentOf<TFOwner>().empty());
}

// Relationships, kind by kind.

TEST_F(RecordsTest, ManyToOneAndOneToManyKeepBothSides) {
  TFOwner* a = make<TFOwner>();
  TFOwner* b = make<TFOwner>();
  TFItem* item = make<TFItem>();
  item->_set_owner(a);
  // Setting the same owner again must change nothing, and the item must not be listed twice.
  item->_set_owner(a);
  EXPECT_EQ(item->_get_owner(), a);
  EXPECT_EQ(a->_get_items().elements(), (std::vector<void*>{item}));

  // Taking the item from the other side has to undo the old link first: a loses the item and its
  // owner becomes b. An element belongs to one owner at a time, whichever end makes the change.
  b->_set_items(item);
  b->_set_items(item);
  EXPECT_EQ(item->_get_owner(), b);
  EXPECT_TRUE(a->_get_items().empty());
  EXPECT_EQ(b->_get_items().elements(), (std::vector<void*>{item}));

  a->set("items", item);
  EXPECT_EQ(item->_get_owner(), a);
  EXPECT_TRUE(b->_get_items().empty());
  item->set("owner", nullptr);
  EXPECT_EQ(item->_get_owner(), nullptr);
  EXPECT_TRUE(a->_get_items().empty());
}

TEST_F(RecordsTest, DestroyingEitherEndOfAOneToManyUnlinks) {
  TFOwner* owner = make<TFOwner>();
  TFItem* gone = make<TFItem>();
  TFItem* kept = make<TFItem>();
  owner->_set_items(gone);
  owner->_set_items(kept);
  // Deleting an element takes it out of its owner's set. Deleting the owner then only clears the
  // link of the remaining item, which stays in its extent because this relationship does not own.
  delete gone;
  EXPECT_EQ(owner->_get_items().elements(), (std::vector<void*>{kept}));
  delete owner;
  EXPECT_EQ(kept->_get_owner(), nullptr);
  EXPECT_TRUE(extentOf<TFItem>().contains(kept));
}

TEST_F(RecordsTest, AnOrderedListMovesAReSetElementToTheEnd) {
  TFOwner* owner = make<TFOwner>();
  TFItem* i1 = make<TFItem>();
  TFItem* i2 = make<TFItem>();
  TFItem* i3 = make<TFItem>();
  owner->_set_queue(i1);
  owner->_set_queue(i2);
  i3->_set_queuedIn(owner);
  EXPECT_EQ(owner->_get_queue().elements(), (std::vector<void*>{i1, i2, i3}));
  // Traced from i1, i2, i3: setting i1 again gives i2, i3, i1, and setting i2 from the owner's
  // side gives i3, i1, i2. Unlike a set, a list treats a repeated set as a move to the end.
  i1->_set_queuedIn(owner);
  EXPECT_EQ(owner->_get_queue().elements(), (std::vector<void*>{i2, i3, i1}));
  owner->_set_queue(i2);
  EXPECT_EQ(owner->_get_queue().elements(), (std::vector<void*>{i3, i1, i2}));
  delete i1;
  EXPECT_EQ(owner->_get_queue().elements(), (std::vector<void*>{i3, i2}));
  delete owner;
  EXPECT_EQ(i2->_get_queuedIn(), nullptr);
  EXPECT_EQ(i3->_get_queuedIn(), nullptr);
}

TEST_F(RecordsTest, OneToOneKeepsOnePairAtATime) {
  TFOwner* a = make<TFOwner>();
  TFOwner* b = make<TFOwner>();
  TFItem* i1 = make<TFItem>();
  TFItem* i2 = make<TFItem>();
  a->_set_partner(i1);
  EXPECT_EQ(i1->_get_partnerOf(), a);
  // The item already has a partner, so the old pair is broken on both sides before the new one is
  // made. The next step does the same from the item's end, where b gives up i1 for i2.
  b->_set_partner(i1);
  EXPECT_EQ(a->_get_partner(), nullptr);
  EXPECT_EQ(i1->_get_partnerOf(), b);
  i2->_set_partnerOf(b);
  EXPECT_EQ(i1->_get_partnerOf(), nullptr);
  EXPECT_EQ(b->_get_partner(), i2);
  a->set("partner", i1);
  EXPECT_EQ(i1->_get_partnerOf(), a);

  delete i2;
  EXPECT_EQ(b->_get_partner(), nullptr);
  delete a;
  EXPECT_EQ(i1->_get_partnerOf(), nullptr);
}

TEST_F(RecordsTest, AnOwningOneToManyDeletesItsElements) {
  TFOwner* a = make<TFOwner>();
  TFOwner* b = make<TFOwner>();
  TFPart* moved = make<TFPart>();
  TFPart* owned = make<TFPart>();
  a->_set_parts(moved);
  owned->_set_holder(a);
  // The part leaves a for b before a is deleted. It must therefore survive, while the part still
  // held by a is deleted with it.
  moved->_set_holder(b);
  EXPECT_EQ(a->_get_parts().elements(), (std::vector<void*>{owned}));
  EXPECT_EQ(b->_get_parts().elements(), (std::vector<void*>{moved}));
  // Copied because the part is gone after the deletion below and can be looked up only by its
  // identifier.
  const OIDtype ownedId(*owned->_get_OID());
  delete a;
  EXPECT_EQ(TFPart::getById(&ownedId), nullptr);
  EXPECT_EQ(extentOf<TFPart>().elements(), (std::vector<void*>{moved}));
  EXPECT_EQ(moved->_get_holder(), b);
  delete moved;
  EXPECT_TRUE(b->_get_parts().empty());
}

TEST_F(RecordsTest, AnOwningOneToOneDeletesItsPartner) {
  TFKeeper* keeper = make<TFKeeper>();
  TFKeeper* other = make<TFKeeper>();
  TFCharge* first = make<TFCharge>();
  TFCharge* second = make<TFCharge>();
  keeper->_set_charge(first);
  EXPECT_EQ(first->_get_keeper(), keeper);
  // Replacing the charge unlinks the first one without deleting it. Only a charge still held when
  // its keeper is deleted goes with it.
  keeper->_set_charge(second);
  EXPECT_EQ(first->_get_keeper(), nullptr);
  EXPECT_EQ(second->_get_keeper(), keeper);
  const OIDtype secondId(*second->_get_OID());
  delete keeper;
  EXPECT_EQ(TFCharge::getById(&secondId), nullptr);
  EXPECT_EQ(extentOf<TFCharge>().elements(), (std::vector<void*>{first}));

  first->_set_keeper(other);
  EXPECT_EQ(other->_get_charge(), first);
  // Ownership runs one way: deleting the charge clears the keeper's link but leaves the keeper
  // alive.
  delete first;
  EXPECT_EQ(other->_get_charge(), nullptr);
  EXPECT_TRUE(extentOf<TFKeeper>().contains(other));
}

TEST_F(RecordsTest, ManyToManyLinksBothSidesAndOnlyAdds) {
  TFOwner* a = make<TFOwner>();
  TFOwner* b = make<TFOwner>();
  TFOwner* c = make<TFOwner>();
  a->_set_peers(b);
  a->_set_peers(c);
  // A repeated link adds no second entry. The next line makes the link from b to c from its far
  // end, which must fill b's peers as well.
  a->_set_peers(b);
  c->_set_peersOf(b);
  EXPECT_EQ(setOf(a->_get_peers().elements()), setOf({b, c}));
  EXPECT_EQ(b->_get_peersOf().elements(), (std::vector<void*>{a}));
  EXPECT_EQ(setOf(c->_get_peersOf().elements()), setOf({a, b}));
  EXPECT_EQ(b->_get_peers().elements(), (std::vector<void*>{c}));

  // The object sits in the peersOf set of c and in the peers set of a, so its destructor has to
  // leave sets of both kinds.
  delete b;
  EXPECT_EQ(a->_get_peers().elements(), (std::vector<void*>{c}));
  EXPECT_EQ(c->_get_peersOf().elements(), (std::vector<void*>{a}));
  delete a;
  EXPECT_TRUE(c->_get_peersOf().empty());
}

// The round trip: a family with every member kind filled is drafted and committed, finished by
// changes to its stored objects, read back by a new process, then changed and aborted here.

struct Family {
  TFOwner* alpha;
  TFOwner* beta;
  TFOwner* gamma;
  TFItem* i1;
  TFItem* i2;
  TFItem* i3;
  TFItem* doomed;
  TFPart* p1;
  TFPart* p2;
  TFKeeper* keeper;
  TFKeeper* doomedKeeper;
  TFCharge* charge;
  TFCounter* counter;
};

// The drafted values differ from the finished ones, so a step that is lost leaves something the
// final check sees, such as rank 1 instead of 10.
Family makeDrafts() {
  Family f{};
  f.alpha = make<TFOwner>();
  f.alpha->_set_name("alpha-draft");
  f.alpha->_set_rank(1);
  f.alpha->_set_label("draft");
  f.beta = make<TFOwner>();
  f.beta->_set_name("beta");
  f.beta->_set_rank(20);
  f.gamma = make<TFOwner>();
  f.gamma->_set_name("gamma");
  f.gamma->_set_rank(30);
  f.i1 = make<TFItem>();
  f.i2 = make<TFItem>();
  f.i3 = make<TFItem>();
  // All three items start with gamma, so the steps that move i1 and i2 must also unlink them
  // there. The item i3 stays until gamma is deleted, which is why it ends without an owner.
  for (TFItem* item : {f.i1, f.i2, f.i3}) f.gamma->_set_items(item);
  f.doomed = make<TFItem>();
  // This item takes places that later steps must free: it is alpha's partner until i3 takes over,
  // and it is in alpha's items and queue until it is deleted.
  f.alpha->_set_items(f.doomed);
  f.alpha->_set_queue(f.doomed);
  f.alpha->_set_partner(f.doomed);
  f.p1 = make<TFPart>();
  f.p2 = make<TFPart>();
  f.beta->_set_parts(f.p1);
  f.beta->_set_parts(f.p2);
  f.p1->_set_tag("draft");
  f.keeper = make<TFKeeper>();
  f.charge = make<TFCharge>();
  f.doomedKeeper = make<TFKeeper>();
  // This charge has no pointer in Family. It is owned by the doomed keeper and must disappear with
  // it, which the count of one charge checks.
  f.doomedKeeper->_set_charge(make<TFCharge>());
  f.counter = make<TFCounter>();
  f.counter->_set_name("hits-draft");
  f.counter->_set_value(1);
  return f;
}

// The changes that finish the drafted family, each committed in a transaction of its own: the
// objects a change writes are then written by it alone, so with OS_CHECK_WRITES a member that
// changes without the write barrier fails that commit.
struct Step {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing and get their
  // objects through the argument.
  void (*change)(const Family& f);
};

// The steps run in this order and build on one another. The queue grows to i1, i2, i3, and moving
// i1 leaves i2, i3, i1. The count goes to 1 and then to -3. The deletions come last, since no step
// may touch an object after it is gone.
const Step kFinishing[] = {
    {"indexed text", [](const Family& f) { f.alpha->_set_name("alpha"); }},
    {"indexed number", [](const Family& f) { f.alpha->_set_rank(10); }},
    {"text", [](const Family& f) { f.alpha->_set_label("label-a"); }},
    {"assigned text",
     [](const Family& f) {
       // assign stores the pointer itself, so the text must live in the database. A pointer into
       // this process's memory would mean nothing to the process that reads the family later.
       assignByName(f.beta, "label", dupString("label-b", os_segment::of(f.beta)));
     }},
    {"number", [](const Family& f) { f.alpha->_set_count(1); }},
    {"assigned number", [](const Family& f) { assignByName(f.alpha, "count", number(-3)); }},
    {"short number", [](const Family& f) { f.alpha->_set_small(1); }},
    {"assigned short number",
     [](const Family& f) { assignByName(f.alpha, "small", number(0xFFFF)); }},
    {"identifier by name",
     [](const Family& f) {
       const OIDstructure ref{1, 1, 1, 1};
       f.alpha->set("ref", const_cast<OIDstructure*>(&ref));
     }},
    {"assigned identifier",
     [](const Family& f) {
       // Replaces the 1, 1, 1, 1 of the step before. The local record may go out of scope, as the
       // identifier is copied into the object.
       const OIDstructure ref{7, 8, 9, 10};
       assignByName(f.alpha, "ref", const_cast<OIDstructure*>(&ref));
     }},
    {"oid1 of an object in its extent",
     [](const Family& f) { f.beta->_set_oid1(f.beta->_get_oid1() + 100000); }},
    {"octet block",
     [](const Family& f) {
       unsigned char bytes[] = {1, 2, 3, 0, 255};
       const ADObject_sequence block{5, bytes};
       f.alpha->_set_block(&block);
     }},
    {"object pointer", [](const Family& f) { f.alpha->_set_target(f.i1); }},
    {"reference",
     [](const Family& f) {
       // The reference is made in alpha's segment, so it is stored with the object and can be
       // resolved after a reopen.
       f.alpha->attachVersionRef(new (os_segment::of(f.alpha), os_reference::get_os_typespec())
                                     os_reference(f.i2));
     }},
    {"computed text by name", [](const Family& f) { f.alpha->set("summary", text("note-a")); }},
    {"view root number by name", [](const Family& f) { f.alpha->set("idSequence", number(4)); }},
    {"assigned view root number",
     [](const Family& f) { assignByName(f.alpha, "idSequence", number(5)); }},
    {"plasma by name", [](const Family& f) { f.alpha->set("plasma", f.counter); }},
    {"one-to-many from the owner", [](const Family& f) { f.alpha->_set_items(f.i1); }},
    {"many-to-one from the element", [](const Family& f) { f.i2->_set_owner(f.alpha); }},
    {"owning one-to-many from the element", [](const Family& f) { f.p1->_set_holder(f.alpha); }},
    {"owning one-to-many from the owner", [](const Family& f) { f.alpha->_set_parts(f.p2); }},
    {"text of a part", [](const Family& f) { f.p1->_set_tag("part-1"); }},
    {"text by name", [](const Family& f) { f.p2->set("tag", text("part-2")); }},
    {"list from the owner", [](const Family& f) { f.alpha->_set_queue(f.i1); }},
    {"list from the owner again", [](const Family& f) { f.alpha->_set_queue(f.i2); }},
    {"list from the element", [](const Family& f) { f.i3->_set_queuedIn(f.alpha); }},
    {"list element moved to the end", [](const Family& f) { f.i1->_set_queuedIn(f.alpha); }},
    {"one-to-one taken over", [](const Family& f) { f.alpha->_set_partner(f.i3); }},
    {"many-to-many", [](const Family& f) { f.alpha->_set_peers(f.beta); }},
    {"many-to-many back", [](const Family& f) { f.beta->_set_peers(f.alpha); }},
    {"owning one-to-one", [](const Family& f) { f.keeper->_set_charge(f.charge); }},
    {"indexed text on the root class", [](const Family& f) { f.counter->_set_name("hits"); }},
    {"number on the root class by name",
     [](const Family& f) { f.counter->set("value", number(3)); }},
    {"destroyed element", [](const Family& f) { delete f.doomed; }},
    {"destroyed owner", [](const Family& f) { delete f.gamma; }},
    {"destroyed owning partner", [](const Family& f) { delete f.doomedKeeper; }},
};

void expectOnly(const os_set* extent, size_t count, const char* className) {
  EXPECT_EQ(extent->cardinality(), count) << className;
}

// The family as kFinishing leaves it, found through the extents, their indexes and the
// relationships only, so that a new process can check it.
void expectFinishedFamily() {
  // Counts after the deletions: three owners less gamma, four items less doomed, two parts, two
  // keepers less one, and two charges less the one its keeper took along.
  expectOnly(TFOwner::get_classExtent(), 2, "TFOwner");
  expectOnly(TFItem::get_classExtent(), 3, "TFItem");
  expectOnly(TFPart::get_classExtent(), 2, "TFPart");
  expectOnly(TFKeeper::get_classExtent(), 1, "TFKeeper");
  expectOnly(TFCharge::get_classExtent(), 1, "TFCharge");
  expectOnly(TFCounter::get_classExtent(), 1, "TFCounter");

  TFOwner* alpha = ownerNamed("alpha");
  TFOwner* beta = ownerNamed("beta");
  TFCounter* counter = counterNamed("hits");
  // The checks below read through these pointers, so a missing object ends the function here. This
  // returns only from this function, and a calling test goes on.
  ASSERT_TRUE(alpha && beta && counter);
  EXPECT_EQ(ownerNamed("alpha-draft"), nullptr);
  EXPECT_EQ(ownerNamed("gamma"), nullptr);
  EXPECT_EQ(ownerRanked(10), alpha);
  EXPECT_EQ(ownerRanked(1), nullptr);
  const os_index_path* byRank = os_index_path::find("TFOwner*", "rank");
  ASSERT_NE(byRank, nullptr);
  // Rank 10 comes before rank 20, so the ordered index has followed alpha's change from 1.
  EXPECT_EQ(TFOwner::get_classExtent()->ordered_walk(*byRank), (std::vector<void*>{alpha, beta}));
  EXPECT_EQ(TFOwner::getById(alpha->_get_OID()), alpha);
  // Found by the number that was raised by 100000, so the index entry was refiled and stored.
  EXPECT_EQ(TFOwner::getById(beta->_get_OID()), beta);

  EXPECT_STREQ(alpha->_get_label(), "label-a");
  EXPECT_STREQ(beta->_get_label(), "label-b");
  EXPECT_STREQ(static_cast<char*>(alpha->get("summary")), "note-a");
  EXPECT_EQ(alpha->_get_count(), -3);
  EXPECT_EQ(alpha->get("small"), number(65535));
  const OIDstructure* ref = alpha->_get_ref();
  EXPECT_EQ(ref->oid1, 7u);
  EXPECT_EQ(ref->oid2, 8u);
  EXPECT_EQ(ref->oid1_family, 9u);
  EXPECT_EQ(ref->oid2_family, 10u);
  const ADObject_sequence* block = alpha->_get_block();
  ASSERT_NE(block, nullptr);
  const unsigned char bytes[] = {1, 2, 3, 0, 255};
  ASSERT_EQ(block->length, 5);
  EXPECT_EQ(std::memcmp(block->data, bytes, sizeof bytes), 0);
  EXPECT_EQ(alpha->_get_idSequence(), 5);
  EXPECT_TRUE(alpha->_get_plasma().contains(counter));
  EXPECT_EQ(counter->_get_value(), 3);
  EXPECT_EQ(counterNamed("hits-draft"), nullptr);

  // A new process has no pointers to the items, so they are recognised by their role: i1 is
  // alpha's target, i2 the object behind its reference and i3 its partner.
  TFItem* i1 = alpha->_get_target();
  ASSERT_NE(alpha->_get_versionRef(), nullptr);
  TFItem* i2 = static_cast<TFItem*>(alpha->_get_versionRef()->resolve());
  TFItem* i3 = alpha->_get_partner();
  ASSERT_TRUE(i1 && i2 && i3);
  EXPECT_EQ(alpha->_get_queue().elements(), (std::vector<void*>{i2, i3, i1}));
  EXPECT_EQ(setOf(alpha->_get_items().elements()), setOf({i1, i2}));
  for (TFItem* item : {i1, i2, i3}) {
    EXPECT_EQ(TFItem::getById(item->_get_OID()), item);
    EXPECT_EQ(item->_get_queuedIn(), alpha);
    // Only i3 is the partner, and only i3 has no owner, since its owner gamma was deleted. All
    // three wait in alpha's queue.
    EXPECT_EQ(item->_get_partnerOf(), item == i3 ? alpha : nullptr);
    EXPECT_EQ(item->_get_owner(), item == i3 ? nullptr : alpha);
  }

  // The parts started with beta and were moved one from each side. That alpha holds every stored
  // part shows both moves complete.
  EXPECT_EQ(setOf(alpha->_get_parts().elements()), setOf(extentOf<TFPart>().elements()));
  std::vector<std::string> tags;
  for (void* element : alpha->_get_parts().elements()) {
    auto* part = static_cast<TFPart*>(element);
    EXPECT_EQ(part->_get_holder(), alpha);
    // A null tag becomes a visible word, as a string must not be built from a null pointer.
    tags.push_back(part->_get_tag() ? part->_get_tag() : "(null)");
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"part-1", "part-2"}));
  EXPECT_TRUE(beta->_get_parts().empty());

  for (TFOwner* owner : {alpha, beta}) {
    // Each owner names the other as a peer, so all four sets hold exactly one element.
    TFOwner* peer = owner == alpha ? beta : alpha;
    EXPECT_EQ(owner->_get_peers().elements(), (std::vector<void*>{peer}));
    EXPECT_EQ(owner->_get_peersOf().elements(), (std::vector<void*>{peer}));
  }

  // The counts above are 1, so the first element is the only one.
  auto* keeper = static_cast<TFKeeper*>(TFKeeper::get_classExtent()->first());
  auto* charge = static_cast<TFCharge*>(TFCharge::get_classExtent()->first());
  ASSERT_TRUE(keeper && charge);
  EXPECT_EQ(keeper->_get_charge(), charge);
  EXPECT_EQ(charge->_get_keeper(), keeper);
}

// Identifiers by value, since the abort removes the objects and pointers to them could not be used
// afterwards.
struct Newcomers {
  OIDtype owner;
  OIDtype item;
};

// Changes every member kind of the finished family and adds objects, for an abort to undo.
Newcomers changeEverything() {
  // Everything is looked up before the changes start: the rename makes "alpha" impossible to find,
  // and the target and partner that lead to i1 and i3 are cleared further down.
  TFOwner* alpha = ownerNamed("alpha");
  TFOwner* beta = ownerNamed("beta");
  TFItem* i1 = alpha->_get_target();
  TFItem* i3 = alpha->_get_partner();
  alpha->_set_name("renamed");
  alpha->_set_rank(99);
  alpha->_set_label(nullptr);
  alpha->set("count", number(1));
  alpha->_set_small(1);
  const OIDstructure ref{0, 0, 0, 0};
  alpha->_set_ref(&ref);
  alpha->_set_block(nullptr);
  alpha->_set_target(nullptr);
  alpha->_set_baseNote("gone");
  alpha->_set_idSequence(77);
  i1->_set_owner(beta);
  // Setting the first queue element again moves it to the end, so the abort has a changed order to
  // restore and not just changed members.
  alpha->_set_queue(static_cast<TFItem*>(alpha->_get_queue().first()));
  alpha->_set_partner(nullptr);
  // The set keeps no order, so this may be either part. The abort has to bring back whichever was
  // deleted, with its link to alpha.
  delete static_cast<TFPart*>(alpha->_get_parts().first());
  // The keeper's charge is deleted with it, so the abort must restore both.
  delete static_cast<TFKeeper*>(TFKeeper::get_classExtent()->first());
  counterNamed("hits")->_set_name("renamed-hits");

  TFOwner* owner = make<TFOwner>();
  owner->_set_name("newcomer");
  owner->_set_rank(40);
  owner->_set_items(i3);
  owner->_set_peers(alpha);
  TFItem* item = make<TFItem>();
  alpha->_set_items(item);
  alpha->_set_queue(item);
  make<TFCounter>()->_set_name("fresh");
  return Newcomers{*owner->_get_OID(), *item->_get_OID()};
}

TEST_F(RecordsTest, TheFamilySurvivesCommitReopenAndAbort) {
  const Family family = makeDrafts();
  // The drafts are committed first, so that each step changes objects that are already stored.
  ASSERT_TRUE(commits());
  for (const Step& step : kFinishing) {
    os_transaction::begin();
    step.change(family);
    ASSERT_TRUE(commits()) << step.what;
  }
  // Everything is closed before the child starts, so that it reads what was committed. From here
  // on the pointers in family must not be used.
  QZCContext::resetContext();
  closeDatabases();

  // An expectation and not an assertion, so the abort is still checked when the child fails.
  EXPECT_TRUE(ky_test::childPasses("RecordsChild.*", kChildVariable, path_));

  ASSERT_EQ(dbInit(path_.c_str(), 0600), 0);
  QZCContext::setContext(nullptr, nullptr, nullptr);
  os_transaction* changes = os_transaction::begin();
  const Newcomers added = changeEverything();
  // The abort must undo the index entries along with the objects. That is why the checks below
  // search for the new names and ranks as well as for the old family.
  changes->abort();
  // Reading the database again needs a transaction. TearDown aborts this one.
  os_transaction::begin();
  expectFinishedFamily();
  EXPECT_EQ(ownerNamed("renamed"), nullptr);
  EXPECT_EQ(ownerNamed("newcomer"), nullptr);
  EXPECT_EQ(ownerRanked(99), nullptr);
  EXPECT_EQ(ownerRanked(40), nullptr);
  EXPECT_EQ(TFOwner::getById(&added.owner), nullptr);
  EXPECT_EQ(TFItem::getById(&added.item), nullptr);
  EXPECT_EQ(counterNamed("fresh"), nullptr);
  EXPECT_EQ(counterNamed("renamed-hits"), nullptr);
}

// Run only by TheFamilySurvivesCommitReopenAndAbort, in a process of its own.
class RecordsChild : public ky_test::ChildFamilyTest {
 protected:
  RecordsChild() : ChildFamilyTest(kChildVariable) {}
};

// This process made none of the objects, so whatever it finds came from the database.
TEST_F(RecordsChild, FindsTheCommittedFamily) {
  expectFinishedFamily();
}

}  // namespace
