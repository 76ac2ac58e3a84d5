// The operation object following the server's file operations: creating a part's build side,
// recreating, renaming, checking in, deleting and destroying it, and modifying its text kind,
// temporary flag, output parameters, builder and parser.
#include <string>

#include "draxin/server_state.h"
#include "object_model_test.h"
#include "transient_sets.h"
#include "ulvane/messages.h"

namespace parts_test {
namespace {

class ObjectModelFileTest : public ObjectModelTest {
 protected:
  // A started scope of the work area that builds main.o.
  QZBuildScope* queueCompile() {
    // The caller gets the scope and has to delete it once the operations under test are over.
    QZBuildScope* scope = newScope(w1_);
    scope->addScopeEvent(compile_, 0);
    // Only a started scope is on the job queue, and that is the state in which the operations on
    // main.o are refused.
    EXPECT_EQ(scope->startQZBuildScope(), 0) << reported();
    EXPECT_EQ(scope->_get_osrelJobQueue(), QZBJobQ::getJobQ());
    return scope;
  }
  static QZCParser* newParser() { return make<QZCParser>(); }
  // Whether the version of the part that the current object version sees is checked out.
  static bool checkedOut(KYPart* part) {
    QZCVersion* seen = seenVersion(part, nullptr);
    QZCFilesOut* record = seen != nullptr ? seen->_get_osrelFilesOutId() : nullptr;
    // A part with no visible version, or with a version that has no record, counts as not checked
    // out.
    return record != nullptr && record->isCheckedOut() != 0;
  }
  // Puts each change flag next to its value and reorders them for serverModify. The new temporary
  // flag is taken from the model, so a caller sets it there and passes changeTemp as 1.
  static void modify(QZBuildObjectModel model, int changeBuilder, OIDstructure builderId,
                     int changeParser, OIDstructure parserId, int changeParms, const char* parms,
                     int changeTemp) {
    model.serverModify(builderId, parserId, changeBuilder, changeParser, parms, model.getTempFlag(),
                       changeParms, changeTemp);
  }
  // A kind of 99 leaves the part's text kind as it is; 0 and 1 are stored. Tests that are about
  // something else pass 99.
  static QZBuildObjectModel textKind(KYPart* part, unsigned short kind) {
    QZBuildObjectModel model = modelFor(part);
    model.setTextKind(kind);
    return model;
  }
};

TEST_F(ObjectModelFileTest, AQueuedBuildOfThePartRefusesDeleteRecreateAndDestroy) {
  // A successful delete takes the parser away, so a parser still there afterwards shows that the
  // refusals came before any change.
  object_->_set_osrelParserId(newParser());
  QZBuildScope* scope = queueCompile();
  using Operation = void (QZBuildObjectModel::*)();
  for (Operation operation :
       {&QZBuildObjectModel::serverDelete, &QZBuildObjectModel::serverRecreateFile,
        &QZBuildObjectModel::serverDestroy}) {
    QZBuildObjectModel model = modelFor(object_);
    (model.*operation)();
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), msgGet(2118, "object"));
    pErrorHandler->clear();
  }
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 0);
  EXPECT_NE(object_->_get_osrelParserId(), nullptr);
  EXPECT_EQ(status(object_), "queued");

  // The same delete on the same queued part now goes through, so the flag alone makes the
  // difference.
  processIsDistBuild = 1;
  modelFor(object_).serverDelete();
  EXPECT_EQ(state(), 0) << "no queued build counts in a distributed build";
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 1);
  // Deleted last, because the scope has to stay queued through all the operations above.
  delete scope;
}

TEST_F(ObjectModelFileTest, DeletingAndRecreatingAPart) {
  object_->_set_osrelParserId(newParser());
  // A status other than good, so that the success below is known to come from the delete.
  object_->setBuildStatus(1, 0);
  modelFor(object_).serverDelete();
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(status(object_), "success");
  EXPECT_EQ(object_->_get_osrelParserId(), nullptr);

  // Set good again after the delete, so that the mark seen below can only come from recreating the
  // part.
  app_->setBuildStatus(0, 0);
  modelFor(object_).serverRecreateFile();
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 0);
  EXPECT_EQ(status(app_), "out_of_date");
}

