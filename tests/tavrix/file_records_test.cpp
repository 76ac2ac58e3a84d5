// The records of files, check-out records, changes and paths: every writer stays inside its
// record and its fields and traces itself, request records come back field by field, views
// carry the texts of the related objects, a reply switches the object version only while it
// writes, and malformed requests are read within their fields or refused with nothing made.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/exceptions.h"
#include "transfer_test.h"
#include "ulvane/trace.h"

namespace {

using namespace tavrix_test;
using namespace transfer_test;

bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return ky_transfer::sameId(a, b);
}

// The memset clears the padding as well as the fields, whatever constructor Record has, so two
// records made here can be compared whole with memcmp. The cast to void pointer marks the raw
// write as intended for types that are not trivial.
template <class Record>
std::unique_ptr<Record> zeroedOnHeap() {
  auto record = std::make_unique<Record>();
  std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
  return record;
}

// Tests call makeWorld before they run anything from writers(), because the writers go through
// pointers that are null until then. The objects are linked the way the views walk them, so a test
// can rename one object or cut one link and see just the texts that depend on it change.
class FileRecordsTest : public FamilyTest {
 protected:
  // A file with a part, a path, a component, a release, a change record and a check-out
  // record, every text taken from text.
  void makeWorld(const std::string& text) {
    const char* t = text.c_str();
    release_ = make<QZCRelease>();
    release_->_set_name(t);
    component_ = make<QZCComp>();
    component_->_set_name(t);
    user_ = make<QZCUser>();
    user_->_set_login(t);
    user_->_set_name(t);
    user_->_set_area(t);
    area_ = make<QZCWorkArea>();
    area_->_set_name(t);
    defect_ = make<QZCDefect>();
    // The braces deduce a single pointer-to-member type, so only setters of this class with the
    // same signature can join the list; one that takes another type needs a call of its own.
    for (auto setter : {&QZCDefect::_set_prefix, &QZCDefect::_set_name, &QZCDefect::_set_reference,
                        &QZCDefect::_set_abstract, &QZCDefect::_set_type}) {
      (defect_->*setter)(t);
    }
    track_ = make<QZCTrack>();
    track_->_set_name(t);
    // The change has no direct link to the defect and reaches it through the track, so cutting
    // this link empties the defect's texts in the change's views.
    track_->_set_osrelDefectId(defect_);
    level_ = make<QZCLevel>();
    level_->_set_name(t);
    path_ = make<QZCPath>();
    path_->_set_name(t);
    // The part gets no type name and no version here, so replies show a zero version number until
    // a test adds them.
    part_ = make<KYPart>();
    file_ = make<QZCFile>();
    for (auto setter : {&QZCFile::_set_addDate, &QZCFile::_set_dropDate, &QZCFile::_set_lastUpdate,
                        &QZCFile::_set_fmode}) {
      (file_->*setter)(t);
    }
    // A file holds its part as a collector. A collector that is not a part is accepted here too,
    // but then the part's fields in the reply stay zero.
    file_->_set_osrelCollectorId(part_);
    file_->_set_osrelPathId(path_);
    file_->_set_osrelCompId(component_);
    file_->_set_osrelReleaseId(release_);
    change_ = make<QZCChange>();
    change_->_set_type(t);
    change_->_set_osrelPathId(path_);
    change_->_set_osrelTrackId(track_);
    // The change is given no release or component of its own, so those names can reach its views
    // only through this file.
    change_->_set_osrelFileId(file_);
    change_->_set_osrelLevelId(level_);
    change_->_set_osrelUserId(user_);
    filesOut_ = make<QZCFilesOut>();
    for (auto setter : {&QZCFilesOut::_set_checkedOut, &QZCFilesOut::_set_checkOutDate,
                        &QZCFilesOut::_set_versionModified}) {
      (filesOut_->*setter)(t);
    }
    filesOut_->_set_osrelFileId(file_);
    filesOut_->_set_osrelUserId(user_);
    filesOut_->_set_osrelWorkAreaId(area_);
  }

