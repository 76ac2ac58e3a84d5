// View roots: managed identifiers, the dependent objects of the plasma and the identifier
// lookups over class extents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "objectstore/ostore.h"
#include "storage_roots.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace {

// A view-root class with an identifier index on its extent, as the generated classes have.
class VRItem : public ADViewRoot {
 public:
  VRItem() = default;
  // Allocates straight in the given segment and makes no class root for "VRItem". Tests rely on
  // that when they need an object for which _segmentOf finds nothing.
  static VRItem* create(os_segment* segment) {
    return new (segment->allocate(sizeof(VRItem), get_os_typespec())) VRItem();
  }
  static const os_typespec* get_os_typespec();
  // Tests for null first, because building a std::string from a null pointer is undefined. Names
  // other than its own are passed on to the base class.
  int isA(const char* name) const override {
    return (name != nullptr && std::string(name) == "VRItem") || ADViewRoot::isA(name);
  }
  ADObject_metaData* classMetaData() const override;
  // Gives the tests a way to assign, which for "plasma" replaces the whole set, where set adds a
  // single element.
  void assignByName(const char* name, void* value) { assign(name, value); }

 private:
  friend struct VRItemImage;
  // Constructor for objects about to be filled from a stored image. It is private, and VRItemImage
  // reaches it as a friend.
  explicit VRItem(LoadTag tag) : ADViewRoot(tag) {}
};

const ADObject_memberData kItemMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
// Has no extent function. The base is given here by name; the pointer to its record is filled in
// by classMetaData.
ADObject_metaData itemRecord(nullptr, nullptr, nullptr, "VRItem", nullptr, "ADViewRoot",
                             sizeof(VRItem), kItemMembers);

ADObject_metaData* VRItem::classMetaData() const {
  // The base record is linked on the first call, through a qualified call that bypasses the
  // virtual override and so cannot recurse.
  if (itemRecord.baseRecord == nullptr) itemRecord.baseRecord = ADViewRoot::classMetaData();
  return &itemRecord;
}

// The cast from void* is valid only if the pointer is the address of the ADObject part, so
// elements must be put into sets as such.
os_backptr* backptrOf(void* object) {
  return static_cast<ADObject*>(object)->_get_backptr();
}

// VRItem has no stored fields of its own, so writing and reading go straight to the base class. A
// field added to the class would need a step in both functions, in the same order.
struct VRItemImage {
  static void construct(void* at) { new (at) VRItem(ADObject::LoadTag{}); }
  static void write(const void* object, os_image_writer& out) {
    ADViewRoot_image::write(object, out);
  }
  static void read(void* object, os_image_reader& in) { ADViewRoot_image::read(object, in); }
  static void discard(void* object) { ADObject::discard(static_cast<VRItem*>(object)); }
};

// Gathers the functions above under one type description, which create passes to the allocation.
const os_typespec itemType("VRItem", sizeof(VRItem), os_fingerprint("VRItem:ADViewRoot"),
                           VRItemImage::construct, VRItemImage::write, VRItemImage::read,
                           VRItemImage::discard, backptrOf);

const os_typespec* VRItem::get_os_typespec() {
  return &itemType;
}

// The key is oid1 alone. Neither the family nor oid2 is part of it, so a lookup through this index
// still has to compare the family on the element it finds.
std::string oid1Key(const void* element) {
  return os_index_key::number(static_cast<const ADObject*>(element)->_get_oid1());
}

// Carries the same element type text, "VRItem*", that the tests pass to createIdIndex, and is used
// to ask whether that call gave the extent its index.
const os_index_path itemIdPath("VRItem*", "OID.OID.oid1", oid1Key, backptrOf);

using ky_test::lastReportIs;
using ky_test::scratchFamily;

// What each destroyed object saw as the current object version.
std::vector<std::pair<ADObject*, QZCOVersion*>> destroyed;

// Runs while an object is being destroyed and notes the object version current at that moment. The
// stored object pointers are dead afterwards and may only be compared.
void recordDestruction(ADObject* object) {
  destroyed.emplace_back(object, currentVersion());
}

// PRIxPTR prints the address without a prefix, so lineOf adds the "0x" itself. A 64-bit address
// needs 16 digits, well within the buffer.
std::string hexAddress(const void* object) {
  char text[32];
  snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<uintptr_t>(object));
  return text;
}

