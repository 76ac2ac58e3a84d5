// The whole road of the version graph: a family opened with adInit, a release with its trunk,
// versions checked out, frozen and merged, ordered and found by SID, a version with two chain
// successors deleted, contexts selected, and the same graph found by a new process.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "operations_test.h"
#include "transfer_records.h"

namespace {

using namespace operations_test;

const char kScenarioFamily[] = "KY_SCENARIO_FAMILY";

QZCOVersion* bySID(const char* sid) {
  return QZCOVersion::getBySIDAndRelease(sid, "R");
}

int select(const char* context) {
  return ADObject::setVersionContext(const_cast<char*>(context), 0, const_cast<char*>("scenario"));
}

// What both processes must see once the parent has committed.
void expectTheGraph() {
  QZCRelease* release = QZCRelease::getByName("R");
  ASSERT_NE(release, nullptr);
  QZCOVersion* r1 = bySID("R:1");
  QZCOVersion* r2 = bySID("R:2");
  QZCOVersion* r4 = bySID("R:4");
  QZCOVersion* r5 = bySID("R:5");
  QZCOVersion* wa1 = bySID("WA:1");
  QZCOVersion* wa2 = bySID("WA:2");
  ASSERT_TRUE(r1 && r2 && r4 && r5 && wa1 && wa2);
  EXPECT_EQ(bySID("R:3"), nullptr);
  EXPECT_EQ(bySID("WA"), wa2);
  EXPECT_EQ(release->getLatestOVersion(), r5);
  EXPECT_EQ(release->_get_versionSequence(), 5);
  EXPECT_EQ(r1->isFrozen(nullptr), 1);
  EXPECT_EQ(r2->isFrozen(nullptr), 1);
  EXPECT_EQ(wa1->isFrozen(nullptr), 1);
  EXPECT_EQ(wa2->isFrozen(nullptr), 0);
  EXPECT_STREQ(r1->_get_remarks(), "Release R");
  EXPECT_NE(release->_get_pVRootAnchor(), nullptr);
  // The deleted R:3 left both its chain successors on R:2.
  EXPECT_EQ(r4->_get_osrelPreviousId(), r2);
  EXPECT_EQ(r5->_get_osrelPreviousId(), r2);
  EXPECT_TRUE(r5->_get_osrelPredecessors().contains(wa1));
  EXPECT_TRUE(r2->_get_osrelSuccessors().contains(r4));
  // WA:2 was merged into R:3; the merge edge now runs from WA:2 to R:3's successors.
  EXPECT_TRUE(wa2->_get_osrelSuccessors().contains(r4));
  QZCWorkArea* area = QZCWorkArea::getByNameAndRelease("WA", "R");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->getBranchPoint(), r2);
  EXPECT_EQ(area->getLatestOVersion(), wa2);
  EXPECT_EQ(*wa2 > *r2, 1);
  EXPECT_EQ(*wa1 > *r2, 0);
  EXPECT_EQ(*wa1 < *r2, 0);
  EXPECT_EQ(*r1 < *wa1, 1);
  EXPECT_EQ(*r4 == *r5, 1);
}

class ScenarioTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dbWorkAreaHoldSemaphore("R", "HELD", 0);
    ADObject::resetVersionContext();
    while (os_transaction::get_current()) os_transaction::get_current()->abort();
    ADObject::adExit();
    unsetenv("KY_FAMILY");
    closeDatabases();
  }
};

