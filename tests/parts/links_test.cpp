// Links between the dependents of a collector: the annotation classes, the label rule, the
// refusals of links made the wrong way, link deletion with its cascades and the repair of
// broken inverses.
#include <cstring>
#include <string>

#include "adlink.h"
#include "annotations.h"
#include "brisel/id_cache.h"
#include "constraints.h"
#include "parts_test.h"

namespace parts_test {
namespace {

// The dependents are made in a writable object version, w2a_, whose first write gives the part
// its version there: they belong to that version alone.
class LinksTest : public PartsTest {
 protected:
  // The version is entered after the base set-up, because the dependents made by the tests go to
  // whichever object version is current. The error log and counter are cleared last, so each test
  // counts its own violations from zero.
  void SetUp() override {
    PartsTest::SetUp();
    enter(w2a_);
    ClearConstraintErrorLog();
    constraintErrorCount = 0;
  }
  // The counter lives outside the fixture, so a violation provoked by one test would otherwise
  // still be counted after it.
  void TearDown() override {
    constraintErrorCount = 0;
    PartsTest::TearDown();
  }

  // Creates the object by class name under part_. The cast is not checked, so T has to be the
  // class that the name stands for; the typed helpers below keep the two together.
  template <class T>
  T* dependent(const char* className) {
    return static_cast<T*>(ADObject::create(className, part_, 0, nullptr));
  }
  ADAnnotatedObject* annotated() { return dependent<ADAnnotatedObject>("ADAnnotatedObject"); }
  ADAnnotationText* text(const char* label) {
    auto* result = dependent<ADAnnotationText>("ADAnnotationText");
    result->_set_label(label);
    return result;
  }
  static ADLinkADAnnotObj2AnnotTxt* linkOf(ADAnnotationText* text) {
    return text->_get_pAnnotatedObject();
  }
  // The dependents of the part's version in the current object version.
  os_collection& plasma() { return part_->latestVersion(nullptr)->_get_plasma(); }
};

TEST_F(LinksTest, AttachingATextMakesOneLinkUnderTheCollector) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = object->_set_pAnnotationText(note);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(linkOf(note), link);
  // Membership is asked with the link's ADObject pointer, the same form in which a later test
  // removes and inserts dependents.
  EXPECT_TRUE(object->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_TRUE(plasma().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(link->findController(nullptr), part_);
  // The two free functions resolve the ends from the link alone, and access by name must agree
  // with them.
  EXPECT_EQ(_getsrc_ADLinkADAnnotObj2AnnotTxt(linkOf(note)), object);
  EXPECT_EQ(_gettgt_ADLinkADAnnotObj2AnnotTxt(linkOf(note)), note);
  EXPECT_EQ(link->get("adSource"), object);
  EXPECT_EQ(ADLink::findMatch(object->_get_pAnnotationText(), object, note), link);
  // The arguments are matched by role: with source and target swapped the same link is no match.
  EXPECT_EQ(ADLink::findMatch(object->_get_pAnnotationText(), note, object), nullptr);
  // A text finds its controller through the annotated object that controls it.
  EXPECT_EQ(note->findController(nullptr), part_);
  EXPECT_EQ(constraintErrorCount, 0);
}

// A caller holding the controller's version finds the target in it; any other version it holds
// leaves the target to the lookup, which finds the same object.
TEST_F(LinksTest, ATargetSeenInItsControllersVersionIsTheTargetTheLookupFinds) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = object->_set_pAnnotationText(note);
  ASSERT_NE(link, nullptr);
  // A second part, whose version holds none of these dependents, serves as the wrong version for a
  // caller to pass.
  KYPart* other = newPart("src");
  // Three ways to the same text: found in the version passed in, looked up because that version
  // belongs to another part, and looked up because none was given.
  EXPECT_EQ(link->targetSeenIn(part_->latestVersion(nullptr), nullptr), note);
  EXPECT_EQ(link->targetSeenIn(other->latestVersion(nullptr), nullptr), note);
  EXPECT_EQ(link->targetSeenIn(nullptr, nullptr), note);
  // The part's version in the trunk holds no text.
  EXPECT_EQ(link->targetSeenIn(part_->latestVersion(r1_), r1_), nullptr);
  EXPECT_EQ(link->_get_adTarget(r1_), nullptr);
}

// A link keeps what its ends resolved to only while the identifier cache keeps it: once the
// object that an end named leaves its version and the cache, the end finds what is there now.
TEST_F(LinksTest, AnEndResolvedAgainFindsWhatItsVersionHoldsNow) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = object->_set_pAnnotationText(note);
  ASSERT_NE(link, nullptr);
  // Both ways of resolving are used once beforehand, so the link has had the chance to keep the
  // note before it is taken away.
  ASSERT_EQ(link->_get_adTarget(nullptr), note);
  ASSERT_EQ(link->targetSeenIn(part_->latestVersion(nullptr), nullptr), note);
  plasma().remove(static_cast<ADObject*>(note));
  // Taking the note out of the version is not enough. While the identifier cache still has it, the
  // link may go on answering what it resolved before.
  idCacheRemove(note, 3);
  EXPECT_EQ(link->_get_adTarget(nullptr), nullptr);
  EXPECT_EQ(link->targetSeenIn(part_->latestVersion(nullptr), nullptr), nullptr);
  // Removing the note from the collection did not delete it, so the same pointer can go back in,
  // and the end must find it again after having answered null.
  plasma().insert(static_cast<ADObject*>(note));
  EXPECT_EQ(link->_get_adTarget(nullptr), note);
}

TEST_F(LinksTest, AttachingFromTheTextSideGivesTheSameLink) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = note->_set_pAnnotatedObject(object);
  EXPECT_EQ(linkOf(note), link);
  // The object's side was filled in by the call on the text, and with one link, not one for each
  // side.
  EXPECT_EQ(object->_get_pAnnotationText().cardinality(), 1u);
}

