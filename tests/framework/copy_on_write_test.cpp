// Copy on write between two object versions of a collector: a frozen object is copied into
// the later version before it changes there, the copy shares the predecessor's texts and
// links until it changes them, and a shared text is never freed under the earlier version.
//
// The collector and its versions are stand-ins that answer as the framework asks them: the
// collector resolves each object version to its version object, whose plasma holds the
// dependents that object version sees.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "adlink.h"
#include "brisel/context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "framework_records.h"
#include "objectstore/ostore.h"
#include "storage_roots.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace {

// The cast from void* does no pointer adjustment, so the type records may hand this only to types
// whose ADObject part sits at the start of the object.
os_backptr* backptrOf(void* object) {
  return static_cast<ADObject*>(object)->_get_backptr();
}

template <class T>
struct StandInImage {
  // Builds the object in storage the caller already owns. The LoadTag picks the loading
  // constructor instead of the default one that allocate uses.
  static void construct(void* at) { new (at) T(ADObject::LoadTag{}); }
  static void write(const void* object, os_image_writer& out) {
    ADViewRoot_image::write(object, out);
  }
  static void read(void* object, os_image_reader& in) { ADViewRoot_image::read(object, in); }
  static void discard(void* object) { ADObject::discard(static_cast<T*>(object)); }
};

// Finds segment 0 of the named root, reserves room for T under T's own type record and constructs
// in place. The size and the type record must both come from the same T, which is why neither is a
// parameter.
template <class T>
T* allocate(const char* rootName) {
  QZCVSegment* segment = QZCVRoot::get_unversionedRoot(rootName, 0, nullptr)->getSegment(0);
  return new (segment->getSegment()->allocate(sizeof(T), T::get_os_typespec())) T();
}

const ADObject_memberData kNoMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};

// The version of the collector in one object version.
class TVersion : public ADViewRoot {
 public:
  // The default constructor serves objects the tests make, the tagged one below serves objects the
  // store loads.
  TVersion() = default;
  explicit TVersion(LoadTag tag) : ADViewRoot(tag) {}
  static const os_typespec* get_os_typespec();
  // The null test must come first, because building a std::string from a null pointer is
  // undefined. A null name still reaches the base class, which decides the answer.
  int isA(const char* name) const override {
    return (name != nullptr &&
            (std::string(name) == "TVersion" || std::string(name) == "KYVersionClass")) ||
           ADViewRoot::isA(name);
  }
  ADObject_metaData* classMetaData() const override;
  // The version asked about is ignored: the answer is whatever the test last wrote to the flag, so
  // a test freezes a version by setting one field.
  int isFrozen(QZCOVersion*) override { return frozen; }
  // Answers the relation names from plain fields, since kNoMembers describes none of them to the
  // framework. Other names go to the base class. The name must not be null here, as it becomes a
  // std::string at once.
  void* get(const char* name) const override {
    if (std::string(name) == "osrelPreviousId") return previous;
    if (std::string(name) == "osrelOVersionId") return over;
    if (std::string(name) == "osrelCollectorId") return collector;
    // Hands out the address of the live set, not a copy, so a caller sees successors added later.
    // The const_cast is needed because this getter is const while its result is an untyped,
    // writable pointer.
    if (std::string(name) == "osrelSuccessors") return const_cast<os_set*>(&successors);
    return ADViewRoot::get(name);
  }
  // The versions of a collector number their dependents with the collector's sequence.
  int32_t nextIDSequence() override { return collector->nextIDSequence(); }

  ADViewRoot* collector = nullptr;
  // Holds the versions that named this one as their predecessor; versionOf adds them, so it
  // mirrors their previous pointers.
  os_set successors;
  TVersion* previous = nullptr;
  QZCOVersion* over = nullptr;
  // 0 while the version may be written, 1 once it is frozen.
  int frozen = 0;
};

ADObject_metaData versionRecord(nullptr, nullptr, nullptr, "TVersion", nullptr, "ADViewRoot",
                                sizeof(TVersion), kNoMembers);