TEST_F(ScenarioTest, TheGraphOfAReleaseLivesOnInANewProcess) {
  const std::string family = scratchFamily("scenario");
  setenv("KY_FAMILY", family.c_str(), 1);
  ADObject::adInit();
  ASSERT_NE(ADObject::adGetDB(), nullptr);
  os_transaction::begin();

  // The release comes from a client's request record, which gets its identifier back.
  Release request{};
  std::strcpy(request.name, "R");
  std::strcpy(request.developmentMode, "serial");
  auto* release = new (QZCRelease::segmentOf(static_cast<int>(sizeof(QZCRelease)))->getSegment(),
                       QZCRelease::get_os_typespec()) QZCRelease(&request);
  EXPECT_EQ(std::memcmp(&request.id, &release->_get_OID()->OID, sizeof request.id), 0);
  EXPECT_EQ(release->isReleaseSerial(), 1);
  QZCOVersion* r1 = release->_get_pTipOVer();
  ASSERT_STREQ(r1->getSID(), "R:1");
  QZCOVersion* r2 = r1->checkOutNewVersion(1, "second");
  r2->freeze();
  QZCWorkArea* area = newWorkArea(release, "WA", r2);
  newWorkArea(release, "HELD", r2);
  QZCOVersion* wa1 = firstVersionOf(area);
  QZCOVersion* wa2 = wa1->checkOutNewVersion(1, "work");
  EXPECT_EQ(currentVersion(), wa2);
  QZCContext::setContext(release, nullptr, r2);
  QZCOVersion* r3 = r2->mergeVersions(wa2, "merged");
  QZCContext::setContext(release, nullptr, r3);
  QZCOVersion* r4 = r3->checkOutNewVersion(0, nullptr);
  QZCContext::setContext(release, nullptr, r3);
  QZCOVersion* r5 = r3->mergeVersions(wa1, nullptr);
  ASSERT_TRUE(r3 && r4 && r5);
  EXPECT_EQ(elementsOf(r3->_get_osrelIdSuccessors()), (std::vector<void*>{r4, r5}));
  delete r3;
  EXPECT_EQ(currentVersion(), r2);
  expectTheGraph();
  ASSERT_TRUE(commits());

  dbWorkAreaHoldSemaphore("R", "HELD", 1);
  EXPECT_EQ(select("|R|WA|R|R:2"), 0);
  EXPECT_EQ(currentVersion(), wa2);
  EXPECT_EQ(ADObject::getOVersion(1), r2);
  EXPECT_EQ(select("|R|R:3"), -5);
  EXPECT_EQ(select("|R|HELD"), -2);
  EXPECT_EQ(currentContext, nullptr);
  ADObject::adExit();
  EXPECT_EQ(os_database::lookup(family.c_str()), nullptr);

  EXPECT_TRUE(ky_test::childPasses("ScenarioChild.*", kScenarioFamily, family));
}

// Run by the scenario in a process of its own.
TEST(ScenarioChild, FindsTheSameGraph) {
  const char* family = std::getenv(kScenarioFamily);
  if (family == nullptr) GTEST_SKIP() << "run by its parent";
  setenv("KY_FAMILY", family, 1);
  ADObject::adInit();
  ASSERT_NE(db, nullptr);
  os_transaction::begin(os_transaction::read_only);
  expectTheGraph();
  os_transaction::get_current()->commit();
  EXPECT_EQ(select("|R|R:4|R|WA"), 0);
  ASSERT_NE(currentVersion(), nullptr);
  EXPECT_STREQ(currentVersion()->getSID(), "R:4");
  EXPECT_STREQ(ADObject::getOVersion(1)->getSID(), "WA:2");

  // Read back through the reply and view records.
  Release reply{};
  ASSERT_EQ(dbgReleaseGetByName(&reply, "R"), 0);
  EXPECT_STREQ(reply.name, "R");
  EXPECT_STREQ(reply.developmentMode, "serial");
  EXPECT_EQ(std::memcmp(&reply.id, &QZCRelease::getByName("R")->_get_OID()->OID, sizeof reply.id),
            0);
  auto view = std::make_unique<OVersionView>();
  currentVersion()->copyToViewStruct(view.get());
  EXPECT_STREQ(view->SID, "R:4");
  EXPECT_STREQ(view->previousSID, "R:2");
  EXPECT_STREQ(view->releaseName, "R");
  EXPECT_STREQ(view->releaseVersion, "yes");
  ADObject::getOVersion(1)->copyToViewStruct(view.get());
  EXPECT_STREQ(view->workAreaName, "WA");
  EXPECT_STREQ(view->previousSID, "WA:1");
  ADObject::resetVersionContext();
  ADObject::adExit();
}

}  // namespace