// Builds one expected line of printContents; dependents pass three spaces as the prefix, the view
// root itself none.
std::string lineOf(const char* prefix, ADObject* object) {
  return std::string(prefix) + object->_get_OID()->asString() + " (0x" + hexAddress(object) + ")\n";
}

class ViewRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dbInit(scratchFamily("viewroot").c_str(), 0600), 0);
    os_transaction::begin();
    // The list is a global and would otherwise carry entries over from the previous test.
    destroyed.clear();
    clearAssertReports();
    setDoAsserts(1);
  }
  void TearDown() override {
    // The callback is global as well. It is removed first, so that nothing in the rest of the
    // teardown can add to the list.
    ADObject::setDeleteCallback(nullptr);
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    QZCContext::resetContext();
    for (os_database* database : os_database::get_all_databases()) database->close();
    db = nullptr;
  }

  // Creation by name places the object in the segment of the "ADViewRoot" class root. The cast is
  // sound because the name fixes the class created.
  static ADViewRoot* newViewRoot() {
    return static_cast<ADViewRoot*>(ADObject::create("ADViewRoot", nullptr, 0, nullptr));
  }
  // A plain persistent object with the null identifier.
  static ADObject* newDependent() {
    // This class serves because its objects start with the identifier (0, 0, 0, 0), so any number
    // they have later was given by the plasma.
    return ADObject::create("QZCVRootAnchor", nullptr, 0, nullptr);
  }
  static QZCOVersion* newVersion() { return ky_test::make<QZCOVersion>(); }
  // A view root and its dependents share oid1 and the family and differ in oid2: 0 is the view
  // root itself, and dependents are numbered from 1.
  static OIDtype idOf(const ADViewRoot* root, uint32_t oid2) {
    return OIDtype(root->_get_oid1(), oid2, root->_get_oid1_family(), 0);
  }
};

TEST_F(ViewRootTest, AViewRootIsAManagedObjectNumberedByItsCounter) {
  ADViewRoot* first = newViewRoot();
  ADViewRoot* second = newViewRoot();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->_get_oid1(), 0u);
  // The counter hands out oid1 one by one, so two creations in a row get neighbouring numbers.
  EXPECT_EQ(second->_get_oid1(), first->_get_oid1() + 1);
  EXPECT_EQ(first->_get_oid2(), 0u);
  EXPECT_STREQ(first->classOf(), "ADViewRoot");
  EXPECT_EQ(first->isA("ADViewRoot"), 1);
  EXPECT_EQ(first->isA("ADObject"), 1);
  EXPECT_EQ(first->isA("QZCVRoot"), 0);
  EXPECT_EQ(first->isFrozen(nullptr), 0);
  // A view root is not versioned: resolving or materializing it for any version asked here gives
  // the object itself.
  EXPECT_EQ(first->resolve(newVersion()), first);
  EXPECT_EQ(first->materialize(nullptr, 2), first);
  EXPECT_EQ(first->isVisible(), 1);
  EXPECT_EQ(first->inRelease(nullptr), 1);
  EXPECT_EQ(ADViewRoot::get_classExtent(), nullptr);
  EXPECT_EQ(first->_get_id(), &first->_get_OID()->OID);
  EXPECT_EQ(first->get("id"), first->_get_id());
  EXPECT_EQ(assertReportCount(), 0);
}

// The object lives on the stack, outside any database segment. The constructor's check reports
// this but does not stop the program, so the test can read the report afterwards.
TEST_F(ViewRootTest, AViewRootMustBePersistent) {
  { ADViewRoot transient; }
  EXPECT_TRUE(lastReportIs("os_segment::of(this) != os_segment::get_transient_segment()"));
}

TEST_F(ViewRootTest, ItsSegmentComesFromItsClassRoot) {
  ADViewRoot* root = newViewRoot();
  QZCVRoot* classRoot = QZCVRoot::check_unversionedRoot("ADViewRoot", nullptr);
  ASSERT_NE(classRoot, nullptr);
  EXPECT_EQ(root->_segmentOf(16), classRoot->_get_currentSegment());
  EXPECT_EQ(os_segment::of(root), classRoot->_get_currentSegment()->getSegment());
  // VRItem objects are created without a class root, so there is no segment to answer with.
  EXPECT_EQ(VRItem::create(db->get_default_segment())->_segmentOf(16), nullptr);
}

