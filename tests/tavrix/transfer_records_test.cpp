// The records of releases, work areas, object versions, tracks, levels and level members:
// every writer stays inside its record and its fields, request records come back field by
// field, malformed requests are read within their fields, and a refused record changes
// nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "objectstore/exceptions.h"
#include "tavrix_test.h"
#include "transfer.h"
#include "transfer_test.h"
#include "ulvane/trace.h"

namespace {

using namespace tavrix_test;

using namespace transfer_test;

bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return ky_transfer::sameId(a, b);
}

// The pointers stay null until makeWorld has run, so a test that uses them calls it first. Tests
// that want bare objects skip it and call make directly.
class TransferRecordsTest : public FamilyTest {
 protected:
  // A release with its related objects and versions, every text taken from text_.
  void makeWorld(const std::string& text) {
    // t borrows from text and is valid only until makeWorld returns. Callers may pass a temporary,
    // so no object can rely on the pointer itself afterwards.
    const char* t = text.c_str();
    component_ = make<QZCComp>();
    component_->_set_name(t);
    user_ = make<QZCUser>();
    user_->_set_login(t);
    user_->_set_name(t);
    user_->_set_area(t);
    defect_ = make<QZCDefect>();
    // The setters share one signature, so a braced list of member pointers deduces to one type. A
    // setter with another parameter type would not compile here and needs its own call, like the
    // sizes and relationships below.
    for (auto setter : {&QZCDefect::_set_prefix, &QZCDefect::_set_name, &QZCDefect::_set_reference,
                        &QZCDefect::_set_abstract, &QZCDefect::_set_type}) {
      (defect_->*setter)(t);
    }
    release_ = make<QZCRelease>();
    for (auto setter :
         {&QZCRelease::_set_name, &QZCRelease::_set_binding, &QZCRelease::_set_description,
          &QZCRelease::_set_addDate, &QZCRelease::_set_dropDate, &QZCRelease::_set_lastUpdate,
          &QZCRelease::_set_process, &QZCRelease::_set_track, &QZCRelease::_set_approve,
          &QZCRelease::_set_fix, &QZCRelease::_set_lvl, &QZCRelease::_set_test,
          &QZCRelease::_set_developmentMode, &QZCRelease::_set_autoPrune,
          &QZCRelease::_set_relDBName, &QZCRelease::_set_outputVersions}) {
      (release_->*setter)(t);
    }
    release_->_set_relSize(77);
    release_->_set_osrelCompId(component_);
    release_->_set_osrelUserId(user_);
    // version() reads release_, so the trunk version can only be made once the release exists. It
    // gets neither a predecessor nor a work area, which is what marks it as lying on the trunk for
    // the tests.
    trunk_ = version(t, nullptr, nullptr);
    workArea_ = make<QZCWorkArea>();
    workArea_->_set_name(t);
    workArea_->_set_osrelReleaseId(release_);
    workArea_->_set_osrelBranchPointId(trunk_);
    // This version needs both trunk_ and workArea_ in place. It follows the trunk version, so its
    // sequence is the trunk's plus one.
    areaVersion_ = version(t, trunk_, workArea_);
    track_ = make<QZCTrack>();
    for (auto setter :
         {&QZCTrack::_set_name, &QZCTrack::_set_state, &QZCTrack::_set_target,
          &QZCTrack::_set_actual, &QZCTrack::_set_addDate, &QZCTrack::_set_lastUpdate}) {
      (track_->*setter)(t);
    }
    track_->_set_osrelReleaseId(release_);
    track_->_set_osrelDefectId(defect_);
    track_->_set_osrelUserId(user_);
    // Only the track's side of this relationship is set. The tests read it back from the work area
    // too, whose records take track, state and user over this link.
    track_->_set_osrelWorkAreaId(workArea_);
    level_ = make<QZCLevel>();
    for (auto setter : {&QZCLevel::_set_name, &QZCLevel::_set_addDate, &QZCLevel::_set_commitDate,
                        &QZCLevel::_set_lastUpdate, &QZCLevel::_set_state, &QZCLevel::_set_type}) {
      (level_->*setter)(t);
    }
    level_->_set_levelSize(5);
    level_->_set_osrelReleaseId(release_);
    level_->_set_osrelUserId(user_);
    member_ = make<QZCLevelMember>();
    member_->_set_osrelLevelId(level_);
    member_->_set_osrelTrackId(track_);
    member_->_set_osrelOVersionId(trunk_);
    // Reading this version back goes through the member's track to that track's work area, so it
    // depends on the links set for track_ above. Once the track loses its work area, the view's
    // text for it is empty.
    member_->_set_workAreaOVersion(areaVersion_);
  }

  // Makes a version of release_ with the same text in every text field. Callers who need a
  // distinct SID set it afterwards. A null workArea puts the version on the trunk, and a null
  // previous starts a chain.
  QZCOVersion* version(const char* text, QZCOVersion* previous, QZCWorkArea* workArea) {
    QZCOVersion* made = make<QZCOVersion>();
    for (auto setter :
         {&QZCOVersion::_set_SID, &QZCOVersion::_set_releaseVersion, &QZCOVersion::_set_addDate,
          &QZCOVersion::_set_freezeDate, &QZCOVersion::_set_hasSuccessor,
          &QZCOVersion::_set_hasOutputs, &QZCOVersion::_set_remarks}) {
      (made->*setter)(text);
    }
    made->_set_osrelReleaseId(release_);
    made->_set_osrelWorkAreaId(workArea);
    made->_set_osrelPreviousId(previous);
    // Without a predecessor the sequence keeps the value the new object starts with. Two versions
    // made from the same predecessor get equal sequences, as areaVersion_ and the second trunk
    // version in the branch point test do.
    if (previous != nullptr) made->_set_sidSequence(previous->_get_sidSequence() + 1);
    return made;
  }

