// The object version graph: frozen states, ordering, check-out, merge, deletion, lookup by SID
// and SID numbering.
#include <cstring>
#include <functional>
#include <string>

#include "operations_test.h"

namespace {

using namespace operations_test;

class VersionGraphTest : public OperationsTest {};

// Frozen-state operations from each state.
enum Operation {
  kMarkFrozen,
  kMarkUnFrozen,
  kMarkInProgress,
  kCancelInProgress,
  kFreeze,
  kUnFreeze
};

// States are 0 for unfrozen, 1 for frozen and -1 for in progress.
struct FrozenCase {
  int32_t from;
  Operation operation;
  int32_t to;
  bool dated;  // freezeDate set afterwards
};

void apply(QZCOVersion* version, Operation operation) {
  switch (operation) {
    case kMarkFrozen:
      version->markFrozen();
      break;
    case kMarkUnFrozen:
      version->markUnFrozen();
      break;
    case kMarkInProgress:
      version->markInProgress();
      break;
    case kCancelInProgress:
      version->cancelInProgress();
      break;
    case kFreeze:
      EXPECT_EQ(version->freeze(), version);
      break;
    case kUnFreeze:
      EXPECT_EQ(version->unFreeze(), version);
      break;
  }
}

// Brings a version into the state; in progress keeps the date of an earlier freeze.
void enter(QZCOVersion* version, int32_t state) {
  // Unfreezing first clears the freeze date, so each state is entered from the same ground
  // whatever the last case left. In progress therefore starts here without a date; it carries one
  // only when marked from a frozen version, as in the {1, kMarkInProgress, -1, true} case.
  version->markUnFrozen();
  if (state == 1) version->markFrozen();
  if (state == -1) version->markInProgress();
}

TEST_F(VersionGraphTest, FrozenStateOperationsFromEachState) {
  // The mark operations set their state from anywhere, but cancelInProgress and unFreeze act only
  // on the state they undo: cancelling leaves a frozen version at 1 with its date, and unFreeze
  // leaves one in progress at -1.
  const FrozenCase cases[] = {
      {0, kMarkFrozen, 1, true},
      {-1, kMarkFrozen, 1, true},
      {1, kMarkFrozen, 1, true},
      {0, kMarkUnFrozen, 0, false},
      {-1, kMarkUnFrozen, 0, false},
      {1, kMarkUnFrozen, 0, false},
      {0, kMarkInProgress, -1, false},
      {-1, kMarkInProgress, -1, false},
      {1, kMarkInProgress, -1, true},
      {0, kCancelInProgress, 0, false},
      {-1, kCancelInProgress, 0, false},
      {1, kCancelInProgress, 1, true},
      {0, kFreeze, 1, true},
      {-1, kFreeze, 1, true},
      {1, kFreeze, 1, true},
      {0, kUnFreeze, 0, false},
      {-1, kUnFreeze, -1, false},
      {1, kUnFreeze, 0, false},
  };
  QZCOVersion* version = make<QZCOVersion>();
  for (const FrozenCase& c : cases) {
    enter(version, c.from);
    apply(version, c.operation);
    SCOPED_TRACE(std::to_string(c.from) + " op " + std::to_string(c.operation));
    EXPECT_EQ(version->_get_frozen(), c.to);
    EXPECT_EQ(version->isFrozen(nullptr), c.to > 0 ? 1 : 0);
    EXPECT_EQ(version->isInProgress(), c.to == -1 ? 1 : 0);
    EXPECT_EQ(version->getFreezeDate() != nullptr, c.dated);
  }
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, UnfreezingAVersionWithSuccessorsIsReported) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer();
  // The check-out gives R:1 a successor, R:2, and that is what makes the later unFreeze report.
  trunk->checkOutNewVersion(0, nullptr);
  trunk->unFreeze();
  EXPECT_TRUE(lastReportIs("this->_get_osrelSuccessors().empty()"));
}

