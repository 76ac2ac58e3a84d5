// Work areas: made from their request record with the branch point resolved in the release,
// their chains of versions checked out, frozen and listed as significant versions, the commit
// test through a track or a level, active collisions and the lookups by name.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "operations_test.h"
#include "transfer_records.h"

namespace {

using namespace operations_test;

// Constructs the work area in the segment its class chooses, as a persistent object. The record is
// not const because the constructor writes the new object's identifier back into it.
QZCWorkArea* fromRecord(WorkArea* record, QZCRelease* release) {
  os_segment* segment = QZCWorkArea::segmentOf(static_cast<int>(sizeof(QZCWorkArea)))->getSegment();
  return new (segment, QZCWorkArea::get_os_typespec()) QZCWorkArea(record, release);
}

// Takes ownership of the list and deletes it on return; the versions in it are left alone. The
// order of the list is kept, since the tests compare it.
std::vector<std::string> sidsOf(os_list* versions) {
  std::unique_ptr<os_list> owned(versions);
  std::vector<std::string> sids;
  for (void* element : elementsOf(*owned))
    sids.push_back(static_cast<QZCOVersion*>(element)->getSID());
  return sids;
}

// A release R with the trunk R:1 and R:2, and a work area WA that branched off R:1.
class WorkAreaTest : public OperationsTest {
 protected:
  // The tip is read before the checkout, while it is still R:1. WA branches off R:1 although R:2
  // exists, which leaves R:2 free as the target of a later refresh.
  void SetUp() override {
    OperationsTest::SetUp();
    release_ = newRelease("R");
    r1_ = release_->_get_pTipOVer();
    r2_ = r1_->checkOutNewVersion(1, "trunk");
    r2_->freeze();
    workArea_ = newWorkArea(release_, "WA", r1_);
  }

  // WA:1 off the branch point, then each version checked out of the one before.
  std::vector<QZCOVersion*> chainOf(int length) {
    char sid[kSIDSize];
    // Asks for the work area's next SID, which is WA:1 while it has no versions.
    QZCOVersion::nextSIDValue(workArea_, sid);
    std::vector<QZCOVersion*> chain{
        newVersion(release_, sid, workArea_->getBranchPoint(), nullptr)};
    // The first version is made through the release, so it has to be tied to the work area by
    // hand; later ones come from checking out their predecessor. A length below 1 still gives one
    // version.
    chain.back()->_set_osrelWorkAreaId(workArea_);
    while (static_cast<int>(chain.size()) < length) {
      chain.push_back(chain.back()->checkOutNewVersion(1, "work"));
    }
    return chain;
  }