  QZCComp* component_ = nullptr;
  QZCUser* user_ = nullptr;
  QZCDefect* defect_ = nullptr;
  QZCRelease* release_ = nullptr;
  QZCOVersion* trunk_ = nullptr;
  QZCOVersion* areaVersion_ = nullptr;
  QZCWorkArea* workArea_ = nullptr;
  QZCTrack* track_ = nullptr;
  QZCLevel* level_ = nullptr;
  QZCLevelMember* member_ = nullptr;
};

// Every text of every object is longer than the widest field, so every writer cuts every
// text it writes.
TEST_F(TransferRecordsTest, EveryWriterStaysInsideItsRecordAndItsFields) {
  // The widest text checked below, the remarks of a version view, holds 31999 characters and a
  // NUL, so 40000 is enough to overrun it. Raise this length if a record ever gets a wider field.
  makeWorld(std::string(40000, 'x'));
  // The record type has to be named in each call, because it cannot be deduced from a lambda.
  expectWrittenWithin<Release>([&](Release* r) { release_->copyToStruct(r); });
  expectWrittenWithin<ReleaseView>([&](ReleaseView* r) { release_->copyToViewStruct(r); });
  expectWrittenWithin<WorkArea>([&](WorkArea* r) { workArea_->copyToStruct(r); });
  expectWrittenWithin<WorkAreaView>([&](WorkAreaView* r) { workArea_->copyToViewStruct(r); });
  // areaVersion_ is used rather than trunk_ because it has a work area and a predecessor, so the
  // texts taken from those are long as well.
  expectWrittenWithin<OVersionView>([&](OVersionView* r) { areaVersion_->copyToViewStruct(r); });
  expectWrittenWithin<Track>([&](Track* r) { track_->copyToStruct(r); });
  expectWrittenWithin<TrackView>([&](TrackView* r) { track_->copyToViewStruct(r); });
  expectWrittenWithin<Level>([&](Level* r) { level_->copyToStruct(r); });
  expectWrittenWithin<LevelView>([&](LevelView* r) { level_->copyToViewStruct(r); });
  expectWrittenWithin<LevelMember>([&](LevelMember* r) { member_->copyToStruct(r); });
  expectWrittenWithin<LevelMemberView>([&](LevelMemberView* r) { member_->copyToViewStruct(r); });

  // Staying inside the record would also hold for a writer that cuts too early, so two fields are
  // checked for their exact length: the full width less one byte for the NUL.
  auto view = zeroed<OVersionView>();
  areaVersion_->copyToViewStruct(&view);
  EXPECT_EQ(std::string(view.remarks), std::string(31999, 'x'));
  // The view keeps 15 characters of the output versions, while the Release record is read to 64
  // for the same text. A width must therefore come from the record being written, not from the
  // object's text.
  auto release = zeroed<ReleaseView>();
  release_->copyToViewStruct(&release);
  EXPECT_EQ(std::string(release.outputVersions), std::string(15, 'x'));
}

// A trace line "<file>:<line>: <writer>(0x<hex digits><end>".
bool tracedAs(const std::string& line, const std::string& writer, const std::string& end) {
  // The search starts at the colon before the writer's name and ends after "(0x", so the digits
  // begin right behind the match. A longer name that merely ends in the same words does not match.
  const std::string start = ": " + writer + "(0x";
  const size_t at = line.find(start);
  // The length test guards the subtraction below: with a line shorter than end, the unsigned
  // result would wrap to a huge position.
  if (at == std::string::npos || line.size() < end.size()) return false;
  const size_t digits = at + start.size();
  const size_t tail = line.size() - end.size();
  // At least eight digits must lie between "(0x" and the ending, which also rules out that the two
  // overlap. An entry line ends in ")" and an exit line in ") exit", so neither passes for the
  // other.
  if (line.compare(tail, end.size(), end) != 0 || tail < digits + 8) return false;
  // The ending starts with ")", which is no hex digit. The first such character must therefore be
  // exactly at tail, and an upper-case digit or a stray character before it fails the line.
  return line.find_first_not_of("0123456789abcdef", digits) == tail;
}

