// Storage roots, segment records and their accounts, and the placement of new objects.
#include "storage_roots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace {

// Free space that an unlimited record reports. It acts as a marker rather than a balance: reserve
// and reclaim hand it back unchanged, so the tests compare against it exactly.
constexpr int32_t kUnlimited = 8388607;

// A class with an extent function of its own, as the versioned classes register one.
os_set* keptExtent() {
  // The set is built on the first call and has one address for the life of the process, which lets
  // the extent test compare results by pointer.
  static os_set extent;
  return &extent;
}
const ADObject_memberData kNoMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
// The third argument is the extent function, the one thing that sets this record apart from a
// class registered without one. Nothing else here registers "StorageKept", so the lookups by that
// name depend on this object being constructed at start-up and staying alive.
ADObject_metaData keptRecord(nullptr, nullptr, keptExtent, "StorageKept", nullptr, "ADObject", 0,
                             kNoMembers);

using ky_test::lastReportIs;
using ky_test::scratchFamily;

// Transactions may be nested, so the loop aborts the current one until none is left. That has to
// come before the databases close, and db is cleared last so that the global does not go on
// pointing at a closed database.
void closeEverything() {
  while (os_transaction* open = os_transaction::get_current()) open->abort();
  // The context can refer to persistent objects such as an object version, so it is reset while
  // the databases are still open.
  QZCContext::resetContext();
  for (os_database* database : os_database::get_all_databases()) database->close();
  db = nullptr;
}

