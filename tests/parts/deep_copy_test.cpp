// Copying parts between contexts: a part changed in one work area copied into another, the
// merge's walk along a view (links whose far end the target lacks, elements without
// attributes, stale objects, unknown views), the order of copied links, and the copy of sets
// of parts in batches of their own transactions.
#include "deep_copy.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brisel/copy_context.h"
#include "draxin/server_state.h"
#include "moltrey/ky_exception.h"
#include "objectstore/fault.h"
#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "ulvane/trace.h"
#include "yantic/view_definitions.h"

namespace parts_test {
namespace {

class DeepCopyTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    loadPartViews();
    createErrorHandler();
    pErrorHandler->clear();
  }

  static QZCVersion* seenFrom(KYPart* part, QZCOVersion* version) {
    return static_cast<QZCVersion*>(KYVersionClass::latestVersion(part, version));
  }

  static ADAnnotationText* annotate(KYPart* part, const char* label) {
    auto* text =
        static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", part, 0, nullptr));
    text->_set_label(label);
    _setrel_ADLinkADAnnotObj2AnnotTxt(part, text);
    return text;
  }

  // Whether the object version has a version of the part of its own.
  static bool ownsVersionOf(QZCOVersion* version, KYPart* part) {
    QZCVersion* seen = seenFrom(part, version);
    return seen != nullptr && seen->getCurrentOVer() == version;
  }

  // The labels of the texts that the part's version in the object version is annotated with.
  static std::vector<std::string> labelsIn(KYPart* part, QZCOVersion* version) {
    std::vector<std::string> labels;
    for (void* element : seenFrom(part, version)->_get_pAnnotationText().elements()) {
      auto* text =
          static_cast<ADAnnotationText*>(static_cast<ADLink*>(element)->_get_adTarget(version));
      labels.push_back(text != nullptr && text->_get_label() != nullptr ? text->_get_label() : "?");
    }
    return labels;
  }

  // From work area W2 into work area W1 of release R.
  QZCContextData fromW2ToW1_{"W2", "W1", "R", "R", nullptr};
};