TEST_F(ViewRootTest, DependentsAreNumberedFromTheSequence) {
  // From 0 the two objects get 1 and 2, and from 4 they get 5 and 6. The sequence holds the last
  // number given, not the next one.
  const struct {
    bool fresh;
    int32_t start;
  } cases[] = {{true, 0}, {false, 4}};
  for (const auto& c : cases) {
    ADViewRoot* root = newViewRoot();
    if (!c.fresh) root->_set_idSequence(c.start);
    const int32_t start = root->_get_idSequence();
    ADObject* a = newDependent();
    ADObject* b = newDependent();
    root->addToPlasma(a, nullptr, nullptr);
    root->addToPlasma(b, nullptr, nullptr);
    EXPECT_EQ(*a->_get_OID(), idOf(root, start + 1));
    EXPECT_EQ(*b->_get_OID(), idOf(root, start + 2));
    EXPECT_EQ(root->_get_idSequence(), start + 2);
    EXPECT_EQ(root->_get_plasma().cardinality(), 2u);
    // Adding also stores the object in the identifier cache, under the same version argument, here
    // null.
    EXPECT_EQ(idCacheRetrieve(1, &a->_get_OID()->OID, nullptr), a);
  }
}

TEST_F(ViewRootTest, AnAdoptedNumberIsNeverHandedOutAgain) {
  // The sequence becomes the larger of its old value and the adopted oid2, here 7. It rises from 3
  // to 7 but stays at 9, so the next objects get 8, 10 and 8.
  const struct {
    int32_t sequence;
    int32_t after;
  } cases[] = {{3, 7}, {9, 9}, {7, 7}};
  for (const auto& c : cases) {
    ADViewRoot* root = newViewRoot();
    root->_set_idSequence(c.sequence);
    OIDtype given = idOf(root, 7);
    ADObject* adopted = newDependent();
    root->addToPlasma(adopted, nullptr, &given);
    EXPECT_EQ(*adopted->_get_OID(), given);
    EXPECT_EQ(root->_get_idSequence(), c.after) << c.sequence;
    ADObject* next = newDependent();
    root->addToPlasma(next, nullptr, nullptr);
    EXPECT_EQ(next->_get_oid2(), static_cast<uint32_t>(c.after + 1));
  }
  EXPECT_EQ(assertReportCount(), 0);
}

TEST_F(ViewRootTest, AnObjectsOwnIdentifierIsAdopted) {
  ADViewRoot* root = newViewRoot();
  ADObject* object = newDependent();
  // No identifier is passed in, but the object already has one that is not null. It is kept, and
  // the sequence moves up from 0 to 12.
  object->_set_OID(idOf(root, 12));
  root->addToPlasma(object, nullptr, nullptr);
  EXPECT_EQ(*object->_get_OID(), idOf(root, 12));
  EXPECT_EQ(root->_get_idSequence(), 12);
}

TEST_F(ViewRootTest, AddingAnObjectTwiceChangesNothing) {
  ADViewRoot* root = newViewRoot();
  ADObject* object = newDependent();
  root->addToPlasma(object, nullptr, nullptr);
  const OIDtype first = *object->_get_OID();
  // Taking the entry out by hand makes a second store visible: if the repeated call got as far as
  // the cache, the last check would find the object.
  idCacheRemove(object, 1);
  OIDtype other = idOf(root, 42);
  root->addToPlasma(object, nullptr, &other);
  EXPECT_EQ(*object->_get_OID(), first);
  EXPECT_EQ(root->_get_idSequence(), 1);
  EXPECT_EQ(root->_get_plasma().cardinality(), 1u);
  EXPECT_EQ(idCacheRetrieve(1, &first.OID, nullptr), nullptr);
}

