// Build requests made from tickets: what the record tells the agent of the event, its parts
// and its builder; the outputs marked in progress and listed for the server; the start reported
// once; a request for changed outputs only when they changed; and no request at all, with
// nothing changed, for a stale ticket or an event without a builder.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "objectstore/fault.h"
#include "qzbtrreq.h"
#include "request_records.h"
#include "ticket_test.h"
#include "wendrel/progress.h"

namespace parts_test {
namespace {

using ky_request_test::pathOf;
using ky_request_test::paths;
using ky_request_test::Request;

// asString hands over a new array, so the unique_ptr frees it once its text has been copied into
// the returned string.
std::string packedStamp(KYPart* part) {
  std::unique_ptr<char[]> text(part->_get_lastUpdateTimeStamp()->asString());
  return text.get();
}

// Tests here choose which event gets the ticket, instead of taking whichever ready one getWork
// would pick. They then read the packed request back through its accessor functions.
class TicketPacketTest : public TicketTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is checked before
  // builder_ and compile_ are used. Each builder text is different, so a value packed into the
  // wrong request field shows up.
  void SetUp() override {
    TicketTest::SetUp();
    if (HasFatalFailure()) return;
    builder_->_set_description("cc");
    builder_->_set_parameters("-O2");
    builder_->_set_buildScript("scripts/cc.sh");
    builder_->_set_rebuildTimeStamp("2026/12/01 10:20:30");
    builder_->_set_rcValue("-1");
    builder_->_set_goodRCEvaluator(">=");
    // defs.h is an input of the generator, not of the compile. This link is what puts it in the
    // compile request's include list.
    defs_->addParticipatesInInfo(compile_);
  }

  // The event's entry handed out to server one now, and its ticket, as getWork makes them.
  std::unique_ptr<QZBuildEventInfo> ticketOf(QZBuildEvent* event) {
    // The event must already be in the scope, or there is no entry to hand out. ASSERT cannot be
    // used in a function that returns a value, hence the EXPECT followed by a null return.
    QZBuildDictionary* entry = scope_->getMatchingDictionaryObject(event);
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return nullptr;
    // The entry is stamped before the ticket is built, because the ticket is given that same start
    // stamp. Together with the server's identity it ties the ticket to this one hand-out.
    entry->setStartTimeStamp();
    entry->setTakenBy(one_.identity().c_str());
    OIDtype scope(*scope_->_get_OID());
    return std::make_unique<QZBuildEventInfo>(event, *entry->_get_startTimeStamp(),
                                              const_cast<char*>("R"), const_cast<char*>("W1"), 2,
                                              &scope);
  }

