// Part versions: the newest-versions list, the versions of interest of a list of object
// versions, history, and bulk contents shared by the versions that hold them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brisel/copy_context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "gorvik/bulk.h"
#include "palvox_records.h"
#include "parts_test.h"
#include "support/files.h"

namespace parts_test {
namespace {

// Adds to PartsTest a scratch folder for contents files and short ways to reach a part's versions.
// Tests look a version up with seenFrom, make one with own, and call enter first, since writes go
// to the object version entered. Making the next object version of W2 freezes w2a_, so whatever a
// test needs to own there has to be made before nextInW2.
class PartVersionsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    std::string pattern = family_ + ".files-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and
    // folder_ takes the name only once the folder exists.
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Takes the folder with all the files a test left in it, so tests don't delete their own.
    std::filesystem::remove_all(folder_);
    PartsTest::TearDown();
  }

  // Looks up what the part shows from an object version, which may be a version made in an earlier
  // one. The cast is unchecked, so the part's versions must be QZCVersion objects.
  QZCVersion* seenFrom(KYPart* part, QZCOVersion* version) {
    return static_cast<QZCVersion*>(KYVersionClass::latestVersion(part, version));
  }
  // The part's own version in the object version, made with the change type.
  QZCVersion* own(KYPart* part, QZCOVersion* version, int changeType = 2) {
    return static_cast<QZCVersion*>(KYVersionClass::materializeVersion(part, version, changeType));
  }
  // Gives the number of entries, not just presence, so an expected 1 also rules out a version
  // listed twice.
  uint32_t listed(const QZCVersion* version) {
    return QZCVersion::getNuVersionsExtent()->count(version);
  }
  // Returns the path so that a call can be nested as file(...).c_str(). That pointer lasts until
  // the end of the full expression: long enough for the call it is passed to, but not to be kept.
  std::string file(const char* name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    ky_test::writeFile(path, bytes);
    return path;
  }
  std::string read(const std::string& path) { return ky_test::readFile(path); }
  // The part's own version in the trunk's current object version.
  QZCVersion* trunkTip() {
    // The context stays in r2_ after the call. A test that goes on in a work area has to enter it
    // again.
    enter(r2_);
    return own(part_, r2_);
  }
  // Work area W2 one object version on: w2a is frozen, w2b current.
  QZCOVersion* nextInW2() {
    // From here on w2a_ is frozen, and changing or deleting its versions raises asserts unless
    // setDoAsserts(0) came first.
    QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
    enter(w2b);
    return w2b;
  }

  std::string folder_;
};

