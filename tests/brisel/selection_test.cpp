// Context selection by names, the work areas' semaphores and the calls that the domain layer
// answers through the hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brisel/context.h"
#include "test_hooks.h"

namespace {

template <class T>
T* standIn(char& tag) {
  return reinterpret_cast<T*>(&tag);
}

char releaseTag, areaTag, trunkTag, areaVersionTag, rootTag;
QZCRelease* const release = standIn<QZCRelease>(releaseTag);
QZCWorkArea* const area = standIn<QZCWorkArea>(areaTag);
QZCOVersion* const trunk = standIn<QZCOVersion>(trunkTag);
QZCOVersion* const areaVersion = standIn<QZCOVersion>(areaVersionTag);
QZCVRoot* const root = standIn<QZCVRoot>(rootTag);

// One release "R" with the trunk version "R:1" and the work area "W", whose latest version is
// "W:1".
class NamedHooks : public TestHooks {
 public:
  // Fills the maps of the base class, from which releaseOf and writeVersionOf answer. Through them
  // the area leads to its release and to areaVersion; without the entries both would give null.
  NamedHooks() {
    releases[area] = release;
    writeVersions[area] = areaVersion;
  }
  QZCRelease* releaseNamed(const char* name) const override {
    return std::strcmp(name, "R") == 0 ? release : nullptr;
  }
  QZCWorkArea* workAreaNamed(QZCRelease*, const char* name) const override {
    return std::strcmp(name, "W") == 0 ? area : nullptr;
  }
  QZCOVersion* versionNamed(QZCRelease*, const char* sid) const override {
    if (std::strcmp(sid, "R:1") == 0) return trunk;
    return std::strcmp(sid, "W:1") == 0 ? areaVersion : nullptr;
  }
  QZCOVersion* latestVersionOf(QZCRelease*) const override { return trunk; }
  // Leads back from a version to its area. The trunk belongs to none and gives null, which is why
  // selecting "R:1" below ends without a work area while "W:1" brings one along.
  QZCWorkArea* workAreaOf(QZCOVersion* version) const override {
    return version == areaVersion ? area : nullptr;
  }
  QZCVRoot* rootOf(QZCRelease*, const char* name) const override {
    return std::strcmp(name, "Parts") == 0 ? root : nullptr;
  }
  const char* nameOf(QZCRelease*) const override { return "R"; }
  const char* nameOf(QZCWorkArea*) const override { return "W"; }
  int fillReleaseRecord(QZCRelease*, void* record) const override {
    std::strcpy(static_cast<char*>(record), "filled");
    return 0;
  }
};

class SelectionTest : public ::testing::Test {
 protected:
  // The current context is global and outlives the fixture, so it is dropped here, while the hooks
  // still stand. SelectionWithoutHooksTest relies on this when it expects a null context.
  void TearDown() override { QZCContext::resetContext(); }
  NamedHooks hooks;
};

TEST_F(SelectionTest, NamesSelectReleaseWorkAreaAndVersionContexts) {
  // An empty work area name selects the release alone, and the version is then the release's
  // latest one, the trunk. With "W" the version becomes the area's own.
  ASSERT_EQ(dbSetContextWrite("R", ""), 0);
  EXPECT_EQ(currentContext->getCurrentRelease(), release);
  EXPECT_EQ(currentContext->getCurrentWorkArea(), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), trunk);

  ASSERT_EQ(dbSetContextWrite("R", "W"), 0);
  EXPECT_EQ(currentContext->getCurrentWorkArea(), area);
  EXPECT_EQ(currentContext->getCurrentOVer(), areaVersion);
  EXPECT_STREQ(currentContext->getReleaseName(), "R");
  EXPECT_STREQ(currentContext->getWorkAreaName(), "W");

  ASSERT_EQ(dbSetContextVersion("R", "R:1"), 0);
  EXPECT_EQ(currentContext->getCurrentWorkArea(), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), trunk);
  ASSERT_EQ(dbSetContextVersion("R", "W:1"), 0);
  EXPECT_EQ(currentContext->getCurrentWorkArea(), area);
  EXPECT_EQ(currentContext->findRoot("Parts", nullptr), root);
  EXPECT_EQ(currentContext->findRoot("Other", release), nullptr);
}

TEST_F(SelectionTest, UnknownNamesLeaveTheContextAsItWas) {
  ASSERT_EQ(dbSetContextVersion("R", "R:1"), 0);
  // Each call breaks one part of the selection: the release, the area or the version is unknown,
  // or a name is null. The unary plus turns each lambda into a plain function pointer, so that the
  // list has a single element type.
  for (auto call :
       {+[] { return dbSetContextWrite("X", ""); }, +[] { return dbSetContextWrite("R", "Z"); },
        +[] { return dbSetContextWrite(nullptr, "W"); },
        +[] { return dbSetContextVersion("R", "R:2"); },
        +[] { return dbSetContextVersion("X", "R:1"); },
        +[] { return dbSetContextVersion("R", nullptr); }}) {
    EXPECT_EQ(call(), 8);
    // Checked after every call, so a failed selection that had already replaced part of the
    // context would show at the call that did it.
    EXPECT_EQ(currentContext->getCurrentOVer(), trunk);
  }
}

TEST_F(SelectionTest, ReleaseRecordsAreFilledByTheDomainLayer) {
  // Starts as zeros, so the empty text after the failed lookup shows that nothing was written into
  // the record.
  char record[484] = {};
  EXPECT_EQ(dbgReleaseGetByName(record, "X"), 8);
  EXPECT_STREQ(record, "");
  EXPECT_EQ(dbgReleaseGetByName(record, "R"), 0);
  EXPECT_STREQ(record, "filled");
  EXPECT_EQ(dbgReleaseGetByName(nullptr, "R"), 8);
}

// A semaphore belongs to the pair of release and work area: holding "R" with "W" leaves "R" with
// "V" and "S" with "W" at 0. The last argument 1 holds and 0 releases, and null names count as not
// held.
TEST(SemaphoreTest, AHeldSemaphoreIsSeenUntilItIsReleased) {
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "W"), 0);
  dbWorkAreaHoldSemaphore("R", "W", 1);
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "W"), 1);
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "V"), 0);
  EXPECT_EQ(dbWorkAreaCheckSemaphore("S", "W"), 0);
  dbWorkAreaHoldSemaphore("R", "W", 0);
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "W"), 0);
  EXPECT_EQ(dbWorkAreaCheckSemaphore(nullptr, nullptr), 0);
}

// Uses no fixture, so no hooks are installed: TestHooks takes them away again in its destructor.
// Selections then give 8 and create no context, while the delete call returns 0.
TEST(SelectionWithoutHooksTest, NothingIsFound) {
  EXPECT_EQ(dbSetContextWrite("R", ""), 8);
  EXPECT_EQ(dbSetContextVersion("R", "R:1"), 8);
  EXPECT_EQ(dbWorkAreaDeleteFreshForSID(trunk), 0);
  EXPECT_EQ(currentContext, nullptr);
}

}  // namespace
