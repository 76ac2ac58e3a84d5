// The dispatcher's side of a queued scope over the test graph: entries handed to build servers
// of two pools only once what they wait for is done, never the same entry to two servers; the
// servers' results, late, repeated and foreign results refused with nothing changed; timeouts
// handed out again; cancelling by halting; and the progress reports the results make.
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "moltrey/ky_exception.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "scope_test.h"
#include "support/family.h"
#include "wendrel/progress.h"

namespace parts_test {
namespace {

// Set-up queues a graph of events as a started scope of W1, and the tests then play the build
// servers. planned() and requested() are virtual, so a derived fixture can run the same set-up
// over a larger graph.
class WorkTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    // Progress reports gather in a list outside the fixture, and the tests count them from zero.
    wendrelClearProgressReports();
    builder_ = make<QZCBuilder>();
    builder_->_set_environment("linux");
    builder_->_set_timeout(10);
    events_ = planned();
    // The builder's environment and timeout govern every entry, so changing builder_ later in a
    // test affects all the events at once.
    for (QZBuildEvent* event : events_) event->setBuilder(builder_);
    scope_ = newScope(w1_, nullptr, requested());
    // All the events have to be in the scope before it is started.
    for (QZBuildEvent* event : events_) scope_->addScopeEvent(event, 0);
    ASSERT_EQ(scope_->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();
  }

  // The event of the ticket that the server gets, or null; the ticket is deleted.
  QZBuildEvent* take(QZBServerInfo& server, int* timedOut = nullptr) {
    // getWork() hands the ticket over to the caller. It names the event by identifier only, so the
    // event is looked up among events_ by comparing identifiers.
    int recomputed = 0;
    int late = 0;
    std::unique_ptr<QZBuildEventInfo> ticket(scope_->getWork(server, &recomputed, &late));
    if (timedOut != nullptr) *timedOut = late;
    if (ticket == nullptr) return nullptr;
    OIDstructure id = ticket->getBuildEventID();
    for (QZBuildEvent* event : events_) {
      if (OIDtype(event->_get_id()) == OIDtype(&id)) return event;
    }
    // A ticket for an event outside events_ also ends here and looks the same to the caller as no
    // work at all.
    return nullptr;
  }

  QZBuildDictionary* entry(QZBuildEvent* event) {
    // Gives null once the event's entry has left the scope, so tests that need the entry after its
    // completion keep the pointer first.
    return scope_->getMatchingDictionaryObject(event);
  }

  // The link waits for the compile and the compile for the generator; the events for x.o and y.o
  // wait for nothing. Three of the five entries are therefore ready at the start.
  virtual std::vector<QZBuildEvent*> planned() { return {generator_, compile_, link_, x2o_, y2o_}; }
  virtual KYPart* requested() { return app_; }

  std::vector<QZBuildEvent*> events_;
  QZCBuilder* builder_ = nullptr;
  QZBuildScope* scope_ = nullptr;
  // The values are the pool, a name, the environment and the port. one_ and two_ differ by port
  // alone, other_ by its pool and windows_ by its environment.
  QZBServerInfo one_{"pool1", "UnNamed", "linux", "9001"};
  QZBServerInfo two_{"pool1", "UnNamed", "linux", "9002"};
  QZBServerInfo other_{"pool2", "UnNamed", "linux", "9003"};
  QZBServerInfo windows_{"pool1", "UnNamed", "windows", "9004"};
};

TEST_F(WorkTest, EntriesGoOnceToOneServerAndOnlyAfterWhatTheyWaitFor) {
  std::set<QZBuildEvent*> handed;
  QZBuildEvent* a = take(one_);
  QZBuildEvent* b = take(two_);
  QZBuildEvent* c = take(one_);
  ASSERT_TRUE(a && b && c);
  // Which server gets which entry is not fixed, so the three are compared as a set. An entry
  // handed out twice would make the set smaller and fail the comparison.
  handed = {a, b, c};
  EXPECT_EQ(handed, (std::set<QZBuildEvent*>{generator_, x2o_, y2o_}));
  EXPECT_EQ(take(two_), nullptr) << "compile waits for the generator, link for compile";
  EXPECT_EQ(take(other_), nullptr) << "another pool";
  EXPECT_EQ(take(windows_), nullptr) << "another environment";

  // one_ asked first and third, two_ second. A result is accepted only from the server that holds
  // the entry, so the test has to work out who got the generator.
  const QZBServerInfo& taker = a == generator_ || c == generator_ ? one_ : two_;
  scope_->markBuildDictComplete(entry(generator_), 1, nullptr, &taker);
  EXPECT_EQ(scope_->contains(generator_), 0);
  // Completing the generator took away the one thing the compile waited for. The link is still
  // held back, as the next line shows.
  EXPECT_EQ(take(two_), compile_);
  EXPECT_EQ(take(one_), nullptr);
  scope_->markBuildDictComplete(entry(compile_), 1, nullptr, &two_);
  EXPECT_EQ(take(one_), link_);
  ASSERT_EQ(wendrelProgressReports().size(), 2u);
  // The second report is the compile's. Of five entries the generator and the compile are done,
  // which leaves three: the link, x.o and y.o, all of them handed out but not finished.
  const WendrelProgressReport& done = wendrelProgressReports()[1];
  EXPECT_EQ(done.kind, WendrelProgressKind::kCompleted);
  EXPECT_EQ(done.port, "4711");
  EXPECT_EQ(done.clientHost, "client.example");
  EXPECT_EQ(done.outputs, "main.o");
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.remaining, 3);
  EXPECT_EQ(done.done, 2);
}