TEST_F(LinksTest, ASourceThatCannotCarryTextsIsRefused) {
  ADAnnotationText* notAnnotatable = text("x");
  ADAnnotationText* note = text("A");
  // The free function is called because the source here is itself a text, which the typed setter
  // of ADAnnotatedObject cannot express.
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(notAnnotatable, note);
  ASSERT_NE(link, nullptr);
  // A violation is counted and logged, not thrown, and the link is made all the same. A caller
  // that cares has to look at the counter.
  EXPECT_EQ(constraintErrorCount, 1);
  EXPECT_GT(strlen(GetConstraintErrorLog()), 0u);
  EXPECT_EQ(linkOf(note), link);  // the operation goes on
}

TEST_F(LinksTest, ATextLinkedToASecondObjectIsRefusedButFollowsTheNewLink) {
  ADAnnotationText* note = text("A");
  annotated()->_set_pAnnotationText(note);
  EXPECT_EQ(constraintErrorCount, 0);
  // The note already hangs on the first object. The second attachment raises the count from 0 to
  // 1, yet the note's single link now leads to the new object.
  ADLink* second = annotated()->_set_pAnnotationText(note);
  EXPECT_EQ(constraintErrorCount, 1);
  EXPECT_EQ(linkOf(note), second);
}

TEST_F(LinksTest, UnlinkingAnotherLinkLeavesTheTextsLinkInPlace) {
  ADAnnotationText* note = text("A");
  auto* held = static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotated()->_set_pAnnotationText(note));
  auto* other =
      static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotated()->_set_pAnnotationText(text("B")));
  constraintErrorCount = 0;
  // The note does not hold this link, so removing it must change nothing. Clearing the field
  // without comparing would lose the link that is held.
  _delrel_ADAnnotationText_pAnnotatedObject(note, other);
  EXPECT_EQ(linkOf(note), held);
  // Given the link the note does hold, the same call empties the field.
  _delrel_ADAnnotationText_pAnnotatedObject(note, held);
  EXPECT_EQ(linkOf(note), nullptr);
}

