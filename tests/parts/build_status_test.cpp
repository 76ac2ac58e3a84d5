// The build status of parts: set by number with the rule for queued parts, worked out by the
// up-to-date test where it is "success" or "out_of_date", held against that test at the end of
// a request, and recalculated by logical deletion and its undo.
#include <cstring>
#include <memory>
#include <string>

#include "constraints.h"
#include "draxin/server_state.h"
#include "palvox_records.h"
#include "parts_test.h"
#include "qzcversn.h"

namespace parts_test {
namespace {

// The packed text of a stamp, which asString hands to its caller.
std::string packed(const QZBTimeStamp* stamp) {
  const std::unique_ptr<char[]> text(stamp->asString());
  return text.get();
}

class BuildStatusTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    ClearLoggedObjects(0);
    ClearConstraintErrorLog();
    _g_rc = 0;
    enter(w1b_);
  }
  void TearDown() override {
    processIsDistBuild = 0;
    ClearLoggedObjects(0);
    ClearConstraintErrorLog();
    PartsTest::TearDown();
  }

  // The part's version that the object version sees.
  QZCVersion* seen(QZCOVersion* version) {
    return static_cast<QZCVersion*>(part_->latestVersion(version));
  }
  // The work area's own version with the status stored as it stands, as a copy does.
  QZCVersion* storedRaw(const char* status) {
    QZCVersion& own = part_->addAttrChangeType();
    own.storeBuildStatus(status);
    return &own;
  }
};

struct StatusCase {
  const char* before;
  uint16_t staleBefore;
  int distBuild;
  uint16_t number;
  uint16_t flag;
  const char* after;
  uint16_t staleAfter;
};