TEST_F(DeepCopyTest, APartChangedInOneWorkAreaIsCopiedIntoAnother) {
  enter(w2a_);
  part_->_set_remarks("B's remarks");
  part_->_set_changeDate("20261219");
  annotate(part_, "from B");
  QZCVersion* inB = seenFrom(part_, w2a_);
  QZCVersion* inTrunk = seenFrom(part_, r2_);

  EXPECT_EQ(part_->deepCopySingle(&fromW2ToW1_), 0);

  QZCVersion* inA = seenFrom(part_, w1b_);
  ASSERT_NE(inA, inB);
  EXPECT_EQ(inA->getCurrentOVer(), w1b_);
  EXPECT_STREQ(inA->_get_remarks(), "B's remarks");
  EXPECT_STREQ(inA->_get_changeDate(), "20261219");
  EXPECT_STREQ(inA->_get_changeType(), inB->_get_changeType());
  EXPECT_EQ(labelsIn(part_, w1b_), std::vector<std::string>{"from B"});
  EXPECT_EQ(seenFrom(part_, w2a_), inB);
  EXPECT_STREQ(inB->_get_remarks(), "B's remarks");
  EXPECT_EQ(labelsIn(part_, w2a_), std::vector<std::string>{"from B"});
  EXPECT_EQ(seenFrom(part_, r2_), inTrunk);
  EXPECT_EQ(inTrunk->_get_remarks(), nullptr);
  EXPECT_TRUE(labelsIn(part_, r2_).empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// The copy works its build status out in the target instead of taking the stored one, and a
// part deleted in the source is deleted in the target.
TEST_F(DeepCopyTest, ACopiedVersionWorksItsStatusOutAndKeepsTheSourcesDeletion) {
  enter(w2a_);
  part_->logicallyDelete();
  seenFrom(part_, w2a_)->storeBuildStatus("out_of_date");

  EXPECT_EQ(part_->deepCopySingle(&fromW2ToW1_), 0);

  QZCVersion* inA = seenFrom(part_, w1b_);
  ASSERT_EQ(inA->getCurrentOVer(), w1b_);
  EXPECT_STREQ(inA->_get_buildStatus(), "success");
  EXPECT_EQ(inA->_get_logicallyDeletedFlag(), 1);
  EXPECT_STREQ(seenFrom(part_, w2a_)->_get_buildStatus(), "out_of_date");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// Remarks are a work area's own words: a copy from a work area brings them, a copy from the
// release itself leaves the target's.
TEST_F(DeepCopyTest, ACopyFromTheReleaseKeepsTheTargetsRemarks) {
  enter(r2_);
  part_->_set_remarks("the trunk's");
  part_->_set_changeDate("20261218");
  enter(w1b_);
  part_->_set_remarks("A's own");
  QZCContextData fromTrunk(nullptr, "W1", "R", "R", nullptr);

  EXPECT_EQ(part_->deepCopySingle(&fromTrunk), 0);

  QZCVersion* inA = seenFrom(part_, w1b_);
  EXPECT_STREQ(inA->_get_changeDate(), "20261218");
  EXPECT_STREQ(inA->_get_remarks(), "A's own");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// The texts that only the target has are deleted, however many stand next to each other.
TEST_F(DeepCopyTest, ObjectsTheSourceNoLongerHasAreDeletedFromTheTarget) {
  enter(w1b_);
  for (int i = 0; i < 200; ++i) annotate(part_, "only in A");
  enter(w2a_);
  annotate(part_, "from B");

  EXPECT_EQ(part_->deepCopySingle(&fromW2ToW1_), 0);

  EXPECT_EQ(labelsIn(part_, w1b_), std::vector<std::string>{"from B"});
  for (void* element : seenFrom(part_, w1b_)->_get_plasma().elements()) {
    EXPECT_NE(static_cast<ADObject*>(element)->resolve(w2a_), nullptr);
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// Texts reached by a view element that lists no attributes stay out of the target, and so do
// the links to them; the rest of the part is merged all the same.
TEST_F(DeepCopyTest, LinksToObjectsTheTargetLacksAreSkippedAndTheMergeGoesOn) {
  enter(w2a_);
  part_->_set_changeDate("20261219");
  annotate(part_, "first");
  annotate(part_, "second");
  loadViewFile(testViewFile("bare_texts.views"));
  char view[] = "BareTexts";

  KYException* failure = part_->merge(view, &fromW2ToW1_);

  EXPECT_EQ(failure, nullptr);
  delete failure;
  EXPECT_STREQ(seenFrom(part_, w1b_)->_get_changeDate(), "20261219");
  EXPECT_TRUE(labelsIn(part_, w1b_).empty());
  EXPECT_TRUE(seenFrom(part_, w1b_)->_get_plasma().empty());
  EXPECT_EQ(labelsIn(part_, w2a_).size(), 2u);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(DeepCopyTest, AnUnknownViewFailsTheMergeWith2338) {
  char view[] = "NoSuchView";
  KYException* failure = part_->merge(view, &fromW2ToW1_);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->getMsgNum(), 2338);
  delete failure;
}

// A copy that could not merge is not taken for one that did.
TEST_F(DeepCopyTest, ACopyWhoseMergeFailedAnswersTheFailure) {
  enter(w2a_);
  part_->_set_remarks("B's remarks");
  std::string error;
  ASSERT_TRUE(DLLViewType::loadFile("/dev/null", &error)) << error;
  EXPECT_EQ(part_->deepCopySingle(&fromW2ToW1_), 2338);
  EXPECT_EQ(seenFrom(part_, w1b_)->_get_remarks(), nullptr);
}

struct Placing {
  std::vector<int> source;
  std::vector<int> target;
  std::vector<int> placed;
  std::vector<int> expected;
};

// A long list: the target holds every third element, the rest is placed, the last first.
Placing longPlacing() {
  Placing placing;
  for (int number = 1; number <= 600; ++number) {
    placing.source.push_back(number);
    (number % 3 == 0 ? placing.target : placing.placed).push_back(number);
  }
  std::reverse(placing.placed.begin(), placing.placed.end());
  placing.expected = placing.source;
  return placing;
}

// The lists hold distinct objects that share identifiers, as two object versions' copies do.
// Objects placed all at once end where placing them one by one puts them.
TEST_F(DeepCopyTest, CopiedLinksTakeTheirPlacesInTheTargetList) {
  const Placing placings[] = {
      {{1, 2, 3, 4}, {1, 4}, {3}, {1, 3, 4}},
      {{1, 2, 3, 4}, {2, 1, 4}, {3}, {2, 3, 1, 4}},
      {{1, 2, 3, 4}, {4}, {3}, {3, 4}},
      {{1, 2, 4}, {1, 4}, {3}, {3, 1, 4}},
      {{1, 2, 3, 4}, {3, 1, 4}, {3}, {1, 3, 4}},
      {{1, 2, 3, 4}, {2}, {4, 3, 1}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {4, 1}, {2, 3}, {4, 1, 2, 3}},
      {{1, 2, 3}, {2}, {9, 8}, {8, 9, 2}},
      longPlacing(),
  };
  auto objectNumbered = [&](int number) {
    ADObject* object = ADObject::create("ADAnnotationText", part_, 1, nullptr);
    object->_set_OID(OIDtype(7, static_cast<uint32_t>(number), 0, 0));
    return object;
  };
  auto orderOf = [](const os_list& list) {
    std::vector<int> order;
    for (void* element : list.elements()) {
      order.push_back(static_cast<int>(static_cast<ADObject*>(element)->_get_oid2()));
    }
    return order;
  };
  for (const Placing& placing : placings) {
    for (const bool oneByOne : {false, true}) {
      os_list source;
      os_list target;
      std::map<int, ADObject*> inTarget;
      for (int number : placing.source) source.insert(objectNumbered(number));
      for (int number : placing.target) target.insert(inTarget[number] = objectNumbered(number));
      std::vector<ADObject*> placed;
      for (int number : placing.placed) {
        placed.push_back(inTarget.count(number) != 0 ? inTarget[number] : objectNumbered(number));
      }

      if (oneByOne) {
        for (ADObject* object : placed) positionInList(object, &target, &source);
      } else {
        placeInList(placed, &target, &source);
      }

      EXPECT_EQ(orderOf(target), placing.expected)
          << placing.placed.size() << " placed " << (oneByOne ? "one by one" : "at once");
    }
  }
}

// The deep copy of sets of parts runs at the top level, as the server calls it, and counts
// its transactions in the trace.
class DeepCopyBatchTest : public DeepCopyTest {
 protected:
  void SetUp() override {
    DeepCopyTest::SetUp();
    tracePath_ = family_ + ".trace";
    std::remove(tracePath_.c_str());
  }

  void TearDown() override {
    unsetenv("ULVANE_TRACE");
    unsetenv("ULVANE_TRACE_FILE");
    traceInit();
    std::remove(tracePath_.c_str());
    DeepCopyTest::TearDown();
  }

  // Commits what the test made, copies the set at the top level and opens the transaction the
  // checks read in.
  int copyAtTopLevel(os_set* parts, QZCContextData* data) {
    EXPECT_TRUE(commits());
    setenv("ULVANE_TRACE", "1", 1);
    setenv("ULVANE_TRACE_FILE", tracePath_.c_str(), 1);
    traceInit();
    char messages[kGMsgSize] = "";
    const int result = KYPart::deepCopy(parts, data, messages);
    unsetenv("ULVANE_TRACE");
    traceInit();
    os_transaction::begin();
    return result;
  }

  int transactionsTraced() const {
    std::ifstream in(tracePath_);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("Begin Transaction (top)") != std::string::npos) ++count;
    }
    return count;
  }

  std::string tracePath_;
};

TEST_F(DeepCopyBatchTest, AnEmptySetOpensNoTransaction) {
  os_set parts;
  EXPECT_EQ(copyAtTopLevel(&parts, &fromW2ToW1_), 0);
  EXPECT_EQ(transactionsTraced(), 0);
}

TEST_F(DeepCopyBatchTest, FivePartsInBatchesOfTwoTakeThreeTransactions) {
  enter(w2a_);
  std::vector<KYPart*> made;
  os_set parts;
  for (int i = 0; i < 5; ++i) {
    made.push_back(newPart("src"));
    parts.insert(made.back()->_get_OID());
  }
  currentContext->setNumBatchTxns(2);

  EXPECT_EQ(copyAtTopLevel(&parts, &fromW2ToW1_), 0);

  EXPECT_EQ(transactionsTraced(), 3);
  for (KYPart* part : made) EXPECT_TRUE(ownsVersionOf(w1b_, part));
}

TEST_F(DeepCopyBatchTest, AnIdentifierOfNoPartIsPassedOver) {
  enter(w2a_);
  KYPart* made = newPart("src");
  const OIDtype unknown(987654, 0, 0, 0);
  os_set parts;
  parts.insert(&unknown);
  parts.insert(made->_get_OID());

  EXPECT_EQ(copyAtTopLevel(&parts, &fromW2ToW1_), 0);

  EXPECT_TRUE(ownsVersionOf(w1b_, made));
}

// The batch that lost a conflict runs again from its first part.
TEST_F(DeepCopyBatchTest, ARestartedBatchCopiesFromItsFirstPart) {
  enter(w2a_);
  KYPart* first = newPart("src");
  KYPart* second = newPart("src");
  os_set parts;
  parts.insert(first->_get_OID());
  parts.insert(second->_get_OID());
  EXPECT_TRUE(commits());
  os_transaction::begin();
  os_fault::fail_next(os_fault::restartable);

  EXPECT_EQ(copyAtTopLevel(&parts, &fromW2ToW1_), 0);

  EXPECT_FALSE(os_fault::take(os_fault::restartable));
  EXPECT_EQ(transactionsTraced(), 2);
  EXPECT_TRUE(ownsVersionOf(w1b_, first));
  EXPECT_TRUE(ownsVersionOf(w1b_, second));
}

// The part's file in the other release takes the source version's dates and path.
TEST_F(DeepCopyBatchTest, ACopyIntoAnotherReleaseMarksAllAndSetsTheFile) {
  QZCRelease* other = make<QZCRelease>();
  other->_set_name("S");
  other->create_trunk();
  QZCOVersion* s1 = other->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(other);
  part_->_set_osrelFiles(file);
  QZCPath* path = make<QZCPath>();
  path->_set_name("src/main.c");
  enter(r2_);
  part_->_set_nuAddDate("20261201");
  part_->_set_nuDropDate("20261231");
  part_->_set_osrelNuPathId(path);
  QZCContextData intoOther(nullptr, nullptr, "R", "S", nullptr);
  os_set parts;
  parts.insert(part_->_get_OID());

  EXPECT_EQ(copyAtTopLevel(&parts, &intoOther), 0);

  ASSERT_TRUE(ownsVersionOf(s1, part_));
  EXPECT_STREQ(seenFrom(part_, s1)->_get_changeType(), "all");
  EXPECT_STREQ(file->_get_addDate(), "20261201");
  EXPECT_STREQ(file->_get_dropDate(), "20261231");
  EXPECT_EQ(file->_get_osrelPathId(), path);
}

}  // namespace
}  // namespace parts_test
