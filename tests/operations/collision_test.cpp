// Collisions between work areas resolved, refused when they lack what a resolution reads, and
// freshness records between two work areas made, found and kept no longer than the object
// versions they name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "objectstore/exceptions.h"
#include "operations_test.h"
#include "transfer_records.h"
#include "ulvane/trace.h"

namespace {

using namespace operations_test;

// Two releases R and S, each with a work area named WA whose first version is "WA:1", and a
// file of R with a path.
class CollisionTest : public OperationsTest {
 protected:
  // WA and ALT branch from the tip of R and can collide with each other. The second WA lives in S,
  // so its name and its version's SID repeat those of the first and a lookup in the wrong release
  // would be noticed.
  void SetUp() override {
    OperationsTest::SetUp();
    release_ = newRelease("R");
    other_ = newRelease("S");
    local_ = newWorkArea(release_, "WA", release_->_get_pTipOVer());
    alternate_ = newWorkArea(release_, "ALT", release_->_get_pTipOVer());
    elsewhere_ = newWorkArea(other_, "WA", other_->_get_pTipOVer());
    localVersion_ = firstVersionOf(local_);
    altVersion_ = firstVersionOf(alternate_);
    elsewhereVersion_ = firstVersionOf(elsewhere_);
    path_ = make<QZCPath>();
    path_->_set_name("src/a.c");
    // The file has a path and a release but no part. Tests that accept a collision rely on this to
    // see the refusal.
    file_ = make<QZCFile>();
    file_->_set_osrelReleaseId(release_);
    file_->_set_osrelPathId(path_);
  }

  // An active collision of the file between WA and ALT, as a work area's check records one.
  QZCCollision* activeCollision() {
    QZCCollision* collision = make<QZCCollision>();
    collision->setStateActive();
    // A fixed date in the past, so that a resolution, which stamps the current time, can be told
    // from a refusal, which leaves the text alone.
    collision->_set_addDate("Mon Jan  1 00:00:00 2024\n");
    collision->_set_lastUpdate("Mon Jan  1 00:00:00 2024\n");
    // The two source numbers differ so that a test can tell which side a resolution took:
    // rejecting stores the local one, 11.
    collision->_set_localSourceId(11);
    collision->_set_alternateSourceId(12);
    collision->_set_osrelFileId(file_);
    collision->_set_osrelWorkAreaId(local_);
    collision->_set_osrelAltWorkAreaId(alternate_);
    collision->_set_osrelLocalVersionId(localVersion_);
    collision->_set_osrelAltVersionId(altVersion_);
    return collision;
  }

