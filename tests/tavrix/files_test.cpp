// Files, check-out and change records, and paths: paths made from their records and found by
// name and base name, also in a new process and after an abort; a path let go of only when
// nothing names it; a deleted path followed by no one; check-out and change records moved
// between part versions; a file copied from another release's file.
#include <memory>
#include <string>
#include <vector>

#include "objectstore/exceptions.h"
#include "transfer_test.h"

namespace {

using namespace tavrix_test;
using namespace transfer_test;

constexpr char kChildVariable[] = "KY_FILES_TEST_FAMILY";

}  // namespace

// The path checks of the domain library, which no header declares.
short Verify_Path_Update(ADObject* pObj, char* attribute);

namespace {

QZCPath* pathFromRecord(const char* name) {
  auto record = zeroed<Path>();
  fill(record.name, name);
  return build<QZCPath>(&record);
}

std::vector<std::string> namesWithBase(const char* baseName) {
  std::unique_ptr<os_collection> found(QZCPath::getByBaseName(baseName));
  std::vector<std::string> names;
  for (void* path : found->elements()) names.push_back(static_cast<QZCPath*>(path)->_get_name());
  return names;
}

// The allocations in the segments of two objects.
uint32_t allocationsOf(const void* first, const void* second) {
  os_segment* one = os_segment::of(first);
  os_segment* other = os_segment::of(second);
  return one->get_n_allocations() + (other != one ? other->get_n_allocations() : 0);
}

class FilesTest : public FamilyTest {};

TEST_F(FilesTest, PathsFromRecordsAreFoundByNameAndBaseName) {
  QZCPath* first = pathFromRecord("src/a.c");
  QZCPath* second = pathFromRecord("lib/a.c");
  QZCPath* header = pathFromRecord("b.h");
  EXPECT_EQ(QZCPath::getByName("src/a.c"), first);
  EXPECT_EQ(QZCPath::getByName("lib/a.c"), second);
  EXPECT_EQ(QZCPath::getByName("b.h"), header);
  EXPECT_EQ(QZCPath::getByName("a.c"), nullptr);
  EXPECT_EQ(QZCPath::getByName(nullptr), nullptr);
  EXPECT_EQ(namesWithBase("a.c"), (std::vector<std::string>{"src/a.c", "lib/a.c"}));
  EXPECT_EQ(namesWithBase("b.h"), std::vector<std::string>{"b.h"});
  EXPECT_TRUE(namesWithBase("c.c").empty()) << "an empty collection, still the caller's";

  // Renamed to its own base name: the new name lies inside the old one.
  first->_set_name(first->_get_baseName());
  EXPECT_STREQ(first->_get_name(), "a.c");
  EXPECT_EQ(QZCPath::getByName("src/a.c"), nullptr);
  EXPECT_EQ(QZCPath::getByName("a.c"), first);
  EXPECT_EQ(namesWithBase("a.c"), (std::vector<std::string>{"a.c", "lib/a.c"}));
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

// A path from a record with an empty name has no name, and so no backslash in it.
TEST_F(FilesTest, APathWithoutANamePassesTheChecks) {
  initConstraintChecks();
  QZCPath* unnamed = pathFromRecord("");
  EXPECT_EQ(unnamed->_get_name(), nullptr);
  EXPECT_EQ(unnamed->_get_baseName(), nullptr);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(Verify_Path_Update(unnamed, const_cast<char*>("name")), 0);
  EXPECT_TRUE(commits());
}

// A file letting go of its old path deletes it only when no file, no change record and no
// part names it any more.
TEST_F(FilesTest, APathGoesOnlyWhenNothingNamesIt) {
  struct Case {
    const char* label;
    bool otherFile, change, otherPart, kept;
  } cases[] = {
      {"nothing names it", false, false, false, false},
      {"another file names it", true, false, false, true},
      {"another file's change names it", false, true, false, true},
      {"another part is filed under it", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QZCPath* old = pathFromRecord("old/p.c");
    QZCPath* next = pathFromRecord("new/p.c");
    KYPart* part = make<KYPart>();
    QZCFile* file = make<QZCFile>();
    file->_set_osrelCollectorId(part);
    file->_set_osrelPathId(old);
    old->_set_osrelParts(part);
    QZCFile* other = make<QZCFile>();
    if (c.otherFile) other->_set_osrelPathId(old);
    QZCChange* change = make<QZCChange>();
    change->_set_osrelFileId(other);
    if (c.change) change->_set_osrelPathId(old);
    if (c.otherPart) old->_set_osrelParts(make<KYPart>());

    file->_set_osrelPathId(old);
    EXPECT_EQ(QZCPath::getByName("old/p.c"), old) << "the path it has already";
    file->_set_osrelPathId(next);
    EXPECT_EQ(file->_get_osrelPathId(), next);
    EXPECT_STREQ(file->getPathName(), "new/p.c");
    EXPECT_EQ(QZCPath::getByName("old/p.c") != nullptr, c.kept);
    if (c.kept) {
      EXPECT_FALSE(holds(old->_get_osrelParts(), part)) << "the part left it";
    }
    if (c.otherFile) {
      EXPECT_STREQ(other->getPathName(), "old/p.c");
    }
    if (c.change) {
      EXPECT_EQ(change->_get_osrelPathId(), old);
    }
    ASSERT_TRUE(commits());
    os_transaction::begin();
    delete file;
    delete other;
    delete change;
    delete QZCPath::getByName("old/p.c");
    delete next;
  }
  EXPECT_TRUE(commits());
}

// Two files of one path: the second still reads its path after the first is moved away, and
// the path goes with the last one. A file without a part lets go the same way.
TEST_F(FilesTest, TwoFilesShareAPathUntilTheLastLetsGo) {
  QZCPath* shared = pathFromRecord("dir/shared.c");
  QZCPath* elsewhere = pathFromRecord("dir/elsewhere.c");
  QZCFile* first = make<QZCFile>();
  QZCFile* second = make<QZCFile>();
  first->_set_osrelPathId(shared);
  second->_set_osrelPathId(shared);
  first->_set_osrelPathId(elsewhere);
  EXPECT_STREQ(second->getPathName(), "dir/shared.c");
  EXPECT_STREQ(second->_get_baseName(), "shared.c");
  ASSERT_TRUE(commits());
  os_transaction::begin();
  second->set("osrelPathId", elsewhere);
  EXPECT_EQ(QZCPath::getByName("dir/shared.c"), nullptr);
  EXPECT_EQ(namesWithBase("shared.c"), std::vector<std::string>{});
  EXPECT_STREQ(first->getPathName(), "dir/elsewhere.c");
  EXPECT_TRUE(commits());
}

// A path that goes while files and change records name it takes itself out of them first;
// letting go of a path being destroyed never deletes it again.
TEST_F(FilesTest, ADeletedPathIsFollowedByNoOne) {
  QZCPath* path = pathFromRecord("dir/gone.c");
  QZCFile* file = make<QZCFile>();
  file->_set_osrelCollectorId(make<KYPart>());
  file->_set_osrelPathId(path);
  QZCChange* change = make<QZCChange>();
  change->_set_osrelPathId(path);
  delete path;
  EXPECT_EQ(file->_get_osrelPathId(), nullptr);
  EXPECT_EQ(file->getPathName(), nullptr);
  EXPECT_EQ(file->_get_baseName(), nullptr);
  EXPECT_EQ(change->_get_osrelPathId(), nullptr);
  EXPECT_EQ(QZCPath::get_classExtent()->cardinality(), 0u);
  auto view = zeroed<ChangeView>();
  change->copyToViewStruct(&view);
  EXPECT_STREQ(view.pathName, "");
  EXPECT_TRUE(commits());
}

// The committed paths and the files that name them, as a new process and an abort see them.
void buildPaths() {
  QZCPath* kept = pathFromRecord("keep/k.c");
  pathFromRecord("free/k.c");
  QZCFile* file = make<QZCFile>();
  file->_set_osrelPathId(kept);
  QZCFile* other = make<QZCFile>();
  other->_set_osrelPathId(kept);
}

void expectPaths() {
  ASSERT_NE(QZCPath::getByName("keep/k.c"), nullptr);
  ASSERT_NE(QZCPath::getByName("free/k.c"), nullptr);
  EXPECT_EQ(namesWithBase("k.c"), (std::vector<std::string>{"keep/k.c", "free/k.c"}));
  // One of the two files moves away; the other still names the path, through the index.
  QZCFile* file = static_cast<QZCFile*>(QZCFile::get_classExtent()->first());
  file->_set_osrelPathId(QZCPath::getByName("free/k.c"));
  EXPECT_NE(QZCPath::getByName("keep/k.c"), nullptr);
}

TEST_F(FilesTest, PathsAndTheirNamesSurviveANewProcessAndAnAbort) {
  buildPaths();
  ASSERT_TRUE(commits());
  QZCContext::resetContext();
  closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("FilesChild.*", kChildVariable, family_));

  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  QZCContext::setContext(nullptr, nullptr, nullptr);
  os_transaction* changes = os_transaction::begin();
  for (void* file : QZCFile::get_classExtent()->elements()) {
    static_cast<QZCFile*>(file)->_set_osrelPathId(nullptr);
  }
  EXPECT_EQ(QZCPath::getByName("keep/k.c"), nullptr) << "deleted with its last file";
  changes->abort();
  os_transaction::begin();
  expectPaths();
  EXPECT_TRUE(commits());
}

// Run only by PathsAndTheirNamesSurviveANewProcessAndAnAbort, in a process of its own.
class FilesChild : public ky_test::ChildFamilyTest {
 protected:
  FilesChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(FilesChild, FindsThePathsAndTheirFiles) {
  expectPaths();
}

// A check-out record and a change record made from their records move from one part version
// to another through their own reference objects, and let go of them when they go.
TEST_F(FilesTest, CheckOutAndChangeRecordsMoveBetweenVersions) {
  QZCFile* file = make<QZCFile>();
  QZCUser* user = make<QZCUser>();
  QZCWorkArea* area = make<QZCWorkArea>();
  QZCVersion* first = makeVersion<QZCVersion>();
  QZCVersion* second = makeVersion<QZCVersion>();
  auto out = zeroed<FilesOut>();
  out.osrelFileId = *file->_get_id();
  out.osrelSeqFileId = *file->_get_id();
  out.osrelUserId = *user->_get_id();
  out.osrelWorkAreaId = *area->_get_id();
  fill(out.checkedOut, "yes");
  QZCFilesOut* filesOut = build<QZCFilesOut>(&out);
  EXPECT_TRUE(holds(file->_get_osrelFilesOut(), filesOut));
  EXPECT_EQ(file->_get_osrelFilesOutId(), filesOut);
  EXPECT_TRUE(holds(area->_get_osrelFilesOut(), filesOut));
  auto change = zeroed<Change>();
  change.osrelFileId = *file->_get_id();
  fill(change.type, "delta");
  QZCChange* changed = build<QZCChange>(&change);
  EXPECT_TRUE(holds(file->_get_osrelChanges(), changed));

  const uint32_t allocations = allocationsOf(filesOut, changed);
  for (QZCVersion* version : {first, second}) {
    filesOut->_set_osrelVersionId(version);
    changed->_set_osrelVersionId(version);
    EXPECT_EQ(filesOut->_get_osrelVersionId(), version);
    EXPECT_EQ(changed->_get_osrelVersionId(), version);
    EXPECT_EQ(os_segment::of(filesOut->_get_versionRef()), os_segment::of(filesOut));
  }
  ASSERT_TRUE(commits());
  os_transaction::begin();
  EXPECT_EQ(allocationsOf(filesOut, changed), allocations + 2) << "one reference object each";
  delete file;
  EXPECT_EQ(QZCFilesOut::get_classExtent()->cardinality(), 0u) << "the file owns its records";
  delete changed;
  EXPECT_TRUE(commits());
}

TEST_F(FilesTest, ACheckOutIsCheckedOutOnlyWithYesAndUnmodifiedOnlyWithNo) {
  struct {
    const char* value;
    int checkedOut, modified;
  } cases[] = {{"yes", 1, 1}, {"no", 0, 0}, {"", 0, 1}, {nullptr, 0, 1}, {"x", 0, 1}};
  QZCFilesOut* filesOut = make<QZCFilesOut>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    filesOut->_set_checkedOut(c.value);
    filesOut->_set_versionModified(c.value);
    EXPECT_EQ(filesOut->isCheckedOut(), c.checkedOut);
    EXPECT_EQ(filesOut->isModified(), c.modified);
  }
}

// A file of the current release for another release's file of the same part; a file whose
// collector is no part is refused before anything is linked.
TEST_F(FilesTest, AFileCopiedFromAnotherReleasesFile) {
  QZCRelease* oldRelease = make<QZCRelease>();
  QZCRelease* newRelease = make<QZCRelease>();
  QZCComp* component = make<QZCComp>();
  QZCPath* path = pathFromRecord("src/copied.c");
  KYPart* part = make<KYPart>();
  QZCFile* original = make<QZCFile>();
  original->_set_osrelCollectorId(part);
  original->_set_osrelReleaseId(oldRelease);
  original->_set_osrelCompId(component);
  original->_set_osrelPathId(path);
  original->_set_fmode("0644");
  original->_set_addDate("");
  original->_set_configField3("three");
  QZCContext::setContext(newRelease, nullptr, nullptr);

  QZCFile* copy = build<QZCFile>(original);
  EXPECT_EQ(copy->_get_osrelPartId(), part);
  EXPECT_TRUE(holds(part->_get_osrelFiles(), copy));
  EXPECT_EQ(copy->_get_osrelReleaseId(), newRelease);
  EXPECT_EQ(copy->_get_osrelCompId(), component);
  EXPECT_EQ(copy->_get_osrelPathId(), path);
  EXPECT_STREQ(copy->_get_fmode(), "0644");
  EXPECT_EQ(copy->_get_addDate(), nullptr) << "an empty text is stored as none";
  EXPECT_EQ(copy->_get_configField3(), nullptr);
  EXPECT_TRUE(holds(*QZCFile::get_classExtent(), copy));

  QZCFile* partless = make<QZCFile>();
  partless->_set_osrelCollectorId(make<KYCollectorClass>());
  partless->_set_osrelPathId(path);
  const uint32_t files = QZCFile::get_classExtent()->cardinality();
  EXPECT_THROW(build<QZCFile>(partless), err_objectstore);
  EXPECT_EQ(QZCFile::get_classExtent()->cardinality(), files);
  EXPECT_EQ(newRelease->_get_osrelFiles().cardinality(), 1u);
  EXPECT_TRUE(commits());
}

}  // namespace