// main.o is checked out in a new object version of W1 and deleted there, then brought back in
// the version after. Each next version keeps the change, on both sides of main.o's relations,
// rather than dropping it with a version the check-out would still call unmodified.
TEST_F(ObjectModelFileTest, DeletingOrRecreatingACheckedOutPartLastsIntoTheNextVersion) {
  QZCUser* user = make<QZCUser>();
  user->_set_login("tester");
  // Stays set until the last version is entered, because the check-out of main.o has to be carried
  // on under this user from version to version.
  effectiveUser = *user->_get_id();
  QZCOVersion* deleting = w1b_->checkOutNewVersion(1, nullptr);
  enter(deleting);
  ASSERT_EQ(object_->lockForTx(), 0);
  modelFor(object_).serverDelete();
  ASSERT_EQ(state(), 0) << reported();
  QZCOVersion* recreating = deleting->checkOutNewVersion(1, nullptr);
  enter(recreating);
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 1);
  // Each relation is read from both ends, since main.o, link_ and compile_ each have versions of
  // their own and one side could keep what the other has dropped.
  EXPECT_EQ(take(object_->answerTransformedByBuildEvents()), Members{});
  EXPECT_EQ(object_->answerGeneratedByBuildEvent(), nullptr);
  EXPECT_EQ(take(link_->answerAllInputs()), Members{});
  EXPECT_EQ(take(compile_->answerOutputBuildObjects()), Members{});

  ASSERT_TRUE(checkedOut(object_)) << "locked again in the new version";
  modelFor(object_).serverRecreateFile();
  ASSERT_EQ(state(), 0) << reported();
  // The flag is read in yet another version, because in the version of the recreation it would be
  // 0 even if the change were lost afterwards.
  enter(recreating->checkOutNewVersion(1, nullptr));
  effectiveUser = {};
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 0);
}

TEST_F(ObjectModelFileTest, AMissingObjectIsNamedInItsContext) {
  const std::string release = currentContext->getReleaseName();
  using Operation = void (*)(QZBuildObjectModel&);
  const struct {
    const char* name;
    Operation operation;
    std::string message;
  } cases[] = {
      {"recreate", [](QZBuildObjectModel& m) { m.serverRecreateFile(); }, notFound("object")},
      {"rename", [](QZBuildObjectModel& m) { m.serverRenameFile("new"); }, notFound("object")},
      {"check in", [](QZBuildObjectModel& m) { m.serverCheckIn(); }, notFound("object")},
      {"delete", [](QZBuildObjectModel& m) { m.serverDelete(); }, notFound("object")},
      {"modify", [](QZBuildObjectModel& m) { m.serverModify({}, {}, 1, 1, "", "no", 1, 1); },
       notFound("object")},
      {"destroy", [](QZBuildObjectModel& m) { m.serverDestroy(); },
       msgGet(90, "object", release.c_str())},
      {"add", [](QZBuildObjectModel& m) { m.serverAdditem({}, {}, nullptr); }, msgGet(2049)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a real pair and replaces only the object's id, so the name "object" and a valid
    // parent remain and the missing object is the only reason to fail.
    QZBuildObjectModel model = modelFor(a_, object_);
    model.setFileId(unknownId());
    c.operation(model);
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), c.message);
    pErrorHandler->clear();
  }
  EXPECT_EQ(modelFor(a_, object_).returnRelationshipToParent(), 2) << "nothing was connected";
}

TEST_F(ObjectModelFileTest, RenamingAndDestroyingLeaveThePartAsItIs) {
  app_->setBuildStatus(0, 0);
  modelFor(object_).serverRenameFile("renamed.o");
  // Has to be checked before the destroy, which marks app_ out of date. The destroy does not set
  // the logical deletion flag; that is what serverDelete does.
  EXPECT_EQ(status(app_), "success");
  modelFor(object_).serverDestroy();
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(object_->_get_logicallyDeletedFlag(), 0);
  EXPECT_EQ(status(app_), "out_of_date") << "what is built from it is marked";
}

TEST_F(ObjectModelFileTest, AddingAPartWithNothingGivenSetsOnlyItsKindAndFlag) {
  KYPart* part = named("new.c");
  // Kind 0 is a real text kind and gets stored, unlike 99.
  QZBuildObjectModel model = textKind(part, 0);
  model.setTempFlag("yes").setParentName("");
  // With no ids given, the part gets neither a parser nor a build event.
  model.serverAdditem({}, {}, "");
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(part->_get_textFileIndicator(), 0);
  EXPECT_STREQ(part->_get_tempName(), "yes");
  EXPECT_EQ(part->answerGeneratedByBuildEvent(), nullptr);
  EXPECT_EQ(part->_get_osrelParserId(), nullptr);
}

