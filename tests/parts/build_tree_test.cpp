// The build tree of a small program, made through the members of parts and events: a parser
// generator event makes the sibling outputs parse.c and parse.h from spec.y; the generated
// header parse.h is included by the two sources a.c and b.c; three compile events make a.o,
// b.o and parse.o, and a link event makes app from the three, so app lies below parse.h on
// two paths (a diamond). Its walks and queries, its relation words and listings, the life of
// its events, the spread of a change, and the same over cycles made through the members.
#include "build_tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build_graph_fixture.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"

namespace parts_test {
namespace {

std::vector<void*> inOrder(os_set& set) {
  std::unique_ptr<os_set> owned(&set);
  return owned->elements();
}

// The relation words of a list, by part.
std::set<std::pair<const void*, std::string>> words(os_set* list) {
  std::set<std::pair<const void*, std::string>> found;
  for (void* element : list->elements()) {
    auto* info = static_cast<PartViewInfoStruct*>(element);
    found.emplace(info->pObj, info->relType);
  }
  KYPart::cleanupInfoList(list);
  EXPECT_TRUE(list->empty());
  delete list;
  return found;
}

class BuildTreeTest : public BuildPartsTest {
 protected:
  void TearDown() override {
    pruneChildrenSeen(INT_MIN);
    BuildPartsTest::TearDown();
  }

  // The event that makes output from the inputs (the first of which is asked for it), each
  // input a primary one.
  QZBuildEvent* makes(KYPart* output, std::initializer_list<KYPart*> inputs) {
    QZBuildEvent* event = (*inputs.begin())->addGeneratedByBuildEvent(output);
    EXPECT_NE(event, nullptr);
    for (KYPart* input : inputs) event->addInputBuildObject(input);
    return event;
  }

  void makeGraph() {
    specY_ = named("spec.y");
    parseC_ = named("parse.c");
    parseH_ = named("parse.h");
    a_ = named("a.c");
    b_ = named("b.c");
    aO_ = named("a.o");
    bO_ = named("b.o");
    parseO_ = named("parse.o");
    app_ = named("app");
    generator_ = makes(parseC_, {specY_});
    generator_->addOutputBuildObject(parseH_);
    a_->addDependsOnRelationship(parseH_);
    b_->addDependsOnRelationship(parseH_);
    compileA_ = makes(aO_, {a_});
    compileB_ = makes(bO_, {b_});
    compileParse_ = makes(parseO_, {parseC_});
    parseH_->addParticipatesInInfo(compileA_);
    parseH_->addParticipatesInInfo(compileB_);
    link_ = makes(app_, {aO_, bO_, parseO_});
    for (QZBuildEvent* event : {generator_, compileA_, compileB_, compileParse_, link_}) {
      built(event);
    }
    ASSERT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
  }

