// What a version made by copy-on-write shares with the one before it: a change in either
// leaves the other as it was. The same holds for the part's dependents between two object
// versions: a frozen dependent is copied into the later version before it changes there, the
// copy shares the predecessor's texts and links until it changes them, and a shared text is
// never freed under the earlier version.
#include "adlink.h"
#include "parts_test.h"

namespace parts_test {
namespace {

class CopyOnWriteTest : public PartsTest {
 protected:
  QZCVersion* seenFrom(KYPart* part, QZCOVersion* version) {
    return static_cast<QZCVersion*>(KYVersionClass::latestVersion(part, version));
  }
  // The dependents of the part's version that the object version sees.
  os_collection& plasmaIn(QZCOVersion* version) {
    return part_->latestVersion(version)->_get_plasma();
  }
  template <class T>
  T* dependent(const char* className) {
    return static_cast<T*>(ADObject::create(className, part_, 0, nullptr));
  }
  // Checks out the successor of w2a_, freezing w2a_, and makes it current.
  void freezeFirst() {
    second_ = w2a_->checkOutNewVersion(1, nullptr);
    ASSERT_NE(second_, nullptr);
    enter(second_);
  }
  // A text made in w2a_, then frozen there and seen by its successor, which is current.
  ADAnnotationText* frozenText(const char* label) {
    enter(w2a_);
    auto* text = dependent<ADAnnotationText>("ADAnnotationText");
    text->_set_label(label);
    text->_set_contents("contents");
    freezeFirst();
    return text;
  }
  // A text of an annotated object, made in w2a_.
  ADLink* annotate(ADAnnotatedObject** annotated, ADAnnotationText** text) {
    enter(w2a_);
    *annotated = dependent<ADAnnotatedObject>("ADAnnotatedObject");
    *text = dependent<ADAnnotationText>("ADAnnotationText");
    return (*annotated)->_set_pAnnotationText(*text);
  }

