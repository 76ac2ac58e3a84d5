// The no-op up-to-date decision of a build graph beside Ninja deciding the same graph, in the
// same run:
//
//   The graph is the reference graph of ninja_graph.py: 10,000 compile events (each reads its
//   source and the five of 200 shared headers that source I includes, (I*7+K) % 200 for K = 0..4,
//   and makes its object) and 100 link events (each links 100 objects into its library), every
//   event built with its builder's stamp, in a work area of a family. Ninja's tree is what
//   that script writes (the compile rule with `deps = gcc`), built once, so that `ninja -n`
//   reads the includes from its deps log and finds nothing to do. DECIDE_EVENTS=100000 runs
//   it on the graph of 100,000 compile and 1,000 link events instead.
//
//   DecideInOpenFamily: a process that opens the family (not the one that made it) makes the
//          decision as a build request does, in the work area with its build scope current:
//          each link event answers whether it is up to date, which decides every event once.
//          Its first request after the open ("first_s") starts with an empty identifier cache;
//          then, round by round, a request that ends in commit ("commit_s"), `ninja -n`, one
//          that ends in abort ("abort_s") and `ninja -n` again ("ninja_s" their mean). The
//          ratios are each over Ninja.
//   NewProcess: `ninja -n`, then a new process that opens the family, makes one decision and
//          exits ("process_s", the whole process; "cold_s" its decision alone).
//
// Ninja must be on PATH (tools/setup.sh installs it); without it the benchmark reports an error.
// The family and the Ninja tree go when the program ends unless BENCH_KEEP=1.
//
//   build/bench/parts/decide_bench
//
// BENCH_DIR names the folder for the database and the Ninja tree (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "support/bench_family.h"
#include "support/decide_graph.h"
#include "support/part_family.h"
#include "support/run_self.h"
#include "tavrix_records.h"

extern char** environ;