TEST_F(WorkTest, LateRepeatedForeignAndUnhandedResultsChangeNothing) {
  ASSERT_NE(take(one_), nullptr);
  QZBuildEvent* taken = x2o_;
  // The entry that one_ received is recognised by its running flag, since any of the three ready
  // ones may have been chosen.
  for (QZBuildEvent* event : {generator_, x2o_, y2o_}) {
    if (entry(event)->isRunning() != 0) taken = event;
  }
  scope_->markBuildDictComplete(entry(compile_), 1, nullptr);
  EXPECT_EQ(scope_->contains(compile_), 1) << "never handed out";
  scope_->markBuildDictComplete(entry(taken), 0, nullptr, &two_);
  EXPECT_EQ(scope_->contains(taken), 1) << "a foreign server";
  // Kept because the event no longer leads to its entry once the good result is taken, and the
  // repeated report below needs it.
  QZBuildDictionary* kept = entry(taken);
  scope_->markBuildDictComplete(kept, 1, nullptr, &one_);
  EXPECT_EQ(scope_->contains(taken), 0);
  const std::string good =
      status(link_ == taken ? app_ : (taken == generator_ ? gen_ : (taken == x2o_ ? xo_ : yo_)));
  scope_->markBuildDictComplete(kept, 0, nullptr, &one_);
  EXPECT_EQ(status(taken == generator_ ? gen_ : (taken == x2o_ ? xo_ : yo_)), good)
      << "a repeated failure report does not mark good outputs";
  // Four results were sent in and one was accepted, so just one report went out.
  EXPECT_EQ(wendrelProgressReports().size(), 1u);
}

TEST_F(WorkTest, AFailureWithAnExceptionMarksTheOutputsAndHaltsTheScope) {
  QZBuildEvent* taken = take(one_);
  ASSERT_NE(taken, nullptr);
  KYException exception("build", 2338, "R");
  // The result says 1 for success but comes with an exception, and the exception decides: the
  // report carries status 0 and the event has builder messages.
  scope_->markBuildDictComplete(entry(taken), 1, &exception, &one_);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u)
      << "the halt left nothing running, so the scope went";
  ASSERT_EQ(wendrelProgressReports().size(), 1u);
  EXPECT_EQ(wendrelProgressReports()[0].status, 0);
  EXPECT_EQ(taken->areThereBuilderMsgs(), 1);
}

TEST_F(WorkTest, ARequeuedEntryGoesAgainAndAHaltedScopeEmptiesAndGoes) {
  QZBuildEvent* taken = take(one_);
  ASSERT_NE(taken, nullptr);
  scope_->requeueScopeEvent(taken);
  EXPECT_EQ(entry(taken)->isRunning(), 0);
  // The entry is still in the scope but no server holds it, so even the server that had it before
  // is refused.
  scope_->markBuildDictComplete(entry(taken), 1, nullptr, &one_);
  EXPECT_EQ(scope_->contains(taken), 1) << "a handed-back entry is no longer the server's";
  scope_->_set_haltFlag(1);
  int recomputed = 0, timedOut = 0;
  // With nothing running, the halted scope drops all its entries on the next request for work and
  // goes with them.
  EXPECT_EQ(scope_->getWork(one_, &recomputed, &timedOut), nullptr);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u) << "the emptied scope went";
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
}

TEST_F(WorkTest, ATimedOutEntryGoesToWhoeverAsksAndOnlyItsNewServerIsHeard) {
  QZBuildEvent* taken = take(one_);
  ASSERT_NE(taken, nullptr);
  // A timeout of -1 makes the running entry overdue at once, without the test having to wait.
  builder_->_set_timeout(-1);
  int timedOut = 0;
  // other_ belongs to pool2 and gets nothing from this scope otherwise, but an overdue entry goes
  // to whichever server asks.
  EXPECT_EQ(take(other_, &timedOut), taken);
  EXPECT_EQ(timedOut, 1);
  // The takeover also changed whose result counts: the first server's success is ignored and the
  // entry stays until other_ reports.
  scope_->markBuildDictComplete(entry(taken), 1, nullptr, &one_);
  EXPECT_EQ(scope_->contains(taken), 1) << "the first server lost the job";
  scope_->markBuildDictComplete(entry(taken), 1, nullptr, &other_);
  EXPECT_EQ(scope_->contains(taken), 0);
}