// The graph of the ordering table: trunk T0 to T3, work area A branching off T1 with versions
// A0 and A1, work area B branching off T2 with B0, and work area N without branch point.
class OrderingTest : public VersionGraphTest {
 protected:
  // The trunk gets sequences 0 to 3. A branches at 1 and B at 2, so trunk versions can be picked
  // before, at or past a branch point.
  void SetUp() override {
    VersionGraphTest::SetUp();
    release_ = newRelease("R");
    trunk_.push_back(release_->_get_pTipOVer());
    for (int i = 1; i < 4; ++i) trunk_.push_back(trunk_.back()->checkOutNewVersion(1, nullptr));
    QZCWorkArea* a = newWorkArea(release_, "A", trunk_[1]);
    a0_ = firstVersionOf(a);
    a1_ = a0_->checkOutNewVersion(1, nullptr);
    b0_ = firstVersionOf(newWorkArea(release_, "B", trunk_[2]));
    n0_ = firstVersionOf(newWorkArea(release_, "N", nullptr));
  }

 public:
  // The case table takes pointers to these members as &OrderingTest::a0_, which C++ does not allow
  // from a derived test class while they are protected.
  QZCRelease* release_ = nullptr;
  std::vector<QZCOVersion*> trunk_;
  QZCOVersion* a0_ = nullptr;
  QZCOVersion* a1_ = nullptr;
  QZCOVersion* b0_ = nullptr;
  QZCOVersion* n0_ = nullptr;
};

struct OrderCase {
  const char* name;
  // When this is set, the trunk index next to it is ignored, which is why such rows hold 0 there.
  QZCOVersion* OrderingTest::*left;
  int leftTrunk;  // index into the trunk when left is null
  QZCOVersion* OrderingTest::*right;
  int rightTrunk;
  // <, >, ==, !=, <=, >=
  int expected[6];
};

TEST_F(OrderingTest, TheSixOperators) {
  // Two versions can be unordered: A0 stands level with its branch point T1, so < and > are both
  // 0, yet they are not equal either. Then <= and >= are 0 as well, so <= may not be replaced by
  // the negation of >.
  const OrderCase cases[] = {
      {"trunk before trunk", nullptr, 0, nullptr, 2, {1, 0, 0, 1, 1, 0}},
      {"trunk after trunk", nullptr, 3, nullptr, 1, {0, 1, 0, 1, 0, 1}},
      {"trunk with itself", nullptr, 2, nullptr, 2, {0, 0, 1, 0, 1, 1}},
      {"first work-area version at its branch point",
       &OrderingTest::a0_,
       0,
       nullptr,
       1,
       {0, 0, 0, 1, 0, 0}},
      {"work-area version after its branch point",
       &OrderingTest::a1_,
       0,
       nullptr,
       1,
       {0, 1, 0, 1, 0, 1}},
      {"trunk before a work-area version", nullptr, 0, &OrderingTest::a1_, 0, {1, 0, 0, 1, 1, 0}},
      {"work-area chain", &OrderingTest::a0_, 0, &OrderingTest::a1_, 0, {1, 0, 0, 1, 1, 0}},
      {"work area without branch point", &OrderingTest::n0_, 0, nullptr, 0, {0, 0, 0, 1, 0, 0}},
      {"trunk against a work area without branch point",
       nullptr,
       0,
       &OrderingTest::n0_,
       0,
       {0, 0, 0, 1, 0, 0}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QZCOVersion& left = c.left ? *(this->*c.left) : *trunk_[c.leftTrunk];
    const QZCOVersion& right = c.right ? *(this->*c.right) : *trunk_[c.rightTrunk];
    const int got[6] = {left<right, left> right, left == right, left != right, left <= right,
                        left >= right};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.expected[i]) << "operator " << i;
  }
  EXPECT_EQ(assertReportCount(), 0);
}

