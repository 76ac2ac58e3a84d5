// Build server descriptors and the tickets of handed-out entries: the descriptor's texts and
// its family; a result through a ticket changes the scope, the event and its outputs once, for
// the hand-out that gave the ticket, and tells the progress library; handed back, the entry goes
// again; a late, foreign or stale ticket or a frozen object version stores nothing.
#include "ticket_test.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "brisel/context.h"
#include "objectstore/fault.h"
#include "qzbldobj.h"
#include "qzbtrreq.h"
#include "support/files.h"
#include "wendrel/error_report.h"
#include "wendrel/progress.h"

namespace parts_test {

void TicketTest::SetUp() {
  ScopeTest::SetUp();
  if (HasFatalFailure()) return;
  wendrelClearProgressReports();
  wendrelClearErrorReport();
  builder_ = make<QZCBuilder>();
  builder_->_set_environment("linux");
  builder_->_set_timeout(10);
  for (QZBuildEvent* event : {generator_, compile_, link_, x2o_, y2o_}) event->setBuilder(builder_);
  scope_ = newScope(w1_);
  for (QZBuildEvent* event : {generator_, compile_, link_, x2o_, y2o_}) {
    scope_->addScopeEvent(event, 0);
  }
  ASSERT_EQ(scope_->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();
}

void TicketTest::TearDown() {
  for (const std::string& file : files_) std::remove(file.c_str());
  ScopeTest::TearDown();
}

std::unique_ptr<QZBuildEventInfo> TicketTest::ticketFor(QZBServerInfo& server) {
  int recomputed = 0;
  int timedOut = 0;
  return std::unique_ptr<QZBuildEventInfo>(scope_->getWork(server, &recomputed, &timedOut));
}

QZBuildEvent* TicketTest::ticketEvent(const QZBuildEventInfo& ticket) {
  OIDstructure id = ticket.getBuildEventID();
  return static_cast<QZBuildEvent*>(KYPart::getById(&id));
}

// The agent's messages reach the server in a file of the server's own folder.
std::string TicketTest::messagesFile(const char* text) {
  std::unique_ptr<char[]> name(generateUniqueFileName());
  const std::string path = name.get();
  ky_test::writeFile(path, text);
  files_.push_back(path);
  return path;
}

namespace {

const WendrelProgressReport& lastReport() {
  return wendrelProgressReports().back();
}

// The output part of each of the five events.
KYPart* outputOf(QZBuildEvent* event) {
  os_set& outputs = event->answerOutputBuildObjects();
  auto* part = static_cast<KYPart*>(outputs.pick());
  delete &outputs;
  return part;
}

TEST(ServerInfoTest, TextsAreCopiesAndTheOutputsListGrowsByBlanks) {
  std::string pool = "pool1";
  QZBServerInfo server(pool.c_str(), "UnNamed", "linux", "9001");
  pool[0] = 'X';
  EXPECT_STREQ(server.getPool(), "pool1");
  EXPECT_STREQ(server.getFamily(), "UnNamed");
  EXPECT_EQ(server.getOutputsList(), nullptr);
  server.appendToOutputsList("a.o");
  EXPECT_STREQ(server.getOutputsList(), "a.o");
  server.appendToOutputsList("b.o");
  EXPECT_STREQ(server.getOutputsList(), "a.o b.o");
  const char* kept = server.getOutputsList();
  server.setOutputsList("a.o b.o");
  EXPECT_EQ(server.getOutputsList(), kept) << "an equal text keeps the stored copy";
  server.setOutputsList(nullptr);
  EXPECT_EQ(server.getOutputsList(), nullptr);

  EXPECT_EQ(server.supportsEnvironment("linux"), 1);
  EXPECT_EQ(server.supportsEnvironment("Linux"), 0);
  EXPECT_EQ(server.supportsEnvironment(nullptr), 0) << "a builder without an environment";
}

TEST(ServerInfoTest, PrintselfNamesTheDescriptorAndItsFields) {
  QZBServerInfo server("pool1", "UnNamed", "linux", "9001");
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&server));
  testing::internal::CaptureStdout();
  server.printself();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("QZBServerInfo::printself\t **** QZBServerInfo Instance at ") + address +
                " ****\n\t  Pool Name:  \tpool1\n\t  Family:\tUnNamed\n"
                "\t  Environments Supported:\t\n\t\tAt linux is linux\n\t  Remote Port: 9001\n"
                "QZBServerInfo::printself\t **** End of QZBServerInfo Instance at " +
                address + " ****\n");
}

