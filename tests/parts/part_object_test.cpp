// Parts made with their file and path, found by path and base name, checked for new names and
// locked for a transaction; files made from their records with their part.
#include <cstring>
#include <memory>
#include <new>

#include "draxin/server_state.h"
#include "gorvik/bulk.h"
#include "objectstore/exceptions.h"
#include "part_probe.h"
#include "parts_test.h"

namespace parts_test {
namespace {

// At most N - 1 characters are copied and the last byte is left alone, so the text ends properly
// only in a record that starts out zeroed, as those from make_unique do here. A longer text is
// cut.
template <size_t N>
void fill(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
}

class PartObjectTest : public PartsTest {
 protected:
  // The constructor of a part looks up its component by name and its maker through effectiveUser,
  // so both objects must exist before createPart is called.
  void SetUp() override {
    PartsTest::SetUp();
    component_ = make<QZCComp>();
    component_->_set_name("comp");
    user_ = make<QZCUser>();
    user_->_set_login("tester");
    effectiveUser = *user_->_get_id();
  }

  // A part made in the current object version, of the part type "src".
  KYPart* createPart(const char* path, const char* component = "comp") {
    // A component name that is not known makes no failure: the file of the part then has no
    // component. The new part gets its version in the object version entered last.
    os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
    void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
    return new (memory) KYPart(const_cast<char*>(path), const_cast<char*>("src"),
                               const_cast<char*>(component), const_cast<char*>("text"), nullptr);
  }

  QZCVersion* seenFrom(KYPart* part, QZCOVersion* version) {
    // Null when the part has no version that can be seen from there; the cast leaves null as it
    // is.
    return static_cast<QZCVersion*>(part->latestVersion(version));
  }

  QZCComp* component_ = nullptr;
  QZCUser* user_ = nullptr;
};

TEST_F(PartObjectTest, APartMadeInAWorkAreaHasItsFileAndPathThereOnly) {
  enter(w1b_);
  KYPart* part = createPart("src/a.c");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  QZCFile* file = part->getFile(release_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->_get_osrelCompId(), component_);
  QZCPath* path = QZCPath::getByName("src/a.c");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(file->_get_osrelPathId(), path);
  // The path knows its parts as well, so the relation is checked from both ends.
  EXPECT_TRUE(path->_get_osrelParts().contains(part));
  QZCVersion* own = seenFrom(part, w1b_);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->getCurrentOVer(), w1b_);
  EXPECT_EQ(own->_get_osrelNuPathId(), path);
  EXPECT_EQ(own->_get_textFileIndicator(), 2);
  // A new part is marked for a parse from the start.
  EXPECT_EQ(own->_get_reparseFlag(), 1);
  EXPECT_STREQ(own->_get_buildStatus(), "success");
  EXPECT_STREQ(own->_get_type(), "text");
  EXPECT_STREQ(part->_get_typeName(), "src");
  EXPECT_STREQ(part->_get_component(), "comp");
  EXPECT_STREQ(part->_get_baseName(), "a.c");
  EXPECT_EQ(part->inRelease(release_), 1);
  EXPECT_EQ(part->existsOnlyInOneWorkArea(release_), 1);
  // Neither the trunk's object versions nor the other work area may see a part that was made in
  // W1.
  for (QZCOVersion* version : {r1_, r2_, w2a_}) {
    EXPECT_EQ(seenFrom(part, version), nullptr) << version->getSID();
  }