  // The name must be the exact text the writer traces, since the trace test looks for it followed
  // by an opening bracket and the record's address. Running the function calls the writer on a
  // record whose bounds are checked.
  struct Writer {
    const char* name;
    std::function<void()> runGuarded;
  };

  // Record has to be named by the caller, while Write is deduced. The callable is captured by
  // value, so it outlives this call, but the fixture pointer inside it must still be valid when
  // the writer runs.
  template <class Record, class Write>
  static Writer writer(const char* name, Write write) {
    return {name, [write] { expectWrittenWithin<Record>(write); }};
  }

  // The lambdas capture the fixture and read its members when they run, not when the list is
  // built, so links changed in between are seen.
  std::vector<Writer> writers() {
    return {
        writer<File>("QZCFile::copyToStruct", [this](File* r) { file_->copyToStruct(r, nullptr); }),
        writer<FilesOut>("QZCFilesOut::copyToStruct",
                         [this](FilesOut* r) { filesOut_->copyToStruct(r); }),
        writer<FilesOutView>("QZCFilesOut::copyToViewStruct",
                             [this](FilesOutView* r) { filesOut_->copyToViewStruct(r); }),
        writer<Change>("QZCChange::copyToStruct", [this](Change* r) { change_->copyToStruct(r); }),
        writer<ChangeView>("QZCChange::copyToViewStruct",
                           [this](ChangeView* r) { change_->copyToViewStruct(r); }),
        writer<BchangeView>("QZCChange::copyToBViewStruct",
                            [this](BchangeView* r) { change_->copyToBViewStruct(r); }),
        writer<ChangeExtractView>(
            "QZCChange::copyToExtractViewStruct",
            [this](ChangeExtractView* r) { change_->copyToExtractViewStruct(r); }),
        writer<Path>("QZCPath::copyToStruct", [this](Path* r) { path_->copyToStruct(r); }),
    };
  }

  QZCRelease* release_ = nullptr;
  QZCComp* component_ = nullptr;
  QZCUser* user_ = nullptr;
  QZCWorkArea* area_ = nullptr;
  QZCDefect* defect_ = nullptr;
  QZCTrack* track_ = nullptr;
  QZCLevel* level_ = nullptr;
  QZCPath* path_ = nullptr;
  KYPart* part_ = nullptr;
  QZCFile* file_ = nullptr;
  QZCChange* change_ = nullptr;
  QZCFilesOut* filesOut_ = nullptr;
};

// Every text is longer than the widest field, so every writer cuts every text it writes.
TEST_F(FileRecordsTest, EveryWriterStaysInsideItsRecordAndItsFields) {
  makeWorld(std::string(40000, 'x'));
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    w.runGuarded();
  }
  auto path = zeroed<Path>();
  path_->copyToStruct(&path);
  // The name field is 196 bytes wide and its last byte is kept for the NUL, so 40000 characters
  // are cut to 195.
  EXPECT_EQ(std::string(path.name), std::string(195, 'x'));
  EXPECT_TRUE(commits());
}

TEST_F(FileRecordsTest, WritersTraceTheirEntryAndExit) {
  makeWorld("t");
  QZCOVersion* version = make<QZCOVersion>();
  version->_set_SID("t:3");
  const std::vector<Writer> all = writers();
  const std::string trace = family_ + ".trace";
  // The variables must be set before traceInit, which takes the trace settings from them. The
  // objects and the list are made beforehand, so their making is not traced to this file.
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", trace.c_str(), 1);
  traceInit();
  for (const Writer& w : all) w.runGuarded();
  auto file = zeroedOnHeap<File>();
  // One more call, this time with an object version, gives the last pair of lines, where the
  // version's SID stands in place of the null mark.
  file_->copyToStruct(file.get(), version);
  // Environment settings belong to the whole process, so without this reset later tests would go
  // on tracing.
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // Other traced calls may write lines between a writer's entry and exit. Keeping only the
    // writers' lines restores the strict pairs; copyToConfigStruct has to be named because its
    // lines match the first condition too.
    if (line.find("::copyTo") != std::string::npos &&
        line.find("copyToConfigStruct") == std::string::npos) {
      lines.push_back(line);
    }
  }
  std::remove(trace.c_str());
  // Eight writers give 16 lines and the extra call two more, 18 in all. This asserts rather than
  // expects because the checks below index into the lines.
  ASSERT_EQ(lines.size(), 2 * all.size() + 2);
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string entry = std::string(all[i].name) + "(0x";
    EXPECT_NE(lines[2 * i].find(entry), std::string::npos) << lines[2 * i];
    EXPECT_EQ(lines[2 * i].find("exit"), std::string::npos) << lines[2 * i];
    EXPECT_NE(lines[2 * i + 1].find(entry), std::string::npos) << lines[2 * i + 1];
    EXPECT_NE(lines[2 * i + 1].find(") exit"), std::string::npos) << lines[2 * i + 1];
  }
  // The file's entry names the object version, "*NULL*" for none.
  EXPECT_NE(lines[0].find(",*NULL*)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2 * all.size()].find(",t:3)"), std::string::npos) << lines[2 * all.size()];
}

