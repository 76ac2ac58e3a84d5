// A queued build scope worked off by build servers, each figure per entry beside the same work
// on a small scope in the same run:
//
//   Plan: entering N compile events (each reads its source and makes its object) and N/100
//          link events (each links 100 objects) into a new scope of a new work area and
//          starting it, which marks the outputs queued and queues the scope. "baseline_us" is
//          the same for a scope of 100 compile events and one link, and "ratio" the quotient
//          of the costs per entry: near 1 when the cost per entry does not grow with the scope.
//   HandOutAndComplete: 8 build servers (simulated in the process) take the scope's entries
//          with getWork and report each done with markBuildDictComplete, each hand-out and
//          each completion in its own committed transaction, until the scope is done and gone.
//          Baseline and ratio as above.
//
// The large scope and small ones take turns, round by round of the servers, so that both see
// the same machine and the same family: while the large scope is worked off, kSmallScopes small
// ones are made, planned and worked off one after the other, a round of theirs after every
// kLargeRoundsPerSmall rounds of the large one. Building the large graph prints progress; the
// family goes when the program ends unless BENCH_KEEP=1.
//
//   build/bench/parts/work_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "objectstore/ostore.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbscope.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kLarge = 10000;
constexpr int kSmall = 100;
constexpr int kObjectsPerLink = 100;
constexpr int kServers = 8;
constexpr int kSmallScopes = 10;
constexpr int kLargeRoundsPerSmall = 10;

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
  ky_bench::beginPartFamily("work");
  createErrorHandler();
  release = ky_bench::newRelease();
  trunk = ky_bench::openTrunk(release);
  builder = make<QZCBuilder>();
  builder->_set_environment("linux");
  builder->_set_timeout(60);
  os_transaction::get_current()->commit();
}

struct Graph {
  QZCOVersion* version = nullptr;
  std::vector<QZBuildEvent*> events;
  KYPart* requested = nullptr;
};