TEST(ServerInfoTest, AFamilyIsResolvedByTheServerLibraryOrEndsTheProcess) {
  char folder[] = "/tmp/familyXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string family = std::string(folder) + "/fam";
  std::ofstream(family) << "family";
  const std::string spelled = std::string(folder) + "/./fam";
  QZBServerInfo server("pool1", spelled.c_str(), "linux", "9001");
  EXPECT_EQ(std::string(server.getFamily()), family);
  EXPECT_EXIT(QZBServerInfo("pool1", (family + ".none").c_str(), "linux", "9001"),
              testing::ExitedWithCode(10), "");
  std::remove(family.c_str());
  rmdir(folder);
}

TEST_F(TicketTest, ATicketNamesItsEventItsBuilderAndItsScope) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->getScope(), *scope_->_get_OID());
  EXPECT_STREQ(ticket->getReleaseName(), "R");
  EXPECT_STREQ(ticket->getWorkAreaName(), "W1");
  EXPECT_EQ(ticket->getInfoContextType(), 2);
  OIDstructure builder = ticket->getBuilderID();
  EXPECT_EQ(OIDtype(&builder), OIDtype(builder_->_get_id()));

  QZBuildEvent* bare = newBuildEvent();
  OIDtype scope(*scope_->_get_OID());
  QZBTimeStamp now;
  QZBuildEventInfo unbuilt(bare, now, const_cast<char*>("R"), const_cast<char*>("W1"), 2, &scope);
  OIDstructure none = unbuilt.getBuilderID();
  EXPECT_EQ(OIDtype(&none), OIDtype(OIDstructure{}));
}

TEST_F(TicketTest, ACompletionStoresTheResultAndTellsTheProgressLibrary) {
  for (unsigned short result : {1, 0}) {
    SCOPED_TRACE(result);
    std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
    ASSERT_NE(ticket, nullptr);
    QZBuildEvent* event = ticketEvent(*ticket);
    one_.setOutputsList("listed");
    const std::string file = messagesFile();
    EXPECT_EQ(ticket->markComplete(result, const_cast<char*>(file.c_str()), &one_), 0);
    // A failure takes every entry that does not run, and then the scope.
    const bool scopeLeft = QZBuildScope::get_classExtent()->cardinality() != 0;
    EXPECT_EQ(scopeLeft, result != 0);
    if (scopeLeft) {
      EXPECT_EQ(scope_->contains(event), 0);
    }
    EXPECT_EQ(status(outputOf(event)), result != 0 ? "success" : "failure");
    EXPECT_EQ(event->areThereBuilderMsgs(), 1);
    ASSERT_EQ(wendrelProgressReports().size(), 1u);
    const WendrelProgressReport& report = lastReport();
    EXPECT_EQ(report.kind, WendrelProgressKind::kCompleted);
    EXPECT_EQ(report.status, result);
    EXPECT_EQ(report.port, "4711");
    EXPECT_EQ(report.clientHost, "client.example");
    EXPECT_EQ(report.detailFile, "detail.txt");
    EXPECT_EQ(report.outputs, "listed");
    EXPECT_EQ(report.messagesFile, file);
    if (result != 0) {
      EXPECT_EQ(report.remaining, 4);
      EXPECT_EQ(report.done, 1);
      EXPECT_EQ(report.buildFilePath, "") << "the scope goes on";
    } else {
      EXPECT_EQ(report.remaining, 0);
      EXPECT_EQ(report.buildFilePath, "app");
    }
    wendrelClearProgressReports();
  }
}