  QZCRelease* release_ = nullptr;
  QZCRelease* other_ = nullptr;
  QZCWorkArea* local_ = nullptr;
  QZCWorkArea* alternate_ = nullptr;
  QZCWorkArea* elsewhere_ = nullptr;
  QZCOVersion* localVersion_ = nullptr;
  QZCOVersion* altVersion_ = nullptr;
  QZCOVersion* elsewhereVersion_ = nullptr;
  QZCPath* path_ = nullptr;
  QZCFile* file_ = nullptr;
};

std::string textOf(const char* text) {
  // Turns a null state into text that can be compared, since std::string cannot be built from a
  // null pointer.
  return text != nullptr ? text : "(none)";
}

// Only an active collision is resolved; whatever else it holds stays as it was.
TEST_F(CollisionTest, ResolutionsFromEveryState) {
  // From "active" both resolutions return 0 and move the state on; from the other states, null
  // included, they return 2. Rejecting records the local source 11 as resolved, while reconciling
  // leaves 0.
  enum Resolution { kReconcile, kReject };
  struct Case {
    const char* state;
    Resolution resolution;
    int rc;
    const char* after;
    int resolvedSourceId;
  } cases[] = {
      {"active", kReconcile, 0, "reconcile", 0},    {"active", kReject, 0, "reject", 11},
      {"accept", kReconcile, 2, "accept", 0},       {"accept", kReject, 2, "accept", 0},
      {"reconcile", kReconcile, 2, "reconcile", 0}, {"reconcile", kReject, 2, "reconcile", 0},
      {"reject", kReconcile, 2, "reject", 0},       {"reject", kReject, 2, "reject", 0},
      {nullptr, kReconcile, 2, nullptr, 0},         {nullptr, kReject, 2, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(textOf(c.state) + (c.resolution == kReconcile ? " reconcile" : " reject"));
    // A new collision for each case, because a resolution changes its state for good. The setter
    // then replaces "active" with the case's own state, or with null.
    QZCCollision* collision = activeCollision();
    collision->_set_state(c.state);
    const int rc = c.resolution == kReconcile ? collision->reconcile() : collision->reject();
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(textOf(collision->_get_state()), textOf(c.after));
    EXPECT_EQ(collision->_get_resolvedSourceId(), c.resolvedSourceId);
    const bool touched = c.rc == 0;
    // The date must change exactly when the call returned 0. A refused call that touched it would
    // look like a resolution.
    EXPECT_EQ(std::string(collision->_get_lastUpdate()) != "Mon Jan  1 00:00:00 2024\n", touched);
    EXPECT_EQ(collision->_get_localSourceId(), 11);
    EXPECT_EQ(collision->_get_osrelFileId(), file_);
  }
  EXPECT_TRUE(commits());
}

TEST_F(CollisionTest, TheStatePredicatesAndSettersAgree) {
  QZCCollision* collision = make<QZCCollision>();
  EXPECT_EQ(collision->_get_resolvedSourceId(), 0);
  // Collects the four predicates in one list, so each step also checks that the former state no
  // longer holds.
  const auto flags = [collision] {
    return std::vector<int>{collision->isActive(), collision->isAccepted(),
                            collision->isReconciled(), collision->isRejected()};
  };
  // A new collision has no state at all, so none of the four predicates holds.
  EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0}));
  collision->setStateActive();
  EXPECT_EQ(flags(), (std::vector<int>{1, 0, 0, 0}));
  collision->setStateAccepted();
  EXPECT_EQ(flags(), (std::vector<int>{0, 1, 0, 0}));
  collision->setStateReconciled();
  EXPECT_EQ(flags(), (std::vector<int>{0, 0, 1, 0}));
  collision->setStateRejected();
  EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(textOf(collision->_get_state()), "reject");
}

// A resolution that would read what the collision lacks is refused and changes nothing;
// rejecting needs none of it. Accepting copies the file's part, which a file without one
// cannot give.
TEST_F(CollisionTest, WhatAResolutionLacksRefusesIt) {
  // Reconciling needs the local work area and the file but neither that area's release nor a part,
  // hence 0 in the second and fourth cases. Accepting is refused with 8 in all four, for the thing
  // named in the label.
  struct Case {
    const char* label;
    bool workArea;
    bool release;
    bool file;
    int acceptRc;
    int reconcileRc;
  } cases[] = {
      {"no local work area", false, true, true, 8, 8},
      {"local work area without release", true, false, true, 8, 0},
      {"no file", true, true, false, 8, 8},
      {"file without part", true, true, true, 8, 0},
  };
  QZCWorkArea* homeless = make<QZCWorkArea>();
  homeless->_set_name("LOOSE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QZCCollision* collision = activeCollision();
    // Null when the case has no work area, otherwise the one in R or the one that was given no
    // release.
    collision->_set_osrelWorkAreaId(!c.workArea ? nullptr : c.release ? local_ : homeless);
    if (!c.file) collision->_set_osrelFileId(nullptr);
    // Accepting is tried first. Its refusal leaves the collision active and unchanged, so the same
    // object can then be reconciled; the other way round it might no longer be active.
    EXPECT_EQ(collision->accept(), c.acceptRc);
    EXPECT_TRUE(collision->isActive());
    EXPECT_STREQ(collision->_get_lastUpdate(), "Mon Jan  1 00:00:00 2024\n");
    EXPECT_EQ(collision->_get_resolvedSourceId(), 0);
    EXPECT_EQ(collision->reconcile(), c.reconcileRc);
    EXPECT_EQ(collision->isReconciled(), c.reconcileRc == 0 ? 1 : 0);
    // A second collision, since the first may be reconciled by now. It lacks both work areas and
    // the file at once, and rejecting it still works from the source number alone.
    QZCCollision* rejected = activeCollision();
    rejected->_set_osrelWorkAreaId(nullptr);
    rejected->_set_osrelAltWorkAreaId(nullptr);
    rejected->_set_osrelFileId(nullptr);
    EXPECT_EQ(rejected->reject(), 0);
    EXPECT_EQ(rejected->_get_resolvedSourceId(), 11);
  }
  EXPECT_TRUE(commits());
}

