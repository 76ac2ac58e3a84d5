// Links between the dependents of a collector: the annotation classes, the label rule, the
// refusals of links made the wrong way, link deletion with its cascades and the repair of
// broken inverses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adlink.h"
#include "annotations.h"
#include "brisel/context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "framework_records.h"
#include "objectstore/ostore.h"
#include "storage_roots.h"
#include "support/family.h"
#include "ulvane/asserts.h"

namespace {

// A collector as the framework sees one: a view root in the collectors' extent, whose version
// in every object version is itself and never frozen.
class TCollector : public ADViewRoot {
 public:
  // Constructs the collector in segment 0 of its own root, then enters it into the
  // KYCollectorClass root, the extent in which collectors are listed. The constructors are
  // private, so a test cannot get a collector that skipped the second step.
  static TCollector* create() {
    QZCVSegment* segment = QZCVRoot::get_unversionedRoot("TCollector", 0, nullptr)->getSegment(0);
    auto* collector =
        new (segment->getSegment()->allocate(sizeof(TCollector), get_os_typespec())) TCollector();
    QZCVRoot::get_unversionedRoot("KYCollectorClass", 0, nullptr)->_get_value().insert(collector);
    return collector;
  }
  static const os_typespec* get_os_typespec();
  int isA(const char* name) const override {
    return (name != nullptr &&
            (std::string(name) == "TCollector" || std::string(name) == "KYCollectorClass")) ||
           ADViewRoot::isA(name);
  }
  ADObject_metaData* classMetaData() const override;
  QZCVSegment* _segmentOf(int size) override {
    return QZCVRoot::get_unversionedRoot("TCollector", 0, nullptr)->getSegment(size);
  }

 private:
  // The store's construct callback calls the private loading constructor, so the struct that holds
  // it needs access.
  friend struct TCollectorImage;
  TCollector() = default;
  explicit TCollector(LoadTag tag) : ADViewRoot(tag) {}
};

const ADObject_memberData kCollectorMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
ADObject_metaData collectorRecord(nullptr, nullptr, nullptr, "TCollector", nullptr, "ADViewRoot",
                                  sizeof(TCollector), kCollectorMembers);

ADObject_metaData* TCollector::classMetaData() const {
  // Linked on first use, which leaves the static record independent of the order in which source
  // files initialise their statics.
  if (collectorRecord.baseRecord == nullptr) {
    collectorRecord.baseRecord = ADViewRoot::classMetaData();
  }
  return &collectorRecord;
}

os_backptr* backptrOf(void* object) {
  return static_cast<ADObject*>(object)->_get_backptr();
}

// Passing only the ADViewRoot part to the image loses nothing, because TCollector adds no fields.
// A field added to it later would need its own lines in write and read.
struct TCollectorImage {
  static void construct(void* at) { new (at) TCollector(ADObject::LoadTag{}); }
  static void write(const void* object, os_image_writer& out) {
    ADViewRoot_image::write(object, out);
  }
  static void read(void* object, os_image_reader& in) { ADViewRoot_image::read(object, in); }
  static void discard(void* object) { ADObject::discard(static_cast<TCollector*>(object)); }
};

const os_typespec collectorType("TCollector", sizeof(TCollector),
                                os_fingerprint("TCollector:ADViewRoot"), TCollectorImage::construct,
                                TCollectorImage::write, TCollectorImage::read,
                                TCollectorImage::discard, backptrOf);

const os_typespec* TCollector::get_os_typespec() {
  return &collectorType;
}

class LinksTest : public ::testing::Test {
 protected:
  // The collector comes last because it is allocated in the database, which needs the open family
  // and a running transaction. The error log and the counter are global and would otherwise carry
  // over from the previous test.
  void SetUp() override {
    ASSERT_EQ(dbInit(ky_test::scratchFamily("links").c_str(), 0600), 0);
    os_transaction::begin();
    clearAssertReports();
    setDoAsserts(1);
    ClearConstraintErrorLog();
    constraintErrorCount = 0;
    collector = TCollector::create();
  }
  // Transactions are aborted before the databases close, so each test's objects are dropped and
  // not committed.
  void TearDown() override {
    constraintErrorCount = 0;
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    QZCContext::resetContext();
    for (os_database* database : os_database::get_all_databases()) database->close();
    db = nullptr;
  }

  // Creates by class name under the fixture's collector. The cast is unchecked, so T must be the
  // class that the name stands for.
  template <class T>
  T* dependent(const char* className) {
    return static_cast<T*>(ADObject::create(className, collector, 0, nullptr));
  }
  ADAnnotatedObject* annotated() { return dependent<ADAnnotatedObject>("ADAnnotatedObject"); }
  // The text starts unattached: it has a label but no link until a test makes one.
  ADAnnotationText* text(const char* label) {
    auto* result = dependent<ADAnnotationText>("ADAnnotationText");
    result->_set_label(label);
    return result;
  }
  static ADLinkADAnnotObj2AnnotTxt* linkOf(ADAnnotationText* text) {
    return text->_get_pAnnotatedObject();
  }