// A broken precondition is reported but does not stop the comparison, which still gives a result.
// Reports are cleared between the checks, so that an old text cannot pass for a new one.
TEST_F(OrderingTest, VersionsOfTwoWorkAreasAreReportedAndCompareRaw) {
  EXPECT_EQ(*a1_ > *b0_, 1);
  EXPECT_TRUE(lastReportIs("!wa1 || !wa2 || (wa1==wa2)"));
  clearAssertReports();
  // A work-area version compared with a trunk version past its branch point is reported.
  EXPECT_EQ(*a1_ < *trunk_[3], 1);
  EXPECT_TRUE(
      lastReportIs("wa1->getBranchPoint()->_get_sidSequence() >= over2._get_sidSequence()"));
  clearAssertReports();
  EXPECT_EQ(*trunk_[3] > *a0_, 1);
  EXPECT_TRUE(
      lastReportIs("wa2->getBranchPoint()->_get_sidSequence() >= over1._get_sidSequence()"));
  clearAssertReports();
  // T0 lies before the branch point, 1 >= 0 holds, and no report is made.
  EXPECT_EQ(*trunk_[0] < *a0_, 1);
  EXPECT_EQ(assertReportCount(), 0);
  QZCRelease* other = newRelease("S");
  EXPECT_EQ(*other->_get_pTipOVer() < *trunk_[1], 1);
  EXPECT_TRUE(lastReportIs("this->_get_osrelReleaseId()==aOVer._get_osrelReleaseId()"));
}