// A record carries no alternate work area, and one naming no local work area makes a collision
// that can only be rejected; so does a work area that went.
TEST_F(CollisionTest, ACollisionFromARecordWithoutItsWorkAreaIsRefused) {
  Collision record;
  // Zeroed first, so the fields that are not set below hold zeros instead of leftover stack bytes.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.id = OIDstructure{77, 0, 0, 0};
  // An id that belongs to none of the work areas made here. The constructor leaves the relation
  // null instead of failing.
  record.osrelWorkAreaId = OIDstructure{987654, 0, 0, 0};
  record.osrelFileId = *file_->_get_id();
  std::strcpy(record.state, "active");
  std::strcpy(record.localVersionSID, "WA:1");
  os_segment* segment =
      QZCCollision::segmentOf(static_cast<int>(sizeof(QZCCollision)))->getSegment();
  auto* collision = new (segment, QZCCollision::get_os_typespec()) QZCCollision(&record);
  // After the constructor the record and the object carry the same id, so the caller can go on
  // using the record to name the collision.
  EXPECT_EQ(record.id.oid1, collision->_get_id()->oid1);
  EXPECT_EQ(collision->_get_osrelWorkAreaId(), nullptr);
  EXPECT_EQ(collision->_get_osrelAltWorkAreaId(), nullptr);
  // "WA:1" exists in both R and S. The version found is the one in R, the file's release, although
  // no work area could be found.
  EXPECT_EQ(collision->_get_osrelLocalVersionId(), localVersion_);
  // The relation is kept from both ends: naming the file in the record also enters the collision
  // among the file's own.
  EXPECT_TRUE(file_->_get_osrelCollisions().contains(collision));
  EXPECT_EQ(collision->accept(), 8);
  EXPECT_EQ(collision->reconcile(), 8);
  EXPECT_TRUE(collision->isActive());

  QZCWorkArea* gone = newWorkArea(release_, "GONE", release_->_get_pTipOVer());
  QZCCollision* orphaned = activeCollision();
  orphaned->_set_osrelWorkAreaId(gone);
  delete gone;
  // Deleting the work area clears the collision's pointer to it, so the later calls see null and
  // not a freed object.
  EXPECT_EQ(orphaned->_get_osrelWorkAreaId(), nullptr);
  EXPECT_EQ(orphaned->reconcile(), 8);
  EXPECT_EQ(orphaned->reject(), 0);
  EXPECT_TRUE(commits());
}

// A collision of a part records the part's versions and file; without a part it is refused
// before anything is made.
TEST_F(CollisionTest, ACollisionOfNoPartIsRefusedBeforeAnythingIsMade) {
  // The size of the extent is noted beforehand, because a constructor that threw halfway could
  // leave an entry behind.
  const size_t before = QZCCollision::get_classExtent()->cardinality();
  os_segment* segment =
      QZCCollision::segmentOf(static_cast<int>(sizeof(QZCCollision)))->getSegment();
  EXPECT_THROW(new (segment, QZCCollision::get_os_typespec())
                   QZCCollision(nullptr, local_, alternate_, localVersion_, altVersion_),
               err_objectstore);
  EXPECT_EQ(QZCCollision::get_classExtent()->cardinality(), before);
  // The work area and the version were valid arguments, so these sets would show a link made
  // before the missing part was noticed.
  EXPECT_TRUE(local_->_get_osrelCollisions().empty());
  EXPECT_TRUE(localVersion_->_get_osrelLocalCollisions().empty());
  EXPECT_TRUE(commits());
}

