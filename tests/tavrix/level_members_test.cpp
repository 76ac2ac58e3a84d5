// Level members as their track's work area grows: an ordinary track's member follows the
// latest version, a fix track's member keeps the version frozen when it joined, or none; the
// two lookups of a level's members.
#include <cstring>
#include <string>

#include "objectstore/exceptions.h"
#include "transfer_test.h"

namespace {

using namespace tavrix_test;
using transfer_test::build;

// Sets up one release with a frozen trunk version, a work area with track T1, and level L1 with a
// work area of its own. Both areas branch from the trunk and start without versions; each test
// adds those it needs before or after it builds members, since that order decides what a member
// refers to.
class LevelMembersTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    release_ = make<QZCRelease>();
    release_->_set_name("R1");
    trunk_ = make<QZCOVersion>();
    trunk_->_set_SID("R1:1");
    trunk_->_set_osrelReleaseId(release_);
    trunk_->_set_releaseVersion("yes");
    trunk_->_set_frozen(1);
    area_ = make<QZCWorkArea>();
    area_->_set_name("wa");
    area_->_set_osrelReleaseId(release_);
    area_->_set_osrelBranchPointId(trunk_);
    track_ = make<QZCTrack>();
    track_->_set_name("T1");
    track_->_set_osrelReleaseId(release_);
    track_->_set_osrelWorkAreaId(area_);
    levelArea_ = make<QZCWorkArea>();
    levelArea_->_set_name("lwa");
    levelArea_->_set_osrelReleaseId(release_);
    levelArea_->_set_osrelBranchPointId(trunk_);
    level_ = make<QZCLevel>();
    level_->_set_name("L1");
    level_->_set_osrelReleaseId(release_);
    level_->_set_osrelWorkAreaId(levelArea_);
  }

  // The next version of the work area, numbered one past its latest.
  QZCOVersion* addVersion(QZCWorkArea* area, bool frozen) {
    // The latest version is read before the new one joins the area. In an empty area the sequence
    // is 1 and the trunk is the predecessor, so area "wa" gets "wa:1", then "wa:2" following
    // "wa:1".
    QZCOVersion* previous = area->getLatestOVersion();
    QZCOVersion* version = make<QZCOVersion>();
    const int32_t sequence = previous != nullptr ? previous->_get_sidSequence() + 1 : 1;
    const std::string sid = std::string(area->_get_name()) + ":" + std::to_string(sequence);
    version->_set_SID(sid.c_str());
    version->_set_sidSequence(sequence);
    version->_set_osrelReleaseId(release_);
    version->_set_osrelWorkAreaId(area);
    version->_set_osrelPreviousId(previous != nullptr ? previous : trunk_);
    version->_set_frozen(frozen ? 1 : 0);
    return version;
  }

  // Builds a member by the record constructor. The whole record is zeroed first, so apart from the
  // two identifiers every field reads as not given. The cast to void* keeps compilers from warning
  // about memset on a class type.
  QZCLevelMember* memberFromRecord(QZCTrack* track) {
    LevelMember record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.osrelTrackId = *track->_get_id();
    record.osrelLevelId = *level_->_get_id();
    return build<QZCLevelMember>(&record);
  }

  QZCRelease* release_ = nullptr;
  QZCOVersion* trunk_ = nullptr;
  QZCWorkArea* area_ = nullptr;
  QZCWorkArea* levelArea_ = nullptr;
  QZCTrack* track_ = nullptr;
  QZCLevel* level_ = nullptr;
};

