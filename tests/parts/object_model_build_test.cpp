// The build service's operation object: its fields as the constructors fill them, build
// requests with their refusals, modes and scopes, cancelling, the parser and builder messages
// sent to the client, and the relation found between the object and its parent.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "object_model_test.h"
#include "qzbldobj.h"
#include "qzbscope.h"
#include "support/files.h"
#include "ulvane/messages.h"

namespace parts_test {
namespace {

// A snapshot of the model's getters. Texts are kept as the pointers the model returns, and each id
// is reduced to whether it is set, so one table row can describe a whole constructor call.
struct Fields {
  const char* fileName;
  bool fileIdSet;
  const char* parentName;
  bool parentIdSet;
  const char* ctx;
  const char* parentClass;
  const char* tempFlag;
  unsigned short textKind;
  unsigned short connectKind;
};

Fields fieldsOf(const QZBuildObjectModel& model) {
  // An id counts as set when its oid1 is not zero; its other members are not looked at.
  const OIDstructure file = model.getFileId();
  const OIDstructure parent = model.getParentId();
  return {model.getFileName(), file.oid1 != 0,      model.getParentName(),
          parent.oid1 != 0,    model.getCtx(),      model.getParentClass(),
          model.getTempFlag(), model.getTextKind(), model.getConnectKind()};
}

// The texts are compared as addresses, not as contents. That is what shows that the model keeps
// the caller's pointers and makes no copies, so a caller's text has to outlive the model.
void expectFields(const Fields& got, const Fields& want) {
  EXPECT_EQ(got.fileName, want.fileName);
  EXPECT_EQ(got.fileIdSet, want.fileIdSet);
  EXPECT_EQ(got.parentName, want.parentName);
  EXPECT_EQ(got.parentIdSet, want.parentIdSet);
  EXPECT_EQ(got.ctx, want.ctx);
  EXPECT_EQ(got.parentClass, want.parentClass);
  EXPECT_EQ(got.tempFlag, want.tempFlag);
  EXPECT_EQ(got.textKind, want.textKind);
  EXPECT_EQ(got.connectKind, want.connectKind);
}

// Named arrays give each text one fixed address that the argument and the expected value share,
// which the pointer comparison needs.
const char kFile[] = "f";
const char kParent[] = "p";
const char kCtx[] = "c";
const char kClass[] = "K";
const char kTemp[] = "yes";
// Its oid1 must not be zero, or fieldsOf would read the id as unset.
constexpr OIDstructure kSome{7, 0, 1, 0};

TEST(ObjectModelFields, EachConstructorStoresItsArgumentsAndDefaultsTheRest) {
  // Unless they are passed, the text kind is 1 and the connect kind 2. Where a constructor takes a
  // single number it is the connect kind: passing 5 gives 1 and 5, while passing 2 and 3 gives
  // exactly those. Constructors without a file id or a parent leave those fields unset.
  const struct {
    QZBuildObjectModel model;
    Fields want;
  } cases[] = {
      {QZBuildObjectModel(), {nullptr, false, nullptr, false, nullptr, nullptr, nullptr, 1, 2}},
      {QZBuildObjectModel(kFile, kSome, kParent, kSome, kCtx, kClass, kTemp, 0, 5, 0),
       {kFile, true, kParent, true, kCtx, kClass, kTemp, 0, 5}},
      {QZBuildObjectModel(kFile, kParent, kSome, kCtx, kClass, kTemp, 2, 3, 0),
       {kFile, false, kParent, true, kCtx, kClass, kTemp, 2, 3}},
      {QZBuildObjectModel(kFile, kParent, kSome, kCtx, kClass, kTemp, 5),
       {kFile, false, kParent, true, kCtx, kClass, kTemp, 1, 5}},
      {QZBuildObjectModel(kFile, kParent, kSome, kCtx, kClass, kTemp),
       {kFile, false, kParent, true, kCtx, kClass, kTemp, 1, 2}},
      {QZBuildObjectModel(kFile, kCtx, kTemp),
       {kFile, false, nullptr, false, kCtx, nullptr, kTemp, 1, 2}},
  };
  for (const auto& c : cases) expectFields(fieldsOf(c.model), c.want);
}

TEST(ObjectModelFields, CopiesShareTheTextsAndSettersChain) {
  QZBuildObjectModel original(kFile, kSome, kParent, kSome, kCtx, kClass, kTemp, 0, 5, 0);
  QZBuildObjectModel copy(original);
  expectFields(fieldsOf(copy), fieldsOf(original));
  QZBuildObjectModel assigned;
  assigned = original;
  expectFields(fieldsOf(assigned), fieldsOf(original));
  QZBuildObjectModel& self = assigned;
  // Assigning a model to itself, here through a reference, must leave its fields as they were.
  assigned = self;
  expectFields(fieldsOf(assigned), fieldsOf(original));
  // Setters return the model, so calls can be chained. A text kind of 99 is stored unchecked, a
  // null name is allowed, and an id of zeros reads as unset. The fields not named here keep their
  // values.
  assigned.setTextKind(99).setConnectKind(3).setFileName(nullptr).setFileId({});
  expectFields(fieldsOf(assigned), {nullptr, false, kParent, true, kCtx, kClass, kTemp, 99, 3});
}

class ObjectModelBuildTest : public ObjectModelTest {
 protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    // The builder names matter later: allBuilt stamps the events with the same names, and viewing
    // messages reports "cc" as the builder of object_.
    giveBuilders({{generator_, "gen"}, {compile_, "cc"}, {link_, "ld"}});
  }

