// The version of a part that each context sees, the version a write makes with its change
// type, and what destroying a version leaves behind.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "partfamily_records.h"
#include "parts_test.h"
#include "qzbtstamp.h"

namespace parts_test {
namespace {

// Tests move between contexts with enter() and compare versions by address: the same pointer means
// that a context still shares a version, a different one that a write made a version of its own.
// Where a test expects a clean run it ends by asking for zero assert reports.
class VersionsTest : public PartsTest {
 protected:
  // The object version is an argument, so a test can ask what another context sees without
  // entering it first.
  KYVersionClass* seenFrom(KYCollectorClass* collector, QZCOVersion* version) {
    return KYVersionClass::latestVersion(collector, version);
  }
  // A collector of the test family with its first version in the object version.
  TPCollector* newCollector(QZCOVersion* version) {
    // Neither the creation nor materialize(nullptr, 0) names an object version, so the right one
    // has to be entered beforehand. The call also leaves that context entered for the caller.
    enter(version);
    TPCollector* collector = make<TPCollector>();
    collector->materialize(nullptr, 0);
    return collector;
  }
};

TEST_F(VersionsTest, EachContextSeesTheTrunksVersionUntilItWritesItsOwn) {
  KYVersionClass* trunk = seenFrom(part_, r1_);
  ASSERT_NE(trunk, nullptr);
  EXPECT_EQ(trunk->getCurrentOVer(), r1_);
  // Reading alone must not make versions: four further contexts answer with the very pointer that
  // R's first version gave.
  for (QZCOVersion* version : {r2_, w1a_, w1b_, w2a_}) {
    EXPECT_EQ(seenFrom(part_, version), trunk) << version->getSID();
  }

  // The setter takes no object version; the write lands in whichever context was entered last.
  enter(w1b_);
  part_->_set_type("text");
  KYVersionClass* own = seenFrom(part_, w1b_);
  ASSERT_NE(own, trunk);
  EXPECT_EQ(own->getCurrentOVer(), w1b_);
  // The new version is chained behind the trunk's, and that link is what the destruction tests
  // below follow when a version goes.
  EXPECT_EQ(own->_get_osrelPreviousId(), trunk);
  EXPECT_STREQ(own->_get_changeType(), "attributes");
  EXPECT_STREQ(part_->_get_type(), "text");
  for (QZCOVersion* version : {r1_, r2_, w1a_, w2a_}) {
    EXPECT_EQ(seenFrom(part_, version), trunk) << version->getSID();
    // _get_type() answers for the entered context, so each one has to be entered before the old
    // null can be seen there. In w1b_ the same part answers "text".
    enter(version);
    EXPECT_EQ(part_->_get_type(), nullptr) << version->getSID();
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(VersionsTest, ATrunkVersionBecomesTheTipAndWorkAreasStillSeeTheirBranchPoint) {
  KYVersionClass* first = seenFrom(part_, r1_);
  // r2_ is the object version with the SID "R:3", a later one of the release itself. A write there
  // moves the tip, while a write in a work area, as in the test above, leaves the trunk's contexts
  // alone.
  enter(r2_);
  part_->_set_type("binary");
  KYVersionClass* tip = seenFrom(part_, r2_);
  ASSERT_NE(tip, first);
  EXPECT_EQ(part_->tipVersion(release_), tip);
  // The older release version keeps its answer: a new tip is added behind the first version and
  // does not replace it.
  EXPECT_EQ(seenFrom(part_, r1_), first);
  // The work areas branch off R:1: the walk goes back from the tip to the branch point.
  EXPECT_EQ(seenFrom(part_, w1b_), first);
  EXPECT_EQ(seenFrom(part_, w2a_), first);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(VersionsTest, EachOfManyWorkAreasSeesItsOwnSuccessorOfTheTrunksVersion) {
  KYVersionClass* trunk = seenFrom(part_, r1_);
  ASSERT_NE(trunk, nullptr);
  // A few successors are searched one by one, more through their index: each count is asked
  // from every work area, the last one without a version of its own.
  std::vector<QZCOVersion*> versions;
  // own[i] is the version written in versions[i]; the two vectors grow together and are compared
  // by index.
  std::vector<KYVersionClass*> own;
  // After round 2, for example, the trunk's version has three successors. All three are looked up
  // again, then a work area that wrote nothing is asked and must fall back to the trunk. Asking
  // the earlier ones again in every round shows that a new successor hides none of them.
  for (int made = 0; made < 7; ++made) {
    versions.push_back(newWorkAreaVersion(("many" + std::to_string(made)).c_str(), r1_));
    enter(versions.back());
    part_->_set_type("text");
    own.push_back(seenFrom(part_, versions.back()));
    ASSERT_NE(own.back(), trunk);
    // The extra work area gets an object version but no write, so it must not show up among the
    // successors.
    const QZCOVersion* without = newWorkAreaVersion(("none" + std::to_string(made)).c_str(), r1_);
    for (size_t at = 0; at < versions.size(); ++at) {
      EXPECT_EQ(seenFrom(part_, versions[at]), own[at]) << made << " " << at;
      // The same answer is asked for directly by work area, without the walk that latestVersion
      // makes from the object version.
      EXPECT_EQ(trunk->getSuccessor(versions[at]->_get_osrelWorkAreaId()), own[at]);
    }
    EXPECT_EQ(seenFrom(part_, const_cast<QZCOVersion*>(without)), trunk) << made;
    EXPECT_EQ(trunk->getSuccessor(without->_get_osrelWorkAreaId()), nullptr) << made;
  }
  // Seven writes gave seven successors; the seven work areas without a write added none.
  EXPECT_EQ(trunk->_get_osrelSuccessors().cardinality(), 7u);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// One way to write to a part and the change type that its version must then carry.
struct ChangeCase {
  const char* name;
  std::function<void(KYPart*)> write;
  const char* changeType;
};

TEST_F(VersionsTest, TheChangeTypeOfAWriteFollowsTheRowsFlags) {
  const ChangeCase cases[] = {
      {"attributes", [](KYPart* part) { part->_set_nuAddDate("2026/12/19"); }, "attributes"},
      {"bookkeeping", [](KYPart* part) { part->_set_remarks("noted"); }, "none"},
      {"bulk", [](KYPart* part) { part->_set_pBulk(nullptr); }, "bulk"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    enter(w2a_);
    // Every case gets a fresh part. Change types add up within one version, as the next test
    // shows, so a shared part would carry the changes of the earlier cases too.
    KYPart* part = newPart("src", 0);
    c.write(part);
    KYVersionClass* own = seenFrom(part, w2a_);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getCurrentOVer(), w2a_);
    EXPECT_STREQ(own->_get_changeType(), c.changeType);
  }
}

TEST_F(VersionsTest, MaterialisingTwiceMakesOneVersionWithBothChanges) {
  enter(w2a_);
  // The last argument tells what changes: 1 gives bulk, 2 attributes and 0 no change. The second
  // call finds the version already in w2a_, returns the same pointer and adds its change, so 1
  // followed by 2 reads "all".
  KYVersionClass* bulk = KYVersionClass::materializeVersion(part_, nullptr, 1);
  KYVersionClass* both = KYVersionClass::materializeVersion(part_, nullptr, 2);
  EXPECT_EQ(bulk, both);
  EXPECT_STREQ(both->_get_changeType(), "all");
  // A version made in another work area than its previous one starts with none.
  enter(w1b_);
  KYVersionClass* other = KYVersionClass::materializeVersion(part_, nullptr, 0);
  EXPECT_STREQ(other->_get_changeType(), "none");
}

TEST_F(VersionsTest, AFrozenObjectVersionIsNeverWrittenInto) {
  KYVersionClass* trunk = seenFrom(part_, r1_);
  enter(w1a_);
  part_->_set_type("binary");
  // The refused write leaves an assert report that names "pNewVersion". The part still shows the
  // trunk's version, and that version must not have taken the value in place of the missing one.
  EXPECT_TRUE(lastReportIs("pNewVersion"));
  EXPECT_EQ(seenFrom(part_, w1a_), trunk);
  EXPECT_EQ(trunk->_get_type(), nullptr);
  // With asserts off the same write is tried again: the refusal must not depend on the report
  // being made.
  setDoAsserts(0);
  part_->_set_type("binary");
  EXPECT_EQ(trunk->_get_type(), nullptr);
}

// The parent gives this name to childPasses() and the child fixture takes the same one, so both
// sides have to use this constant.
constexpr const char* kElsewhereVariable = "KY_PARTS_ELSEWHERE_CHILD";

// A missing version becomes the text "none", so two processes can compare a whole chain as one
// string even where it has gaps.
std::string sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->getSID() : "none";
}

std::string sidOf(const KYVersionClass* version) {
  return version != nullptr ? version->getSID() : "none";
}

// What W1:2 makes of its chain and sees of the part, then what every context sees.
std::string seenFromW1b(KYPart* part, QZCOVersion* w1b) {
  // The branch point and W1:2's version are asked before every other context, so that after the
  // other process's commit the first questions are the ones this process had already answered
  // once.
  std::string seen = sidOf(w1b->getBranchPoint()) + " ";
  seen += sidOf(KYVersionClass::latestVersion(part, w1b)) + "\n";
  return seen + seenByEveryContext();
}

// The child writes what it sees to this path and the parent reads it back; the family name is all
// that the two need to share.
std::string elsewherePath(const std::string& family) {
  return family + ".elsewhere";
}

// What this process found before another one committed is asked again first, from the same
// object version: the branch point it walked to and the file's tip it resolved must be those
// the other process left.
TEST_F(VersionsTest, WhatAContextSeesFollowsWhatAnotherProcessCommitted) {
  // R:3 gets a version of its own and so becomes the file's tip, then W1:2 gets one. The child
  // later destroys the first of them.
  enter(r2_);
  part_->_set_type("binary");
  enter(w1b_);
  part_->_set_type("text");
  // Besides keeping the text for the comparison at the end, this call makes the process find all
  // the answers once before the child changes them.
  const std::string before = seenByEveryContext();
  ASSERT_EQ(part_->tipVersion(release_)->getSID(), std::string("R:3"));
  ASSERT_EQ(w1b_->getBranchPoint(), r1_);
  // The child is a separate process and sees only what has been committed, so this has to come
  // before it is started.
  ASSERT_TRUE(commits());
  QZCContext::resetContext();

  ASSERT_TRUE(ky_test::childPasses("ElsewhereChild.*", kElsewhereVariable, family_));
  // The commit above ended the transaction, and the persistent objects read below need an open
  // one.
  os_transaction::begin();
  std::ifstream in(elsewherePath(family_));
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(seenFromW1b(part_, w1b_), expected.str());
  // Had the child changed nothing, old answers would equal the expected text as well. This line
  // proves that there was a change to notice.
  EXPECT_NE(seenByEveryContext(), before);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// Run only by WhatAContextSeesFollowsWhatAnotherProcessCommitted, in a process of its own:
// W1:1 becomes a trunk version and the part's version in R:3, the file's tip, goes.
class ElsewhereChild : public ky_test::ChildFamilyTest {
 protected:
  ElsewhereChild() : ChildFamilyTest(kElsewhereVariable) {}
};

TEST_F(ElsewhereChild, ChangesTheChainAndTheTipAndCommits) {
  // Pointers of the parent mean nothing in this process, so the object versions are found again by
  // SID.
  QZCOVersion* w1a = QZCOVersion::getBySIDAndRelease("W1:1", "R");
  QZCOVersion* w1b = QZCOVersion::getBySIDAndRelease("W1:2", "R");
  QZCOVersion* r2 = QZCOVersion::getBySIDAndRelease("R:3", "R");
  ASSERT_TRUE(w1a != nullptr && w1b != nullptr && r2 != nullptr);
  const os_set* collectors = ADObject::get_unversionedClassExtent("KYCollectorClass", 0, 0);
  // first() names the right part only because the family holds a single collector.
  ASSERT_EQ(collectors->cardinality(), 1u);
  auto* part = static_cast<KYPart*>(collectors->first());
  // W1:2 branches off the last trunk version before it. Once W1:1 counts as one, the branch point
  // is no longer R:1.
  w1a->_set_releaseVersion("yes");
  QZCContext::setContext(r2->_get_osrelReleaseId(), nullptr, r2);
  KYVersionClass* tip = KYVersionClass::latestVersion(part, r2);
  // Makes sure that the version about to be destroyed is R:3's own and not an older one that R:3
  // merely sees.
  ASSERT_EQ(tip->getCurrentOVer(), r2);
  delete tip;
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the commit and before the parent reads it.
  std::ofstream(elsewherePath(family_)) << seenFromW1b(part, w1b);
  ASSERT_TRUE(commits());
}

TEST_F(VersionsTest, DestroyingAVersionRepointsItsSuccessorsEvenWithoutAPrevious) {
  // Three object versions of W2, each checked out from the one before, give the chain first,
  // second, third.
  TPCollector* collector = newCollector(w2a_);
  KYVersionClass* first = seenFrom(collector, w2a_);
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  KYVersionClass* second = KYVersionClass::materializeVersion(collector, nullptr, 2);
  QZCOVersion* w2c = w2b->checkOutNewVersion(1, nullptr);
  enter(w2c);
  KYVersionClass* third = KYVersionClass::materializeVersion(collector, nullptr, 2);
  ASSERT_EQ(third->_get_osrelPreviousId(), second);
  setDoAsserts(0);  // the versions lie in frozen object versions
  delete second;
  // With the middle version gone, third hangs behind first. Both directions of the link are
  // checked, since repairing just one would leave the chain inconsistent.
  EXPECT_EQ(third->_get_osrelPreviousId(), first);
  EXPECT_TRUE(first->_get_osrelSuccessors().contains(third));
  delete first;
  // Now there is no previous version to hand on, so both accessors must answer null and not the
  // destroyed version.
  EXPECT_EQ(third->_get_osrelPreviousId(), nullptr);
  EXPECT_EQ(third->_get_previousRef(), nullptr);
}

TEST_F(VersionsTest, DestroyingTheLastVersionDestroysTheCollector) {
  TPCollector* collector = newCollector(w2a_);
  // The identifier is copied by value because the collector that holds it is gone by the time of
  // the second lookup.
  const OIDtype identifier = *collector->_get_OID();
  // The lookup works before the deletion, so the null afterwards comes from the destruction and
  // not from a wrong identifier.
  ASSERT_EQ(KYCollectorClass::getById(&identifier), collector);
  delete seenFrom(collector, w2a_);
  EXPECT_EQ(KYCollectorClass::getById(&identifier), nullptr);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(VersionsTest, APartIsFoundByIdentifierAndNoOtherCollectorIs) {
  TPCollector* collector = newCollector(w2a_);
  EXPECT_EQ(KYPart::getById(part_->_get_OID()), part_);
  EXPECT_EQ(KYCollectorClass::getById(collector->_get_OID()), collector);
  setDoAsserts(0);
  // The identifier is valid, as the lookup as a collector has just shown, but it belongs to no
  // part.
  EXPECT_EQ(KYPart::getById(collector->_get_OID()), nullptr);
  EXPECT_EQ(KYPart::getById(static_cast<const OIDtype*>(nullptr)), nullptr);
}

TEST_F(VersionsTest, AnIdentifierFoundMissingIsFoundOnceACollectorTakesIt) {
  OIDtype wanted(*part_->_get_OID());
  // The part's own identifier, moved by 5000, is well formed and not yet used by a collector of
  // the family.
  wanted._set_oid1(wanted._get_oid1() + 5000);
  EXPECT_EQ(KYCollectorClass::getById(&wanted), nullptr);
  // The second question may be answered from what the first one found. Either way the miss must
  // not outlive the moment when a collector takes the identifier below.
  EXPECT_EQ(KYCollectorClass::getById(&wanted), nullptr);
  TPCollector* collector = newCollector(w2a_);
  collector->_set_oid1(wanted._get_oid1());
  EXPECT_EQ(KYCollectorClass::getById(&wanted), collector);
}

TEST_F(VersionsTest, APartsFileAnswersThePartAndItsPathAsTheContextSeesIt) {
  QZCFile* file = part_->getFile(release_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->_get_osrelPartId(), part_);
  EXPECT_EQ(file->_get_osrelNuPathId(), nullptr);
  enter(w2a_);
  QZCPath* path = make<QZCPath>();
  // The path is set on the part, in W2's context, and read through the file. One file object
  // therefore answers with this path in w2a_ and with null in w1b_.
  part_->_set_osrelNuPathId(path);
  EXPECT_EQ(file->_get_osrelNuPathId(), path);
  enter(w1b_);
  EXPECT_EQ(file->_get_osrelNuPathId(), nullptr);
}

TEST_F(VersionsTest, AnAnnotationOfAPartLivesInTheVersionOfItsContext) {
  enter(w2a_);
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", part_, 0, nullptr));
  ASSERT_NE(text, nullptr);
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(part_, text);
  ASSERT_NE(link, nullptr);
  // The link is checked from both ends and then in the part's version: the relation must be stored
  // in w2a_'s own version, or w1b_ would see the annotation as well.
  EXPECT_TRUE(part_->_get_pAnnotationText().contains(link));
  EXPECT_EQ(text->_get_pAnnotatedObject(), link);
  EXPECT_EQ(link->_get_adSource(nullptr), part_);
  KYVersionClass* own = seenFrom(part_, w2a_);
  EXPECT_EQ(own->getCurrentOVer(), w2a_);
  EXPECT_TRUE(own->_get_plasma().contains(link));
  enter(w1b_);
  EXPECT_TRUE(part_->_get_pAnnotationText().empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(VersionsTest, AnAnnotationOfAPartIsCopiedOnWriteAndTheOldOneStillResolves) {
  enter(w2a_);
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", part_, 0, nullptr));
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(part_, text);
  text->_set_label("old");
  // Checking out a further version of W2 freezes what was made in w2a_, so the annotation can no
  // longer be changed in place from w2b_.
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  EXPECT_EQ(text->isFrozen(nullptr), 1);
  auto* later = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  ASSERT_NE(later, nullptr);
  ASSERT_NE(later, text);
  later->_set_label("new");
  // The old object leads to its successor when asked for w2b_ and to itself when asked for w2a_,
  // so references kept to it stay usable.
  EXPECT_EQ(text->resolve(w2b), later);
  EXPECT_EQ(text->resolve(w2a_), text);
  EXPECT_STREQ(text->_get_label(), "old");
  EXPECT_TRUE(seenFrom(part_, w2a_)->_get_plasma().contains(link));
  EXPECT_EQ(link->_get_adTarget(w2a_), text);
  // The old object's identifier finds the later one, since w2b_ is the entered context.
  EXPECT_EQ(ADObject::findByOID(text->_get_OID()), later);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(VersionsTest, TheLastUpdateStampLivesInTheVersionAndTravelsToTheNextOne) {
  auto* trunk = static_cast<QZCVersion*>(seenFrom(part_, r1_));
  QZBTimeStamp* stamp = trunk->_get_lastUpdateTimeStamp();
  ASSERT_NE(stamp, nullptr);
  // The stamp lies in the same segment as the version that holds it.
  EXPECT_EQ(os_segment::of(stamp), os_segment::of(trunk));
  enter(w2a_);
  // w2a_ has no version of the part yet, so reading there gives the trunk's stamp itself, the same
  // address.
  EXPECT_EQ(part_->_get_lastUpdateTimeStamp(), stamp);
  KYVersionClass* own = KYVersionClass::materializeVersion(part_, nullptr, 0);
  QZBTimeStamp* copied = part_->_get_lastUpdateTimeStamp();
  // The new version gets an equal stamp at another address. If the two shared one object, setting
  // the stamp in w2a_ would change the trunk's as well.
  ASSERT_NE(copied, stamp);
  EXPECT_TRUE(*copied == *stamp);
  QZBTimeStamp later("2030/01/02 03:04:05");
  part_->_set_lastUpdateTimeStamp(&later);
  EXPECT_TRUE(*part_->_get_lastUpdateTimeStamp() == later);
  EXPECT_FALSE(*stamp == later);
  // The version was made with 0, that is with no change; setting the stamp is what turned it into
  // "attributes".
  EXPECT_STREQ(own->_get_changeType(), "attributes");
  EXPECT_TRUE(commits());
}

TEST_F(VersionsTest, AnIdentifierOfAVersionLeadsToItsCollector) {
  KYVersionClass* trunk = seenFrom(part_, r1_);
  EXPECT_EQ(trunk->_get_oid1(), part_->_get_oid1());
  // A version carries its collector's first identifier number and leads back to the collector,
  // while a lookup by the collector's identifier gives the collector and not one of its versions.
  EXPECT_EQ(trunk->findController(nullptr), part_);
  EXPECT_EQ(ADObject::findByOID(part_->_get_OID()), part_);
  // The most derived class is named here; the base class is still recognised by isA() on the next
  // line.
  EXPECT_STREQ(trunk->classOf(), "QZCVersion");
  EXPECT_TRUE(trunk->isA("KYVersionClass"));
  EXPECT_EQ(trunk->classMetaData(), part_->classMetaData());
  EXPECT_EQ(KYVersionClass::getByVersionId(trunk->getId()), trunk);
}

}  // namespace
}  // namespace parts_test