TEST_F(ObjectModelFileTest, AddingAPartGivesItsBuildTheBuilderParserParametersAndParent) {
  // Gives the build of xo_ a builder, only to have one whose id can be passed on.
  giveBuilders({{x2o_, "cc"}});
  QZCBuilder* builder = x2o_->_get_osrelBuilderId();
  QZCParser* parser = newParser();
  KYPart* part = named("new.o");
  QZBuildObjectModel model = modelFor(part, app_, 2);
  model.serverAdditem(idOf(builder), *parser->_get_id(), "-O2");
  EXPECT_EQ(state(), 0) << reported();
  // Nothing built new.o before, so the event is made by the add. Builder and parameters are kept
  // on the event, the parser on the part itself.
  QZBuildEvent* event = part->answerGeneratedByBuildEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->_get_osrelBuilderId(), builder);
  EXPECT_STREQ(event->_get_outputFileParms(), "-O2");
  EXPECT_EQ(part->_get_osrelParserId(), parser);
  EXPECT_EQ(modelFor(part, app_).returnRelationshipToParent(), 2);
}

TEST_F(ObjectModelFileTest, NewOutputParametersNameTheOtherOutputsWithoutFailing) {
  KYPart* map = named("main.map");
  KYPart* listing = named("main.lst");
  ASSERT_NE(map->addGeneratesInfo(compile_), nullptr);
  ASSERT_NE(listing->addGeneratesInfo(compile_), nullptr);
  std::string others;
  // The names come in the order in which the collection of outputs yields them, so the expected
  // text is built by walking the same collection instead of being written out.
  for (KYPart* output : ky_sets::taken<KYPart>(compile_->answerOutputBuildObjects())) {
    if (output == object_) continue;
    others += (others.empty() ? "" : " ") + std::string(output->getNuPathName());
  }
  modelFor(object_).serverAdditem({}, {}, "-g");
  // The message is only a notice: the state stays 0 and the parameters are stored. They sit on the
  // event that all its outputs share, which is why the others are named.
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(reported(), msgGet(2139, others.c_str()));
  EXPECT_STREQ(compile_->_get_outputFileParms(), "-g");
}

TEST_F(ObjectModelFileTest, TheOtherOutputsNamedStopAtTheLastWholeNameThatFits) {
  // One name of 300 characters fits, but two with a space make 300 + 1 + 300 = 601 and do not. The
  // second is then dropped whole, not cut.
  const std::string first(300, 'f');
  const std::string second(300, 's');
  for (const std::string& name : {first, second}) {
    ASSERT_NE(named(name.c_str())->addGeneratesInfo(compile_), nullptr);
  }
  std::string shown;
  for (KYPart* output : ky_sets::taken<KYPart>(compile_->answerOutputBuildObjects())) {
    // Either name may come first, so the one expected is whichever the collection yields first.
    if (output != object_ && shown.empty()) shown = output->getNuPathName();
  }
  modelFor(object_).serverAdditem({}, {}, "-g");
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(reported(), msgGet(2139, shown.c_str()));
}

TEST_F(ObjectModelFileTest, OnlyATemporaryPartBecomingNormalMarksWhatIsBuiltFromIt) {
  const struct {
    const char* from;
    const char* to;
    const char* app;
  } cases[] = {{"no", "yes", "success"}, {"yes", "no", "out_of_date"}};
  // From "no" to "yes" app_ stays good; from "yes" to "no" it goes out of date. The status is
  // reset after the starting flag is set, so only the modification can mark it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    object_->setTemporaryFlag(c.from);
    app_->setBuildStatus(0, 0);
    QZBuildObjectModel model = textKind(object_, 99);
    model.setTempFlag(c.to);
    modify(model, 0, {}, 0, {}, 0, nullptr, 1);
    EXPECT_STREQ(object_->_get_tempName(), c.to);
    EXPECT_EQ(status(app_), c.app);
  }
}

