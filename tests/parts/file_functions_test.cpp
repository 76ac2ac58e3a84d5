// The build file functions: the caller's codes as the operation object takes them, the
// hand-over of the error handler's messages into the caller's buffer, the handlers of the
// database's failures with the line each function reports, every file operation reaching its
// operation, and the wrappers around parts, part versions, builders and the job queue.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "gorvik/bulk.h"
#include "object_model_test.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "qzbfunc.h"
#include "support/files.h"
#include "ulvane/messages.h"
#include "wendrel/error_report.h"

namespace parts_test {
namespace {

using qzb_file_functions::setFailureProbe;

// The failure that raiseInjected raises. It has to be set before a guarded function runs with the
// probe installed, and it points to a local of the test, which must outlive those calls.
const err_objectstore* injected = nullptr;

// The probe takes no arguments, so the kind of failure reaches it through the variable above. The
// text "boom" comes back in the expected 1861 reports.
void raiseInjected() {
  injected->signal("boom");
}

// Runs the file functions on the object model's graph. The error report and the three result
// globals belong to the process, so they are reset before each test, and files go into a folder
// named after the test's family.
class FileFunctionsTest : public ObjectModelTest {
 protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    // A fatal assertion in the base set-up returns from that function alone, so this one has to
    // check for it before it uses what the base prepared.
    if (HasFatalFailure()) return;
    wendrelClearErrorReport();
    _g_rc = _g_ret = _g_abort_trans = 0;
    folder_ = family_ + ".files";
    ::mkdir(folder_.c_str(), 0700);
  }

  void TearDown() override {
    // The probe goes first: the base's tear-down and the next test must not run into an injected
    // failure, whose object was a local of the finished test.
    setFailureProbe(nullptr);
    ObjectModelTest::TearDown();
  }

  std::string path(const char* name) const { return folder_ + "/" + name; }

  // Leaves the handler as an earlier request left it.
  static void handlerHolds(unsigned short state, const char* text) {
    pErrorHandler->clear();
    // State 8 is reached by fail and 4 by warn; 0 is what clear leaves. The message is appended
    // last, since clear would remove it.
    if (state == 8) pErrorHandler->fail();
    if (state == 4) pErrorHandler->warn();
    pErrorHandler->appendMsg(const_cast<char*>(text), 0);
  }

  // The relation the object has to the parent, as the operation object finds it.
  static unsigned short relationOf(KYPart* object, KYPart* parent) {
    return modelFor(object, parent).returnRelationshipToParent();
  }

