// Two dispatcher processes work off one queued scope of ten events: each takes entries for a
// build server of its own and reports them done, each step its own transaction. Every entry is
// done exactly once, none is lost, and the scope is gone at the end; the parent, which planned
// the scope and closed its databases first, checks the outcome in the databases as the
// children left them.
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
#include "scope_test.h"
#include "support/family.h"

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

// Starts this program on the dispatcher test with the family and the server's port.
pid_t startDispatcher(const std::string& family, const std::string& port) {
  std::vector<std::string> texts{std::string(kFamilyVariable) + "=" + family,
                                 std::string(kPortVariable) + "=" + port};
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (std::string& text : texts) environment.push_back(text.data());
  environment.push_back(nullptr);
  static char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::string filter = "--gtest_filter=DispatcherChild.*";
  char* arguments[] = {self, filter.data(), nullptr};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execve(self, arguments, environment.data());
    _exit(127);
  }
  return child;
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
