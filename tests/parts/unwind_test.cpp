// The main build paths interrupted by a lost conflict (a restartable fault at the next write):
// the exception leaves them, and the transient sets they held go with it. Persistent objects
// hold their collections' memory where the leak checker does not look, so a check in the
// middle of a run reports them all; in a sanitizer build each case therefore runs alone in a
// new process of this program, whose leak check at exit decides its exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "scope_test.h"

extern char** environ;

namespace parts_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeaksChecked = true;
#else
constexpr bool kLeaksChecked = false;
#endif

// Set in the process that runs one case alone.
constexpr const char* kAloneVariable = "KY_UNWIND_ALONE";

// The exit status of this program run on the current test alone, or -1 when it could not run.
int runAlone() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::string alone = std::string(kAloneVariable) + "=1";
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(alone.data());
  environment.push_back(nullptr);
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  char* arguments[] = {self, filter.data(), nullptr};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execve(self, arguments, environment.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class UnwindTest;

struct Path {
  const char* name;
  // Brings the scope to where the path starts; runs before the fault is armed.
  std::function<void(UnwindTest*)> prepare;
  std::function<void(UnwindTest*)> run;
};

void PrintTo(const Path& path, std::ostream* out) {
  *out << path.name;
}

class UnwindTest : public ScopeTest, public ::testing::WithParamInterface<Path> {
 public:
  // An empty scope of the current work area for a build of app, the current scope; the
  // generator, the compile and the link each have a builder.
  void request() {
    giveBuilders({{generator_, "gen"}, {compile_, "cc"}, {link_, "ld"}});
    for (QZBuildEvent* event : {generator_, compile_, link_}) {
      event->answerAssociatedTranslateDefinition()->_set_environment("linux");
    }
    scope_ = newScope(currentContext->getCurrentWorkArea());
  }
  // The scope with an entry for each of the three events.
  void plan() {
    request();
    for (QZBuildEvent* event : {generator_, compile_, link_}) scope_->addScopeEvent(event, 0);
  }
  void start() {
    plan();
    ASSERT_EQ(scope_->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();
  }
  QZBuildEventInfo* handOut() {
    int recomputed = 0;
    int timedOut = 0;
    return scope_->getWork(server_, &recomputed, &timedOut);
  }
  void recompute() {
    char host[kScopeHostSize], port[kScopePortSize], detail[kScopeDetailSize];
    char path[kScopePathSize];
    int remaining = 0;
    int done = 0;
    QZBuildScope::recompute(scope_, host, port, detail, &remaining, &done, path);
  }

  QZBuildEvent* generator() { return generator_; }
  QZBuildEvent* link() { return link_; }

  QZBuildScope* scope_ = nullptr;
  QZBServerInfo server_{"pool1", "UnNamed", "linux", "9001"};
};

TEST_P(UnwindTest, ALostConflictLeavesNoTransientSetBehind) {
  if (kLeaksChecked && std::getenv(kAloneVariable) == nullptr) {
    EXPECT_EQ(runAlone(), 0) << "the case run alone failed or leaked (its report is above)";
    return;
  }
  GetParam().prepare(this);
  ASSERT_FALSE(HasFatalFailure());
  os_fault::fail_next(os_fault::restartable);
  bool interrupted = false;
  try {
    GetParam().run(this);
  } catch (const err_restartable&) {
    interrupted = true;
  }
  const bool pending = os_fault::take(os_fault::restartable);
  os_fault::clear();
  EXPECT_FALSE(pending) << "the path wrote nothing";
  EXPECT_TRUE(interrupted) << "the lost conflict reached the caller";
}

const Path kPaths[] = {
    {"Start", [](UnwindTest* t) { t->plan(); },
     [](UnwindTest* t) { t->scope_->startQZBuildScope(); }},
    {"HandOut", [](UnwindTest* t) { t->start(); }, [](UnwindTest* t) { delete t->handOut(); }},
    {"Completion",
     [](UnwindTest* t) {
       t->start();
       delete t->handOut();
     },
     [](UnwindTest* t) {
       t->scope_->markBuildDictComplete(t->scope_->getMatchingDictionaryObject(t->generator()), 1,
                                        nullptr, &t->server_);
     }},
    {"Recompute", [](UnwindTest* t) { t->start(); }, [](UnwindTest* t) { t->recompute(); }},
    {"Decision", [](UnwindTest* t) { t->request(); },
     [](UnwindTest* t) { t->link()->answerAmIUpToDate(); }},
};

INSTANTIATE_TEST_SUITE_P(Paths, UnwindTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace parts_test
