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
// The large and the small scope take turns, round by round (kRounds rounds of both), so that
// both see the same machine and a family of the same size. Building the large graphs prints
// progress; the family goes when the program ends unless BENCH_KEEP=1.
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
constexpr int kRounds = 3;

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
  release = make<QZCRelease>();
  release->_set_name("R");
  release->create_trunk();
  trunk = release->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
  builder = make<QZCBuilder>();
  builder->_set_environment("linux");
  builder->_set_timeout(60);
  os_transaction::get_current()->commit();
}

struct Graph {
  std::vector<QZBuildEvent*> events;
  KYPart* requested = nullptr;
};

// Made in a new work area of its own, committed, and left entered.
Graph makeGraph(int compiles) {
  os_transaction::begin();
  const std::string name = "W" + std::to_string(++workAreas);
  enter(firstVersionOf(newWorkArea(release, name.c_str(), trunk), trunk));
  Graph graph;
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

// The servers ask in turn; each takes at most one entry at a time and reports it on its next
// turn.
double workOff(QZBuildScope* scope, size_t entries) {
  std::vector<std::unique_ptr<QZBServerInfo>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<QZBServerInfo>("pool1", "UnNamed", "linux",
                                                      std::to_string(9000 + i).c_str()));
  }
  std::vector<QZBuildEvent*> running(kServers, nullptr);
  size_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  while (done < entries) {
    for (int i = 0; i < kServers && done < entries; ++i) {
      os_transaction::begin();
      if (running[i] != nullptr) {
        scope->markBuildDictComplete(scope->getMatchingDictionaryObject(running[i]), 1, nullptr,
                                     servers[i].get());
        running[i] = nullptr;
        ++done;
      } else {
        int recomputed = 0, timedOut = 0;
        std::unique_ptr<QZBuildEventInfo> ticket(
            scope->getWork(*servers[i], &recomputed, &timedOut));
        if (ticket != nullptr) {
          OIDstructure id = ticket->getBuildEventID();
          running[i] = static_cast<QZBuildEvent*>(KYPart::getById(&id));
        }
      }
      os_transaction::get_current()->commit();
    }
  }
  const double seconds = secondsSince(start);
  if (QZBuildScope::get_classExtent()->cardinality() != 0) std::abort();
  return seconds;
}

struct Figures {
  double planLarge = 0, planSmall = 0, workLarge = 0, workSmall = 0;
};

// The means per entry over the rounds.
Figures run() {
  openFamily();
  Figures figures;
  for (int round = 0; round < kRounds; ++round) {
    for (int compiles : {kLarge, kSmall}) {
      const Graph graph = makeGraph(compiles);
      double planned = 0;
      QZBuildScope* scope = plan(graph, &planned);
      const double worked = workOff(scope, graph.events.size());
      const double entries = static_cast<double>(graph.events.size()) * kRounds;
      (compiles == kLarge ? figures.planLarge : figures.planSmall) += planned / entries;
      (compiles == kLarge ? figures.workLarge : figures.workSmall) += worked / entries;
    }
  }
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ky_bench::removeFamilyUnlessKept("work");
  return 0;
}