  // Sends a request with fixed texts that differ from one another, so the mode test would notice
  // one that landed in the wrong field. Mode 0 queues the build.
  void build(KYPart* part, unsigned short mode = 0) {
    QZBuildObjectModel model = modelFor(part);
    model.serverBuild(mode, "pool1", "client.example", "4711", "detail.txt", "a|1 ");
  }

  // Everything built and stamped as its builder last was: nothing is out of date.
  void allBuilt() {
    // The names must be the ones given in SetUp. The events run in the order of the chain, so a
    // part is built after the inputs it is made from.
    for (auto [event, name] : {std::pair<QZBuildEvent*, const char*>{generator_, "gen"},
                               {compile_, "cc"},
                               {link_, "ld"}}) {
      event->setTimeStamp(name);
      built(event);
    }
  }
};

TEST_F(ObjectModelBuildTest, RefusedRequestsMakeNoScopeAndLeaveTheOneThereAlone) {
  // A scope in another work area stands by throughout. No refused request may remove it, and it is
  // not what makes the third case busy.
  QZBuildScope* existing = newScope(w2_);
  ASSERT_EQ(scopes(), 1u);
  KYPart* deleted = named("gone.c");
  deleted->logicallyDelete();
  const std::string release = currentContext->getReleaseName();
  // A null part stands for an id that names no object. The "busy" row gets a scope of its own in
  // W1, the work area in which the request is made.
  const struct {
    const char* name;
    KYPart* part;
    QZCWorkArea* busy;
    std::string message;
  } cases[] = {
      {"unknown", nullptr, nullptr, notFound("object")},
      {"deleted", deleted, nullptr, msgGet(2184, "object")},
      {"busy", app_, w1_, msgGet(2098, release.c_str(), "W1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QZBuildScope* busy = c.busy != nullptr ? newScope(c.busy) : nullptr;
    // Counted after the busy scope is made, so a difference below can only come from the request.
    const size_t before = scopes();
    QZBuildObjectModel model = modelFor(app_);
    // The model starts out valid for app_ and has just its file id replaced, so the refusal is due
    // to that id.
    if (c.part == nullptr) model.setFileId(unknownId());
    if (c.part != nullptr) model.setFileId(idOf(c.part));
    model.serverBuild(0, "pool1", "client.example", "4711", "detail.txt", nullptr);
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), c.message);
    EXPECT_EQ(scopes(), before);
    if (busy != nullptr) {
      // The scope that was in the way must still be the current one. It is deleted here so that it
      // does not carry over beyond its case.
      EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), busy);
      delete busy;
    }
    // Each case checks the whole text reported, so nothing may be left from the one before.
    pErrorHandler->clear();
  }
  EXPECT_EQ(existing->_get_osrelWorkAreaId(), w2_);
}

