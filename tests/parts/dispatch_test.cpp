// Two dispatcher processes work off one queued scope of ten events: each takes entries for a
// build server of its own and reports them done, each step its own transaction. Every entry is
// done exactly once, none is lost, and the scope is gone at the end; the parent, which planned
// the scope and closed its databases first, checks the outcome in the databases as the
// children left them. Four dispatcher processes then take each other's timed-out jobs over,
// each asking for the request of every job it gets: a late ticket, of a job taken over, handed
// back or built, neither asks for a request nor reports.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/exceptions.h"
#include "objectstore/transaction.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "scope_test.h"
#include "support/family.h"
#include "wendrel/progress.h"

extern char** environ;

namespace parts_test {
namespace {

constexpr const char* kFamilyVariable = "KY_DISPATCH_CHILD";
constexpr const char* kPortVariable = "KY_DISPATCH_PORT";
constexpr int kEvents = 10;

std::string sidFile(const std::string& family) {
  return family + ".sid";
}

std::string doneFile(const std::string& family, const std::string& port) {
  return family + ".done." + port;
}

// Starts this program on the child tests that filter names, with the family in the variable
// and the server's port.
pid_t startChild(const char* filter, const char* variable, const std::string& family,
                 const std::string& port) {
  std::vector<std::string> texts{std::string(variable) + "=" + family,
                                 std::string(kPortVariable) + "=" + port};
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (std::string& text : texts) environment.push_back(text.data());
  environment.push_back(nullptr);
  static char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::string selected = std::string("--gtest_filter=") + filter;
  char* arguments[] = {self, selected.data(), nullptr};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execve(self, arguments, environment.data());
    _exit(127);
  }
  return child;
}

pid_t startDispatcher(const std::string& family, const std::string& port) {
  return startChild("DispatcherChild.*", kFamilyVariable, family, port);
}

std::string tookFile(const std::string& family, const std::string& port) {
  return family + ".took." + port;
}

bool exists(const std::string& path) {
  return std::ifstream(path).good();
}

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DispatchTest : public ScopeTest {};

TEST_F(DispatchTest, TwoDispatcherProcessesDoEachEntryOnce) {
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_environment("linux");
  builder->_set_timeout(10);
  const std::vector<QZBuildEvent*> events = tenEvents();
  ASSERT_EQ(events.size(), static_cast<size_t>(kEvents));
  QZBuildScope* scope = newScope(w1_);
  for (QZBuildEvent* event : events) {
    event->setBuilder(builder);
    scope->addScopeEvent(event, 0);
  }
  ASSERT_EQ(scope->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(waits(scope, package_), (Events{link_, archive_}));
  std::ofstream(sidFile(family_)) << w1b_->getSID();
  ASSERT_TRUE(ky_test::commits());
  QZCContext::resetContext();
  ky_test::closeDatabases();

  const pid_t first = startDispatcher(family_, "9001");
  const pid_t second = startDispatcher(family_, "9002");
  for (pid_t child : {first, second}) {
    int status = -1;
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dispatcher " << child;
  }
  const std::vector<std::string> one = linesOf(doneFile(family_, "9001"));
  const std::vector<std::string> two = linesOf(doneFile(family_, "9002"));
  std::set<std::string> all(one.begin(), one.end());
  all.insert(two.begin(), two.end());
  EXPECT_EQ(one.size() + two.size(), static_cast<size_t>(kEvents)) << "no entry done twice";
  EXPECT_EQ(all.size(), static_cast<size_t>(kEvents)) << "no entry lost";
  EXPECT_FALSE(one.empty());
  EXPECT_FALSE(two.empty());

  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u) << "the done scope went";
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
}

class DispatcherChild : public ky_test::ChildFamilyTest {
 protected:
  DispatcherChild() : ChildFamilyTest(kFamilyVariable) {}

  void enterWorkArea(const std::string& sid) {
    for (void* element : QZCOVersion::get_classExtent()->elements()) {
      auto* version = static_cast<QZCOVersion*>(element);
      if (sid != version->getSID()) continue;
      QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                             version);
    }
  }
};

