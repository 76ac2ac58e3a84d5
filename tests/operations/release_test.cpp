// Releases: the first trunk version, the latest trunk version, work areas, settings and the
// lookups.
#include <string>

#include "operations_test.h"

namespace {

using namespace operations_test;

class ReleaseTest : public OperationsTest {};

// The SID number starts at 1 and the sequence at 0, so R:1 has sequence 0 while the release's own
// counter stands at 1, the last number given out.
TEST_F(ReleaseTest, ANewReleaseStartsWithOneFrozenTrunkVersionAndAnAnchor) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* tip = release->_get_pTipOVer();
  ASSERT_NE(tip, nullptr);
  EXPECT_STREQ(tip->getSID(), "R:1");
  EXPECT_EQ(tip->_get_sidSequence(), 0);
  EXPECT_EQ(tip->isReleaseVersion(), 1);
  EXPECT_EQ(tip->isFrozen(nullptr), 1);
  EXPECT_NE(tip->getFreezeDate(), nullptr);
  EXPECT_STREQ(tip->_get_remarks(), "Release R");
  EXPECT_STREQ(tip->_get_hasSuccessor(), "no");
  EXPECT_STREQ(tip->_get_hasOutputs(), "yes");
  EXPECT_STREQ(tip->getReleaseName(), "R");
  EXPECT_EQ(release->_get_versionSequence(), 1);
  EXPECT_NE(release->_get_pVRootAnchor(), nullptr);
  EXPECT_EQ(elementsOf(release->_get_osrelOVersions()), std::vector<void*>{tip});
  // The version keeps its part versions in a segment of its own in the local database.
  ASSERT_NE(tip->_get_segPtr(), nullptr);
  EXPECT_EQ(tip->_get_segPtr()->getSegment()->database_of(), QZCContext::getLocalDB());
  EXPECT_TRUE(tip->_get_osrelKYVersions().empty());
  // The address of the set itself is looked up, so the set lies in that segment even while it is
  // empty.
  EXPECT_EQ(os_segment::of(&tip->_get_osrelKYVersions()), tip->_get_segPtr()->getSegment());
  EXPECT_TRUE(commits());
}

TEST_F(ReleaseTest, TheLatestTrunkVersionIsFoundWithoutTheTip) {
  QZCRelease* release = newRelease("R");
  QZCOVersion* first = release->_get_pTipOVer();
  QZCOVersion* second = first->checkOutNewVersion(1, nullptr);
  QZCOVersion* third = second->checkOutNewVersion(1, nullptr);
  QZCWorkArea* area = newWorkArea(release, "WA", third);
  // A work-area version is now the newest in the release, so a search for the last trunk version
  // has to pass over it.
  firstVersionOf(area);
  EXPECT_EQ(release->getLatestOVersion(), third);
  release->_set_pTipOVer(nullptr);
  // The set's last trunk version is the third; from the second the walk follows successors.
  EXPECT_EQ(release->getLatestOVersion(), third);
  // Taking both out and putting them back leaves the second as the last trunk version in the set.
  // R:3 is then reached from R:2 through its successor, not by its place.
  release->_get_osrelOVersions().remove(third);
  release->_get_osrelOVersions().insert(third);
  release->_get_osrelOVersions().remove(second);
  release->_get_osrelOVersions().insert(second);
  EXPECT_EQ(release->getLatestOVersion(), third);
  // The search returns what it finds without storing it as the tip.
  EXPECT_EQ(release->_get_pTipOVer(), nullptr);
  EXPECT_EQ(make<QZCRelease>()->getLatestOVersion(), nullptr);
}

// The second call finds the area already there and the null one is ignored, so one element
// remains. Adding also sets the area's release.
TEST_F(ReleaseTest, AWorkAreaIsAddedOnce) {
  QZCRelease* release = newRelease("R");
  QZCWorkArea* area = make<QZCWorkArea>();
  release->addWorkArea(area);
  release->addWorkArea(area);
  release->addWorkArea(nullptr);
  EXPECT_EQ(elementsOf(release->_get_osrelWorkAreas()), std::vector<void*>{area});
  EXPECT_EQ(area->_get_osrelReleaseId(), release);
  EXPECT_TRUE(commits());
}

TEST_F(ReleaseTest, SettingsAreTestedByTheirExactTexts) {
  struct Case {
    const char* value;
    int expected;
  };
  QZCRelease* release = make<QZCRelease>();
  // The match is case-sensitive and whole: "YES" counts as off, and so does a setting that is
  // null.
  for (const Case& c : {Case{"yes", 1}, Case{"YES", 0}, Case{"no", 0}, Case{nullptr, 0}}) {
    release->_set_binding(c.value);
    EXPECT_EQ(release->isReleaseBindingOn(), c.expected) << (c.value ? c.value : "null");
  }
  for (const Case& c : {Case{"serial", 1}, Case{"concurrent", 0}, Case{"", 0}, Case{nullptr, 0}}) {
    release->_set_developmentMode(c.value);
    EXPECT_EQ(release->isReleaseSerial(), c.expected) << (c.value ? c.value : "null");
  }
}

TEST_F(ReleaseTest, ReleasesAreFoundByNameAndByComponent) {
  QZCRelease* release = newRelease("R");
  newRelease("S");
  EXPECT_EQ(QZCRelease::getByName("R"), release);
  EXPECT_EQ(QZCRelease::getByName("T"), nullptr);
  EXPECT_EQ(QZCRelease::getByName(nullptr), nullptr);

  QZCComp* component = make<QZCComp>();
  component->_set_osrelReleases(release);
  // Of the release id, oid1 decides here: changed oid2 and oid2_family values still find the
  // release, while oid1 raised by 1000 finds nothing.
  OIDstructure wanted = release->_get_OID()->OID;
  wanted.oid2 = 77;
  wanted.oid2_family = 3;
  EXPECT_EQ(QZCRelease::getByIdAndCompNoRoots(wanted, component->_get_OID()->OID), release);
  wanted.oid1 += 1000;
  EXPECT_EQ(QZCRelease::getByIdAndCompNoRoots(wanted, component->_get_OID()->OID), nullptr);
  // The release's own id is not enough; the component has to be found too.
  OIDstructure noComponent{};
  EXPECT_EQ(QZCRelease::getByIdAndCompNoRoots(release->_get_OID()->OID, noComponent), nullptr);
}

}  // namespace