TEST_F(FileRecordsTest, AnEmptyObjectGivesZerosButForItsIdentifier) {
  QZCFile* file = make<QZCFile>();
  auto record = zeroedOnHeap<File>();
  // Filling the record with 0xEE first makes every byte the writer skips show up in the
  // comparison, padding included.
  std::memset(static_cast<void*>(record.get()), 0xEE, sizeof(File));
  file->copyToStruct(record.get(), nullptr);
  auto expected = zeroedOnHeap<File>();
  expected->id = *file->_get_id();
  EXPECT_EQ(std::memcmp(record.get(), expected.get(), sizeof(File)), 0);

  QZCPath* path = make<QZCPath>();
  auto pathRecord = zeroed<Path>();
  std::memset(static_cast<void*>(&pathRecord), 0xEE, sizeof(pathRecord));
  path->copyToStruct(&pathRecord);
  auto expectedPath = zeroed<Path>();
  expectedPath.id = *path->_get_id();
  EXPECT_EQ(std::memcmp(&pathRecord, &expectedPath, sizeof(expectedPath)), 0);

  auto change = zeroed<BchangeView>();
  std::memset(static_cast<void*>(&change), 0xEE, sizeof(change));
  make<QZCChange>()->copyToBViewStruct(&change);
  // Unlike the file and path records, this view carries no identifier of the object that writes
  // it, so an empty change leaves it wholly zero. The same holds for the check-out view below.
  auto noChange = zeroed<BchangeView>();
  EXPECT_EQ(std::memcmp(&change, &noChange, sizeof(noChange)), 0);
  auto out = zeroed<FilesOutView>();
  std::memset(static_cast<void*>(&out), 0xEE, sizeof(out));
  make<QZCFilesOut>()->copyToViewStruct(&out);
  auto noOut = zeroed<FilesOutView>();
  EXPECT_EQ(std::memcmp(&out, &noOut, sizeof(noOut)), 0);
  EXPECT_TRUE(commits());
}

TEST_F(FileRecordsTest, TheFileReplyCarriesTheFileAndItsPart) {
  makeWorld("t");
  file_->_set_fmode("0644");
  file_->_set_configField0("t");
  auto record = zeroedOnHeap<File>();
  file_->copyToStruct(record.get(), nullptr);
  EXPECT_TRUE(sameId(record->id, *file_->_get_id()));
  // The reply names the part twice, by its identifier and by the OID kept in its OID object, and
  // the two are read from different places.
  EXPECT_TRUE(sameId(record->partId, *part_->_get_id()));
  EXPECT_TRUE(sameId(record->partOID, part_->_get_OID()->OID));
  EXPECT_TRUE(sameId(record->osrelPathId, *path_->_get_id()));
  EXPECT_TRUE(sameId(record->osrelCompId, *component_->_get_id()));
  EXPECT_TRUE(sameId(record->osrelReleaseId, *release_->_get_id()));
  EXPECT_STREQ(record->fmode, "0644");
  EXPECT_STREQ(record->addDate, "t");
  EXPECT_EQ(record->versionId, 0) << "the part has no version here";
  EXPECT_STREQ(record->remarks, "");
  EXPECT_STREQ(record->confFields.slot[0], "t");
  // Without a part the part's fields stay zero.
  file_->_set_osrelCollectorId(make<KYCollectorClass>());
  // The record still holds the part's identifiers from the first write, so the zeros below show
  // that the writer clears them itself.
  file_->copyToStruct(record.get(), nullptr);
  EXPECT_TRUE(ky_transfer::isNone(record->partId));
  EXPECT_TRUE(ky_transfer::isNone(record->partOID));
  EXPECT_TRUE(commits());
}