// Takes an entry, then reports it done on its next turn, until the queue is empty. What a
// transaction found is kept only once it committed: a restarted one runs again from the start.
// The first entry is held until the other dispatcher has taken one too (four are ready at the
// start), so that both take part however the two processes are scheduled.
TEST_F(DispatcherChild, WorksOffTheQueue) {
  os_transaction::get_current()->abort();
  createErrorHandler();
  const std::string port = std::getenv(kPortVariable);
  std::ifstream in(sidFile(family_));
  std::string sid;
  in >> sid;
  const std::string other = port == "9001" ? "9002" : "9001";
  QZBServerInfo server("pool1", "UnNamed", "linux", port.c_str());
  bool tookOne = false;
  std::ofstream out(doneFile(family_, port));
  bool holding = false;
  OIDstructure held{};
  bool finished = false;
  for (int round = 0; round < 10000 && !finished; ++round) {
    bool nowHolding = holding;
    OIDstructure nowHeld = held;
    std::string done;
    try {
      os_run_transaction("dispatch:1:ROUND", os_transaction::update, [&] {
        nowHolding = holding;
        nowHeld = held;
        done.clear();
        enterWorkArea(sid);
        QZBJobQ* queue = QZBJobQ::getJobQ();
        os_cursor* cursor = queue->createJobQIterator();
        QZBuildScope* scope = queue->getFirstBuildScope(cursor);
        queue->deleteJobQIterator(cursor);
        finished = scope == nullptr;
        if (finished) return;
        if (nowHolding) {
          auto* event = static_cast<QZBuildEvent*>(KYPart::getById(&nowHeld));
          QZBuildDictionary* entry = scope->getMatchingDictionaryObject(event);
          ASSERT_NE(entry, nullptr);
          ASSERT_EQ(entry->isTakenBy(server.identity().c_str()), 1);
          done = OIDtype(&nowHeld).asString();
          scope->markBuildDictComplete(entry, 1, nullptr, &server);
          nowHolding = false;
          return;
        }
        int recomputed = 0, timedOut = 0;
        std::unique_ptr<QZBuildEventInfo> ticket(scope->getWork(server, &recomputed, &timedOut));
        ASSERT_EQ(timedOut, 0);
        if (ticket == nullptr) return;
        nowHolding = true;
        nowHeld = ticket->getBuildEventID();
      });
    } catch (const err_too_many_retries&) {
      continue;
    }
    holding = nowHolding;
    held = nowHeld;
    if (holding && !tookOne) {
      tookOne = true;
      std::ofstream(tookFile(family_, port)) << "took\n";
      for (int wait = 0; wait < 20000 && !exists(tookFile(family_, other)); ++wait) usleep(500);
    }
    if (!done.empty()) out << done << "\n" << std::flush;
    if (!finished && !holding && done.empty()) usleep(1000);
  }
  EXPECT_TRUE(finished);
  os_transaction::begin();
}

}  // namespace
}  // namespace parts_test