// Runs in a child process of its own, so that the budget and the mode are decided afresh.
void runInFreshProcess(void (*check)()) {
  // In the threadsafe style the child starts the test binary again and runs the test up to this
  // statement, instead of carrying on with a copy of the parent's memory. Values cached in
  // function statics therefore start out unset.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child are not counted in the parent. The child turns them into
  // exit code 1, and the parent passes only on exit code 0.
  EXPECT_EXIT(
      {
        check();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

class StorageRootsTest : public ::testing::Test {
 protected:
  // Every test starts in an open update transaction on a new family. Reports are cleared after the
  // set-up, so that counts such as assertReportCount() == 0 cover the test body alone.
  void SetUp() override {
    family_ = scratchFamily("storage-roots");
    ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
    os_transaction::begin();
    clearAssertReports();
    setDoAsserts(1);
  }
  void TearDown() override { closeEverything(); }

  // A sized or unlimited record of a new database segment whose anchor text is number.
  static QZCVSegment* recordFor(int number, int sized) {
    // The anchor text is the first thing made in the new database segment, and os_segment::of
    // finds the segment through it. The record is then placed in that same segment, beside the
    // text it refers to.
    const char* anchor = _createSegment(db, number, 0);
    return new (os_segment::of(anchor), QZCVSegment::get_os_typespec()) QZCVSegment(anchor, sized);
  }
  // Follows the record's reference to its anchor text, which is the segment number in decimal,
  // such as "12".
  static std::string anchorOf(const QZCVSegment* segment) {
    return static_cast<const char*>(segment->_get_segPtr()->resolve());
  }

  // Kept as a member because the reload test opens the same family a second time after closing
  // everything.
  std::string family_;
};

TEST(SegmentBudget, PresizeIsReadFromTheEnvironmentOnce) {
  // An unset variable, "0" and a text that is no number all give the default of 256000, while a
  // negative number is taken as it stands.
  static const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 256000}, {"0", 256000}, {"many", 256000}, {"1000", 1000}, {"-5", -5}};
  // The check is passed as a plain function pointer, so its lambda can capture nothing and reads
  // the case through this static. The restarted child runs the same loop and so reaches the same
  // index.
  static size_t current = 0;
  for (current = 0; current < sizeof cases / sizeof cases[0]; ++current) {
    runInFreshProcess([] {
      const auto& c = cases[current];
      if (c.value != nullptr) {
        setenv("KY_SEGMENT_PRESIZE", c.value, 1);
      } else {
        unsetenv("KY_SEGMENT_PRESIZE");
      }
      EXPECT_EQ(getPresize(), c.expected);
      // The first getPresize call has fixed the value for the process. Changing the variable
      // afterwards must have no effect, which is also why each case needs a process of its own.
      setenv("KY_SEGMENT_PRESIZE", "4096", 1);
      EXPECT_EQ(getPresize(), c.expected);
    });
  }
}

// Has to run in a fresh process, with the variable set before the database is opened, because the
// mode is settled once per process. It closes everything itself, as no fixture does so here.
void checkFreeSpaceMode(bool databaseFigures) {
  if (databaseFigures) {
    setenv("KY_SEGMENT_OSCALC", "", 1);
  } else {
    unsetenv("KY_SEGMENT_OSCALC");
  }
  ASSERT_EQ(dbInit(scratchFamily("free-space-mode").c_str(), 0600), 0);
  os_transaction::begin();
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("Mode", 1, nullptr);
  // With a budget of 256000 the database figure is 255998, since the text "2" takes two bytes with
  // its terminator. The account starts 8000 lower, at 247998, because a fixed amount is held back
  // as well.
  const int presize = getPresize();
  // The current segment holds only its anchor text "2"; the extent segment is not current and
  // always answers with its account.
  EXPECT_EQ(root->_get_currentSegment()->getFreeSpace(),
            databaseFigures ? presize - 2 : presize - 8002);
  EXPECT_EQ(root->_get_extentSegment()->getFreeSpace(), presize - 8002);
  unsetenv("KY_SEGMENT_OSCALC");
  closeEverything();
}

// Both modes cannot be seen in one process, so each gets its own child.
TEST(SegmentBudget, FreeSpaceComesFromTheDatabaseOnlyWithOscalc) {
  runInFreshProcess([] { checkFreeSpaceMode(true); });
  runInFreshProcess([] { checkFreeSpaceMode(false); });
}

TEST_F(StorageRootsTest, SizedBudgetsLeaveRoomForTheAnchorText) {
  const int presize = getPresize();
  // The budget loses 8000 plus the length of the anchor text with its terminator: "1" and "2" take
  // two bytes, "10" takes three and so leaves one byte less.
  const struct {
    int number;
    int32_t expected;
  } cases[] = {{1, presize - 8002}, {2, presize - 8002}, {10, presize - 8003}};
  for (const auto& c : cases) {
    QZCVSegment* segment = recordFor(c.number, 1);
    EXPECT_EQ(anchorOf(segment), std::to_string(c.number));
    EXPECT_EQ(segment->_get_freeSpace(), c.expected) << c.number;
  }
  // An unlimited record makes no deduction for its anchor text.
  EXPECT_EQ(recordFor(3, 0)->_get_freeSpace(), kUnlimited);
}

// Two segments are involved: the record itself is stored in the home segment passed in, but it
// stands for a new database segment, made in db although the database argument is null.
TEST_F(StorageRootsTest, AnUnlimitedSegmentKeepsNoAccount) {
  os_segment* home = db->get_default_segment();
  QZCVSegment* segment = QZCVSegment::createSegment(home, nullptr, 7, 0);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(os_segment::of(segment), home);
  EXPECT_NE(segment->getSegment(), home);
  EXPECT_EQ(segment->getSegment()->database_of(), db);
  // The text is "1" although 7 was passed, so that argument does not choose the segment's number.
  EXPECT_EQ(anchorOf(segment), "1");
  EXPECT_EQ(segment->_get_osrelVRootId(), nullptr);
  EXPECT_EQ(segment->reserve(100), kUnlimited);
  EXPECT_EQ(segment->reclaim(100), kUnlimited);
  EXPECT_EQ(segment->getFreeSpace(), kUnlimited);
  EXPECT_EQ(segment->_segmentOf(10), segment);
}

// For a budget B the account goes to B - 100, then B - 60, and reserving B again leaves -60.
// Nothing is clamped at zero or refused, so callers have to compare the free space themselves
// before they reserve.
TEST_F(StorageRootsTest, ReserveAndReclaimMoveTheAccountBelowZeroToo) {
  QZCVSegment* segment = QZCVSegment::createSegment(db->get_default_segment(), nullptr, 0, 1);
  const int32_t budget = segment->_get_freeSpace();
  EXPECT_EQ(segment->reserve(100), budget - 100);
  EXPECT_EQ(segment->reclaim(40), budget - 60);
  EXPECT_EQ(segment->reserve(budget), -60);
  EXPECT_EQ(segment->getFreeSpace(), -60);
}

// A root is created by the first get_unversionedRoot call and found again under its class name as
// a database root. The check function merely looks, and a null database stands for db in both.
// With sized 0, one segment serves as extent segment and current segment alike.
TEST_F(StorageRootsTest, AClassRootIsMadeOnceOverOneUnlimitedSegment) {
  EXPECT_EQ(QZCVRoot::check_unversionedRoot("QZCDefect", nullptr), nullptr);
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCDefect", 0, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(QZCVRoot::get_unversionedRoot("QZCDefect", 0, nullptr), root);
  EXPECT_EQ(QZCVRoot::check_unversionedRoot("QZCDefect", db), root);
  EXPECT_EQ(db->find_root("QZCDefect")->get_value(), root);

  EXPECT_STREQ(root->_get_name(), "QZCDefect");
  QZCVSegment* segment = root->_get_currentSegment();
  EXPECT_EQ(root->_get_extentSegment(), segment);
  EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 1u);
  EXPECT_EQ(segment->_get_osrelVRootId(), root);
  EXPECT_EQ(segment->_get_freeSpace(), kUnlimited);
  EXPECT_STREQ(segment->_get_comment(), "QZCDefect 1");
  // The record, the root and its name live in the segment the record stands for.
  EXPECT_EQ(os_segment::of(segment), segment->getSegment());
  EXPECT_EQ(os_segment::of(root), segment->getSegment());
  EXPECT_EQ(os_segment::of(root->_get_name()), segment->getSegment());
  EXPECT_EQ(root->_segmentOf(50), segment);
  EXPECT_EQ(root->getSegment(50), segment);
  // getSegment reserves the requested size, yet an unlimited record shows no change.
  EXPECT_EQ(segment->_get_freeSpace(), kUnlimited);
  EXPECT_EQ(QZCVRoot::get_unversionedRoot("", 0, nullptr), nullptr);
}