ADObject_metaData* TVersion::classMetaData() const {
  // The base link is filled in on the first call and not in the initialiser, so the record does
  // not depend on static objects of another source file being constructed first.
  if (versionRecord.baseRecord == nullptr) versionRecord.baseRecord = ADViewRoot::classMetaData();
  return &versionRecord;
}
const os_typespec versionType("TVersion", sizeof(TVersion), os_fingerprint("TVersion:ADViewRoot"),
                              StandInImage<TVersion>::construct, StandInImage<TVersion>::write,
                              StandInImage<TVersion>::read, StandInImage<TVersion>::discard,
                              backptrOf);
const os_typespec* TVersion::get_os_typespec() {
  return &versionType;
}

// A collector whose version in each object version the test sets.
class TVCollector : public ADViewRoot {
 public:
  TVCollector() = default;
  explicit TVCollector(LoadTag tag) : ADViewRoot(tag) {}
  static const os_typespec* get_os_typespec();
  int isA(const char* name) const override {
    return (name != nullptr &&
            (std::string(name) == "TVCollector" || std::string(name) == "KYCollectorClass")) ||
           ADViewRoot::isA(name);
  }
  ADObject_metaData* classMetaData() const override;
  QZCVSegment* _segmentOf(int size) override {
    return QZCVRoot::get_unversionedRoot("TVCollector", 0, nullptr)->getSegment(size);
  }
  // A null version means the one the context currently shows, so the same call changes its answer
  // after setContextVersion. Using find keeps a lookup from adding an empty entry; a version
  // without an entry gives null.
  ADObject* resolve(QZCOVersion* version) override {
    if (version == nullptr) version = currentContext->getCurrentOVer();
    auto found = versions.find(version);
    return found != versions.end() ? found->second : nullptr;
  }

  // Keyed by the address of the object version. versionOf fills it, and resolve can find a version
  // only from then on.
  std::map<QZCOVersion*, TVersion*> versions;
};

ADObject_metaData collectorRecord(nullptr, nullptr, nullptr, "TVCollector", nullptr, "ADViewRoot",
                                  sizeof(TVCollector), kNoMembers);
ADObject_metaData* TVCollector::classMetaData() const {
  if (collectorRecord.baseRecord == nullptr) {
    collectorRecord.baseRecord = ADViewRoot::classMetaData();
  }
  return &collectorRecord;
}
const os_typespec collectorType("TVCollector", sizeof(TVCollector),
                                os_fingerprint("TVCollector:ADViewRoot"),
                                StandInImage<TVCollector>::construct,
                                StandInImage<TVCollector>::write, StandInImage<TVCollector>::read,
                                StandInImage<TVCollector>::discard, backptrOf);
const os_typespec* TVCollector::get_os_typespec() {
  return &collectorType;
}

class CopyOnWriteTest : public ::testing::Test {
 protected:
  // The order matters: the database has to be open before the transaction begins, and the
  // transaction has to be open before the persistent objects are made.
  void SetUp() override {
    ASSERT_EQ(dbInit(ky_test::scratchFamily("copyonwrite").c_str(), 0600), 0);
    os_transaction::begin();
    clearAssertReports();
    setDoAsserts(1);
    // The counter is global, so without this a count left by an earlier test would show up here.
    constraintErrorCount = 0;
    first = ky_test::make<QZCOVersion>();
    second = ky_test::make<QZCOVersion>();
    second->_set_osrelPreviousId(first);
    collector = allocate<TVCollector>("TVCollector");
    QZCVRoot::get_unversionedRoot("KYCollectorClass", 0, nullptr)->_get_value().insert(collector);
    // The earlier version is made first because versionOf enters each new version into its
    // predecessor's successors.
    early = versionOf(first, nullptr);
    late = versionOf(second, early);
    // Objects that a test creates from here on belong to the first version, until the test moves
    // the context.
    QZCContext::setContext(nullptr, nullptr, first);
  }
  void TearDown() override {
    constraintErrorCount = 0;
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    // By now the loop above has aborted every open transaction, nested ones included, so nothing a
    // test made is committed. The databases are closed only after that.
    QZCContext::resetContext();
    for (os_database* database : os_database::get_all_databases()) database->close();
    db = nullptr;
  }

