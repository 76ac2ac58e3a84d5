// Copy contexts: the source and target object versions that their names stand for, looked up
// when asked, and the choice of how build relations are copied.
#include "brisel/copy_context.h"

#include "operations_test.h"

namespace {

using namespace operations_test;

class CopyContextTest : public OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    release_ = newRelease("R");
    r1_ = release_->_get_pTipOVer();
    r2_ = r1_->checkOutNewVersion(1, "trunk");
    workArea_ = newWorkArea(release_, "WA", r1_);
    wa2_ = firstVersionOf(workArea_)->checkOutNewVersion(1, "work");
  }

  QZCRelease* release_ = nullptr;
  QZCOVersion* r1_ = nullptr;
  QZCOVersion* r2_ = nullptr;
  QZCWorkArea* workArea_ = nullptr;
  QZCOVersion* wa2_ = nullptr;
};

TEST_F(CopyContextTest, TheSidesAreTheLatestVersionsOrTheSourceSID) {
  struct Case {
    const char* sourceWorkArea;
    const char* targetWorkArea;
    const char* sourceRelease;
    const char* targetRelease;
    const char* sid;
    QZCOVersion* source;
    QZCOVersion* target;
  };
  const Case cases[] = {
      {"WA", nullptr, "R", "R", nullptr, wa2_, r2_},
      {nullptr, "WA", "R", "R", "", r2_, wa2_},
      {"WA", "WA", "R", "R", "R:1", r1_, wa2_},
      {"NONE", "NONE", "R", "R", nullptr, nullptr, nullptr},
      {nullptr, nullptr, "R", "S", "R:99", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    QZCContextData data(c.sourceWorkArea, c.targetWorkArea, c.sourceRelease, c.targetRelease,
                        c.sid);
    EXPECT_EQ(data.getSourceOVer(), c.source);
    EXPECT_EQ(data.getTargetOVer(), c.target);
  }
}

TEST_F(CopyContextTest, BuildRelationsAreCopiedOnlyAsChangedUntilSet) {
  QZCContextData data("WA", nullptr, "R", "R", nullptr);
  EXPECT_EQ(data.getUnconditionalRels(), 0);
  data.setUnconditionalRels(1);
  EXPECT_EQ(data.getUnconditionalRels(), 1);
  data.setUnconditionalRels(-1);
  EXPECT_EQ(data.getUnconditionalRels(), -1);
}

}  // namespace