// A ticket whose hand-out no longer counts, as one way of making it gives it: the server that
// reports on it, and the hand-out of the same entry that still counts, if any.
struct Late {
  std::unique_ptr<QZBuildEventInfo> ticket;
  QZBServerInfo* reporter = nullptr;
  QZBuildEventInfo* live = nullptr;
  QZBServerInfo* liveServer = nullptr;
};

class LateTicketTest;

// One way of making a late ticket, by its name.
struct Situation {
  const char* name;
  Late (LateTicketTest::*make)();
};

void PrintTo(const Situation& situation, std::ostream* out) {
  *out << situation.name;
}

class LateTicketTest : public TicketTest, public testing::WithParamInterface<Situation> {
 public:
  Late foreignServer() {
    Late late{ticketFor(one_), &two_};
    late.live = late.ticket.get();
    late.liveServer = &one_;
    return late;
  }
  Late noServer() {
    Late late = foreignServer();
    late.reporter = nullptr;
    return late;
  }
  Late neverHandedOut() {
    OIDtype scope(*scope_->_get_OID());
    return {std::make_unique<QZBuildEventInfo>(compile_, QZBTimeStamp(), const_cast<char*>("R"),
                                               const_cast<char*>("W1"), 2, &scope),
            &one_};
  }
  Late alreadyReported() {
    Late late{ticketFor(one_), &one_};
    late.ticket->markComplete(1, nullptr, &one_);
    return late;
  }
  // Two asks after one's job timed out: the job is two's now.
  Late takenOver() {
    Late late{ticketFor(one_), &one_};
    builder_->_set_timeout(-1);
    taken_ = ticketFor(two_);
    builder_->_set_timeout(10);
    late.live = taken_.get();
    late.liveServer = &two_;
    return late;
  }
  // As above, and one asked again and took it back.
  Late takenOverAndBack() {
    Late late = takenOver();
    builder_->_set_timeout(-1);
    back_ = ticketFor(one_);
    builder_->_set_timeout(10);
    EXPECT_EQ(OIDtype(back_->getBuildEventID()), OIDtype(late.ticket->getBuildEventID()));
    late.live = back_.get();
    late.liveServer = &one_;
    return late;
  }
  // As above, and two built it.
  Late takenOverAndBuiltElsewhere() {
    Late late = takenOver();
    _tTranslateRequest* request = nullptr;
    EXPECT_EQ(taken_->asPacket(&request, &two_, 0), 0);
    freeTranslateRequest(request);
    taken_->markComplete(1, nullptr, &two_);
    late.live = nullptr;
    return late;
  }
  // One handed its job back and got the same entry again, the only one left ready.
  Late handedOutAgainToTheSameServer() {
    Late late{ticketFor(one_), &one_};
    // Two takes the other ready entries.
    for (int taken = 0; taken < 5 && ticketFor(two_) != nullptr; ++taken) {
    }
    late.ticket->reQueue(&one_);
    taken_ = ticketFor(one_);
    EXPECT_EQ(OIDtype(taken_->getBuildEventID()), OIDtype(late.ticket->getBuildEventID()));
    late.live = taken_.get();
    late.liveServer = &one_;
    return late;
  }

 protected:
  // The event is found built alike in w1b, which the test leaves for w1c, the work area's next
  // object version: its outputs were built in w1b and are up to date there, and w1c, where they
  // are still queued, has versions of the inputs of its own with the same contents.
  void builtAlikeBefore(QZBuildEvent* event) {
    const std::unique_ptr<os_set> inputs(&event->answerAllInputs());
    const std::unique_ptr<os_set> outputs(&event->answerOutputBuildObjects());
    int32_t contents = 70;
    for (void* input : inputs->elements()) static_cast<KYPart*>(input)->_set_sourceId(++contents);
    for (void* output : outputs->elements()) {
      static_cast<KYPart*>(output)->_set_buildStatus("success");
    }
    built(event);
    QZCOVersion* w1c = w1b_->checkOutNewVersion(1, nullptr);
    ASSERT_NE(w1c, nullptr);
    enter(w1c);
    for (void* input : inputs->elements()) {
      ASSERT_NE(static_cast<KYPart*>(input)->materialize(nullptr, 2), nullptr);
    }
    for (void* output : outputs->elements()) {
      static_cast<KYPart*>(output)->_set_buildStatus("queued");
    }
  }

