// Controllers of unversioned objects, the copy table of copyObject, the link protocol of the
// link base, and what an exception leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "adlink.h"
#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/database.h"
#include "constraints.h"
#include "objectstore/ostore.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "testfamily_records.h"
#include "ulvane/asserts.h"

namespace {

// A dependent object held by an owner whose inverse row controls it, with a text, a number
// and a peer that controls nothing.
class Holdee : public ADObject {
 public:
  int isA(const char* name) const override {
    return (name != nullptr && std::string(name) == "Holdee") || ADObject::isA(name);
  }
  ADObject_metaData* classMetaData() const override;
  // Members are read by name, with numbers carried inside the pointer; the cast through intptr_t
  // widens count to pointer size. Setting throwOn to a member's name makes its read fail.
  void* get(const char* name) const override {
    if (throwOn == name) throw std::runtime_error("injected");
    if (std::string(name) == "holder") return holder;
    if (std::string(name) == "peer") return peer;
    if (std::string(name) == "note") return note;
    if (std::string(name) == "count") return reinterpret_cast<void*>(static_cast<intptr_t>(count));
    return ADObject::get(name);
  }
  // A trailing "=" in throwOn selects a failing write, so "count=" fails here while reading count
  // still works.
  void set(const char* name, void* value) override {
    if (throwOn == std::string(name) + "=") throw std::runtime_error("injected");
    // The text is duplicated in the segment of this object, so two holdees do not share one string
    // after a copy. Null clears it, and the other members go to assign unchanged.
    if (std::string(name) == "note") {
      note =
          value != nullptr ? dupString(static_cast<char*>(value), os_segment::of(this)) : nullptr;
    } else {
      assign(name, value);
    }
  }
  // Stores the value as it comes, without duplicating a text and without the injected failure.
  // Unknown names are ignored.
  void assign(const char* name, void* value) override {
    if (std::string(name) == "holder") holder = static_cast<TFOwner*>(value);
    if (std::string(name) == "peer") peer = static_cast<Holdee*>(value);
    if (std::string(name) == "note") note = static_cast<char*>(value);
    if (std::string(name) == "count") count = static_cast<int>(reinterpret_cast<intptr_t>(value));
  }

  TFOwner* holder = nullptr;
  Holdee* peer = nullptr;
  char* note = nullptr;
  int count = 0;
  std::string throwOn;
};

// The all-null row ends the table. holder names "parts" as its inverse and is the row that leads
// to a controller; the peer row does not.
const ADObject_memberData kHoldeeMembers[] = {
    {"holder", "TFOwner", "", "parts", 0x00004001}, {"peer", "Holdee", "", "peer", 0x00001001},
    {"note", "char *", "", "", 0x00000140},         {"count", "long", "", "", 0x00000100},
    {nullptr, nullptr, nullptr, nullptr, 0},
};
ADObject_metaData holdeeRecord(nullptr, nullptr, nullptr, "Holdee", nullptr, "ADObject",
                               sizeof(Holdee), kHoldeeMembers);

// The base record is linked on first use through a qualified call, which avoids coming back to
// this override.
ADObject_metaData* Holdee::classMetaData() const {
  if (holdeeRecord.baseRecord == nullptr) holdeeRecord.baseRecord = ADObject::classMetaData();
  return &holdeeRecord;
}

// The link base with ends that only store their identifiers.
class PlainLink : public ADLink {
 public:
  // Stores the end and leaves the other object untouched, so links can be set up without a
  // relationship collection on either side.
  void _set_adSource(ADObject* const source) override { assign_adSource(source); }
  void _set_adTarget(ADObject* const target) override { assign_adTarget(target); }
};

class ControllersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT returns from this method at once, so no transaction is begun without a
    // database.
    ASSERT_EQ(dbInit(ky_test::scratchFamily("controllers").c_str(), 0600), 0);
    os_transaction::begin();
    clearAssertReports();
    setDoAsserts(1);
  }
  void TearDown() override {
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    QZCContext::resetContext();
    for (os_database* database : os_database::get_all_databases()) database->close();
    // The global would otherwise go on pointing at a closed database.
    db = nullptr;
  }
  static TFOwner* newOwner() { return ky_test::make<TFOwner>(); }
};

