// The operation object relating parts: connecting an input, an output or a dependency, the
// refusals (an existing relation, a cycle, a missing parent, a part including itself),
// disconnecting with its clean-up of emptied builds and withdrawn dependencies, and uncoupling
// the builds between two parts.
#include <string>

#include "draxin/server_state.h"
#include "object_model_test.h"
#include "qzbconst.h"
#include "qzcversn.h"
#include "transient_sets.h"
#include "ulvane/messages.h"

namespace parts_test {
namespace {

class ObjectModelConnectTest : public ObjectModelTest {
 protected:
  // The parent goes in twice, in the model and as the argument. The relation is made with the
  // model's parent, while the argument names the part to be marked as changed; the cycle test
  // below passes two different parts to tell them apart.
  static void connect(KYPart* object, KYPart* parent, unsigned short kind) {
    modelFor(object, parent, kind).serverConnect(idOf(parent));
  }
  // No kind is given here: the model finds the relation that exists, and getConnectKind tells
  // afterwards which one it was.
  static void disconnect(KYPart* object, KYPart* parent) {
    modelFor(object, parent).serverDisConnect();
  }
  // 0 means not related; otherwise the number is the kind used to connect: 2 for an input, 3 for a
  // dependency, 5 for an output.
  static unsigned short relation(KYPart* object, KYPart* parent) {
    return modelFor(object, parent).returnRelationshipToParent();
  }
  static Members participants(QZBuildEvent* event) {
    Members parts;
    // The event holds info objects, not parts, so each one is followed through its input to the
    // part before parts can be compared.
    for (auto* info : ky_sets::taken<QZBTransformedByInfo>(event->getHasParticipantsInfo())) {
      parts.insert(info->_get_pInput()->_get_adTarget(nullptr));
    }
    return parts;
  }
};

TEST_F(ObjectModelConnectTest, EachKindMakesItsRelationAndMarksWhatIsBuiltFromTheParent) {
  // Kind 4 is left out because it makes no relation and would fail the check below; it has a test
  // of its own.
  const struct {
    unsigned short kind;
    const char* name;
  } cases[] = {{2, "n.c"}, {3, "n.h"}, {5, "main.map"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Needed in each round: the connect before has left app_ out of date, and without the reset
    // the later kinds would pass without marking anything.
    app_->setBuildStatus(0, 0);
    KYPart* part = named(c.name);
    connect(part, object_, c.kind);
    EXPECT_EQ(state(), 0) << reported();
    EXPECT_EQ(relation(part, object_), c.kind);
    // app_ is not touched by the connect itself. It is reached from the parent, main.o, through
    // the link build that reads it.
    EXPECT_EQ(status(app_), "out_of_date");
  }
  // The relation of n.h outlives the loop, and a dependency made by connecting has its manual
  // include flag off.
  EXPECT_EQ(object_->answerDependsOnRelTo(partNamed("n.h"), nullptr)->_get_manualIncludeFlag(), 0);
}

TEST_F(ObjectModelConnectTest, AnOutputTakesTheParentsParserAndMarksWhatIsBuiltFromIt) {
  QZCParser* parser = make<QZCParser>();
  object_->_set_osrelParserId(parser);
  KYPart* map = named("main.map");
  // Makes main.map an input of the build of xo_ before it is connected, so that marking can be
  // seen one step further down, at xo_.
  ASSERT_NE(map->addTransformedByInfo(x2o_), nullptr);
  xo_->setBuildStatus(0, 0);
  connect(map, object_, 5);
  EXPECT_EQ(map->answerGeneratedByBuildEvent(), compile_);
  EXPECT_EQ(map->_get_osrelParserId(), parser);
  EXPECT_EQ(status(xo_), "out_of_date");
}

// An input of a part that nothing builds yet makes the build of that part.
TEST_F(ObjectModelConnectTest, AnInputOfAnUnbuiltPartMakesItsBuildAndTheLastInputEmptiesIt) {
  KYPart* doc = named("doc.txt");
  connect(x_, doc, 2);
  QZBuildEvent* made = doc->answerGeneratedByBuildEvent();
  ASSERT_NE(made, nullptr) << reported();
  EXPECT_EQ(take(made->answerOutputBuildObjects()), Members{doc});
  EXPECT_EQ(take(made->answerTranslatedBuildObjects()), Members{x_});
  // Status 0 reads as success, so a status of 1 makes sure that the success seen below was set by
  // the disconnect.
  doc->setBuildStatus(1, 0);
  disconnect(x_, doc);
  EXPECT_EQ(state(), 0) << reported();
  // x_ was the only input, so nothing is left for the build to read: the event is logically
  // deleted and doc, which nothing builds any more, counts as good.
  EXPECT_EQ(made->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(status(doc), "success");
  EXPECT_EQ(relation(x_, doc), 0);
}

TEST_F(ObjectModelConnectTest, ARelationThatWouldCloseACycleIsRefused) {
  // main.d becomes a second output of compile_, and tags is built from main.d. Making tags an
  // input of main.o would feed it to compile_, which makes main.d, which makes tags: a cycle that
  // does not pass through main.o itself.
  KYPart* depends = named("main.d");
  ASSERT_NE(depends->addGeneratesInfo(compile_), nullptr);
  KYPart* tags = named("tags");
  eventOf({depends}, {tags});
  const struct {
    const char* name;
    KYPart* object;
    KYPart* parent;
    unsigned short kind;
  } cases[] = {
      {"itself", a_, a_, 2},
      {"built from the parent", app_, object_, 2},
      {"built from a sibling of the parent", tags, object_, 2},
      {"an ancestor as output", defs_, object_, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new part in each round, because its change type must start at 0 for the 1 below to mean
    // anything. It differs from the model's parent, so the mark can only come from the argument.
    KYPart* marked = newPart("src", 1);
    ASSERT_EQ(marked->getAttrChangeType(), 0);
    modelFor(c.object, c.parent, c.kind).serverConnect(idOf(marked));
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), msgGet(2097, c.object->getNuPathName()));
    EXPECT_EQ(relation(c.object, c.parent), 0);
    EXPECT_EQ(marked->getAttrChangeType(), 1) << "marked whatever happened";
    pErrorHandler->clear();
  }
}

// A family stored before deletions marked the check-out record modified can hold what such a
// deletion left: main.o, deleted in a version whose record still read unmodified, came back in
// the next one with the relations of the version before, feeding link, while link's own
// version keeps no input. The check follows main.o's own relations too.
TEST_F(ObjectModelConnectTest, APartBackFromALostDeletionCannotBecomeAnOutputOfTheBuildItFeeds) {
  QZCUser* user = make<QZCUser>();
  user->_set_login("tester");
  effectiveUser = *user->_get_id();
  QZCOVersion* deleting = w1b_->checkOutNewVersion(1, nullptr);
  enter(deleting);
  const int locked = object_->lockForTx();
  // Cleared before the result is asserted, since a failed ASSERT returns from the test at once and
  // would skip the reset.
  effectiveUser = {};
  ASSERT_EQ(locked, 0);
  modelFor(object_).serverDelete();
  ASSERT_EQ(state(), 0) << reported();
  // The deletion has marked the check-out record modified; setting it back by hand gives the state
  // that such an older family would hold.
  seenVersion(object_, nullptr)->_get_osrelFilesOutId()->_set_versionModified("no");
  enter(deleting->checkOutNewVersion(1, nullptr));
  ASSERT_EQ(object_->_get_logicallyDeletedFlag(), 0);
  // The two sides now disagree: main.o says that it feeds link_, while link_ lists no inputs.
  // These asserts make sure the refusal below is tested on just that state.
  ASSERT_EQ(take(object_->answerTransformedByBuildEvents()), Members{link_});
  ASSERT_EQ(take(link_->answerAllInputs()), Members{});

  // As an output of app_'s build, main.o would be made by link_, the build it feeds. Walking the
  // inputs of link_ finds nothing, so the cycle shows only from main.o's side.
  connect(object_, app_, 5);
  EXPECT_EQ(state(), 8);
  EXPECT_EQ(reported(), msgGet(2097, object_->getNuPathName()));
  EXPECT_EQ(object_->answerGeneratedByBuildEvent(), nullptr);
}

TEST_F(ObjectModelConnectTest, TheRefusalsNameTheRelationThePartsOrTheClass) {
  const std::string release = currentContext->getReleaseName();
  const struct {
    const char* name;
    KYPart* object;
    KYPart* parent;
    unsigned short kind;
    std::string message;
  } cases[] = {
      {"related as input", a_, object_, 3, msgGet(2188, "parent", "object", INPUT_STRING)},
      {"related as output", gen_, object_, 2, msgGet(2188, "parent", "object", INPUT_STRING)},
      {"includes itself", a_, a_, 3, msgGet(2144)},
      {"no parent", a_, nullptr, 2, msgGet(2061, "parent", "KYPart", release.c_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected message needs the name "parent", which modelFor fills in only for a non-null
    // part. So a_ is passed first and its id is then replaced by one that finds nothing.
    QZBuildObjectModel model = modelFor(c.object, c.parent != nullptr ? c.parent : a_, c.kind);
    if (c.parent == nullptr) model.setParentId(unknownId()).setParentClass("");
    model.serverConnect(model.getParentId());
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), c.message);
    pErrorHandler->clear();
  }
}

TEST_F(ObjectModelConnectTest, ConnectingTwiceNamesTheFirstRelation) {
  const struct {
    unsigned short kind;
    const char* word;
  } cases[] = {{2, INPUT_STRING}, {3, DEPENDENT_STRING}, {5, OUTPUT_STRING}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each round needs an unrelated part, or the first connect would already be refused.
    KYPart* part = named("twice");
    connect(part, object_, c.kind);
    ASSERT_EQ(state(), 0) << reported();
    connect(part, object_, c.kind);
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), msgGet(2188, "parent", "object", c.word));
    pErrorHandler->clear();
  }
}

TEST_F(ObjectModelConnectTest, AnAssociateMakesNoRelationButStillMarksTheParentsBuildTree) {
  app_->setBuildStatus(0, 0);
  // Kind 4 is accepted without an error and leaves nothing to disconnect, yet the marking from the
  // parent down to app_ still runs.
  connect(x_, object_, 4);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(relation(x_, object_), 0);
  EXPECT_EQ(status(app_), "out_of_date");
}

// A failure left from an earlier request stops both before they change anything.
TEST_F(ObjectModelConnectTest, AFailedHandlerStopsConnectAndDisconnect) {
  // The failure is set without a message, so an empty buffer afterwards shows that neither call
  // got as far as reporting anything.
  pErrorHandler->fail();
  connect(x_, object_, 2);
  disconnect(a_, object_);
  EXPECT_EQ(reported(), "");
  EXPECT_EQ(relation(x_, object_), 0);
  EXPECT_EQ(relation(a_, object_), 2);
}

TEST_F(ObjectModelConnectTest, DisconnectingWhatIsNotRelatedChangesNothing) {
  const struct {
    const char* name;
    bool objectKnown;
    bool parentKnown;
    // An unknown object adds its own not-found message in front of the refusal; an unknown parent
    // gives the refusal alone.
    std::string message;
  } cases[] = {
      {"unrelated", true, true, msgGet(2189, "parent", "object", "")},
      {"no object", false, true, notFound("object") + msgGet(2189, "parent", "object", "")},
      {"no parent", true, false, msgGet(2189, "parent", "object", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QZBuildObjectModel model = modelFor(x_, object_);
    if (!c.objectKnown) model.setFileId(unknownId());
    if (!c.parentKnown) model.setParentId(unknownId());
    model.serverDisConnect();
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), c.message);
    EXPECT_EQ(model.getConnectKind(), 0);
    pErrorHandler->clear();
  }
  EXPECT_EQ(relation(a_, object_), 2);
}

TEST_F(ObjectModelConnectTest, AnOutputLeavingABuildThatKeepsOthersBecomesGood) {
  KYPart* map = named("main.map");
  connect(map, object_, 5);
  map->setBuildStatus(1, 0);
  QZBuildObjectModel model = modelFor(map, object_);
  model.serverDisConnect();
  EXPECT_EQ(state(), 0) << reported();
  // No kind was passed in, so the 5 is what the disconnect found.
  EXPECT_EQ(model.getConnectKind(), 5);
  EXPECT_EQ(map->answerGeneratedByBuildEvent(), nullptr);
  EXPECT_EQ(status(map), "success");
  // Unlike the build of doc.txt above, compile_ still has main.o as an output and must survive;
  // only main.map leaves it.
  EXPECT_EQ(compile_->_get_logicallyDeletedFlag(), 0);
  EXPECT_EQ(object_->answerGeneratedByBuildEvent(), compile_);
}

// a.c includes b.h, which includes d.h; compile reads a.c and takes both in. When another part
// still includes b.h, b.h stays in compile; d.h stays only when a.c includes it itself.
TEST_F(ObjectModelConnectTest, ADependencyLeavesTheBuildsThatTookItInThroughTheParent) {
  const struct {
    bool otherIncluder;
    // Traced by round: with c.c including b.h, b.h stays and d.h goes; with neither flag, both go;
    // with a.c including d.h itself, b.h goes and d.h stays.
    bool parentIncludesD;
  } cases[] = {{true, false}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.otherIncluder << c.parentIncludesD);
    // The b.h of the first round is still in compile_, so each round makes its own parts and
    // counts only those.
    KYPart* b = named("b.h");
    KYPart* d = named("d.h");
    connect(b, a_, 3);
    b->addDependency(d, 0);
    if (c.otherIncluder) named("c.c")->addDependency(b, 0);
    if (c.parentIncludesD) a_->addDependency(d, 0);
    ASSERT_NE(b->addParticipatesInInfo(compile_), nullptr);
    ASSERT_NE(d->addParticipatesInInfo(compile_), nullptr);
    // Cleared after the set-up, so that the 1 read at the end comes from the disconnect.
    compile_->_set_staleIndicatorFlag(0);
    disconnect(b, a_);
    EXPECT_EQ(state(), 0) << reported();
    EXPECT_EQ(relation(b, a_), 0);
    const Members left = participants(compile_);
    EXPECT_EQ(left.count(b), c.otherIncluder ? 1u : 0u);
    EXPECT_EQ(left.count(d), c.parentIncludesD ? 1u : 0u);
    EXPECT_EQ(compile_->_get_staleIndicatorFlag(), 1);
  }
}