  // Every entry with its state, server and start, and the status of its output.
  std::string picture() {
    std::string text;
    for (QZBuildEvent* event : {generator_, compile_, link_, x2o_, y2o_}) {
      QZBuildDictionary* entry = scope_->getMatchingDictionaryObject(event);
      if (entry == nullptr) {
        text += "done";
      } else if (entry->isRunning() != 0) {
        std::unique_ptr<char[]> stamp(entry->_get_startTimeStamp()->asString());
        text += std::string("runs for ") +
                (entry->isTakenBy(one_.identity().c_str()) != 0 ? "one" : "two") + " since " +
                stamp.get();
      } else {
        text += "ready or waiting";
      }
      text +=
          " " + status(outputOf(event)) + " " + std::to_string(event->areThereBuilderMsgs()) + "\n";
    }
    return text;
  }

  std::unique_ptr<QZBuildEventInfo> taken_;
  std::unique_ptr<QZBuildEventInfo> back_;
};

struct Member {
  const char* name;
  int expected;
  int (*call)(QZBuildEventInfo&, QZBServerInfo*, char* messages);
};

int requestResult(QZBuildEventInfo& ticket, QZBServerInfo* server, int flag) {
  _tTranslateRequest* out = reinterpret_cast<_tTranslateRequest*>(1);
  const int result = ticket.asPacket(&out, server, flag);
  if (out == nullptr) return result;
  freeTranslateRequest(out);
  return -1;
}

const Member kMembers[] = {
    {"markComplete failed", 0,
     [](QZBuildEventInfo& t, QZBServerInfo* s, char* m) { return t.markComplete(0, m, s); }},
    {"markComplete built", 0,
     [](QZBuildEventInfo& t, QZBServerInfo* s, char* m) { return t.markComplete(1, m, s); }},
    {"markOptimized", 0,
     [](QZBuildEventInfo& t, QZBServerInfo* s, char* m) {
       return t.markOptimized(const_cast<char*>("W2:1"), m, s);
     }},
    {"reQueue", 0, [](QZBuildEventInfo& t, QZBServerInfo* s, char*) { return t.reQueue(s); }},
    {"asPacket", 1,
     [](QZBuildEventInfo& t, QZBServerInfo* s, char*) { return requestResult(t, s, 0); }},
    {"returnNewOutputsInPacket", 1,
     [](QZBuildEventInfo& t, QZBServerInfo* s, char*) { return requestResult(t, s, 1); }},
};