TEST_F(ControllersTest, AnObjectWithoutIdentifierFollowsTheControllingInverse) {
  TFOwner* owner = newOwner();
  // Has no identifier yet, so its controller is worked out from its members: null at first, then
  // the owner once holder is set.
  Holdee held;
  EXPECT_EQ(held.calcController(), nullptr);
  held.holder = owner;
  EXPECT_EQ(held.calcController(), owner);
  EXPECT_EQ(held.findController(nullptr), owner);
  EXPECT_EQ(owner->calcController(), owner);
}

TEST_F(ControllersTest, ACycleWithoutControllingRowAnswersNoneAndLeavesNothingVisited) {
  Holdee a;
  Holdee b;
  // The two objects point at each other, so a search that followed peers without noting visited
  // objects would not end.
  a.peer = &b;
  b.peer = &a;
  EXPECT_EQ(a.calcController(), nullptr);
  b.holder = newOwner();
  EXPECT_EQ(a.calcController(), nullptr);  // the peer row does not control a
  EXPECT_EQ(b.calcController(), b.holder);
}

TEST_F(ControllersTest, AnIdentifiedObjectOfNoCollectorIsNeverVersioned) {
  TFOwner* owner = newOwner();
  Holdee held;
  held.holder = owner;
  // Takes oid1 and its family from the owner, as a dependent does, with an oid2 of its own. With
  // an identifier set, findController no longer gives the holder, because no collector stands
  // behind it.
  held._set_OID(OIDtype(owner->_get_oid1(), 7, owner->_get_oid1_family(), 0));
  EXPECT_EQ(held.findController(nullptr), nullptr);
  EXPECT_EQ(held.getCollector(), nullptr);
  EXPECT_EQ(held.isFrozen(nullptr), 0);
  EXPECT_EQ(held.isVisible(), 0);
  EXPECT_EQ(held.onlyInOnePlasma(), 1);
  // An object that is not versioned needs no separate copy for writing, so it gives itself.
  EXPECT_EQ(held.writable(), &held);
  EXPECT_EQ(owner->findController(nullptr), nullptr);
  EXPECT_EQ(owner->getCollector(), owner);
}

TEST_F(ControllersTest, AnExceptionInTheComputationEmptiesTheVisitedList) {
  Holdee held;
  held.holder = newOwner();
  // Makes the read of holder fail in the middle of the computation, after the object has been
  // entered in the visited list.
  held.throwOn = "holder";
  EXPECT_THROW(held.calcController(), std::runtime_error);
  held.throwOn.clear();
  // Were the object still listed as visited, it would find no controller.
  EXPECT_EQ(held.calcController(), held.holder);
}

// Rows of the copy table between unrelated objects (no successor mark).
TEST_F(ControllersTest, CopyingFromAnotherObjectGivesOwnTextsAndSkipsRelationships) {
  TFOwner* source = newOwner();
  TFOwner* target = newOwner();
  source->_set_label("label");
  source->_set_rank(4);
  TFItem* item = ky_test::make<TFItem>();
  // The same item is put in the collection and in the plain pointer, so the copy shows how the two
  // kinds of member differ.
  source->_set_items(item);
  source->_set_target(item);
  source->copyObject(target, nullptr);

  ASSERT_NE(target->_get_label(), nullptr);
  EXPECT_STREQ(target->_get_label(), "label");
  EXPECT_NE(target->_get_label(), source->_get_label());  // own copy
  EXPECT_EQ(target->_get_rank(), 4);
  EXPECT_EQ(target->_get_target(), item);     // a plain pointer is set
  EXPECT_TRUE(target->_get_items().empty());  // a relationship collection is not
  // The identifier is copied along with the values, so both objects answer to the same one.
  EXPECT_EQ(*target->_get_OID(), *source->_get_OID());
}

TEST_F(ControllersTest, CopyingIntoItselfCopiesNothing) {
  Holdee held;
  // Serves as a trap: a copy that got as far as reading count would throw, so the call must return
  // before that.
  held.throwOn = "count";
  EXPECT_NO_THROW(held.copyObject(&held, nullptr));
}

TEST_F(ControllersTest, AnExceptionInTheMiddleOfACopyRestoresTheObjectVersion) {
  QZCOVersion* before = ky_test::make<QZCOVersion>();
  QZCOVersion* other = ky_test::make<QZCOVersion>();
  QZCContext::setContext(nullptr, nullptr, before);
  Holdee source;
  Holdee target;
  source.count = 3;
  // The read from source succeeds and the store into target fails, which interrupts the copy while
  // the other version is in use. The context must be back at the earlier version afterwards.
  target.throwOn = "count=";
  EXPECT_THROW(source.copyObject(&target, other), std::runtime_error);
  EXPECT_EQ(currentContext->getCurrentOVer(), before);
  // The rows before the failing one were stored, the failing one was not.
  EXPECT_EQ(target.count, 0);
}