TEST_F(WorkTest, AStaleScopeAsksOnceToBeRecomputed) {
  scope_->setRecomputeFlag(1);
  for (QZBuildEvent* event : {generator_, x2o_, y2o_}) {
    // The outputs of the three ready entries count as stale since they were queued, so none of
    // them may be handed out and the scope has nothing left to run.
    for (KYPart* output : {gen_, xo_, yo_}) output->setStaleSinceQueuedFlag(1);
    (void)event;
  }
  int recomputed = 0, timedOut = 0;
  EXPECT_EQ(scope_->getWork(one_, &recomputed, &timedOut), nullptr);
  EXPECT_EQ(recomputed, 1);
  // The flag goes from 1 to 2 as the request is passed to the caller. That is why the second call
  // answers 0: one server is asked to recompute, not each one that comes along.
  EXPECT_EQ(scope_->_get_recomputeFlag(), 2);
  EXPECT_EQ(scope_->getWork(one_, &recomputed, &timedOut), nullptr);
  EXPECT_EQ(recomputed, 0);
}

TEST_F(WorkTest, WasBuiltElsewhereFindsNothingWithoutCommonInputsAndKeepsTheContext) {
  // The search looks into other object versions, so it has to put the context back even when it
  // finds nothing.
  QZCOVersion* before = currentContext->getCurrentOVer();
  EXPECT_EQ(scope_->wasBuiltElsewhere(compile_), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), before);
}

}  // namespace
}  // namespace parts_test

namespace parts_test {
namespace {

// a.c changes while the scope waits: compile's output, queued, goes out of date as the change's
// spread sets it, and is stale since it was queued.
// Once nothing else can run, the scope asks to be planned again, and recompute replaces it by
// a new scope for the same request, forced as the old one was.
TEST_F(WorkTest, ASourceChangedWhileTheScopeWaitsMakesItPlannedAgain) {
  // Set on the old scope just to see that recompute() carries it over to the new one.
  scope_->_set_forcedFlag(1);
  object_->setBuildStatus(1, 0);
  EXPECT_EQ(scope_->_get_recomputeFlag(), 1) << pErrorHandler->getMsgBuffer();
  std::set<QZBuildEvent*> done;
  // The bound keeps the test from running on forever if the scope never stopped handing out
  // entries.
  for (int round = 0; round < 20; ++round) {
    QZBuildEvent* taken = take(one_);
    if (taken == nullptr) break;
    EXPECT_NE(taken, compile_) << "stale since it was queued";
    scope_->markBuildDictComplete(entry(taken), 1, nullptr, &one_);
    done.insert(taken);
  }
  // The compile was free to run once the generator was done, but its stale output held it back,
  // and the link waits behind it.
  EXPECT_EQ(done, (std::set<QZBuildEvent*>{generator_, x2o_, y2o_}));
  int recomputed = 0, timedOut = 0;
  EXPECT_EQ(scope_->getWork(one_, &recomputed, &timedOut), nullptr);
  EXPECT_EQ(scope_->_get_recomputeFlag(), 2);

  char host[kScopeHostSize], port[kScopePortSize], detail[kScopeDetailSize], path[520];
  int remaining = -1, finished = -1;
  // recompute() does away with the old scope, so from here on the test goes through fresh and no
  // longer through scope_.
  QZBuildScope* fresh =
      QZBuildScope::recompute(scope_, host, port, detail, &remaining, &finished, path);
  ASSERT_NE(fresh, nullptr) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), fresh);
  EXPECT_EQ(fresh->_get_forcedFlag(), 1) << "a forced build stays forced";
  EXPECT_EQ(fresh->_get_recomputeFlag(), 0);
  EXPECT_EQ(fresh->contains(compile_), 1);
  // The client's host and port and the requested part's path come back in the caller's buffers, so
  // that the caller can report on the new scope.
  EXPECT_STREQ(host, "client.example");
  EXPECT_STREQ(port, "4711");
  EXPECT_STREQ(path, "app");
  EXPECT_EQ(remaining, static_cast<int>(fresh->_get_scopeEvents()->cardinality()));
  EXPECT_EQ(finished, 0);
}