  // A write in a later object version of the work area makes a version of its own there.
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  enter(w1c);
  // The version from w1b_ is seen in w1c but not changed there: the write copies it. w1b_ goes on
  // reading "text" while w1c reads "binary".
  part->_set_type("binary");
  QZCVersion* later = seenFrom(part, w1c);
  ASSERT_NE(later, own);
  EXPECT_EQ(later->getCurrentOVer(), w1c);
  // A change to an attribute alone counts as that kind of change, where a newly made part counts
  // as "all".
  EXPECT_TRUE(part->getAttrChangeType());
  EXPECT_STREQ(own->_get_type(), "text");
  EXPECT_STREQ(later->_get_type(), "binary");
  EXPECT_EQ(seenFrom(part, w1b_), own);
  EXPECT_EQ(seenFrom(part, w2a_), nullptr);
  EXPECT_EQ(seenFrom(part, r2_), nullptr);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// A version names the user who made it: the part's first version as much as a later one.
TEST_F(PartObjectTest, EveryVersionNamesTheUserWhoMadeIt) {
  enter(w1b_);
  KYPart* part = createPart("src/owned.c");
  EXPECT_EQ(seenFrom(part, w1b_)->_get_osrelUserId(), user_);
  QZCUser* other = make<QZCUser>();
  // The user changes before the write that makes the second version. If versions looked the user
  // up when asked instead of keeping their maker, the first one would now name the wrong user.
  effectiveUser = *other->_get_id();
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  enter(w1c);
  part->_set_type("binary");
  EXPECT_EQ(seenFrom(part, w1c)->_get_osrelUserId(), other);
  EXPECT_EQ(seenFrom(part, w1b_)->_get_osrelUserId(), user_);
  EXPECT_TRUE(commits());
}

TEST_F(PartObjectTest, AFileMadeFromItsRecordHasItsPartAndTheRecordGoesBackWithTheVersion) {
  enter(w1b_);
  QZCPath* path = make<QZCPath>();
  path->_set_name("doc/readme.txt");
  // The record works in both directions: the constructor reads the names and path from it and
  // writes the identifiers of the new file and part back into it.
  auto record = std::make_unique<File>();
  fill(record->typeName, "KYPart");
  record->osrelReleaseId = *release_->_get_id();
  record->osrelPathId = *path->_get_id();
  record->osrelNuPathId = *path->_get_id();
  fill(record->remarks, "first");
  fill(record->type, "text");
  os_segment* segment = QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile)))->getSegment();
  auto* file =
      new (segment->allocate(sizeof(QZCFile), QZCFile::get_os_typespec())) QZCFile(record.get());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();

  KYPart* part = file->_get_osrelPartId();
  ASSERT_NE(part, nullptr);
  // The identifiers are compared byte by byte, as plain structures.
  EXPECT_EQ(std::memcmp(&record->id, file->_get_id(), sizeof(OIDstructure)), 0);
  EXPECT_EQ(std::memcmp(&record->partId, part->_get_id(), sizeof(OIDstructure)), 0);
  EXPECT_EQ(KYPart::getById(&record->partId), part);
  QZCVersion* version = seenFrom(part, w1b_);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->_get_osrelNuPathId(), path);
  EXPECT_STREQ(version->_get_remarks(), "first");
  EXPECT_STREQ(version->_get_buildStatus(), "success");
  // The path gives a file only for an object version that sees the part and for the right part
  // type, so the two lookups after this one find nothing.
  EXPECT_EQ(path->getFile(w1b_, "KYPart"), file);
  EXPECT_EQ(path->getFile(w2a_, "KYPart"), nullptr);
  EXPECT_EQ(path->getFile(w1b_, "src"), nullptr);

  auto reply = std::make_unique<File>();
  file->copyToStruct(reply.get(), nullptr);
  // With null for the object version the reply describes the version seen from the current one,
  // here w1b_.
  EXPECT_EQ(reply->versionId, version->getId());
  EXPECT_EQ(std::memcmp(&reply->osrelNuPathId, path->_get_id(), sizeof(OIDstructure)), 0);
  EXPECT_STREQ(reply->baseName, "readme.txt");
  EXPECT_STREQ(reply->typeName, "KYPart");
  EXPECT_STREQ(reply->remarks, "first");
  EXPECT_STREQ(reply->SID, w1b_->_get_SID());
  EXPECT_STREQ(reply->buildStatus, "success");
  EXPECT_STREQ(reply->changeType, "all");
  // From an object version where the part has no version, the version's fields stay empty.
  file->copyToStruct(reply.get(), w2a_);
  // The same reply is used again, so the zero shows that the field was reset and not merely left
  // unset.
  EXPECT_EQ(reply->versionId, 0);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// Installs a probe for one scope; the server's globals start and end clean.