  QZCRelease* release_ = nullptr;
  QZCOVersion* r1_ = nullptr;
  QZCOVersion* r2_ = nullptr;
  QZCWorkArea* workArea_ = nullptr;
};

TEST_F(WorkAreaTest, TheRecordsBranchPointSIDIsResolvedInTheRelease) {
  // Gives WA a latest version, WA:1, for the case below that names the work area instead of an
  // SID.
  QZCOVersion* other = chainOf(1).front();
  struct Case {
    const char* sid;
    QZCOVersion* branchPoint;
  };
  // A work-area name stands for that work area's latest version.
  for (const Case& c :
       {Case{"R:2", r2_}, Case{"WA", other}, Case{"", nullptr}, Case{"R:99", nullptr}}) {
    SCOPED_TRACE(c.sid);
    // Value initialization clears the record, so fields that are not set here hold zeros and not
    // leftovers.
    WorkArea record{};
    std::strcpy(record.name, "NEW");
    std::strcpy(record.branchPointSID, c.sid);
    QZCWorkArea* made = fromRecord(&record, release_);
    EXPECT_EQ(made->_get_osrelReleaseId(), release_);
    EXPECT_EQ(made->getBranchPoint(), c.branchPoint);
    // Without a branch point the name is an empty string, not null. That holds for an empty SID
    // and for one the release does not know.
    EXPECT_STREQ(made->getBranchPointName(), c.branchPoint ? c.branchPoint->getSID() : "");
    // The identifier must have been copied back into the caller's record.
    EXPECT_EQ(std::memcmp(&record.id, &made->_get_OID()->OID, sizeof record.id), 0);
    // Each pass uses the name NEW again, so the object goes before the next one is made.
    delete made;
  }
}

TEST_F(WorkAreaTest, BranchPointsAreTakenOverFromAnotherWorkArea) {
  QZCWorkArea* none = newWorkArea(release_, "NONE", nullptr);
  QZCWorkArea* taker = newWorkArea(release_, "TAKER", r2_);
  // Passing a work area takes over that area's branch point, here R:1 in place of R:2. Taking over
  // from one that has none clears it.
  EXPECT_EQ(taker->setBranchPoint(*workArea_), r1_);
  EXPECT_EQ(taker->getBranchPoint(), r1_);
  EXPECT_EQ(taker->setBranchPoint(*none), nullptr);
  EXPECT_EQ(taker->getBranchPoint(), nullptr);
  // An SID that cannot be resolved and an empty one both return null, and the taker stays without
  // a branch point.
  EXPECT_EQ(taker->setBranchPoint("R:99"), nullptr);
  EXPECT_EQ(taker->setBranchPoint(""), nullptr);
  EXPECT_EQ(taker->getBranchPoint(), nullptr);
  EXPECT_STREQ(taker->getReleaseName(), "R");
}

TEST_F(WorkAreaTest, FreezingClosesTheLatestAndOpensItsSuccessor) {
  std::vector<QZCOVersion*> chain = chainOf(2);
  QZCOVersion* latest = chain.back();
  // Checking out WA:2 left WA:1 closed, so the latest frozen version is one behind the latest
  // version.
  EXPECT_EQ(workArea_->getLatestFrozenOVersion(), chain.front());
  // Returns 0 on success. The old latest, WA:2, is closed, and a version checked out of it takes
  // the remark and becomes the current version.
  ASSERT_EQ(workArea_->freeze("frozen"), 0);
  QZCOVersion* successor = workArea_->getLatestOVersion();
  EXPECT_EQ(latest->isFrozen(nullptr), 1);
  EXPECT_EQ(successor->_get_osrelPreviousId(), latest);
  EXPECT_EQ(successor->isFrozen(nullptr), 0);
  EXPECT_STREQ(successor->_get_remarks(), "frozen");
  EXPECT_EQ(currentVersion(), successor);
  EXPECT_EQ(workArea_->getLatestFrozenOVersion(), latest);
}

TEST_F(WorkAreaTest, AFreezeThatOpensNoVersionFails) {
  // A work area with no version has nothing to freeze, which is reported as 8.
  EXPECT_EQ(workArea_->freeze("none"), 8);
  // No SID can be numbered for so long a name, so no successor can be made.
  QZCWorkArea* longName = newWorkArea(release_, std::string(46, 'L').c_str(), r1_);
  // The SID is given directly because none can be derived from the long name; the version is then
  // tied to the work area by hand.
  QZCOVersion* only = newVersion(release_, "LONG:1", r1_, nullptr);
  only->_set_osrelWorkAreaId(longName);
  EXPECT_EQ(longName->freeze("none"), 8);
  // The failed freeze changes nothing: the single version is still the latest and still open.
  EXPECT_EQ(longName->getLatestOVersion(), only);
  EXPECT_EQ(longName->getLatestFrozenOVersion(), nullptr);
}

// WA:1 and WA:2 before a refresh from R:2, WA:3 newly checked out after it, then WA:4.
TEST_F(WorkAreaTest, SignificantVersionsFollowTheFlags) {
  std::vector<QZCOVersion*> chain = chainOf(3);
  // Moving the branch point and then marking WA:3 reproduces the state after a refresh. WA:4 is
  // checked out afterwards, so the mark sits in the middle of the chain.
  workArea_->setBranchPoint(*r2_);
  chain[2]->markAsNewlyCheckedOut();
  chain.push_back(chain[2]->checkOutNewVersion(1, "after refresh"));
  QZCOVersion* w1 = chain[0];
  QZCOVersion* w2 = chain[1];
  QZCOVersion* w4 = chain[3];
  using Sids = std::vector<std::string>;
  struct Case {
    // The walk goes from newer to older and stops before this version, which is not listed itself;
    // null sets no such limit.
    QZCOVersion* end;
    // The walk begins with this version and lists it; null means the latest version of the work
    // area.
    QZCOVersion* start;
    long flags;
    Sids listed;
  };
  const long trunk = QZCWorkArea::testReleaseOVersions();
  const long all = QZCWorkArea::checkAllOVersions();
  // With no flags the walk stops after WA:3, the newly checked out version. With all it goes on
  // down to WA:1. With trunk it leaves WA:3 for the present branch point and lists R:2 and R:1.
  // With both it stays in the chain to WA:1 and then lists R:1, which WA:1 was made from, so R:2
  // is missing. Equal start and end give an empty list.
  const Case cases[] = {
      {nullptr, nullptr, 0, Sids{"WA:4", "WA:3"}},
      {nullptr, nullptr, all, Sids{"WA:4", "WA:3", "WA:2", "WA:1"}},
      {nullptr, nullptr, trunk, Sids{"WA:4", "WA:3", "R:2", "R:1"}},
      {nullptr, nullptr, trunk | all, Sids{"WA:4", "WA:3", "WA:2", "WA:1", "R:1"}},
      {w2, nullptr, all, Sids{"WA:4", "WA:3"}},
      // An end inside the work area keeps the walk in the work area.
      {w1, nullptr, 0, Sids{"WA:4", "WA:3", "WA:2"}},
      {nullptr, w2, 0, Sids{"WA:2", "WA:1"}},
      {w4, w4, trunk | all, Sids{}},
      {nullptr, r2_, 0, Sids{"R:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.end ? c.end->getSID() : "-") << " "
                                    << (c.start ? c.start->getSID() : "-") << " " << c.flags);
    EXPECT_EQ(sidsOf(workArea_->getSignificantOVersions(c.end, c.start, c.flags)), c.listed);
  }
  // The two values are separate bits, which is what lets the cases combine them with the or
  // operator.
  EXPECT_EQ(trunk, 8);
  EXPECT_EQ(all, 4);
}

TEST_F(WorkAreaTest, AChainWithoutPreviousIsListedWhole) {
  QZCWorkArea* loose = newWorkArea(release_, "LOOSE", r1_);
  QZCOVersion* first = firstVersionOf(loose);
  // Adds LOOSE:2 and LOOSE:3. None of the versions is marked as newly checked out, so the walk
  // without flags reaches the first one, and the branch point R:1 is not listed.
  first->checkOutNewVersion(1, nullptr)->checkOutNewVersion(1, nullptr);
  EXPECT_EQ(sidsOf(loose->getSignificantOVersions(nullptr, nullptr, 0)),
            (std::vector<std::string>{"LOOSE:3", "LOOSE:2", "LOOSE:1"}));
  EXPECT_TRUE(
      sidsOf(newWorkArea(release_, "EMPTY", r1_)->getSignificantOVersions(nullptr, nullptr, 0))
          .empty());
}

TEST_F(WorkAreaTest, TheCommitTestGoesThroughTheTrackOrTheLevel) {
  struct Case {
    const char* state;
    int trackCommitted;
    int levelCommitted;
  };
  // A level is stricter than a track: the state test counts as committed for the track alone. The
  // comparison heeds case, so Commit does not count, and a null state is accepted as not
  // committed.
  const Case cases[] = {{"commit", 1, 1}, {"complete", 1, 1}, {"test", 1, 0},
                        {"fix", 0, 0},    {"Commit", 0, 0},   {nullptr, 0, 0}};
  QZCTrack* track = make<QZCTrack>();
  QZCLevel* level = make<QZCLevel>();
  QZCWorkArea* trackArea = newWorkArea(release_, "TRACKED", r1_);
  QZCWorkArea* levelArea = newWorkArea(release_, "LEVELLED", r1_);
  trackArea->_set_osrelTrackId(track);
  levelArea->_set_osrelLevelId(level);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "null");
    track->_set_state(c.state);
    level->_set_state(c.state);
    EXPECT_EQ(track->isCommitted(), c.trackCommitted);
    EXPECT_EQ(level->isCommitted(), c.levelCommitted);
    // The work areas hold no state of their own here; each must give the answer of the object it
    // is linked to.
    EXPECT_EQ(trackArea->isCommitted(), c.trackCommitted);
    EXPECT_EQ(levelArea->isCommitted(), c.levelCommitted);
  }
  // With neither a track nor a level the answer is no.
  EXPECT_EQ(workArea_->isCommitted(), 0);
}