// With sized 1 the extent and the new objects get separate segments, so the root starts with two.
// Both accounts still stand at the full starting budget: storing the root, its name and the
// records is not charged to them.
TEST_F(StorageRootsTest, ASizedRootAddsACurrentSegmentNumberedTwo) {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("Sized", 1, nullptr);
  QZCVSegment* extent = root->_get_extentSegment();
  QZCVSegment* current = root->_get_currentSegment();
  ASSERT_NE(extent, current);
  EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 2u);
  EXPECT_EQ(anchorOf(current), "2");
  EXPECT_EQ(current->_get_freeSpace(), getPresize() - 8002);
  EXPECT_EQ(extent->_get_freeSpace(), getPresize() - 8002);
  EXPECT_STREQ(current->_get_comment(), "Sized 2");
  EXPECT_EQ(os_segment::of(current), os_segment::of(root));
}

TEST_F(StorageRootsTest, AnotherSegmentIsReusedWhenItsFreeSpaceSuffices) {
  // The two cases sit on either side of the limit: a segment with exactly 500 free is taken and
  // drops to 0, while one with 499 is passed over.
  const int size = 500;
  const struct {
    int32_t otherFree;
    bool reused;
  } cases[] = {{size, true}, {size - 1, false}};
  for (const auto& c : cases) {
    // Each case uses a root name of its own, so that both begin with two segments.
    QZCVRoot* root = QZCVRoot::get_unversionedRoot(c.reused ? "Reused" : "Fresh", 1, nullptr);
    QZCVSegment* other = root->_get_extentSegment();
    QZCVSegment* current = root->_get_currentSegment();
    // Leaves 10 in the current segment, too little for 500, which forces getSegment to look at the
    // others.
    current->reserve(current->_get_freeSpace() - 10);
    other->_set_freeSpace(c.otherFree);

    QZCVSegment* chosen = root->getSegment(size);
    // Whichever segment is chosen, reused or new, becomes the current one for later requests.
    EXPECT_EQ(root->_get_currentSegment(), chosen);
    if (c.reused) {
      EXPECT_EQ(chosen, other);
      EXPECT_EQ(other->_get_freeSpace(), 0);
      EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 2u);
    } else {
      EXPECT_NE(chosen, other);
      EXPECT_NE(chosen, current);
      EXPECT_EQ(anchorOf(chosen), "3");
      EXPECT_EQ(chosen->_get_freeSpace(), getPresize() - 8002 - size);
      EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 3u);
    }
  }
}

