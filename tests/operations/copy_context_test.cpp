// Copy contexts: the source and target object versions that their names stand for, looked up
// when asked, and the choice of how build relations are copied.
#include "brisel/copy_context.h"

#include "operations_test.h"

namespace {

using namespace operations_test;

// Checks how a copy context turns release names, work area names and an optional source SID into a
// source and a target object version. The fixture builds release R with R:1 and R:2, and work area
// WA with two versions of its own, so the latest version of each side can be told apart. The tests
// then switch the current context between the two sides and check that a side without a version
// leaves it alone.
class CopyContextTest : public OperationsTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because the objects below are created in what it sets up.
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
  // A named work area gives its latest version, a null one the release's latest. A SID overrides
  // the source side only: the third case has source R:1 although WA is named, and target still
  // WA's latest. An empty SID counts as none. The unknown work area "NONE" gives null instead of
  // falling back to the release.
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

TEST_F(CopyContextTest, TheReleasesOfBothSides) {
  QZCRelease* other = newRelease("S");
  // No version of S is needed here; the releases are found by name alone.
  QZCContextData across("WA", nullptr, "R", "S", nullptr);
  EXPECT_EQ(across.getSourceRelease(), release_);
  EXPECT_EQ(across.getTargetRelease(), other);
  EXPECT_STREQ(across.getSourceReleaseName(), "R");
  EXPECT_STREQ(across.getTargetReleaseName(), "S");
  EXPECT_EQ(across.sameRelease(), 0);
  QZCContextData within(nullptr, "WA", "R", "R", nullptr);
  EXPECT_EQ(within.sameRelease(), 1);
  QZCContextData unnamed(nullptr, nullptr, nullptr, "NONE", nullptr);
  EXPECT_EQ(unnamed.getSourceRelease(), nullptr);
  EXPECT_EQ(unnamed.getTargetRelease(), nullptr);
  // A null release name is given back as an empty string, while the release lookup gives null.
  EXPECT_STREQ(unnamed.getSourceReleaseName(), "");
}

TEST_F(CopyContextTest, ReadingSwitchesToTheSourceAndWritingToTheTarget) {
  // Source and target differ, R:1 by the SID and R:2 as the latest, so each switch shows in the
  // current version.
  QZCContextData data("WA", nullptr, "R", "R", "R:1");
  ASSERT_EQ(data.dbSetContextWriteTarget(), 0);
  EXPECT_EQ(currentContext->getCurrentWorkArea(), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), r2_);
  ASSERT_EQ(data.dbSetContextReadSource(), 0);
  EXPECT_EQ(currentContext->getCurrentOVer(), r1_);

  QZCContextData toWorkArea(nullptr, "WA", "R", "R", nullptr);
  ASSERT_EQ(toWorkArea.dbSetContextWriteTarget(), 0);
  // A work area target also becomes the context's current work area, unlike the release target
  // above.
  EXPECT_EQ(currentContext->getCurrentWorkArea(), workArea_);
  EXPECT_EQ(currentContext->getCurrentOVer(), wa2_);
  ASSERT_EQ(toWorkArea.dbSetContextReadSource(), 0);
  EXPECT_EQ(currentContext->getCurrentOVer(), r2_);

  // Sides that find nothing leave the context as it is.
  QZCContextData missing("NONE", "NONE", "R", "R", nullptr);
  // 8 reports that the side has no version; R:2 from the last successful switch stays current.
  EXPECT_EQ(missing.dbSetContextReadSource(), 8);
  EXPECT_EQ(missing.dbSetContextWriteTarget(), 8);
  EXPECT_EQ(currentContext->getCurrentOVer(), r2_);

  // Without a context, reading the source selects one in the source release.
  QZCContext::resetContext();
  ASSERT_EQ(toWorkArea.dbSetContextReadSource(), 0);
  ASSERT_NE(currentContext, nullptr);
  EXPECT_EQ(currentContext->getCurrentRelease(), release_);
  EXPECT_EQ(currentContext->getCurrentOVer(), r2_);
}

TEST_F(CopyContextTest, BuildRelationsAreCopiedOnlyAsChangedUntilSet) {
  QZCContextData data("WA", nullptr, "R", "R", nullptr);
  EXPECT_EQ(data.getUnconditionalRels(), 0);
  data.setUnconditionalRels(1);
  EXPECT_EQ(data.getUnconditionalRels(), 1);
  // The value is kept as given and not reduced to 0 or 1.
  data.setUnconditionalRels(-1);
  EXPECT_EQ(data.getUnconditionalRels(), -1);
}

}  // namespace