TEST_F(WorkAreaTest, OnlyAnActiveCollisionOnTheLocalSideCounts) {
  QZCCollision* collision = make<QZCCollision>();
  collision->_set_state("active");
  // Here the work area is just the alternate side, so even an active collision does not count.
  collision->_set_osrelAltWorkAreaId(workArea_);
  EXPECT_EQ(workArea_->doesActiveCollisionExist(), 0);
  collision->_set_osrelWorkAreaId(workArea_);
  EXPECT_NE(workArea_->doesActiveCollisionExist(), 0);
  // The link stays in place, which shows that the state is tested as well as the side.
  collision->_set_state("resolved");
  EXPECT_EQ(workArea_->doesActiveCollisionExist(), 0);
}

TEST_F(WorkAreaTest, BuildOutputQuestionsOfAWorkAreaWithoutVersionsAreEmpty) {
  // The caller owns the returned set, which is empty and not null when there is nothing to list.
  std::unique_ptr<os_set> outputs(workArea_->getAllBuildOutputVerRecs(nullptr));
  ASSERT_NE(outputs, nullptr);
  EXPECT_TRUE(outputs->empty());
  EXPECT_EQ(workArea_->hasStaleBuildOutputs(nullptr), 0);
  char buffer[8] = "";
  EXPECT_EQ(workArea_->hasUnsuccessfulBldObjs(1, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(workArea_->hasUnsuccessfulBldObjs(0, 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(workArea_->fileOutInWorkArea(nullptr), nullptr);
  EXPECT_EQ(workArea_->fileOutExistsInWorkArea(nullptr), 0);
  EXPECT_EQ(workArea_->findMatchingCollision(nullptr, nullptr), nullptr);
}

TEST_F(WorkAreaTest, WorkAreasAreFoundByNameWithinTheirRelease) {
  QZCRelease* other = newRelease("S");
  // The same name in a second release makes each lookup prove that it uses the release and not the
  // name alone.
  QZCWorkArea* same = newWorkArea(other, "WA", nullptr);
  OIDtype releaseId(release_->_get_OID());
  OIDtype otherId(other->_get_OID());
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", "R"), workArea_);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", "S"), same);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", &releaseId), workArea_);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", otherId.OID), same);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", other), same);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("XX", release_), nullptr);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease(nullptr, release_), nullptr);
  // The casts choose the overload, since a bare nullptr would fit several of them. A null release
  // gives no work area in each of these three forms.
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", static_cast<QZCRelease*>(nullptr)), nullptr);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", static_cast<const OIDtype*>(nullptr)), nullptr);
  EXPECT_EQ(QZCWorkArea::getByNameAndRelease("WA", static_cast<const char*>(nullptr)), nullptr);
}

}  // namespace