  Request packetOf(QZBuildEventInfo& ticket, int flag, int* result = nullptr) {
    // The pointer starts as a non-null dummy, so a refused request passes only if asPacket itself
    // sets it to null. The dummy is never freed, because a Request takes the pointer only when the
    // result is 0.
    _tTranslateRequest* out = reinterpret_cast<_tTranslateRequest*>(1);
    const int rc = ticket.asPacket(&out, &one_, flag);
    if (result != nullptr) *result = rc;
    EXPECT_EQ(rc == 0, out != nullptr);
    return Request(rc == 0 ? out : nullptr);
  }
};

// The agent receives whole parameters or none: the field holds the pairs up to key15.
TEST_F(TicketPacketTest, TheProcessorOptionsHoldOnlyWholePairs) {
  std::string parms, fitting;
  // Pairs 0 to 9 take 15 characters each and pairs 10 to 15 take 16, so the fitting text is 150 +
  // 96 = 246 characters long. One more pair would make it 262. The equals sign of each pair
  // arrives as a bar.
  for (int i = 0; i < 40; ++i) {
    parms += "key" + std::to_string(i) + "=IMPORTANT ";
    if (i < 16) fitting += "key" + std::to_string(i) + "|IMPORTANT ";
  }
  scope_->_set_buildParms(parms.c_str());
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  Request request = packetOf(*ticket, 0);
  ASSERT_NE(request, nullptr) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(std::string(getProcessorOptions(request.get())), fitting);
}

TEST_F(TicketPacketTest, TheRequestTellsTheAgentTheEventItsPartsAndItsBuilder) {
  QZCUser* user = make<QZCUser>();
  user->_set_login("alice");
  scope_->_set_userID(&user->_get_OID()->OID);
  // Set here so that the check after the request can see asPacket clear it.
  compile_->_set_dynamicBuildIndicatorFlag(1);
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  Request request = packetOf(*ticket, 0);
  ASSERT_NE(request, nullptr) << pErrorHandler->getMsgBuffer();

  EXPECT_STREQ(getPackageFormatReq(request.get()), "KYREL1REQUEST");
  EXPECT_STREQ(getRelease(request.get()), "R");
  EXPECT_STREQ(getContext(request.get()), "W1");
  EXPECT_STREQ(getUserID(request.get()), "alice");
  EXPECT_EQ(std::strlen(getEventTimeStamp(request.get())), 24u);
  // The script name field carries the builder's description; the path of the script travels
  // separately as the build script file.
  EXPECT_STREQ(getBuildScriptName(request.get()), "cc");
  EXPECT_STREQ(getOptions(request.get()), "-O2");
  // The scope was made without build parameters, which the request spells as NONE rather than
  // leaving the field empty.
  EXPECT_STREQ(getProcessorOptions(request.get()), "NONE");
  EXPECT_STREQ(getGoodRC(request.get()), "-1");
  EXPECT_STREQ(getGoodCond(request.get()), ">=");
  char script[kSpecPathSize];
  getBuildScriptFileAsPath(request.get(), script);
  EXPECT_STREQ(script, "scripts/cc.sh");
  EXPECT_STREQ(getBuildScriptFileTypeOfObject(request.get()), "file");
  // The stamp is packed as 24 digits: the 14 of the date and time without separators, then ten
  // zeros for the fraction.
  EXPECT_STREQ(getBuildScriptFileTimeStamp(request.get()), "202612011020300000000000");

  const std::vector<std::string> inputs = paths(request.get(), nextInput);
  // Compared as a multiset, so the order of the inputs does not matter but a duplicate would still
  // fail.
  EXPECT_EQ(std::multiset<std::string>(inputs.begin(), inputs.end()),
            (std::multiset<std::string>{"a.c", "gen.h"}));
  // Collecting the paths has already walked the input list to its end, so it must be rewound
  // before the second walk.
  rewindInputList(request.get());
  for (_tFileSpec* file = nextInput(request.get()); file != nullptr;
       file = nextInput(request.get())) {
    KYPart* part = pathOf(file) == "a.c" ? a_ : gen_;
    EXPECT_EQ(file->timeStamp, packedStamp(part)) << pathOf(file);
    EXPECT_STREQ(file->typeOfObject, "src");
    EXPECT_STREQ(file->dataType, "BIN");
  }
  EXPECT_EQ(paths(request.get(), nextInclude), std::vector<std::string>{"defs.h"});
  _tFileNode* output = nextOutputNode(request.get());
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(pathOf(output->file), "main.o");
  EXPECT_STREQ(output->file->timeStamp, "") << "outputs carry no stamp of their own";

  EXPECT_EQ(compile_->_get_dynamicBuildIndicatorFlag(), 0);
  EXPECT_EQ(status(object_), "in_progress");
  EXPECT_STREQ(one_.getOutputsList(), "main.o");
  ASSERT_EQ(wendrelProgressReports().size(), 1u);
  const WendrelProgressReport& started = wendrelProgressReports()[0];
  EXPECT_EQ(started.kind, WendrelProgressKind::kStarted);
  EXPECT_EQ(started.port, "4711");
  EXPECT_EQ(started.clientHost, "client.example");
  EXPECT_EQ(started.detailFile, "detail.txt");
  EXPECT_EQ(started.outputs, "main.o");
}

TEST_F(TicketPacketTest, ARequestForChangedOutputsComesOnlyWhenTheyChanged) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  compile_->_set_dynamicBuildIndicatorFlag(0);
  _tTranslateRequest* out = reinterpret_cast<_tTranslateRequest*>(1);
  // The refusal returns 1, nulls the pointer and leaves the output queued. The ticket stays
  // usable, as the second call below shows.
  EXPECT_EQ(ticket->returnNewOutputsInPacket(&out, &one_), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(status(object_), "queued");
  EXPECT_EQ(one_.getOutputsList(), nullptr);

  compile_->_set_dynamicBuildIndicatorFlag(1);
  ASSERT_EQ(ticket->returnNewOutputsInPacket(&out, &one_), 0);
  Request request(out);
  // Unlike asPacket with flag 0, this call leaves the indicator set.
  EXPECT_EQ(compile_->_get_dynamicBuildIndicatorFlag(), 1);
  EXPECT_STREQ(one_.getOutputsList(), "main.o");
  EXPECT_TRUE(wendrelProgressReports().empty()) << "no start is reported";
}

TEST_F(TicketPacketTest, TheOptionsAreTheOutputsParametersWithTheBuildersSpliced) {
  struct Case {
    const char* outputFileParms;
    const char* options;
  };
  // Null and empty output parameters both fall back to the builder's -O2. Any other text replaces
  // it, so "-o out" drops -O2 unless the placeholder asks for it.
  for (const Case& c : std::vector<Case>{{nullptr, "-O2"},
                                         {"", "-O2"},
                                         {"-o out", "-o out"},
                                         {"-g $(builderParms) -c", "-g -O2 -c"}}) {
    compile_->_set_outputFileParms(c.outputFileParms);
    std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
    Request request = packetOf(*ticket, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(getOptions(request.get()), c.options)
        << (c.outputFileParms ? c.outputFileParms : "null");
  }
}

TEST_F(TicketPacketTest, SubstitutionReplacesEveryPlaceholderWithinTheResultsBound) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  struct Case {
    std::string parmsTemplate;
    const char* builderParms;
    std::string result;
  };
  const std::string longText(2000, 't');
  // Placeholders match in any letter case, and null builder parameters simply remove them. The
  // result is cut at 1025 characters: in the last case the "a" leaves room for 1024 of the 2000
  // inserted characters, and "tail" is lost.
  for (const Case& c : std::vector<Case>{
           {"a $(BUILDERPARMS) b", "-O2", "a -O2 b"},
           {"$(builderparms)|$(BuilderParms)", "x", "x|x"},
           {"no placeholder", "x", "no placeholder"},
           {longText, "x", longText.substr(0, 1025)},
           {"ab$(BUILDERPARMS)cd", nullptr, "abcd"},
           {"a$(BUILDERPARMS)tail", longText.c_str(), "a" + longText.substr(0, 1024)},
       }) {
    std::unique_ptr<char[]> result(ticket->substituteParms(
        const_cast<char*>(c.parmsTemplate.c_str()), const_cast<char*>(c.builderParms)));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result.get()), c.result) << c.parmsTemplate.substr(0, 40);
  }
}