  // Adds one version to the chain, linked both ways: the new version points back and its
  // predecessor lists it as a successor. A null predecessor starts the chain. The collector must
  // exist already, because its identifier is copied and its map is written.
  TVersion* versionOf(QZCOVersion* over, TVersion* previous) {
    TVersion* version = allocate<TVersion>("TVersion");
    // A collector's versions carry its identifier: their dependents number under it.
    version->_set_OID(*collector->_get_OID());
    version->over = over;
    version->collector = collector;
    version->previous = previous;
    if (previous != nullptr) previous->successors.insert(version);
    collector->versions[over] = version;
    return version;
  }
  // A text made in the first version, then frozen there and seen by the second as well.
  ADAnnotationText* frozenText(const char* label) {
    // The context still shows the first version, so creation puts the text into the early plasma.
    auto* text =
        static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
    text->_set_label(label);
    text->_set_contents("contents");
    // The same pointer now sits in both plasmas, which is the shared state that materialize has to
    // resolve.
    late->_get_plasma().insert(text);
    // Freezing comes after the label and contents are set, since those calls write into the text
    // itself.
    early->frozen = 1;
    currentContext->setContextVersion(second);
    return text;
  }

  QZCOVersion* first = nullptr;
  QZCOVersion* second = nullptr;
  TVCollector* collector = nullptr;
  TVersion* early = nullptr;
  TVersion* late = nullptr;
};

TEST_F(CopyOnWriteTest, AnObjectSharedWithTheFrozenPredecessorIsFrozen) {
  ADAnnotationText* text = frozenText("L");
  EXPECT_EQ(text->findController(nullptr), collector);
  // The context shows the second version, which is not frozen. The text counts as frozen all the
  // same, because the frozen first version still holds this very object.
  EXPECT_EQ(text->isFrozen(nullptr), 1);
  EXPECT_EQ(text->onlyInOnePlasma(), 1);  // no predecessors in the version graph
  EXPECT_EQ(text->resolve(first), text);
  EXPECT_EQ(text->getCollector(), collector);
}

TEST_F(CopyOnWriteTest, MaterialisingCopiesIntoTheLaterVersionAndSharesTexts) {
  ADAnnotationText* text = frozenText("L");
  char* label = text->_get_label();
  auto* copy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, text);
  EXPECT_EQ(*copy->_get_OID(), *text->_get_OID());
  // This compares addresses, not characters: both objects point at one stored text.
  EXPECT_EQ(copy->_get_label(), label);  // the successor shares the text
  EXPECT_EQ(copy->_get_contents(), text->_get_contents());
  EXPECT_TRUE(late->_get_plasma().contains(copy));
  // The copy replaces the original in the later plasma instead of joining it, so one identifier
  // never stands for two objects in one version.
  EXPECT_FALSE(late->_get_plasma().contains(text));
  EXPECT_TRUE(early->_get_plasma().contains(text));
  EXPECT_EQ(copy->isFrozen(nullptr), 0);
  // Once a version has its own copy, asking again must not produce another one.
  EXPECT_EQ(copy->materialize(nullptr, 0), copy);
  // Original and copy share an identifier, so either can be resolved into either version; the
  // version asked for decides which object comes back.
  EXPECT_EQ(copy->resolve(first), text);
  EXPECT_EQ(copy->resolve(second), copy);
}

TEST_F(CopyOnWriteTest, ChangingASharedTextLeavesTheFrozenCopysText) {
  ADAnnotationText* text = frozenText("L");
  auto* copy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  // The old label is still in use by the frozen text, so the setter has to let go of it without
  // freeing it.
  copy->_set_label("M");
  EXPECT_STREQ(copy->_get_label(), "M");
  EXPECT_STREQ(text->_get_label(), "L");  // still there, not freed
}