// Each writer traces its entry and exit with the record's address, in its own words.
TEST_F(TransferRecordsTest, WritersTraceTheirEntryAndExit) {
  makeWorld("t");
  const std::string path = family_ + ".trace";
  // The environment has to be set before traceInit is called, and the objects are made before
  // that, so their making is not part of the traced stretch.
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path.c_str(), 1);
  traceInit();
  // From here each writer is called once, in the order of the writers array below. The check goes
  // by position, so a call added or moved here needs the same change there.
  auto release = zeroed<Release>();
  release_->copyToStruct(&release);
  auto releaseView = zeroed<ReleaseView>();
  release_->copyToViewStruct(&releaseView);
  auto area = zeroed<WorkArea>();
  workArea_->copyToStruct(&area);
  auto areaView = zeroed<WorkAreaView>();
  workArea_->copyToViewStruct(&areaView);
  auto version = zeroed<OVersionView>();
  trunk_->copyToViewStruct(&version);
  auto track = zeroed<Track>();
  track_->copyToStruct(&track);
  auto trackView = zeroed<TrackView>();
  track_->copyToViewStruct(&trackView);
  auto level = zeroed<Level>();
  level_->copyToStruct(&level);
  auto levelView = zeroed<LevelView>();
  level_->copyToViewStruct(&levelView);
  auto member = zeroed<LevelMember>();
  member_->copyToStruct(&member);
  auto memberView = zeroed<LevelMemberView>();
  member_->copyToViewStruct(&memberView);
  // The variables are removed and traceInit is called again before the file is read, so that
  // tracing does not go on into the reading below or into later tests.
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();

  // The names are compared exactly, so the space at the end of the QZCOVersion entry matters: that
  // writer's trace has a blank before its parenthesis.
  const char* writers[] = {"QZCRelease::copyToStruct",        "QZCRelease::copyToViewStruct",
                           "QZCWorkArea::copyToStruct",       "QZCWorkArea::copyToViewStruct",
                           "QZCOVersion::copyToViewStruct ",  "QZCTrack::copyToStruct",
                           "QZCTrack::copyToViewStruct",      "QZCLevel::copyToStruct",
                           "QZCLevel::copyToViewStruct",      "QZCLevelMember::copyToStruct",
                           "QZCLevelMember::copyToViewStruct"};
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Other calls may trace into the same file, so only lines that name a copyTo method are kept.
    if (line.find("::copyTo") != std::string::npos) lines.push_back(line);
  }
  std::remove(path.c_str());
  // Eleven writers give 22 lines. This has to be an ASSERT, because the loop below indexes up to 2
  // * i + 1 and would read past the end of a shorter list.
  ASSERT_EQ(lines.size(), 2 * std::size(writers));
  for (size_t i = 0; i < std::size(writers); ++i) {
    // Entry and exit of writer i are expected next to each other, at 2 * i and 2 * i + 1. A writer
    // that called another traced writer in between would break this pairing.
    EXPECT_TRUE(tracedAs(lines[2 * i], writers[i], ")")) << lines[2 * i];
    EXPECT_TRUE(tracedAs(lines[2 * i + 1], writers[i], ") exit")) << lines[2 * i + 1];
  }
}

// Objects without related objects or texts give records of zeros, but for the own identifier.
TEST_F(TransferRecordsTest, AnEmptyObjectGivesZerosButForItsIdentifier) {
  QZCRelease* release = make<QZCRelease>();
  QZCTrack* track = make<QZCTrack>();
  QZCLevel* level = make<QZCLevel>();
  auto releaseRecord = zeroed<Release>();
  // The record is filled with 0xEE first, so a byte the writer leaves alone shows up as a
  // difference. The caller need not clear a record, because the writer has to set all of it.
  std::memset(static_cast<void*>(&releaseRecord), 0xEE, sizeof(releaseRecord));
  release->copyToStruct(&releaseRecord);
  auto expected = zeroed<Release>();
  expected.id = *release->_get_id();
  // The comparison is over raw bytes and so includes any padding. Writing each field alone would
  // not be enough, as stale padding bytes would still differ from the zeroed record.
  EXPECT_EQ(std::memcmp(&releaseRecord, &expected, sizeof(expected)), 0);

  auto trackView = zeroed<TrackView>();
  // The view is checked in the same way, since its texts come from related objects that this track
  // does not have. The missing links must give empty texts, not bytes left over from before.
  std::memset(static_cast<void*>(&trackView), 0xEE, sizeof(trackView));
  track->copyToViewStruct(&trackView);
  auto expectedView = zeroed<TrackView>();
  expectedView.id = *track->_get_id();
  EXPECT_EQ(std::memcmp(&trackView, &expectedView, sizeof(expectedView)), 0);

  auto levelView = zeroed<LevelView>();
  std::memset(static_cast<void*>(&levelView), 0xEE, sizeof(levelView));
  level->copyToViewStruct(&levelView);
  auto expectedLevel = zeroed<LevelView>();
  expectedLevel.id = *level->_get_id();
  EXPECT_EQ(std::memcmp(&levelView, &expectedLevel, sizeof(expectedLevel)), 0);
}