  // Starts empty in each test, because each one gets a new fixture object. The functions append to
  // it, so a test that compares the whole text after an earlier message has to empty it first.
  char messages_[kGMsgSize] = "";
  std::string folder_;
};

// --- The caller's codes ---

TEST(FileFunctionCodesTest, TheCallersCodesAreMappedByTheirTables) {
  // Checks the four mapping functions by themselves, without a database. Each row gives the
  // caller's code and the code that the operation object receives.
  struct Case {
    const char* table;
    unsigned short (*map)(int32_t);
    int32_t given;
    unsigned short expected;
  };
  using namespace qzb_file_functions;
  // Unknown codes differ by table: text kind 7 becomes 1 for a creation but 99 for a change, where
  // 99 stands for keeping the part's kind. An unknown relation becomes 2, as code 1 does, and an
  // unknown build mode becomes 0, as mode 2 does.
  const Case cases[] = {
      {"create text kind", createTextKind, 0, 2},
      {"create text kind", createTextKind, 1, 1},
      {"create text kind", createTextKind, 2, 0},
      {"create text kind", createTextKind, 7, 1},
      {"change text kind", changeTextKind, 0, 2},
      {"change text kind", changeTextKind, 1, 1},
      {"change text kind", changeTextKind, 2, 0},
      {"change text kind", changeTextKind, 7, 99},
      {"change text kind", changeTextKind, -1, 99},
      {"relation", relationKind, 1, 2},
      {"relation", relationKind, 2, 5},
      {"relation", relationKind, 3, 3},
      {"relation", relationKind, 4, 4},
      {"relation", relationKind, 0, 2},
      {"relation", relationKind, 5, 2},
      {"build mode", buildMode, 1, 1},
      {"build mode", buildMode, 2, 0},
      {"build mode", buildMode, 3, 2},
      {"build mode", buildMode, 4, 3},
      {"build mode", buildMode, 0, 0},
      {"build mode", buildMode, 9, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.map(c.given), c.expected) << c.table << " of " << c.given;
  }
}

// --- The hand-over of the error handler ---

TEST_F(FileFunctionsTest, TheHandlersMessagesGoAfterTheBuffersTextAndTheHandlerIsCleared) {
  // Each row appends "xy" to the buffer's text, so "abc" becomes "abcxy". The result is 1 for
  // state 8 alone: a warning, state 4, hands over its text but still answers 0.
  struct Case {
    const char* buffer;
    unsigned short state;
    const char* expectedText;
    int32_t expectedResult;
  };
  const Case cases[] = {
      {"abc", 8, "abcxy", 1},
      {"", 8, "xy", 1},
      {"abc", 4, "abcxy", 0},
      {"", 0, "xy", 0},
  };
  for (const Case& c : cases) {
    // The hand-over clears the handler, so it has to be filled again for each row.
    handlerHolds(c.state, "xy");
    std::strcpy(messages_, c.buffer);
    EXPECT_EQ(getErrorHandlerContents(messages_), c.expectedResult) << c.buffer << c.state;
    EXPECT_STREQ(messages_, c.expectedText);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(reported(), "");
  }
}

TEST_F(FileFunctionsTest, ANullBufferReceivesNothingButTheStateIsStillHandedOver) {
  // The handler is cleared although its text had nowhere to go, so a caller that passes null loses
  // the text and keeps just the result 1.
  handlerHolds(8, "xy");
  EXPECT_EQ(getErrorHandlerContents(nullptr), 1);
  EXPECT_EQ(reported(), "");
}

TEST_F(FileFunctionsTest, WithoutAHandlerNothingIsHandedOver) {
  // The handler is put back before the first expectation, since other code works through this
  // global. The last two lines show that createErrorHandler keeps a handler that is already there.
  QZBErrorHandler* made = pErrorHandler;
  pErrorHandler = nullptr;
  std::strcpy(messages_, "abc");
  const int32_t result = getErrorHandlerContents(messages_);
  pErrorHandler = made;
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(messages_, "abc");
  createErrorHandler();
  EXPECT_EQ(pErrorHandler, made);
}

// The buffer is the server's message buffer: what does not fit is cut, never written past it.
TEST_F(FileFunctionsTest, MessagesAreCutWhereTheServersBufferEnds) {
  // The held text leaves 10 bytes of the buffer: 9 take an m and the last one the terminator, so
  // 91 of the 100 are cut. The 64 bytes behind the buffer keep their # unless something writes
  // past its end.
  std::vector<char> buffer(kGMsgSize + 64, '#');
  const std::string held(kGMsgSize - 10, 'a');
  // The extra byte copies the terminator. Without it the text would run on into the # filling, and
  // the append would have no end to start from.
  std::memcpy(buffer.data(), held.c_str(), held.size() + 1);
  handlerHolds(8, std::string(100, 'm').c_str());
  EXPECT_EQ(getErrorHandlerContents(buffer.data()), 1);
  EXPECT_EQ(std::string(buffer.data()), held + std::string(9, 'm'));
  EXPECT_EQ(std::string(buffer.data() + kGMsgSize, 64), std::string(64, '#'));
}

// --- The frame of the file operations ---

TEST_F(FileFunctionsTest, ATouchStampsTheInputAndHandsOverNothing) {
  // The output has to be up to date first, or its change to out_of_date would not show that the
  // touch caused it. The touched input itself keeps its status.
  built(generator_);
  ASSERT_EQ(status(gen_), "success");
  std::strcpy(messages_, "abc");
  EXPECT_EQ(QZBFileTouch("defs.h", idOf(defs_), "touch", messages_), 0);
  EXPECT_STREQ(messages_, "abc");
  EXPECT_EQ(status(gen_), "out_of_date");
  EXPECT_EQ(status(defs_), "success");
}

TEST_F(FileFunctionsTest, ATouchOfAPartTheContextDoesNotSeeFails) {
  enter(w2a_);
  // An identifier that does not exist and one that exists but is not seen from W2 get the same
  // answer. The message names the file by the caller's text, which is there in both cases.
  for (OIDstructure id : {unknownId(), idOf(defs_)}) {
    messages_[0] = '\0';
    EXPECT_EQ(QZBFileTouch("defs.h", id, "touch", messages_), 1);
    EXPECT_STREQ(messages_, msgGet(1846, "defs.h", "W2", "R"));
    EXPECT_EQ(state(), 0);
  }
}

// A failure of the database leaves the handler as the request left it, for the next caller.
TEST_F(FileFunctionsTest, DatabaseFailuresAreHandledByKind) {
  const err_restartable restartable("");
  const err_internal internal("");
  const err_objectstore general("");
  // 301 is the line that QZBDeleteFile reports, the same number as in the table of the next test;
  // the two have to change together.
  const std::string report1861 = msgGet(1861, "qzbfile", "__FUNCTION__", 301, "boom");
  struct Case {
    const err_objectstore* kind;
    const char* leavesAs;  // null: the function returns
    bool reports;
  };
  // A restartable failure leaves unreported and with the flags at 0. An internal one is reported
  // and still leaves as an exception. Any other is reported and ends in the result 1.
  const Case cases[] = {
      {&restartable, "Forced restartable", false},
      {&internal, "Error internal", true},
      {&general, nullptr, true},
  };
  setFailureProbe(raiseInjected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->kind_name());
    wendrelClearErrorReport();
    _g_rc = _g_ret = _g_abort_trans = 0;
    handlerHolds(8, "earlier");
    std::strcpy(messages_, "abc");
    injected = c.kind;
    try {
      EXPECT_EQ(QZBDeleteFile("defs.h", idOf(defs_), "", messages_), 1);
      // Reached when the function returned, which is right for the general failure alone. If that
      // one were thrown instead, the comparison with a null text in the handler below would fail.
      EXPECT_EQ(c.leavesAs, nullptr);
    } catch (const err_objectstore& failure) {
      EXPECT_STREQ(failure.kind_name(), c.kind->kind_name());
      EXPECT_STREQ(failure.get_report(), c.leavesAs);
    }
    const int32_t flagged = c.reports ? 1 : 0;
    EXPECT_EQ(_g_rc, flagged);
    EXPECT_EQ(_g_ret, flagged);
    EXPECT_EQ(_g_abort_trans, flagged);
    EXPECT_EQ(wendrelErrorReport(),
              c.reports ? std::vector<std::string>{report1861} : std::vector<std::string>{});
    // The hand-over does not take place after a database failure: the buffer keeps "abc" and the
    // handler keeps state 8 and its earlier message.
    EXPECT_STREQ(messages_, "abc");
    EXPECT_EQ(state(), 8);
    EXPECT_EQ(reported(), "earlier");
  }
}