  KYPart *specY_, *parseC_, *parseH_, *a_, *b_, *aO_, *bO_, *parseO_, *app_;
  QZBuildEvent *generator_, *compileA_, *compileB_, *compileParse_, *link_;
};

TEST_F(BuildTreeTest, TheQueriesAnswerTheGraphAroundAnEvent) {
  enter(w2a_);
  makeGraph();
  EXPECT_EQ(take(compileA_->answerAllInputs()), (Members{a_, parseH_}));
  EXPECT_EQ(take(compileA_->answerTranslatedBuildObjects()), Members{a_});
  EXPECT_EQ(take(compileA_->answerDependentInputs()), Members{parseH_});
  EXPECT_EQ(take(compileA_->getTransformedByInfo()).size(), 1u);
  EXPECT_EQ(take(compileA_->getHasParticipantsInfo()).size(), 1u);
  EXPECT_EQ(take(compileA_->getAllTransformedByInfo(r2_)).size(), 0u) << "no version there";
  EXPECT_NE(compileA_->answerParticipatesInRelTo(parseH_), nullptr);
  EXPECT_EQ(compileA_->answerParticipatesInRelTo(a_), nullptr);
  EXPECT_EQ(compileA_->answerParticipatesInRelTo(nullptr), nullptr);
  EXPECT_NE(compileA_->answerTransformedByRelTo(a_, nullptr), nullptr);
  EXPECT_EQ(compileA_->answerTransformedByRelTo(a_, r2_), nullptr);
  EXPECT_EQ(take(generator_->answerOutputBuildObjects()), (Members{parseC_, parseH_}));
  EXPECT_EQ(take(link_->immediateAncestors()), (Members{compileA_, compileB_, compileParse_}));
  EXPECT_EQ(take(generator_->immediateAncestors()), Members{});
  EXPECT_EQ(parseH_->answerAmIanInput(), 0) << "a participant only";
  EXPECT_EQ(a_->answerAmIanInput(), 1);
  EXPECT_EQ(parseH_->answerAmIAnInclude(), 1);
  EXPECT_EQ(a_->answerAmIAnInclude(), 0);
  EXPECT_EQ(a_->hasChildren(), 1) << "includes parse.h";
  EXPECT_EQ(aO_->hasChildren(), 1) << "its event translates a.c";
  EXPECT_EQ(specY_->hasChildren(), 0);
  os_set& infos = parseH_->getAllTransformedByInfos(nullptr);
  os_set& parseHInfos = os_set::create(os_database::get_transient_database());
  for (void* link : infos.elements()) {
    parseHInfos.insert(static_cast<ADLink*>(link)->_get_adSource(nullptr));
  }
  delete &infos;
  EXPECT_EQ(parseH_->compareTimeStamps(parseHInfos), 1);
  parseH_->update(0);
  EXPECT_EQ(parseH_->compareTimeStamps(parseHInfos), 0);
  delete &parseHInfos;
  EXPECT_EQ(parseH_->compareTimeStamps(os_set()), 1);
  EXPECT_TRUE(commits());
}

// Each walk answers each event or part once, however many paths lead to it, in its order.
TEST_F(BuildTreeTest, TheWalksAnswerEachOnceOverTheDiamond) {
  enter(w2a_);
  makeGraph();
  EXPECT_EQ(take(parseH_->descendents()), (Members{aO_, bO_, app_}));
  EXPECT_EQ(take(specY_->descendents()), (Members{parseC_, parseH_, parseO_, aO_, bO_, app_}));
  EXPECT_EQ(take(app_->descendents()), Members{});
  const std::vector<void*> ancestors = inOrder(link_->ancestorBuildEvents());
  EXPECT_EQ(Members(ancestors.begin(), ancestors.end()),
            (Members{generator_, compileA_, compileB_, compileParse_}));
  ASSERT_EQ(ancestors.size(), 4u);
  EXPECT_EQ(ancestors[0], generator_) << "an ancestor comes after its own ancestors";
  EXPECT_EQ(inOrder(generator_->descendentBuildEvents()),
            (std::vector<void*>{generator_, compileParse_, link_, compileA_, compileB_}))
      << "the event first, each event before those below it, the link event once";
  EXPECT_EQ(take(link_->descendentBuildEvents()), Members{link_});
  EXPECT_EQ(take(generator_->ancestorBuildEvents()), Members{});
  // A part's ancestors are the inputs of the events upstream of its generating event.
  EXPECT_EQ(take(app_->ancestors()), (Members{a_, b_, parseH_, parseC_, specY_}));
  EXPECT_EQ(take(specY_->ancestors()), Members{});
  EXPECT_EQ(take(parseH_->siblings()), Members{parseC_});
  EXPECT_EQ(take(a_->siblings()), Members{});
}

// Cycles a user can make through the members: an event's input made its output (the sibling
// output that a connection allows, since a part's ancestors leave out its own event's inputs),
// and a chain of events that leads back to its start.
TEST_F(BuildTreeTest, TheWalksEndOnCyclesMadeThroughTheMembers) {
  enter(w2a_);
  makeGraph();
  EXPECT_EQ(take(parseC_->ancestors()).count(specY_), 0u);
  generator_->addOutputBuildObject(specY_);
  ASSERT_EQ(specY_->answerGeneratedByBuildEvent(), generator_);
  EXPECT_EQ(take(specY_->descendents()), (Members{parseC_, parseH_, parseO_, aO_, bO_, app_}));
  EXPECT_EQ(take(generator_->ancestorBuildEvents()), Members{}) << "not its own ancestor";
  EXPECT_EQ(take(generator_->descendentBuildEvents()),
            (Members{generator_, compileA_, compileB_, compileParse_, link_}));

  // app feeds an event that makes a.c: a.c -> a.o -> app -> a.c.
  QZBuildEvent* back = makes(a_, {app_});
  EXPECT_EQ(take(a_->descendents()), (Members{aO_, app_}));
  EXPECT_EQ(take(compileA_->ancestorBuildEvents()),
            (Members{back, link_, compileB_, compileParse_, generator_}));
  EXPECT_EQ(take(back->descendentBuildEvents()), (Members{back, compileA_, link_}));
  EXPECT_EQ(take(app_->ancestors()).count(app_), 1u) << "app is upstream of itself";

  os_set affected;
  a_->updateBuildTree(&affected);
  EXPECT_EQ(members(affected), (Members{aO_, app_, a_}));
  affected.clear();
  specY_->updateBuildTree(&affected);
  EXPECT_EQ(members(affected), (Members{parseC_, parseH_, parseO_, aO_, bO_, app_, specY_, a_}));
}

// A change in a work area spreads to everything built from it there; the trunk keeps its own.
TEST_F(BuildTreeTest, AChangedSourceSpreadsInItsWorkAreaOnly) {
  enter(r2_);
  makeGraph();
  QZCOVersion* work = newWorkAreaVersion("W3", r2_);
  enter(work);
  specY_->update(1);
  os_set affected;
  specY_->updateBuildTree(&affected);
  EXPECT_EQ(members(affected), (Members{parseC_, parseH_, parseO_, aO_, bO_, app_}))
      << "the changed input itself is not marked";
  for (KYPart* part : {parseC_, parseH_, parseO_, aO_, bO_, app_}) {
    EXPECT_EQ(status(part), "out_of_date") << part->safeGetName();
  }
  EXPECT_EQ(status(specY_), "success");
  for (KYPart* part : {parseC_, parseH_, app_}) EXPECT_EQ(status(part, r2_), "success");
  EXPECT_TRUE(commits());
}

// A changed output marks itself, its sibling and what is built from both; a changed include
// reaches each includer once, also when the includers include each other.
TEST_F(BuildTreeTest, AChangedHeaderReachesItsSiblingAndEachIncluderOnce) {
  enter(w2a_);
  makeGraph();
  a_->addDependsOnRelationship(b_);
  b_->addDependsOnRelationship(a_);
  built(compileA_);
  built(compileB_);
  parseH_->update(0);
  os_set affected;
  parseH_->updateBuildTree(&affected);
  EXPECT_EQ(members(affected), (Members{parseH_, parseC_, parseO_, aO_, bO_, app_, a_, b_}));
  for (KYPart* part : {parseH_, aO_, bO_, app_}) EXPECT_EQ(status(part), "out_of_date");
}

// A restart in the middle of a spread leaves no includer marked as visited: the next spread
// visits them all again.
TEST_F(BuildTreeTest, ARestartMidwayLeavesTheNextSpreadWhole) {
  enter(w2a_);
  makeGraph();
  KYPart* config = named("config.h");
  a_->addDependsOnRelationship(config);
  built(compileA_);
  config->update(0);
  a_->update(0);
  os_set affected;
  os_fault::fail_next(os_fault::restartable);
  EXPECT_THROW(config->updateBuildTree(&affected), err_restartable);
  os_fault::clear();
  affected.clear();
  config->updateBuildTree(&affected);
  EXPECT_EQ(members(affected), (Members{config, aO_, app_}));
  EXPECT_EQ(status(aO_), "out_of_date");
}

// How two parts relate, from each side.
TEST_F(BuildTreeTest, TheRelationWordsOfEachPair) {
  enter(w2a_);
  makeGraph();
  const std::vector<std::tuple<KYPart*, KYPart*, const char*>> cases = {
      {a_, aO_, "InputTo"},
      {aO_, a_, "OutputOf"},
      {parseH_, aO_, "InputTo"},
      {parseC_, parseH_, "SiblingOutput"},
      {parseH_, parseC_, "SiblingOutput"},
      {parseH_, a_, "DependentOf"},
      {a_, parseH_, "DependsOn"},
      {a_, b_, nullptr},
      {a_, nullptr, nullptr},
  };
  for (const auto& [self, other, word] : cases) {
    const char* answer = self->getRelType(other);
    EXPECT_STREQ(answer, word) << self->safeGetName() << " beside "
                               << (other != nullptr ? other->safeGetName() : "null");
  }
  os_set* children = parseH_->getChildParts();
  EXPECT_STREQ(parseC_->getRelType(children), "SiblingOutput");
  EXPECT_EQ(a_->getRelType(children), nullptr);
  EXPECT_EQ(a_->getRelType(static_cast<os_set*>(nullptr)), nullptr);
  KYPart::cleanupInfoList(children);
  delete children;
}

TEST_F(BuildTreeTest, TheListingsOfRelatedParts) {
  enter(w2a_);
  makeGraph();
  using Words = std::set<std::pair<const void*, std::string>>;
  EXPECT_EQ(words(aO_->getChildParts()), (Words{{a_, "InputTo"}})) << "primary inputs only";
  EXPECT_EQ(words(a_->getChildParts()), (Words{{parseH_, "DependentOf"}}));
  EXPECT_EQ(words(parseH_->getChildParts()),
            (Words{{specY_, "InputTo"}, {parseC_, "SiblingOutput"}}));
  EXPECT_EQ(words(parseH_->getParentParts()), (Words{{a_, "DependsOn"}, {b_, "DependsOn"}}));
  EXPECT_EQ(words(a_->getParentParts()), (Words{{aO_, "OutputOf"}}));
  EXPECT_EQ(words(specY_->getParentParts()), (Words{{parseC_, "OutputOf"}, {parseH_, "OutputOf"}}));
  EXPECT_EQ(words(app_->getParentParts()), Words{});
  std::unique_ptr<PartViewInfoStruct> info(newPartViewInfo(a_, nullptr));
  EXPECT_STREQ(info->relType, "");
  char longWord[] = "AWordLongerThanItsField";
  info.reset(newPartViewInfo(a_, longWord));
  EXPECT_STREQ(info->relType, "AWordLongerThan");
}

// The listings by version hold the versions that an object version sees of the related parts;
// a part without one there is left out.
TEST_F(BuildTreeTest, TheListingsOfRelatedVersions) {
  enter(w2a_);
  makeGraph();
  a_->addDependsOnRelationship(part_);  // whose first version is the trunk's r1
  using Words = std::set<std::pair<const void*, std::string>>;
  EXPECT_EQ(words(a_->getChildVersions(nullptr)),
            (Words{{seen(parseH_), "DependentOf"}, {seen(part_), "DependentOf"}}));
  EXPECT_EQ(words(a_->getChildVersions(r1_)), (Words{{seen(part_, r1_), "DependentOf"}}));
  EXPECT_EQ(words(parseH_->getChildVersions(nullptr)),
            (Words{{seen(specY_), "InputTo"}, {seen(parseC_), "SiblingOutput"}}));
  EXPECT_EQ(words(parseH_->getParentVersions()),
            (Words{{seen(a_), "DependsOn"}, {seen(b_), "DependsOn"}}));
  EXPECT_EQ(words(app_->getParentVersions()), Words{});
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// An event is made for a part with the part's owner and component, and is named after itself.
TEST_F(BuildTreeTest, AnEventIsMadeOnceForAnOutput) {
  enter(w2a_);
  QZCComp* component = make<QZCComp>();
  QZCUser* owner = make<QZCUser>();
  KYPart* source = named("main.c");
  source->getFile(release_)->_set_osrelCompId(component);
  source->_set_osrelUserId(owner);
  KYPart* object = named("main.o");
  QZBuildEvent* event = source->addGeneratedByBuildEvent(object);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(source->addGeneratedByBuildEvent(object), event);
  EXPECT_EQ(source->addGeneratedByBuildEvent(nullptr), nullptr);
  EXPECT_STREQ(event->_get_typeName(), "QZBuildEvent");
  EXPECT_EQ(std::string(event->getNuPathName()), ADObject::OIDasString(event->_get_OID()));
  QZCFile* file = event->getFile(release_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->_get_osrelPathId(), event->_get_osrelNuPathId());
  EXPECT_EQ(file->_get_osrelCompId(), component);
  EXPECT_EQ(event->_get_osrelUserId(), owner);
  EXPECT_EQ(take(event->answerOutputBuildObjects()), Members{object});
  EXPECT_EQ(event->_get_dynamicBuildIndicatorFlag(), 1);
  EXPECT_EQ(status(object), "out_of_date") << "never built";
  QZBuildEvent* other = QZBuildEvent::createNewBuildEvent(source);
  EXPECT_NE(std::string(other->getNuPathName()), event->getNuPathName());
  EXPECT_TRUE(commits());
}

TEST_F(BuildTreeTest, NoEventIsMadeInAFrozenObjectVersion) {
  enter(r2_);
  KYPart* source = named("main.c");
  KYPart* object = named("main.o");
  enter(r1_);
  EXPECT_EQ(source->addGeneratedByBuildEvent(object), nullptr);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_EQ(QZBuildEvent::createNewBuildEvent(source), nullptr);
}

TEST_F(BuildTreeTest, AnOutputHasOneEvent) {
  enter(w2a_);
  makeGraph();
  compileB_->addOutputBuildObject(aO_);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_NE(std::string(pErrorHandler->getMsgBuffer()).find("a.o"), std::string::npos);
  EXPECT_EQ(aO_->answerGeneratedByBuildEvent(), compileA_);
  EXPECT_EQ(take(compileB_->answerOutputBuildObjects()), Members{bO_});
  pErrorHandler->clear();
  compileA_->addOutputBuildObject(aO_);
  compileA_->addOutputBuildObject(nullptr);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_EQ(take(compileA_->answerOutputBuildObjects()), Members{aO_});
}

// An event goes when its last output goes, or once it has nothing that its output could not
// stand for.
TEST_F(BuildTreeTest, AnEventIsDeletedWhenNothingIsLeft) {
  enter(w2a_);
  makeGraph();
  generator_->removeOutputBuildObject(parseH_);
  EXPECT_EQ(seen(generator_)->_get_logicallyDeletedFlag(), 0) << "parse.c is left";
  EXPECT_EQ(parseH_->answerGeneratedByBuildEvent(), nullptr);
  generator_->removeOutputBuildObject(parseC_);
  EXPECT_EQ(seen(generator_)->_get_logicallyDeletedFlag(), 1);

  compileA_->removeInputBuildObject(a_);
  compileA_->removeInputBuildObject(parseH_);
  EXPECT_EQ(take(compileA_->answerAllInputs()), Members{});
  compileA_->addOutputBuildObject(named("extra.o"));
  EXPECT_EQ(compileA_->conditionalDelete(), 0) << "two outputs";
  compileB_->removeInputBuildObject(parseH_);
  EXPECT_EQ(compileB_->conditionalDelete(), 0) << "an input";
  QZCBuilder* builder = make<QZCBuilder>();
  compileParse_->removeInputBuildObject(parseC_);
  compileParse_->setOutputFileParms("-g");
  EXPECT_EQ(seen(compileParse_)->_get_logicallyDeletedFlag(), 0);
  compileParse_->setBuilder(builder);
  compileParse_->setOutputFileParms("");
  EXPECT_EQ(compileParse_->_get_outputFileParms(), nullptr);
  EXPECT_EQ(seen(compileParse_)->_get_logicallyDeletedFlag(), 0) << "a builder";
  compileParse_->setBuilder(nullptr);
  EXPECT_EQ(seen(compileParse_)->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(compileParse_->_get_staleIndicatorFlag(), 1);
  EXPECT_TRUE(commits());
}

// Uncoupling keeps what the kept events still read.
TEST_F(BuildTreeTest, UncouplingKeepsWhatKeptEventsUse) {
  enter(w2a_);
  makeGraph();
  os_set kept;
  kept.insert(generator_);
  compileA_->deleteUncoupleEvent(kept, aO_);
  EXPECT_EQ(take(compileA_->answerAllInputs()), Members{parseH_}) << "the generator makes parse.h";
  EXPECT_EQ(take(compileA_->answerOutputBuildObjects()), Members{aO_});
  kept.clear();
  kept.insert(link_);
  compileB_->deleteUncoupleEvent(kept, bO_);
  EXPECT_EQ(take(compileB_->answerAllInputs()), Members{});
  EXPECT_EQ(take(compileB_->answerOutputBuildObjects()), Members{}) << "b.o is the dissolved end";
  EXPECT_EQ(take(link_->answerAllInputs()), (Members{aO_, bO_, parseO_}));
}

// The bookkeeping of a tree listing: the names seen at levels still open.
TEST(TreeListingTest, ANameIsSeenWhileItsLevelIsOpen) {
  struct Step {
    const char* name;
    int level;
    int seen;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{"a", 1, 0}, {"b", 2, 0}, {"a", 3, 1}},
      {{"a", 1, 0}, {"b", 2, 0}, {"b", 2, 0}},
      {{"a|b", 1, 0}, {"c", 2, 0}, {"a|b", 2, 1}},
      {{"a|b", 2, 0}, {"a", 3, 0}, {"a|b", 2, 0}},
      {{"x", 10000, 0}, {"x", 123456, 1}, {"x", 10000, 0}},
      {{nullptr, 1, 0}, {"", 2, 1}},
  };
  for (const auto& sequence : sequences) {
    pruneChildrenSeen(INT_MIN);
    for (const Step& step : sequence) {
      EXPECT_EQ(hasChildBeenSeen(step.name, step.level), step.seen)
          << (step.name != nullptr ? step.name : "null") << " at " << step.level;
    }
  }
  pruneChildrenSeen(INT_MIN);
  EXPECT_EQ(lookForChild("x", 0), 0);
}

TEST(TreeListingTest, AnEntryHoldsTheWholeNameAndLevel) {
  clearAssertReports();
  setDoAsserts(1);
  std::unique_ptr<char[]> entry(formChildEntry("name", 12));
  EXPECT_STREQ(entry.get(), "name|12");
  entry.reset(formChildEntry("a|b", 9999));
  EXPECT_STREQ(entry.get(), "a|b|9999");
  EXPECT_EQ(assertReportCount(), 0);
  entry.reset(formChildEntry(std::string(300, 'n').c_str(), INT_MAX));
  EXPECT_EQ(std::string(entry.get()), std::string(300, 'n') + "|2147483647");
  EXPECT_EQ(assertReportCount(), 1) << "a level past 9999 is reported";
  clearAssertReports();
}

TEST(TreeListingTest, TheCaseFunctionsChangeTextInPlace) {
  const std::vector<std::tuple<int, const char*, const char*>> cases = {
      {0, "MiXed.c", "MiXed.c"},
      {1, "MiXed.c", "mixed.c"},
      {2, "MiXed.c", "MIXED.C"},
      {1, "", ""},
  };
  for (const auto& [index, text, changed] : cases) {
    std::string buffer(text);
    casefuncts[index](&buffer[0]);
    EXPECT_STREQ(buffer.c_str(), changed);
  }
  changeAllUpper(nullptr);
}

}  // namespace
}  // namespace parts_test