// Views carry the display texts of the related objects at their places.
TEST_F(TransferRecordsTest, ViewsCarryTheTextsOfTheRelatedObjects) {
  makeWorld("t");
  // After the common "t", the objects get texts that differ from each other, so a text that lands
  // in the wrong field or comes from the wrong object is noticed.
  component_->_set_name("comp");
  user_->_set_login("jo");
  user_->_set_name("Jo Doe");
  user_->_set_area("area9");
  release_->_set_name("R1");
  release_->_set_developmentMode("serial");
  release_->_set_process("proc");
  defect_->_set_prefix("d");
  defect_->_set_name("17");
  workArea_->_set_name("wa1");
  trunk_->_set_SID("R1:1");
  areaVersion_->_set_SID("wa1:1");
  level_->_set_name("L1");
  track_->_set_name("T1");
  track_->_set_state("fix");

  auto release = zeroed<ReleaseView>();
  release_->copyToViewStruct(&release);
  EXPECT_STREQ(release.componentName, "comp");
  EXPECT_STREQ(release.ownerLogin, "jo");
  EXPECT_STREQ(release.ownerName, "Jo Doe");
  EXPECT_STREQ(release.ownerArea, "area9");
  EXPECT_STREQ(release.developmentMode, "serial");
  EXPECT_TRUE(sameId(release.osrelCompId, *component_->_get_id()));

  auto area = zeroed<WorkAreaView>();
  workArea_->copyToViewStruct(&area);
  // The work area has no user of its own here. This identifier is reached over its track to the
  // track's user, just as trackState below is the track's state.
  EXPECT_TRUE(sameId(area.trackUserId, *user_->_get_id()));
  EXPECT_TRUE(sameId(area.osrelTrackId, *track_->_get_id()));
  EXPECT_TRUE(sameId(area.osrelReleaseId, *release_->_get_id()));
  EXPECT_STREQ(area.trackState, "fix");
  EXPECT_STREQ(area.releaseName, "R1");
  EXPECT_STREQ(area.releaseDevelopmentMode, "serial");
  EXPECT_STREQ(area.releaseProcess, "proc");
  // makeWorld made trunk_ the branch point, so the SID given to that version appears here, not the
  // one of the work area's own version.
  EXPECT_STREQ(area.branchPointSID, "R1:1");

  auto version = zeroed<OVersionView>();
  areaVersion_->copyToViewStruct(&version);
  EXPECT_STREQ(version.SID, "wa1:1");
  EXPECT_STREQ(version.releaseName, "R1");
  EXPECT_STREQ(version.workAreaName, "wa1");
  EXPECT_STREQ(version.previousSID, "R1:1");
  // The record still holds the texts of areaVersion_ and is not cleared in between. The two empty
  // texts below thus show that the writer removes old contents when a link is missing.
  trunk_->copyToViewStruct(&version);
  EXPECT_STREQ(version.workAreaName, "");
  EXPECT_STREQ(version.previousSID, "");

  auto track = zeroed<TrackView>();
  track_->copyToViewStruct(&track);
  EXPECT_STREQ(track.defectPrefix, "d");
  EXPECT_STREQ(track.defectName, "17");
  EXPECT_STREQ(track.releaseName, "R1");
  EXPECT_STREQ(track.userLogin, "jo");
  // The track holds no branch point itself. The text is found by going from the track to its work
  // area and from there to trunk_.
  EXPECT_STREQ(track.branchPointSID, "R1:1");

  auto level = zeroed<LevelView>();
  level_->copyToViewStruct(&level);
  EXPECT_STREQ(level.releaseName, "R1");
  EXPECT_STREQ(level.userArea, "area9");

  auto member = zeroed<LevelMemberView>();
  member_->copyToViewStruct(&member);
  EXPECT_STREQ(member.levelName, "L1");
  EXPECT_STREQ(member.releaseName, "R1");
  EXPECT_STREQ(member.trackName, "T1");
  EXPECT_STREQ(member.userName, "Jo Doe");
  EXPECT_STREQ(member.defectName, "17");
  // A member refers to two versions: its object version, here trunk_, and the version of the
  // track's work area, here areaVersion_. Their different SIDs keep the two from being mixed up
  // unnoticed.
  EXPECT_STREQ(member.oVersionSID, "R1:1");
  EXPECT_STREQ(member.workAreaOVersionSID, "wa1:1");

  // Chains that end early leave their texts empty and write the rest.
  track_->_set_osrelDefectId(nullptr);
  workArea_->_set_osrelBranchPointId(nullptr);
  // The record written earlier is used again, so "17" and "R1:1" have to be overwritten with empty
  // texts, while the user, whose link is intact, must stay.
  track_->copyToViewStruct(&track);
  EXPECT_STREQ(track.defectName, "");
  EXPECT_STREQ(track.branchPointSID, "");
  EXPECT_STREQ(track.userLogin, "jo");
  // The link is cut from the work area's side this time, and the track loses it too. The member's
  // view shows this below: it still names the track but no longer finds a work area version.
  workArea_->_set_osrelTrackId(nullptr);
  auto bare = zeroed<WorkArea>();
  workArea_->copyToStruct(&bare);
  EXPECT_TRUE(ky_transfer::isNone(bare.trackUserId));
  EXPECT_TRUE(ky_transfer::isNone(bare.osrelTrackId));
  EXPECT_STREQ(bare.trackState, "");
  member_->copyToViewStruct(&member);
  EXPECT_STREQ(member.workAreaOVersionSID, "");
  EXPECT_STREQ(member.trackName, "T1");
  // A member that keeps no sequence refers to its work area's latest version.
  track_->_set_osrelWorkAreaId(workArea_);
  // The work area has just one version, areaVersion_, so the latest one gives the same SID as the
  // stored reference did before. The track must be linked to its work area again first, or the
  // text would stay empty.
  member_->_set_idSequence(0);
  member_->copyToViewStruct(&member);
  EXPECT_STREQ(member.workAreaOVersionSID, "wa1:1");
  EXPECT_TRUE(commits());
}

