// The record shapes of the build library, on the test family's keyed collector: lookups by
// identifier in the extent only, a relationship the collector computes, versions that join the
// far collection when copied, and single links cleared whichever link they hold.
#include "brisel/id_cache.h"
#include "constraints.h"
#include "partfamily_records.h"
#include "parts_test.h"

namespace parts_test {
namespace {

class RecordVariantsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    enter(w2a_);
    constraintErrorCount = 0;
  }
  void TearDown() override {
    constraintErrorCount = 0;
    PartsTest::TearDown();
  }
  TPKeyed* newKeyed() {
    TPKeyed* keyed = make<TPKeyed>();
    keyed->materialize(nullptr, 0);
    return keyed;
  }
  TPKeyed_version* versionOf(TPKeyed* keyed) {
    return static_cast<TPKeyed_version*>(keyed->latestVersion(nullptr));
  }
  TPNote* newNote(TPKeyed* keyed) {
    return static_cast<TPNote*>(ADObject::create("TPNote", keyed, 0, nullptr));
  }
};

// 1 when the identifier cache answers for the identifier, with an object or an absence.
int cached(const ADObject* object) {
  int known = 0;
  idCacheRetrieve(0, &object->_get_OID()->OID, nullptr, &known);
  return known;
}

TEST_F(RecordVariantsTest, LookupsByIdentifierAskTheExtentAndLeaveTheCacheAlone) {
  TPKeyed* keyed = newKeyed();
  KYPart* part = newPart("src");
  EXPECT_EQ(TPKeyed::getById(keyed->_get_OID()), keyed);
  EXPECT_EQ(TPKeyed::getById(part->_get_OID()), nullptr) << "a collector of another extent";
  EXPECT_EQ(cached(keyed), 0);
  EXPECT_EQ(cached(part), 0) << "no absence is recorded either";
  // The other collectors keep their answers.
  EXPECT_EQ(KYCollectorClass::getById(part->_get_OID()), part);
  EXPECT_EQ(cached(part), 1);
}

TEST_F(RecordVariantsTest, TheComputedRelationshipIsKeptByTheFarSideOnly) {
  TPKeyed* keyed = newKeyed();
  TPEntry* entry = make<TPEntry>();
  keyed->_set_entry(entry);
  EXPECT_EQ(entry->_get_key(), keyed);
  EXPECT_EQ(keyed->get("entry"), entry);

  // The far side's step stores nothing in the collector: it gains no version of its own.
  QZCOVersion* next = w2a_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(next, nullptr);
  enter(next);
  TPKeyed_version* seen = versionOf(keyed);
  TPEntry* other = make<TPEntry>();
  other->_set_key(keyed);
  EXPECT_EQ(versionOf(keyed), seen);
  delete other;
  EXPECT_EQ(versionOf(keyed), seen);
  EXPECT_EQ(keyed->_get_entry(), entry);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(RecordVariantsTest, CopiedAndAssignedVersionsJoinTheHoldersCollection) {
  TPKeyed* keyed = newKeyed();
  TPHolder* holder = make<TPHolder>();
  keyed->_set_holder(holder);
  TPKeyed_version* first = versionOf(keyed);
  QZCOVersion* next = w2a_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(next, nullptr);
  enter(next);
  keyed->materialize(nullptr, 0);
  TPKeyed_version* copy = versionOf(keyed);
  ASSERT_NE(copy, first);
  EXPECT_EQ(copy->_get_holder(), holder);
  EXPECT_TRUE(holder->_get_held().contains(first));
  EXPECT_TRUE(holder->_get_held().contains(copy));
  EXPECT_EQ(holder->_get_held().cardinality(), 2u);
  // Assigned by name, the version moves from one holder's collection to the other's.
  TPHolder* other = make<TPHolder>();
  keyed->assignByName("holder", other);
  EXPECT_EQ(copy->_get_holder(), other);
  EXPECT_FALSE(holder->_get_held().contains(copy));
  EXPECT_TRUE(other->_get_held().contains(copy));
  keyed->assignByName("holder", holder);
  EXPECT_TRUE(holder->_get_held().contains(copy));
  EXPECT_TRUE(other->_get_held().empty());
  // The holder's destruction reaches both versions.
  delete holder;
  EXPECT_EQ(first->_get_holder(), nullptr);
  EXPECT_EQ(copy->_get_holder(), nullptr);
  EXPECT_TRUE(commits());
}

struct ClearCase {
  const char* label;
  bool strayLink;  // the row is cleared with a link it does not hold
  int reports;
};

TEST_F(RecordVariantsTest, UnlinkingANoteClearsItsRowWhicheverLinkItHolds) {
  const ClearCase cases[] = {
      {"the held link", false, 0},
      {"another link, reported first", true, 1},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.label);
    TPKeyed* keyed = newKeyed();
    TPNote* note = newNote(keyed);
    TPNote* neighbour = newNote(keyed);
    auto* held = static_cast<TPKeyedToNote*>(keyed->_set_notes(note));
    auto* stray = static_cast<TPKeyedToNote*>(keyed->_set_notes(neighbour));
    ASSERT_TRUE(held && stray && held != stray);
    ASSERT_EQ(note->_get_keyed(), held);
    constraintErrorCount = 0;
    _delrel_TPNote_keyed(note, c.strayLink ? stray : held);
    EXPECT_EQ(note->_get_keyed(), nullptr);
    EXPECT_EQ(constraintErrorCount, c.reports);
    EXPECT_EQ(neighbour->_get_keyed(), stray);
  }
  constraintErrorCount = 0;
  _delrel_TPNote_keyed(nullptr, nullptr);
  EXPECT_EQ(constraintErrorCount, 0);
}

}  // namespace
}  // namespace parts_test