TEST_F(WorkTest, RecomputingForAPartThatWentFailsAndLeavesNoScope) {
  scope_->_set_buildFileId(&compile_->_get_OID()->OID);
  char host[kScopeHostSize], port[kScopePortSize], detail[kScopeDetailSize], path[520];
  int remaining = -1, finished = -1;
  // An identifier that belongs to no part stands for a requested part deleted while the scope
  // waited.
  const OIDstructure gone{1, 999999, 0, 0};
  scope_->_set_buildFileId(&gone);
  EXPECT_EQ(QZBuildScope::recompute(scope_, host, port, detail, &remaining, &finished, path),
            nullptr);
  EXPECT_GT(pErrorHandler->getErrorState(), 4);
  // The old scope goes even though no new one could be planned. If it stayed, the work area would
  // still have a current scope and could not start another build.
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), nullptr) << "the work area is free again";
  // The buffers were not initialised and remaining began at -1, so the empty text and the 0 were
  // written by the failing call itself.
  EXPECT_STREQ(host, "");
  EXPECT_EQ(remaining, 0);
}

}  // namespace
}  // namespace parts_test

namespace parts_test {
namespace {

constexpr const char* kReopenVariable = "KY_WORK_REOPEN_CHILD";

// A handed-out entry runs for server 9001 when the process ends.
TEST_F(WorkTest, AHandedOutEntryKeepsItsServerInANewProcess) {
  // Which ready entry a server gets is not fixed.
  ASSERT_NE(take(one_), nullptr);
  // The child gets the family name and nothing else, so the SID of the object version to enter is
  // left in a file beside it.
  std::ofstream(family_ + ".sid") << w1b_->getSID();
  ASSERT_TRUE(ky_test::commits());
  QZCContext::resetContext();
  // The databases are closed here before the child opens them. After this line only the family
  // name is used, not the persistent objects.
  ky_test::closeDatabases();
  EXPECT_TRUE(ky_test::childPasses("WorkReopenChild.*", kReopenVariable, family_));
}

class WorkReopenChild : public ky_test::ChildFamilyTest {
 protected:
  WorkReopenChild() : ChildFamilyTest(kReopenVariable) {}
};

TEST_F(WorkReopenChild, RefusesForeignReportsAndTakesTheServersOwnOnce) {
  std::ifstream in(std::string(family_) + ".sid");
  std::string sid;
  in >> sid;
  for (void* element : QZCOVersion::get_classExtent()->elements()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (sid != version->getSID()) continue;
    // The current build scope is looked up through the context, so this has to be set before
    // getCurrentBuildScope() is asked below.
    QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                           version);
  }
  createErrorHandler();
  wendrelClearProgressReports();
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  ASSERT_NE(scope, nullptr);
  QZBuildDictionary* running = nullptr;
  for (void* element : scope->_get_scopeEvents()->elements()) {
    auto* entry = static_cast<QZBuildDictionary*>(element);
    // One entry was handed out before the parent ended, so at most one can be found running.
    if (entry->isRunning() != 0) running = entry;
  }
  ASSERT_NE(running, nullptr);
  // The event is kept because the entry leaves the scope when its result is accepted, and the
  // checks after that ask by event.
  QZBuildEvent* taken = running->_get_key();
  QZBServerInfo one("pool1", "UnNamed", "linux", "9001");
  QZBServerInfo two("pool1", "UnNamed", "linux", "9002");
  // The server object is new but made of the same four values, and its identity text is what the
  // stored entry is compared with. A server is therefore recognised across processes.
  EXPECT_EQ(running->isTakenBy(one.identity().c_str()), 1);

  scope->markBuildDictComplete(running, 0, nullptr, &two);
  EXPECT_EQ(scope->contains(taken), 1) << "a foreign report";
  EXPECT_TRUE(wendrelProgressReports().empty());
  int recomputed = 0, timedOut = 0;
  // Two ready entries were left over by the parent, so the second server does get work, but not
  // the running entry.
  std::unique_ptr<QZBuildEventInfo> ticket(scope->getWork(two, &recomputed, &timedOut));
  ASSERT_NE(ticket, nullptr);
  EXPECT_NE(OIDtype(ticket->getBuildEventID()), OIDtype(taken->_get_id()))
      << "a running entry goes to no second server";
  scope->markBuildDictComplete(running, 1, nullptr, &one);
  EXPECT_EQ(scope->contains(taken), 0);
  EXPECT_EQ(wendrelProgressReports().size(), 1u);
  scope->markBuildDictComplete(running, 0, nullptr, &one);
  // The entry went with the first accepted result, so the later failure report finds nothing to
  // change and sends nothing.
  EXPECT_EQ(wendrelProgressReports().size(), 1u) << "a repeated report";
}

}  // namespace
}  // namespace parts_test