  TCollector* collector = nullptr;
};

TEST_F(LinksTest, AttachingATextMakesOneLinkUnderTheCollector) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  // One call makes the link, enters it at both ends and files it under the collector; the checks
  // below look at each of these places.
  ADLink* link = object->_set_pAnnotationText(note);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(linkOf(note), link);
  EXPECT_TRUE(object->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_TRUE(collector->_get_plasma().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(link->findController(nullptr), collector);
  EXPECT_EQ(_getsrc_ADLinkADAnnotObj2AnnotTxt(linkOf(note)), object);
  EXPECT_EQ(_gettgt_ADLinkADAnnotObj2AnnotTxt(linkOf(note)), note);
  EXPECT_EQ(link->get("adSource"), object);
  EXPECT_EQ(ADLink::findMatch(object->_get_pAnnotationText(), object, note), link);
  // The source comes before the target, so the same pair in reverse order matches nothing.
  EXPECT_EQ(ADLink::findMatch(object->_get_pAnnotationText(), note, object), nullptr);
  // A text finds its controller through the annotated object that controls it.
  EXPECT_EQ(note->findController(nullptr), collector);
  EXPECT_EQ(constraintErrorCount, 0);
}

TEST_F(LinksTest, AttachingFromTheTextSideGivesTheSameLink) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = note->_set_pAnnotatedObject(object);
  EXPECT_EQ(linkOf(note), link);
  // Exactly one entry shows that starting from the text does not enter the link twice.
  EXPECT_EQ(object->_get_pAnnotationText().cardinality(), 1u);
}

TEST_F(LinksTest, ASourceThatCannotCarryTextsIsRefused) {
  ADAnnotationText* notAnnotatable = text("x");
  ADAnnotationText* note = text("A");
  // The free function takes any object as source, whereas the typed setter is called on an
  // ADAnnotatedObject. That is how a text can be offered here as a source.
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(notAnnotatable, note);
  ASSERT_NE(link, nullptr);
  // A refusal is counted and logged but does not stop the work: the link is still returned and the
  // text still points at it.
  EXPECT_EQ(constraintErrorCount, 1);
  EXPECT_GT(strlen(GetConstraintErrorLog()), 0u);
  EXPECT_EQ(linkOf(note), link);  // the operation goes on
}

TEST_F(LinksTest, ATextLinkedToASecondObjectIsRefusedButFollowsTheNewLink) {
  ADAnnotationText* note = text("A");
  annotated()->_set_pAnnotationText(note);
  // Checking for 0 first ties the later count of 1 to the second attachment alone.
  EXPECT_EQ(constraintErrorCount, 0);
  ADLink* second = annotated()->_set_pAnnotationText(note);
  EXPECT_EQ(constraintErrorCount, 1);
  // A text holds one link, so the newer one replaces the older even though the attachment was
  // counted as an error.
  EXPECT_EQ(linkOf(note), second);
}

TEST_F(LinksTest, UnlinkingAnotherLinkLeavesTheTextsLinkInPlace) {
  ADAnnotationText* note = text("A");
  auto* held = static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotated()->_set_pAnnotationText(note));
  auto* other =
      static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotated()->_set_pAnnotationText(text("B")));
  constraintErrorCount = 0;
  // The link to remove is compared with the one the text holds. This one belongs to text "B", so
  // the call must change nothing; the next call passes the held link and clears it.
  _delrel_ADAnnotationText_pAnnotatedObject(note, other);
  EXPECT_EQ(linkOf(note), held);
  _delrel_ADAnnotationText_pAnnotatedObject(note, held);
  EXPECT_EQ(linkOf(note), nullptr);
}

TEST_F(LinksTest, LabelsOfTheTextsOfOneObjectDiffer) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* a = text("A");
  ADAnnotationText* b = text("B");
  object->_set_pAnnotationText(a);
  object->_set_pAnnotationText(b);
  EXPECT_EQ(Verify_ADAnnotationText_Create(a), 0);
  EXPECT_EQ(Verify_ADAnnotationText_Create(b), 0);
  // The setter accepts the duplicate, since the rule is applied only when a check runs. Both texts
  // of the object are now labelled "A".
  b->_set_label("A");
  // The second argument names the attribute that changed. For "label" the clash gives 1, while for
  // "contents" the same text gives 0, because the rule concerns labels only.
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
  // Two empty labels on one object do not count as a clash.
  EXPECT_EQ(Verify_ADAnnotationText_Update(second, const_cast<char*>("label")), 0);
  ADAnnotationText* elsewhere = text("A");
  ADAnnotationText* here = text("A");
  annotated()->_set_pAnnotationText(elsewhere);
  object->_set_pAnnotationText(here);
  // Both texts are labelled "A" but hang on different objects, and the rule compares only texts of
  // the same object.
  EXPECT_EQ(Verify_ADAnnotationText_Update(here, const_cast<char*>("label")), 0);
  EXPECT_EQ(Verify_ADAnnotationText_Create(text("A")), 0);  // unattached
}

