// The reply records of part versions: a source's version in the trunk and in a work area, an
// output of a compile event beside its input, texts longer than their fields, and a version
// whose part has no file in the release.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "palvox_records.h"
#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"
#include "support/record_checks.h"
#include "ulvane/trace.h"

namespace parts_test {
namespace {

// Without an object version the choice is left to seenVersion's own default. describe() uses that
// form after enter(ov) and then checks which object version the answer belongs to.
QZCVersion* seen(KYPart* part, QZCOVersion* ov = nullptr) {
  return seenVersion(part, ov);
}

// The memory comes raw from operator new and no constructor runs. Zeroing it means that a field a
// writer leaves alone reads as a zero id or an empty text, which the isZero and empty-string
// checks count on.
template <class Record>
Record* zeroedNew() {
  auto* record = static_cast<Record*>(operator new(sizeof(Record)));
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  return record;
}

// Records are large (Version is 33,500 bytes): each test keeps its own on the heap.
template <class Record>
struct Owned {
  Owned() : record(zeroedNew<Record>()) {}
  // Matches the plain operator new in zeroedNew: the block is freed without running a destructor
  // of Record.
  ~Owned() { operator delete(record); }
  // A copy would hold the same pointer, and the block would be freed twice.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Record* operator->() const { return record; }
  Record* record;
};

// True only when both oids and both families are zero, which is also the state of a fresh record
// whose id was never written.
bool isZero(const OIDstructure& id) {
  return id.oid1 == 0 && id.oid2 == 0 && id.oid1_family == 0 && id.oid2_family == 0;
}

// Compares the whole structure byte by byte; id is a reference, so sizeof id is the size of the
// structure. The object is dereferenced and must not be null.
bool sameId(const OIDstructure& id, const ADViewRoot* object) {
  const OIDstructure* want = object->_get_id();
  return std::memcmp(&id, want, sizeof id) == 0;
}

// Used for blocks of fields that have no text or id of their own to compare. A size of 0 gives
// true.
bool zeroBytes(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// SetUp fills what belongs to the file of part_ in the release: add date, mode, component, path
// and tip. describe() fills what belongs to one version. Keeping the two apart lets a test tell
// from which of them a record field was taken.
class VersionRecordsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    createErrorHandler();
    pErrorHandler->clear();
    QZCFile* file = part_->getFile(release_);
    file->_set_addDate("2026-01-02 03:04:05");
    file->_set_fmode("0644");
    component_ = make<QZCComp>();
    component_->_set_name("core");
    file->_set_osrelCompId(component_);
    filePath_ = make<QZCPath>();
    filePath_->_set_name("src/main.c");
    file->_set_osrelPathId(filePath_);
    // The tip is the version seen in r1_, while the trunk test describes the one of r2_, so SID
    // and tipSID are taken from two different versions.
    file->_set_osrelTipVersionId(seen(part_, r1_));
    user_ = make<QZCUser>();
    user_->_set_login("alice");
    parser_ = make<QZCParser>();
    parser_->_set_description("C includes");
  }
  void TearDown() override {
    pErrorHandler->clear();
    PartsTest::TearDown();
  }

  // The part's own version in the object version, described as the server stores a source.
  QZCVersion* describe(KYPart* part, QZCOVersion* ov, const char* pathName) {
    // Has to come before the setters: they write to the version of the object version entered
    // last, and seen(part) below looks from there too.
    enter(ov);
    // This path belongs to the version and comes out as nuPathName. The file keeps filePath_,
    // which comes out as pathName.
    QZCPath* path = make<QZCPath>();
    path->_set_name(pathName);
    part->_set_osrelNuPathId(path);
    part->_set_remarks("first cut");
    part->_set_changeDate("2026-02-03 04:05:06");
    part->_set_type("text");
    part->_set_verSize(1234);
    part->_set_tempName("main.tmp");
    part->_set_osrelUserId(user_);
    part->_set_osrelParserId(parser_);
    QZCVersion* version = seen(part);
    // Shows that the setters gave the part a version in ov itself, and that the answer is not an
    // earlier version still visible from there.
    EXPECT_EQ(version->getCurrentOVer(), ov);
    return version;
  }