TEST_F(FileFunctionsTest, EveryGuardedFunctionReportsItsOwnLine) {
  char file[] = "unused";
  char release[] = "R";
  char workArea[] = "W1";
  const OIDstructure id = idOf(defs_);
  // Each row pairs a call with the line its function puts into message 1861. These numbers are
  // part of the expected output, so they must follow any change of the lines reported.
  const std::vector<std::pair<int, std::function<int32_t()>>> cases = {
      {148,
       [&] {
         return QZBCreateFile("f", id, "", OIDstructure{}, 1, 1, OIDstructure{}, OIDstructure{}, "",
                              "", "", "no", messages_);
       }},
      {180, [&] { return QZBRecreateFile("f", id, "", messages_); }},
      {213, [&] { return QZBRenameFile("f", "g", id, "", messages_); }},
      {267, [&] { return QZBCheckinFile("f", id, 1, "", messages_); }},
      {301, [&] { return QZBDeleteFile("f", id, "", messages_); }},
      {359, [&] { return QZBFileConnect("f", id, "p", id, 1, "", "", messages_); }},
      {395, [&] { return QZBFileDisconnect("f", id, "p", id, "", "", messages_); }},
      {429, [&] { return QZBFileTouch("f", id, "", messages_); }},
      {463, [&] { return QZBFileUncouple("f", id, "p", id, "", "", messages_); }},
      {539, [&] { return QZBFileBuild("f", id, 2, "", "", "", "", "", "", messages_); }},
      {571, [&] { return QZBFileCancelBuild("f", id, "", messages_); }},
      {603, [&] { return QZBFileViewmsg("f", id, "", messages_); }},
      {670,
       [&] {
         return QZBModifyFile("f", id, 1, OIDstructure{}, OIDstructure{}, 0, 0, 0, 0, "", "", "no",
                              messages_);
       }},
      {682, [&] { return QZBMaterializeBuildScript(file, unknownId()); }},
      {694, [&] { return putBuilderBulkContents(unknownId(), file, 1); }},
      {706, [&] { return getBuilderBulkContents(unknownId(), file); }},
      {750, [&] { return QZBIsOutputObject(id); }},
      {766, [&] { return QZBDoesJobExist(release, workArea); }},
  };
  const err_objectstore general("");
  injected = &general;
  setFailureProbe(raiseInjected);
  for (const auto& [line, call] : cases) {
    wendrelClearErrorReport();
    // The result 1 alone would prove little, as some of these calls use an unknown identifier and
    // would be refused anyway. The report shows that the injected failure was met and which
    // function handled it.
    EXPECT_EQ(call(), 1) << line;
    EXPECT_EQ(wendrelErrorReport(),
              std::vector<std::string>{msgGet(1861, "qzbfile", "__FUNCTION__", line, "boom")});
  }
}