namespace parts_test {
namespace {

constexpr const char* kTakeOverVariable = "KY_TAKEOVER_CHILD";
constexpr int kCompiles = 12;
const char* const kTakeOverPorts[] = {"9001", "9002", "9003", "9004"};

std::string heldFile(const std::string& family) {
  return family + ".held";
}

std::string takeOversFile(const std::string& family, const std::string& port) {
  return family + ".takeovers." + port;
}

void enterObjectVersion(const std::string& sid) {
  for (void* element : QZCOVersion::get_classExtent()->elements()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (sid != version->getSID()) continue;
    QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                           version);
  }
}

std::string objectName(int compile) {
  return "c" + std::to_string(compile) + ".o";
}

// Twelve compiles c0.c to c0.o ... and the link of their objects into prog, queued for prog.
// Each compile's job times out at once (timeout -1), so that whichever dispatcher asks next
// takes it over; the link's does not. Server 9001 holds a compile's job from the start, and four
// dispatcher processes, each asking for the request of every job it gets, work off the scope.
// Every event is built once, by the last server that took it over, and every output ends good
// and up to date: no late request marks a built output in progress again.
TEST_F(DispatchTest, FourDispatchersTakingOverEachOthersJobsBuildEachEventOnce) {
  QZCBuilder* quick = make<QZCBuilder>();
  QZCBuilder* steady = make<QZCBuilder>();
  for (QZCBuilder* builder : {quick, steady}) {
    builder->_set_environment("linux");
    builder->_set_rcValue("0");
    builder->_set_goodRCEvaluator("==");
  }
  quick->_set_timeout(-1);
  steady->_set_timeout(10);
  KYPart* prog = named("prog");
  QZBuildEvent* link = newBuildEvent();
  ASSERT_NE(prog->addGeneratesInfo(link), nullptr);
  link->setBuilder(steady);
  QZBuildScope* scope = newScope(w1_, nullptr, prog);
  ASSERT_EQ(scope->addScopeEvent(link, 0), 0);
  std::multiset<std::string> expected{"prog"};
  for (int i = 0; i < kCompiles; ++i) {
    KYPart* object = named(objectName(i).c_str());
    QZBuildEvent* compile = eventOf({named(("c" + std::to_string(i) + ".c").c_str())}, {object});
    compile->setBuilder(quick);
    ASSERT_NE(object->addTransformedByInfo(link), nullptr);
    ASSERT_EQ(scope->addScopeEvent(compile, 0), 0);
    expected.insert(objectName(i));
  }
  ASSERT_EQ(scope->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();

  // 9001's dispatcher writes its ticket down, the start time as packed text, for its next run.
  QZBServerInfo first("pool1", "UnNamed", "linux", "9001");
  int recomputed = 0, timedOut = 0;
  std::unique_ptr<QZBuildEventInfo> held(scope->getWork(first, &recomputed, &timedOut));
  ASSERT_NE(held, nullptr);
  std::unique_ptr<char[]> heldStart(held->getStartTime().asString());
  std::ofstream(heldFile(family_)) << OIDtype(held->getBuildEventID()).asString() << "\n"
                                   << heldStart.get() << "\n"
                                   << held->getReleaseName() << "\n"
                                   << held->getWorkAreaName() << "\n"
                                   << OIDtype(held->getScope()).asString() << "\n";
  const std::string sid = w1b_->getSID();
  std::ofstream(sidFile(family_)) << sid;
  ASSERT_TRUE(ky_test::commits());
  QZCContext::resetContext();
  ky_test::closeDatabases();

  std::vector<pid_t> children;
  for (const char* port : kTakeOverPorts) {
    children.push_back(startChild("TakeOverChild.*", kTakeOverVariable, family_, port));
  }
  std::multiset<std::string> done;
  int takeOvers = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    int status = -1;
    ASSERT_GT(children[i], 0);
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dispatcher " << i;
    for (const std::string& output : linesOf(doneFile(family_, kTakeOverPorts[i]))) {
      done.insert(output);
    }
    for (const std::string& count : linesOf(takeOversFile(family_, kTakeOverPorts[i]))) {
      takeOvers += std::stoi(count);
    }
    std::remove(doneFile(family_, kTakeOverPorts[i]).c_str());
    std::remove(takeOversFile(family_, kTakeOverPorts[i]).c_str());
  }
  std::remove(heldFile(family_).c_str());
  std::remove(sidFile(family_).c_str());
  EXPECT_EQ(done, expected) << "each event built once";
  EXPECT_GE(takeOvers, 1) << "9001's job went to another server";

  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
  enterObjectVersion(sid);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u) << "the done scope went";
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
  for (const std::string& output : expected) {
    KYPart* part = partNamed(output.c_str());
    ASSERT_NE(part, nullptr) << output;
    EXPECT_EQ(status(part), "success") << output;
    EXPECT_EQ(seen(part)->upToDate(nullptr), 1) << output;
  }
}

class TakeOverChild : public ky_test::ChildFamilyTest {
 protected:
  TakeOverChild() : ChildFamilyTest(kTakeOverVariable) {}

  void SetUp() override {
    ChildFamilyTest::SetUp();
    if (family_ == nullptr || HasFatalFailure()) return;
    os_transaction::get_current()->abort();
    createErrorHandler();
    wendrelClearProgressReports();
    std::ifstream(sidFile(family_)) >> sid_;
    port_ = std::getenv(kPortVariable);
    server_ = std::make_unique<QZBServerInfo>("pool1", "UnNamed", "linux", port_.c_str());
  }

  // Runs the work in an update transaction of its own in the work area, as often as it takes
  // to commit.
  template <class Work>
  void inWorkArea(Work&& work) {
    for (int attempt = 0;; ++attempt) {
      try {
        os_run_transaction("takeover:1:DISPATCH", os_transaction::update, [&] {
          enterObjectVersion(sid_);
          work();
        });
        return;
      } catch (const err_too_many_retries&) {
        if (attempt == 1000) throw;
        usleep(1000);
      }
    }
  }

  // A ticket's member, again when its own transaction gave up: nothing of that one stayed.
  template <class Member>
  int asOften(Member&& member) {
    for (int attempt = 0;; ++attempt) {
      try {
        return member();
      } catch (const err_too_many_retries&) {
        if (attempt == 1000) throw;
        usleep(1000);
      }
    }
  }

  // The next job for the server, or null; finished once the scope is gone.
  std::unique_ptr<QZBuildEventInfo> take(bool* finished, int* timedOut) {
    std::unique_ptr<QZBuildEventInfo> ticket;
    inWorkArea([&] {
      ticket.reset();
      QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
      *finished = scope == nullptr;
      int recomputed = 0;
      if (scope != nullptr) ticket.reset(scope->getWork(*server_, &recomputed, timedOut));
    });
    return ticket;
  }