  QZCComp* component_ = nullptr;
  QZCPath* filePath_ = nullptr;
  QZCUser* user_ = nullptr;
  QZCParser* parser_ = nullptr;
};

TEST_F(VersionRecordsTest, TrunkVersionAsRecordFileViewAndBuildView) {
  QZCVersion* version = describe(part_, r2_, "src/main.c");
  // The version of r1_ comes directly before the one of r2_, so its id is expected as
  // previousVersionId. Its own record, further down, has 0 there because nothing precedes it.
  QZCVersion* first = seen(part_, r1_);
  QZCFile* file = part_->getFile(release_);

  Owned<Version> record;
  version->copyToStruct(record.record);
  EXPECT_EQ(record->versionId, version->getId());
  EXPECT_EQ(record->previousVersionId, first->getId());
  EXPECT_TRUE(sameId(record->userId, user_));
  EXPECT_TRUE(sameId(record->parserId, parser_));
  EXPECT_TRUE(isZero(record->builderId)) << "no generating event";
  EXPECT_TRUE(isZero(record->workAreaId)) << "a trunk version";
  EXPECT_TRUE(sameId(record->fileId, file));
  EXPECT_TRUE(sameId(record->partId, part_));
  EXPECT_TRUE(sameId(record->releaseId, release_));
  EXPECT_STREQ(record->remarks, "first cut");
  EXPECT_STREQ(record->changeDate, "2026-02-03 04:05:06");
  EXPECT_STREQ(record->SID, r2_->_get_SID());
  EXPECT_STREQ(record->type, "text");
  EXPECT_EQ(record->verSize, 1234);
  EXPECT_STREQ(record->tempName, "main.tmp");
  EXPECT_STREQ(record->parms, "");

  Owned<Version> firstRecord;
  first->copyToStruct(firstRecord.record);
  EXPECT_EQ(firstRecord->previousVersionId, 0);

  Owned<VersionFileView> view;
  version->copyToFileViewStruct(view.record);
  EXPECT_EQ(view->versionId, version->getId());
  EXPECT_TRUE(sameId(view->fileId, file));
  EXPECT_TRUE(sameId(view->partId, part_));
  EXPECT_TRUE(sameId(view->releaseId, release_));
  EXPECT_TRUE(isZero(view->workAreaId));
  EXPECT_STREQ(view->workAreaName, "");
  EXPECT_STREQ(view->fileAddDate, "2026-01-02 03:04:05");
  // Only what follows the slash is stored: src/main.c gives main.c. The file's path and the
  // version's path have the same text in this test; WorkAreaVersionNamesItsWorkArea gives them
  // different ones.
  EXPECT_STREQ(view->baseName, "main.c");
  EXPECT_STREQ(view->pathName, "src/main.c");
  EXPECT_STREQ(view->nuPathName, "src/main.c");
  EXPECT_STREQ(view->releaseName, "R");
  EXPECT_STREQ(view->fmode, "0644");
  EXPECT_STREQ(view->compName, "core");
  EXPECT_STREQ(view->SID, r2_->_get_SID());
  EXPECT_STREQ(view->tipSID, file->_get_osrelTipVersionId()->getSID());
  // Keeps the comparison above from passing on two empty texts.
  EXPECT_STRNE(view->tipSID, "");
  EXPECT_STREQ(view->typeName, "src");

  Owned<FileContextView> node;
  // A relation is given but no related part. The relation counts only together with a related
  // part, so relType stays empty despite "InputTo".
  version->copyToBuildViewStruct(node.record, nullptr, "InputTo");
  EXPECT_STREQ(node->pathName, "src/main.c");
  EXPECT_STREQ(node->releaseName, "R");
  EXPECT_STREQ(node->parserDescription, "C includes");
  EXPECT_STREQ(node->builderDescription, "");
  EXPECT_STREQ(node->hasChildren, "no");
  EXPECT_STREQ(node->relBaseName, "") << "no related part";
  EXPECT_STREQ(node->relType, "") << "no related part";
  EXPECT_STREQ(node->typeName, "src");
  EXPECT_STREQ(node->workAreaChange, version->_get_workAreaChange());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(VersionRecordsTest, WorkAreaVersionNamesItsWorkArea) {
  // w1b_ is an object version of work area w1_, so the records must carry the id of w1_ and, in
  // both views, its name W1.
  QZCVersion* version = describe(part_, w1b_, "src/w1.c");
  Owned<Version> record;
  version->copyToStruct(record.record);
  EXPECT_TRUE(sameId(record->workAreaId, w1_));
  EXPECT_STREQ(record->SID, w1b_->_get_SID());
  EXPECT_TRUE(sameId(record->releaseId, release_));

  Owned<VersionFileView> view;
  version->copyToFileViewStruct(view.record);
  Owned<FileContextView> node;
  version->copyToBuildViewStruct(node.record, nullptr, nullptr);
  // make_tuple turns the character arrays into pointers, so both tuples have one type even where
  // the field lengths differ, as the braced list requires. The pointers lead into view and node,
  // which outlive the loop.
  for (const auto& [workAreaId, workAreaName, nuPathName] :
       {std::make_tuple(view->workAreaId, view->workAreaName, view->nuPathName),
        std::make_tuple(node->workAreaId, node->workAreaName, node->nuPathName)}) {
    EXPECT_TRUE(sameId(workAreaId, w1_));
    EXPECT_STREQ(workAreaName, "W1");
    EXPECT_STREQ(nuPathName, "src/w1.c");
  }
  EXPECT_STREQ(view->pathName, "src/main.c") << "the file's path, not the version's";
}

TEST_F(VersionRecordsTest, OutputBesideItsInput) {
  // The returned version is not needed here. The call gives part_ its contents and enters r2_,
  // where the output and its event are then made.
  describe(part_, r2_, "src/main.c");
  KYPart* output = newPart("obj");
  QZCPath* path = make<QZCPath>();
  path->_set_name("obj/main.o");
  output->_set_osrelNuPathId(path);
  // Called on the input with the output as argument. The event still has to be told its input,
  // which the addInputBuildObject call does.
  QZBuildEvent* compile = part_->addGeneratedByBuildEvent(output);
  ASSERT_NE(compile, nullptr);
  compile->addInputBuildObject(part_);
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_description("cc compile");
  // Builder and parameters are set on the event, not on the output. The version's records reach
  // them through the event that generates it, and for a source without such an event they stay
  // empty.
  compile->setBuilder(builder);
  compile->setOutputFileParms("-O2");
  QZCVersion* version = seen(output);

  Owned<Version> record;
  version->copyToStruct(record.record);
  EXPECT_TRUE(sameId(record->builderId, builder));
  EXPECT_STREQ(record->parms, "-O2");

  Owned<FileContextView> node;
  version->copyToBuildViewStruct(node.record, part_, nullptr);
  EXPECT_STREQ(node->builderDescription, "cc compile");
  EXPECT_STREQ(node->parms, "-O2");
  // The output has an input through its event, hence "yes"; the source in the trunk test has no
  // generating event and gets "no".
  EXPECT_STREQ(node->hasChildren, "yes");
  EXPECT_STREQ(node->relBaseName, "main.o") << "this version's base name";
  // With no relation given, the writer takes the one that the output itself answers for part_. The
  // check after it rules out that both are empty.
  EXPECT_STREQ(node->relType, output->getRelType(part_));
  EXPECT_STRNE(node->relType, "");

  // The same record is written a second time, so the given relation must replace the computed one
  // left from the first call.
  version->copyToBuildViewStruct(node.record, part_, "DependsOn");
  EXPECT_STREQ(node->relType, "DependsOn") << "the given relation comes first";
}

TEST_F(VersionRecordsTest, WritersTraceEntryAndExit) {
  QZCVersion* version = describe(part_, r2_, "src/main.c");
  const std::string trace = family_ + ".trace";
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", trace.c_str(), 1);
  // traceInit must follow the change of the variables for it to take effect. It is called again
  // after they are unset, so that tracing does not go on into later tests.
  traceInit();
  Owned<Version> record;
  version->copyToStruct(record.record);
  Owned<VersionFileView> view;
  version->copyToFileViewStruct(view.record);
  Owned<FileContextView> node;
  version->copyToBuildViewStruct(node.record, nullptr, nullptr);
  version->copyToBuildViewStruct(node.record, part_, "InputTo");
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // Lines of other traced functions are dropped; the index arithmetic below needs the writers'
    // lines alone.
    if (line.find("QZCVersion::copyTo") != std::string::npos) lines.push_back(line);
  }
  std::remove(trace.c_str());
  const char* const kWriters[] = {
      "QZCVersion::copyToStruct(0x", "QZCVersion::copyToFileViewStruct(0x",
      "QZCVersion::copyToBuildViewStruct(0x", "QZCVersion::copyToBuildViewStruct(0x"};
  // Four calls with one entry and one exit line each make eight lines.
  ASSERT_EQ(lines.size(), 2 * std::size(kWriters));
  for (size_t i = 0; i < std::size(kWriters); ++i) {
    EXPECT_NE(lines[2 * i].find(kWriters[i]), std::string::npos) << lines[2 * i];
    EXPECT_EQ(lines[2 * i].find("exit"), std::string::npos) << lines[2 * i];
    EXPECT_NE(lines[2 * i + 1].find(kWriters[i]), std::string::npos) << lines[2 * i + 1];
    EXPECT_NE(lines[2 * i + 1].find(") exit"), std::string::npos) << lines[2 * i + 1];
  }
  EXPECT_NE(lines[4].find(",0x00000000,*NULL*)"), std::string::npos) << lines[4];
  EXPECT_NE(lines[6].find(",InputTo)"), std::string::npos) << lines[6];
}

// Each over-long text is cut to its field with the NUL kept, and nothing is written outside
// the record.
struct Bounded {
  // Must equal the record class's kName; the field below must equal the field's name in the
  // layout. expectCut finds the rows by these names.
  const char* record;
  const char* field;
};

// Each row needs a source that OverLongTextsAreCutToTheirFields fills with the long text;
// lockedBy, for example, gets the login of the user on the part's files-out object.
const Bounded kBounded[] = {
    {"Version", "remarks"},
    {"Version", "tempName"},
    {"Version", "parms"},
    {"VersionFileView", "baseName"},
    {"VersionFileView", "pathName"},
    {"VersionFileView", "nuPathName"},
    {"VersionFileView", "typeName"},
    {"VersionFileView", "lockedBy"},
    {"VersionFileView", "compName"},
    {"FileContextView", "nuPathName"},
    {"FileContextView", "typeName"},
    {"FileContextView", "relBaseName"},
    {"FileContextView", "relType"},
    {"FileContextView", "builderDescription"},
    {"FileContextView", "parms"},
};

// Picks the rows of this record class, finds each field in the layout by name and reads the stored
// text in place at the field's offset.
template <class Record>
void expectCut(const Record* record, const std::string& text) {
  const TransferRecordDescriptor& layout = ky_test::layoutOf(Record::kName);
  for (const Bounded& bounded : kBounded) {
    if (std::strcmp(bounded.record, Record::kName) != 0) continue;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
      const TransferFieldDescriptor& field = layout.fields[i];
      if (std::strcmp(field.name, bounded.field) != 0) continue;
      const char* stored = reinterpret_cast<const char*>(record) + field.offset;
      // The width counts the NUL, so a field of width 16 must hold 15 characters. Reading up to
      // the first NUL also shows a missing one, as the text would then run on past the expected
      // length.
      EXPECT_EQ(std::string(stored), text.substr(0, field.width - 1))
          << Record::kName << "." << field.name;
    }
  }
}