// An object version given by the caller is current only while the reply is written, even when
// it is a sibling of the current one with the same sequence number.
TEST_F(FileRecordsTest, TheFileReplyLeavesTheCurrentObjectVersionCurrent) {
  makeWorld("t");
  QZCOVersion* trunk = make<QZCOVersion>();
  QZCOVersion* sibling = make<QZCOVersion>();
  // With equal sequence numbers the two versions can be told apart only by identity. Restoring the
  // old version by its sequence number could leave the sibling current.
  sibling->_set_sidSequence(trunk->_get_sidSequence());
  QZCContext::setContext(release_, nullptr, trunk);
  auto record = zeroedOnHeap<File>();
  // The three cases are a switch to another version, a switch to the one already current and no
  // switch at all. The cast gives the braced list one element type.
  for (QZCOVersion* version : {sibling, trunk, static_cast<QZCOVersion*>(nullptr)}) {
    file_->copyToStruct(record.get(), version);
    EXPECT_EQ(currentContext->getCurrentOVer(), trunk);
  }
  // Now no version is current, and the writer has to put back that null rather than leave the
  // sibling in place.
  QZCContext::setContext(nullptr, nullptr, nullptr);
  file_->copyToStruct(record.get(), sibling);
  EXPECT_EQ(currentContext->getCurrentOVer(), nullptr);
}

// Request record, object, reply record: the reply carries every field the request gave that
// the object keeps.
TEST_F(FileRecordsTest, RequestsComeBackFieldByField) {
  makeWorld("t");
  QZCPath* other = make<QZCPath>();
  other->_set_name("other/o.c");

  auto path = zeroed<Path>();
  path.id = OIDstructure{999, 9, 9, 9};
  fill(path.name, "dir/x.c");
  QZCPath* made = build<QZCPath>(&path);
  // The identifier 999 that the request brought is not kept: building the object writes its own
  // identifier back into the record, which is why the later comparison can include that field.
  EXPECT_TRUE(sameId(path.id, *made->_get_id()));
  auto pathReply = zeroed<Path>();
  made->copyToStruct(&pathReply);
  expectSameFields(path, pathReply);

  auto change = zeroed<Change>();
  change.osrelPathId = *other->_get_id();
  change.osrelTrackId = *track_->_get_id();
  change.osrelFileId = *file_->_get_id();
  change.osrelLevelId = *level_->_get_id();
  change.osrelUserId = *user_->_get_id();
  fill(change.type, "delta");
  QZCChange* changed = build<QZCChange>(&change);
  // The links are checked from the other end as well: the file and the track must list the new
  // change.
  EXPECT_TRUE(holds(file_->_get_osrelChanges(), changed));
  EXPECT_TRUE(holds(track_->_get_osrelChanges(), changed));
  auto changeReply = zeroed<Change>();
  changed->copyToStruct(&changeReply);
  expectSameFields(change, changeReply);
  // Zero identifiers keep every relationship; only the type changes.
  auto typeOnly = zeroed<Change>();
  fill(typeOnly.type, "other");
  changed->copyFromStruct(&typeOnly);
  changed->copyToStruct(&changeReply);
  // The expected record is the first request with only its type replaced, so an identifier that
  // the zeros had cleared would show as a difference.
  fill(change.type, "other");
  expectSameFields(change, changeReply);

  auto out = zeroed<FilesOut>();
  out.osrelFileId = *file_->_get_id();
  out.osrelUserId = *user_->_get_id();
  out.osrelWorkAreaId = *area_->_get_id();
  fill(out.checkedOut, "yes");
  fill(out.checkOutDate, "2026-12-19");
  fill(out.versionModified, "no");
  QZCFilesOut* checkedOut = build<QZCFilesOut>(&out);
  EXPECT_EQ(checkedOut->_get_osrelSeqFileId(), nullptr) << "a zero sequence file links none";
  auto outReply = zeroed<FilesOut>();
  checkedOut->copyToStruct(&outReply);
  expectSameFields(out, outReply);
  // The texts only: another file's identifier leaves the record's file.
  out.osrelFileId = OIDstructure{0, 0, 0, 0};
  fill(out.checkedOut, "no");
  checkedOut->copyFromStruct(&out);
  // The zero identifier means that no file is given, so the link stays, while the texts of the
  // same request are taken.
  EXPECT_EQ(checkedOut->_get_osrelFileId(), file_);
  EXPECT_EQ(checkedOut->isCheckedOut(), 0);

  auto file = zeroedOnHeap<File>();
  // The request starts as the file's own reply, so every field not edited below already agrees
  // with the object and the final comparison can cover the whole record.
  file_->copyToStruct(file.get(), nullptr);
  auto request = *file;
  request.id = OIDstructure{999, 9, 9, 9};
  request.osrelPathId = *other->_get_id();
  fill(request.addDate, "a");
  fill(request.fmode, "");
  file_->copyFromStruct(&request, 3);
  EXPECT_TRUE(sameId(request.id, *file_->_get_id()));
  EXPECT_EQ(file_->_get_fmode(), nullptr) << "an empty text clears";
  EXPECT_EQ(file_->_get_osrelPathId(), other);
  // The file has moved to the other path, but an old path lives on as long as something still
  // names it, here change_. The malformed request test below shows it vanish once the last link is
  // gone.
  EXPECT_NE(QZCPath::getByName("t"), nullptr) << "the change record still names the old path";
  auto reply = zeroedOnHeap<File>();
  file_->copyToStruct(reply.get(), nullptr);
  expectSameFields(request, *reply);
  // The same record again changes nothing.
  file_->copyFromStruct(reply.get(), 3);
  auto again = zeroedOnHeap<File>();
  file_->copyToStruct(again.get(), nullptr);
  EXPECT_EQ(std::memcmp(again.get(), reply.get(), sizeof(File)), 0);
  EXPECT_TRUE(commits());
}