namespace parts_test {
namespace {

// x.o was built from x.c in w1b; w1c, checked out after it, has a version of x.c of its own with
// the same contents. Built alike elsewhere only with the same builder, stamp and parameters.
class CopyElsewhereTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    builder_ = make<QZCBuilder>();
    // The builder and the parameters belong to what is compared later, so they are set before the
    // output is built.
    x2o_->setBuilder(builder_);
    x2o_->setOutputFileParms("-O2");
    built(x2o_);
    seen(x_)->_set_sourceId(77);
    ASSERT_EQ(seen(xo_)->upToDate(nullptr), 1);
    w1c_ = w1b_->checkOutNewVersion(1, nullptr);
    ASSERT_NE(w1c_, nullptr);
    enter(w1c_);
    // w1c_ needs a version of x.c of its own, or both object versions would trivially share one
    // input. The source id 77 travels to the new version and marks the contents as the same.
    x_->materialize(nullptr, 2);
    ASSERT_NE(seen(x_), seen(x_, w1b_));
    ASSERT_EQ(seen(x_)->_get_sourceId(), 77);
    scope_ = newScope(w1_);
  }

  QZCBuilder* builder_ = nullptr;
  QZCOVersion* w1c_ = nullptr;
  QZBuildScope* scope_ = nullptr;
};

TEST_F(CopyElsewhereTest, CopiesFromTheObjectVersionWhereTheSameBuildWasMade) {
  testing::internal::CaptureStdout();
  const char* from = scope_->wasBuiltElsewhere(x2o_);
  // Capturing ends here, before the first assertion that could leave the test, so that a failure
  // does not leave the output captured.
  const std::string said = testing::internal::GetCapturedStdout();
  ASSERT_NE(from, nullptr);
  EXPECT_STREQ(from, w1b_->getSID());
  EXPECT_EQ(said, std::string("Do optimization - Copy from '") + w1b_->getSID() + "'!!!\n");
  // The build was found by looking from w1b_, but the caller must find itself in w1c_ again.
  EXPECT_EQ(currentContext->getCurrentOVer(), w1c_) << "the context is back";
}

TEST_F(CopyElsewhereTest, ABuildWithAnotherBuilderOrOtherParametersIsNotCopied) {
  x2o_->setOutputFileParms("-O0");
  EXPECT_EQ(scope_->wasBuiltElsewhere(x2o_), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), w1c_);
  // The old parameters are put back first, so that the second refusal can only come from the
  // different builder.
  x2o_->setOutputFileParms("-O2");
  x2o_->setBuilder(make<QZCBuilder>());
  EXPECT_EQ(scope_->wasBuiltElsewhere(x2o_), nullptr);
  EXPECT_EQ(currentContext->getCurrentOVer(), w1c_);
}

}  // namespace
}  // namespace parts_test

namespace parts_test {
namespace {

// Shared by the scenario test and its child; the child fixture has to be given the same name as
// childPasses().
constexpr const char* kScenarioVariable = "KY_WORK_SCENARIO_CHILD";

// The outputs of the ten events, in the order of ScopeTest::tenEvents.
const std::vector<std::string> kOutputs{"gen.h", "main.o", "app", "x.o",   "y.o",
                                        "tbl.h", "p.o",    "q.o", "lib.a", "dist.tar"};

// The servers that ask for work: two of pool1 and one of pool2.
struct Servers {
  QZBServerInfo one{"pool1", "UnNamed", "linux", "9001"};
  QZBServerInfo two{"pool1", "UnNamed", "linux", "9002"};
  QZBServerInfo other{"pool2", "UnNamed", "linux", "9003"};

  // Null for any text that is not one of the three ports. The child test uses this to tell running
  // entries from those that are "done", "ready" or "waits".
  QZBServerInfo* byPort(const std::string& port) {
    for (QZBServerInfo* server : {&one, &two, &other}) {
      if (port == server->getRemotePort()) return server;
    }
    return nullptr;
  }
};

// Where each output's event stands: "done" once its entry went, "waits" while it waits for
// another, "ready" while no server has it, and the port of the server that runs it.
using HandOut = std::map<std::string, std::string>;

// events[i] is filed under kOutputs[i], so the events must come in that order. A missing entry
// counts as done, and a running one shows its server's port in place of "ready".
HandOut handOut(QZBuildScope* scope, const std::vector<QZBuildEvent*>& events, Servers& servers) {
  HandOut state;
  for (size_t i = 0; i < events.size(); ++i) {
    QZBuildDictionary* entry = scope->getMatchingDictionaryObject(events[i]);
    std::string what = entry == nullptr                 ? "done"
                       : entry->valueCardinality() != 0 ? "waits"
                                                        : "ready";
    if (entry != nullptr && entry->isRunning() != 0) {
      // Stays "?" if the entry runs for a server outside the three, which then matches no expected
      // state.
      what = "?";
      for (QZBServerInfo* server : {&servers.one, &servers.two, &servers.other}) {
        if (entry->isTakenBy(server->identity().c_str()) != 0) what = server->getRemotePort();
      }
    }
    state[kOutputs[i]] = what;
  }
  return state;
}

// The scope over the ten-event graph, handed out to the servers step by step. After each step
// the hand-out is what the steps so far made it, and nothing runs or waits for nothing before
// every event it waited for at the start is done.
class HandOutScenarioTest : public WorkTest {
 protected:
  void SetUp() override {
    // The base set-up calls the overridden planned() and requested(), so the scope already holds
    // the ten events when it returns.
    WorkTest::SetUp();
    // A failed ASSERT in the base set-up leaves only that function, so it has to be asked for here
    // before scope_ is used.
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < events_.size(); ++i) {
      // What an entry waits for shrinks as others finish. The state at the start is kept, so that
      // check() can later judge each release against the full list.
      waitedFor_[events_[i]] = waits(scope_, events_[i]);
      expected_[kOutputs[i]] = waitedFor_[events_[i]].empty() ? "ready" : "waits";
    }
    // Only y.o's builder lets its job time out.
    slow_ = make<QZCBuilder>();
    // With a builder of its own, y.o can be made overdue without touching the timeout of the other
    // nine.
    slow_->_set_environment("linux");
    slow_->_set_timeout(10);
    y2o_->setBuilder(slow_);
  }