// A null on either side of a replacement must stop it before anything happens. If half of it ran,
// the object would end up in the plasma or with an identifier.
TEST_F(ViewRootTest, NullArgumentsChangeNothing) {
  ADViewRoot* root = newViewRoot();
  ADObject* object = newDependent();
  root->addToPlasma(nullptr, nullptr, nullptr);
  root->removeFromPlasma(nullptr, nullptr);
  root->replacePlasma(nullptr, object, nullptr);
  root->replacePlasma(object, nullptr, nullptr);
  EXPECT_TRUE(root->_get_plasma().empty());
  EXPECT_EQ(*object->_get_OID(), OIDtype(0, 0, 0, 0));
  EXPECT_EQ(root->findPlasma(nullptr, nullptr), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
}

TEST_F(ViewRootTest, FindPlasmaAsksTheCacheThenThePlasma) {
  ADViewRoot* root = newViewRoot();
  ADObject* a = newDependent();
  ADObject* b = newDependent();
  root->addToPlasma(a, nullptr, nullptr);
  root->addToPlasma(b, nullptr, nullptr);

  // Without the cache entry the lookup has to search the plasma. What it finds there goes into the
  // cache, as the next check shows.
  idCacheRemove(b, 1);
  EXPECT_EQ(root->findPlasma(b->_get_OID(), nullptr), b);
  EXPECT_EQ(idCacheRetrieve(1, &b->_get_OID()->OID, nullptr), b);
  QZCOVersion* version = newVersion();
  // The object was cached for the null version only, so asking with another version goes to the
  // plasma again and adds an entry for that version.
  EXPECT_EQ(root->findPlasma(a->_get_OID(), version), a);
  EXPECT_EQ(idCacheRetrieve(1, &a->_get_OID()->OID, version), a);

  const OIDtype missing = idOf(root, 77);
  EXPECT_EQ(root->findPlasma(&missing, nullptr), nullptr);
  // A cached object is answered without looking at the plasma.
  ADObject* outsider = newDependent();
  // This object is in the cache but never joined the plasma, so finding it proves that the cache
  // is asked first.
  outsider->_set_OID(idOf(root, 50));
  idCacheStore(1, outsider, nullptr);
  EXPECT_EQ(root->findPlasma(outsider->_get_OID(), nullptr), outsider);
}

// The element a lookup of oid2 must find: the first in the plasma's order, or null.
ADObject* firstWithOid2(ADViewRoot* root, uint32_t oid2) {
  // A plain scan in set order, used as the reference that findPlasma has to agree with.
  for (void* element : root->_get_plasma().elements()) {
    if (static_cast<ADObject*>(element)->_get_oid2() == oid2)
      return static_cast<ADObject*>(element);
  }
  return nullptr;
}

// Lookups that the cache cannot answer (each in an object version of its own) find what the
// plasma holds at that moment, whatever earlier lookups of the same plasma read before it
// changed: duplicates of an oid2, elements removed, renumbered or added, and an abort.
TEST_F(ViewRootTest, LookupsFollowThePlasmaThroughItsChanges) {
  using Change = std::function<void(ADViewRoot*, std::vector<ADObject*>&)>;
  struct Case {
    const char* name;
    // The oid2 values of the elements in the order they are added. The change may append to the
    // list of made objects, and expected can refer to those too.
    std::vector<uint32_t> oid2s;
    Change change;
    uint32_t asked;
    int expected;  // index into the elements, -1 for none
  };
  const Case cases[] = {
      {"the first of two equal numbers", {5, 7, 5}, nullptr, 5, 0},
      {"the first duplicate removed",
       {5, 7, 5},
       [](ADViewRoot* root, std::vector<ADObject*>& made) {
         // Leaves 7 and 5, so the lookup must move on to the second 5, at index 2.
         root->removeFromPlasma(made[0], nullptr);
       },
       5,
       2},
      {"an earlier element renumbered",
       {5, 7, 9},
       [](ADViewRoot*, std::vector<ADObject*>& made) { made[0]->_set_oid2(9); },
       9,
       0},
      {"the found element renumbered",
       {5, 7, 9},
       [](ADViewRoot*, std::vector<ADObject*>& made) { made[1]->_set_oid2(8); },
       7,
       -1},
      {"an element added",
       {5, 7},
       [](ADViewRoot* root, std::vector<ADObject*>& made) {
         // Goes in through _set_plasma, without the numbering of addToPlasma, and so keeps the
         // chosen 11. It becomes index 2 of the made objects.
         ADObject* added = newDependent();
         added->_set_OID(idOf(root, 11));
         root->_set_plasma(added);
         made.push_back(added);
       },
       11,
       2},
      {"an addition aborted",
       {5, 7},
       [](ADViewRoot* root, std::vector<ADObject*>&) {
         // Nested in the transaction of the fixture, so the abort undoes this addition and leaves
         // the view root and its first elements in place.
         os_transaction::begin();
         ADObject* added = newDependent();
         added->_set_OID(idOf(root, 11));
         root->_set_plasma(added);
         // Looking the element up before the abort makes the lookup see the plasma with it.
         // Anything remembered from that is out of date once the abort has removed it.
         EXPECT_EQ(root->findPlasma(added->_get_OID(), newVersion()), added);
         os_transaction::get_current()->abort();
       },
       11,
       -1},
      {"a renumbering aborted",
       {5, 7},
       [](ADViewRoot* root, std::vector<ADObject*>& made) {
         // Inside the transaction the elements read 7 and 7, and the first one wins. After the
         // abort they are 5 and 7 again, so index 1 is the answer.
         os_transaction::begin();
         made[0]->_set_oid2(7);
         EXPECT_EQ(root->findPlasma(made[1]->_get_OID(), newVersion()), made[0]);
         os_transaction::get_current()->abort();
       },
       7,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADViewRoot* root = newViewRoot();
    std::vector<ADObject*> made;
    // Duplicates of an oid2 are possible because the identifiers are set directly and the objects
    // added with _set_plasma.
    for (uint32_t oid2 : c.oid2s) {
      made.push_back(newDependent());
      made.back()->_set_OID(idOf(root, oid2));
      root->_set_plasma(made.back());
    }
    // Every number and one that no element has, before the change.
    for (uint32_t oid2 : {c.oid2s.back(), c.oid2s.front(), 11u, c.asked}) {
      // These lookups come before the change on purpose: a lookup that kept what it read here and
      // failed to notice the change would give a wrong answer below. The new version for each one
      // keeps the cache from answering.
      const OIDtype identifier = idOf(root, oid2);
      EXPECT_EQ(root->findPlasma(&identifier, newVersion()), firstWithOid2(root, oid2));
    }
    if (c.change) c.change(root, made);
    const OIDtype asked = idOf(root, c.asked);
    ADObject* found = root->findPlasma(&asked, newVersion());
    // Checked twice: against the index written in the table, and against a scan of the plasma as
    // it is now.
    EXPECT_EQ(found, c.expected < 0 ? nullptr : made[c.expected]);
    EXPECT_EQ(found, firstWithOid2(root, c.asked));
  }
}

TEST_F(ViewRootTest, AManagedIdentifierFindsTheViewRootItself) {
  ADViewRoot* root = newViewRoot();
  // With oid2 0 the identifier is the view root's own, so findPlasma answers with the view root
  // although it is not an element of its plasma.
  const OIDtype managed = idOf(root, 0);
  EXPECT_TRUE(root->_get_plasma().empty());
  EXPECT_EQ(root->findPlasma(&managed, nullptr), root);
}

TEST_F(ViewRootTest, RemovingFromThePlasmaDropsTheCacheEntry) {
  ADViewRoot* root = newViewRoot();
  ADObject* object = newDependent();
  root->addToPlasma(object, nullptr, nullptr);
  // Copied first, to show that removal drops the cache entry but leaves the identifier on the
  // object. Removing the same object again changes nothing.
  const OIDtype kept = *object->_get_OID();
  root->removeFromPlasma(object, nullptr);
  EXPECT_FALSE(root->_get_plasma().contains(object));
  EXPECT_EQ(idCacheRetrieve(1, &kept.OID, nullptr), nullptr);
  EXPECT_EQ(*object->_get_OID(), kept);
  root->removeFromPlasma(object, nullptr);
  EXPECT_TRUE(root->_get_plasma().empty());
}

TEST_F(ViewRootTest, ReplacingHandsTheIdentifierToTheNewObject) {
  ADViewRoot* root = newViewRoot();
  ADObject* old = newDependent();
  root->addToPlasma(old, nullptr, nullptr);
  const OIDtype identifier = *old->_get_OID();
  ADObject* replacement = newDependent();
  QZCOVersion* version = newVersion();
  // Afterwards both objects carry the same identifier, but just the replacement is in the plasma
  // and in the cache for this version. A caller that keeps the old object must not identify it by
  // number.
  root->replacePlasma(old, replacement, version);
  EXPECT_EQ(*replacement->_get_OID(), identifier);
  EXPECT_EQ(*old->_get_OID(), identifier);
  EXPECT_FALSE(root->_get_plasma().contains(old));
  EXPECT_TRUE(root->_get_plasma().contains(replacement));
  EXPECT_EQ(idCacheRetrieve(1, &identifier.OID, version), replacement);
}

TEST_F(ViewRootTest, DeletePlasmaDestroysWhatTheGivenVersionSees) {
  ADViewRoot* root = newViewRoot();
  // A plain object has no controller: every version sees the object itself.
  ADObject* plain = newDependent();
  ADViewRoot* first = newViewRoot();
  ADViewRoot* second = newViewRoot();
  // The casts give all three entries one pointer type, without which the braced list has no type
  // to deduce.
  for (ADObject* object : {plain, static_cast<ADObject*>(first), static_cast<ADObject*>(second)}) {
    root->addToPlasma(object, nullptr, nullptr);
  }
  QZCOVersion* before = newVersion();
  QZCOVersion* given = newVersion();
  // The context starts with a version other than the one passed to deletePlasma, so the record
  // shows which of the two was current while each object was destroyed.
  QZCContext::setContext(nullptr, nullptr, before);
  ADObject::setDeleteCallback(recordDestruction);

  root->deletePlasma(given);
  EXPECT_TRUE(root->_get_plasma().empty());
  // The objects go in the order they were added, each with the given version current. The earlier
  // version is back in the context afterwards.
  const std::vector<std::pair<ADObject*, QZCOVersion*>> expected = {
      {plain, given}, {first, given}, {second, given}};
  EXPECT_EQ(destroyed, expected);
  EXPECT_EQ(currentContext->getCurrentOVer(), before);
}

// The plasma does not own its elements when the view root is deleted: the callback sees one
// object, the root. Dependents that should go too need deletePlasma first.
TEST_F(ViewRootTest, DestroyingAViewRootLeavesItsDependentsAlone) {
  ADViewRoot* root = newViewRoot();
  ADViewRoot* dependent = newViewRoot();
  root->addToPlasma(dependent, nullptr, nullptr);
  ADObject::setDeleteCallback(recordDestruction);
  delete root;
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].first, root);
}