TEST_F(LinksTest, TheLabelRuleRunsInTheConstraintBracketAlsoForAnUnchangedLabel) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* a = text("A");
  ADAnnotationText* b = text("A");
  object->_set_pAnnotationText(a);
  object->_set_pAnnotationText(b);
  QZCContext::setContext(nullptr, nullptr, nullptr);
  // Opens the bracket after both texts already carry "A", so the clash itself was not created
  // inside it.
  initConstraintChecks();
  // Writes the value the label already has. The call must still mark the text for checking, or the
  // run below would find nothing to report.
  b->_set_label("A");
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_GE(constraintErrorCount, 1);
}

TEST_F(LinksTest, DeletingALinkDeletesTheTextAndKeepsTheAnnotatedObject) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  ADLink* link = object->_set_pAnnotationText(note);
  // The identifier is copied by value because the text is deleted along with the link, after which
  // its own identifier can no longer be read.
  const OIDtype noteId = *note->_get_OID();
  ADLink::delete_link(link);
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
  EXPECT_EQ(collector->findPlasma(&noteId, nullptr), nullptr);
  EXPECT_EQ(collector->findPlasma(object->_get_OID(), nullptr), object);
  // Of the object, the text and the link, only the object is left.
  EXPECT_EQ(collector->_get_plasma().cardinality(), 1u);
}

TEST_F(LinksTest, DeletingTheAnnotatedObjectDeletesItsLinksAndTexts) {
  ADAnnotatedObject* object = annotated();
  object->_set_pAnnotationText(text("A"));
  object->_set_pAnnotationText(text("B"));
  // Five dependents: one annotated object, two texts and two links, one for each text.
  ASSERT_EQ(collector->_get_plasma().cardinality(), 5u);
  // The object's deletion reaches the links, and each link takes its text with it, so all five go.
  delete object;
  EXPECT_TRUE(collector->_get_plasma().empty());
}

TEST_F(LinksTest, DeletingTheTextDetachesItFromTheAnnotatedObject) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  object->_set_pAnnotationText(note);
  delete note;
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
  // Deletion does not run from the text to the annotated object: the text and its link go, and the
  // object stays as the one dependent.
  EXPECT_EQ(collector->_get_plasma().cardinality(), 1u);
}

TEST_F(LinksTest, VerifyingOppositeRelsRepairsABrokenInverseOnEitherSide) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  auto* link = static_cast<ADLinkADAnnotObj2AnnotTxt*>(object->_set_pAnnotationText(note));
  // Nothing is broken yet, so both sides report 0 repairs. Without this, a result of 1 later would
  // not prove that the break caused it.
  EXPECT_EQ(object->_verifyOppositeRels(), 0);
  EXPECT_EQ(note->_verifyOppositeRels(), 0);

  // Clears the text's side only. The object still lists the link, so it is the object's check that
  // can restore the text.
  _delrel_ADAnnotationText_pAnnotatedObject(note, link);
  ASSERT_EQ(linkOf(note), nullptr);
  EXPECT_EQ(object->_verifyOppositeRels(), 1);
  EXPECT_EQ(linkOf(note), link);

  // Now the other way round: the set loses the link while the text keeps it, and the repair has to
  // start from the text.
  _delrel_ADAnnotatedObject_pAnnotationText(object, link);
  ASSERT_TRUE(object->_get_pAnnotationText().empty());
  EXPECT_EQ(note->_verifyOppositeRels(), 1);
  EXPECT_TRUE(object->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(object->_verifyOppositeRels(), 0);
}

TEST_F(LinksTest, UndoWithoutAPreviousVersionDeletesTheLinkAndAnswersNone) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  auto* link = static_cast<ADLink*>(object->_set_pAnnotationText(note));
  // With no earlier version to return to, undoing means deleting. The link must not be used
  // afterwards, so only the object's set is looked at.
  EXPECT_EQ(ADLink::undo(link), nullptr);
  EXPECT_TRUE(object->_get_pAnnotationText().empty());
}

TEST_F(LinksTest, ByNameAccessReachesTheLinkRows) {
  ADAnnotatedObject* object = annotated();
  ADAnnotationText* note = text("A");
  // Setting a link row by name takes the object at the other end, not a link; the link is made on
  // the way, as with the typed setter.
  object->set("pAnnotationText", note);
  // Reading the row by name gives the address of the object's own set, so the pointers must be
  // equal.
  EXPECT_EQ(object->get("pAnnotationText"), &object->_get_pAnnotationText());
  EXPECT_EQ(note->get("pAnnotatedObject"), linkOf(note));
  ADLinkADAnnotObj2AnnotTxt* link = linkOf(note);
  EXPECT_EQ(link->get("adTarget"), note);
  // The masks are compared as exact values, so a change to either attribute row shows up here.
  EXPECT_EQ(link->attrMask("adSource"), 0x40u);
  EXPECT_EQ(object->attrMask("pAnnotationText"), 0x08002a03u);
}

}  // namespace