// --- Each file operation reaches its operation ---

class FileBuildTest : public FileFunctionsTest {
 protected:
  void SetUp() override {
    FileFunctionsTest::SetUp();
    // The tests below read the rebuild time of each event's builder, so all three events need one
    // before they are marked as built.
    giveBuilders({{generator_, "gen"}, {compile_, "cc"}, {link_, "ld"}});
  }

  // The part is chosen by its identifier; the name "app" is passed whichever part is built. The
  // texts all differ, so that one landing in another's place in the scope would be noticed.
  int32_t build(KYPart* part, int32_t mode = 2) {
    return QZBFileBuild("app", idOf(part), mode, "pool1", "client.example", "4711", "detail.txt",
                        "a|1 ", "nightly", messages_);
  }
};

TEST_F(FileBuildTest, ABuildAnswersDoneFailedOrDoneWithWarnings) {
  // A source is not built by any event, so asking for its build is refused with 1 and message
  // 2063.
  EXPECT_EQ(build(defs_), 1);
  EXPECT_NE(std::string(messages_).find(msgGet(2063)), std::string::npos) << messages_;
  messages_[0] = '\0';
  for (QZBuildEvent* event : {generator_, compile_, link_}) {
    // The event takes over its builder's rebuild time, so that the builder does not count as
    // changed since the build. With all three events treated this way nothing is left to do: the
    // answer is 4 and no scope is queued.
    event->setTimeStamp(event->_get_osrelBuilderId()->_get_rebuildTimeStamp());
    built(event);
  }
  EXPECT_EQ(build(app_), 4) << messages_;
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), nullptr);
  // One stale event is enough to give the build work: the answer turns from 4 to 0 and a scope is
  // queued.
  generator_->_set_staleIndicatorFlag(1);
  EXPECT_EQ(build(app_), 0) << messages_;
  EXPECT_NE(QZBuildScope::getCurrentBuildScope(), nullptr);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(reported(), "");
}

// The queued scope shows the mode it was given and the request's texts in their places.
TEST_F(FileBuildTest, TheCallersModeAndTextsReachTheScope) {
  const struct {
    int32_t mode;
    int forced;
    int unconditional;
  } cases[] = {{1, 1, 0}, {2, 0, 0}, {3, 0, 2}, {9, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without something stale the build could answer 4 and queue no scope to look at.
    generator_->_set_staleIndicatorFlag(1);
    ASSERT_EQ(build(app_, c.mode), 0) << messages_;
    QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->_get_forcedFlag(), c.forced);
    EXPECT_EQ(scope->_get_unconditional(), c.unconditional);
    EXPECT_STREQ(scope->_get_type(), "nightly");
    EXPECT_STREQ(scope->_get_portId(), "4711");
    EXPECT_STREQ(scope->_get_detailFile(), "detail.txt");
    EXPECT_STREQ(scope->_get_clientHostId(), "client.example");
    EXPECT_STREQ(scope->_get_pool(), "pool1");
    // The scope is removed so that the next round looks at the one its own build queued, not at
    // this one.
    delete scope;
  }
}

// The failure arises inside the build itself: the server gets it back to run its transaction
// again.
TEST_F(FileBuildTest, ARestartableFailureInsideABuildLeavesForTheServer) {
  generator_->_set_staleIndicatorFlag(1);
  // Unlike the probe, this makes the database itself fail once, at an operation inside the build.
  os_fault::fail_next(os_fault::restartable);
  try {
    build(app_);
    ADD_FAILURE() << "the build returned";
  } catch (const err_restartable& failure) {
    EXPECT_STREQ(failure.get_report(), "Forced restartable");
  }
  // Drops a fault that was not used up, so that it cannot hit the checks or the tear-down.
  os_fault::clear();
  EXPECT_TRUE(wendrelErrorReport().empty());
  EXPECT_EQ(_g_rc, 0);
}

TEST_F(FileBuildTest, ACancelledBuildIsGoneAndASecondCancelFails) {
  generator_->_set_staleIndicatorFlag(1);
  ASSERT_EQ(build(app_), 0) << messages_;
  EXPECT_EQ(QZBFileCancelBuild("app", idOf(app_), "", messages_), 0) << messages_;
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), nullptr);
  // The first cancel removed the scope, so the second finds none and fails with message 2135,
  // which names the file, the work area and the release.
  EXPECT_EQ(QZBFileCancelBuild("app", idOf(app_), "", messages_), 1);
  EXPECT_STREQ(messages_, msgGet(2135, "app", "W1", "R"));
}