  // The request of the ticket: 0 when one was made (and is released again, no agent runs it).
  int request(QZBuildEventInfo& ticket) {
    _tTranslateRequest* out = reinterpret_cast<_tTranslateRequest*>(1);
    const int result = asOften([&] { return ticket.asPacket(&out, server_.get(), 0); });
    EXPECT_EQ(result == 0, out != nullptr);
    if (out != nullptr) freeTranslateRequest(out);
    return result;
  }

  // The outputs of the completion that the ticket's success report made count, or nothing.
  std::string complete(QZBuildEventInfo& ticket) {
    const size_t before = wendrelProgressReports().size();
    asOften([&] { return ticket.markComplete(1, nullptr, server_.get()); });
    if (wendrelProgressReports().size() == before) return "";
    const WendrelProgressReport& report = wendrelProgressReports().back();
    EXPECT_EQ(report.kind, WendrelProgressKind::kCompleted);
    EXPECT_EQ(report.status, 1);
    return report.outputs;
  }

  // The job the parent took for 9001, from the ticket it wrote down: once another server took
  // it over and built it, its request and its results change nothing.
  void settleHeldJob() {
    std::ifstream in(heldFile(family_));
    std::string event, start, release, workArea, scope;
    in >> event >> start >> release >> workArea >> scope;
    std::unique_ptr<QZBuildEventInfo> held;
    OIDtype scopeId(scope.c_str());
    OIDstructure id = OIDtype(event.c_str()).OID;
    inWorkArea([&] {
      held = std::make_unique<QZBuildEventInfo>(static_cast<QZBuildEvent*>(KYPart::getById(&id)),
                                                QZBTimeStamp(start.c_str(), "packed"),
                                                release.data(), workArea.data(), 2, &scopeId);
    });
    bool built = false;
    for (int wait = 0; wait < 100000 && !built; ++wait) {
      inWorkArea([&] {
        QZBuildScope* current = QZBuildScope::getCurrentBuildScope();
        built = current == nullptr ||
                current->contains(static_cast<QZBuildEvent*>(KYPart::getById(&id))) == 0;
      });
      if (!built) usleep(200);
    }
    ASSERT_TRUE(built) << "the job was never taken over";
    EXPECT_EQ(request(*held), 1);
    EXPECT_EQ(complete(*held), "");
    EXPECT_EQ(asOften([&] { return held->reQueue(server_.get()); }), 0);
    EXPECT_TRUE(wendrelProgressReports().empty());
    inWorkArea([&] {
      os_set& outputs =
          static_cast<QZBuildEvent*>(KYPart::getById(&id))->answerOutputBuildObjects();
      for (void* output : outputs.elements()) {
        EXPECT_EQ(status(static_cast<KYPart*>(output)), "success");
      }
      delete &outputs;
    });
  }

  std::string sid_;
  std::string port_;
  std::unique_ptr<QZBServerInfo> server_;
};

// Takes a job, asks for its request, reports it built, until the scope is gone; 9001 first
// settles the job it holds. The first request is handed back (and its report then refused).
// A job lost to another server (its request or its report refused) is let go, and the
// dispatcher waits a little, longer the higher its port, before it asks again.
TEST_F(TakeOverChild, WorksOffTheQueue) {
  if (port_ == "9001") settleHeldJob();
  if (HasFatalFailure()) return;
  std::ofstream out(doneFile(family_, port_));
  const useconds_t pause = 2000u * static_cast<useconds_t>(port_.back() - '0');
  int takeOvers = 0;
  bool handedBack = false;
  bool finished = false;
  for (int round = 0; round < 20000 && !finished; ++round) {
    int timedOut = 0;
    std::unique_ptr<QZBuildEventInfo> ticket = take(&finished, &timedOut);
    if (ticket == nullptr) {
      if (!finished) usleep(500);
      continue;
    }
    takeOvers += timedOut;
    if (request(*ticket) != 0) {
      usleep(pause);
      continue;
    }
    if (!handedBack) {
      handedBack = true;
      asOften([&] { return ticket->reQueue(server_.get()); });
      EXPECT_EQ(complete(*ticket), "") << "a job handed back";
      continue;
    }
    const std::string built = complete(*ticket);
    if (built.empty()) {
      usleep(pause);
      continue;
    }
    out << built << "\n" << std::flush;
  }
  EXPECT_TRUE(finished);
  std::ofstream(takeOversFile(family_, port_)) << takeOvers << "\n";
}

}  // namespace
}  // namespace parts_test