  // The order must be that of kOutputs, since events and outputs are matched by index throughout.
  std::vector<QZBuildEvent*> planned() override { return tenEvents(); }
  KYPart* requested() override { return dist_; }

  std::string outputOf(QZBuildEvent* event) const {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return kOutputs[i];
    }
    return "?";
  }

  // Compares the whole hand-out with the test's own model, then checks independently of that model
  // that each ready or running entry had everything it waited for at the start done. A mistake in
  // the model alone could thus not hide an early release.
  void check(const char* step) {
    SCOPED_TRACE(step);
    const HandOut now = handOut(scope_, events_, servers_);
    EXPECT_EQ(now, expected_);
    for (QZBuildEvent* event : events_) {
      if (now.at(outputOf(event)) == "waits" || now.at(outputOf(event)) == "done") continue;
      for (const void* before : waitedFor_[event]) {
        EXPECT_EQ(now.at(outputOf(static_cast<QZBuildEvent*>(const_cast<void*>(before)))), "done")
            << outputOf(event) << " was released early";
      }
    }
  }

  // Servers one and two ask in turn until neither gets anything; each entry goes to one.
  std::set<QZBuildEvent*> handOutAll() {
    std::set<QZBuildEvent*> taken;
    // Ends after a round in which both servers came away empty. Each entry taken is running from
    // then on, so the rounds run out.
    for (bool any = true; any;) {
      any = false;
      for (QZBServerInfo* server : {&servers_.one, &servers_.two}) {
        QZBuildEvent* event = take(*server);
        if (event == nullptr) continue;
        any = true;
        EXPECT_TRUE(taken.insert(event).second) << outputOf(event) << " handed out twice";
        EXPECT_EQ(expected_[outputOf(event)], "ready") << outputOf(event);
        // The model now holds the server's port for this output, and takerOf() later reads it from
        // there.
        expected_[outputOf(event)] = server->getRemotePort();
      }
    }
    // Asked last, when everything ready is already out, so pool2 could get something only by
    // taking a running entry.
    EXPECT_EQ(take(servers_.other), nullptr) << "pool2 gets no entry of a pool1 scope";
    return taken;
  }

  // Valid only while the model holds a port for the event. For "ready", "waits" or "done" byPort()
  // gives null and there is nothing to refer to.
  QZBServerInfo& takerOf(QZBuildEvent* event) {
    return *servers_.byPort(expected_[outputOf(event)]);
  }
  QZBServerInfo& notTakerOf(QZBuildEvent* event) {
    return &takerOf(event) == &servers_.one ? servers_.two : servers_.one;
  }

  void complete(QZBuildEvent* event) {
    // Must come before the model changes, because takerOf() reads the port that the next line
    // overwrites with "done".
    scope_->markBuildDictComplete(entry(event), 1, nullptr, &takerOf(event));
    expected_[outputOf(event)] = "done";
  }