TEST_F(CollisionTest, CollisionsAreEqualWhenTheySawTheSameSources) {
  QZCCollision* one = activeCollision();
  QZCCollision* two = make<QZCCollision>();
  // The second collision shares just the two source numbers with the first: it has no file, work
  // areas or dates, and its state is "reject". Equality therefore rests on the numbers, and each
  // is then changed alone to show that both count.
  two->_set_localSourceId(11);
  two->_set_alternateSourceId(12);
  two->setStateRejected();
  EXPECT_EQ(*one == *two, 1);
  two->_set_alternateSourceId(13);
  EXPECT_EQ(*one == *two, 0);
  two->_set_alternateSourceId(12);
  two->_set_localSourceId(10);
  EXPECT_EQ(*one == *two, 0);
}

QZCFresh* newFresh(QZCWorkArea* workArea, QZCWorkArea* other, QZCOVersion* currentBookmark,
                   QZCOVersion* currentBranchPoint, QZCOVersion* alternateBookmark,
                   QZCOVersion* alternateBranchPoint) {
  // The versions go in as bookmark then branch point, first for the current side and then for the
  // alternate one. All of them may be null, and so may the other work area.
  os_segment* segment = QZCFresh::segmentOf(static_cast<int>(sizeof(QZCFresh)))->getSegment();
  return new (segment, QZCFresh::get_os_typespec())
      QZCFresh(workArea, other, currentBookmark, currentBranchPoint, alternateBookmark,
               alternateBranchPoint);
}

