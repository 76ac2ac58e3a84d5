// KYPart::descendents of a header in a graph of 10,000 build events, each compiling one of
// 10,000 sources into its object: a header included by 1,000 of the sources beside one
// included by 100. Each iteration runs the two walks in turn: the time is the wide header's;
// "baseline_ns" is the narrow one's and "ratio" the quotient, which stays near 10 (the parts
// reached) when the cost follows the parts reached and not the size of the graph.
//
//   build/bench/parts/descendents_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "objectstore/ostore.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kSources = 10000;
constexpr int kWideIncluders = 1000;
constexpr int kNarrowIncluders = 100;

using ky_bench::enter;
using ky_bench::make;

struct Graph {
  KYPart* wide = nullptr;
  KYPart* narrow = nullptr;
};

Graph* graph = nullptr;

Graph* buildGraph() {
  if (graph != nullptr) return graph;
  ky_bench::beginPartFamily("descendents");
  createErrorHandler();
  graph = new Graph;
  QZCRelease* release = ky_bench::newRelease();
  enter(ky_bench::openTrunk(release));
  graph->wide = ky_bench::newMaterializedPart(release);
  graph->narrow = ky_bench::newMaterializedPart(release);
  for (int i = 0; i < kSources; ++i) {
    KYPart* source = ky_bench::newMaterializedPart(release);
    QZBuildEvent* compile =
        source->addGeneratedByBuildEvent(ky_bench::newMaterializedPart(release));
    if (compile == nullptr) std::abort();
    source->addTransformedByInfo(compile);
    if (i < kWideIncluders) graph->wide->addParticipatesInInfo(compile);
    if (i % (kSources / kNarrowIncluders) == 0) graph->narrow->addParticipatesInInfo(compile);
  }
  os_transaction::get_current()->commit();
  os_transaction::begin();
  return graph;
}

double walk(KYPart* header, uint64_t* reached) {
  const auto start = std::chrono::steady_clock::now();
  os_set& found = header->descendents();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *reached += found.cardinality();
  delete &found;
  return seconds;
}

void BM_DescendentsOfAHeader(benchmark::State& state) {
  Graph* g = buildGraph();
  uint64_t wideReached = 0, narrowReached = 0;
  double mine = 0, theirs = 0;
  for (auto _ : state) {
    const double seconds = walk(g->wide, &wideReached);
    theirs += walk(g->narrow, &narrowReached);
    mine += seconds;
    state.SetIterationTime(seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  const auto runs = static_cast<uint64_t>(state.iterations());
  if (wideReached != kWideIncluders * runs || narrowReached != kNarrowIncluders * runs) {
    state.SkipWithError("a walk reached the wrong parts");
  }
  state.counters["ns"] = mine * 1e9 / iterations;
  state.counters["baseline_ns"] = theirs * 1e9 / iterations;
  state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
}

BENCHMARK(BM_DescendentsOfAHeader)->UseManualTime()->Repetitions(3);

}  // namespace

KY_BENCHMARK_MAIN()