TEST_F(LevelMembersTest, AnOrdinaryTracksMemberFollowsTheLatestVersion) {
  QZCOVersion* first = addVersion(area_, true);
  QZCLevelMember* fromRecord = memberFromRecord(track_);
  QZCLevelMember* fromObjects = build<QZCLevelMember>(level_, track_, nullptr, nullptr);
  for (QZCLevelMember* member : {fromRecord, fromObjects}) {
    // Sequence 0 stands for no fixed version: each read then asks the area for its latest one.
    // That is why both members move on to the second version without being touched, even though it
    // is not frozen.
    EXPECT_EQ(member->_get_idSequence(), 0);
    EXPECT_EQ(member->_get_workAreaOVersion(), first);
  }
  QZCOVersion* second = addVersion(area_, false);
  for (QZCLevelMember* member : {fromRecord, fromObjects}) {
    EXPECT_EQ(member->_get_workAreaOVersion(), second);
  }
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(LevelMembersTest, AFixTracksMemberKeepsTheVersionFrozenWhenItJoined) {
  // The state must be set before the members are built, because it is on joining that a fix
  // track's member picks its version.
  track_->_set_state("fix");
  QZCOVersion* frozen = addVersion(area_, true);
  // Version 2 is the latest on joining but is not frozen, so both constructors must go back to
  // version 1.
  addVersion(area_, false);
  QZCLevelMember* fromRecord = memberFromRecord(track_);
  QZCLevelMember* fromObjects = build<QZCLevelMember>(level_, track_, nullptr, nullptr);
  // Version 3 is frozen after the members joined. They must stay with version 1, so the choice is
  // stored and not made again on each read.
  QZCOVersion* later = addVersion(area_, true);
  addVersion(area_, false);
  for (QZCLevelMember* member : {fromRecord, fromObjects}) {
    EXPECT_EQ(member->_get_workAreaOVersion(), frozen);
    EXPECT_NE(member->_get_workAreaOVersion(), later);
  }
  EXPECT_TRUE(commits());
}

// Nothing frozen yet: the member refers to no version, and stays so as versions come.
TEST_F(LevelMembersTest, AFixTrackWithNothingFrozenGivesNoVersion) {
  track_->_set_state("fix");
  addVersion(area_, false);
  QZCLevelMember* fromRecord = memberFromRecord(track_);
  QZCLevelMember* fromObjects = build<QZCLevelMember>(level_, track_, nullptr, nullptr);
  // The first frozen version comes after the members joined and must not be picked up. The stored
  // marker differs from 0, which would mean following the latest version.
  addVersion(area_, true);
  addVersion(area_, false);
  for (QZCLevelMember* member : {fromRecord, fromObjects}) {
    EXPECT_EQ(member->_get_idSequence(), QZCLevelMember::kNoWorkAreaVersion);
    EXPECT_EQ(member->_get_workAreaOVersion(), nullptr);
    // The view starts zeroed, and copying a member without a version must leave an empty text
    // there.
    auto view = LevelMemberView{};
    member->copyToViewStruct(&view);
    EXPECT_STREQ(view.workAreaOVersionSID, "");
  }
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(LevelMembersTest, TheObjectConstructorTakesItsVersionsOrTheLevelsLatest) {
  QZCOVersion* areaVersion = addVersion(area_, true);
  addVersion(area_, false);
  QZCOVersion* levelVersion = addVersion(levelArea_, false);
  // With null for both versions the constructor takes the latest version of the level's own area
  // and links it in both directions. The member must also appear in the lists of its track and
  // level and in the class extent.
  QZCLevelMember* byDefault = build<QZCLevelMember>(level_, track_, nullptr, nullptr);
  EXPECT_EQ(byDefault->_get_osrelOVersionId(), levelVersion);
  EXPECT_EQ(levelVersion->_get_osrelLevelMemberId(), byDefault);
  EXPECT_TRUE(holds(track_->_get_osrelLevelMembers(), byDefault));
  EXPECT_TRUE(holds(level_->_get_osrelLevelMembers(), byDefault));
  EXPECT_TRUE(holds(*QZCLevelMember::get_classExtent(), byDefault));

  QZCOVersion* given = addVersion(levelArea_, false);
  // The given area version is number 1 while the area's latest is number 2, so the check shows
  // that the argument is kept and the member does not follow the latest version.
  QZCLevelMember* explicitly = build<QZCLevelMember>(level_, track_, given, areaVersion);
  EXPECT_EQ(explicitly->_get_osrelOVersionId(), given);
  EXPECT_EQ(explicitly->_get_workAreaOVersion(), areaVersion);

  // A level without a work area has no latest version to give.
  QZCLevel* bare = make<QZCLevel>();
  QZCLevelMember* withoutArea = build<QZCLevelMember>(bare, track_, nullptr, nullptr);
  EXPECT_EQ(withoutArea->_get_osrelOVersionId(), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(LevelMembersTest, MembersAreFoundByTrackAndLevel) {
  QZCTrack* other = make<QZCTrack>();
  other->_set_osrelWorkAreaId(area_);
  QZCLevel* otherLevel = make<QZCLevel>();
  QZCLevelMember* member = memberFromRecord(track_);
  // Each of these two members shares only one half of the key with the wanted one: the first has
  // the same level, the second the same track. A lookup that compared one identifier alone could
  // return the wrong member.
  memberFromRecord(other);
  build<QZCLevelMember>(otherLevel, track_, nullptr, nullptr);

  OIDstructure trackId = *track_->_get_id();
  OIDstructure levelId = *level_->_get_id();
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(&trackId, &levelId), member);
  trackId.oid2 += 7;
  levelId.oid2_family += 1;
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(&trackId, &levelId), member)
      << "oid2 and its family are not compared";
  // This identifier differs in its first field, which is compared, so no member matches it
  // whichever side it is given for. A null identifier also finds nothing.
  OIDstructure unknown{0x7FFFFFF0u, 0, 0, 0};
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(&unknown, &levelId), nullptr);
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(&trackId, &unknown), nullptr);
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(nullptr, &levelId), nullptr);
  EXPECT_EQ(QZCLevelMember::getByTrackAndLevelId(&trackId, nullptr), nullptr);
  EXPECT_TRUE(commits());
}