  QZCOVersion* second_ = nullptr;
};

TEST_F(CopyOnWriteTest, ATextSharedByTwoVersionsChangedInOneLeavesTheOtherIntact) {
  enter(w2a_);
  part_->_set_remarks("first remarks");
  part_->_set_changeDate("20261201");
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_changeDate("20261202");
  QZCVersion* older = seenFrom(part_, w2a_);
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(older, newer);
  EXPECT_STREQ(newer->_get_remarks(), "first remarks");
  EXPECT_STREQ(newer->_get_changeDate(), "20261202");
  EXPECT_STREQ(older->_get_changeDate(), "20261201");
  part_->_set_remarks("second remarks");
  EXPECT_STREQ(newer->_get_remarks(), "second remarks");
  EXPECT_STREQ(older->_get_remarks(), "first remarks");
  enter(w2a_);
  EXPECT_STREQ(part_->_get_remarks(), "first remarks");
  EXPECT_STREQ(part_->_get_changeDate(), "20261201");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, LinksOfAPartAreCopiedOnWriteAndStillResolveInTheOldVersion) {
  enter(w2a_);
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", part_, 0, nullptr));
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(part_, text);
  ASSERT_NE(link, nullptr);
  QZCVersion* older = seenFrom(part_, w2a_);
  ASSERT_TRUE(older->_get_pAnnotationText().contains(link));
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_remarks("a change");
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(newer, older);
  ASSERT_EQ(newer->_get_pAnnotationText().cardinality(), 1u);
  auto* copied = static_cast<ADLink*>(newer->_get_pAnnotationText().pick());
  EXPECT_EQ(copied->_get_adSource(w2b), part_);
  EXPECT_EQ(copied->_get_adTarget(w2b), text);
  EXPECT_TRUE(older->_get_pAnnotationText().contains(link));
  EXPECT_EQ(link->_get_adSource(w2a_), part_);
  EXPECT_EQ(link->_get_adTarget(w2a_), text);
  enter(w2a_);
  EXPECT_TRUE(part_->_get_pAnnotationText().contains(link));
  enter(w1b_);
  EXPECT_TRUE(part_->_get_pAnnotationText().empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, ACopiedVersionJoinsItsParserAndLeavesItWhenTheParserGoes) {
  enter(w2a_);
  QZCParser* parser = make<QZCParser>();
  part_->_set_osrelParserId(parser);
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_remarks("a change");
  QZCVersion* older = seenFrom(part_, w2a_);
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(older, newer);
  EXPECT_EQ(newer->_get_osrelParserId(), parser);
  EXPECT_TRUE(parser->_get_osrelVersions().contains(older));
  EXPECT_TRUE(parser->_get_osrelVersions().contains(newer));
  delete parser;
  EXPECT_EQ(older->_get_osrelParserId(), nullptr);
  EXPECT_EQ(newer->_get_osrelParserId(), nullptr);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, AnObjectSharedWithTheFrozenPredecessorIsFrozen) {
  enter(w2a_);
  auto* text = dependent<ADAnnotationText>("ADAnnotationText");
  EXPECT_EQ(text->onlyInOnePlasma(), 1);  // the object version's predecessor never saw it
  freezeFirst();
  EXPECT_EQ(text->findController(nullptr), part_);
  EXPECT_EQ(text->isFrozen(nullptr), 1);
  EXPECT_EQ(text->onlyInOnePlasma(), 0);
  EXPECT_EQ(text->resolve(w2a_), text);
  EXPECT_EQ(text->getCollector(), part_);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, MaterialisingCopiesIntoTheLaterVersionAndSharesTexts) {
  ADAnnotationText* text = frozenText("L");
  char* label = text->_get_label();
  auto* copy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, text);
  EXPECT_EQ(*copy->_get_OID(), *text->_get_OID());
  EXPECT_EQ(copy->_get_label(), label);  // the successor shares the text
  EXPECT_EQ(copy->_get_contents(), text->_get_contents());
  EXPECT_TRUE(plasmaIn(second_).contains(copy));
  EXPECT_FALSE(plasmaIn(second_).contains(text));
  EXPECT_TRUE(plasmaIn(w2a_).contains(text));
  EXPECT_EQ(copy->isFrozen(nullptr), 0);
  EXPECT_EQ(copy->materialize(nullptr, 0), copy);
  EXPECT_EQ(copy->resolve(w2a_), text);
  EXPECT_EQ(copy->resolve(second_), copy);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, ChangingASharedTextLeavesTheFrozenCopysText) {
  ADAnnotationText* text = frozenText("L");
  auto* copy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  copy->_set_label("M");
  EXPECT_STREQ(copy->_get_label(), "M");
  EXPECT_STREQ(text->_get_label(), "L");  // still there, not freed
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, CopyingFromAnObjectThatIsNoPredecessorGivesOwnTexts) {
  ADAnnotationText* text = frozenText("L");
  auto* stranger = dependent<ADAnnotationText>("ADAnnotationText");
  text->copyObject(stranger, nullptr);
  EXPECT_STREQ(stranger->_get_label(), "L");
  EXPECT_NE(stranger->_get_label(), text->_get_label());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, LinksAreSharedOnlyWithTheSuccessor) {
  ADAnnotatedObject* annotated = nullptr;
  ADAnnotationText* text = nullptr;
  ADLink* link = annotate(&annotated, &text);
  freezeFirst();
  auto* textCopy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), link);  // shared with the successor
  auto* stranger = dependent<ADAnnotationText>("ADAnnotationText");
  text->copyObject(stranger, nullptr);
  EXPECT_EQ(stranger->_get_pAnnotatedObject(), nullptr);  // links are not copied elsewhere
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, MaterialisingALinkGivesBothEndsTheirOwnCopies) {
  ADAnnotatedObject* annotated = nullptr;
  ADAnnotationText* text = nullptr;
  ADLink* link = annotate(&annotated, &text);
  freezeFirst();
  auto* linkCopy = static_cast<ADLink*>(link->materialize(nullptr, 0));
  ASSERT_NE(linkCopy, link);
  auto* annotatedCopy = static_cast<ADAnnotatedObject*>(linkCopy->_get_adSource(nullptr));
  auto* textCopy = static_cast<ADAnnotationText*>(linkCopy->_get_adTarget(nullptr));
  ASSERT_NE(annotatedCopy, annotated);
  ASSERT_NE(textCopy, text);
  EXPECT_TRUE(annotatedCopy->_get_pAnnotationText().contains(static_cast<ADObject*>(linkCopy)));
  EXPECT_FALSE(annotatedCopy->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), linkCopy);
  // The frozen version is untouched.
  EXPECT_TRUE(annotated->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(text->_get_pAnnotatedObject(), link);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, RepairingAnInverseWritesIntoTheLaterVersionsCopy) {
  ADAnnotatedObject* annotated = nullptr;
  ADAnnotationText* text = nullptr;
  auto* link = static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotate(&annotated, &text));
  _delrel_ADAnnotationText_pAnnotatedObject(text, link);  // broken while still writable
  freezeFirst();
  ASSERT_EQ(part_->materialize(nullptr, 0), part_);
  ASSERT_TRUE(plasmaIn(second_).contains(annotated));
  ASSERT_TRUE(plasmaIn(second_).contains(link));
  // The annotated object and its link belong to the later version only, the text to both.
  plasmaIn(w2a_).remove(annotated);
  plasmaIn(w2a_).remove(link);

  EXPECT_EQ(annotated->_verifyOppositeRels(), 1);
  EXPECT_EQ(text->_get_pAnnotatedObject(), nullptr);  // the frozen text never changes
  auto* textCopy = static_cast<ADAnnotationText*>(text->resolve(second_));
  ASSERT_NE(textCopy, text);
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), link);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// Releasing a text that object versions 1, 2 and 3 share, from version 1, which stays
// writable: version 2 gets its own copy and version 3 follows it.
TEST_F(CopyOnWriteTest, ReleasingASharedTextHandsItToTheSuccessors) {
  enter(w2a_);
  auto* text = dependent<ADAnnotationText>("ADAnnotationText");
  text->_set_label("old");
  QZCOVersion* second = w2a_->checkOutNewVersion(0, nullptr);
  QZCOVersion* third = second->checkOutNewVersion(0, nullptr);
  ASSERT_EQ(w2a_->isFrozen(nullptr), 0);
  enter(second);
  auto* middle = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  enter(third);
  auto* newest = static_cast<ADAnnotationText*>(middle->materialize(nullptr, 0));
  ASSERT_NE(middle, text);
  ASSERT_NE(newest, middle);
  ASSERT_EQ(newest->_get_label(), text->_get_label());

  enter(w2a_);
  text->_set_label("new");
  EXPECT_STREQ(text->_get_label(), "new");
  EXPECT_STREQ(middle->_get_label(), "old");
  EXPECT_EQ(newest->_get_label(), middle->_get_label());
  EXPECT_EQ(currentContext->getCurrentOVer(), w2a_);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, AVersionIsControlledByItsCollector) {
  EXPECT_EQ(part_->latestVersion(r1_)->findController(nullptr), part_);
  EXPECT_EQ(part_->findController(nullptr), part_);
}

TEST_F(CopyOnWriteTest, ReplicatingIntoALaterVersionCopiesThereAndComesBack) {
  ADAnnotationText* text = frozenText("L");
  enter(w2a_);
  auto* copy = static_cast<ADAnnotationText*>(text->replicate(second_));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, text);
  EXPECT_EQ(currentContext->getCurrentOVer(), w2a_);
  EXPECT_TRUE(plasmaIn(second_).contains(copy));
  EXPECT_TRUE(plasmaIn(w2a_).contains(text));
  EXPECT_EQ(copy->_get_label(), text->_get_label());
  // Replicating what the version already has gives it back.
  enter(second_);
  EXPECT_EQ(copy->replicate(nullptr), copy);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

}  // namespace
}  // namespace parts_test