// "key0=v key1=v ..." up to keyN; the pairs up to key32 fill a request's processor options.
std::string keyParameters(int count, int from = 0) {
  std::string text;
  for (int i = from; i < count; ++i) text += "key" + std::to_string(i) + "=v ";
  return text;
}

// A queued build hands its parameters to agents, which receive only so many whole pairs; one
// run in this process hands its events none.
TEST_F(ObjectModelBuildTest, ParametersThatWouldNotReachAnAgentWholeRefuseAQueuedBuild) {
  // With the generator stale there is something to build for app_, so a refusal must come from the
  // parameters.
  generator_->_set_staleIndicatorFlag(1);
  const std::string many = keyParameters(40);
  // The second text of a row is what the message has to name. Of forty pairs, key0 to key32 fit
  // and the last seven are named. In the other row the pair with a bar in its value is named, and
  // its neighbours a=1 and b=2 are not.
  const struct {
    const char* parms;
    std::string leftOut;
  } cases[] = {
      {many.c_str(), keyParameters(40, 33)},
      {"a=1 p=x|y b=2", "p=x|y "},
  };
  for (const auto& c : cases) {
    // These three modes queue the build, so each of them must refuse; mode 3 follows after the
    // loop.
    for (unsigned short mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.parms) + " mode " + std::to_string(mode));
      modelFor(app_).serverBuild(mode, "pool1", "client.example", "4711", "detail.txt", c.parms);
      EXPECT_EQ(state(), 8);
      EXPECT_EQ(reported(), msgGet(2191, 260, c.leftOut.c_str()));
      EXPECT_EQ(scopes(), 0u);
      pErrorHandler->clear();
    }
  }
  // The same forty pairs do not bring about a refusal in mode 3, where the build is run at once.
  // Any state other than 8 will do, because this test is not about how that build ends.
  modelFor(app_).serverBuild(3, "pool1", "client.example", "4711", "detail.txt", many.c_str());
  EXPECT_NE(state(), 8) << reported();
}

// A scope must belong to a work area: a build asked for in a release's own context is refused
// before anything is made.
TEST_F(ObjectModelBuildTest, WithoutAWorkAreaABuildIsRefusedAndNothingIsMade) {
  // Entering the release itself leaves the context without a work area. The message names that
  // release, so its name is read after the change.
  enter(r2_);
  const std::string release = currentContext->getReleaseName();
  build(part_);
  EXPECT_EQ(state(), 8);
  EXPECT_EQ(reported(), msgGet(90, "object", release.c_str()));
  EXPECT_EQ(scopes(), 0u);
}

// One mode with the flags its scope must carry. unconditional is a number and not a yes or no:
// mode 2 expects 2 and mode 3 expects 3.
struct ModeCase {
  unsigned short mode;
  int forced;
  int unconditional;
  bool kept;
};

class ObjectModelBuildModeTest : public ObjectModelBuildTest,
                                 public ::testing::WithParamInterface<ModeCase> {};