TEST_F(CopyOnWriteTest, CopyingFromAnObjectThatIsNoPredecessorGivesOwnTexts) {
  ADAnnotationText* text = frozenText("L");
  auto* stranger =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  // The object called on is the source and the argument receives the data. The stranger has an
  // identity of its own, so it is no successor of the text.
  text->copyObject(stranger, nullptr);
  EXPECT_STREQ(stranger->_get_label(), "L");
  // The characters are equal but the addresses must differ, as otherwise changing one text could
  // free the label of the other.
  EXPECT_NE(stranger->_get_label(), text->_get_label());
}

TEST_F(CopyOnWriteTest, LinksAreSharedOnlyWithTheSuccessor) {
  currentContext->setContextVersion(first);
  auto* annotated =
      static_cast<ADAnnotatedObject*>(ADObject::create("ADAnnotatedObject", collector, 0, nullptr));
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  ADLink* link = annotated->_set_pAnnotationText(text);
  // The three pointers have different types, and a braced list in a range loop needs a single one,
  // hence the casts. All three objects must be in the later plasma for the whole relation to be
  // shared.
  for (ADObject* object : {static_cast<ADObject*>(annotated), static_cast<ADObject*>(text),
                           static_cast<ADObject*>(link)}) {
    late->_get_plasma().insert(object);
  }
  early->frozen = 1;
  currentContext->setContextVersion(second);

  auto* textCopy = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  // Only the text was materialised, so its copy still holds the original link and not a copy of
  // it.
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), link);  // shared with the successor
  auto* stranger =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  text->copyObject(stranger, nullptr);
  EXPECT_EQ(stranger->_get_pAnnotatedObject(), nullptr);  // links are not copied elsewhere
}

TEST_F(CopyOnWriteTest, MaterialisingALinkGivesBothEndsTheirOwnCopies) {
  currentContext->setContextVersion(first);
  auto* annotated =
      static_cast<ADAnnotatedObject*>(ADObject::create("ADAnnotatedObject", collector, 0, nullptr));
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  ADLink* link = annotated->_set_pAnnotationText(text);
  for (ADObject* object : {static_cast<ADObject*>(annotated), static_cast<ADObject*>(text),
                           static_cast<ADObject*>(link)}) {
    late->_get_plasma().insert(object);
  }
  early->frozen = 1;
  currentContext->setContextVersion(second);

  // One call on the link must produce three copies: the link and the object at each end. If an end
  // stayed shared, pointing it at the new link would change the frozen version.
  auto* linkCopy = static_cast<ADLink*>(link->materialize(nullptr, 0));
  ASSERT_NE(linkCopy, link);
  auto* annotatedCopy = static_cast<ADAnnotatedObject*>(linkCopy->_get_adSource(nullptr));
  auto* textCopy = static_cast<ADAnnotationText*>(linkCopy->_get_adTarget(nullptr));
  ASSERT_NE(annotatedCopy, annotated);
  ASSERT_NE(textCopy, text);
  // The copied set must have swapped the old link for the new one; holding both would show the
  // same text twice.
  EXPECT_TRUE(annotatedCopy->_get_pAnnotationText().contains(static_cast<ADObject*>(linkCopy)));
  EXPECT_FALSE(annotatedCopy->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), linkCopy);
  // The frozen version is untouched.
  EXPECT_TRUE(annotated->_get_pAnnotationText().contains(static_cast<ADObject*>(link)));
  EXPECT_EQ(text->_get_pAnnotatedObject(), link);
}