TEST_F(StorageRootsTest, AnOversizeRequestGetsAFreshSegmentAndOverdrawsIt) {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("Oversize", 1, nullptr);
  // No segment can hold twice the budget, but the request is still served: a third segment is made
  // and charged in full. With a budget of 256000 its account becomes 247998 - 512000 = -264002.
  const int size = 2 * getPresize();
  QZCVSegment* chosen = root->getSegment(size);
  EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 3u);
  EXPECT_EQ(chosen->_get_freeSpace(), getPresize() - 8002 - size);
  EXPECT_LT(chosen->_get_freeSpace(), 0);
}

TEST_F(StorageRootsTest, TheCommentIsCutToLeaveRoomForTheAnchorText) {
  // The number is always kept whole and the name gives way: 28 letters plus " 12" make 31
  // characters.
  const std::string name(40, 'n');
  QZCVSegment* segment = recordFor(12, 0);
  // Constructing the root over the segment is what gives the segment its comment, so the returned
  // pointer is not needed.
  new (segment->getSegment(), QZCVRoot::get_os_typespec()) QZCVRoot(name.c_str(), segment, 0);
  EXPECT_EQ(std::string(segment->_get_comment()), name.substr(0, 28) + " 12");
  // Without a comment text the number still appears, because it is appended when the comment is
  // read.
  segment->_set_comment(nullptr);
  EXPECT_STREQ(segment->_get_comment(), " 12");
  segment->_set_comment("short");
  EXPECT_STREQ(static_cast<char*>(segment->get("comment")), "short 12");
}

TEST_F(StorageRootsTest, CollectionSizesAreEstimated) {
  // Sets hold pointers, so distinct addresses are all that is needed; the values are not used.
  static int elements[100];
  // The expected figures fit 56 plus a quarter of the count: 47 gives 11.75, which counts as 12
  // and makes 68, and 100 gives 25 and makes 81.
  const struct {
    int count;
    int expected;
  } cases[] = {{0, 56}, {47, 68}, {100, 81}};
  for (const auto& c : cases) {
    os_set set;
    for (int i = 0; i < c.count; ++i) set.insert(&elements[i]);
    EXPECT_EQ(QZCVSegment::collSizeOf(&set), c.expected) << c.count;
  }
  EXPECT_EQ(QZCVSegment::collSizeOf(nullptr), 0);
  EXPECT_TRUE(lastReportIs("pSet"));
}