TEST_F(TicketPacketTest, AnEventWithoutOutputsListsNone) {
  QZBuildEvent* check = eventOf({x_}, {});
  // The builder is needed because an event without one is refused, which would hide what is tested
  // here.
  check->setBuilder(builder_);
  scope_->addScopeEvent(check, 0);
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(check);
  Request request = packetOf(*ticket, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(nextOutput(request.get()), nullptr);
  EXPECT_EQ(one_.getOutputsList(), nullptr);
}

TEST_F(TicketPacketTest, ABuilderWithoutTextsGivesEmptyFields) {
  QZCBuilder* bare = make<QZCBuilder>();
  // Missing builder texts are no reason to refuse: the request is still made, with empty fields.
  compile_->setBuilder(bare);
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  Request request = packetOf(*ticket, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_STREQ(getBuildScriptName(request.get()), "");
  EXPECT_STREQ(getOptions(request.get()), "");
  EXPECT_STREQ(getBuildScriptFileTimeStamp(request.get()), "") << "never stamped";
  char script[kSpecPathSize];
  getBuildScriptFileAsPath(request.get(), script);
  EXPECT_STREQ(script, "");
}

TEST_F(TicketPacketTest, NoRequestIsMadeForAnEventWithoutABuilder) {
  QZBuildEvent* unbuilt = eventOf({y_}, {named("z.o")});
  unbuilt->_set_dynamicBuildIndicatorFlag(1);
  scope_->addScopeEvent(unbuilt, 0);
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(unbuilt);
  int result = 0;
  EXPECT_EQ(packetOf(*ticket, 0, &result), nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  // The refusal comes before any change: the indicator is still set, no outputs are listed and no
  // start is reported.
  EXPECT_EQ(unbuilt->_get_dynamicBuildIndicatorFlag(), 1);
  EXPECT_EQ(one_.getOutputsList(), nullptr);
  EXPECT_TRUE(wendrelProgressReports().empty());
}

TEST_F(TicketPacketTest, AStaleTicketMakesNoRequestAndChangesNothing) {
  compile_->_set_dynamicBuildIndicatorFlag(1);
  // The ticket has to be made while the old scope exists, since it keeps that scope's OID. A new
  // scope for the same work area does not make it valid again.
  std::unique_ptr<QZBuildEventInfo> stale = ticketOf(compile_);
  delete scope_;
  newScope(w1_);
  int result = 0;
  EXPECT_EQ(packetOf(*stale, 0, &result), nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(compile_->_get_dynamicBuildIndicatorFlag(), 1);
  EXPECT_EQ(status(object_), "queued");
  EXPECT_EQ(one_.getOutputsList(), nullptr);
  EXPECT_TRUE(wendrelProgressReports().empty());
}

// A lost conflict runs the whole request again in a transaction of its own; inside the caller's
// transaction it is the caller's to run again.
TEST_F(TicketPacketTest, ALostConflictRunsTheRequestAgainFromNothing) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketOf(compile_);
  // The fixture's transaction is still open here, so the conflict passes through asPacket to the
  // caller, with no request returned and no start reported.
  os_fault::fail_next(os_fault::restartable);
  _tTranslateRequest* out = nullptr;
  EXPECT_THROW(ticket->asPacket(&out, &one_, 0), err_restartable);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(wendrelProgressReports().empty());

  // Committing leaves no open transaction, so asPacket's own becomes the outermost one and can be
  // repeated after the conflict.
  ASSERT_TRUE(commits());
  os_fault::fail_next(os_fault::restartable);
  Request request = packetOf(*ticket, 0);
  os_fault::clear();
  // The checks below read stored objects again, which needs an open transaction.
  os_transaction::begin();
  ASSERT_NE(request, nullptr);
  // One output, one list entry and one start report show that the failed attempt left nothing
  // behind to be doubled by the second.
  EXPECT_EQ(paths(request.get(), nextOutput), std::vector<std::string>{"main.o"});
  EXPECT_STREQ(one_.getOutputsList(), "main.o");
  EXPECT_EQ(wendrelProgressReports().size(), 1u);
  EXPECT_EQ(status(object_), "in_progress");
}

}  // namespace
}  // namespace parts_test