TEST_F(VersionGraphTest, ATrunkCheckOutOpensTheNextTrunkVersionAndMovesTheContext) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* first = release->_get_pTipOVer();
  QZCOVersion* second = first->checkOutNewVersion(1, "second");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->getSID(), "R:2");
  EXPECT_EQ(second->_get_sidSequence(), 1);
  EXPECT_EQ(second->isReleaseVersion(), 1);
  // The previous version is the single link of the chain, while the predecessors form a set that
  // merges can add to. A check-out enters the old version in both.
  EXPECT_EQ(second->_get_osrelPreviousId(), first);
  EXPECT_EQ(elementsOf(second->_get_osrelPredecessors()), std::vector<void*>{first});
  EXPECT_STREQ(second->_get_remarks(), "second");
  EXPECT_EQ(second->isFrozen(nullptr), 0);
  EXPECT_STREQ(first->_get_hasSuccessor(), "yes");
  EXPECT_EQ(release->_get_pTipOVer(), second);
  EXPECT_EQ(currentVersion(), second);
  EXPECT_EQ(release->_get_versionSequence(), 2);

  // With 0 as the first argument, the version checked out from is left unfrozen.
  QZCOVersion* third = second->checkOutNewVersion(0, nullptr);
  EXPECT_EQ(second->isFrozen(nullptr), 0);
  EXPECT_EQ(third->_get_remarks(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, AWorkAreaCheckOutNumbersFromTheWorkArea) {
  QZCRelease* release = newRelease("R");
  QZCWorkArea* area = newWorkArea(release, "WA", release->_get_pTipOVer());
  QZCOVersion* first = firstVersionOf(area);
  QZCOVersion* second = first->checkOutNewVersion(1, nullptr);
  EXPECT_STREQ(first->getSID(), "WA:1");
  EXPECT_STREQ(second->getSID(), "WA:2");
  EXPECT_EQ(second->_get_osrelWorkAreaId(), area);
  EXPECT_EQ(second->isReleaseVersion(), 0);
  EXPECT_EQ(release->_get_pTipOVer()->getSID(), std::string("R:1"));
  EXPECT_EQ(area->getLatestOVersion(), second);
  // firstVersionOf gives its version no previous one, so walking back from WA:2 ends at WA:1
  // without meeting a trunk version. The work area's branch point is a separate link and is not
  // used here.
  EXPECT_EQ(second->getBranchPoint(), nullptr);
  EXPECT_EQ(release->_get_pTipOVer()->getSuccessor(area), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, AMergeJoinsTheContextsVersionAndTheMergedOne) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer()->checkOutNewVersion(1, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", trunk);
  QZCOVersion* merged = firstVersionOf(area);
  // The context is set to the version that the merge is called on, so both are the trunk version
  // R:2 and the new version has it as previous.
  QZCContext::setContext(release, nullptr, trunk);
  const uint32_t versions = QZCOVersion::get_classExtent()->cardinality();
  EXPECT_EQ(trunk->mergeVersions(nullptr, "none"), nullptr);
  EXPECT_EQ(QZCOVersion::get_classExtent()->cardinality(), versions);

  QZCOVersion* joined = release->_get_pTipOVer()->mergeVersions(merged, "merge");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined->getSID(), "R:3");
  EXPECT_EQ(joined->_get_osrelPreviousId(), trunk);
  EXPECT_TRUE(joined->_get_osrelPredecessors().contains(merged));
  EXPECT_EQ(joined->_get_sidSequence(), trunk->_get_sidSequence() + 1);
  EXPECT_EQ(joined->isReleaseVersion(), 1);
  EXPECT_EQ(joined->isFrozen(nullptr), 0);
  EXPECT_EQ(release->_get_pTipOVer(), joined);
  EXPECT_STREQ(merged->_get_hasSuccessor(), "yes");
  // Unlike a check-out, a merge leaves the context where it was.
  EXPECT_EQ(currentVersion(), trunk);
  // Only the merge joins the work-area version to its successor.
  EXPECT_EQ(merged->getSuccessor(), joined);
  EXPECT_EQ(merged->getSuccessor(nullptr), joined);
  // Given a work area, getPrevious looks for the predecessor in that area, here WA:1, and not the
  // chain's previous version, which is R:2.
  EXPECT_EQ(joined->getPrevious(area), merged);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, DeletingAVersionWithTwoChainSuccessorsRelinksBoth) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* a = release->_get_pTipOVer();
  QZCOVersion* b = a->checkOutNewVersion(1, nullptr);
  QZCOVersion* c = b->checkOutNewVersion(1, nullptr);
  // d takes its SID by hand and names b as its first predecessor, so b has two chain successors,
  // R:3 and R:9.
  QZCOVersion* d = newVersion(release, "R:9", b, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", b);
  QZCOVersion* elsewhere = firstVersionOf(area);
  QZCContext::setContext(release, area, elsewhere);
  const size_t segments = QZCContext::getLocalDB()->get_all_segments().size();

  delete b;
  EXPECT_EQ(c->_get_osrelPreviousId(), a);
  EXPECT_EQ(d->_get_osrelPreviousId(), a);
  EXPECT_EQ(elementsOf(a->_get_osrelIdSuccessors()), (std::vector<void*>{c, d}));
  EXPECT_TRUE(a->_get_osrelSuccessors().contains(c));
  EXPECT_TRUE(a->_get_osrelSuccessors().contains(d));
  EXPECT_FALSE(a->_get_osrelSuccessors().contains(b));
  EXPECT_STREQ(a->_get_hasSuccessor(), "yes");
  EXPECT_EQ(area->getBranchPoint(), a);
  EXPECT_EQ(currentVersion(), elsewhere);
  // The version's own segment goes with it.
  EXPECT_EQ(QZCContext::getLocalDB()->get_all_segments().size(), segments - 1);

  // Now the context stands on the version to be deleted and falls back to its previous one, a.
  // Once c is gone too, a has no successor left and its flag returns to "no".
  QZCContext::setContext(release, nullptr, d);
  delete d;
  EXPECT_EQ(currentVersion(), a);
  delete c;
  EXPECT_STREQ(a->_get_hasSuccessor(), "no");
  EXPECT_TRUE(a->_get_osrelSuccessors().empty());
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

// The branch point of a version asked after each change of its chain, the same version asked
// over and over as lookups ask it.
TEST_F(VersionGraphTest, TheBranchPointFollowsEveryChangeOfTheChain) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* a = release->_get_pTipOVer();
  QZCOVersion* b = a->checkOutNewVersion(1, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", b);
  // Here the first work-area version does have a previous one, b, so the chain runs from w3
  // through w2 and w1 to b and the walk can reach the trunk.
  QZCOVersion* w1 = newVersion(release, "WA:1", b, nullptr);
  w1->_set_osrelWorkAreaId(area);
  QZCOVersion* w2 = newVersion(release, "WA:2", w1, nullptr);
  w2->_set_osrelWorkAreaId(area);
  QZCOVersion* w3 = newVersion(release, "WA:3", w2, nullptr);
  w3->_set_osrelWorkAreaId(area);
  QZCContext::setContext(release, area, w3);
  // Two steps share this transaction: one begins it and the next aborts it. The steps reach it by
  // reference because it is still null when the table is built.
  os_transaction* nested = nullptr;

  struct Step {
    const char* change;
    std::function<void()> apply;
    QZCOVersion* expected;
  };
  // Each step starts from the graph the last one left, so the order matters. The walk stops at the
  // first version marked as a trunk one: w2 while it is marked, otherwise whatever trunk version
  // w1 points to. Aborting the nested transaction brings back a as previous of w1, and deleting a,
  // which has no previous, leaves nothing to find.
  const Step steps[] = {
      {"none", [] {}, b},
      {"a work-area version marked as a trunk one", [&] { w2->_set_releaseVersion("yes"); }, w2},
      {"the mark taken back", [&] { w2->_set_releaseVersion("no"); }, b},
      {"an earlier previous", [&] { w1->_set_osrelPreviousId(a); }, a},
      {"another version asked in between", [&] { EXPECT_EQ(w1->getBranchPoint(), a); }, a},
      {"a nested change",
       [&] {
         nested = os_transaction::begin();
         w1->_set_osrelPreviousId(b);
       },
       b},
      {"the nested change aborted", [&] { nested->abort(); }, a},
      {"a version of the chain deleted", [&] { delete w2; }, a},
      {"the branch point deleted", [&] { delete a; }, nullptr},
  };
  for (const Step& step : steps) {
    step.apply();
    EXPECT_EQ(w3->getBranchPoint(), step.expected) << step.change;
    EXPECT_EQ(w3->getBranchPoint(), step.expected) << step.change << ", asked again";
  }
  EXPECT_EQ(w3->_get_osrelPreviousId(), w1);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, DeletingAMergedVersionHandsItsPreviousToTheMerge) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer();
  QZCWorkArea* area = newWorkArea(release, "WA", trunk);
  QZCOVersion* start = firstVersionOf(area);
  QZCOVersion* merged = start->checkOutNewVersion(1, nullptr);
  QZCContext::setContext(release, nullptr, trunk);
  QZCOVersion* joined = trunk->mergeVersions(merged, nullptr);
  // joined has the trunk version as previous until this point; deleting WA:2 puts WA:1 in its
  // place and among the predecessors as well.
  delete merged;
  EXPECT_EQ(joined->_get_osrelPreviousId(), start);
  EXPECT_TRUE(joined->_get_osrelPredecessors().contains(start));
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, DeletingABranchPointWithoutPreviousLeavesNone) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer();
  QZCWorkArea* area = newWorkArea(release, "WA", trunk);
  // The trunk version has no previous one to take over, so the branch point, the tip and the
  // latest version all become null.
  delete trunk;
  EXPECT_EQ(area->getBranchPoint(), nullptr);
  EXPECT_EQ(release->_get_pTipOVer(), nullptr);
  EXPECT_EQ(release->getLatestOVersion(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, DeletingAVersionDeletesTheFreshnessRecordsThatNameIt) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer();
  QZCOVersion* next = trunk->checkOutNewVersion(1, nullptr);
  // Two records are made, one naming the version to be deleted and one the trunk; only the second
  // survives.
  QZCFresh* naming = make<QZCFresh>();
  naming->_set_alternateBranchOVer(next);
  QZCFresh* other = make<QZCFresh>();
  other->_set_currentOVer(trunk);
  delete next;
  EXPECT_EQ(QZCFresh::get_classExtent()->cardinality(), 1u);
  EXPECT_TRUE(QZCFresh::get_classExtent()->contains(other));
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, ANewlyCheckedOutVersionJoinsItsBranchPoint) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer();
  QZCOVersion* loose = firstVersionOf(newWorkArea(release, "N", nullptr));
  // Without a branch point there is nothing to join, so the predecessors stay empty.
  loose->markAsNewlyCheckedOut();
  EXPECT_EQ(loose->isNewlyCheckedOut(), 1);
  EXPECT_TRUE(loose->_get_osrelPredecessors().empty());

  QZCOVersion* branched = firstVersionOf(newWorkArea(release, "WA", trunk));
  branched->markAsNewlyCheckedOut();
  EXPECT_TRUE(branched->_get_osrelPredecessors().contains(trunk));
  // Only the predecessor edge is added; the chain link and the trunk's successor flag stay as they
  // were.
  EXPECT_EQ(branched->_get_osrelPreviousId(), nullptr);
  EXPECT_STREQ(trunk->_get_hasSuccessor(), "no");
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, ALaterSIDRenumbersOnlyWithinTheWorkArea) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* trunk = release->_get_pTipOVer()->checkOutNewVersion(1, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", trunk);
  QZCOVersion* version = newVersion(release, nullptr, trunk, nullptr);
  version->_set_osrelWorkAreaId(area);
  version->_set_sidSequence(0);
  // Its predecessor lies on the trunk, outside the work area, so the sequence 0 is kept. The next
  // version's predecessor is in the same area with sequence 0, so 7 is replaced by 0 + 1 = 1.
  version->setSID("WA:1");
  EXPECT_EQ(version->_get_sidSequence(), 0);
  QZCOVersion* next = newVersion(release, nullptr, version, nullptr);
  next->_set_osrelWorkAreaId(area);
  next->_set_sidSequence(7);
  next->setSID("WA:2");
  EXPECT_EQ(next->_get_sidSequence(), 1);
  EXPECT_STREQ(next->getSID(), "WA:2");
  EXPECT_TRUE(commits());
}