TEST_F(PartVersionsTest, TheNewestListHoldsTheNewestVersionOfEachLine) {
  QZCVersion* trunk = seenFrom(part_, r1_);
  EXPECT_EQ(listed(trunk), 1u);

  // A work area's first version leaves the release's version in place.
  enter(w1b_);
  QZCVersion* inW1 = own(part_, w1b_);
  EXPECT_EQ(listed(inW1), 1u);
  EXPECT_EQ(listed(trunk), 1u);

  // A release's version replaces its predecessor.
  enter(r2_);
  QZCVersion* inR2 = own(part_, r2_);
  EXPECT_EQ(listed(inR2), 1u);
  EXPECT_EQ(listed(trunk), 0u);

  // A later version of a work area replaces the one of its earlier object version.
  enter(w2a_);
  // Made while w2a_ is still current, so that W2 has a version of its own for the one in w2b to
  // replace.
  QZCVersion* first = own(part_, w2a_);
  QZCOVersion* w2b = nextInW2();
  QZCVersion* second = own(part_, w2b);
  EXPECT_EQ(listed(first), 0u);
  EXPECT_EQ(listed(second), 1u);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(PartVersionsTest, DestroyingTheNewestVersionBringsBackOnlyASameLinePredecessorOnce) {
  enter(w2a_);
  QZCVersion* first = own(part_, w2a_);
  QZCVersion* second = own(part_, nextInW2());
  // Checks that making the second version took the first off the list. Otherwise the count of 1
  // after the delete would prove nothing.
  ASSERT_EQ(listed(first), 0u);
  delete second;
  EXPECT_EQ(listed(first), 1u);

  // The work area's first version followed the trunk's, which is listed already: it is not
  // listed twice, and a predecessor of another line does not come back for it.
  QZCVersion* trunk = seenFrom(part_, r1_);
  // Asserts stay off for the rest of this test, which is why it doesn't end with a check of the
  // report count.
  setDoAsserts(0);  // w2a is frozen
  delete first;
  EXPECT_EQ(listed(trunk), 1u);

  enter(r2_);
  QZCVersion* inR2 = own(part_, r2_);
  // With the release's version off the list, a wrong return of it below would show as a count of
  // 1.
  ASSERT_EQ(listed(trunk), 0u);
  enter(w1b_);
  QZCVersion* inW1 = own(part_, w1b_);
  // The work area's version follows the one of r1_, not the newer one of r2_. Its deletion
  // therefore has an unlisted predecessor that could come back by mistake.
  ASSERT_EQ(inW1->_get_osrelPreviousId(), trunk);
  delete inW1;
  EXPECT_EQ(listed(trunk), 0u) << "the trunk's version lies on another line";
  EXPECT_EQ(listed(inR2), 1u);
}

TEST_F(PartVersionsTest, BuildEventsNeverStandInTheNewestList) {
  enter(w2a_);
  QZBuildEvent* event = newBuildEvent();
  // The event was made with its first version in w2a_, so looking it up is enough; only the second
  // has to be made with own.
  QZCVersion* first = seenFrom(event, w2a_);
  QZCVersion* second = own(event, nextInW2());
  EXPECT_EQ(listed(first), 0u);
  EXPECT_EQ(listed(second), 0u);
  // Bringing back a predecessor on delete has to respect the same exclusion as adding a new
  // version.
  delete second;
  EXPECT_EQ(listed(first), 0u);
}

TEST_F(PartVersionsTest, TheVersionsOfInterestFollowTheFlags) {
  enter(w2a_);
  KYPart* changed = newPart("src", 2);    // "attributes"
  KYPart* untouched = newPart("src", 0);  // "none"
  KYPart* twice = newPart("src", 1);      // "bulk", and again in w2b
  QZCOVersion* w2b = nextInW2();
  // Gives this part two versions within the list of object versions, one in w2a_ and one in w2b,
  // which is what the duplicates flag needs to make a difference.
  own(twice, w2b, 2);
  std::unique_ptr<os_list> versions(new os_list());
  versions->insert(w2a_);
  versions->insert(w2b);

  // Without the duplicates flag, a part changed in both object versions counts once, by its w2a_
  // version; with it, the w2b version joins, giving four instead of three. The raw value 3 gives
  // the same set as ignoring committable candidates, and 96 the same empty set as ignoring
  // non-build outputs.
  const struct {
    int32_t flags;
    std::vector<QZCVersion*> expected;
  } cases[] = {
      {0, {seenFrom(changed, w2a_), seenFrom(untouched, w2a_), seenFrom(twice, w2a_)}},
      {QZCVersion::ignoreNotCommittableCandidates(),
       {seenFrom(changed, w2a_), seenFrom(twice, w2a_)}},
      {QZCVersion::ignoreCommittableCandidates(), {seenFrom(untouched, w2a_)}},
      {3, {seenFrom(untouched, w2a_)}},
      {QZCVersion::includeDuplicateVRs(),
       {seenFrom(changed, w2a_), seenFrom(untouched, w2a_), seenFrom(twice, w2a_),
        seenFrom(twice, w2b)}},
      {QZCVersion::ignoreBuildOutputs(),
       {seenFrom(changed, w2a_), seenFrom(untouched, w2a_), seenFrom(twice, w2a_)}},
      {QZCVersion::ignoreNonBuildOutputs(), {}},
      {96, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // The caller owns the returned set and has to delete it.
    std::unique_ptr<os_set> found(QZCVersion::getVersionsOfInterest(versions.get(), c.flags));
    ASSERT_NE(found, nullptr);
    // The size together with the membership checks proves the set equal to the expected one,
    // whatever its order.
    EXPECT_EQ(found->cardinality(), c.expected.size());
    for (QZCVersion* version : c.expected) EXPECT_TRUE(found->contains(version));
  }
  std::unique_ptr<os_list> none(new os_list());
  // No object versions at all give null, while a filter that leaves nothing gives an empty set.
  // Callers have to handle both.
  EXPECT_EQ(QZCVersion::getVersionsOfInterest(none.get(), 0), nullptr);
  EXPECT_EQ(QZCVersion::getVersionsOfInterest(nullptr, 0), nullptr);
}

TEST_F(PartVersionsTest, AVersionPrecedesTheVersionsOfItsHistory) {
  enter(w2a_);
  QZCVersion* trunk = own(part_, w2a_);
  ASSERT_EQ(trunk->putBulkContents(file("a", "one").c_str(), 2), 0);
  QZCVersion* later = own(part_, nextInW2());
  ASSERT_EQ(later->putBulkContents(file("b", "two").c_str(), 2), 0);
  // A version counts as its own predecessor, so the relation is not strict; null gives 0.
  EXPECT_EQ(trunk->isPredecessor(trunk, nullptr), 1);
  EXPECT_EQ(trunk->isPredecessor(later, nullptr), 1);
  EXPECT_EQ(later->isPredecessor(trunk, nullptr), 0);
  EXPECT_EQ(trunk->isPredecessor(nullptr, nullptr), 0);
  // A version of another part in the same object version has no place in this history, so sharing
  // an object version is not enough.
  KYPart* other = newPart("src");
  ASSERT_NE(seenFrom(other, later->getCurrentOVer()), nullptr);
  EXPECT_EQ(later->isPredecessor(seenFrom(other, later->getCurrentOVer()), nullptr), 0);
  EXPECT_EQ(later->getPreviousSourceId(), trunk->_get_sourceId());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(PartVersionsTest, TextAndBinaryContentsAreStoredAndWrittenBackAsGiven) {
  QZCVersion* version = trunkTip();
  // The explicit length keeps the leading zero byte from ending the string. It counts the 13
  // written characters and the literal's closing zero, so the contents both begin and end with a
  // zero byte.
  const std::string binary("\0\1\2\xff binary\r\n", 14);
  const struct {
    int32_t kind;
    std::string bytes;
  } cases[] = {{1, "a text\nof two lines\n"}, {2, binary}, {4, "library file"}};
  int32_t lastSource = version->_get_sourceId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(version->putBulkContents(file("in", c.bytes).c_str(), c.kind), 0);
    // Each load must raise the source id, even when the same version is loaded again.
    EXPECT_GT(version->_get_sourceId(), lastSource);
    lastSource = version->_get_sourceId();
    const std::string out = folder_ + "/out";
    ASSERT_EQ(version->getBulkContents(out.c_str(), nullptr), 0);
    EXPECT_EQ(read(out), c.bytes);
    EXPECT_NE(version->_get_fileModifyTimeStamp(), nullptr);
  }
  // A null path is a valid request: it drops the contents, returns 0 and still raises the source
  // id.
  ASSERT_EQ(version->putBulkContents(nullptr, 1), 0);
  EXPECT_EQ(version->_get_pBulk(), nullptr);
  EXPECT_GT(version->_get_sourceId(), lastSource);
  // 8 is the result for a version without contents, as distinct from the 1 of a failed load.
  EXPECT_EQ(version->getBulkContents((folder_ + "/none").c_str(), nullptr), 8);
  EXPECT_TRUE(commits());
}

// Through the part, contents go into the current object version's own version as a bulk
// change, and each context reads those of the version it sees.
TEST_F(PartVersionsTest, ThePartStoresContentsInItsOwnVersionAndReadsTheSeenOne) {
  QZCOVersion* w2b = nextInW2();
  ASSERT_EQ(part_->putBulkContents(const_cast<char*>(file("in", "work").c_str()), 2), 0);
  QZCVersion* mine = seenFrom(part_, w2b);
  EXPECT_EQ(mine->getCurrentOVer(), w2b);
  // The change type is 1, bulk, where the own helper would have given 2 by default. This shows
  // that the part made the version itself.
  EXPECT_EQ(mine->getBulkChangeType(), 1);
  const std::string out = folder_ + "/out";
  ASSERT_EQ(part_->getBulkContents(out.c_str(), nullptr), 0);
  EXPECT_EQ(read(out), "work");
  enter(r2_);
  // From r2_ the part shows a version without contents, so the work stored in w2b doesn't leak
  // into the release.
  EXPECT_EQ(part_->getBulkContents((folder_ + "/trunk").c_str(), nullptr), 8);
  enter(w2b);
  // Works on the version of the current context, hence the return to w2b just before.
  part_->deleteBulkContents();
  EXPECT_EQ(mine->_get_pBulk(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(PartVersionsTest, AFailedLoadChangesNothing) {
  QZCVersion* version = trunkTip();
  ASSERT_EQ(version->putBulkContents(file("in", "kept").c_str(), 2), 0);
  QzvBulk* kept = version->_get_pBulk();
  const int32_t source = version->_get_sourceId();
  // The file has to be read before the old contents are let go. Pointer, source id and bytes are
  // all checked, since a partial change could leave any one of them altered.
  EXPECT_EQ(version->putBulkContents((folder_ + "/missing").c_str(), 2), 1);
  EXPECT_EQ(version->_get_pBulk(), kept);
  EXPECT_EQ(version->_get_sourceId(), source);
  const std::string out = folder_ + "/out";
  ASSERT_EQ(version->getBulkContents(out.c_str(), nullptr), 0);
  EXPECT_EQ(read(out), "kept");
}

TEST_F(PartVersionsTest, ContentsAreSharedByTheVersionsThatHoldThemUntilTheLastGoes) {
  enter(w2a_);
  QZCVersion* trunk = own(part_, w2a_);
  ASSERT_EQ(trunk->putBulkContents(file("in", "shared").c_str(), 2), 0);
  QzvBulk* shared = trunk->_get_pBulk();
  ASSERT_EQ(shared->users(), 1u);

  // A version made on write shares its predecessor's contents.
  QZCVersion* copy = own(part_, nextInW2());
  EXPECT_EQ(copy->_get_pBulk(), shared);
  EXPECT_EQ(shared->users(), 2u);
  // The common versions shown are those outside frozen work-area object versions.
  EXPECT_STREQ(trunk->_get_commonVersions(), "R|W2");
  EXPECT_STREQ(copy->_get_commonVersions(), "");

  // New contents of the copy leave the shared ones to the trunk.
  ASSERT_EQ(copy->putBulkContents(file("new", "own").c_str(), 2), 0);
  EXPECT_EQ(shared->users(), 1u);
  // Assigning a bulk directly has to count the new holder too, or the delete below would take the
  // count to 0 and the trunk would lose its contents.
  copy->_set_pBulk(shared);
  EXPECT_EQ(shared->users(), 2u);
  delete copy;
  EXPECT_EQ(shared->users(), 1u);
  const std::string out = folder_ + "/out";
  ASSERT_EQ(trunk->getBulkContents(out.c_str(), nullptr), 0);
  EXPECT_EQ(read(out), "shared");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(PartVersionsTest, AFrozenVersionsContentsStayAsTheyAre) {
  enter(w2a_);
  QZCVersion* frozen = own(part_, w2a_);
  // Set before the freeze, and needed for the last check: with type "none" the bytes would be
  // dropped anyway, and a null bulk would not show that the freeze refused them.
  frozen->_set_type("binary");
  nextInW2();
  // Lets the calls run on to their refusal: 1 from the load, and no contents stored by the setter.
  setDoAsserts(0);
  EXPECT_EQ(frozen->putBulkContents(file("in", "late").c_str(), 2), 1);
  ADObject_sequence value = {4, const_cast<char*>("late")};
  frozen->_set_bulkData(&value);
  EXPECT_EQ(frozen->_get_pBulk(), nullptr);
}

TEST_F(PartVersionsTest, DestroyingAReleasesOnlyVersionOfAPartDeletesItsFileThere) {
  QZCVersion* tip = trunkTip();
  QZCFile* file = part_->getFile(release_);
  ASSERT_NE(file, nullptr);
  delete tip;
  EXPECT_EQ(part_->getFile(release_), file) << "the trunk's first version still holds it";

  // trunkTip left the context in r2_, and the new part must have its single version in w2a_.
  enter(w2a_);
  KYPart* alone = newPart("src");
  QZCFile* only = alone->getFile(release_);
  ASSERT_TRUE(QZCFile::get_classExtent()->contains(only));
  // Only the address in only is used after this, to search the extent; the object itself is gone.
  delete seenFrom(alone, w2a_);
  EXPECT_FALSE(QZCFile::get_classExtent()->contains(only));
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(PartVersionsTest, TensOfMegabytesComeBackIdentical) {
  // 24 << 20 is 25,165,824 bytes, far more than a small buffer would hold.
  std::string bytes(24 << 20, '\0');
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(13);
  for (char& byte : bytes) byte = static_cast<char>(random());
  QZCVersion* version = trunkTip();
  ASSERT_EQ(version->putBulkContents(file("big", bytes).c_str(), 2), 0);
  EXPECT_TRUE(commits());
  // The contents are read back in a new transaction, after the one that stored them has been
  // committed.
  os_transaction::begin();
  const std::string out = folder_ + "/big.out";
  ASSERT_EQ(version->getBulkContents(out.c_str(), nullptr), 0);
  // Compared as a bool, because EXPECT_EQ would print both strings of 24 MiB on a failure.
  EXPECT_TRUE(read(out) == bytes);
}

TEST_F(PartVersionsTest, KeywordsTakeTheVersionsDefaultsWhereTheCallerGaveNoValue) {
  QZCVersion* version = trunkTip();
  version->_set_changeDate("2026/12/19");
  ASSERT_EQ(version->putBulkContents(file("in", "$FN;$ $ChkD;$ $Ver;$ $X;$\n").c_str(), 1), 0);
  // A pair with a value overrides the version's default, a pair with a null value asks for it, and
  // a null key ends the list.
  std::vector<QZV_KWV> pairs = {{const_cast<char*>("FN;"), const_cast<char*>("given.c")},
                                {const_cast<char*>("ChkD;"), nullptr},
                                {const_cast<char*>("Ver;"), nullptr}};
  // More pairs than any fixed array would hold.
  for (int i = 0; i < 60; ++i) pairs.push_back({const_cast<char*>("Z;"), nullptr});
  // Stands at index 63, behind 3 real pairs and 60 fillers, so its value appears in the output
  // only if the whole list is walked.
  pairs.push_back({const_cast<char*>("X;"), const_cast<char*>("last")});
  pairs.push_back({nullptr, nullptr});
  const std::string out = folder_ + "/out";
  ASSERT_EQ(version->getBulkContents(out.c_str(), pairs.data()), 0);
  EXPECT_EQ(read(out), std::string("$FN;given.c$ $ChkD;2026/12/19$ $Ver;") + version->getSID() +
                           "$ $X;last$\n");
  EXPECT_EQ(pairs[1].value, nullptr) << "the caller's pairs stay as they were";
}

TEST_F(PartVersionsTest, BytesAreStoredByTheVersionsType) {
  QZCVersion* version = trunkTip();
  // The zero byte at index 2 would cut the value to "by" if its length were taken as that of a C
  // string.
  const std::string bytes("by\0tes", 6);
  for (const char* type : {"text", "binary", "Vessmark"}) {
    SCOPED_TRACE(type);
    version->_set_type(type);
    ADObject_sequence value = {static_cast<int32_t>(bytes.size()), const_cast<char*>(bytes.data())};
    version->_set_bulkData(&value);
    ADObject_sequence* stored = version->_get_bulkData();
    ASSERT_EQ(stored->length, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(std::string(static_cast<char*>(stored->data), bytes.size()), bytes);
  }
  // With this type the bytes are not stored, and the version ends without the contents of the
  // loop's last pass.
  version->_set_type("none");
  ADObject_sequence value = {3, const_cast<char*>("abc")};
  version->_set_bulkData(&value);
  EXPECT_EQ(version->_get_pBulk(), nullptr);
}

TEST_F(PartVersionsTest, TheCheckOutRecordFollowsTheNewestVersionAndComesBack) {
  enter(w2a_);
  QZCVersion* first = own(part_, w2a_);
  QZCFilesOut* record = make<QZCFilesOut>();
  first->_set_osrelFilesOutId(record);
  // Setting the record on the version also sets the way back from record to version; both ends are
  // checked at every move below.
  EXPECT_EQ(record->_get_osrelVersionId(), first);
  QZCVersion* second = own(part_, nextInW2());
  EXPECT_EQ(second->_get_osrelFilesOutId(), record);
  EXPECT_EQ(first->_get_osrelFilesOutId(), nullptr);
  EXPECT_EQ(record->_get_osrelVersionId(), second);
  delete second;
  EXPECT_EQ(first->_get_osrelFilesOutId(), record);
  EXPECT_EQ(record->_get_osrelVersionId(), first);
}

TEST_F(PartVersionsTest, TheCheckOutRecordNeverGoesBackIntoAReleaseVersion) {
  enter(w1b_);
  QZCVersion* inW1 = own(part_, w1b_);
  QZCFilesOut* record = make<QZCFilesOut>();
  inW1->_set_osrelFilesOutId(record);
  // The predecessor of this version is the release's, which may not receive the record, so the
  // record is deleted along with the version. Only its address is used afterwards.
  delete inW1;
  EXPECT_EQ(seenFrom(part_, r1_)->_get_osrelFilesOutId(), nullptr);
  EXPECT_FALSE(QZCFilesOut::get_classExtent()->contains(record));
}

TEST_F(PartVersionsTest, APathNameJoinsThePartAndAnUnusedOldOneGoes) {
  QZCVersion* version = trunkTip();
  QZCPath* old = make<QZCPath>();
  old->_set_name("src/old.c");
  QZCPath* next = make<QZCPath>();
  next->_set_name("src/new.c");
  version->_set_osrelNuPathId(old);
  EXPECT_TRUE(old->_get_osrelParts().contains(part_));
  EXPECT_STREQ(version->getPartNuPathName(), "src/old.c");
  version->_set_osrelNuPathId(next);
  EXPECT_TRUE(next->_get_osrelParts().contains(part_));
  // Moving the version away left the old path without a user, and it was deleted, so old must not
  // be touched from here on.
  EXPECT_EQ(QZCPath::getByName("src/old.c"), nullptr);
  // With null for the other two arguments the lookup finds nothing, even though the path exists
  // and the part holds it.
  EXPECT_EQ(QZCVersion::getByNuPath("src/new.c", nullptr, nullptr), nullptr);
  EXPECT_EQ(QZCVersion::getByBaseName("new.c", nullptr, nullptr), nullptr);
}

TEST_F(PartVersionsTest, ANewVersionIsTheRequestingUsers) {
  QZCUser* user = make<QZCUser>();
  const OIDstructure before = effectiveUser;
  // Must be set before trunkTip, since a version takes its user when it is made. The global is put
  // back below for later tests, and EXPECT rather than ASSERT makes sure that line is reached.
  effectiveUser = user->_get_OID()->OID;
  EXPECT_EQ(trunkTip()->_get_osrelUserId(), user);
  effectiveUser = before;
}

TEST_F(PartVersionsTest, BuildRelationsAreCopiedByTheContextsRule) {
  enter(w2a_);
  QZCVersion* source = own(part_, w2a_, 2);
  QZCVersion* unchanged = own(newPart("src", 0), w2a_, 0);
  // Made last, because trunkTip moves the context to r2_ while the two sources belong to w2a_.
  QZCVersion* target = trunkTip();
  QZCContextData data(nullptr, nullptr, "R", "R", nullptr);
  // Rule -1 refuses even a changed source. Rule 0 copies only from a source with a change: type 2
  // gives 1, while type 0 or null gives 0. Rules 1 and 2 copy regardless, shown with a null and an
  // unchanged source.
  const struct {
    short rule;
    QZCVersion* source;
    int expected;
  } cases[] = {{-1, source, 0}, {0, source, 1},  {0, unchanged, 0},
               {0, nullptr, 0}, {1, nullptr, 1}, {2, unchanged, 1}};
  for (const auto& c : cases) {
    data.setUnconditionalRels(c.rule);
    EXPECT_EQ(target->okToCopyBuildRels(&data, c.source), c.expected) << c.rule;
  }
  target->_set_osrelFilesOutId(make<QZCFilesOut>());
  // The loop left rule 2 in place. Back under rule 0, the same source that gave 1 in the table now
  // gives 0 because of the check-out record.
  data.setUnconditionalRels(0);
  EXPECT_EQ(target->okToCopyBuildRels(&data, source), 0) << "a checked-out version keeps its own";
}

TEST_F(PartVersionsTest, TheOwnerAndThePathNameComeFromThePartsFile) {
  QZCVersion* version = trunkTip();
  QZCUser* user = make<QZCUser>();
  user->_set_login("ann");
  QZCComp* component = make<QZCComp>();
  component->_set_osrelUserId(user);
  QZCPath* path = make<QZCPath>();
  path->_set_name("src/a.c");
  QZCFile* file = part_->getFile(release_);
  file->_set_osrelCompId(component);
  file->_set_osrelPathId(path);
  // The local variable file hides the helper of the same name, hence this->.
  ASSERT_EQ(version->putBulkContents(this->file("in", "$FN;$ $Own;$\n").c_str(), 1), 0);
  const QZV_KWV pairs[] = {{const_cast<char*>("FN;"), nullptr},
                           {const_cast<char*>("Own;"), nullptr},
                           {nullptr, nullptr}};
  const std::string out = folder_ + "/out";
  ASSERT_EQ(version->getBulkContents(out.c_str(), pairs), 0);
  EXPECT_EQ(read(out), "$FN;src/a.c$ $Own;ann$\n");
}

TEST_F(PartVersionsTest, ThePartsFileFollowsItsVersionToANewPathName) {
  QZCVersion* version = trunkTip();
  QZCPath* old = make<QZCPath>();
  old->_set_name("src/old.c");
  QZCPath* next = make<QZCPath>();
  next->_set_name("src/new.c");
  QZCFile* file = part_->getFile(release_);
  file->_set_osrelPathId(old);
  // Version and file start on the same path, so the next call has a file to take along.
  version->_set_osrelNuPathId(old);
  version->_set_osrelNuPathId(next);
  EXPECT_EQ(file->_get_osrelPathId(), next);
  EXPECT_STREQ(version->getPartPathName(), "src/new.c");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(PartVersionsTest, ADropDateMarksThePartDeletedAndClearingItBringsItBack) {
  QZCVersion* version = trunkTip();
  initConstraintChecks();
  version->_set_nuDropDate("2026/12/19");
  EXPECT_EQ(version->isDeleted(), 1);
  EXPECT_EQ(version->_get_logicallyDeletedFlag(), 1);
  char* stored = version->_get_nuDropDate();
  version->_set_nuDropDate("2026/12/19");
  // Compares addresses, not text: the stored string must not even be replaced by an equal one.
  EXPECT_EQ(version->_get_nuDropDate(), stored) << "the same date changes nothing";
  version->_set_nuDropDate(nullptr);
  EXPECT_EQ(version->isDeleted(), 0);
  EXPECT_EQ(version->_get_logicallyDeletedFlag(), 0);
  ClearLoggedObjects(0);
  EXPECT_EQ(runConstraintChecks(0), 0);
}

TEST_F(PartVersionsTest, ANameAnotherPartHoldsIsRefusedAndThePathStays) {
  QZCVersion* version = trunkTip();
  QZCPath* own = make<QZCPath>();
  own->_set_name("src/own.c");
  version->_set_osrelNuPathId(own);
  QZCPath* taken = make<QZCPath>();
  taken->_set_name("src/taken.c");
  KYPart* other = newPart("src");
  // The other part takes the name in the same object version, which sets up the clash.
  seenFrom(other, r2_)->_set_osrelNuPathId(taken);
  // Cleared first so that the values read below come from this refusal, and again at the end so
  // that no later code finds them set.
  _g_rc = _g_ret = _g_abort_trans = 0;
  version->_set_osrelNuPathId(taken);
  EXPECT_EQ(version->_get_osrelNuPathId(), own);
  EXPECT_EQ(_g_rc, 347);
  EXPECT_EQ(_g_abort_trans, 1);
  EXPECT_EQ(_g_ret, 1);
  EXPECT_NE(std::string(_g_msg).find("src/taken.c"), std::string::npos) << _g_msg;
  // The refusal must come before the part is joined to the path, or the path would list a part
  // that doesn't use it.
  EXPECT_FALSE(taken->_get_osrelParts().contains(part_));
  _g_rc = _g_ret = _g_abort_trans = 0;
}

constexpr const char* kChildVariable = "KY_PART_VERSIONS_CHILD";

TEST_F(PartVersionsTest, SharedContentsAndTheNewestListComeBackInANewProcess) {
  enter(w2a_);
  // The type name "kept" is how the child process finds this part again, so both tests have to use
  // the same one.
  KYPart* part = newPart("kept");
  QZCVersion* first = seenFrom(part, w2a_);
  ASSERT_EQ(first->putBulkContents(file("in", "kept text\n").c_str(), 1), 0);
  // No contents are put into the second version; it shares those of the first, and that sharing is
  // what the child checks.
  own(part, nextInW2());
  EXPECT_TRUE(passesReopened("PartVersionsChild.*", kChildVariable));
}

// Run only by SharedContentsAndTheNewestListComeBackInANewProcess, in a process of its own.
class PartVersionsChild : public ky_test::ChildFamilyTest {
 protected:
  PartVersionsChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(PartVersionsChild, FindsTheContentsSharedAndTheNewestVersionListed) {
  KYPart* part = nullptr;
  for (void* element : ADObject::get_unversionedClassExtent("KYCollectorClass", 0, 0)->elements()) {
    auto* collector = static_cast<KYPart*>(element);
    if (std::string(collector->_get_typeName()) == "kept") part = collector;
  }
  ASSERT_NE(part, nullptr);
  std::vector<QZCVersion*> versions;
  for (void* element : part->_get_osrelVersions().elements()) {
    versions.push_back(static_cast<QZCVersion*>(element));
  }
  ASSERT_EQ(versions.size(), 2u);
  // The order of the elements isn't relied on: the newer version is the one whose predecessor is
  // the other.
  QZCVersion* newer =
      versions[0]->_get_osrelPreviousId() == versions[1] ? versions[0] : versions[1];
  QZCVersion* older = newer == versions[0] ? versions[1] : versions[0];
  ASSERT_NE(newer->_get_pBulk(), nullptr);
  // Equal pointers and a count of 2 show one bulk with two holders; two separate copies would hold
  // the same text but fail here.
  EXPECT_EQ(newer->_get_pBulk(), older->_get_pBulk());
  EXPECT_EQ(newer->_get_pBulk()->users(), 2u);
  ADObject_sequence* bytes = newer->_get_bulkData();
  EXPECT_EQ(std::string(static_cast<char*>(bytes->data), bytes->length), "kept text\n");
  EXPECT_EQ(QZCVersion::getNuVersionsExtent()->count(newer), 1u);
  EXPECT_EQ(QZCVersion::getNuVersionsExtent()->count(older), 0u);
}

}  // namespace
}  // namespace parts_test