// The same SID names a version in each release: each side looks in its own work area's.
TEST_F(CollisionTest, FreshnessRecordsOfTwoWorkAreasAreMadeAndFound) {
  QZCOVersion* trunkR = release_->_get_pTipOVer();
  QZCOVersion* trunkS = other_->_get_pTipOVer();
  // Both versions must really carry the same SID, otherwise the lookups below would prove nothing
  // about the release they search.
  ASSERT_STREQ(localVersion_->getSID(), "WA:1");
  ASSERT_STREQ(elsewhereVersion_->getSID(), "WA:1");
  QZCFresh* fresh = newFresh(local_, elsewhere_, localVersion_, trunkR, elsewhereVersion_, trunkS);
  EXPECT_EQ(QZCFresh::getById(fresh->_get_id()), fresh);
  // The record appears in a different set on each side: with the current work area among its fresh
  // records, with the other among its alternate ones.
  EXPECT_TRUE(local_->_get_osrelFreshRecords().contains(fresh));
  EXPECT_TRUE(elsewhere_->_get_osrelAltFreshRecords().contains(fresh));
  EXPECT_EQ(fresh->getCurrentBookmarkOVer(), localVersion_);
  EXPECT_EQ(fresh->getCurrentBranchPointOVer(), trunkR);
  EXPECT_EQ(fresh->getAlternateBookmarkOVer(), elsewhereVersion_);
  EXPECT_EQ(fresh->getAlternateBranchPointOVer(), trunkS);
  EXPECT_STREQ(fresh->getCurrentBookmark(), "WA:1");
  EXPECT_STREQ(fresh->getCurrentBranchPoint(), "R:1");
  EXPECT_STREQ(fresh->getAlternateBranchPoint(), "S:1");

  // Each side resolves its SIDs in its own work area's release.
  QZCFresh* bySid = newFresh(local_, elsewhere_, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bySid->setCurrentBookmark("WA:1"), 0);
  EXPECT_EQ(bySid->setAlternateBookmark("WA:1"), 0);
  // S:1 is unknown in R, where the current side looks. The setter still returns 0 and the version
  // stays null, so the return code does not tell whether the SID was found.
  EXPECT_EQ(bySid->setCurrentBranchPoint("S:1"), 0);
  EXPECT_EQ(bySid->setAlternateBranchPoint("S:1"), 0);
  EXPECT_EQ(bySid->getCurrentBookmarkOVer(), localVersion_);
  EXPECT_EQ(bySid->getAlternateBookmarkOVer(), elsewhereVersion_);
  EXPECT_EQ(bySid->getCurrentBranchPointOVer(), nullptr);
  EXPECT_EQ(bySid->getAlternateBranchPointOVer(), trunkS);
  // An unknown SID also replaces a version that was set before: the bookmark becomes null and does
  // not keep WA:1.
  EXPECT_EQ(bySid->setAlternateBookmark("WA:9"), 0);
  EXPECT_EQ(bySid->getAlternateBookmarkOVer(), nullptr);

  // Without another work area the alternate side has no release to look in.
  QZCFresh* alone = newFresh(local_, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(alone->_get_osrelAltFreshWorkAreaId(), nullptr);
  EXPECT_EQ(alone->setAlternateBookmark("WA:1"), 0);
  EXPECT_EQ(alone->getAlternateBookmarkOVer(), nullptr);
  // Without a version the SID getters return null, not an empty text.
  EXPECT_EQ(alone->getCurrentBookmark(), nullptr);
  EXPECT_EQ(alone->getAlternateBookmark(), nullptr);
  EXPECT_EQ(alone->getCurrentBranchPoint(), nullptr);
  EXPECT_EQ(alone->getAlternateBranchPoint(), nullptr);
  EXPECT_TRUE(commits());
}

// A freshness record never outlives a version it names; a work area that goes only leaves it.
TEST_F(CollisionTest, AFreshnessRecordGoesWithAVersionItNames) {
  // Both records name localVersion_, but this one alone names elsewhereVersion_, so deleting that
  // version must take this record and spare the other.
  QZCFresh* naming =
      newFresh(local_, elsewhere_, localVersion_, nullptr, elsewhereVersion_, nullptr);
  QZCFresh* other = newFresh(local_, alternate_, localVersion_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(commits());
  // The records are committed first, so the deletions act on stored objects in a transaction of
  // their own.
  os_transaction::begin();
  delete elsewhereVersion_;
  // The deleted record is used as an address to look for and is not read through. It must be gone
  // from the extent and from the set of the work area that remains.
  EXPECT_FALSE(QZCFresh::get_classExtent()->contains(naming));
  EXPECT_FALSE(local_->_get_osrelFreshRecords().contains(naming));
  ASSERT_TRUE(QZCFresh::get_classExtent()->contains(other));
  // Deleting a work area empties the record's pointer to it. The record names no version of ALT,
  // and its current bookmark is intact.
  delete alternate_;
  ASSERT_TRUE(QZCFresh::get_classExtent()->contains(other));
  EXPECT_EQ(other->_get_osrelAltFreshWorkAreaId(), nullptr);
  EXPECT_EQ(other->getCurrentBookmarkOVer(), localVersion_);
  EXPECT_TRUE(commits());
}

// Object versions that are not given are traced as "*NULL*".
TEST_F(CollisionTest, TheFreshnessTracesNameMissingVersions) {
  const std::string path = family_ + ".trace";
  // The variables take effect at traceInit, so they are set before it is called.
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path.c_str(), 1);
  traceInit();
  QZCFresh* fresh = newFresh(local_, nullptr, localVersion_, nullptr, nullptr, nullptr);
  fresh->getAlternateBookmark();
  // Tracing is turned off again before the file is read, and before any checks, so that later
  // tests in this process do not write traces.
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  std::ifstream in(path);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  // The message names the two bookmarks, current then alternate. One is given and one is null,
  // which shows both forms in a single line.
  EXPECT_NE(trace.find("Creating a new Freshness record between WA:1 and *NULL*"),
            std::string::npos);
  EXPECT_NE(trace.find("Branch Points of the two areas are *NULL* and *NULL* respectively"),
            std::string::npos);
  EXPECT_NE(trace.find("QZCFresh::getAlternateBookmark returns *NULL*"), std::string::npos);
  EXPECT_NE(trace.find("QZCFresh constructor returns"), std::string::npos);
}

}  // namespace