TEST_F(ObjectModelFileTest, ABuildLeftWithNothingToDoGoesAndItsPartIsGood) {
  KYPart* solo = named("solo");
  // The build has no inputs and no builder, so its parameters are all that keeps it. Once they are
  // taken away the event is logically deleted, and solo, now built by nothing, turns good.
  QZBuildEvent* event = eventOf({}, {solo});
  event->_set_outputFileParms("-x");
  solo->setBuildStatus(1, 0);
  modify(textKind(solo, 99), 0, {}, 0, {}, 1, "", 0);
  EXPECT_EQ(state(), 0) << reported();
  EXPECT_EQ(event->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(status(solo), "success");
}

TEST_F(ObjectModelFileTest, ANewParserIsSharedByEveryOutputOfTheBuild) {
  KYPart* map = named("main.map");
  KYPart* listing = named("main.lst");
  ASSERT_NE(map->addGeneratesInfo(compile_), nullptr);
  ASSERT_NE(listing->addGeneratesInfo(compile_), nullptr);
  QZCParser* old = newParser();
  // Gives the other outputs a parser of their own first, so the change has to replace one and not
  // merely fill a gap.
  map->_set_osrelParserId(old);
  listing->_set_osrelParserId(old);
  QZCParser* parser = newParser();
  modify(textKind(object_, 99), 0, {}, 1, *parser->_get_id(), 0, nullptr, 0);
  EXPECT_EQ(state(), 0);
  for (KYPart* output : {object_, map, listing}) EXPECT_EQ(output->_get_osrelParserId(), parser);
  std::string expected;
  for (KYPart* output : ky_sets::taken<KYPart>(compile_->answerOutputBuildObjects())) {
    // There is one message for each other output, run together in collection order; main.o, the
    // part being modified, is not named.
    if (output != object_) expected += msgGet(2204, output->getNuPathName());
  }
  EXPECT_EQ(reported(), expected);
}

TEST_F(ObjectModelFileTest, AModificationAsksForNothingItsFlagsDoNotName) {
  QZCParser* parser = newParser();
  object_->_set_osrelParserId(parser);
  object_->_set_textFileIndicator(0);
  app_->setBuildStatus(0, 0);
  // Empty builder and parser ids are passed with their flags at 0. They must be ignored: the
  // parser stays and app_ is not marked.
  modify(textKind(object_, 99), 0, {}, 0, {}, 0, nullptr, 0);
  EXPECT_EQ(object_->_get_textFileIndicator(), 0);
  EXPECT_EQ(object_->_get_osrelParserId(), parser);
  EXPECT_EQ(compile_->_get_osrelBuilderId(), nullptr);
  EXPECT_EQ(status(app_), "success");
  // The text kind has no flag of its own; any value but 99 would do as a request, and here the
  // change from 0 to 1 also marks what is built from main.o.
  modify(textKind(object_, 1), 0, {}, 0, {}, 0, nullptr, 0);
  EXPECT_EQ(object_->_get_textFileIndicator(), 1);
  EXPECT_EQ(status(app_), "out_of_date");
}

TEST_F(ObjectModelFileTest, ACheckInMarksThePartForParsingOnlyWhenItHasAParser) {
  const struct {
    const char* name;
    bool parser;
    int distBuild;
    unsigned short reparse;
  } cases[] = {{"parser", true, 0, 1}, {"no parser", false, 0, 0}, {"distributed", true, 1, 0}};
  const std::string messages = ownFile("warning\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processIsDistBuild = c.distBuild;
    a_->_set_osrelParserId(c.parser ? newParser() : nullptr);
    // Reset in each round, as the first one leaves the flag at 1. The return code of 3 below is
    // likewise there to be seen cleared.
    a_->setReparseFlag(0);
    a_->_set_textFileIndicator(0);
    a_->setParserMsgs(messages.c_str());
    a_->_set_parserRC(3);
    object_->setBuildStatus(0, 0);
    textKind(a_, 99).serverCheckIn();
    EXPECT_EQ(state(), 0) << reported();
    EXPECT_EQ(a_->_get_reparseFlag(), c.reparse);
    EXPECT_EQ(a_->_get_textFileIndicator(), 0);
    EXPECT_EQ(a_->areThereParserMsgs(), 0);
    EXPECT_EQ(a_->_get_parserRC(), 0);
    // Marking main.o, which is built from a.c, does not depend on a parser or on the kind of
    // build.
    EXPECT_EQ(status(object_), "out_of_date");
  }
  std::remove(messages.c_str());
}

}  // namespace
}  // namespace parts_test