TEST_F(VersionGraphTest, VersionsAreFoundBySIDWithinTheirRelease) {
  QZCRelease* release = newRelease("R");
  QZCRelease* other = newRelease("S");
  QZCOVersion* second = release->_get_pTipOVer()->checkOutNewVersion(1, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", second);
  QZCOVersion* latest = firstVersionOf(area)->checkOutNewVersion(1, nullptr);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("R:2", "R"), second);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("R:2", release), second);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("R:2", "S"), nullptr);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("S:1", other), other->_get_pTipOVer());
  // A bare work-area name stands for the latest version of that area, here WA:2.
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("WA", "R"), latest);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("WA", "S"), nullptr);
  // The cast picks the overload, since a plain nullptr would fit both. A null release gives null
  // silently, while a null release name is reported.
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("R:2", static_cast<QZCRelease*>(nullptr)), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease(nullptr, "R"), nullptr);
  EXPECT_TRUE(lastReportIs("inSID"));
  EXPECT_EQ(QZCOVersion::getBySIDAndRelease("R:2", static_cast<const char*>(nullptr)), nullptr);
  EXPECT_TRUE(lastReportIs("releaseName"));
}

TEST_F(VersionGraphTest, NamesThatCannotMakeASIDAreRefused) {
  // A name of 36 characters makes a SID of 38 with ":1" and is accepted; 37 is refused, leaving
  // the counter at 0.
  const std::string longest(36, 'n');
  QZCRelease* fits = newRelease(longest.c_str());
  ASSERT_NE(fits->_get_pTipOVer(), nullptr);
  EXPECT_EQ(std::string(fits->_get_pTipOVer()->getSID()), longest + ":1");

  QZCRelease* tooLong = newRelease(std::string(37, 'n').c_str());
  EXPECT_EQ(tooLong->_get_pTipOVer(), nullptr);
  EXPECT_EQ(tooLong->_get_versionSequence(), 0);
  QZCRelease* unnamed = newRelease(nullptr);
  EXPECT_EQ(unnamed->_get_pTipOVer(), nullptr);
  EXPECT_EQ(unnamed->_get_pVRootAnchor(), nullptr);

  // The buffer starts filled so that the empty result is known to have been written.
  char sid[kSIDSize] = "x";
  QZCOVersion::nextSIDValue(static_cast<QZCRelease*>(nullptr), sid);
  EXPECT_STREQ(sid, "");

  // A work area whose name cannot number SIDs gets no check-out, and nothing changes.
  QZCOVersion* trunk = fits->_get_pTipOVer();
  QZCWorkArea* area = newWorkArea(fits, std::string(40, 'w').c_str(), trunk);
  QZCOVersion* start = newVersion(fits, "start", nullptr, nullptr);
  start->_set_osrelWorkAreaId(area);
  EXPECT_EQ(start->checkOutNewVersion(1, nullptr), nullptr);
  // The first argument asks for a freeze, yet a failed check-out leaves the version unfrozen, the
  // counter at 0 and the context unset.
  EXPECT_EQ(start->isFrozen(nullptr), 0);
  EXPECT_EQ(area->_get_versionSequence(), 0);
  EXPECT_EQ(currentVersion(), nullptr);
  EXPECT_TRUE(commits());
}

}  // namespace
