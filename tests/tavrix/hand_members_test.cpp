// The hand-written members of the domain classes: configurable fields, the configuration
// entry's order, the serial counter's segment, path names and their checks, the frozen test of
// object versions, the version references of files, check-out records and changes, the
// file's path members, the builder's bulk data and the level member's work-area version.
#include <cstring>
#include <string>

#include "storage_roots.h"
#include "tavrix_test.h"

namespace {

using namespace tavrix_test;

// The comma after the expression belongs to the searched text, so a report on a longer expression
// that merely starts the same way does not match. With "value", a report on
// "value->_get_osrelWorkAreaId() == ..." is not taken for it, which the last test of this file
// depends on.
bool lastReportIs(const char* expression) {
  return std::string(lastAssertReport())
             .find(std::string("Assertion failed: ") + expression + ",") != std::string::npos;
}

// The answer is null both when no index exists for the type and path and when the index holds no
// such key. An expectation of null therefore proves something only beside a lookup through the
// same index that succeeds.
void* indexedUnder(const os_set* extent, const char* type, const char* path, const char* key) {
  const os_index_path* index = os_index_path::find(type, path);
  return index != nullptr ? extent->lookup_first(*index, os_index_key::text(key)) : nullptr;
}

void* pathNamed(const char* name) {
  return indexedUnder(QZCPath::get_classExtent(), "QZCPath*", "name", name);
}

void* pathWithBase(const char* baseName) {
  return indexedUnder(QZCPath::get_classExtent(), "QZCPath*", "baseName", baseName);
}

class HandMembersTest : public FamilyTest {};

TEST_F(HandMembersTest, AConfigurableFieldPadsTheListWithNullFields) {
  QZCUser* user = make<QZCUser>();
  // Reading a field before anything was set answers null.
  EXPECT_EQ(user->_get_configField5(), nullptr);
  user->_set_configField5("five");
  const os_list& fields = user->_get_configFields();
  // The number of the field is its position in the list, so setting field 5 needs positions 0 to
  // 5, which makes six entries; the five before it are filled with null.
  ASSERT_EQ(fields.cardinality(), 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(fields.retrieve(i), nullptr) << i;
  EXPECT_STREQ(user->_get_configField5(), "five");
  // Position 20 lies past the end of the list. The read answers null and does not grow the list,
  // which still has six entries at the end of the test.
  EXPECT_EQ(user->_get_configField20(), nullptr);

  // The std::string gives the equal text an address of its own, so the unchanged pointer below
  // shows that the setter compares texts and keeps the stored copy when they are equal.
  const std::string same = "five";
  char* stored = user->_get_configField5();
  user->_set_configField5(same.c_str());
  EXPECT_EQ(user->_get_configField5(), stored);
  // A value from inside the stored text is copied before the old text goes.
  user->_set_configField5(stored + 1);
  EXPECT_STREQ(user->_get_configField5(), "ive");
  // Null clears the field but leaves its position in place, so the list keeps its six entries and
  // does not shrink.
  user->_set_configField5(nullptr);
  EXPECT_EQ(user->_get_configField5(), nullptr);
  EXPECT_EQ(fields.cardinality(), 6u);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, FieldsAreReachedByNameOnlyOnTheClassesThatHaveThem) {
  QZCTrack* track = make<QZCTrack>();
  track->set("configField3", text("three"));
  EXPECT_STREQ(static_cast<char*>(track->get("configField3")), "three");
  // Unlike set, assignByName leaves a configurable field as it was, and the first text must still
  // be there.
  assignByName(track, "configField3", text("other"));
  EXPECT_STREQ(track->_get_configField3(), "three");
  // The list comes back as the address of the member itself, so a caller that reaches it by name
  // works on the object's own list and not on a copy.
  EXPECT_EQ(track->get("configFields"), &track->_get_configFields());

  QZCAccess* access = make<QZCAccess>();
  // This class has no configurable fields: setting one by name does nothing, and reading it
  // answers null.
  access->set("configField0", text("none"));
  EXPECT_EQ(access->get("configField0"), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, TheOrderOfAConfigurationEntryIsItsName) {
  QZCConfig* entry = make<QZCConfig>();
  EXPECT_EQ(entry->_get_configOrder(), nullptr);
  entry->_set_name("first");
  // The order has no storage of its own. The same pointer comes back for both members, a write
  // through the order is dropped, and a new name shows up in the order at once.
  EXPECT_EQ(entry->get("configOrder"), entry->_get_name());
  entry->set("configOrder", text("other"));
  EXPECT_STREQ(entry->_get_name(), "first");
  entry->_set_name("second");
  EXPECT_STREQ(entry->_get_configOrder(), "second");
}

TEST_F(HandMembersTest, ACounterKeepsItsTextsInItsClassStorage) {
  QZCSequence* counter = make<QZCSequence>();
  counter->_set_name("serial");
  QZCVRoot* root = QZCVRoot::check_unversionedRoot("QZCSequence", db);
  ASSERT_NE(root, nullptr);
  // The counter's texts must lie in the segment of its class's unversioned root. Both the segment
  // the object names for its members and the one that really holds the name text are compared with
  // it.
  EXPECT_EQ(counter->_segmentOf(0)->getSegment(), root->getSegment(0)->getSegment());
  EXPECT_EQ(os_segment::of(counter->_get_name()), root->getSegment(0)->getSegment());
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, APathNameSetsItsBaseNameAndBothIndexesFollow) {
  QZCPath* path = make<QZCPath>();
  path->_set_name("dir/sub/a.c");
  EXPECT_STREQ(path->_get_name(), "dir/sub/a.c");
  // The base name is a pointer into the name, not a second text: "dir/" and "sub/" take four
  // characters each, so "a.c" starts at offset 8. It must be derived again whenever the name text
  // is replaced.
  EXPECT_EQ(path->_get_baseName(), path->_get_name() + 8);
  EXPECT_EQ(pathNamed("dir/sub/a.c"), path);
  EXPECT_EQ(pathWithBase("a.c"), path);

  char* stored = path->_get_name();
  // Setting a name to its own stored text must keep that text where it is; freeing it first would
  // leave the argument dangling.
  path->_set_name(stored);
  EXPECT_EQ(path->_get_name(), stored);

  // Renamed to its own base name: the value lies inside the name it replaces.
  path->_set_name(path->_get_baseName());
  EXPECT_STREQ(path->_get_name(), "a.c");
  EXPECT_EQ(path->_get_baseName(), path->_get_name());
  // The entry under the old name must be gone from the index, or a lookup would still lead to the
  // renamed path.
  EXPECT_EQ(pathNamed("dir/sub/a.c"), nullptr);
  EXPECT_EQ(pathNamed("a.c"), path);
  EXPECT_EQ(pathWithBase("a.c"), path);

  // Here assignByName does take effect, and the base name follows. Nothing comes after the last
  // slash of "top/", so the base name is the empty text, which is still a key in its index.
  assignByName(path, "name", text("top/"));
  EXPECT_STREQ(path->_get_baseName(), "");
  EXPECT_EQ(pathWithBase(""), path);
  // The base name is only derived from the name, so setting it directly changes nothing.
  path->set("baseName", text("ignored"));
  EXPECT_STREQ(path->_get_baseName(), "");

  // Without a slash the whole name is the base name, and this holds for the empty name too: both
  // pointers are equal.
  path->_set_name("");
  EXPECT_EQ(path->_get_baseName(), path->_get_name());
  // A null name has no base name either, and the path leaves the index. The empty key found it
  // before and must now find nothing, so null and empty are kept apart.
  path->_set_name(nullptr);
  EXPECT_EQ(path->_get_name(), nullptr);
  EXPECT_EQ(path->_get_baseName(), nullptr);
  EXPECT_EQ(pathWithBase(""), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, APathNameWithABackslashFailsTheChecks) {
  initConstraintChecks();
  QZCPath* good = make<QZCPath>();
  good->_set_name("dir/a.c");
  EXPECT_EQ(runConstraintChecks(1), 0);

  // The second round starts before the bad path is made. Its count of one comes from that path
  // alone, although the good path is still there.
  initConstraintChecks();
  QZCPath* bad = make<QZCPath>();
  bad->_set_name("dir\\a.c");
  EXPECT_EQ(runConstraintChecks(1), 1);

  ClearConstraintErrorLog();
  // The update checks run by member name. The bad name is not looked at when "fmode" is given, so
  // the count stays at zero until "name" itself is checked. The casts are needed because the
  // parameter is a pointer to non-const characters.
  bad->adRunUpdateConstraints(const_cast<char*>("fmode"));
  EXPECT_EQ(constraintErrorCount, 0);
  bad->adRunUpdateConstraints(const_cast<char*>("name"));
  EXPECT_EQ(constraintErrorCount, 1);
  EXPECT_NE(std::string(GetConstraintErrorLog()).find("dir\\a.c"), std::string::npos)
      << GetConstraintErrorLog();
}

TEST_F(HandMembersTest, AnObjectVersionIsFrozenWhenItsFrozenNumberIsPositive) {
  QZCOVersion* version = make<QZCOVersion>();
  QZCOVersion* other = make<QZCOVersion>();
  EXPECT_EQ(version->isFrozen(nullptr), 0);
  version->_set_frozen(1);
  EXPECT_EQ(version->isFrozen(nullptr), 1);
  // A version passed as argument is judged in place of the object itself: the unfrozen object
  // answers 1 for the frozen argument, and the frozen one answers 0 for the unfrozen argument.
  EXPECT_EQ(other->isFrozen(version), 1);
  EXPECT_EQ(version->isFrozen(other), 0);
  // A negative number counts as not frozen, so the test is for greater than zero and not for
  // nonzero.
  version->_set_frozen(-1);
  EXPECT_EQ(version->isFrozen(nullptr), 0);

  EXPECT_TRUE(version->_get_osrelKYVersions().empty());
  // Each version has a set of its own even while it is empty. The shared empty set would not do,
  // since an element added for one version would then appear in others.
  EXPECT_NE(&version->_get_osrelKYVersions(), QZCVRoot::emptySet());
  EXPECT_NE(&version->_get_osrelKYVersions(), &other->_get_osrelKYVersions());
}

TEST_F(HandMembersTest, AnIdentifierLeadsToItsCollectorAndToTheCollectorsDependents) {
  // The dependents live in the collector's version of the current object version.
  QZCContext::setContext(nullptr, nullptr, make<QZCOVersion>());
  KYCollectorClass* collector = make<KYCollectorClass>();
  // An object without an identifier of its own takes one of the collector's.
  QZCSequence* dependent = make<QZCSequence>();
  collector->addToPlasma(dependent, nullptr, nullptr);
  EXPECT_EQ(ADObject::findByOID(collector->_get_OID()), collector);
  EXPECT_EQ(ADObject::findByOID(dependent->_get_OID()), dependent);
  // The identifier is copied before it is changed, because the pointer leads to the collector's
  // own identifier, which must stay as it is.
  OIDtype unknown(*collector->_get_OID());
  unknown._set_oid1(unknown._get_oid1() + 1000);
  EXPECT_EQ(ADObject::findByOID(&unknown), nullptr);
  EXPECT_EQ(ADObject::findByOID(nullptr), nullptr);
  QZCContext::resetContext();
}

TEST_F(HandMembersTest, DeletingTheTipVersionClearsTheReleasesTip) {
  QZCRelease* release = make<QZCRelease>();
  QZCOVersion* tip = make<QZCOVersion>();
  QZCOVersion* older = make<QZCOVersion>();
  tip->_set_osrelReleaseId(release);
  older->_set_osrelReleaseId(release);
  // The release's tip is the version held in "older", not the one in "tip". Deleting the other
  // version of the same release must leave the designation alone; only deleting the designated one
  // clears it.
  release->_set_pTipOVer(older);
  delete tip;
  EXPECT_EQ(release->_get_pTipOVer(), older);
  release->_set_pTipOVer(older);
  delete older;
  EXPECT_EQ(release->_get_pTipOVer(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, AFileDesignatesItsTipVersionThroughAReferenceObject) {
  QZCFile* file = make<QZCFile>();
  KYVersionClass* first = makeVersion<KYVersionClass>();
  KYVersionClass* second = makeVersion<KYVersionClass>();
  file->_set_osrelTipVersionId(first);
  EXPECT_EQ(file->_get_osrelTipVersionId(), first);
  os_reference* firstReference = file->_get_tipVersionRef();
  ASSERT_NE(firstReference, nullptr);
  // The reference object is allocated in the file's own segment, so it is stored together with the
  // file that holds it.
  EXPECT_EQ(os_segment::of(firstReference), os_segment::of(file));
  file->set("osrelTipVersionId", second);
  EXPECT_EQ(file->get("osrelTipVersionId"), second);
  // assignByName leaves this member alone, while set by name one step earlier replaced the
  // version.
  assignByName(file, "osrelTipVersionId", first);
  EXPECT_EQ(file->_get_osrelTipVersionId(), second);
  // The file is not told of the deletion. The reference stops resolving and reads as null, where a
  // plain pointer would dangle.
  delete second;
  EXPECT_EQ(file->_get_osrelTipVersionId(), nullptr);
  file->_set_osrelTipVersionId(nullptr);
  EXPECT_EQ(file->_get_tipVersionRef(), nullptr);
  // The file is deleted while it holds a reference to a living version, and the commit must still
  // succeed.
  file->_set_osrelTipVersionId(first);
  delete file;
  EXPECT_TRUE(commits());
}

// Check-out records and change records hold their version the same way, together with its
// number.
template <class Record>
void expectVersionReference() {
  Record* record = make<Record>();
  QZCVersion* first = makeVersion<QZCVersion>();
  QZCVersion* second = makeVersion<QZCVersion>();
  // The checks on the stored number could not tell the two versions apart if their numbers were
  // equal.
  ASSERT_NE(first->getId(), second->getId());
  // A number set by hand must give way to the number of the version as soon as one is designated.
  record->_set_versionId(5);
  record->_set_osrelVersionId(first);
  EXPECT_EQ(record->_get_osrelVersionId(), first);
  EXPECT_EQ(record->_get_versionId(), first->getId());
  os_reference* reference = record->_get_versionRef();
  ASSERT_NE(reference, nullptr);
  // Designating the same version again keeps the existing reference object instead of allocating a
  // new one.
  record->_set_osrelVersionId(first);
  EXPECT_EQ(record->_get_versionRef(), reference);
  record->set("osrelVersionId", second);
  EXPECT_EQ(record->get("osrelVersionId"), second);
  EXPECT_EQ(record->_get_versionId(), second->getId());
  assignByName(record, "osrelVersionId", first);
  EXPECT_EQ(record->_get_osrelVersionId(), second);
  // Clearing the version drops the reference object and sets the number back to 0, so the two
  // never disagree.
  record->_set_osrelVersionId(nullptr);
  EXPECT_EQ(record->_get_versionRef(), nullptr);
  EXPECT_EQ(record->_get_versionId(), 0);
  record->_set_osrelVersionId(second);
  // A version that goes takes its check-out and change records with it.
  delete second;
  // The record no longer exists here. Its address is only compared with the elements of the extent
  // and must not be dereferenced.
  EXPECT_FALSE(Record::get_classExtent()->contains(record));
}

TEST_F(HandMembersTest, CheckOutAndChangeRecordsDesignateTheirVersionThroughAReference) {
  expectVersionReference<QZCFilesOut>();
  expectVersionReference<QZCChange>();
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, AFileReadsItsBaseNameFromItsPath) {
  QZCFile* file = make<QZCFile>();
  EXPECT_EQ(file->_get_baseName(), nullptr);
  QZCPath* path = make<QZCPath>();
  path->_set_name("src/main.c");
  // For a relationship assignByName makes the link, whereas for members such as osrelTipVersionId
  // it has no effect.
  assignByName(file, "osrelPathId", path);
  EXPECT_EQ(file->_get_osrelPathId(), path);
  // The file hands out the path's own pointer, so the text lives only as long as the path keeps
  // its name.
  EXPECT_EQ(file->get("baseName"), path->_get_baseName());
  file->set("osrelPathId", nullptr);
  EXPECT_EQ(file->_get_osrelPathId(), nullptr);
  EXPECT_EQ(file->_get_osrelPartId(), nullptr);
  EXPECT_EQ(file->_get_osrelNuPathId(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(HandMembersTest, ABuilderWithoutBulkAnswersAnEmptySequence) {
  QZCBuilder* builder = make<QZCBuilder>();
  const ADObject_sequence* bulk = builder->_get_bulkData();
  ASSERT_NE(bulk, nullptr);
  EXPECT_EQ(bulk->length, 0);
  // An empty sequence points its data at itself and not at null, so a reader has to go by the
  // length.
  EXPECT_EQ(bulk->data, bulk);
  EXPECT_EQ(builder->get("bulkData"), bulk);
}

// Builds a work area with two versions, a track in that area and a member on that track. The
// member has no link to the area; it reaches the area and its versions only through the track.
class WorkAreaVersionTest : public HandMembersTest {
 protected:
  void SetUp() override {
    HandMembersTest::SetUp();
    area_ = make<QZCWorkArea>();
    for (int32_t sequence : {3, 5}) {
      QZCOVersion* version = make<QZCOVersion>();
      version->_set_sidSequence(sequence);
      area_->_set_osrelOVersions(version);
      versions_.push_back(version);
    }
    QZCTrack* track = make<QZCTrack>();
    track->_set_osrelWorkAreaId(area_);
    member_ = make<QZCLevelMember>();
    member_->_set_osrelTrackId(track);
  }

  QZCWorkArea* area_ = nullptr;
  // Index 0 holds the version with sequence 3 and index 1 the one with sequence 5.
  std::vector<QZCOVersion*> versions_;
  QZCLevelMember* member_ = nullptr;
};

TEST_F(WorkAreaVersionTest, TheMemberKeepsTheVersionsSequence) {
  member_->_set_workAreaOVersion(versions_[1]);
  EXPECT_EQ(member_->_get_idSequence(), 5);
  EXPECT_EQ(member_->_get_workAreaOVersion(), versions_[1]);
  member_->set("workAreaOVersion", versions_[0]);
  EXPECT_EQ(member_->get("workAreaOVersion"), versions_[0]);
  assignByName(member_, "workAreaOVersion", versions_[1]);
  EXPECT_EQ(member_->_get_workAreaOVersion(), versions_[0]);
  // The member stores the sequence 3 and looks for it among the area's versions on every read.
  // Once the version is renumbered to 7 nothing matches, and the answer is null without an
  // assertion report.
  versions_[0]->_set_sidSequence(7);
  EXPECT_EQ(member_->_get_workAreaOVersion(), nullptr);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_TRUE(commits());
}

TEST_F(WorkAreaVersionTest, TheVersionMustBelongToTheTracksWorkArea) {
  QZCOVersion* stranger = make<QZCOVersion>();
  // The stranger is linked to no work area, so its area cannot equal that of the track, and the
  // setter's assertion reports it.
  stranger->_set_sidSequence(9);
  member_->_set_workAreaOVersion(stranger);
  EXPECT_TRUE(lastReportIs(
      "value->_get_osrelWorkAreaId() == this->_get_osrelTrackId()->_get_osrelWorkAreaId()"));
  // Null is reported too, and it leaves the marker for no version in the sequence.
  member_->_set_workAreaOVersion(nullptr);
  EXPECT_TRUE(lastReportIs("value"));
  EXPECT_EQ(member_->_get_idSequence(), QZCLevelMember::kNoWorkAreaVersion);
  // Without a track there is no work area to search, so the read reports the missing area and
  // answers null.
  member_->_set_osrelTrackId(nullptr);
  EXPECT_EQ(member_->_get_workAreaOVersion(), nullptr);
  EXPECT_TRUE(lastReportIs("pWA"));
}

}  // namespace
