// The build graph of a small program: a generator event makes the header gen.h from the
// header defs.h, a compile event makes main.o from the sources a.c and b.c (which include
// defs.h and gen.h), and a link event makes app from main.o. Its links with their stamps, the
// status and its reasons after changes, the cascades of deletion, logical deletion, a work
// area's changes beside the trunk's, and a new process.
#include <cstring>
#include <string>

#include "build_graph_fixture.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"

namespace parts_test {
namespace {

constexpr const char* kChildVariable = "KY_BUILD_GRAPH_REOPEN_CHILD";

std::string reason(KYPart* part) {
  char text[kUpToDateReasonSize];
  seen(part)->upToDate(text, sizeof text);
  return text;
}

class BuildGraphTest : public BuildPartsTest {
 protected:
  // The graph in the current object version, built once.
  void makeGraph() {
    defs_ = named("defs.h");
    gen_ = named("gen.h");
    a_ = named("a.c");
    b_ = named("b.c");
    object_ = named("main.o");
    app_ = named("app");
    generator_ = newBuildEvent();
    compile_ = newBuildEvent();
    link_ = newBuildEvent();
    ASSERT_NE(defs_->addTransformedByInfo(generator_), nullptr);
    ASSERT_NE(gen_->addGeneratesInfo(generator_), nullptr);
    ASSERT_NE(a_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(b_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(defs_->addParticipatesInInfo(compile_), nullptr);
    ASSERT_NE(gen_->addParticipatesInInfo(compile_), nullptr);
    ASSERT_NE(object_->addGeneratesInfo(compile_), nullptr);
    ASSERT_NE(object_->addTransformedByInfo(link_), nullptr);
    ASSERT_NE(app_->addGeneratesInfo(link_), nullptr);
    built(generator_);
    built(compile_);
    built(link_);
  }

  KYPart *defs_, *gen_, *a_, *b_, *object_, *app_;
  QZBuildEvent *generator_, *compile_, *link_;
};

TEST_F(BuildGraphTest, TheLinksTieEventsAndPartsWithTheirStamps) {
  enter(w2a_);
  makeGraph();
  EXPECT_EQ(object_->answerGeneratedByBuildEvent(), compile_);
  EXPECT_EQ(take(defs_->answerTransformedByBuildEvents()), (Members{generator_, compile_}));
  EXPECT_EQ(take(gen_->answerBuildEvents()), (Members{generator_, compile_}));
  EXPECT_EQ(take(compile_->answerOutputBuildObjects()), Members{object_});
  EXPECT_EQ(take(a_->getTransformedByInfo(nullptr)).size(), 1u);
  EXPECT_EQ(take(a_->getParticipatesInInfo(nullptr)).size(), 0u);
  EXPECT_EQ(take(defs_->getParticipatesInInfo(nullptr)).size(), 1u);
  EXPECT_TRUE(defs_->answerAmIaDependentBuildObject());
  EXPECT_FALSE(a_->answerAmIaDependentBuildObject());
  EXPECT_TRUE(a_->answerAmIaBuildEventInput(compile_));
  EXPECT_FALSE(a_->answerAmIaBuildEventInput(link_));
  EXPECT_TRUE(object_->answerAmIaBuildEventOutput(compile_));
  EXPECT_EQ(object_->answerAmIanOutputBuildObject(nullptr), 1);
  EXPECT_EQ(a_->answerAmIanOutputBuildObject(nullptr), 0);
  EXPECT_EQ(a_->addTransformedByInfo(compile_), nullptr) << "an input once";
  EXPECT_EQ(object_->addGeneratesInfo(compile_), nullptr) << "an output once";
  QZBGeneratesInfo* info = object_->getGeneratedByInfo(nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(*info->_get_PartTimeStamp() == *seen(object_)->_get_lastUpdateTimeStamp());
  for (KYPart* part : {gen_, object_, app_}) EXPECT_EQ(status(part), "success");
  EXPECT_EQ(reason(app_), "Up to date");
  EXPECT_EQ(reason(a_), "Non-output");
  EXPECT_TRUE(commits());
}

// A part has one generator: a second event's output information object is given the link the
// part holds, so nothing moves, nothing is reported and one information object claims the part.
TEST_F(BuildGraphTest, ASecondEventLeavesThePartWithItsGenerator) {
  enter(w2a_);
  KYPart* output = named("out.o");
  QZBuildEvent* first = newBuildEvent();
  QZBuildEvent* second = newBuildEvent();
  QZBGeneratesInfo* held = output->addGeneratesInfo(first);
  ASSERT_NE(held, nullptr);
  GenInfo2Output* link = seen(output)->_get_generatedBy();
  ASSERT_NE(link, nullptr);
  constraintErrorCount = 0;
  QZBGeneratesInfo* late = output->addGeneratesInfo(second);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(constraintErrorCount, 0);
  EXPECT_EQ(seen(output)->_get_generatedBy(), link);
  EXPECT_EQ(held->_get_pOutput(), link);
  EXPECT_EQ(late->_get_pOutput(), nullptr);
  EXPECT_EQ(output->answerGeneratedByBuildEvent(), first);
  EXPECT_EQ(take(first->answerOutputBuildObjects()), Members{output});
  EXPECT_EQ(take(second->answerOutputBuildObjects()), Members{});
  EXPECT_TRUE(commits());
}

// A touched header makes everything it feeds out of date, downstream too, and stays as it was.
TEST_F(BuildGraphTest, ATouchedHeaderSpreadsOutOfDateDownstream) {
  enter(w2a_);
  makeGraph();
  seen(defs_)->touch();
  EXPECT_EQ(status(defs_), "success");
  for (KYPart* part : {gen_, object_, app_}) EXPECT_EQ(status(part), "out_of_date");
  EXPECT_EQ(reason(gen_).rfind("Timestamp mismatch between TransFormedByInfo ", 0), 0u);
  EXPECT_NE(reason(gen_).find(" and part defs.h"), std::string::npos);
  built(generator_);
  built(compile_);
  EXPECT_EQ(status(object_), "success");
  EXPECT_EQ(status(app_), "success") << "main.o is what the link event last read";
  EXPECT_EQ(status(app_), "success");
  // A touched output is out of date itself.
  seen(app_)->touch();
  EXPECT_EQ(reason(app_).rfind("Timestamp mismatch between GeneratesInfo ", 0), 0u);
  EXPECT_EQ(status(app_), "out_of_date");
  EXPECT_TRUE(commits());
}

TEST_F(BuildGraphTest, EachReasonIsGivenWithinTheBuffer) {
  enter(w2a_);
  makeGraph();
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_rebuildTimeStamp("2024/01/01 00:00:00");
  link_->_set_osrelBuilderId(builder);
  link_->_set_beTS("2023/01/01 00:00:00");
  EXPECT_EQ(reason(app_), "Timestamp mismatch between Builder and Build Event");
  EXPECT_EQ(seen(app_)->_get_osrelBuilderId(), builder);
  link_->_set_beTS("2024/01/01 00:00:00");
  EXPECT_EQ(reason(app_), "Up to date");
  link_->_set_outputFileParms("-O2");
  EXPECT_STREQ(seen(app_)->_get_parms(), "-O2");

  seen(a_)->_set_buildStatus("failure");
  EXPECT_EQ(reason(a_), "Other state");
  EXPECT_EQ(reason(object_).rfind("Timestamp mismatch between TransFormedByInfo", 0), 0u)
      << "an input that failed counts as a mismatch";

  // A long path name is cut at the buffer's end.
  std::string longName(400, 'x');
  QZCPath* path = make<QZCPath>();
  path->_set_name(longName.c_str());
  seen(a_)->_set_osrelNuPathId(path);
  char small[40];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(seen(object_)->upToDate(small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  char text[kUpToDateReasonSize];
  seen(object_)->upToDate(text, sizeof text);
  EXPECT_EQ(std::strlen(text), sizeof text - 1);

  // An input link that went leaves its information object without an input.
  auto* input = static_cast<TransByInfo2Input*>(seen(object_)->_get_transformedBy().first());
  delete input;
  EXPECT_EQ(reason(app_).rfind("TransFormedByInfo object ", 0), 0u);
  EXPECT_NE(reason(app_).find("has no input"), std::string::npos);
  delete seen(gen_)->_get_generatedBy();
  EXPECT_EQ(reason(gen_), "Non-output");
}

// The deletion table: what each deletion takes with it, and whether outputs are recomputed.
TEST_F(BuildGraphTest, DeletionsCascadeAsTheGraphNeeds) {
  enter(w2a_);
  makeGraph();
  // An input information object: both its links go, the outputs' status stays.
  os_set& aInfos = a_->getTransformedByInfo(nullptr);
  auto* aInfo = static_cast<QZBTransformedByInfo*>(aInfos.first());
  delete &aInfos;
  const uint32_t translates = compile_->_get_translates().cardinality();
  a_->deleteTransformedByInfo(aInfo);
  EXPECT_EQ(compile_->_get_translates().cardinality(), translates - 1);
  EXPECT_TRUE(seen(a_)->_get_transformedBy().empty());
  EXPECT_EQ(compile_->_get_staleIndicatorFlag(), 1) << "a removed input makes the event stale";

  // An event's generates link: its information object and that one's part link go.
  auto* toLinkOutput = static_cast<BuildEvent2GenInfo*>(link_->_get_generates().first());
  delete toLinkOutput;
  EXPECT_TRUE(link_->_get_generates().empty());
  EXPECT_EQ(seen(app_)->_get_generatedBy(), nullptr);
  EXPECT_EQ(app_->answerGeneratedByBuildEvent(), nullptr);

  // A part link: the information object stays without its part and the outputs are recomputed.
  EXPECT_EQ(status(gen_), "success");
  auto* toInput = static_cast<TransByInfo2Input*>(seen(defs_)->_get_transformedBy().first());
  auto* info = static_cast<QZBTransformedByInfo*>(toInput->_get_adSource(nullptr));
  delete toInput;
  EXPECT_EQ(info->_get_pInput(), nullptr);
  EXPECT_NE(info->_get_pBE(), nullptr);
  const bool generatorsInput = generator_->_get_translates().contains(info->_get_pBE());
  EXPECT_EQ(status(generatorsInput ? gen_ : object_), "out_of_date");
  EXPECT_TRUE(commits());
}

TEST_F(BuildGraphTest, LogicalDeletionTakesTheEventAlongAndUndoingKeepsThePart) {
  enter(w2a_);
  makeGraph();
  a_->logicallyDelete();
  EXPECT_EQ(seen(a_)->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(status(object_), "out_of_date");
  EXPECT_TRUE(seen(a_)->_get_transformedBy().empty());
  app_->logicallyDelete();
  EXPECT_EQ(seen(link_)->_get_logicallyDeletedFlag(), 1) << "its only output went";
  a_->undoLogicalDeletion();
  EXPECT_EQ(seen(a_)->_get_logicallyDeletedFlag(), 0);
  EXPECT_EQ(status(a_), "success");
  EXPECT_TRUE(commits());
}

// A builder's invalidation works its events' outputs out again, in their object versions.
TEST_F(BuildGraphTest, ABuildersInvalidationRecalculatesItsEventsOutputs) {
  enter(w2a_);
  makeGraph();
  QZCBuilder* builder = make<QZCBuilder>();
  compile_->_set_osrelBuilderId(builder);
  compile_->_set_beTS("old");
  builder->_set_rebuildTimeStamp("new");
  EXPECT_EQ(status(object_), "success");
  enter(w1b_);
  builder->invalidateBuildEvents();
  EXPECT_EQ(currentContext->getCurrentOVer(), w1b_) << "the context comes back";
  enter(w2a_);
  EXPECT_EQ(status(object_), "out_of_date");
}

// The trunk's graph, changed in a work area, stays as the trunk had it.
TEST_F(BuildGraphTest, AWorkAreaChangesItsOwnCopyOfTheGraph) {
  enter(r2_);
  makeGraph();
  QZCOVersion* r3 = r2_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(r3, nullptr);
  QZCOVersion* work = newWorkAreaVersion("W3", r2_);
  enter(work);
  EXPECT_EQ(status(app_), "success");
  seen(defs_)->touch();
  EXPECT_EQ(status(app_), "out_of_date");
  EXPECT_EQ(std::string(seen(app_, r2_)->_get_buildStatus()), "success");
  char text[kUpToDateReasonSize];
  enter(r3);
  EXPECT_EQ(status(app_), "success");
  EXPECT_EQ(seen(app_)->upToDate(text, sizeof text), 1);
  EXPECT_TRUE(commits());
}

TEST_F(BuildGraphTest, TheGraphComesBackInANewProcess) {
  enter(w2a_);
  makeGraph();
  seen(defs_)->touch();
  EXPECT_TRUE(passesReopened("BuildGraphReopenChild.*", kChildVariable, w2a_));
}

class BuildGraphReopenChild : public ky_test::ChildFamilyTest {
 protected:
  BuildGraphReopenChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(BuildGraphReopenChild, FindsTheGraphWithItsStatus) {
  enterKeptVersion(family_);
  KYPart* object = partNamed("main.o");
  KYPart* app = partNamed("app");
  KYPart* a = partNamed("a.c");
  ASSERT_TRUE(object && app && a);
  QZBuildEvent* compile = object->answerGeneratedByBuildEvent();
  ASSERT_NE(compile, nullptr);
  EXPECT_EQ(QZBuildEvent::getById(compile->_get_OID()), compile);
  EXPECT_TRUE(a->answerAmIaBuildEventInput(compile));
  EXPECT_EQ(status(object), "out_of_date");
  EXPECT_EQ(status(app), "out_of_date");
  EXPECT_EQ(take(compile->answerOutputBuildObjects()), Members{object});
}

}  // namespace
}  // namespace parts_test