  // The steps up to a requeued entry handed out again: four entries out to two servers, a
  // foreign report refused, a completion, an optimisation, a timeout taken over by pool2, the
  // next round handed out, and a requeue.
  void handOutCompleteOptimiseTimeOutAndRequeue() {
    check("planned");
    EXPECT_EQ(handOutAll(), (std::set<QZBuildEvent*>{generator_, x2o_, y2o_, tables_}));
    for (const char* port : {"9001", "9002"}) {
      // Four entries were ready and two servers asked in turn, so each of them holds two.
      EXPECT_EQ(std::count_if(expected_.begin(), expected_.end(),
                              [port](const auto& state) { return state.second == port; }),
                2)
          << "servers that ask in turn take in turn";
    }
    check("first round");

    scope_->markBuildDictComplete(entry(generator_), 0, nullptr, &notTakerOf(generator_));
    check("a foreign failure report");
    complete(generator_);
    // main.o waited for gen.h alone, so its state in the model changes along with the completion.
    expected_["main.o"] = "ready";
    check("gen.h built");

    char from[] = "W1.a";
    // A copied output ends an entry just as a built one does, and the same rule holds: a server
    // that does not hold the entry is ignored.
    scope_->markBuildDictOptimized(entry(tables_), from, &notTakerOf(tables_));
    check("a foreign optimisation");
    scope_->markBuildDictOptimized(entry(tables_), from, &takerOf(tables_));
    expected_["tbl.h"] = "done";
    // p.o and q.o both waited for tbl.h, and a copied tbl.h releases them like a built one.
    expected_["p.o"] = expected_["q.o"] = "ready";
    check("tbl.h copied");
    ASSERT_FALSE(wendrelProgressReports().empty());
    EXPECT_EQ(wendrelProgressReports().back().kind, WendrelProgressKind::kOptimized);

    slow_->_set_timeout(-1);
    // Kept before the takeover. Once the model says 9003, takerOf() would give the new server and
    // the late report could no longer be sent in the old one's name.
    QZBServerInfo& lost = takerOf(y2o_);
    int timedOut = 0;
    EXPECT_EQ(take(servers_.other, &timedOut), y2o_);
    EXPECT_EQ(timedOut, 1);
    // Restored straight away, or y.o would be overdue again at the next request and could be
    // handed on once more.
    slow_->_set_timeout(10);
    expected_["y.o"] = "9003";
    scope_->markBuildDictComplete(entry(y2o_), 1, nullptr, &lost);
    check("y.o timed out, its first server is no longer heard");
    complete(y2o_);
    check("y.o built by pool2");

    EXPECT_EQ(handOutAll(), (std::set<QZBuildEvent*>{compile_, p2o_, q2o_}));
    check("second round");
    // Taken before the requeue for the same reason as above: a "ready" entry has no server to look
    // up.
    QZBServerInfo& first = takerOf(p2o_);
    scope_->requeueScopeEvent(p2o_);
    expected_["p.o"] = "ready";
    scope_->markBuildDictComplete(entry(p2o_), 1, nullptr, &first);
    check("p.o requeued, its server's report refused");
    // Only p.o is free; x.o, main.o and q.o are still running, so nothing else may be handed out
    // here.
    EXPECT_EQ(handOutAll(), (std::set<QZBuildEvent*>{p2o_}));
    check("p.o handed out again");
  }

  Servers servers_;
  QZCBuilder* slow_ = nullptr;
  // For each event, what it waited for when the scope started; not changed afterwards.
  std::map<QZBuildEvent*, Events> waitedFor_;
  // The test's own account of the hand-out. Each step updates it by hand, apart from the scope,
  // and check() compares the two.
  HandOut expected_;
};

TEST_F(HandOutScenarioTest, TenEventsHandedOutCompletedRecomputedAndCancelled) {
  handOutCompleteOptimiseTimeOutAndRequeue();
  if (HasFatalFailure()) return;
  // These four are the entries still running after the shared steps. With them done, only app,
  // lib.a and dist.tar are left in the scope.
  for (QZBuildEvent* event : {x2o_, compile_, q2o_, p2o_}) complete(event);
  expected_["app"] = expected_["lib.a"] = "ready";
  check("the compiles built");

  // x.c changes after x.o was built: lib.a, queued, goes out of date and is stale since it was
  // queued, so it is no longer handed out; once app is built nothing can run.
  lib_->setBuildStatus(1, 0);
  EXPECT_EQ(scope_->_get_recomputeFlag(), 1) << pErrorHandler->getMsgBuffer();
  // lib.a is ready by its dependencies but stale, so the servers get the link and nothing else.
  EXPECT_EQ(handOutAll(), (std::set<QZBuildEvent*>{link_}));
  complete(link_);
  check("app built, lib.a held back");
  int recomputed = 0, timedOut = 0;
  // dist.tar is still waiting and lib.a is held back, so nothing can run and the flag moves on
  // from 1 to 2.
  EXPECT_EQ(scope_->getWork(servers_.one, &recomputed, &timedOut), nullptr);
  EXPECT_EQ(scope_->_get_recomputeFlag(), 2);

  char host[kScopeHostSize], port[kScopePortSize], detail[kScopeDetailSize], path[520];
  int remaining = -1, finished = -1;
  QZBuildScope* fresh =
      QZBuildScope::recompute(scope_, host, port, detail, &remaining, &finished, path);
  ASSERT_NE(fresh, nullptr) << pErrorHandler->getMsgBuffer();
  EXPECT_STREQ(path, "dist.tar");
  // take() and entry() go through scope_, so it has to follow to the new scope before they are
  // used again.
  scope_ = fresh;
  const Events planned = keys(fresh);
  EXPECT_EQ(planned.count(archive_), 1u);
  EXPECT_EQ(planned.count(package_), 1u);
  EXPECT_EQ(remaining, static_cast<int>(planned.size()));
  EXPECT_EQ(waits(fresh, package_).count(archive_), 1u);

  // Cancelling: the halted scope hands out nothing more and drops what does not run; the
  // running entry is still heard, and with it the scope goes.
  QZBuildEvent* running = take(servers_.two);
  ASSERT_NE(running, nullptr);
  fresh->_set_haltFlag(1);
  EXPECT_EQ(fresh->getWork(servers_.one, &recomputed, &timedOut), nullptr);
  // The halted scope drops what was waiting or ready, but the entry that runs stays, because its
  // server will still report.
  EXPECT_EQ(keys(fresh), Events{running});
  EXPECT_EQ(status(dist_), "out_of_date");
  // The last entry leaves with this result, and the halted scope, now empty, goes too and frees
  // the work area.
  fresh->markBuildDictComplete(entry(running), 1, nullptr, &servers_.two);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), nullptr);
}