TEST_F(ObjectModelConnectTest, UncouplingRemovesTheBuildsBetweenTheTwoParts) {
  // The object is the part that is built and the parent is the one it is built from. The way
  // between them runs a.c, compile_, main.o, link_, app, and both ends of it are cut.
  modelFor(app_, a_).serverUncouple(idOf(a_));
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(a_->answerAmIaBuildEventInput(compile_), 0);
  EXPECT_EQ(app_->answerGeneratedByBuildEvent(), nullptr);
  EXPECT_EQ(gen_->answerAmIaBuildEventInput(compile_), 1) << "the generator still feeds it";
  EXPECT_EQ(gen_->answerGeneratedByBuildEvent(), generator_);
}

TEST_F(ObjectModelConnectTest, UncouplingRefusesWhatIsNotBuiltFromTheOtherPart) {
  const struct {
    const char* name;
    KYPart* ancestor;
    KYPart* descendant;
    std::string message;
  } cases[] = {
      {"not built from it", app_, x_, msgGet(2138, "app", "x.c")},
      {"not built at all", a_, defs_, msgGet(2138, "a.c", "defs.h")},
      {"no descendant", app_, nullptr, notFound("parent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent is looked up by the argument, not by the model. In the last case the model still
    // holds a_, from which app_ really is built, and the call fails all the same because the
    // argument is unknown.
    QZBuildObjectModel model = modelFor(c.ancestor, c.descendant != nullptr ? c.descendant : a_);
    model.serverUncouple(c.descendant != nullptr ? idOf(c.descendant) : unknownId());
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), c.message);
    pErrorHandler->clear();
  }
  // The refusals must leave the existing builds coupled.
  EXPECT_EQ(app_->answerGeneratedByBuildEvent(), link_);
  EXPECT_EQ(x_->answerAmIaBuildEventInput(x2o_), 1);
}

}  // namespace
}  // namespace parts_test