TEST_F(FileFunctionsTest, ViewingMessagesSendsThemToTheClientAndHandsOverNothing) {
  // The channel outlives a test, so it is emptied first; the comparison below expects exactly
  // these two messages in this order.
  ebroxClearClientChannel();
  EXPECT_EQ(QZBFileViewmsg("defs.h", idOf(defs_), "", messages_), 0);
  EXPECT_EQ(ebroxClientChannel(), (std::vector<std::string>{msgGet(2089), msgGet(2090)}));
  EXPECT_STREQ(messages_, "");
}

TEST_F(FileFunctionsTest, AConnectMakesTheCallersRelationAndADisconnectTakesItAway) {
  const struct {
    int32_t connectKind;
    unsigned short relation;
  } cases[] = {{1, 2}, {2, 5}, {3, 3}, {4, 0}, {0, 2}, {5, 2}};
  // Code 4 is accepted with result 0 but leaves no relation, so there is nothing to disconnect and
  // the round ends early. The unknown codes 0 and 5 connect as code 1 does, with relation 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connectKind);
    KYPart* object = named("object.c");
    KYPart* parent = named("parent.o");
    EXPECT_EQ(QZBFileConnect("object.c", idOf(object), "parent.o", idOf(parent), c.connectKind, "",
                             "", messages_),
              0)
        << messages_;
    EXPECT_EQ(relationOf(object, parent), c.relation);
    if (c.relation == 0) continue;
    EXPECT_EQ(
        QZBFileDisconnect("object.c", idOf(object), "parent.o", idOf(parent), "", "", messages_), 0)
        << messages_;
    EXPECT_EQ(relationOf(object, parent), 0);
  }
}

TEST_F(FileFunctionsTest, UncouplingRemovesTheBuildsBetweenTheTwoFilesOrFails) {
  // No build leads from x.c to app, so the request fails and app keeps its event. For a.c the
  // request succeeds, and app is left without a generating event.
  EXPECT_EQ(QZBFileUncouple("app", idOf(app_), "x.c", idOf(x_), "", "", messages_), 1);
  EXPECT_STREQ(messages_, msgGet(2138, "app", "x.c"));
  EXPECT_EQ(app_->answerGeneratedByBuildEvent(), link_);
  messages_[0] = '\0';
  EXPECT_EQ(QZBFileUncouple("app", idOf(app_), "a.c", idOf(a_), "", "", messages_), 0) << messages_;
  EXPECT_STREQ(messages_, "");
  EXPECT_EQ(app_->answerGeneratedByBuildEvent(), nullptr);
}

TEST_F(FileFunctionsTest, ACreationGivesThePartTheCallersTextKindAndTemporaryFlag) {
  const struct {
    int32_t textKind;
    unsigned short indicator;
  } cases[] = {{0, 2}, {1, 1}, {2, 0}, {7, 1}};
  // The parent's name is empty here, so the relation code 1 after the text kind connects nothing.
  // The unknown kind 7 gives indicator 1, the answer for kind 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textKind);
    KYPart* part = named("new.c");
    EXPECT_EQ(QZBCreateFile("new.c", idOf(part), "", OIDstructure{}, c.textKind, 1, OIDstructure{},
                            OIDstructure{}, "", "", "", "yes", messages_),
              0)
        << messages_;
    EXPECT_EQ(part->_get_textFileIndicator(), c.indicator);
    EXPECT_STREQ(part->_get_tempName(), "yes");
  }
}

TEST_F(FileFunctionsTest, ACreationWithAParentConnectsToItAndAnUnknownPartFails) {
  KYPart* part = named("new.h");
  EXPECT_EQ(QZBCreateFile("new.h", idOf(part), "a.c", idOf(a_), 1, 3, OIDstructure{},
                          OIDstructure{}, "", "", "", "no", messages_),
            0)
      << messages_;
  // Relation code 3 is stored as 3, so the new file is connected to a.c in the same call that
  // creates it. The second creation names a valid parent, which leaves the unknown part as the
  // reason for its failure.
  EXPECT_EQ(relationOf(part, a_), 3);
  EXPECT_EQ(QZBCreateFile("gone.h", unknownId(), "a.c", idOf(a_), 1, 3, OIDstructure{},
                          OIDstructure{}, "", "", "", "no", messages_),
            1);
  EXPECT_STREQ(messages_, msgGet(2049));
}