// Request record, object, reply record: the reply carries every field the request gave, the
// own identifier replaced by the object's.
TEST_F(TransferRecordsTest, ReleaseRequestsComeBackFieldByField) {
  makeWorld("t");
  // The flag related decides whether the identifiers and the size are given. A null text is not an
  // empty one: it asks for the longest text that each field can carry there and back.
  struct Case {
    const char* label;
    bool related;
    const char* text;
  } cases[] = {{"full", true, "value"}, {"bare", false, ""}, {"widest", true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto request = zeroed<Release>();
    // This identifier belongs to no object in the test. It must neither be changed by
    // copyFromStruct nor turn up in the reply.
    request.id = OIDstructure{999, 9, 9, 9};
    // The name is set in every case, even the bare one, because a release record with an empty
    // name is refused.
    fill(request.name, "R2");
    // The parameter is a reference to the array, so sizeof gives the width of the field passed in.
    // Taken by value it would be a pointer, and sizeof would give the pointer's size.
    const auto setText = [&](auto& field) {
      if (c.text == nullptr) {
        // The last byte keeps its NUL from zeroed. A text over the full width would be read
        // completely but lose its last character when written back, and the field comparison would
        // then fail.
        std::memset(field, 'w', sizeof(field) - 1);
      } else {
        fill(field, c.text);
      }
    };
    setText(request.binding);
    setText(request.description);
    setText(request.addDate);
    setText(request.dropDate);
    setText(request.lastUpdate);
    setText(request.process);
    setText(request.track);
    setText(request.approve);
    setText(request.fix);
    setText(request.lvl);
    setText(request.test);
    setText(request.developmentMode);
    setText(request.autoPrune);
    setText(request.relDBName);
    setText(request.outputVersions);
    request.relSize = c.related ? 4242 : 0;
    if (c.related) {
      request.osrelCompId = *component_->_get_id();
      request.osrelUserId = *user_->_get_id();
    }
    QZCRelease* release = make<QZCRelease>();
    release->copyFromStruct(&request);
    EXPECT_EQ(request.id.oid1, 999u) << "copyFromStruct leaves the own identifier alone";
    auto reply = zeroed<Release>();
    release->copyToStruct(&reply);
    auto expected = request;
    expected.id = *release->_get_id();
    expectSameFields(expected, reply);
    // The relationship is checked from the component's side as well: the release is in its set
    // exactly when the record named the component.
    EXPECT_EQ(holds(component_->_get_osrelReleases(), release), c.related);
    // The same record again changes nothing.
    release->copyFromStruct(&reply);
    // Both records come from the same writer, so they can be compared as raw bytes here, whereas
    // the request above is compared field by field.
    auto again = zeroed<Release>();
    release->copyToStruct(&again);
    EXPECT_EQ(std::memcmp(&again, &reply, sizeof(reply)), 0);
  }
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, TheReleaseRecordMakesAReleaseWithItsTrunk) {
  makeWorld("t");
  auto request = zeroed<Release>();
  fill(request.name, "R7");
  fill(request.description, "seven");
  request.osrelCompId = *component_->_get_id();
  // Building from a record writes the new object's identifier back into the request. This differs
  // from copyFromStruct, which leaves the request's identifier as it was.
  QZCRelease* release = build<QZCRelease>(&request);
  EXPECT_TRUE(sameId(request.id, *release->_get_id()));
  EXPECT_STREQ(release->_get_name(), "R7");
  EXPECT_EQ(release->_get_osrelCompId(), component_);
  EXPECT_TRUE(holds(*QZCRelease::get_classExtent(), release));
  // Building the release also makes its first version. The SID is the release name with ":1"
  // added, so "R7" gives "R7:1", and the version is frozen from the start.
  QZCOVersion* trunk = release->_get_pTipOVer();
  ASSERT_NE(trunk, nullptr);
  EXPECT_STREQ(trunk->_get_SID(), "R7:1");
  EXPECT_EQ(trunk->isFrozen(nullptr), 1);

  // A name that fills its field without a NUL still makes a SID that fits its buffer.
  auto widest = zeroed<Release>();
  // The name field is 32 bytes wide and is read completely, so the SID has 32 + 2 = 34 characters
  // and needs 35 bytes with its NUL. The view below keeps only 31 characters of the name.
  std::memset(widest.name, 'W', sizeof(widest.name));
  QZCRelease* wide = build<QZCRelease>(&widest);
  EXPECT_EQ(std::string(wide->_get_pTipOVer()->_get_SID()), std::string(32, 'W') + ":1");
  auto reply = zeroed<ReleaseView>();
  wide->copyToViewStruct(&reply);
  EXPECT_EQ(std::string(reply.name), std::string(31, 'W'));
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, WorkAreaRequestsComeBackFieldByField) {
  makeWorld("t");
  struct Case {
    const char* label;
    bool related;
  } cases[] = {{"with track and level", true}, {"bare", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each round gets its own track and level, as track_ is already linked to workArea_. The track
    // has a state and a user, so that the fields derived from it have something to show.
    QZCTrack* track = make<QZCTrack>();
    track->_set_state("open");
    track->_set_osrelUserId(user_);
    QZCLevel* level = make<QZCLevel>();
    auto request = zeroed<WorkArea>();
    request.id = OIDstructure{999, 9, 9, 9};
    // The user, the release identifier, the track state and the release name are not taken from a
    // request. They get values that match no object here, so any of them showing up in the reply
    // would be noticed.
    request.trackUserId = OIDstructure{888, 0, 0, 0};
    request.osrelReleaseId = OIDstructure{777, 0, 0, 0};
    fill(request.name, "area");
    fill(request.trackState, "ignored");
    fill(request.releaseName, "ignored");
    if (c.related) {
      request.osrelTrackId = *track->_get_id();
      request.osrelLevelId = *level->_get_id();
    }
    // The release comes from the argument, not from the record: the request names 777, and the
    // area still ends up in release_.
    QZCWorkArea* area = build<QZCWorkArea>(&request, release_);
    EXPECT_TRUE(sameId(request.id, *area->_get_id()));
    EXPECT_EQ(area->_get_osrelReleaseId(), release_);
    EXPECT_TRUE(holds(*QZCWorkArea::get_classExtent(), area));
    auto reply = zeroed<WorkArea>();
    area->copyToStruct(&reply);
    // The expected record starts from zeros and not from the request, because several of the
    // request's fields must not come back. In the bare case the track's user and state stay empty
    // although the request filled them.
    auto expected = zeroed<WorkArea>();
    expected.id = *area->_get_id();
    fill(expected.name, "area");
    expected.osrelReleaseId = *release_->_get_id();
    fill(expected.releaseName, "t");
    if (c.related) {
      expected.trackUserId = *user_->_get_id();
      expected.osrelTrackId = *track->_get_id();
      expected.osrelLevelId = *level->_get_id();
      fill(expected.trackState, "open");
    }
    expectSameFields(expected, reply);
  }
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, TheBranchPointFieldFindsKeepsOrClears) {
  makeWorld("t");
  release_->_set_name("R1");
  trunk_->_set_SID("R1:1");
  // A second version on the trunk, so that finding a SID means choosing between versions of the
  // release and not just taking the first.
  QZCOVersion* second = version("R1:2", trunk_, nullptr);
  // The cases run in this order on one work area, and each starts from the result of the one
  // before. "R1:99" finds nothing and keeps second, the empty text clears the link, and "R1:1"
  // sets it again.
  struct {
    const char* sid;
    QZCOVersion* expected;
  } cases[] = {{"R1:2", second}, {"R1:99", second}, {"", nullptr}, {"R1:1", trunk_}};
  auto request = zeroed<WorkArea>();
  fill(request.name, "area");
  QZCWorkArea* area = build<QZCWorkArea>(&request, release_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    fill(request.branchPointSID, c.sid);
    area->copyFromStruct(&request);
    EXPECT_EQ(area->_get_osrelBranchPointId(), c.expected);
  }
  // A SID that fills the field without a NUL is read to its width and finds nothing.
  std::memset(request.branchPointSID, 'Z', sizeof(request.branchPointSID));
  area->copyFromStruct(&request);
  EXPECT_EQ(area->_get_osrelBranchPointId(), trunk_);
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, TrackRequestsComeBackFieldByField) {
  makeWorld("t");
  // A new work area is needed because workArea_ already has track_ linked to it.
  QZCWorkArea* area = make<QZCWorkArea>();
  auto request = zeroed<Track>();
  request.id = OIDstructure{999, 9, 9, 9};
  request.osrelWorkAreaId = *area->_get_id();
  request.osrelReleaseId = *release_->_get_id();
  request.osrelDefectId = *defect_->_get_id();
  request.osrelUserId = *user_->_get_id();
  fill(request.name, "T9");
  fill(request.state, "open");
  fill(request.target, "target");
  fill(request.actual, "actual");
  fill(request.addDate, "2026-12-19");
  fill(request.lastUpdate, "2026-12-20");
  QZCTrack* track = build<QZCTrack>(&request);
  EXPECT_TRUE(sameId(request.id, *track->_get_id()));
  EXPECT_EQ(area->_get_osrelTrackId(), track);
  EXPECT_TRUE(holds(*QZCTrack::get_classExtent(), track));
  auto reply = zeroed<Track>();
  track->copyToStruct(&reply);
  // The request can serve as the expected record as it stands, because building has already
  // replaced its identifier 999 with the track's own.
  expectSameFields(request, reply);

  // Zero identifiers keep every relationship (rule B); another release moves the track.
  QZCRelease* other = make<QZCRelease>();
  // The record is zero but for the name. Identifiers and texts are treated differently: a zero
  // identifier means no change, while an empty text is taken over and clears the stored one.
  auto change = zeroed<Track>();
  fill(change.name, "T9");
  track->copyFromStruct(&change);
  EXPECT_EQ(track->_get_osrelReleaseId(), release_);
  EXPECT_EQ(track->_get_osrelWorkAreaId(), area);
  EXPECT_EQ(track->_get_state(), nullptr) << "an empty text clears";
  // Only the release is named. The change record still has zeros for the other identifiers, so the
  // defect must be unaffected by the move.
  change.osrelReleaseId = *other->_get_id();
  track->copyFromStruct(&change);
  EXPECT_EQ(track->_get_osrelReleaseId(), other);
  // Moving the track must also take it out of the old release's set, or the track would be listed
  // under two releases.
  EXPECT_FALSE(holds(release_->_get_osrelTracks(), track));
  EXPECT_EQ(track->_get_osrelDefectId(), defect_);
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, LevelRequestsComeBackFieldByField) {
  makeWorld("t");
  QZCWorkArea* area = make<QZCWorkArea>();
  auto request = zeroed<Level>();
  request.id = OIDstructure{999, 9, 9, 9};
  fill(request.name, "L9");
  request.osrelReleaseId = *release_->_get_id();
  request.osrelUserId = *user_->_get_id();
  request.osrelWorkAreaId = *area->_get_id();
  fill(request.addDate, "a");
  fill(request.commitDate, "c");
  fill(request.lastUpdate, "u");
  fill(request.state, "commit");
  fill(request.type, "type");
  // A negative size is passed through in both directions unchanged; no range is imposed on it.
  request.levelSize = -3;
  QZCLevel* level = build<QZCLevel>(&request);
  EXPECT_TRUE(sameId(request.id, *level->_get_id()));
  EXPECT_EQ(area->_get_osrelLevelId(), level);
  auto reply = zeroed<Level>();
  level->copyToStruct(&reply);
  expectSameFields(request, reply);

  // Unlike a release or a work area, a level accepts a change record without a name, and its name
  // becomes null. The zero identifiers leave user and release in place.
  auto change = zeroed<Level>();
  change.levelSize = 8;
  level->copyFromStruct(&change);
  EXPECT_EQ(level->_get_osrelUserId(), user_);
  EXPECT_EQ(level->_get_osrelReleaseId(), release_);
  EXPECT_EQ(level->_get_levelSize(), 8);
  EXPECT_EQ(level->_get_name(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, LevelMemberRequestsComeBackFieldByField) {
  makeWorld("t");
  // With an empty SID the member gets no object version. "t" is the SID makeWorld gives its
  // versions, so the second round finds one. The state of track_ is "t" too, so the rule for fix
  // tracks does not come into play.
  for (const char* sid : {"", "t"}) {
    SCOPED_TRACE(sid);
    auto request = zeroed<LevelMember>();
    request.osrelLevelId = *level_->_get_id();
    request.osrelTrackId = *track_->_get_id();
    fill(request.oVersionSID, sid);
    // The record is copied before building because a level member, unlike the other kinds, must
    // leave the whole request as it was. The same request then serves as the expected record.
    const auto before = request;
    QZCLevelMember* member = build<QZCLevelMember>(&request);
    EXPECT_EQ(std::memcmp(&before, &request, sizeof(request)), 0) << "nothing is written back";
    EXPECT_EQ(member->_get_osrelTrackId(), track_);
    EXPECT_EQ(member->_get_osrelLevelId(), level_);
    EXPECT_TRUE(holds(level_->_get_osrelLevelMembers(), member));
    auto reply = zeroed<LevelMember>();
    member->copyToStruct(&reply);
    expectSameFields(request, reply);
  }
  EXPECT_TRUE(commits());
}

// A fix track's member refers to the latest frozen version of the track's work area.
TEST_F(TransferRecordsTest, AFixTracksMemberTakesTheLatestFrozenVersion) {
  makeWorld("t");
  track_->_set_state("fix");
  areaVersion_->_set_frozen(1);
  // The newer version is left unfrozen on purpose: the latest version and the latest frozen
  // version are now different objects, so taking the wrong one is noticed.
  QZCOVersion* open = version("open", areaVersion_, workArea_);
  open->_set_SID("wa:2");
  EXPECT_EQ(workArea_->getLatestFrozenOVersion(), areaVersion_);
  auto request = zeroed<LevelMember>();
  request.osrelLevelId = *level_->_get_id();
  request.osrelTrackId = *track_->_get_id();
  QZCLevelMember* member = build<QZCLevelMember>(&request);
  EXPECT_EQ(member->_get_workAreaOVersion(), areaVersion_);
  EXPECT_EQ(member->_get_osrelOVersionId(), nullptr) << "an empty SID links no version";
  // Now neither version in the work area is frozen. The search has to end with null and must not
  // go on to trunk_, which comes before areaVersion_ in the chain but belongs to no work area.
  areaVersion_->_set_frozen(0);
  EXPECT_EQ(workArea_->getLatestFrozenOVersion(), nullptr) << "the walk left the work area";
  EXPECT_TRUE(commits());
}

// A text that fills its whole field is read to the width and no further; written back it
// keeps width - 1 characters.
TEST_F(TransferRecordsTest, UnterminatedRequestTextsAreReadToTheirWidth) {
  auto request = zeroed<Track>();
  // The memsets cover the arrays to their last byte, so no NUL is left inside these fields. The
  // widths 32, 16 and 26 are what the texts read below must measure.
  std::memset(request.name, 'N', sizeof(request.name));
  std::memset(request.state, 'S', sizeof(request.state));
  std::memset(request.lastUpdate, 'U', sizeof(request.lastUpdate));
  QZCTrack* track = build<QZCTrack>(&request);
  EXPECT_EQ(std::string(track->_get_name()), std::string(32, 'N'));
  EXPECT_EQ(std::string(track->_get_state()), std::string(16, 'S'));
  EXPECT_EQ(std::string(track->_get_lastUpdate()), std::string(26, 'U'));
  auto reply = zeroed<Track>();
  track->copyToStruct(&reply);
  EXPECT_EQ(std::string(reply.name), std::string(31, 'N'));

  QZCRelease* release = make<QZCRelease>();
  auto full = zeroed<Release>();
  // Filling the whole record also puts nonsense into the identifiers. The two that name related
  // objects are therefore set again below, one to none and one to an object that does not exist.
  std::memset(&full, 'R', sizeof(full));
  full.osrelCompId = OIDstructure{0, 0, 0, 0};
  full.osrelUserId = OIDstructure{0x7FFFFFF0u, 0, 0, 0};
  release->copyFromStruct(&full);
  EXPECT_EQ(std::string(release->_get_name()), std::string(32, 'R'));
  EXPECT_EQ(std::string(release->_get_outputVersions()), std::string(64, 'R'));
  EXPECT_EQ(release->_get_osrelUserId(), nullptr) << "an unknown identifier clears (rule A)";
  EXPECT_TRUE(commits());
}

// A refused record throws the general kind naming record and field, and leaves everything as
// it was: no object is built, no identifier drawn, no relationship touched.
TEST_F(TransferRecordsTest, ARefusedRecordChangesNothing) {
  makeWorld("t");
  release_->_set_name("R1");
  // The search starts and ends at position 0, so this tests for a prefix: the report must begin
  // with the record and field, while the reason after them may be worded freely. An exception of
  // an unrelated type is not caught and fails the test.
  auto refusedWith = [](auto construct, const char* where) {
    try {
      construct();
      ADD_FAILURE() << where << " was not refused";
    } catch (const err_objectstore& refused) {
      EXPECT_EQ(std::string(refused.get_report()).rfind(where, 0), 0u) << refused.get_report();
    }
  };
  // A fix track's member needs a frozen version of the track's work area. This track has no work
  // area and so cannot supply one. It has to be made before the identifier is noted below.
  QZCTrack* fixWithoutArea = make<QZCTrack>();
  fixWithoutArea->_set_state("fix");
  // A throwaway object shows the identifier drawn last. Until the matching check below, nothing
  // else may make an object, or the difference would no longer be 1.
  const uint32_t before = make<QZCComp>()->_get_oid1();
  const uint32_t levelMembers = level_->_get_osrelLevelMembers().cardinality();
  const uint32_t workAreas = release_->_get_osrelWorkAreas().cardinality();

  auto release = zeroed<Release>();
  fill(release.description, "no name");
  refusedWith([&] { build<QZCRelease>(&release); }, "Release.name");
  auto area = zeroed<WorkArea>();
  refusedWith([&] { build<QZCWorkArea>(&area, release_); }, "WorkArea.name");
  // The level is valid, so the unknown track is the only reason for the refusal, and the report
  // has to name that field. The next two records likewise have one fault each.
  auto unknownTrack = zeroed<LevelMember>();
  unknownTrack.osrelLevelId = *level_->_get_id();
  unknownTrack.osrelTrackId = OIDstructure{0x7FFFFFF0u, 0, 0, 0};
  refusedWith([&] { build<QZCLevelMember>(&unknownTrack); }, "LevelMember.osrelTrackId");
  // The level identifier stays zero here. For a new member a zero level is refused, whereas in a
  // change record for a track or level a zero identifier just keeps what is there.
  auto unknownLevel = zeroed<LevelMember>();
  unknownLevel.osrelTrackId = *track_->_get_id();
  refusedWith([&] { build<QZCLevelMember>(&unknownLevel); }, "LevelMember.osrelLevelId");
  auto fix = zeroed<LevelMember>();
  fix.osrelLevelId = *level_->_get_id();
  fix.osrelTrackId = *fixWithoutArea->_get_id();
  refusedWith([&] { build<QZCLevelMember>(&fix); }, "LevelMember.osrelTrackId");

  // The next identifier follows directly on the one noted above, so none of the five refused
  // records used one up.
  EXPECT_EQ(make<QZCComp>()->_get_oid1(), before + 1) << "no identifier was drawn";
  EXPECT_EQ(level_->_get_osrelLevelMembers().cardinality(), levelMembers);
  EXPECT_EQ(release_->_get_osrelWorkAreas().cardinality(), workAreas);
  EXPECT_EQ(fixWithoutArea->_get_osrelLevelMembers().cardinality(), 0u);

  // A change request that would take the release's name away changes none of its fields.
  auto stored = zeroed<Release>();
  release_->copyToStruct(&stored);
  // The change starts from the release's own record. Besides the missing name it has a new
  // description and no component, both of which would show if anything were copied before the name
  // is checked.
  auto change = stored;
  change.name[0] = '\0';
  fill(change.description, "changed");
  change.osrelCompId = OIDstructure{0, 0, 0, 0};
  refusedWith([&] { release_->copyFromStruct(&change); }, "Release.name");
  auto after = zeroed<Release>();
  release_->copyToStruct(&after);
  EXPECT_EQ(std::memcmp(&after, &stored, sizeof(stored)), 0);
  // A zero component identifier clears the link of a release, so finding the release still in the
  // component's set shows that the refusal came before the relationships were handled.
  EXPECT_TRUE(holds(component_->_get_osrelReleases(), release_));

  auto areaChange = zeroed<WorkArea>();
  workArea_->copyToStruct(&areaChange);
  areaChange.name[0] = '\0';
  refusedWith([&] { workArea_->copyFromStruct(&areaChange); }, "WorkArea.name");
  EXPECT_STREQ(workArea_->_get_name(), "t");
  EXPECT_EQ(workArea_->_get_osrelBranchPointId(), trunk_);
  EXPECT_TRUE(commits());
}

TEST_F(TransferRecordsTest, ARefusedRecordGivesItsStorageBack) {
  // The segment is asked for with the size of the class, so that the count is taken where releases
  // of this size are stored.
  os_segment* segment = QZCRelease::segmentOf(static_cast<int>(sizeof(QZCRelease)))->getSegment();
  const uint32_t allocations = segment->get_n_allocations();
  auto release = zeroed<Release>();
  // The record has no name, so the constructor throws after storage has been obtained. When a
  // constructor called by new throws, the language calls the matching operator delete, and no
  // object is left to free by hand.
  EXPECT_THROW(build<QZCRelease>(&release), err_objectstore);
  // The count is compared after the commit, so storage still held by the finished transaction
  // would show. If the commit fails the number means nothing, hence the ASSERT.
  ASSERT_TRUE(commits());
  EXPECT_EQ(segment->get_n_allocations(), allocations);
}

}  // namespace
