// Copying parts with their build relations between work areas, along the shipped views: a
// compile event that makes main.o from a.c and b.c (a.c including defs.h), made and built in
// one work area, copied into another.
#include <string>
#include <vector>

#include "brisel/copy_context.h"
#include "build_graph_fixture.h"
#include "draxin/server_state.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"

namespace parts_test {
namespace {

class BuildRelationsCopyTest : public BuildPartsTest {
 protected:
  void SetUp() override {
    BuildPartsTest::SetUp();
    loadPartViews();
  }

  // The compile event with its parts in work area W2, built there.
  void makeCompileInW2() {
    enter(w2a_);
    defs_ = named("defs.h");
    a_ = named("a.c");
    b_ = named("b.c");
    object_ = named("main.o");
    compile_ = newBuildEvent();
    ASSERT_NE(a_->addDependsOnRelationship(defs_), nullptr);
    ASSERT_NE(a_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(b_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(object_->addGeneratesInfo(compile_), nullptr);
    built(compile_);
  }

  QZCContextData fromW2ToW1_{"W2", "W1", "R", "R", nullptr};
  KYPart *defs_, *a_, *b_, *object_;
  QZBuildEvent* compile_;
};

// The order in which the server names the parts, and whether it copies them as a set in
// batches of their own transactions or one by one in its own transaction.
struct CopyOrder {
  const char* description;
  std::vector<int> parts;  // indexes into {defs.h, a.c, b.c, main.o}
  bool batched;
};

class CopyOrderTest : public BuildRelationsCopyTest,
                      public ::testing::WithParamInterface<CopyOrder> {};

// Whether the event comes before or after its inputs, the target ends up with the event and
// all its ties: the event's own view carries the ties to the parts that the target has, and a
// part's view those to the events that the target has. An include is the including part's
// own: it is carried with that part, once the included part is there.
TEST_P(CopyOrderTest, TheCompileEventComesAlongWithItsInputsAndOutputs) {
  makeCompileInW2();
  ASSERT_STREQ(seen(object_, w2a_)->_get_buildStatus(), "success");
  // What W2 stored is not taken over: the target works the status out from its own graph.
  seen(object_, w2a_)->storeBuildStatus("out_of_date");
  KYPart* const parts[] = {defs_, a_, b_, object_};
  enter(w1b_);
  ASSERT_EQ(object_->latestVersion(w1b_), nullptr);

  if (GetParam().batched) {
    os_set set;
    for (int index : GetParam().parts) set.insert(parts[index]->_get_OID());
    currentContext->setNumBatchTxns(2);
    ASSERT_TRUE(commits());
    char messages[kGMsgSize] = "";
    EXPECT_EQ(KYPart::deepCopy(&set, &fromW2ToW1_, messages), 0);
    os_transaction::begin();
  } else {
    for (int index : GetParam().parts) EXPECT_EQ(parts[index]->deepCopySingle(&fromW2ToW1_), 0);
  }

  enter(w1b_);
  for (KYPart* part : {defs_, a_, b_, object_, static_cast<KYPart*>(compile_)}) {
    ASSERT_NE(seen(part, w1b_), nullptr);
    EXPECT_EQ(seen(part, w1b_)->getCurrentOVer(), w1b_);
  }
  EXPECT_EQ(object_->answerGeneratedByBuildEvent(), compile_);
  EXPECT_EQ(take(compile_->answerOutputBuildObjects()), (Members{object_}));
  EXPECT_EQ(take(a_->answerTransformedByBuildEvents()), (Members{compile_}));
  EXPECT_EQ(take(b_->answerTransformedByBuildEvents()), (Members{compile_}));
  EXPECT_EQ(take(a_->answerDependsOnBuildObjects()), (Members{defs_}));
  EXPECT_STREQ(seen(object_, w1b_)->_get_buildStatus(), "success");
  EXPECT_STREQ(seen(object_, w2a_)->_get_buildStatus(), "out_of_date");

  // The copied ties lead to W1's own versions: a change of a.c there reaches main.o there only.
  seen(a_, w1b_)->touch();
  EXPECT_STREQ(seen(object_, w1b_)->_get_buildStatus(), "out_of_date");
  enter(w2a_);
  seen(object_, w2a_)->recalcBuildStatus();
  EXPECT_STREQ(seen(object_, w2a_)->_get_buildStatus(), "success");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

const CopyOrder kCopyOrders[] = {
    {"InputsFirst", {0, 1, 2, 3}, false},
    {"OutputFirst", {3, 2, 0, 1}, false},
    {"InputsFirstInBatches", {0, 1, 2, 3}, true},
    {"OutputFirstInBatches", {3, 2, 0, 1}, true},
};

INSTANTIATE_TEST_SUITE_P(Orders, CopyOrderTest, ::testing::ValuesIn(kCopyOrders),
                         [](const ::testing::TestParamInfo<CopyOrder>& info) {
                           return std::string(info.param.description);
                         });

// A part's view leaves the parts it includes as the target has them: an include of a part that
// the target lacks is not carried, and the copy goes on.
TEST_F(BuildRelationsCopyTest, AnIncludeOfAPartTheTargetLacksIsNotCarried) {
  makeCompileInW2();
  EXPECT_EQ(a_->deepCopySingle(&fromW2ToW1_), 0);
  enter(w1b_);
  ASSERT_NE(seen(a_, w1b_), nullptr);
  EXPECT_EQ(seen(a_, w1b_)->getCurrentOVer(), w1b_);
  EXPECT_EQ(seen(defs_, w1b_), nullptr);
  EXPECT_TRUE(take(a_->answerDependsOnBuildObjects()).empty());
  EXPECT_TRUE(take(a_->answerTransformedByBuildEvents()).empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// An event that has no file in the release copied into gets one there, a copy of its file in
// the source release, bound to the target release.
TEST_F(BuildRelationsCopyTest, TheEventGetsItsFileInTheReleaseCopiedInto) {
  QZCRelease* other = make<QZCRelease>();
  other->_set_name("S");
  other->create_trunk();
  QZCOVersion* s1 = other->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
  makeCompileInW2();
  // The server copies into a release the parts that it has filed there; the event it does not.
  QZCFile* objectFile = make<QZCFile>();
  objectFile->_set_osrelReleaseId(other);
  object_->_set_osrelFiles(objectFile);
  QZCFile* sourceFile = compile_->getFile(release_);
  QZCPath* path = make<QZCPath>();
  sourceFile->_set_osrelPathId(path);
  ASSERT_EQ(compile_->getFile(other), nullptr);
  QZCContextData intoOther("W2", nullptr, "R", "S", nullptr);

  EXPECT_EQ(object_->deepCopySingle(&intoOther), 0);

  QZCFile* made = compile_->getFile(other);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, sourceFile);
  EXPECT_EQ(made->_get_osrelReleaseId(), other);
  EXPECT_EQ(made->_get_osrelPathId(), path);
  EXPECT_EQ(compile_->getFile(release_), sourceFile);
  ASSERT_NE(seen(compile_, s1), nullptr);
  EXPECT_EQ(seen(compile_, s1)->getCurrentOVer(), s1);
  EXPECT_STREQ(seen(compile_, s1)->_get_changeType(), "all");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

}  // namespace
}  // namespace parts_test