// The mid-scenario hand-out survives the process: a new one finds every entry where it was,
// refuses a foreign report, hands out nothing running, and releases app and lib.a as the
// running entries' own servers report them.
TEST_F(HandOutScenarioTest, TheHandOutIsTheSameInANewProcess) {
  handOutCompleteOptimiseTimeOutAndRequeue();
  if (HasFatalFailure()) return;
  {
    // The inner block closes the file before the child is started. The first line is the SID, each
    // further line an output and its state with a tab between them.
    std::ofstream out(family_ + ".handout");
    out << w1b_->getSID() << "\n";
    for (const auto& [output, state] : expected_) out << output << "\t" << state << "\n";
  }
  ASSERT_TRUE(ky_test::commits());
  QZCContext::resetContext();
  ky_test::closeDatabases();
  EXPECT_TRUE(ky_test::childPasses("HandOutChild.*", kScenarioVariable, family_));
}

class HandOutChild : public ky_test::ChildFamilyTest {
 protected:
  HandOutChild() : ChildFamilyTest(kScenarioVariable) {}
};

TEST_F(HandOutChild, FindsTheHandOutAsItWasLeft) {
  std::ifstream in(std::string(family_) + ".handout");
  std::string sid;
  std::getline(in, sid);
  HandOut expected;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first tab: the output's name before it becomes the key, the rest of the line
    // the state.
    expected[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  }
  for (void* element : QZCOVersion::get_classExtent()->elements()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (sid != version->getSID()) continue;
    QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                           version);
  }
  createErrorHandler();
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  ASSERT_NE(scope, nullptr);
  std::vector<QZBuildEvent*> events;
  // Walks kOutputs so that the events come out in the order handOut() expects. Each event is found
  // from the part it generates, since no pointers carry over from the parent.
  for (const std::string& output : kOutputs) {
    KYPart* part = partNamed(output.c_str());
    ASSERT_NE(part, nullptr) << output;
    events.push_back(part->answerGeneratedByBuildEvent());
  }
  Servers servers;
  // Everything below builds on this state, so a difference ends the test here.
  ASSERT_EQ(handOut(scope, events, servers), expected);

  QZBuildDictionary* compile = scope->getMatchingDictionaryObject(events[1]);
  QZBServerInfo* owner = servers.byPort(expected["main.o"]);
  ASSERT_NE(owner, nullptr);
  // main.o is running, but the report comes from a server that does not hold it, so the hand-out
  // must stay exactly as it was left.
  scope->markBuildDictComplete(compile, 1, nullptr,
                               owner == &servers.one ? &servers.two : &servers.one);
  EXPECT_EQ(handOut(scope, events, servers), expected) << "a foreign report";
  int recomputed = 0, timedOut = 0;
  for (QZBServerInfo* server : {&servers.one, &servers.two, &servers.other}) {
    // The entries still in the scope are either running or waiting, so no server gets anything,
    // whichever pool it belongs to.
    EXPECT_EQ(scope->getWork(*server, &recomputed, &timedOut), nullptr);
  }
  for (size_t i = 0; i < events.size(); ++i) {
    // Only states that are a port give a server here. At this point those are main.o, x.o, p.o and
    // q.o, and each result is sent in the name of the server that holds the entry.
    if (QZBServerInfo* server = servers.byPort(expected[kOutputs[i]])) {
      scope->markBuildDictComplete(scope->getMatchingDictionaryObject(events[i]), 1, nullptr,
                                   server);
      expected[kOutputs[i]] = "done";
    }
  }
  // With those four done, app and lib.a have nothing left to wait for, while dist.tar keeps its
  // "waits".
  expected["app"] = expected["lib.a"] = "ready";
  EXPECT_EQ(handOut(scope, events, servers), expected);
}

}  // namespace
}  // namespace parts_test