class Probe {
 public:
  // The probe is a plain function pointer, so the lambdas given to it cannot capture anything. The
  // globals are cleared first, because the tests read what the failure itself put into them.
  explicit Probe(ky_part::FailureProbe probe) {
    resetGlobals();
    ky_part::setFailureProbe(probe);
  }
  ~Probe() {
    ky_part::setFailureProbe(nullptr);
    resetGlobals();
  }
  // A copy would take the probe away when it is destroyed, while the first object still counts on
  // it.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

 private:
  static void resetGlobals() { _g_rc = _g_ret = _g_abort_trans = 0; }
};

// Three kinds of failure take three ways. A restart goes to the caller and leaves no mark, an
// internal error goes to the caller and also ends the transaction, and a general one is kept
// inside while the part is still made.
TEST_F(PartObjectTest, AFailedComponentLookupReachesTheCallerOrLeavesTheComponentUnknown) {
  enter(w1b_);
  {
    // Each probe lives in a block of its own, so it is gone, with the globals cleared, before the
    // next one is installed.
    Probe probe([] { throw err_restartable("conflict"); });
    try {
      createPart("restart.c");
      ADD_FAILURE() << "a restartable failure reaches the caller";
    } catch (const err_restartable& failure) {
      EXPECT_STREQ(failure.get_report(), "");
    }
    EXPECT_EQ(_g_rc, 0) << "a restart is no failure of the request";
  }
  {
    Probe probe([] { throw err_internal("broken"); });
    EXPECT_THROW(createPart("internal.c"), err_internal);
    EXPECT_EQ(_g_rc, 1);
    // This asks for the transaction to be aborted, in addition to the request being marked as
    // failed.
    EXPECT_EQ(_g_abort_trans, 1);
  }
  {
    Probe probe([] { throw err_objectstore("general"); });
    KYPart* part = createPart("general.c");
    EXPECT_EQ(_g_rc, 1);
    EXPECT_EQ(_g_ret, 1);
    ASSERT_NE(part->getFile(release_), nullptr);
    // The component "comp" does exist, so the gap comes from the failed lookup alone. The part is
    // complete otherwise and can be found by its path.
    EXPECT_EQ(part->getFile(release_)->_get_osrelCompId(), nullptr);
    EXPECT_EQ(KYPart::getByNuPath("general.c", "src", w1b_), part);
  }
}