TEST_F(VersionRecordsTest, OverLongTextsAreCutToTheirFields) {
  // Longer than the whole Version record, and so longer than any single field in it.
  const std::string text(40000, 'x');
  enter(r2_);
  QZCPath* path = make<QZCPath>();
  path->_set_name(text.c_str());
  part_->_set_osrelNuPathId(path);
  part_->_set_remarks(text.c_str());
  part_->_set_tempName(text.c_str());
  part_->_set_typeName(text.c_str());
  // SetUp tied this path and the component to the file of part_, so changing them in place is
  // enough to reach pathName, baseName and compName.
  filePath_->_set_name(text.c_str());
  component_->_set_name(text.c_str());
  KYPart* input = newPart("src");
  // Here part_ is the output and the new part its input, the reverse of OutputBesideItsInput: the
  // version under test needs a generating event to have a builder description and parameters.
  QZBuildEvent* compile = input->addGeneratedByBuildEvent(part_);
  ASSERT_NE(compile, nullptr);
  compile->addInputBuildObject(input);
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_description(text.c_str());
  compile->setBuilder(builder);
  compile->setOutputFileParms(text.c_str());
  QZCFilesOut* filesOut = make<QZCFilesOut>();
  QZCUser* user = make<QZCUser>();
  user->_set_login(text.c_str());
  filesOut->_set_osrelUserId(user);
  part_->_set_osrelFilesOutId(filesOut);
  QZCVersion* version = seen(part_);

  ky_test::expectWrittenWithin<Version>([&](Version* record) {
    version->copyToStruct(record);
    expectCut(record, text);
  });
  ky_test::expectWrittenWithin<VersionFileView>([&](VersionFileView* view) {
    version->copyToFileViewStruct(view);
    expectCut(view, text);
  });
  ky_test::expectWrittenWithin<FileContextView>([&](FileContextView* node) {
    // The input is passed so that the related fields are written at all. The long text goes in as
    // the relation for relType, and with no slash in it the base name is the whole text.
    version->copyToBuildViewStruct(node, input, text.c_str());
    expectCut(node, text);
  });
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// A part dropped from the release while a version of it remains: the records carry no file,
// and every other field as for a part with one.
TEST_F(VersionRecordsTest, VersionWithoutFileInTheReleaseLeavesTheFileOut) {
  enter(r2_);
  KYPart* part = newPart("src");
  QZCVersion* version = describe(part, r2_, "src/lost.c");
  // Takes the file away from its part, after which the version finds none. It comes after
  // describe(), so the version is complete by then.
  part->getFile(release_)->_set_osrelCollectorId(nullptr);
  ASSERT_EQ(version->getFile(), nullptr);

  ky_test::expectWrittenWithin<Version>([&](Version* record) {
    version->copyToStruct(record);
    EXPECT_TRUE(isZero(record->fileId));
    EXPECT_TRUE(sameId(record->partId, part));
    // Version gets its release without the file. VersionFileView below reaches the release through
    // the file and leaves it zero.
    EXPECT_TRUE(sameId(record->releaseId, release_));
    EXPECT_STREQ(record->remarks, "first cut");
  });
  ky_test::expectWrittenWithin<VersionFileView>([&](VersionFileView* view) {
    version->copyToFileViewStruct(view);
    EXPECT_TRUE(isZero(view->fileId));
    EXPECT_TRUE(sameId(view->partId, part));
    EXPECT_TRUE(isZero(view->releaseId)) << "no file that belongs to the release";
    EXPECT_STREQ(view->releaseName, "");
    EXPECT_STREQ(view->pathName, "");
    EXPECT_STREQ(view->fileAddDate, "");
    EXPECT_STREQ(view->compName, "");
    // The path and type name of the version itself do not depend on the file and must still be
    // there.
    EXPECT_STREQ(view->nuPathName, "src/lost.c");
    EXPECT_STREQ(view->typeName, "src");
    EXPECT_TRUE(zeroBytes(&view->configFields, sizeof view->configFields));
  });
  ky_test::expectWrittenWithin<FileContextView>([&](FileContextView* node) {
    version->copyToBuildViewStruct(node, nullptr, nullptr);
    EXPECT_TRUE(isZero(node->fileId));
    EXPECT_TRUE(isZero(node->partId)) << "the block follows the file";
    EXPECT_TRUE(sameId(node->releaseId, release_));
    EXPECT_STREQ(node->releaseName, "R");
    // Unlike VersionFileView, which keeps "src" for the same version, this record leaves the type
    // name empty when there is no file.
    EXPECT_STREQ(node->typeName, "");
    // Taken from the version's own path, src/lost.c, as there is no file path to use.
    EXPECT_STREQ(node->baseName, "lost.c");
    EXPECT_STREQ(node->hasChildren, "no");
    EXPECT_TRUE(zeroBytes(&node->configFields, sizeof node->configFields));
  });
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

}  // namespace
}  // namespace parts_test