// Members whose track has no work area, or whose version is gone, are passed over.
TEST_F(LevelMembersTest, MembersAreFoundByTheirWorkAreaVersion) {
  QZCTrack* withoutArea = make<QZCTrack>();
  // This member comes first and has no work area to search. The lookup must go on past it to reach
  // the matching member.
  build<QZCLevelMember>(level_, withoutArea, nullptr, nullptr);
  QZCOVersion* first = addVersion(area_, true);
  QZCOVersion* second = addVersion(area_, true);
  QZCLevelMember* lost = build<QZCLevelMember>(level_, track_, nullptr, second);
  // The member built just before holds sequence 2. Renumbering its version to 99 leaves that
  // number without a match, while the version still carries the SID "wa:2"; a search for that name
  // must find no member.
  second->_set_sidSequence(99);
  QZCLevelMember* member = build<QZCLevelMember>(level_, track_, nullptr, first);
  EXPECT_EQ(QZCLevelMember::getByVersionAndLevel("wa:1", level_), member);
  EXPECT_EQ(lost->_get_workAreaOVersion(), nullptr);
  EXPECT_EQ(QZCLevelMember::getByVersionAndLevel("wa:2", level_), nullptr);
  EXPECT_EQ(QZCLevelMember::getByVersionAndLevel("wa:1", make<QZCLevel>()), nullptr);
  // The count is checked before the null name is passed, since that call does raise an assertion
  // report.
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_EQ(QZCLevelMember::getByVersionAndLevel(nullptr, level_), nullptr);
  EXPECT_TRUE(ky_test::lastReportIs("versionName"));
  EXPECT_TRUE(commits());
}

// A record that would reach a missing object is refused before a member exists.
TEST_F(LevelMembersTest, ARecordForAFixTrackWithoutAWorkAreaIsRefused) {
  track_->_set_state("fix");
  track_->_set_osrelWorkAreaId(nullptr);
  EXPECT_THROW(memberFromRecord(track_), err_objectstore);
  // The refusal comes before any linking: neither the track nor the level has gained an element,
  // and the transaction can still be committed.
  EXPECT_EQ(track_->_get_osrelLevelMembers().cardinality(), 0u);
  EXPECT_EQ(level_->_get_osrelLevelMembers().cardinality(), 0u);
  EXPECT_TRUE(commits());
}

}  // namespace