TEST_F(PartObjectTest, AnUnknownComponentLeavesTheFileWithoutOne) {
  enter(w1b_);
  KYPart* part = createPart("src/b.c", "nope");
  EXPECT_EQ(part->getFile(release_)->_get_osrelCompId(), nullptr);
  EXPECT_EQ(part->_get_component(), nullptr);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(PartObjectTest, APathGoingAwayLeavesNoVersionOnIt) {
  enter(w1b_);
  KYPart* part = createPart("gone/a.c");
  QZCPath* path = QZCPath::getByName("gone/a.c");
  // Deleting the path must clear the pointers to it in the version and the file; otherwise both
  // would go on pointing to an object that is gone.
  delete path;
  EXPECT_EQ(seenFrom(part, w1b_)->_get_osrelNuPathId(), nullptr);
  EXPECT_EQ(part->getFile(release_)->_get_osrelPathId(), nullptr);
  EXPECT_EQ(QZCPath::getByName("gone/a.c"), nullptr);
}

// Two parts share the base name a.c in different folders, which separates the lookup by full path
// from the one by base name.
TEST_F(PartObjectTest, PartsAreFoundByPathAndBaseNameWhereTheyAreSeen) {
  enter(w1b_);
  KYPart* src = createPart("src/a.c");
  KYPart* lib = createPart("lib/a.c");
  EXPECT_EQ(KYPart::getByNuPath("src/a.c", "src", w1b_), src);
  // Null stands for the current object version, which is w1b_ here.
  EXPECT_EQ(KYPart::getByNuPath("lib/a.c", "src", nullptr), lib);
  EXPECT_EQ(KYPart::getByNuPath("src/a.c", "obj", w1b_), nullptr);
  EXPECT_EQ(KYPart::getByNuPath("src/b.c", "src", w1b_), nullptr);
  // A null path or type matches nothing and is no error.
  EXPECT_EQ(KYPart::getByNuPath(nullptr, "src", w1b_), nullptr);
  EXPECT_EQ(KYPart::getByNuPath("src/a.c", nullptr, w1b_), nullptr);
  EXPECT_EQ(KYPart::getByNuPath("src/a.c", "src", w2a_), nullptr);
  EXPECT_EQ(QZCFile::getByNuPath("src/a.c", "src", w1b_), src->getFile(release_));

  KYPart* byBase = KYPart::getByBaseName("a.c", "src", w1b_);
  // Which of the two parts comes first is not fixed, so either is accepted; the file lookup below
  // must then agree with that choice.
  EXPECT_TRUE(byBase == src || byBase == lib);
  EXPECT_EQ(KYPart::getByBaseName("a.c", "src", w2a_), nullptr);
  EXPECT_EQ(KYPart::getByBaseName("b.c", "src", w1b_), nullptr);
  EXPECT_EQ(KYPart::getByBaseName(nullptr, "src", w1b_), nullptr);
  EXPECT_EQ(QZCFile::getByBaseName("a.c", "src", w1b_), byBase->getFile(release_));

  // A version is among its own common versions.
  EXPECT_EQ(KYPart::commonPart(seenFrom(src, w1b_), release_), src);
  EXPECT_EQ(KYPart::commonPart(seenFrom(src, w1b_), nullptr), nullptr);
  EXPECT_EQ(QZCFile::commonFile(seenFrom(src, w1b_), release_), src->getFile(release_));
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(PartObjectTest, APartExistsOnlyInOneWorkAreaWithoutATipOrAnotherWorkArea) {
  // The part of the fixture has a version at the tip of the trunk, which alone is enough for the
  // answer 0.
  EXPECT_EQ(part_->existsOnlyInOneWorkArea(release_), 0) << "the trunk's tip";
  enter(w1b_);
  KYPart* part = createPart("one.c");
  EXPECT_EQ(part->existsOnlyInOneWorkArea(release_), 1);
  enter(w2a_);
  // The write makes a version in W2 as well, although the part could not be seen from there
  // before. Two work areas now hold versions of it.
  part->_set_type("binary");
  EXPECT_EQ(part->existsOnlyInOneWorkArea(release_), 0) << "versions in two work areas";
}

TEST_F(PartObjectTest, NewPathDatesRenumberTheContentsAndGoBackInTheRecord) {
  enter(w1b_);
  KYPart* part = createPart("dated.c");
  auto record = std::make_unique<File>();
  fill(record->nuAddDate, "Sat Dec 19 12:00:00 2026");
  // The call takes the dates from the record and writes the new source and version numbers back
  // into it, so the sender learns them from the same record.
  EXPECT_EQ(part->updateNuDropAddDates(record.get()), 0);
  QZCVersion* own = seenFrom(part, w1b_);
  EXPECT_STREQ(own->_get_nuAddDate(), "Sat Dec 19 12:00:00 2026");
  EXPECT_EQ(own->_get_nuDropDate(), nullptr);
  EXPECT_GT(own->_get_sourceId(), 0);
  EXPECT_EQ(record->sourceId, own->_get_sourceId());
  EXPECT_EQ(record->versionId, own->getId());
  EXPECT_STREQ(part->getChangeType(), "all");
  // The calls that change the kind of change return the version they worked on. It is the same one
  // each time, since the part already has a version in the current object version.
  EXPECT_EQ(&part->clearChangeType(), own);
  EXPECT_TRUE(part->getNoneChangeType());
  EXPECT_EQ(&part->addBulkChangeType(), own);
  EXPECT_TRUE(part->getBulkChangeType());
  // The kinds do not pile up from before: after the clearing, adding a change of contents gives
  // that kind without the attributes.
  EXPECT_FALSE(part->getAttrChangeType());
}

TEST_F(PartObjectTest, TheVersionsSharingContentsAreFoundByTheContents) {
  enter(w1b_);
  KYPart* part = createPart("bulk.c");
  QzvBulk* bulk = QzvBulk::create();
  ASSERT_NE(bulk, nullptr);
  part->_set_pBulk(bulk);
  // The set belongs to the caller, hence the owning pointer; the versions in it do not.
  std::unique_ptr<os_set> sharing(part->commonBulk(*bulk));
  EXPECT_EQ(sharing->cardinality(), 1u);
  EXPECT_TRUE(sharing->contains(seenFrom(part, w1b_)));
  QzvBulk* other = QzvBulk::create();
  std::unique_ptr<os_set> none(part->commonBulk(*other));
  EXPECT_EQ(none->cardinality(), 0u);
  // This one was never given to a version, so the test frees it itself.
  delete other;
}

// The other part's version sits on "x.c" in W2; the version under test is a new part's in W1.
class NewNameTest : public PartObjectTest {
 protected:
  // Each part is made in the work area just entered, so the order decides where it lives. W1 is
  // entered last and stays current for the tests.
  void SetUp() override {
    PartObjectTest::SetUp();
    enter(w2a_);
    other_ = seenFrom(createPart("x.c"), w2a_);
    enter(w1b_);
    own_ = seenFrom(createPart("y.c"), w1b_);
  }
  // Asks on behalf of own_: 1 means that it may take the name, 0 that another version stands in
  // the way.
  int32_t valid(const char* name) {
    return KYPart::isValidNewName(const_cast<char*>(name), const_cast<char*>("KYPart"), own_);
  }

  QZCVersion* other_ = nullptr;
  QZCVersion* own_ = nullptr;
};

TEST_F(NewNameTest, ANameIsTakenOnlyByAnotherLiveVersionOfAnotherSource) {
  EXPECT_EQ(valid("x.c"), 0) << "another part's version in an uncommitted work area";
  EXPECT_EQ(valid("z.c"), 1) << "no path of that name";
  EXPECT_EQ(KYPart::isValidNewName(const_cast<char*>("x.c"), const_cast<char*>("obj"), own_), 1)
      << "another class";
  // A pattern is refused as soon as a path that fits it is taken: x* fits x.c and gives 0, while
  // q? fits no path and gives 1.
  EXPECT_EQ(KYPart::isValidNewWildName(const_cast<char*>("x*"), const_cast<char*>("KYPart"), own_),
            0);
  EXPECT_EQ(KYPart::isValidNewWildName(const_cast<char*>("q?"), const_cast<char*>("KYPart"), own_),
            1);

  other_->_set_sourceId(7);
  // Equal source numbers make the two versions common, meaning that they share their contents.
  // Setting one to 8 below makes them strangers again, and the conflict returns.
  own_->_set_sourceId(7);
  EXPECT_EQ(valid("x.c"), 1) << "common versions never conflict";
  own_->_set_sourceId(8);
  EXPECT_EQ(valid("x.c"), 0);

  QZCTrack* track = make<QZCTrack>();
  // Once the track of W2 is committed, its versions no longer hold a name against others.
  track->_set_state("commit");
  w2_->_set_osrelTrackId(track);
  EXPECT_EQ(valid("x.c"), 1) << "a committed work area";
}

TEST_F(NewNameTest, ThePreviousVersionsNameStaysValid) {
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  enter(w1c);
  KYPart* part = own_->getPart();
  part->_set_type("binary");
  QZCVersion* later = seenFrom(part, w1c);
  ASSERT_NE(later, own_);
  // Taken by the other part, yet the name the previous version had (given while the two
  // versions shared their contents, when the name was free for it).
  other_->_set_sourceId(7);
  own_->_set_sourceId(7);
  // The path is set while both versions carry source 7 and are therefore common; the number
  // changes to 8 only afterwards. From then on x.c is taken by the other part, and only the rule
  // about the previous version can still allow it.
  own_->_set_osrelNuPathId(QZCPath::getByName("x.c"));
  ASSERT_STREQ(own_->getPartNuPathName(), "x.c");
  own_->_set_sourceId(8);
  // The question is asked for the later version, because own_ is the previous one whose name
  // counts.
  EXPECT_EQ(KYPart::isValidNewName(const_cast<char*>("x.c"), const_cast<char*>("KYPart"), later),
            1);
}

// What a refused lock must leave as it was. The text is held by pointer and not copied, so it is
// to be read while the record still exists.
struct Snapshot {
  uint32_t versions;
  uint32_t filesOut;
  const char* checkedOut;
};

class LockTest : public PartObjectTest {
 protected:
  Snapshot snapshot(KYPart* part) {
    QZCVersion* seen = seenFrom(part, nullptr);
    // A part without a version, or a version without a check-out record, gives null here and not a
    // failure.
    QZCFilesOut* held = seen != nullptr ? seen->_get_osrelFilesOutId() : nullptr;
    // The extent counts the check-out records of all parts, so a stray one left by a refused lock
    // would show.
    return {part->_get_osrelVersions().cardinality(), QZCFilesOut::get_classExtent()->cardinality(),
            held != nullptr ? held->_get_checkedOut() : nullptr};
  }
};

// The lock returns 0 when it is given and 8 when it is refused. Which of the three ways it takes
// depends on the record that the seen version already has.
TEST_F(LockTest, ANewRecordThenAReusedOneThenARefusalThatChangesNothing) {
  enter(w1b_);
  KYPart* part = createPart("lock.c");
  ASSERT_EQ(part->lockForTx(), 0);
  QZCVersion* own = seenFrom(part, w1b_);
  QZCFilesOut* record = own->_get_osrelFilesOutId();
  ASSERT_NE(record, nullptr);
  // Version and record point to each other; a lock that set one side only would be lost to code
  // that starts from the other.
  EXPECT_EQ(record->_get_osrelVersionId(), own);
  EXPECT_EQ(record->_get_osrelUserId(), user_);
  EXPECT_EQ(record->_get_osrelWorkAreaId(), w1_);
  EXPECT_STREQ(record->_get_checkedOut(), "yes");
  EXPECT_STREQ(record->_get_versionModified(), "no");

  // Checked in again: the record stays and is re-used, the version being the one seen.
  record->_set_checkedOut("no");
  const uint32_t records = QZCFilesOut::get_classExtent()->cardinality();
  ASSERT_EQ(part->lockForTx(), 0);
  EXPECT_EQ(own->_get_osrelFilesOutId(), record);
  EXPECT_EQ(QZCFilesOut::get_classExtent()->cardinality(), records);
  // A record used again for the version it already belongs to is marked as modified, unlike a new
  // one, which starts with "no".
  EXPECT_STREQ(record->_get_versionModified(), "yes");

  // Already checked out: refused before any version is made.
  const Snapshot before = snapshot(part);
  EXPECT_EQ(part->lockForTx(), 8);
  const Snapshot after = snapshot(part);
  EXPECT_EQ(after.versions, before.versions);
  EXPECT_EQ(after.filesOut, before.filesOut);
  EXPECT_STREQ(after.checkedOut, "yes");
  EXPECT_EQ(seenFrom(part, w1b_), own);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// The work area holds a modified check-out (a part made and locked in w1b) and an
// unmodified one (the trunk's part locked in w1b), with a collision about the latter.
class CheckOutTest : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    enter(w1b_);
    modified_ = createPart("mod.c");
    ASSERT_EQ(modified_->lockForTx(), 0);
    modifiedVersion_ = seenFrom(modified_, w1b_);
    modifiedRecord_ = modifiedVersion_->_get_osrelFilesOutId();
    // Written under the lock.
    modifiedRecord_->_set_versionModified("yes");
    // Taken before the lock, because locking the part gives w1b_ a version of its own that hides
    // this one. The tests use it to see whether that version has gone again.
    trunkVersion_ = seenFrom(part_, w1b_);
    ASSERT_EQ(part_->lockForTx(), 0);
    QZCFilesOut* record = seenFrom(part_, w1b_)->_get_osrelFilesOutId();
    ASSERT_STREQ(record->_get_versionModified(), "no");
    collision_ = make<QZCCollision>();
    // The collision names the file and the local object version but no part, so these two are what
    // ties it to the trunk's part.
    collision_->_set_osrelFileId(part_->getFile(release_));
    collision_->_set_osrelLocalVersionId(w1b_);
    ASSERT_EQ(assertReportCount(), 0) << lastAssertReport();
  }

  KYPart* modified_ = nullptr;
  QZCVersion* modifiedVersion_ = nullptr;
  QZCFilesOut* modifiedRecord_ = nullptr;
  QZCVersion* trunkVersion_ = nullptr;
  QZCCollision* collision_ = nullptr;
};

// A check-out of a new object version treats the two kinds of lock differently. A modified version
// stays where it is and only its record moves on; an unmodified one is removed and the part is
// locked afresh.
TEST_F(CheckOutTest, TheLocksMoveToTheNewVersion) {
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(w1c, nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), w1c);

  // The modified part keeps its version in w1b; its record goes with the lock to a version
  // of its own in w1c.
  EXPECT_EQ(seenFrom(modified_, w1b_), modifiedVersion_);
  QZCVersion* modifiedLater = seenFrom(modified_, w1c);
  ASSERT_NE(modifiedLater, modifiedVersion_);
  // The very same record is carried over, not a copy: it points to the new version, and the old
  // version no longer has one.
  EXPECT_EQ(modifiedLater->_get_osrelFilesOutId(), modifiedRecord_);
  EXPECT_EQ(modifiedRecord_->_get_osrelVersionId(), modifiedLater);
  EXPECT_STREQ(modifiedRecord_->_get_checkedOut(), "yes");
  EXPECT_EQ(modifiedRecord_->_get_osrelUserId(), user_);
  EXPECT_EQ(modifiedVersion_->_get_osrelFilesOutId(), nullptr);

  // The unmodified part's version in w1b is gone: w1b sees the trunk's again, and w1c a new
  // locked version, where its collision now points.
  EXPECT_EQ(seenFrom(part_, w1b_), trunkVersion_);
  QZCVersion* relocked = seenFrom(part_, w1c);
  ASSERT_NE(relocked, trunkVersion_);
  EXPECT_EQ(relocked->getCurrentOVer(), w1c);
  QZCFilesOut* record = relocked->_get_osrelFilesOutId();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->_get_checkedOut(), "yes");
  EXPECT_EQ(record->_get_osrelUserId(), user_);
  EXPECT_EQ(collision_->_get_osrelLocalVersionId(), w1c);
  // One record for each of the two locked parts, so none was lost or doubled while the locks
  // moved.
  EXPECT_EQ(QZCFilesOut::get_classExtent()->cardinality(), 2u);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(CheckOutTest, AnUnmodifiedVersionOverAnEarlierOneOfTheWorkAreaIsLockedAgain) {
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(w1c, nullptr);
  // Locked in w1c without changes: its version there goes with the next check-out, and its
  // record back to the version in w1b.
  QZCVersion* unchanged = seenFrom(modified_, w1c);
  QZCFilesOut* record = unchanged->_get_osrelFilesOutId();
  ASSERT_STREQ(record->_get_versionModified(), "no");
  QZCOVersion* w1d = w1c->checkOutNewVersion(1, nullptr);
  ASSERT_NE(w1d, nullptr);
  // The unmodified version in w1c is gone, and w1c sees the one below it, which is the version
  // made in w1b.
  EXPECT_EQ(seenFrom(modified_, w1c), modifiedVersion_);
  QZCVersion* relocked = seenFrom(modified_, w1d);
  ASSERT_NE(relocked, modifiedVersion_);
  EXPECT_EQ(relocked->getCurrentOVer(), w1d);
  // The record survives the removal of its version: it falls back to the version in w1b and is
  // then used again for the lock in w1d.
  EXPECT_EQ(relocked->_get_osrelFilesOutId(), record);
  EXPECT_STREQ(record->_get_checkedOut(), "yes");
  EXPECT_EQ(record->_get_osrelUserId(), user_);
  EXPECT_EQ(seenFrom(part_, w1d)->getCurrentOVer(), w1d) << "the walk went on to the next part";
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// The members are plain function pointers, so the table can hold lambdas without captures and one
// loop can serve all the attributes.
struct Write {
  const char* what;
  void (*write)(KYPart*);
  const char* (*read)(KYPart*);
  const char* written;
};

// Gives an attribute that was not set a text of its own, so a lost write shows up plainly in the
// failure message.
const char* orNone(const char* text) {
  return text != nullptr ? text : "(none)";
}

// Each write is made under a lock whose record calls the version unmodified: the version is
// then the check-out's modified one, which the next object version keeps, locked again there
// for the next write.
TEST_F(CheckOutTest, AWriteUnderALockLastsIntoTheNextVersion) {
  const Write writes[] = {
      {"remarks", [](KYPart* p) { p->_set_remarks("reviewed"); },
       [](KYPart* p) { return orNone(p->_get_remarks()); }, "reviewed"},
      {"temporary name", [](KYPart* p) { p->_set_tempName("t.tmp"); },
       [](KYPart* p) { return orNone(p->_get_tempName()); }, "t.tmp"},
      {"build status", [](KYPart* p) { p->_set_buildStatus("failure"); },
       [](KYPart* p) { return orNone(p->_get_buildStatus()); }, "failure"},
  };
  // The rounds build on each other: the object version made at the end of one is where the next
  // one writes. The first round starts in w1b_.
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    QZCOVersion* writing = currentContext->getCurrentOVer();
    QZCFilesOut* record = seenFrom(part_, writing)->_get_osrelFilesOutId();
    ASSERT_NE(record, nullptr);
    ASSERT_STREQ(record->_get_versionModified(), "no");
    w.write(part_);
    QZCVersion* written = seenFrom(part_, writing);
    // The write itself must mark the record as modified. Left at "no", the check-out below would
    // take the version for an unchanged one and remove it, with the written text.
    EXPECT_STREQ(record->_get_versionModified(), "yes");
    QZCOVersion* next = writing->checkOutNewVersion(1, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(seenFrom(part_, writing), written) << "the written version stays";
    // Read from the new object version, which the check-out has made the current one.
    EXPECT_STREQ(w.read(part_), w.written);
    // The lock taken again here is the one whose record the next round expects to find unmodified.
    EXPECT_EQ(seenFrom(part_, next)->getCurrentOVer(), next) << "locked again";
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CheckOutTest, ARefusedLockLocksNothingMoreAndStillGivesTheNewVersion) {
  // The parts were locked in SetUp by a known user. From here on the old locks can still be
  // released, but no new one is given.
  effectiveUser = OIDstructure{};
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(w1c, nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), w1c);
  // The old object version is closed all the same, so the refusal does not undo the check-out.
  EXPECT_EQ(w1b_->isFrozen(nullptr), 1);
  // The released check-out stays released and no part is locked in w1c.
  EXPECT_STREQ(modifiedRecord_->_get_checkedOut(), "no");
  EXPECT_EQ(modifiedRecord_->_get_osrelUserId(), nullptr);
  EXPECT_EQ(seenFrom(modified_, w1c), modifiedVersion_);
  // The unmodified version was already removed when the lock was refused, so both object versions
  // now see the trunk's.
  EXPECT_EQ(seenFrom(part_, w1c), trunkVersion_);
  // The record that is left is the one of the modified part; that of the unmodified part went with
  // its version.
  EXPECT_EQ(QZCFilesOut::get_classExtent()->cardinality(), 1u);
  // A collision follows its part only when the part is locked again, so this one keeps pointing to
  // w1b_.
  EXPECT_EQ(collision_->_get_osrelLocalVersionId(), w1b_);
}

TEST_F(LockTest, AnUnknownUserIsRefusedWithNothingChanged) {
  enter(w1b_);
  KYPart* part = createPart("nobody.c");
  // The part has no version in w1c yet, so a lock would have to make one. If the user were checked
  // too late, the number of versions would show it.
  QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
  enter(w1c);
  effectiveUser = OIDstructure{};
  const Snapshot before = snapshot(part);
  EXPECT_EQ(part->lockForTx(), 8);
  EXPECT_TRUE(lastReportIs("pUser"));
  EXPECT_EQ(snapshot(part).versions, before.versions);
  EXPECT_EQ(snapshot(part).filesOut, before.filesOut);
}

}  // namespace
}  // namespace parts_test