TEST_F(ControllersTest, LinksMatchByTheIdentifiersOfBothEnds) {
  TFOwner* a = newOwner();
  TFOwner* b = newOwner();
  PlainLink first;
  PlainLink second;
  PlainLink other;
  // Both links get the same ends and differ in oid2 alone, so a search by ends has two candidates.
  for (PlainLink* link : {&first, &second}) {
    link->_set_adSource(a);
    link->_set_adTarget(b);
  }
  other._set_adSource(b);
  other._set_adTarget(a);
  first._set_OID(OIDtype(9, 1, 0, 0));
  second._set_OID(OIDtype(9, 2, 0, 0));
  other._set_OID(OIDtype(9, 3, 0, 0));
  EXPECT_EQ(first.matches(a, b), 1);
  EXPECT_EQ(other.matches(a, b), 0);
  EXPECT_EQ(first.isA("ADLink"), 1);
  EXPECT_EQ(first.isA("ADObject"), 1);

  os_set links;
  EXPECT_EQ(ADLink::findMatch(links, a, b), nullptr);
  // The cast settles which base address goes into the set; the later contains calls use the same
  // cast so that the addresses agree.
  links.insert(static_cast<ADObject*>(&first));
  links.insert(static_cast<ADObject*>(&other));
  links.insert(static_cast<ADObject*>(&second));
  EXPECT_EQ(ADLink::findMatch(links, a, b), &second);  // the last the cursor reaches
  EXPECT_EQ(ADLink::findMatch(links, b, a), &other);

  PlainLink copy;
  // Carries the identifier of the first link, so replaceLink takes that link out and puts the copy
  // in. The set still holds three.
  copy._set_OID(*first._get_OID());
  ADLink::replaceLink(links, &copy);
  EXPECT_FALSE(links.contains(static_cast<ADObject*>(&first)));
  EXPECT_TRUE(links.contains(static_cast<ADObject*>(&copy)));
  PlainLink stranger;
  // No link in the set has this identifier, so nothing is taken out and the stranger is added: 3 +
  // 1 = 4.
  stranger._set_OID(OIDtype(9, 8, 0, 0));
  ADLink::replaceLink(links, &stranger);
  EXPECT_EQ(links.cardinality(), 4u);
}

TEST_F(ControllersTest, AnEndWithoutIdentifierOrCollectorResolvesToNothing) {
  PlainLink link;
  EXPECT_EQ(link._get_adSource(nullptr), nullptr);
  // The identifier of the owner is stored and valid, yet looking up the end gives null, so a valid
  // identifier alone does not promise an object.
  link._set_adSource(newOwner());
  EXPECT_TRUE(link.sourceId().isValid());
  EXPECT_EQ(link._get_adSource(nullptr), nullptr);  // a domain record is no collector
  link._set_adSource(nullptr);
  EXPECT_FALSE(link.sourceId().isValid());
}

}  // namespace

namespace {

// The create check of a dependent: its oid1 and family must be its controller's.
TEST_F(ControllersTest, ADependentMustCarryItsControllersIdentifier) {
  TFOwner* owner = newOwner();
  struct Case {
    uint32_t oid1Offset;
    uint16_t oid2Family;
    bool held;
    int violations;
  };
  // A differing oid2 family of 5 is accepted. An oid1 one too high gives a violation, and so does
  // a missing holder, since there is then no controller to match.
  const Case cases[] = {{0, 0, true, 0}, {0, 5, true, 0}, {1, 0, true, 1}, {0, 0, false, 1}};
  for (const Case& c : cases) {
    Holdee held;
    held.holder = c.held ? owner : nullptr;
    held._set_OID(
        OIDtype(owner->_get_oid1() + c.oid1Offset, 3, owner->_get_oid1_family(), c.oid2Family));
    // The check adds to a global count, so it is reset for each case to make the expected numbers
    // independent.
    constraintErrorCount = 0;
    held.adRunCreateConstraints();
    EXPECT_EQ(constraintErrorCount, c.violations) << c.oid1Offset << " " << c.held;
  }
  constraintErrorCount = 0;
}

}  // namespace