// Made in a new work area of its own, committed, and left entered.
Graph makeGraph(int compiles) {
  os_transaction::begin();
  const std::string name = "W" + std::to_string(++workAreas);
  Graph graph;
  graph.version = firstVersionOf(newWorkArea(release, name.c_str(), trunk), trunk);
  enter(graph.version);
  std::vector<KYPart*> objects;
  ky_bench::Progress progress("work_bench: a graph", compiles);
  for (int i = 0; i < compiles; ++i) {
    QZBuildEvent* compile = ky_bench::newEvent(release);
    compile->setBuilder(builder);
    ky_bench::newMaterializedPart(release)->addTransformedByInfo(compile);
    objects.push_back(ky_bench::newMaterializedPart(release));
    objects.back()->addGeneratesInfo(compile);
    graph.events.push_back(compile);
    if (compiles == kLarge) progress.step();
  }
  for (int i = 0; i < compiles / kObjectsPerLink; ++i) {
    QZBuildEvent* link = ky_bench::newEvent(release);
    link->setBuilder(builder);
    for (int o = 0; o < kObjectsPerLink; ++o) {
      objects[i * kObjectsPerLink + o]->addTransformedByInfo(link);
    }
    graph.requested = ky_bench::newMaterializedPart(release);
    graph.requested->addGeneratesInfo(link);
    graph.events.push_back(link);
  }
  os_transaction::get_current()->commit();
  return graph;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QZBuildScope* plan(const Graph& graph, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  os_segment* segment =
      QZBuildScope::segmentOf(static_cast<int>(sizeof(QZBuildScope)))->getSegment();
  auto* scope = new (segment, QZBuildScope::get_os_typespec()) QZBuildScope(
      "pool1", "client", "detail", "4711", graph.requested->_get_OID()->OID, nullptr, "build", 0);
  scope->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
  for (QZBuildEvent* event : graph.events) scope->addScopeEvent(event, 0);
  if (scope->startQZBuildScope() != 0 || scope->_get_osrelJobQueue() == nullptr) std::abort();
  os_transaction::get_current()->commit();
  *seconds = secondsSince(start);
  return scope;
}

// A scope being worked off by its servers, which ask in turn; each takes at most one entry at
// a time and reports it on its next turn.
class WorkOff {
 public:
  WorkOff(const Graph& graph, QZBuildScope* scope, int firstPort)
      : version_(graph.version), scope_(scope), entries_(graph.events.size()) {
    for (int i = 0; i < kServers; ++i) {
      servers_.push_back(std::make_unique<QZBServerInfo>("pool1", "UnNamed", "linux",
                                                         std::to_string(firstPort + i).c_str()));
    }
  }

  bool done() const { return done_ == entries_; }
  double seconds() const { return seconds_; }

  // One turn of every server, each hand-out and each completion in its own transaction.
  void round() {
    const auto start = std::chrono::steady_clock::now();
    enter(version_);
    for (int i = 0; i < kServers && !done(); ++i) {
      os_transaction::begin();
      if (running_[i] != nullptr) {
        scope_->markBuildDictComplete(scope_->getMatchingDictionaryObject(running_[i]), 1, nullptr,
                                      servers_[i].get());
        running_[i] = nullptr;
        ++done_;
      } else {
        int recomputed = 0, timedOut = 0;
        std::unique_ptr<QZBuildEventInfo> ticket(
            scope_->getWork(*servers_[i], &recomputed, &timedOut));
        if (ticket != nullptr) {
          OIDstructure id = ticket->getBuildEventID();
          running_[i] = static_cast<QZBuildEvent*>(KYPart::getById(&id));
        }
      }
      os_transaction::get_current()->commit();
    }
    seconds_ += secondsSince(start);
  }

 private:
  QZCOVersion* version_;
  QZBuildScope* scope_;
  size_t entries_;
  std::vector<std::unique_ptr<QZBServerInfo>> servers_;
  std::vector<QZBuildEvent*> running_ = std::vector<QZBuildEvent*>(kServers, nullptr);
  size_t done_ = 0;
  double seconds_ = 0;
};

struct Figures {
  double planLarge = 0, planSmall = 0, workLarge = 0, workSmall = 0;
};

// A small scope, made and planned; its planning's seconds per entry go to the figures.
std::unique_ptr<WorkOff> nextSmall(Figures& figures) {
  const Graph graph = makeGraph(kSmall);
  double planned = 0;
  QZBuildScope* scope = plan(graph, &planned);
  figures.planSmall += planned / static_cast<double>(graph.events.size() * kSmallScopes);
  return std::make_unique<WorkOff>(graph, scope, 9100);
}

// The figures per entry, the small scopes' the means over all of them.
Figures run() {
  openFamily();
  Figures figures;
  const Graph large = makeGraph(kLarge);
  double planned = 0;
  WorkOff largeWork(large, plan(large, &planned), 9000);
  figures.planLarge = planned / static_cast<double>(large.events.size());
  std::unique_ptr<WorkOff> small = nextSmall(figures);
  int smallDone = 0;
  double smallSeconds = 0;
  for (long rounds = 0; !largeWork.done() || smallDone < kSmallScopes; ++rounds) {
    if (!largeWork.done()) largeWork.round();
    if (smallDone == kSmallScopes || (rounds % kLargeRoundsPerSmall != 0 && !largeWork.done())) {
      continue;
    }
    small->round();
    if (!small->done()) continue;
    smallSeconds += small->seconds();
    if (++smallDone < kSmallScopes) small = nextSmall(figures);
  }
  if (QZBuildScope::get_classExtent()->cardinality() != 0) std::abort();
  figures.workLarge = largeWork.seconds() / static_cast<double>(large.events.size());
  figures.workSmall =
      smallSeconds / static_cast<double>((kSmall + kSmall / kObjectsPerLink) * kSmallScopes);
  return figures;
}

void report(benchmark::State& state, double large, double small) {
  state.counters["us_per_entry"] = large * 1e6;
  state.counters["baseline_us"] = small * 1e6;
  state.counters["ratio"] = small > 0 ? large / small : 0;
}

Figures* figures = nullptr;

void BM_Plan(benchmark::State& state) {
  for (auto _ : state) {
    if (figures == nullptr) figures = new Figures(run());
    state.SetIterationTime(figures->planLarge * (kLarge + kLarge / kObjectsPerLink));
  }
  report(state, figures->planLarge, figures->planSmall);
}

void BM_HandOutAndComplete(benchmark::State& state) {
  for (auto _ : state) {
    if (figures == nullptr) figures = new Figures(run());
    state.SetIterationTime(figures->workLarge * (kLarge + kLarge / kObjectsPerLink));
  }
  report(state, figures->workLarge, figures->workSmall);
}

BENCHMARK(BM_Plan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOutAndComplete)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return ky_bench::runBenchmarks(argc, argv);
}