namespace {

constexpr char kStem[] = "decide";
constexpr char kRoot[] = "decide-bench";
constexpr char kChildFlag[] = "--decide-child";
constexpr char kOpenFlag[] = "--decide-open";
constexpr int kRounds = 5;

using ky_bench::enter;

// The graph, built in a work area off the trunk and committed, with the root that names the
// work area's object version and then the link events: what a deciding process needs.
void makeGraph() {
  static bool made = false;
  if (made) return;
  made = true;
  ky_bench::makeDecideGraph(kStem, kRoot);
}

// The scope a build request makes in the current work area, in the queued mode.
QZBuildScope* newScope() {
  os_segment* segment =
      QZBuildScope::segmentOf(static_cast<int>(sizeof(QZBuildScope)))->getSegment();
  auto* scope = new (segment, QZBuildScope::get_os_typespec())
      QZBuildScope("bench", "localhost", nullptr, nullptr, OIDstructure{}, nullptr, "build", 0);
  scope->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
  scope->setUnconditionalMode(0);
  return scope;
}

// A build request that decides every link event of the family's root in its work area and
// ends in commit or in abort; false when an event is out of date or entered the scope. A
// request that ends in commit leaves the family as it found it: it deletes the scope, which
// nothing entered.
bool request(bool commits) {
  os_transaction::begin();
  os_database_root* root = db->find_root(kRoot);
  if (root == nullptr) return false;
  std::vector<void*> members = static_cast<os_list*>(root->get_value())->elements();
  enter(static_cast<QZCOVersion*>(members.front()));
  QZBuildScope* scope = newScope();
  bool upToDate = QZBuildScope::getCurrentBuildScope() == scope;
  for (size_t i = 1; i < members.size(); ++i) {
    upToDate = static_cast<QZBuildEvent*>(members[i])->answerAmIUpToDate() == 1 && upToDate;
  }
  upToDate = upToDate && scope->_get_scopeEvents()->empty() && pErrorHandler->getErrorState() == 0;
  if (commits) {
    delete scope;
    os_transaction::get_current()->commit();
  } else {
    os_transaction::get_current()->abort();
  }
  return upToDate;
}

std::string ninjaDir() {
  return ky_bench::benchPath("decide-ninja");
}

// Runs the program with its arguments and answers its exit status (-1 when it did not end
// normally), its standard output going to the file.
int run(const std::vector<std::string>& words, const char* output) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The graph of ninja_graph.py, built once by Ninja, which moves the depfiles' includes into its
// deps log.
bool makeNinjaTree() {
  const std::string dir = ninjaDir();
  if (run({"rm", "-rf", dir}, "/dev/null") != 0) return false;
  ky_bench::madeFile(dir);
  ky_bench::writeNinjaGraph(dir);
  return run({"ninja", "-C", dir, "-j", "4"}, "/dev/null") == 0;
}

template <class Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `ninja -n` over the tree, timed; false when it failed or found work to do.
bool ninjaDecides(const std::string& output, double* seconds) {
  int status = -1;
  *seconds += timed([&] { status = run({"ninja", "-C", ninjaDir(), "-n"}, output.c_str()); });
  std::ifstream said(output);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  return status == 0 && text.find("no work to do") != std::string::npos;
}

std::string self;

// The family and Ninja's tree, made once; false with the benchmark failed when Ninja failed.
bool prepare(benchmark::State& state) {
  makeGraph();
  static const bool ninjaReady = makeNinjaTree();
  if (!ninjaReady) state.SkipWithError("ninja could not build its tree (is ninja on PATH?)");
  return ninjaReady;
}

void BM_DecideInOpenFamily(benchmark::State& state) {
  if (!prepare(state)) return;
  const std::string output = ninjaDir() + "/out.txt";
  double first = 0, commits = 0, aborts = 0, ninja = 0;
  for (auto _ : state) {
    const int status = run({self, kOpenFlag, ky_bench::benchPath(kStem)}, output.c_str());
    double figures[4] = {-1, -1, -1, -1};
    std::ifstream said(output);
    for (double& figure : figures) said >> figure;
    if (status != 0 || figures[3] <= 0) {
      state.SkipWithError("a decision found work to do");
      return;
    }
    first += figures[0];
    commits += figures[1];
    aborts += figures[2];
    ninja += figures[3];
    state.SetIterationTime(figures[1]);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["first_s"] = first * each;
  state.counters["commit_s"] = commits * each;
  state.counters["abort_s"] = aborts * each;
  state.counters["ninja_s"] = ninja * each;
  state.counters["first_ratio"] = first / ninja;
  state.counters["commit_ratio"] = commits / ninja;
  state.counters["abort_ratio"] = aborts / ninja;
}

BENCHMARK(BM_DecideInOpenFamily)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_NewProcess(benchmark::State& state) {
  if (!prepare(state)) return;
  const std::string output = ninjaDir() + "/out.txt";
  double ninja = 0, process = 0, cold = 0;
  for (auto _ : state) {
    if (!ninjaDecides(output, &ninja)) {
      state.SkipWithError("ninja found work to do");
      return;
    }
    int status = -1;
    process += timed([&] {
      status = run({self, kChildFlag, ky_bench::benchPath(kStem)}, output.c_str());
    });
    double decision = -1;
    std::ifstream(output) >> decision;
    if (status != 0 || decision < 0) {
      state.SkipWithError("a decision found work to do");
      return;
    }
    cold += decision;
    state.SetIterationTime(decision);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["process_s"] = process * each;
  state.counters["cold_s"] = cold * each;
  state.counters["ninja_s"] = ninja * each;
  state.counters["process_ratio"] = process / ninja;
  state.counters["cold_ratio"] = cold / ninja;
}

BENCHMARK(BM_NewProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

bool openFamily(const char* family) {
  if (dbInit(family, 0600) != 0) return false;
  setDoAsserts(0);
  createErrorHandler();
  return true;
}

// The process that opened the family: its first request, then kRounds rounds of a request
// ended in commit, `ninja -n`, one ended in abort and `ninja -n`. Prints the seconds of the
// first request, the mean of each kind of request and of Ninja's decisions; exits 0 when every
// decision found nothing to do.
int decideInOpenFamily(const char* family) {
  if (!openFamily(family)) return 2;
  const std::string output = ninjaDir() + "/child-out.txt";
  bool upToDate = true;
  const double first = timed([&] { upToDate = request(false); });
  double commits = 0, aborts = 0, ninja = 0;
  for (int round = 0; round < kRounds && upToDate; ++round) {
    commits += timed([&] { upToDate = request(true) && upToDate; });
    upToDate = ninjaDecides(output, &ninja) && upToDate;
    aborts += timed([&] { upToDate = request(false) && upToDate; });
    upToDate = ninjaDecides(output, &ninja) && upToDate;
  }
  std::printf("%.9f %.9f %.9f %.9f\n", first, commits / kRounds, aborts / kRounds,
              ninja / (2 * kRounds));
  return upToDate ? 0 : 1;
}

// The new process: opens the family, makes one decision, prints its seconds and exits 0 when
// every event is up to date.
int decideInNewProcess(const char* family) {
  if (!openFamily(family)) return 2;
  bool upToDate = false;
  const double seconds = timed([&] { upToDate = request(false); });
  std::printf("%.9f\n", seconds);
  return upToDate ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return decideInNewProcess(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], kOpenFlag) == 0) return decideInOpenFamily(argv[2]);
  self = ky_bench::selfPath();
  if (self.empty()) return 2;
  return ky_bench::runBenchmarks(argc, argv);
}