TEST_F(ViewRootTest, GetByIdMatchesOid1AndFamilyThroughTheIndex) {
  os_set extent;
  // The index is created while the extent is still empty, which createIdIndex requires; the next
  // test shows what happens otherwise.
  ADViewRoot::createIdIndex(&extent, "VRItem*");
  EXPECT_TRUE(extent.has_index(itemIdPath));
  VRItem* a = VRItem::create(db->get_default_segment());
  VRItem* b = VRItem::create(db->get_default_segment());
  a->_set_oid1_family(3);
  extent.insert(a);
  extent.insert(b);

  EXPECT_EQ(ADViewRoot::getById(a->_get_OID(), &extent), a);
  EXPECT_EQ(ADViewRoot::getById(b->_get_OID(), &extent), b);
  // The oid2 of 9 plays no part, so a dependent's identifier leads to its view root. Family 4
  // finds nothing, although oid1 matches.
  const OIDtype dependentOfA(a->_get_oid1(), 9, 3, 0);
  EXPECT_EQ(ADViewRoot::getById(&dependentOfA, &extent), a);
  const OIDtype otherFamily(a->_get_oid1(), 0, 4, 0);
  EXPECT_EQ(ADViewRoot::getById(&otherFamily, &extent), nullptr);
  // A null identifier quietly gives null, while a null extent also gives null but is reported.
  EXPECT_EQ(ADViewRoot::getById(nullptr, &extent), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_EQ(ADViewRoot::getById(a->_get_OID(), nullptr), nullptr);
  EXPECT_TRUE(lastReportIs("extent"));
}

TEST_F(ViewRootTest, AnExtentWithElementsGetsNoIndexButIsSearchedAll) {
  os_set extent;
  VRItem* item = VRItem::create(db->get_default_segment());
  extent.insert(item);
  // The extent already has an element, so this call adds no index. getById must still find the
  // element without one.
  ADViewRoot::createIdIndex(&extent, "VRItem*");
  EXPECT_FALSE(extent.has_index(itemIdPath));
  EXPECT_EQ(ADViewRoot::getById(item->_get_OID(), &extent), item);
}

TEST_F(ViewRootTest, PrintContentsListsTheDependents) {
  ADViewRoot* root = newViewRoot();
  ::testing::internal::CaptureStdout();
  root->printContents();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Plasma contents (0 elements) for " + lineOf("", root));

  // Added in this order because the listing follows the order of the plasma.
  ADObject* a = newDependent();
  ADObject* b = newDependent();
  root->addToPlasma(a, nullptr, nullptr);
  root->addToPlasma(b, nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  root->printContents();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStdout(),
      "Plasma contents (2 elements) for " + lineOf("", root) + lineOf("   ", a) + lineOf("   ", b));
}

TEST_F(ViewRootTest, ThePlasmaAndTheSequenceByName) {
  VRItem* root = VRItem::create(db->get_default_segment());
  ADObject* a = newDependent();
  ADObject* b = newDependent();
  EXPECT_EQ(root->get("plasma"), &root->_get_plasma());
  // By name, "plasma" adds the one element given. It gets no number, unlike with addToPlasma, and
  // null is ignored.
  root->set("plasma", a);
  root->set("plasma", nullptr);
  EXPECT_EQ(root->_get_plasma().cardinality(), 1u);
  EXPECT_EQ(*a->_get_OID(), OIDtype(0, 0, 0, 0));
  // The number itself travels in the pointer value; there is no object behind it and it must not
  // be followed.
  root->set("idSequence", reinterpret_cast<void*>(5));
  EXPECT_EQ(root->get("idSequence"), reinterpret_cast<void*>(5));

  os_set other;
  other.insert(b);
  // Here the value is a whole set, and its elements take the place of the old ones: a is gone and
  // b is in.
  root->assignByName("plasma", &other);
  EXPECT_FALSE(root->_get_plasma().contains(a));
  EXPECT_TRUE(root->_get_plasma().contains(b));
}

TEST_F(ViewRootTest, CreationWithAControllerPlacesTheObjectThere) {
  ADViewRoot* controller = newViewRoot();
  os_segment* home = os_segment::of(controller);

  // The controller decides the segment, and with 0 as the third argument the new object also joins
  // its plasma, getting number 1.
  ADObject* joined = ADObject::create("QZCVRootAnchor", controller, 0, nullptr);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(os_segment::of(joined), home);
  EXPECT_TRUE(controller->_get_plasma().contains(joined));
  EXPECT_EQ(*joined->_get_OID(), idOf(controller, 1));

  // With 1 the object shares the controller's segment but stays out of the plasma and keeps the
  // null identifier.
  ADObject* apart = ADObject::create("QZCVRootAnchor", controller, 1, nullptr);
  ASSERT_NE(apart, nullptr);
  EXPECT_EQ(os_segment::of(apart), home);
  EXPECT_FALSE(controller->_get_plasma().contains(apart));
  EXPECT_EQ(*apart->_get_OID(), OIDtype(0, 0, 0, 0));

  // A given identifier is adopted on joining, so the controller's sequence jumps from 1 to 40.
  OIDtype given = idOf(controller, 40);
  ADObject* adopted = ADObject::create("QZCVRootAnchor", controller, 0, &given);
  EXPECT_EQ(*adopted->_get_OID(), given);
  EXPECT_EQ(controller->_get_idSequence(), 40);
  EXPECT_EQ(assertReportCount(), 0);
}

TEST_F(ViewRootTest, CreationWithoutAnySegmentGivesNothing) {
  // This controller has no class root and so offers no segment. Creation then fails with a report
  // instead of falling back to the root of the new object's class, and the plasma stays untouched.
  VRItem* controller = VRItem::create(db->get_default_segment());
  EXPECT_EQ(ADObject::create("QZCVRootAnchor", controller, 0, nullptr), nullptr);
  EXPECT_TRUE(lastReportIs("seg"));
  EXPECT_TRUE(controller->_get_plasma().empty());
}

}  // namespace
