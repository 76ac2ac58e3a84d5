// The whole road of a build at size beside Ninja running the same graph, in the same run:
//
//   WorkOff/P: the reference graph of ninja_graph.py (10,000 compile events, each reading its
//          source and five of 200 shared headers and making its object, and 100 link events of
//          100 objects each) in a work area of its own, entered into a queued build scope that
//          P dispatcher processes work off. Each dispatcher opens the family and, until the
//          scope is done and gone, takes an entry for its build server (`getWork`, in a
//          transaction of its own), makes its build request (`asPacket`), does the job's work,
//          which is nothing, and reports it done (`markComplete`); the scope's dependencies
//          hold back each link until its objects are done. "us_per_job" is the time from the
//          dispatchers' common start to the last one's end over the 10,100 jobs. "ninja_us" is
//          `ninja -j8` over the tree of the same script, none of it built yet, whose commands
//          touch their outputs, per edge; "ratio" is the one over the other. Each figure of P
//          processes is taken right after its Ninja run.
//
// Ninja must be on PATH (tools/setup.sh installs it). Building the graphs prints progress; the
// family and the Ninja tree go when the program ends unless BENCH_KEEP=1.
//
//   build/bench/parts/road_bench
//
// BENCH_DIR names the folder for the database and the Ninja tree (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/decide_graph.h"
#include "support/part_family.h"
#include "support/run_self.h"
#include "tavrix_records.h"

extern char** environ;