TEST_F(LinksTest, LabelsOfTheTextsOfOneObjectDiffer) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* a = text("A");
  ADAnnotationText* b = text("B");
  object->_set_pAnnotationText(a);
  object->_set_pAnnotationText(b);
  // The check answers 0 for a label that passes and 1 for a clash.
  EXPECT_EQ(Verify_ADAnnotationText_Create(a), 0);
  EXPECT_EQ(Verify_ADAnnotationText_Create(b), 0);
  b->_set_label("A");
  // Both texts of the object are now labelled A, so the check fails for the attribute "label". For
  // "contents" it passes in the same state, since the rule looks at the label alone. The
  // const_cast is there because the function takes a plain char pointer.
  EXPECT_EQ(Verify_ADAnnotationText_Update(b, const_cast<char*>("label")), 1);
  EXPECT_EQ(Verify_ADAnnotationText_Update(b, const_cast<char*>("contents")), 0);
  EXPECT_GT(strlen(GetConstraintErrorLog()), 0u);
}

TEST_F(LinksTest, EmptyLabelsAndLabelsOfOtherObjectsPass) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* first = text("");
  ADAnnotationText* second = text("");
  object->_set_pAnnotationText(first);
  object->_set_pAnnotationText(second);
  // Two empty labels under one object do not clash, so texts without a label can stand side by
  // side.
  EXPECT_EQ(Verify_ADAnnotationText_Update(second, const_cast<char*>("label")), 0);
  // Labels are compared among the texts of one annotated object. The same A under another object,
  // or on a text attached to nothing, is no clash.
  ADAnnotationText* elsewhere = text("A");
  ADAnnotationText* here = text("A");
  annotated()->_set_pAnnotationText(elsewhere);
  object->_set_pAnnotationText(here);
  EXPECT_EQ(Verify_ADAnnotationText_Update(here, const_cast<char*>("label")), 0);
  EXPECT_EQ(Verify_ADAnnotationText_Create(text("A")), 0);  // unattached
}

TEST_F(LinksTest, TheLabelRuleRunsInTheConstraintBracketAlsoForAnUnchangedLabel) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* a = text("A");
  ADAnnotationText* b = text("A");
  object->_set_pAnnotationText(a);
  // The clash exists before the bracket is opened, and the checks run at its end have to find it
  // from the later write of b alone.
  object->_set_pAnnotationText(b);
  initConstraintChecks();
  b->_set_label("A");
  // The answer 1 reports the failure. The counter below is tested with "at least", which leaves
  // room for the rule to run more than once in a bracket.
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_GE(constraintErrorCount, 1);
}

TEST_F(LinksTest, DeletingALinkDeletesTheTextAndKeepsTheAnnotatedObject) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = object->_set_pAnnotationText(note);
  // The id is copied because the note is deleted along with the link and can no longer be asked
  // for it afterwards.
  const OIDtype noteId = *note->_get_OID();
  ADLink::delete_link(link);
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
  EXPECT_EQ(part_->findPlasma(&noteId, nullptr), nullptr);
  EXPECT_EQ(part_->findPlasma(object->_get_OID(), nullptr), object);
  // Object, text and link made three dependents; the object alone is left.
  EXPECT_EQ(plasma().cardinality(), 1u);
}

TEST_F(LinksTest, DeletingTheAnnotatedObjectDeletesItsLinksAndTexts) {
  ADAnnotatedObject* object = annotated();
  object->_set_pAnnotationText(text("A"));
  object->_set_pAnnotationText(text("B"));
  // One object, two texts and two links. The cascade must reach the texts through the links, or
  // the version would not end up empty.
  ASSERT_EQ(plasma().cardinality(), 5u);
  delete object;
  EXPECT_TRUE(plasma().empty());
}

TEST_F(LinksTest, DeletingTheTextDetachesItFromTheAnnotatedObject) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  object->_set_pAnnotationText(note);
  delete note;
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
  // From this side the cascade takes the link and stops: of three dependents the object remains.
  EXPECT_EQ(plasma().cardinality(), 1u);
}