// A version number in a request finds its version; one that no version has finds none. A
// check-out record takes what its number finds, 0 too; a change record keeps its version for
// 0. Every reply carries the number of the version held, and a file's its tip version's.
TEST_F(FileRecordsTest, VersionNumbersFindTheirVersionsAndComeBackInEveryReply) {
  makeWorld("t");
  QZCVersion* first = makeVersion<QZCVersion>();
  QZCVersion* second = makeVersion<QZCVersion>();
  // Zero stands for no version in requests and replies, so the cases below differ only if real
  // versions have other numbers.
  ASSERT_NE(first->getId(), 0);
  ASSERT_NE(second->getId(), 0);
  // Going past the larger number ensures that neither version has it: numbers 4 and 5 would give
  // 1005.
  const int32_t unknown = std::max(first->getId(), second->getId()) + 1000;
  const auto numberOf = [](const QZCVersion* version) {
    return version != nullptr ? version->getId() : 0;
  };

  const struct {
    int32_t number;
    QZCVersion* found;
  } checkOuts[] = {{first->getId(), first}, {0, nullptr}, {unknown, nullptr}};
  for (const auto& c : checkOuts) {
    SCOPED_TRACE(c.number);
    auto request = zeroed<FilesOut>();
    request.versionId = c.number;
    QZCFilesOut* out = build<QZCFilesOut>(&request);
    EXPECT_EQ(out->_get_osrelVersionId(), c.found);
    if (c.found != nullptr) {
      // The link runs both ways: the version found must point back to the check-out record.
      EXPECT_EQ(c.found->_get_osrelFilesOutId(), out);
    }
    EXPECT_EQ(out->_get_versionId(), numberOf(c.found));
    auto reply = zeroed<FilesOut>();
    out->copyToStruct(&reply);
    EXPECT_EQ(reply.versionId, numberOf(c.found));
    auto view = zeroed<FilesOutView>();
    out->copyToViewStruct(&view);
    EXPECT_EQ(view.versionId, numberOf(c.found));
  }

  auto made = zeroed<Change>();
  made.versionId = first->getId();
  // The change starts with the first version, so the first case of the loop has to replace a link
  // and not just set one.
  QZCChange* change = build<QZCChange>(&made);
  EXPECT_EQ(change->_get_osrelVersionId(), first);
  EXPECT_TRUE(holds(first->_get_osrelChanges(), change));
  const struct {
    int32_t number;
    QZCVersion* held;
  } changes[] = {{second->getId(), second}, {0, second}, {unknown, nullptr}};
  // The same change goes through all cases, so each starts from what the last one left: the second
  // version replaces the first, 0 keeps it and the unknown number clears it. Reordering the cases
  // changes what they prove.
  for (const auto& c : changes) {
    SCOPED_TRACE(c.number);
    auto request = zeroed<Change>();
    request.versionId = c.number;
    change->copyFromStruct(&request);
    EXPECT_EQ(change->_get_osrelVersionId(), c.held);
    EXPECT_FALSE(holds(first->_get_osrelChanges(), change));
    EXPECT_EQ(change->_get_versionId(), numberOf(c.held));
    auto reply = zeroed<Change>();
    change->copyToStruct(&reply);
    EXPECT_EQ(reply.versionId, numberOf(c.held));
    auto view = zeroed<ChangeView>();
    change->copyToViewStruct(&view);
    EXPECT_EQ(view.versionId, numberOf(c.held));
    auto bview = zeroed<BchangeView>();
    change->copyToBViewStruct(&bview);
    EXPECT_EQ(bview.versionId, numberOf(c.held));
  }

  // Writing a null tip after a real one checks that the reply gives 0 when the file holds no tip
  // version.
  for (QZCVersion* tip : {first, static_cast<QZCVersion*>(nullptr)}) {
    file_->_set_osrelTipVersionId(tip);
    auto reply = zeroedOnHeap<File>();
    file_->copyToStruct(reply.get(), nullptr);
    EXPECT_EQ(reply->tipVersionId, numberOf(tip));
  }
  EXPECT_TRUE(commits());
}