// find_root creates a missing root and check_root does not. The root goes into the local database
// and into the anchor's set. The second find_root call passes 5 instead of 4 and still gets the
// same root, so the name alone identifies it.
TEST_F(StorageRootsTest, AnAnchorMakesItsRootsInTheLocalDatabase) {
  QZCVRootAnchor* anchor =
      QZCVRootAnchor::_create(QZCVSegment::createSegment(db->get_default_segment(), nullptr, 1, 0));
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->check_root("QZCDefect"), nullptr);
  QZCVRoot* root = anchor->find_root("QZCDefect", 4);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(anchor->find_root("QZCDefect", 5), root);
  EXPECT_EQ(anchor->check_root("QZCDefect"), root);
  EXPECT_EQ(anchor->_get_roots().cardinality(), 1u);
  EXPECT_EQ(os_database::of(root), QZCContext::getLocalDB());
  EXPECT_STREQ(root->_get_currentSegment()->_get_comment(), "QZCDefect 1");
  EXPECT_EQ(root->_get_currentSegment()->_get_freeSpace(), kUnlimited);
  // Not a database root: the anchor's set is the only way to it.
  EXPECT_EQ(QZCVRoot::check_unversionedRoot("QZCDefect", nullptr), nullptr);
  EXPECT_EQ(QZCVRoot::check_unversionedRoot("QZCDefect", QZCContext::getLocalDB()), nullptr);
  EXPECT_EQ(assertReportCount(), 0);

  // A null name is answered with null and one report by each of the two calls, hence the count of
  // 2.
  EXPECT_EQ(anchor->check_root(nullptr), nullptr);
  EXPECT_EQ(anchor->find_root(nullptr, 0), nullptr);
  EXPECT_EQ(assertReportCount(), 2);
  EXPECT_TRUE(lastReportIs("name"));
}

// While the context's object version is frozen, find_root returns null and leaves nothing behind.
// The segment count is compared too, because a segment made before the check would otherwise stay
// in the database unnoticed.
TEST_F(StorageRootsTest, AFrozenObjectVersionMakesNoAnchoredRoot) {
  QZCOVersion* frozen = ky_test::make<QZCOVersion>();
  frozen->markFrozen();
  QZCContext::setContext(nullptr, nullptr, frozen);
  QZCVRootAnchor* anchor =
      QZCVRootAnchor::_create(QZCVSegment::createSegment(db->get_default_segment(), nullptr, 1, 0));
  const size_t segments = QZCContext::getLocalDB()->get_all_segments().size();
  EXPECT_EQ(anchor->find_root("Missing", 0), nullptr);
  EXPECT_TRUE(anchor->_get_roots().empty());
  EXPECT_EQ(QZCContext::getLocalDB()->get_all_segments().size(), segments);

  // The same call succeeds once the frozen version has left the context, so it was the version
  // that stopped it.
  QZCContext::setContext(nullptr, nullptr, nullptr);
  EXPECT_NE(anchor->find_root("Missing", 0), nullptr);
}

// Classes without a root all get one shared set, recognised by its address. Asking for the extent
// must not create the root as a side effect.
TEST_F(StorageRootsTest, ClassesWithoutRootShareTheEmptyExtent) {
  const os_set* empty = QZCVRoot::emptySet();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(ADObject::get_unversionedClassExtent("NoSuchRoot", 0, 0), empty);
  EXPECT_EQ(QZCVRoot::check_unversionedRoot("NoSuchRoot", nullptr), nullptr);
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCFile", 0, nullptr);
  EXPECT_EQ(ADObject::get_unversionedClassExtent("QZCFile", 0, 0), &root->_get_value());

  // The cast breaks the rule that this set stays empty, to show that emptySet checks it. The set
  // is shared by the whole process, so it has to be cleared again or later calls would report too.
  os_set* shared = const_cast<os_set*>(empty);
  shared->insert(root);
  QZCVRoot::emptySet();
  EXPECT_TRUE(lastReportIs("_emptySet.empty()"));
  shared->clear();
}