// The scope carries the request's texts in their places; it stays only when it was queued.
TEST_P(ObjectModelBuildModeTest, TheScopeIsMadeForTheModeAndKeptOnlyWhenQueued) {
  const ModeCase& c = GetParam();
  // Without something out of date the request would end in a warning and delete its scope in every
  // mode.
  generator_->_set_staleIndicatorFlag(1);
  build(app_, c.mode);
  // Warnings are tolerated here; a state of 8 or more would mean that the request failed.
  EXPECT_LT(state(), 8) << reported();
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  ASSERT_EQ(scope != nullptr, c.kept);
  EXPECT_EQ(scopes(), c.kept ? 1u : 0u);
  // In mode 3 the scope is already gone, so its fields cannot be examined.
  if (scope == nullptr) return;
  EXPECT_EQ(scope->_get_osrelJobQueue(), QZBJobQ::getJobQ());
  EXPECT_EQ(scope->_get_forcedFlag(), c.forced);
  EXPECT_EQ(scope->_get_unconditional(), c.unconditional);
  EXPECT_STREQ(scope->_get_portId(), "4711");
  EXPECT_STREQ(scope->_get_detailFile(), "detail.txt");
  EXPECT_STREQ(scope->_get_clientHostId(), "client.example");
  EXPECT_STREQ(scope->_get_pool(), "pool1");
  EXPECT_STREQ(scope->_get_type(), "build");
  // The stored id is wrapped in an OIDtype so that it can be compared with the part's own id.
  EXPECT_EQ(OIDtype(scope->_get_buildFileId()), *app_->_get_OID());
}

// Mode 1 alone sets the forced flag, and mode 3 alone leaves no scope behind.
INSTANTIATE_TEST_SUITE_P(Modes, ObjectModelBuildModeTest,
                         ::testing::Values(ModeCase{0, 0, 0, true}, ModeCase{1, 1, 0, true},
                                           ModeCase{2, 0, 2, true}, ModeCase{3, 0, 3, false}));

TEST_F(ObjectModelBuildTest, AFailedBuildDeletesItsScope) {
  build(defs_);
  EXPECT_EQ(state(), 8);
  // The expected text is searched for and not compared whole, since the failed build may report
  // more than this one message.
  EXPECT_NE(reported().find(msgGet(2063)), std::string::npos) << reported();
  EXPECT_EQ(scopes(), 0u);
}

TEST_F(ObjectModelBuildTest, AnUpToDatePartWarnsDeletesTheScopeAndTakesTheNextRequest) {
  allBuilt();
  // The second round shows that the first left nothing behind: a scope still there would make the
  // work area busy and turn the warning of state 4 into a refusal of state 8.
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    // The comparison below is with the whole channel, so the message of the first round has to be
    // gone.
    ebroxClearClientChannel();
    build(app_);
    EXPECT_EQ(state(), 4) << reported();
    EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{msgGet(2080)});
    EXPECT_EQ(scopes(), 0u);
    pErrorHandler->clear();
  }
}

TEST_F(ObjectModelBuildTest, CancellingGoesAtOnceWhenNothingRunsAndRefusesASecondTime) {
  const std::string release = currentContext->getReleaseName();
  // With nothing running the first cancel removes the scope, and the second finds no build and
  // reports 2135. With the generator running the scope stays, marked as halted, and the second
  // cancel reports 2134.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    generator_->_set_staleIndicatorFlag(1);
    build(app_);
    QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
    ASSERT_NE(scope, nullptr) << reported();
    // A start time is all that makes the entry count as running; no builder is really at work.
    if (running) scope->getMatchingDictionaryObject(generator_)->setStartTimeStamp();
    QZBuildObjectModel model = modelFor(app_);
    model.serverCancelBuild();
    EXPECT_EQ(state(), 0) << reported();
    EXPECT_EQ(QZBuildScope::getCurrentBuildScope() != nullptr, running);
    model.serverCancelBuild();
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), msgGet(running ? 2134 : 2135, "object", "W1", release.c_str()));
    if (running) {
      EXPECT_EQ(scope->_get_haltFlag(), 1);
      // The cancel kept this scope because of its running entry, so the test removes it itself.
      delete scope;
    }
    pErrorHandler->clear();
  }
}