TEST_F(FileRecordsTest, ViewsCarryTheTextsOfTheRelatedObjects) {
  makeWorld("t");
  // Each object now gets a text of its own, so a view that took a text from the wrong object would
  // fail, which the shared text of makeWorld could not show.
  release_->_set_name("R1");
  component_->_set_name("comp");
  user_->_set_login("jo");
  user_->_set_name("Jo Doe");
  user_->_set_area("area9");
  area_->_set_name("wa1");
  defect_->_set_prefix("d");
  defect_->_set_name("17");
  track_->_set_name("T1");
  level_->_set_name("L1");
  path_->_set_name("src/main.c");

  auto out = zeroed<FilesOutView>();
  filesOut_->copyToViewStruct(&out);
  EXPECT_TRUE(sameId(out.osrelFileId, *file_->_get_id()));
  EXPECT_STREQ(out.releaseName, "R1");
  EXPECT_STREQ(out.userLogin, "jo");
  EXPECT_STREQ(out.userName, "Jo Doe");
  EXPECT_STREQ(out.userArea, "area9");
  EXPECT_STREQ(out.workAreaName, "wa1");
  EXPECT_STREQ(out.versionModified, "t");

  auto view = zeroed<BchangeView>();
  change_->copyToBViewStruct(&view);
  EXPECT_STREQ(view.trackName, "T1");
  EXPECT_STREQ(view.defectPrefix, "d");
  EXPECT_STREQ(view.defectName, "17");
  EXPECT_STREQ(view.releaseName, "R1");
  EXPECT_STREQ(view.pathName, "src/main.c");
  EXPECT_STREQ(view.levelName, "L1");
  EXPECT_STREQ(view.componentName, "comp");
  EXPECT_TRUE(sameId(view.osrelUserId, *user_->_get_id()));
  auto plain = zeroed<ChangeView>();
  change_->copyToViewStruct(&plain);
  EXPECT_STREQ(plain.pathName, "src/main.c");

  // A track without a defect leaves the defect's texts empty and writes the rest.
  track_->_set_osrelDefectId(nullptr);
  // The view is written a second time, so the empty name also shows that no text of the earlier
  // write is left behind.
  change_->copyToViewStruct(&plain);
  EXPECT_STREQ(plain.defectName, "");
  EXPECT_STREQ(plain.trackName, "T1");
  auto extract = zeroed<ChangeExtractView>();
  // At this point the change holds no version, and the extract view comes out all zero although
  // the change, its path and its file have texts. The 0xEE fill shows that the writer did the
  // clearing.
  std::memset(static_cast<void*>(&extract), 0xEE, sizeof(extract));
  change_->copyToExtractViewStruct(&extract);
  const auto zeros = zeroed<ChangeExtractView>();
  EXPECT_EQ(std::memcmp(&extract, &zeros, sizeof(extract)), 0);

  // The version held shows its object version's SID and its path, the file's part its type.
  ky_test::makeServerRoots();
  QZCOVersion* trunk = make<QZCOVersion>();
  trunk->_set_SID("R1:1");
  trunk->_set_osrelReleaseId(release_);
  // The object version has to be current before materialize runs, because nothing else ties the
  // part's new version to it, and the SID expected below comes from that tie.
  QZCContext::setContext(release_, nullptr, trunk);
  part_->_set_typeName("src");
  part_->materialize(nullptr, 3);
  auto* version = static_cast<QZCVersion*>(part_->latestVersion(nullptr));
  ASSERT_NE(version, nullptr);
  // This path differs from the one the file and the change name, so the check-out view can show
  // "src/seen.c" only by going through the version it holds.
  version->_set_osrelNuPathId(make<QZCPath>());
  version->_get_osrelNuPathId()->_set_name("src/seen.c");
  filesOut_->_set_osrelVersionId(version);
  change_->_set_osrelVersionId(version);
  // With the context cleared before the views are written, the SID must come from the version
  // itself and not from whatever version is current.
  QZCContext::setContext(nullptr, nullptr, nullptr);
  filesOut_->copyToViewStruct(&out);
  EXPECT_STREQ(out.versionSID, "R1:1");
  EXPECT_STREQ(out.pathName, "src/seen.c");
  change_->copyToViewStruct(&plain);
  EXPECT_STREQ(plain.versionSID, "R1:1");
  EXPECT_STREQ(plain.partTypeName, "src");
  change_->copyToBViewStruct(&view);
  EXPECT_STREQ(view.versionSID, "R1:1");
  EXPECT_STREQ(view.partTypeName, "src");
  EXPECT_TRUE(commits());
}