// The late ticket meets every member that reports a result or asks for a request: none changes
// an entry, a status, the event or the reporting server's outputs list, and none reports. The
// hand-out that still counts then completes.
TEST_P(LateTicketTest, ChangesNothingAndLeavesTheHandOutThatCounts) {
  Late late = (this->*GetParam().make)();
  ASSERT_NE(late.ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*late.ticket);
  ASSERT_NE(event, nullptr);
  event->_set_dynamicBuildIndicatorFlag(1);
  const std::string file = messagesFile();
  wendrelClearProgressReports();
  const std::string before = picture();
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(member.call(*late.ticket, late.reporter, const_cast<char*>(file.c_str())),
              member.expected);
    EXPECT_EQ(picture(), before);
    EXPECT_EQ(event->_get_dynamicBuildIndicatorFlag(), 1);
    if (late.reporter != nullptr) {
      EXPECT_EQ(late.reporter->getOutputsList(), nullptr);
    }
    EXPECT_TRUE(wendrelProgressReports().empty());
  }
  // Nor does it copy the outputs of a build made alike elsewhere, as its hand-out would. It
  // names no server: a ticket whose hand-out counts, reported on by another, is not late here.
  builtAlikeBefore(event);
  if (HasFatalFailure()) return;
  const std::string found = picture();
  if (late.ticket.get() != late.live) {
    EXPECT_EQ(late.ticket->wasBuiltElsewhere(), nullptr);
    EXPECT_EQ(picture(), found);
  }
  if (late.live == nullptr) return;
  EXPECT_NE(late.live->wasBuiltElsewhere(), nullptr) << "the hand-out that counts copies";
  EXPECT_EQ(late.live->markComplete(1, nullptr, late.liveServer), 0);
  EXPECT_EQ(scope_->contains(event), 0) << "the hand-out that counts was heard";
  EXPECT_EQ(status(outputOf(event)), "success");
  EXPECT_EQ(wendrelProgressReports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Tickets, LateTicketTest,
    testing::Values(
        Situation{"AnotherServer", &LateTicketTest::foreignServer},
        Situation{"NoServer", &LateTicketTest::noServer},
        Situation{"NeverHandedOut", &LateTicketTest::neverHandedOut},
        Situation{"AlreadyReported", &LateTicketTest::alreadyReported},
        Situation{"TakenOver", &LateTicketTest::takenOver},
        Situation{"TakenOverAndBack", &LateTicketTest::takenOverAndBack},
        Situation{"TakenOverAndBuiltElsewhere", &LateTicketTest::takenOverAndBuiltElsewhere},
        Situation{"HandedOutAgainToTheSameServer", &LateTicketTest::handedOutAgainToTheSameServer}),
    [](const testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

TEST_F(TicketTest, TheLastCompletionDeletesTheScopeAndNamesTheRequestedPart) {
  int completions = 0;
  while (QZBuildScope::get_classExtent()->cardinality() != 0 && completions < 10) {
    std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
    ASSERT_NE(ticket, nullptr);
    ticket->markComplete(1, nullptr, &one_);
    ++completions;
    EXPECT_EQ(lastReport().buildFilePath, completions == 5 ? "app" : "") << completions;
  }
  EXPECT_EQ(completions, 5);
  EXPECT_EQ(lastReport().remaining, 0);
  EXPECT_EQ(lastReport().done, 5);
}

TEST_F(TicketTest, AHandedBackEntryIsQueuedAndGoesAgain) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*ticket);
  EXPECT_EQ(ticket->reQueue(&one_), 0);
  EXPECT_EQ(status(outputOf(event)), "queued");
  EXPECT_EQ(scope_->getMatchingDictionaryObject(event)->isRunning(), 0);
  ASSERT_EQ(wendrelProgressReports().size(), 1u);
  EXPECT_EQ(lastReport().status, 2);
  EXPECT_EQ(lastReport().remaining, 5) << "the entry stays in the scope";
  EXPECT_EQ(lastReport().messagesFile, "");
  EXPECT_EQ(ticket->markComplete(1, nullptr, &one_), 0);
  EXPECT_EQ(scope_->contains(event), 1) << "handed back, the entry is no longer the server's";
  std::unique_ptr<QZBuildEventInfo> again = ticketFor(two_);
  ASSERT_NE(again, nullptr);
}