namespace {

constexpr int kCompileEvents = ky_bench::kDecideCompileEvents;
constexpr int kHeaders = ky_bench::kDecideHeaders;
constexpr int kHeadersPerSource = ky_bench::kDecideHeadersPerSource;
constexpr int kObjectsPerLink = ky_bench::kDecideObjectsPerLink;
constexpr int kLinkEvents = ky_bench::kDecideLinkEvents;
constexpr int kJobs = kCompileEvents + kLinkEvents;
constexpr char kStem[] = "road";
constexpr char kRoot[] = "road-bench";
constexpr char kPool[] = "pool1";
constexpr char kDispatcherFlag[] = "--road-dispatcher";
// Time enough for every dispatcher to open the family before they start together.
constexpr auto kStartDelay = std::chrono::seconds(3);

using ky_bench::enter;
using ky_bench::firstVersionOf;
using ky_bench::make;
using ky_bench::newWorkArea;

QZCRelease* release = nullptr;
QZCOVersion* trunk = nullptr;
QZCBuilder* builder = nullptr;
int workAreas = 0;

void openFamily() {
  if (release != nullptr) return;
  ky_bench::beginPartFamily(kStem);
  createErrorHandler();
  release = ky_bench::newRelease();
  trunk = ky_bench::openTrunk(release);
  builder = make<QZCBuilder>();
  builder->_set_environment("linux");
  builder->_set_timeout(600);
  builder->_set_description("cc");
  builder->_set_buildScript("scripts/cc.sh");
  builder->_set_rcValue("0");
  builder->_set_goodRCEvaluator("==");
  os_transaction::get_current()->commit();
}

QZBuildEvent* newEvent() {
  QZBuildEvent* event = ky_bench::newEvent(release);
  event->setBuilder(builder);
  return event;
}

// The graph in a new work area, entered into a started scope, committed; the root names the
// work area's object version for the dispatchers.
void planGraph() {
  os_transaction::begin();
  const std::string name = "W" + std::to_string(++workAreas);
  QZCOVersion* version = firstVersionOf(newWorkArea(release, name.c_str(), trunk), trunk);
  enter(version);
  ky_bench::Progress progress("road_bench: the graph", kJobs);
  std::vector<KYPart*> headers;
  for (int h = 0; h < kHeaders; ++h) headers.push_back(ky_bench::newMaterializedPart(release));
  std::vector<QZBuildEvent*> events;
  std::vector<KYPart*> objects;
  for (int i = 0; i < kCompileEvents; ++i) {
    QZBuildEvent* compile = newEvent();
    ky_bench::newMaterializedPart(release)->addTransformedByInfo(compile);
    for (int k = 0; k < kHeadersPerSource; ++k) {
      headers[ky_bench::decideHeaderOf(i, k)]->addParticipatesInInfo(compile);
    }
    objects.push_back(ky_bench::newMaterializedPart(release));
    objects.back()->addGeneratesInfo(compile);
    events.push_back(compile);
    progress.step();
  }
  KYPart* requested = nullptr;
  for (int j = 0; j < kLinkEvents; ++j) {
    QZBuildEvent* link = newEvent();
    for (int o = 0; o < kObjectsPerLink; ++o) {
      objects[j * kObjectsPerLink + o]->addTransformedByInfo(link);
    }
    requested = ky_bench::newMaterializedPart(release);
    requested->addGeneratesInfo(link);
    events.push_back(link);
    progress.step();
  }
  os_segment* segment =
      QZBuildScope::segmentOf(static_cast<int>(sizeof(QZBuildScope)))->getSegment();
  auto* scope = new (segment, QZBuildScope::get_os_typespec()) QZBuildScope(
      kPool, "client", "detail", "4711", requested->_get_OID()->OID, nullptr, "build", 0);
  scope->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
  for (QZBuildEvent* event : events) scope->addScopeEvent(event, 0);
  if (scope->startQZBuildScope() != 0) std::abort();
  os_database_root* root = db->find_root(kRoot);
  if (root == nullptr) root = db->create_root(kRoot);
  root->set_value(version, QZCOVersion::get_os_typespec());
  os_transaction::get_current()->commit();
  QZCContext::resetContext();
}

// Runs the program with its arguments and answers its process, its standard output going to the
// file and its error stream (the progress reports of a dispatcher's jobs) to /dev/null; 0 when
// it could not start.
pid_t start(const std::vector<std::string>& words, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// Whether the process ended with exit status 0.
bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool run(const std::vector<std::string>& words) {
  return succeeded(start(words, "/dev/null"));
}

std::string ninjaDir() {
  return ky_bench::benchPath("road-ninja");
}

// The graph of ninja_graph.py, with nothing built yet.
bool makeNinjaTree() {
  const std::string dir = ninjaDir();
  if (!run({"rm", "-rf", dir})) return false;
  ky_bench::madeFile(dir);
  ky_bench::writeNinjaGraph(dir);
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int64_t nanosecondsOf(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::string self;

// `ninja -j8` over a new tree, in seconds; negative when it failed.
double ninjaBuilds() {
  if (!makeNinjaTree()) return -1;
  const auto begun = std::chrono::steady_clock::now();
  if (!run({"ninja", "-C", ninjaDir(), "-j", "8"})) return -1;
  return secondsSince(begun);
}

// What the dispatchers of one work-off did: the jobs each completed, and the span from their
// common start to the last one's end; false when one failed.
bool workOff(int processes, int* jobs, double* span) {
  const auto startAt = std::chrono::steady_clock::now() + kStartDelay;
  std::vector<pid_t> dispatchers;
  std::vector<std::string> outputs;
  for (int p = 0; p < processes; ++p) {
    outputs.push_back(ky_bench::benchPath(kStem) + ".dispatcher" + std::to_string(p));
    dispatchers.push_back(start({self, kDispatcherFlag, ky_bench::benchPath(kStem),
                                 std::to_string(9000 + p), std::to_string(nanosecondsOf(startAt))},
                                outputs.back()));
  }
  bool ok = true;
  for (pid_t dispatcher : dispatchers) ok = succeeded(dispatcher) && ok;
  int64_t earliest = INT64_MAX, latest = 0;
  *jobs = 0;
  for (const std::string& output : outputs) {
    int done = -1;
    int64_t begun = 0, ended = 0;
    std::ifstream(output) >> done >> begun >> ended;
    std::remove(output.c_str());
    ok = ok && done >= 0;
    *jobs += done;
    earliest = std::min(earliest, begun);
    latest = std::max(latest, ended);
  }
  *span = static_cast<double>(latest - earliest) * 1e-9;
  return ok;
}

void BM_WorkOff(benchmark::State& state) {
  openFamily();
  const int processes = static_cast<int>(state.range(0));
  double worked = 0, ninja = 0;
  for (auto _ : state) {
    planGraph();
    const double ninjaSeconds = ninjaBuilds();
    if (ninjaSeconds < 0) {
      state.SkipWithError("ninja could not build its tree (is ninja on PATH?)");
      return;
    }
    int jobs = 0;
    double span = 0;
    if (!workOff(processes, &jobs, &span) || jobs != kJobs) {
      state.SkipWithError("the dispatchers did not complete every job once");
      return;
    }
    worked += span;
    ninja += ninjaSeconds;
    state.SetIterationTime(span);
  }
  const double perJob = 1e6 / (static_cast<double>(state.iterations()) * kJobs);
  state.counters["us_per_job"] = worked * perJob;
  state.counters["ninja_us"] = ninja * perJob;
  state.counters["ratio"] = ninja > 0 ? worked / ninja : 0;
}

BENCHMARK(BM_WorkOff)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The scope that the family's root names, with the work area's context entered; null when the
// scope is done and gone.
QZBuildScope* enterScope() {
  os_database_root* root = db->find_root(kRoot);
  auto* version = static_cast<QZCOVersion*>(root->get_value());
  enter(version);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  os_cursor* cursor = queue->createJobQIterator();
  QZBuildScope* scope = queue->getFirstBuildScope(cursor);
  queue->deleteJobQIterator(cursor);
  return scope;
}

// A dispatcher: opens the family, waits for the common start, then takes, requests and
// completes jobs for its build server until the scope is gone. Prints the jobs it completed
// and the times of its start and its end.
int dispatch(const char* family, const char* port, int64_t startAt) {
  if (dbInit(family, 0600) != 0) return 2;
  setDoAsserts(0);
  createErrorHandler();
  QZBServerInfo server(kPool, "UnNamed", "linux", port);
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(startAt)));
  const auto begun = std::chrono::steady_clock::now();
  int jobs = 0;
  for (bool finished = false; !finished;) {
    std::unique_ptr<QZBuildEventInfo> ticket;
    try {
      os_run_transaction("road_bench:1:GETWORK", os_transaction::update, [&] {
        ticket.reset();
        QZBuildScope* scope = enterScope();
        finished = scope == nullptr;
        if (finished) return;
        int recomputed = 0, timedOut = 0;
        ticket.reset(scope->getWork(server, &recomputed, &timedOut));
      });
    } catch (const err_too_many_retries&) {
      continue;
    }
    if (ticket == nullptr) {
      if (!finished) std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    _tTranslateRequest* request = nullptr;
    if (ticket->asPacket(&request, &server, 0) == 0) freeTranslateRequest(request);
    ticket->markComplete(1, nullptr, &server);
    ++jobs;
  }
  std::printf("%d %lld %lld\n", jobs, static_cast<long long>(nanosecondsOf(begun)),
              static_cast<long long>(nanosecondsOf(std::chrono::steady_clock::now())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kDispatcherFlag) == 0) {
    return dispatch(argv[2], argv[3], std::atoll(argv[4]));
  }
  self = ky_bench::selfPath();
  if (self.empty()) return 2;
  return ky_bench::runBenchmarks(argc, argv);
}