// A File record's part type must name a registered part class; a wrong or empty one is
// refused before anything is made: no identifier drawn, no file, no link.
TEST_F(FileRecordsTest, AFileRecordWithAWrongPartTypeIsRefusedWithNothingMade) {
  makeWorld("t");
  const uint32_t files = QZCFile::get_classExtent()->cardinality();
  // The first of two probes: each new component draws the next identifier number, so if the
  // refused requests draw none, the second probe is exactly one higher. A probe of 40 here must
  // give 41 later.
  const uint32_t before = make<QZCComp>()->_get_oid1();
  struct {
    const char* typeName;
    const char* reason;
  } cases[] = {{"", "a file needs the type of its part"},
               {"NoSuchClass", "no class has that name"},
               {"QZCUser", "the class is no part class"},
               {"KYCollectorClass", "the class is no part class"},
               // A version class has no record of its own: its collector's names it.
               {"QZCVersion", "no class has that name"}};
  // The last cases name real classes, but a user is no part, and a plain collector is refused here
  // even though a file accepts one through its setter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeName);
    auto record = zeroedOnHeap<File>();
    fill(record->typeName, c.typeName);
    // The release and the path are valid, so the type name is the only fault, and a file linked
    // before the refusal would show up among the release's files.
    record->osrelReleaseId = *release_->_get_id();
    record->osrelPathId = *path_->_get_id();
    // A plain try block is used because the report's text is compared too, so that each case is
    // refused for its own reason.
    try {
      build<QZCFile>(record.get());
      ADD_FAILURE() << "not refused";
    } catch (const err_objectstore& refused) {
      EXPECT_EQ(std::string(refused.get_report()), std::string("File.typeName: ") + c.reason);
    }
  }
  // A type name filling its field without a NUL is read to its width and names no class.
  auto unterminated = zeroedOnHeap<File>();
  std::memset(unterminated->typeName, 'K', sizeof(unterminated->typeName));
  EXPECT_THROW(build<QZCFile>(unterminated.get()), err_objectstore);
  EXPECT_EQ(make<QZCComp>()->_get_oid1(), before + 1) << "no identifier was drawn";
  EXPECT_EQ(QZCFile::get_classExtent()->cardinality(), files);
  // The one file left is the file made by makeWorld.
  EXPECT_EQ(release_->_get_osrelFiles().cardinality(), 1u);
  EXPECT_TRUE(commits());
}