TEST_F(TicketTest, AStaleTicketChangesNothing) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*ticket);
  // The scope went and the next build of the work area has a scope of its own.
  delete scope_;
  QZBuildScope* next = newScope(w1_);
  next->addScopeEvent(event, 0);
  next->getMatchingDictionaryObject(event)->setStartTimeStamp();
  next->getMatchingDictionaryObject(event)->setTakenBy(one_.identity().c_str());
  ASSERT_EQ(QZBuildScope::getCurrentBuildScope(), next);
  char login[kTicketUserIDSize] = "old";
  EXPECT_EQ(ticket->markComplete(1, nullptr, &one_), 0);
  EXPECT_EQ(ticket->markOptimized(const_cast<char*>("x"), nullptr, &one_), 0);
  EXPECT_EQ(ticket->reQueue(&one_), 0);
  EXPECT_EQ(ticket->getUserID(login), nullptr);
  EXPECT_STREQ(login, "");
  EXPECT_EQ(ticket->wasBuiltElsewhere(), nullptr);
  EXPECT_EQ(next->getMatchingDictionaryObject(event)->isRunning(), 1);
  EXPECT_EQ(status(outputOf(event)), "queued");
  EXPECT_EQ(one_.getOutputsList(), nullptr);
  EXPECT_TRUE(wendrelProgressReports().empty());
}

TEST_F(TicketTest, AResultInAFrozenObjectVersionDropsTheScope) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*ticket);
  // w1b is frozen by the next object version of the work area, and stays the one entered.
  w1b_->checkOutNewVersion(1, nullptr);
  enter(w1b_);
  ASSERT_EQ(currentContext->isFrozen(), 1);
  EXPECT_EQ(ticket->markComplete(1, nullptr, &one_), 0);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u);
  ASSERT_EQ(wendrelErrorReport().size(), 1u);
  EXPECT_NE(wendrelErrorReport()[0].find("release R, work area W1"), std::string::npos)
      << wendrelErrorReport()[0];
  ASSERT_EQ(wendrelProgressReports().size(), 1u);
  EXPECT_EQ(lastReport().status, 0);
  EXPECT_EQ(lastReport().remaining, 0);
  EXPECT_EQ(lastReport().buildFilePath, "app");
  EXPECT_EQ(status(outputOf(event)), "queued") << "no result was stored";
}

TEST_F(TicketTest, AnOptimisedBuildListsTheCopiedOutputs) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*ticket);
  EXPECT_EQ(ticket->markOptimized(const_cast<char*>("W2:1"), nullptr, &one_), 0);
  EXPECT_EQ(one_.getOutputsList(), std::string(outputOf(event)->getNuPathName()));
  EXPECT_EQ(status(outputOf(event)), "success");
  ASSERT_EQ(wendrelProgressReports().size(), 1u);
  EXPECT_EQ(lastReport().kind, WendrelProgressKind::kOptimized);
  EXPECT_EQ(lastReport().copiedFrom, "W2:1");
  EXPECT_EQ(lastReport().outputs, outputOf(event)->getNuPathName());
}

TEST_F(TicketTest, TheRequesterIsTheScopesUser) {
  QZCUser* user = make<QZCUser>();
  user->_set_login("alice");
  scope_->_set_userID(&user->_get_OID()->OID);
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  char login[kTicketUserIDSize];
  EXPECT_EQ(ticket->getUserID(login), login);
  EXPECT_STREQ(login, "alice");
}

// Outside a transaction of the caller, the member's own transaction is the outermost one: a
// lost conflict runs it again, and its commit makes the result last.
TEST_F(TicketTest, AResultOutsideATransactionCommitsOnItsOwn) {
  std::unique_ptr<QZBuildEventInfo> ticket = ticketFor(one_);
  ASSERT_NE(ticket, nullptr);
  QZBuildEvent* event = ticketEvent(*ticket);
  ASSERT_TRUE(commits());
  ASSERT_EQ(os_transaction::get_current(), nullptr);
  os_fault::fail_next(os_fault::restartable);
  EXPECT_EQ(ticket->markComplete(1, nullptr, &one_), 0);
  os_fault::clear();
  EXPECT_EQ(wendrelProgressReports().size(), 1u) << "one report, after the attempt that counted";
  EXPECT_EQ(os_transaction::get_current(), nullptr);
  os_transaction::begin();
  EXPECT_EQ(scope_->contains(event), 0);
  EXPECT_EQ(status(outputOf(event)), "success");
}

}  // namespace
}  // namespace parts_test