TEST_F(ObjectModelBuildTest, ViewingMessagesSendsWhatTheParserAndTheBuilderLeft) {
  QZCParser* parser = make<QZCParser>();
  parser->_set_description("cpp");
  object_->_set_osrelParserId(parser);
  // Longer than one message to the client can carry. The 300 characters are sent as 255 and then
  // 45 with the line end, which the third row spells out with substr.
  const std::string longLine(300, 'x');
  const std::string withParser = ownFile("line one\n" + longLine + "\n");
  const std::string withBuilder = ownFile("error: x\n");
  // The order of the rows matters: stored messages stay on object_ and compile_, so the row that
  // expects the descriptions has to come before the one that stores them.
  const struct {
    const char* name;
    KYPart* part;
    bool storedMessages;
    std::vector<std::string> sent;
  } cases[] = {
      {"nothing", a_, false, {msgGet(2089), msgGet(2090)}},
      {"descriptions", object_, false, {msgGet(2087, "cpp"), msgGet(2088, "cc")}},
      {"messages",
       object_,
       true,
       {msgGet(2077), "line one\n", longLine.substr(0, 255), longLine.substr(255) + "\n",
        msgGet(2078), "error: x\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.storedMessages) {
      object_->setParserMsgs(withParser.c_str());
      compile_->setBuilderMsgs(withBuilder.c_str());
    }
    ebroxClearClientChannel();
    modelFor(c.part).serverViewmsg();
    EXPECT_EQ(ebroxClientChannel(), c.sent);
    // Having no messages to show is no error: even the "nothing" row leaves the state at 0 and
    // reports nothing to the caller.
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(reported(), "");
  }
  std::remove(withParser.c_str());
  std::remove(withBuilder.c_str());
}

// The name that generateUniqueFileName gives next.
std::string nextTemporaryName() {
  // The returned array belongs to the caller, and the unique_ptr frees it with delete[].
  std::unique_ptr<char[]> taken(generateUniqueFileName());
  const std::string name = taken.get();
  const size_t digits = name.find_last_not_of("0123456789") + 1;
  return name.substr(0, digits) + std::to_string(std::stoul(name.substr(digits)) + 1);
}

// A temporary file that cannot be opened or removed is the client's news: the warning raises
// the state, and its text goes into no message of the caller. (A directory in the file's place
// is opened but yields no line, which is a failure of its own.)
TEST_F(ObjectModelBuildTest, ATemporaryFileThatFailsWarnsAndTellsOnlyTheClient) {
  QZCParser* parser = make<QZCParser>();
  a_->_set_osrelParserId(parser);
  const std::string stored = ownFile("line one\n");
  a_->setParserMsgs(stored.c_str());
  // The messages were handed over above and their source file is no longer needed. Viewing them
  // has to go through a new temporary file, the one the cases get in the way of.
  std::remove(stored.c_str());
  // Each case puts an obstacle at the path before the request and clears it away afterwards. A
  // symbolic link to itself cannot be opened, because resolving it does not end. A directory with
  // a file in it can be opened, but remove fails on it.
  const struct {
    const char* name;
    int message;
    void (*block)(const std::string& path);
    void (*unblock)(const std::string& path);
  } cases[] = {
      {"unreadable", 2056, [](const std::string& path) { ::symlink(path.c_str(), path.c_str()); },
       [](const std::string& path) { std::remove(path.c_str()); }},
      {"not removable", 2055,
       [](const std::string& path) {
         ::mkdir(path.c_str(), 0700);
         ky_test::writeFile(path + "/kept", "");
       },
       [](const std::string& path) {
         // The file has to go first, since a directory that is not empty cannot be removed.
         std::remove((path + "/kept").c_str());
         std::remove(path.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name must be predicted directly before the request, as the obstacle has to lie exactly
    // where viewing will create its file.
    const std::string path = nextTemporaryName();
    c.block(path);
    ebroxClearClientChannel();
    modelFor(a_).serverViewmsg();
    // Cleared before the checks, so the path is free again whatever they find.
    c.unblock(path);
    const std::string warning = msgGet(c.message, path.c_str());
    const std::vector<std::string> sent = ebroxClientChannel();
    // The warning need not be the only message sent, so it is searched for. The state is tested
    // with "at least 4" because the directory case adds a failure of its own.
    EXPECT_NE(std::find(sent.begin(), sent.end(), warning), sent.end());
    EXPECT_GE(state(), 4);
    EXPECT_EQ(reported().find(warning), std::string::npos) << reported();
    pErrorHandler->clear();
  }
}

TEST_F(ObjectModelBuildTest, ViewingMessagesOfAMissingObjectNamesItsContext) {
  QZBuildObjectModel model = modelFor(a_);
  // The same unknown id is asked for twice: in the work area, where the object is reported as not
  // found, and in the release, where the message names the release instead.
  model.setFileId(unknownId());
  model.serverViewmsg();
  EXPECT_EQ(reported(), notFound("object"));
  pErrorHandler->clear();
  enter(r2_);
  const std::string release = currentContext->getReleaseName();
  model.serverViewmsg();
  EXPECT_EQ(state(), 8);
  EXPECT_EQ(reported(), msgGet(90, "object", release.c_str()));
  // Neither request got as far as sending the client anything, not even the headings that come
  // before messages.
  EXPECT_TRUE(ebroxClientChannel().empty());
}

TEST_F(ObjectModelTest, TheRelationToTheParentIsFoundDependencyFirst) {
  KYPart* header = named("x.h");
  // This makes x.h a second output of x2o_ beside xo_, which is what the "sibling" row needs.
  ASSERT_NE(header->addGeneratesInfo(x2o_), nullptr);
  // The expected kinds are 2 for an input of the event that makes the parent, 5 for two outputs of
  // one event and 0 for no relation. app_ is made from object_ and not from a_ directly, so inputs
  // further up the chain do not count.
  const struct {
    const char* name;
    KYPart* object;
    KYPart* parent;
    unsigned short kind;
  } cases[] = {
      {"input", a_, object_, 2},  {"second input", gen_, object_, 2}, {"sibling", header, xo_, 5},
      {"unrelated", a_, app_, 0}, {"no event", defs_, a_, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelFor(c.object, c.parent).returnRelationshipToParent(), c.kind);
  }
  // a_ is now both an input and a dependency of object_. The answer changes from 2 to 3, so the
  // dependency is looked for first.
  object_->addDependency(a_, 0);
  EXPECT_EQ(modelFor(a_, object_).returnRelationshipToParent(), 3) << "also an input";
  // Finding no relation is an ordinary answer: the rows that expect 0 leave no error either.
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(reported(), "");
}

TEST_F(ObjectModelTest, AMissingParentIsNoRelationAndAMissingObjectAFailure) {
  // A writable array of the caller's own, so the last check on it can show that the model
  // exchanged its pointer for another class name and did not write into this text.
  char emptyClass[] = "";
  QZBuildObjectModel model = modelFor(a_, object_);
  model.setParentClass(emptyClass).setParentId(unknownId());
  // The answer 0 has two meanings in this test. With a missing parent it comes with state 0, with
  // a missing object it comes with state 8, so a caller has to look at the error state to tell
  // them apart.
  EXPECT_EQ(model.returnRelationshipToParent(), 0);
  EXPECT_EQ(state(), 0);
  EXPECT_STREQ(model.getParentClass(), "KYPart");
  EXPECT_STREQ(emptyClass, "");
  // The parent is valid again, so the failure can only be due to the object's own id.
  model.setFileId(unknownId()).setParentId(idOf(object_));
  EXPECT_EQ(model.returnRelationshipToParent(), 0);
  EXPECT_EQ(state(), 8);
  EXPECT_EQ(reported(), notFound("object"));
}

}  // namespace
}  // namespace parts_test