// A check-in and a change take the caller's text kind, or leave the part's for an unknown one.
TEST_F(FileFunctionsTest, ACheckInOrAChangeGivesThePartTheCallersTextKind) {
  // Both functions are wrapped to one signature so that the same rows can run through them; the
  // remaining arguments ask for no other change.
  const std::vector<std::pair<const char*, std::function<int32_t(KYPart*, int32_t)>>> functions = {
      {"check-in",
       [&](KYPart* part, int32_t textKind) {
         return QZBCheckinFile("in.c", idOf(part), textKind, "", messages_);
       }},
      {"change",
       [&](KYPart* part, int32_t textKind) {
         return QZBModifyFile("in.c", idOf(part), textKind, OIDstructure{}, OIDstructure{}, 0, 0, 0,
                              0, "", "", "no", messages_);
       }},
  };
  const struct {
    int32_t textKind;
    unsigned short before;
    unsigned short after;
  } cases[] = {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}, {7, 2, 2}};
  for (const auto& [name, call] : functions) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.textKind));
      KYPart* part = named("in.c");
      part->setTextFileIndicator(c.before);
      EXPECT_EQ(call(part, c.textKind), 0) << messages_;
      EXPECT_EQ(part->_get_textFileIndicator(), c.after);
    }
  }
}

TEST_F(FileFunctionsTest, AChangeOfTheTemporaryFlagReachesThePart) {
  // Text kind 99 is unknown to the table and leaves the part's kind alone. The 1 is the last of
  // four numbers that the other calls pass as 0, and goes with the flag text "yes".
  EXPECT_EQ(QZBModifyFile("a.c", idOf(a_), 99, OIDstructure{}, OIDstructure{}, 0, 0, 0, 1, "", "",
                          "yes", messages_),
            0)
      << messages_;
  EXPECT_STREQ(a_->_get_tempName(), "yes");
}

TEST_F(FileFunctionsTest, ADeletedFileIsRecreated) {
  // The deletion just sets a flag: the part and its identifier remain, which is why the same
  // identifier can bring it back.
  EXPECT_EQ(QZBDeleteFile("a.c", idOf(a_), "", messages_), 0) << messages_;
  EXPECT_EQ(a_->_get_logicallyDeletedFlag(), 1);
  EXPECT_EQ(QZBRecreateFile("a.c", idOf(a_), "", messages_), 0) << messages_;
  EXPECT_EQ(a_->_get_logicallyDeletedFlag(), 0);
}

TEST_F(FileFunctionsTest, ARenameOfAnExistingFileChangesNothingAndOfAMissingOneFails) {
  // The answer is 0, yet the part is still found under its old name. For an unknown identifier the
  // message names the old name, "x", not the new one.
  EXPECT_EQ(QZBRenameFile("a.c", "b.c", idOf(a_), "", messages_), 0) << messages_;
  EXPECT_EQ(partNamed("a.c"), a_);
  EXPECT_EQ(QZBRenameFile("x", "y", unknownId(), "", messages_), 1);
  EXPECT_EQ(messages_, notFound("x"));
}

// The allocations of every segment of the family database.
uint32_t storedAllocations(const std::string& family) {
  // Adds up the segments, so that an object left behind shows in the total whichever of them it
  // was put in.
  uint32_t allocations = 0;
  for (os_segment* segment : os_database::lookup(family.c_str())->get_all_segments()) {
    allocations += segment->get_n_allocations();
  }
  return allocations;
}