// A queued part belongs to its work area's build scope, which learns that it must plan again.
TEST_F(BuildStatusTest, ANumberStoresItsStatusAndAQueuedPartOnlyGoesStale) {
  QZBuildScope* scope = make<QZBuildScope>();
  scope->_set_osrelWorkAreaId(w1_);
  const StatusCase cases[] = {
      {"failure", 0, 0, 0, 0, "success", 0},
      // Not a build output: out of date works out as up to date.
      {"failure", 0, 0, 1, 0, "success", 0},
      {"success", 0, 0, 2, 0, "in_progress", 0},
      {"success", 0, 0, 3, 0, "failure", 0},
      {"success", 1, 0, 4, 0, "queued", 0},
      {"queued", 1, 0, 4, 1, "queued", 0},
      {"queued", 0, 0, 1, 0, "queued", 1},
      {"queued", 0, 0, 1, 1, "success", 0},
      {"queued", 0, 1, 1, 0, "success", 0},
      {"queued", 0, 0, 0, 0, "success", 0},
      {"in_progress", 0, 0, 5, 0, "in_progress", 0},
      {"in_progress", 0, 0, 77, 0, "in_progress", 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " set to " + std::to_string(c.number) + "," +
                 std::to_string(c.flag) + (c.distBuild ? " in a distributed build" : ""));
    storedRaw(c.before);
    part_->_set_staleSinceQueuedFlag(c.staleBefore);
    processIsDistBuild = c.distBuild;
    part_->setBuildStatus(c.number, c.flag);
    EXPECT_STREQ(part_->_get_buildStatus(), c.after);
    EXPECT_EQ(part_->_get_staleSinceQueuedFlag(), c.staleAfter);
    EXPECT_EQ(scope->_get_recomputeFlag(), c.staleAfter);
    scope->setRecomputeFlag(0);
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(BuildStatusTest, AQueuedPartGoingStaleWithoutABuildScopeIsReported) {
  storedRaw("queued");
  part_->setBuildStatus(1, 0);
  EXPECT_STREQ(part_->_get_buildStatus(), "queued");
  EXPECT_EQ(part_->_get_staleSinceQueuedFlag(), 1);
  EXPECT_TRUE(lastReportIs("buildScope"));
  clearAssertReports();
}

TEST_F(BuildStatusTest, TheNumberOfAStatusIsItsPlaceInTheTable) {
  const struct {
    const char* text;
    uint16_t number;
  } cases[] = {{"success", 0}, {"out_of_date", 1}, {"in_progress", 2},
               {"failure", 3}, {"queued", 4},      {"broken", 0},
               {"", 0},        {nullptr, 0}};
  for (const auto& c : cases) {
    storedRaw(c.text);
    EXPECT_EQ(part_->getBuildStatus(), c.number) << (c.text != nullptr ? c.text : "null");
  }
}

TEST_F(BuildStatusTest, TheStatusIsWrittenIntoTheWorkAreasOwnVersion) {
  QZCVersion* trunk = seen(r1_);
  char* trunkStatus = trunk->_get_buildStatus();
  part_->setBuildStatus(3, 0);
  QZCVersion* own = seen(w1b_);
  ASSERT_NE(own, trunk);
  EXPECT_EQ(own->getCurrentOVer(), w1b_);
  EXPECT_STREQ(own->_get_buildStatus(), "failure");
  EXPECT_EQ(trunk->_get_buildStatus(), trunkStatus);
  EXPECT_STREQ(trunk->_get_buildStatus(), "success");
  EXPECT_STREQ(seen(w2a_)->_get_buildStatus(), "success");
  // The text the two versions shared stays the trunk's once the writes are stored.
  ASSERT_TRUE(commits());
  os_transaction::begin();
  EXPECT_STREQ(trunk->_get_buildStatus(), "success");
}

TEST_F(BuildStatusTest, AnOtherStatusSurvivesRecalculationAndPassesTheCheck) {
  initConstraintChecks();
  part_->setBuildStatus(4, 0);
  QZCVersion* own = seen(w1b_);
  own->recalcBuildStatus();
  EXPECT_STREQ(own->_get_buildStatus(), "queued");
  char reason[kUpToDateReasonSize];
  EXPECT_EQ(own->upToDate(reason), 2);
  EXPECT_STREQ(reason, "Other state");
  EXPECT_EQ(runConstraintChecks(1), 0) << GetConstraintErrorLog();
  EXPECT_EQ(constraintErrorCount, 0);
}

TEST_F(BuildStatusTest, AStatusAskedForWorksOutAsTheTestAndPassesTheCheck) {
  initConstraintChecks();
  QZCVersion* own = storedRaw("failure");
  own->_set_buildStatus("out_of_date");
  EXPECT_STREQ(own->_get_buildStatus(), "success");
  char reason[kUpToDateReasonSize];
  EXPECT_EQ(own->upToDate(reason), 1);
  EXPECT_STREQ(reason, "Non-output");
  storedRaw("failure");
  part_->set("buildStatus", const_cast<char*>("out_of_date"));
  EXPECT_STREQ(part_->_get_buildStatus(), "success") << "by name too";
  EXPECT_EQ(runConstraintChecks(1), 0) << GetConstraintErrorLog();
}

// The same text changes nothing but is still checked: a stored status that the test
// contradicts fails the request, and the message names the whole path.
TEST_F(BuildStatusTest, TheSameStatusAgainIsCheckedAndAContradictionFailsTheRequest) {
  const std::string name = "src/" + std::string(300, 'd') + "/deep.c";
  QZCPath* path = make<QZCPath>();
  path->_set_name(name.c_str());
  part_->_set_osrelNuPathId(path);
  storedRaw("out_of_date");
  initConstraintChecks();
  part_->_set_buildStatus("out_of_date");
  EXPECT_STREQ(part_->_get_buildStatus(), "out_of_date");
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_EQ(_g_rc, 1610);
  const std::string log = GetConstraintErrorLog();
  EXPECT_NE(log.find("out_of_date"), std::string::npos) << log;
  EXPECT_NE(log.find(name), std::string::npos) << log;
  EXPECT_NE(log.find(w1b_->getSID()), std::string::npos) << log;
  EXPECT_EQ(Verify_Version_Update(part_, "remarks"), 0);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(BuildStatusTest, OnlyAStoredSuccessIsSuccessful) {
  const struct {
    const char* text;
    int successful;
  } cases[] = {{"success", 1}, {"failure", 0}, {"out_of_date", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(storedRaw(c.text)->hasSuccessfulBuildStatus(), c.successful)
        << (c.text != nullptr ? c.text : "null");
  }
}

TEST_F(BuildStatusTest, AReasonIsCutToTheCallersBuffer) {
  QZCVersion* own = seen(w1b_);
  char reason[8];
  std::memset(reason, '#', sizeof reason);
  EXPECT_EQ(own->upToDate(reason, 5), 1);
  EXPECT_STREQ(reason, "Non-");
  EXPECT_EQ(reason[5], '#');
  EXPECT_EQ(own->upToDate(nullptr), 1);
}

TEST_F(BuildStatusTest, LogicalDeletionDropsTheParserAndWorksTheStatusOutAgain) {
  QZCParser* parser = make<QZCParser>();
  part_->setParserID(parser);
  EXPECT_EQ(part_->_get_osrelParserId(), parser);
  part_->_set_reparseFlag(0);
  part_->setParserID(parser);
  EXPECT_EQ(part_->_get_reparseFlag(), 0) << "the same parser changes nothing";
  part_->setBuildStatus(3, 0);
  const std::string stamp = packed(part_->_get_lastUpdateTimeStamp());

  part_->logicallyDelete();
  QZCVersion* own = seen(w1b_);
  ASSERT_NE(own->_get_nuDropDate(), nullptr);
  EXPECT_NE(own->_get_nuDropDate()[0], '\0');
  EXPECT_EQ(own->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(own->_get_osrelParserId(), nullptr);
  EXPECT_FALSE(parser->_get_osrelVersions().contains(own));
  EXPECT_STREQ(own->_get_buildStatus(), "success");
  const std::string deleted = packed(own->_get_lastUpdateTimeStamp());
  EXPECT_NE(deleted, stamp);
  EXPECT_EQ(seen(r1_)->_get_nuDropDate(), nullptr);

  part_->undoLogicalDeletion();
  EXPECT_EQ(own->_get_nuDropDate(), nullptr);
  EXPECT_EQ(own->_get_logicallyDeletedFlag(), 0);
  EXPECT_NE(packed(own->_get_lastUpdateTimeStamp()), deleted);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

}  // namespace
}  // namespace parts_test