TEST_F(StorageRootsTest, DestroyingASegmentRecordDestroysItsDatabaseSegment) {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("Doomed", 1, nullptr);
  QZCVSegment* middle = root->_get_currentSegment();
  // The oversize request makes a third segment current, so the record deleted below is neither the
  // extent segment nor the current one.
  root->getSegment(2 * getPresize());
  // Read before the delete, because the record can no longer be asked for its segment afterwards.
  // Later uses of middle compare the pointer and do not follow it.
  const uint32_t number = middle->getSegment()->get_number();
  ASSERT_NE(db->get_segment(number), nullptr);
  delete middle;
  EXPECT_EQ(db->get_segment(number), nullptr);
  EXPECT_FALSE(root->_get_osrelVSegments().contains(middle));
  EXPECT_EQ(root->_get_osrelVSegments().cardinality(), 2u);
  EXPECT_EQ(assertReportCount(), 0);
}

TEST_F(StorageRootsTest, RootsAndSegmentsComeBackFromTheDatabase) {
  os_set_write_checking(true);
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("Kept", 1, nullptr);
  root->getSegment(100);
  // The 100 was charged to segment 2; this request opens segment 3 and makes it current. That is
  // why the reloaded account below shows no trace of the 100.
  root->getSegment(2 * getPresize());
  os_transaction::get_current()->commit();
  closeEverything();

  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  // Pointers from before the close are no longer valid, so everything is looked up again, starting
  // from the root's name.
  os_transaction::begin(os_transaction::read_only);
  QZCVRoot* loaded = QZCVRoot::check_unversionedRoot("Kept", nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->_get_name(), "Kept");
  EXPECT_EQ(loaded->_get_osrelVSegments().cardinality(), 3u);
  QZCVSegment* current = loaded->_get_currentSegment();
  EXPECT_EQ(anchorOf(current), "3");
  EXPECT_STREQ(current->_get_comment(), "Kept 3");
  EXPECT_EQ(current->_get_freeSpace(), getPresize() - 8002 - 2 * getPresize());
  EXPECT_EQ(current->_get_osrelVRootId(), loaded);
  EXPECT_STREQ(loaded->_get_extentSegment()->_get_comment(), "Kept 1");
}

TEST_F(StorageRootsTest, ARecordWithoutAnchorTextHasNoSegment) {
  // _create gives a record with no anchor text, and without that text there is no way to its
  // segment, so getSegment reports and returns null.
  QZCVSegment* bare = QZCVSegment::_create(recordFor(1, 0));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->getSegment(), nullptr);
  EXPECT_TRUE(lastReportIs("tmpStr"));
  EXPECT_EQ(QZCVSegment::createSegment(nullptr, db, 1, 0), nullptr);
  EXPECT_TRUE(lastReportIs("seg"));
  EXPECT_EQ(_createSegment(nullptr, 1, 0), nullptr);
}

// Placement and creation by class name, through the classes of the framework itself.