// What a refused request began is undone: the caller's commit that follows stores none of it.
TEST_F(FileFunctionsTest, ARefusedFileOperationLeavesNothingForTheCallersCommit) {
  KYPart* part = named("new.o");
  // The builder and the parser exist, so the missing parent is what refuses the creation, and the
  // checks at the end can tell whether any of the other arguments stayed on the part.
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_osrelReleaseId(release_);
  QZCParser* parser = make<QZCParser>();
  const struct {
    const char* name;
    std::function<int32_t()> request;
  } cases[] = {
      {"creation with a missing parent",
       [&] {
         return QZBCreateFile("new.o", idOf(part), "gone.c", unknownId(), 2, 1, idOf(builder),
                              idOf(parser), "-O2", "", "", "yes", messages_);
       }},
      {"connection that closes a cycle",
       [&] {
         // app is made from main.o, so connecting app to it as an input would make each depend on
         // the other.
         return QZBFileConnect("app", idOf(app_), "main.o", idOf(object_), 1, "", "", messages_);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Commits what the set-up or the previous row left, so that it is already part of the count
    // taken next. After the refused request the commit is repeated as a caller would do it, and
    // the count must be the same.
    ASSERT_TRUE(commits());
    os_transaction::begin();
    const uint32_t before = storedAllocations(family_);
    messages_[0] = '\0';
    EXPECT_EQ(c.request(), 1);
    EXPECT_STRNE(messages_, "");
    ASSERT_TRUE(commits());
    os_transaction::begin();
    EXPECT_EQ(storedAllocations(family_), before);
  }
  // The count cannot show a change made inside an object that already existed, so the part's own
  // fields and the status of app are checked separately.
  EXPECT_EQ(part->answerGeneratedByBuildEvent(), nullptr);
  EXPECT_EQ(part->_get_osrelParserId(), nullptr);
  EXPECT_STRNE(part->_get_tempName(), "yes");
  EXPECT_EQ(status(app_), "success");
}

// --- Parts, part versions, builders and the job queue ---

TEST_F(FileFunctionsTest, AnOutputIsToldFromOtherParts) {
  EXPECT_EQ(QZBIsOutputObject(idOf(gen_)), 1);
  EXPECT_EQ(QZBIsOutputObject(idOf(defs_)), 0);
  // An unknown identifier gets the same 0 as a source, so this answer does not tell whether the
  // part exists.
  EXPECT_EQ(QZBIsOutputObject(unknownId()), 0);
}

TEST_F(FileFunctionsTest, AJobExistsForTheWorkAreaWhoseScopeIsQueued) {
  char release[] = "R";
  char w1[] = "W1";
  char w2[] = "W2";
  EXPECT_EQ(QZBDoesJobExist(release, w1), 0);
  // The scope is put into the queue directly, without a build. W2 still has no job afterwards, so
  // the answer depends on the work area and not just on the queue holding something.
  QZBJobQ::getJobQ()->queue(*newScope(w1_));
  EXPECT_EQ(QZBDoesJobExist(release, w1), 1);
  EXPECT_EQ(QZBDoesJobExist(release, w2), 0);
  EXPECT_EQ(QZBDoesJobExist(nullptr, w1), 0);
}

TEST_F(FileFunctionsTest, ANewSourceIdIsTheCountersNextValue) {
  const int32_t before = seen(defs_)->_get_sourceId();
  EXPECT_EQ(QZBNewSourceId(idOf(defs_)), 0);
  const int32_t given = seen(defs_)->_get_sourceId();
  EXPECT_NE(given, before);
  // Asking the counter again uses up one value. That it is the given value plus one shows that the
  // part received the counter's latest value.
  EXPECT_EQ(getNextId("source", 1), given + 1);
  EXPECT_EQ(QZBNewSourceId(unknownId()), 1);
  // The part exists but is not seen from W2, which is refused just as an unknown identifier is.
  enter(w2a_);
  EXPECT_EQ(QZBNewSourceId(idOf(defs_)), 1);
}

// Outside an update transaction the counter gives no value: nothing may be stored then.
TEST_F(FileFunctionsTest, NoSourceIdIsStoredWhenTheCounterGivesNone) {
  // The set-up's transaction is ended first, so that the read-only one can begin in its place.
  ASSERT_TRUE(commits());
  os_transaction::begin(os_transaction::read_only);
  const int32_t before = seen(defs_)->_get_sourceId();
  EXPECT_EQ(QZBNewSourceId(idOf(defs_)), 1);
  EXPECT_EQ(seen(defs_)->_get_sourceId(), before);
}

TEST_F(FileFunctionsTest, TheWhyOfABuildStatusEndsWithALineEnd) {
  // For an unknown part the buffer is left as it was and the answer is 0, so a caller has to fill
  // the buffer beforehand if it wants to notice this case.
  char reason[kWhyBuildStatusSize] = "kept";
  EXPECT_EQ(QZBWhyBuildStatus(unknownId(), reason), 0);
  EXPECT_STREQ(reason, "kept");
  EXPECT_EQ(QZBWhyBuildStatus(idOf(defs_), reason), 1);
  EXPECT_STREQ(reason, "Non-output\n");
  built(generator_);
  // Touching the input after the build makes the output out of date, and the reason begins with
  // the time stamps that no longer match. The last call shows that a null buffer is accepted with
  // the same result.
  QZBFileTouch("defs.h", idOf(defs_), "", messages_);
  EXPECT_EQ(QZBWhyBuildStatus(idOf(gen_), reason), 0);
  EXPECT_EQ(std::string(reason).find("Timestamp mismatch between TransFormedByInfo"), 0u);
  EXPECT_EQ(reason[std::strlen(reason) - 1], '\n');
  EXPECT_EQ(QZBWhyBuildStatus(idOf(gen_), nullptr), 0);
}

// The reason names the input's path, which may be long: with its line end it still fits.
TEST_F(FileFunctionsTest, ALongReasonIsCutToLeaveRoomForItsLineEnd) {
  // A name of 300 characters makes the reason longer than the buffer, so both the cut and the line
  // end after it are exercised.
  const std::string longName(300, 'p');
  KYPart* input = named(longName.c_str());
  KYPart* output = named("long.o");
  eventOf({input}, {output});
  char reason[kWhyBuildStatusSize + 16];
  std::memset(reason, '#', sizeof reason);
  EXPECT_EQ(QZBWhyBuildStatus(idOf(output), reason), 0);
  // The text fills the buffer completely: its last character, at size minus 2, is the line end and
  // the byte after it the terminator. The 16 bytes behind keep their #.
  EXPECT_EQ(std::strlen(reason), kWhyBuildStatusSize - 1);
  EXPECT_EQ(reason[kWhyBuildStatusSize - 2], '\n');
  EXPECT_EQ(std::string(reason + kWhyBuildStatusSize, 16), std::string(16, '#'));
}

TEST_F(FileFunctionsTest, APartsContentsArePutFetchedAndDeleted) {
  const std::string in = path("in");
  const std::string out = path("out");
  ky_test::writeFile(in, "int main() {}\n");
  // The functions take the paths as writable char pointers, so they get copies of the constant
  // strings.
  std::string inPath = in, outPath = out;
  EXPECT_EQ(QZBPutBulkContentsToFile(idOf(a_), inPath.data(), 1), 0);
  EXPECT_EQ(QZBGetBulkContentsFromFile(idOf(a_), outPath.data(), nullptr), 0);
  EXPECT_EQ(ky_test::readFile(out), "int main() {}\n");
  EXPECT_EQ(QZBDeleteBulkContentsFromFile(idOf(a_)), 0);
  // Once the contents are deleted a fetch must not answer 0; the exact code is left open here,
  // while an unknown part gives 1 in all three functions.
  EXPECT_NE(QZBGetBulkContentsFromFile(idOf(a_), outPath.data(), nullptr), 0);
  EXPECT_EQ(QZBPutBulkContentsToFile(unknownId(), inPath.data(), 1), 1);
  EXPECT_EQ(QZBGetBulkContentsFromFile(unknownId(), outPath.data(), nullptr), 1);
  EXPECT_EQ(QZBDeleteBulkContentsFromFile(unknownId()), 1);
}

TEST_F(FileFunctionsTest, ABuildersScriptIsStoredAndWrittenOut) {
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_osrelReleaseId(release_);
  std::string script = path("script"), out = path("out"), again = path("again");
  ky_test::writeFile(script, "make all\n");
  EXPECT_EQ(putBuilderBulkContents(idOf(builder), script.data(), 1), 0);
  EXPECT_EQ(getBuilderBulkContents(idOf(builder), out.data()), 0);
  EXPECT_EQ(ky_test::readFile(out), "make all\n");
  // This function takes the path first and the builder second, the other way round from
  // getBuilderBulkContents, but writes out the same script.
  EXPECT_EQ(QZBMaterializeBuildScript(again.data(), idOf(builder)), 0);
  EXPECT_EQ(ky_test::readFile(again), "make all\n");
}

// A script that could not be stored, or a builder that is not there, is never a success.
TEST_F(FileFunctionsTest, AScriptThatCannotBeStoredOrWrittenIsAFailure) {
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_osrelReleaseId(release_);
  std::string script = path("script"), missing = path("missing"), out = path("out");
  ky_test::writeFile(script, "make all\n");
  ASSERT_EQ(putBuilderBulkContents(idOf(builder), script.data(), 1), 0);
  // A file that cannot be opened gives the storage's own code and not the plain 1 of an unknown
  // builder. The script stored before stays in place, as the next two lines show.
  EXPECT_EQ(putBuilderBulkContents(idOf(builder), missing.data(), 1), QZV_OPEN_FAILED);
  EXPECT_EQ(getBuilderBulkContents(idOf(builder), out.data()), 0);
  EXPECT_EQ(ky_test::readFile(out), "make all\n");
  EXPECT_EQ(putBuilderBulkContents(unknownId(), script.data(), 1), 1);
  EXPECT_EQ(getBuilderBulkContents(unknownId(), out.data()), 1);
  EXPECT_EQ(QZBMaterializeBuildScript(out.data(), unknownId()), 1);
}

}  // namespace
}  // namespace parts_test