TEST_F(CopyOnWriteTest, RepairingAnInverseWritesIntoTheLaterVersionsCopy) {
  currentContext->setContextVersion(first);
  auto* annotated =
      static_cast<ADAnnotatedObject*>(ADObject::create("ADAnnotatedObject", collector, 0, nullptr));
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  auto* link = static_cast<ADLinkADAnnotObj2AnnotTxt*>(annotated->_set_pAnnotationText(text));
  // Only the text's side is cleared. The annotated object still lists the link, which is the
  // broken inverse to be repaired later.
  _delrel_ADAnnotationText_pAnnotatedObject(text, link);  // broken while still writable
  late->_get_plasma().insert(text);
  early->frozen = 1;
  currentContext->setContextVersion(second);
  // The annotated object and its link belong to the later version only.
  early->_get_plasma().remove(annotated);
  // After these moves the annotated object and the link can be written in the second version,
  // while the text is still shared with the frozen one. The repair therefore meets a frozen object
  // at exactly one end.
  early->_get_plasma().remove(link);
  late->_get_plasma().insert(annotated);
  late->_get_plasma().insert(link);

  // The result 1 reports the single inverse that had to be restored.
  EXPECT_EQ(annotated->_verifyOppositeRels(), 1);
  EXPECT_EQ(text->_get_pAnnotatedObject(), nullptr);  // the frozen text never changes
  // Nothing in this test calls materialize, so a separate object here shows that the repair made
  // the copy itself.
  auto* textCopy = static_cast<ADAnnotationText*>(text->resolve(second));
  ASSERT_NE(textCopy, text);
  EXPECT_EQ(textCopy->_get_pAnnotatedObject(), link);
}

// Releasing a text that versions 1, 2 and 3 share, from version 1: version 2 gets its own
// copy and version 3 follows it.
TEST_F(CopyOnWriteTest, ReleasingASharedTextHandsItToTheSuccessors) {
  QZCOVersion* third = ky_test::make<QZCOVersion>();
  third->_set_osrelPreviousId(second);
  // The chain is now early, late, last, and none of the three is frozen.
  TVersion* last = versionOf(third, late);
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", collector, 0, nullptr));
  text->_set_label("old");
  late->_get_plasma().insert(text);
  currentContext->setContextVersion(second);
  auto* middle = static_cast<ADAnnotationText*>(text->materialize(nullptr, 0));
  // The third version receives the second version's copy and not the original, so the next
  // materialize copies from middle.
  last->_get_plasma().insert(middle);
  currentContext->setContextVersion(third);
  auto* newest = static_cast<ADAnnotationText*>(middle->materialize(nullptr, 0));
  ASSERT_NE(middle, text);
  ASSERT_NE(newest, middle);
  // Three objects in three versions now point at one stored "old".
  ASSERT_EQ(newest->_get_label(), text->_get_label());

  currentContext->setContextVersion(first);
  // The first version is writable, so the change goes into the text itself. Before "old" is let
  // go, the successors that still use it must be given a text of their own.
  text->_set_label("new");
  EXPECT_STREQ(text->_get_label(), "new");
  EXPECT_STREQ(middle->_get_label(), "old");
  // An address comparison again: the two later objects must still share one text with each other,
  // not merely have equal labels.
  EXPECT_EQ(newest->_get_label(), middle->_get_label());
  // Handing the text on concerns other versions, but the caller must find the context where it
  // left it.
  EXPECT_EQ(currentContext->getCurrentOVer(), first);
}

}  // namespace

namespace {

TEST_F(CopyOnWriteTest, AVersionIsControlledByItsCollector) {
  EXPECT_EQ(early->findController(nullptr), collector);
  EXPECT_EQ(collector->findController(nullptr), collector);
}

}  // namespace

namespace {

TEST_F(CopyOnWriteTest, ReplicatingIntoALaterVersionCopiesThereAndComesBack) {
  ADAnnotationText* text = frozenText("L");
  // frozenText leaves the context on the second version. Moving it back makes the target differ
  // from the current version, so the check below can tell whether replicate restores it.
  currentContext->setContextVersion(first);
  auto* copy = static_cast<ADAnnotationText*>(text->replicate(second));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, text);
  EXPECT_EQ(currentContext->getCurrentOVer(), first);
  EXPECT_TRUE(late->_get_plasma().contains(copy));
  EXPECT_TRUE(early->_get_plasma().contains(text));
  EXPECT_EQ(copy->_get_label(), text->_get_label());
  // Replicating what the version already has gives it back.
  currentContext->setContextVersion(second);
  // With the context on the second version, a null target refers to that version, where the copy
  // already lives.
  EXPECT_EQ(copy->replicate(nullptr), copy);
}

}  // namespace