// Texts that fill their fields are read to the width; unknown identifiers clear (rule A) or,
// under rule B, clear only when given.
TEST_F(FileRecordsTest, MalformedRequestsAreReadWithinTheirFields) {
  makeWorld("t");
  auto path = zeroed<Path>();
  // This fills the identifier as well as the name and leaves no NUL anywhere in the record, so
  // only the field's width of 196 can end the read. A reader keeps all 196 characters, while the
  // writer keeps 195 and a NUL.
  std::memset(&path, 'P', sizeof(path));
  QZCPath* made = build<QZCPath>(&path);
  EXPECT_EQ(std::string(made->_get_name()), std::string(196, 'P'));
  EXPECT_EQ(QZCPath::getByName(made->_get_name()), made);

  auto change = zeroed<Change>();
  std::memset(&change, 'C', sizeof(change));
  // Four bytes of 'C' would read as the version number 0x43434343; zero keeps version lookup out
  // of this case.
  change.versionId = 0;
  QZCChange* changed = build<QZCChange>(&change);
  EXPECT_EQ(std::string(changed->_get_type()), std::string(12, 'C'));
  EXPECT_EQ(changed->_get_osrelTrackId(), nullptr);
  EXPECT_EQ(changed->_get_osrelPathId(), nullptr);
  // This change has all its links, unlike the one just built, so the null file shows that a link
  // was really removed. A zero identifier would have kept it.
  change_->copyFromStruct(&change);
  EXPECT_EQ(change_->_get_osrelFileId(), nullptr) << "a given unknown identifier clears";
  EXPECT_FALSE(holds(file_->_get_osrelChanges(), change_));

  auto out = zeroed<FilesOut>();
  std::memset(&out, 'O', sizeof(out));
  out.versionId = 0;
  QZCFilesOut* checkedOut = build<QZCFilesOut>(&out);
  EXPECT_EQ(std::string(checkedOut->_get_checkedOut()), std::string(4, 'O'));
  EXPECT_EQ(std::string(checkedOut->_get_checkOutDate()), std::string(26, 'O'));
  EXPECT_EQ(checkedOut->_get_osrelFileId(), nullptr);
  EXPECT_EQ(checkedOut->_get_osrelSeqFileId(), nullptr);
  EXPECT_EQ(checkedOut->_get_osrelUserId(), nullptr);

  auto file = zeroedOnHeap<File>();
  std::memset(static_cast<void*>(file.get()), 'F', sizeof(File));
  file_->copyFromStruct(file.get(), 3);
  EXPECT_EQ(std::string(file_->_get_fmode()), std::string(8, 'F'));
  EXPECT_EQ(std::string(file_->_get_lastUpdate()), std::string(26, 'F'));
  EXPECT_EQ(file_->_get_osrelPathId(), nullptr);
  EXPECT_EQ(file_->_get_osrelReleaseId(), nullptr);
  // The path lost its link from change_ when that read its malformed record, and from file_ just
  // now, so the lookup by name finds nothing.
  EXPECT_EQ(QZCPath::getByName("t"), nullptr) << "nothing names the old path any more";
  EXPECT_TRUE(commits());
}

}  // namespace
