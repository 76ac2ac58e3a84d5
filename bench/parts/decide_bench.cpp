// The no-op decision of a build graph beside Ninja deciding the same graph, in the same run:
//
//   Decide: a graph of 10,000 compile events (each reads its source and five of 200 shared
//          headers and makes its object) and 100 link events (each links 100 objects into its
//          program), every event built with its builder's stamp, in a work area of an open
//          family; each link event answers whether it is up to date, which decides every event
//          once, with the work area's build scope current as a build request makes it. "ninja_s"
//          is `ninja -n` over a build.ninja with the same edges, the headers in a depfile per
//          object, after a real build of it; "process_s" is a new process that opens the
//          family and makes the same decision. "ratio" is the decision over Ninja,
//          "process_ratio" the new process over Ninja. The decision in the open family finds
//          every identifier in the process's identifier cache, stored when the graph was made
//          (the abort of each run drops only what the run stored); "cold_s" is the same decision
//          in the new process, after its open, where the cache starts empty as it does in a
//          server after another process's commit; "cold_ratio" is that over Ninja.
//
// Each iteration runs the decision, then Ninja, then the new process. Ninja must be on PATH
// (tools/setup.sh installs it); without it the benchmark reports an error.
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
#include "tavrix_records.h"

extern char** environ;

namespace {

constexpr char kStem[] = "decide";
constexpr char kRoot[] = "decide-bench";
constexpr char kChildFlag[] = "--decide-child";
constexpr int kCompileEvents = ky_bench::kDecideCompileEvents;
constexpr int kHeaders = ky_bench::kDecideHeaders;
constexpr int kHeadersPerSource = ky_bench::kDecideHeadersPerSource;
constexpr int kLinkEvents = ky_bench::kDecideLinkEvents;
constexpr int kObjectsPerLink = ky_bench::kDecideObjectsPerLink;

using ky_bench::enter;

// The work area's object version, then the link events: what a new process needs to decide.
os_list* tops = nullptr;

void makeGraph() {
  if (tops == nullptr) tops = ky_bench::makeDecideGraph(kStem, kRoot);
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

// Every link event decided in the work area; false when one is out of date or entered the
// scope.
bool decideAll(const os_list& list) {
  std::vector<void*> members = list.elements();
  enter(static_cast<QZCOVersion*>(members.front()));
  QZBuildScope* scope = newScope();
  bool upToDate = QZBuildScope::getCurrentBuildScope() == scope;
  for (size_t i = 1; i < members.size(); ++i) {
    upToDate = static_cast<QZBuildEvent*>(members[i])->answerAmIUpToDate() == 1 && upToDate;
  }
  return upToDate && scope->_get_scopeEvents()->empty() && pErrorHandler->getErrorState() == 0;
}

std::string ninjaDir() {
  return ky_bench::benchPath("decide-ninja");
}

void touchFile(const std::string& path) {
  std::ofstream(path).put('\n');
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

// The same graph for Ninja: a build.ninja with one edge per event, each object's headers in its
// depfile, all built once so that `ninja -n` finds nothing to do.
bool makeNinjaTree() {
  const std::string dir = ninjaDir();
  if (run({"rm", "-rf", dir}, "/dev/null") != 0) return false;
  for (const char* sub : {"", "/src", "/hdr", "/obj", "/bin"}) {
    ::mkdir((dir + sub).c_str(), 0700);
  }
  std::ofstream ninja(dir + "/build.ninja");
  ninja << "rule cc\n  command = touch $out\n  depfile = $out.d\n"
        << "rule ld\n  command = touch $out\n";
  for (int h = 0; h < kHeaders; ++h) touchFile(dir + "/hdr/h" + std::to_string(h) + ".h");
  for (int i = 0; i < kCompileEvents; ++i) {
    const std::string n = std::to_string(i);
    touchFile(dir + "/src/s" + n + ".c");
    std::ofstream dep(dir + "/obj/o" + n + ".o.d");
    dep << "obj/o" << n << ".o: src/s" << n << ".c";
    for (int h = 0; h < kHeadersPerSource; ++h) {
      dep << " hdr/h" << (i * kHeadersPerSource + h) % kHeaders << ".h";
    }
    dep << "\n";
    ninja << "build obj/o" << n << ".o: cc src/s" << n << ".c\n";
  }
  for (int k = 0; k < kLinkEvents; ++k) {
    ninja << "build bin/p" << k << ": ld";
    for (int o = 0; o < kObjectsPerLink; ++o) ninja << " obj/o" << k * kObjectsPerLink + o << ".o";
    ninja << "\n";
  }
  ninja.close();
  return run({"ninja", "-C", dir, "-j", "16"}, "/dev/null") == 0;
}

template <class Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string self;

void BM_Decide(benchmark::State& state) {
  makeGraph();
  static const bool ninjaReady = makeNinjaTree();
  if (!ninjaReady) {
    state.SkipWithError("ninja could not build its tree (is ninja on PATH?)");
    return;
  }
  const std::string output = ninjaDir() + "/out.txt";
  double decide = 0, ninja = 0, process = 0, cold = 0;
  for (auto _ : state) {
    bool upToDate = false;
    const double seconds = timed([&] {
      os_transaction::begin();
      upToDate = decideAll(*tops);
      os_transaction::get_current()->abort();
    });
    int ninjaStatus = -1;
    ninja += timed([&] { ninjaStatus = run({"ninja", "-C", ninjaDir(), "-n"}, output.c_str()); });
    std::ifstream said(output);
    std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    int childStatus = -1;
    process += timed([&] {
      childStatus = run({self, kChildFlag, ky_bench::benchPath(kStem)}, output.c_str());
    });
    double childDecision = -1;
    std::ifstream(output) >> childDecision;
    if (!upToDate || ninjaStatus != 0 || text.find("no work to do") == std::string::npos ||
        childStatus != 0 || childDecision < 0) {
      state.SkipWithError("a decision found work to do");
      return;
    }
    decide += seconds;
    cold += childDecision;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["s"] = decide * each;
  state.counters["ninja_s"] = ninja * each;
  state.counters["process_s"] = process * each;
  state.counters["ratio"] = ninja > 0 ? decide / ninja : 0;
  state.counters["process_ratio"] = ninja > 0 ? process / ninja : 0;
  state.counters["cold_s"] = cold * each;
  state.counters["cold_ratio"] = ninja > 0 ? cold / ninja : 0;
}

BENCHMARK(BM_Decide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The new process: opens the family, decides every link event, prints the seconds of the
// decision and exits 0 when all are up to date.
int decideInNewProcess(const char* family) {
  if (dbInit(family, 0600) != 0) return 2;
  setDoAsserts(0);
  createErrorHandler();
  os_transaction::begin();
  os_database_root* root = db->find_root(kRoot);
  if (root == nullptr) return 3;
  bool upToDate = false;
  const double seconds =
      timed([&] { upToDate = decideAll(*static_cast<os_list*>(root->get_value())); });
  os_transaction::get_current()->abort();
  std::printf("%.9f\n", seconds);
  return upToDate ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return decideInNewProcess(argv[2]);
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 2;
  self.assign(path, static_cast<size_t>(length));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