TEST_F(LinksTest, VerifyingOppositeRelsRepairsABrokenInverseOnEitherSide) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  auto* link = static_cast<ADLinkADAnnotObj2AnnotTxt*>(object->_set_pAnnotationText(note));
  // The return value counts repairs, so an intact pair answers 0 from both sides.
  EXPECT_EQ(object->_verifyOppositeRels(), 0);
  EXPECT_EQ(note->_verifyOppositeRels(), 0);

  // This empties the text's field and nothing else. The object's collection still holds the link,
  // and the repair restores the field from there.
  _delrel_ADAnnotationText_pAnnotatedObject(note, link);
  ASSERT_EQ(linkOf(note), nullptr);
  EXPECT_EQ(object->_verifyOppositeRels(), 1);
  EXPECT_EQ(linkOf(note), link);

  // Now the other side is broken: the link is gone from the collection but still held by the text,
  // so the repair has to start from the note.
  _delrel_ADAnnotatedObject_pAnnotationText(object, link);
  ASSERT_TRUE(object->_get_pAnnotationText().empty());
  EXPECT_EQ(note->_verifyOppositeRels(), 1);
  EXPECT_TRUE(object->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(object->_verifyOppositeRels(), 0);
}

// The root names the flag of the rows held through links; the repair reports a row without it
// by that name.
TEST_F(LinksTest, ARowNotHeldThroughLinksIsReportedByTheRootsFlag) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  auto* link = static_cast<ADLink*>(object->_set_pAnnotationText(note));
  // The row is copied, so clearing the flag below does not alter the metadata that other objects
  // of the class use.
  ADObject_memberData row = *object->attrMetaData("pAnnotationText");
  ASSERT_NE(row.mask & ADObject::RELOBJ, 0u);
  row.mask &= ~ADObject::RELOBJ;
  clearAssertReports();
  // The third argument is a running count. The inverse already holds the link, so nothing is
  // rebuilt and 7 comes back as 7, while the missing flag is still reported.
  EXPECT_EQ(object->_rebuild_inverse(link, &row, 7), 7) << "the inverse holds the link";
  EXPECT_EQ(assertReportCount(), 1);
  // With position 0, rfind can match at the very start only, which makes this a prefix test;
  // whatever follows the condition in the report may vary.
  EXPECT_EQ(
      std::string(lastAssertReport()).rfind("Assertion failed: m->mask & ADObject::RELOBJ,", 0), 0u)
      << lastAssertReport();
  // This report was provoked on purpose and must not be counted against anything that runs later.
  clearAssertReports();
}

TEST_F(LinksTest, UndoWithoutAPreviousVersionDeletesTheLinkAndAnswersNone) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  auto* link = static_cast<ADLink*>(object->_set_pAnnotationText(note));
  EXPECT_EQ(ADLink::undo(link), nullptr);
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
}

TEST_F(LinksTest, ByNameAccessReachesTheLinkRows) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  // Setting by name makes a link to the note, as the typed setter does; the note is not stored
  // directly.
  object->set("pAnnotationText", note);
  // What a name answers depends on its row: the collection itself for pAnnotationText, the link
  // for pAnnotatedObject, and the resolved object for the link's own adTarget.
  EXPECT_EQ(object->get("pAnnotationText"), &object->_get_pAnnotationText());
  EXPECT_EQ(note->get("pAnnotatedObject"), linkOf(note));
  ADLinkADAnnotObj2AnnotTxt* link = linkOf(note);
  EXPECT_EQ(link->get("adTarget"), note);
  // The masks are compared whole, so a change to any flag of these rows shows up here.
  EXPECT_EQ(link->attrMask("adSource"), 0x40u);
  EXPECT_EQ(object->attrMask("pAnnotationText"), 0x08002a03u);
}

}  // namespace
}  // namespace parts_test