TEST_F(StorageRootsTest, CreationByNamePlacesTheObjectInItsClassRoot) {
  // With no controller the object goes to the root of its class, which is created on demand: no
  // root of that name existed before this call.
  ADObject* object = ADObject::create("QZCVRootAnchor", nullptr, 0, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->isA("QZCVRootAnchor"), 1);
  QZCVRoot* root = QZCVRoot::check_unversionedRoot("QZCVRootAnchor", nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(os_segment::of(object), root->_get_currentSegment()->getSegment());
  EXPECT_EQ(object->_segmentOf(0), root->_get_currentSegment());

  EXPECT_EQ(ADObject::create("NoSuchClass", nullptr, 0, nullptr), nullptr);
  // The root class has a record but no create function.
  EXPECT_EQ(ADObject::create("ADObject", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ADObject::create(nullptr, nullptr, 0, nullptr), nullptr);
}

TEST_F(StorageRootsTest, ACollectorSegmentComesFromTheNamedRoot) {
  // The root does not exist yet, so this call has to create it. The second call finds it and gets
  // the same segment.
  QZCVSegment* segment = ADObject::collectorSegmentOf("KYPart", 64);
  QZCVRoot* root = QZCVRoot::check_unversionedRoot("KYPart", nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(segment, root->_get_currentSegment());
  EXPECT_EQ(ADObject::collectorSegmentOf("KYPart", 64), segment);
  EXPECT_EQ(assertReportCount(), 0);
}

// Unlike collectorSegmentOf, _segmentOf does not create a missing root. It answers null until
// someone else has made it.
TEST_F(StorageRootsTest, AnObjectWithoutClassRootHasNoSegment) {
  QZCVRootAnchor* anchor = QZCVRootAnchor::_create(recordFor(1, 0));
  EXPECT_EQ(anchor->_segmentOf(10), nullptr);
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCVRootAnchor", 0, nullptr);
  EXPECT_EQ(anchor->_segmentOf(10), root->_get_currentSegment());
}

TEST_F(StorageRootsTest, TheContextsSegmentServesEveryName) {
  // No object version is set and no such root exists, so there is nothing to take a segment from.
  EXPECT_EQ(ADObject::segmentOf("QZCDefect", 10), nullptr);
  // Every versioned object goes to the segment of its object version.
  QZCOVersion* version = ky_test::make<QZCOVersion>();
  QZCContext::setContext(nullptr, nullptr, version);
  EXPECT_EQ(ADObject::segmentOf("DUMMY", 24), version->_get_segPtr());
  // Rules out that the comparison above held merely because both sides were null.
  EXPECT_NE(version->_get_segPtr(), nullptr);
}

TEST_F(StorageRootsTest, TextStorageCountsOwnedTextsOnly) {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCDefect", 0, nullptr);
  // Counts the terminator too: nine letters make 10 bytes.
  EXPECT_EQ(root->ptrStorage(), static_cast<int32_t>(sizeof "QZCDefect"));
  // A segment's comment is computed: it holds no text of its own.
  EXPECT_EQ(root->_get_currentSegment()->ptrStorage(), 0);
}

TEST_F(StorageRootsTest, ReleasedValuesLeaveTheFieldNull) {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCDefect", 0, nullptr);
  os_segment* segment = root->_get_currentSegment()->getSegment();
  char* text = dupString("text", segment);
  root->deleteString("label", &text);
  EXPECT_EQ(text, nullptr);
  // The field is null by now, and releasing it a second time must be harmless.
  root->deleteString("label", &text);

  const char bytes[] = "abc";
  // The block has an explicit length of 3, so the terminator of the literal is not part of it.
  const ADObject_sequence block{3, const_cast<char*>(bytes)};
  ADObject_sequence* copy = dupSequence(&block, segment);
  root->deleteSequence("pswBlock", &copy);
  EXPECT_EQ(copy, nullptr);
  os_transaction::get_current()->commit();
}

TEST_F(StorageRootsTest, VersionedExtentsByModeAndByClassName) {
  QZCContext::setContext(nullptr, nullptr, nullptr);
  os_set* byMode = ADObject::get_versionedClassExtent("QZCVersion", 0, '?');
  ASSERT_NE(byMode, nullptr);
  EXPECT_TRUE(byMode->empty());
  // Registered without an extent function.
  EXPECT_EQ(ADObject::get_versionedClassExtent("QZCVRoot", 1, 0), nullptr);
  // No record of that class name: the storage root's extent.
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("QZCVersion", 0, nullptr);
  EXPECT_EQ(ADObject::get_versionedClassExtent("QZCVersion", 0, 0), &root->_get_value());

  // Both values of the second argument return keptExtent(), so the difference shows only in the
  // context: with 0 it goes on answering with the same set as before, with 1 it has a set of its
  // own.
  os_set* shared = currentContext->get_versionedClassExtent("StorageKept", nullptr);
  EXPECT_EQ(ADObject::get_versionedClassExtent("StorageKept", 0, 0), keptExtent());
  EXPECT_EQ(currentContext->get_versionedClassExtent("StorageKept", nullptr), shared);
  EXPECT_EQ(ADObject::get_versionedClassExtent("StorageKept", 1, 0), keptExtent());
  // Kept now: the context holds an extent of its own for the class.
  EXPECT_NE(currentContext->get_versionedClassExtent("StorageKept", nullptr), shared);
}

}  // namespace
