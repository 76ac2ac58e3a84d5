// The build graph at scale, each figure beside its baseline in the same run:
//
//   MakeGraph: a graph of 10,000 compile events (each reads its source and five of 200 shared
//          headers and makes its object) and 100 link events (each links 100 objects into its
//          program), made in one transaction with its commit in a new work area. "baseline_s"
//          is making as many plain parts (every part of the graph, its events included) in a
//          transaction of their own in another new work area, and "ratio" the quotient: what
//          the information objects and links cost beside the parts themselves.
//   TouchHeader: touching one header, which spreads out of date to the objects of the 1,000
//          compile events that include it, in a new work area off the trunk that holds the
//          built graph. "baseline_s" is touching a header included by 10 sources in a work
//          area of its own, and "ratio" the quotient, near 100 when the cost follows the
//          parts touched.
//
// Each iteration runs the figure and then its baseline; the commits of the touches are outside
// the time.
//
//   build/bench/parts/build_graph_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kCompileEvents = 10000;
constexpr int kHeaders = 200;
constexpr int kHeadersPerSource = 5;
constexpr int kLinkEvents = 100;
constexpr int kObjectsPerLink = kCompileEvents / kLinkEvents;
// Sources, objects, headers, programs and the events, which are parts too.
constexpr int kGraphParts =
    2 * kCompileEvents + kHeaders + kLinkEvents + kCompileEvents + kLinkEvents;

constexpr int kWideIncludes = 1000;
constexpr int kNarrowIncludes = 10;

using ky_bench::built;
using ky_bench::enter;
using ky_bench::firstVersionOf;
using ky_bench::make;
using ky_bench::newWorkArea;
using ky_bench::seen;

QZCRelease* release = nullptr;
QZCOVersion* trunk = nullptr;
int workAreas = 0;

void openFamily() {
  if (release != nullptr) return;
  ky_bench::beginPartFamily("build-graph");
  createErrorHandler();
  release = ky_bench::newRelease();
  trunk = ky_bench::openTrunk(release);
  os_transaction::get_current()->commit();
}

// The first object version of a new work area off the trunk, made and entered in the current
// transaction.
QZCOVersion* enterNewWorkArea() {
  const std::string name = "W" + std::to_string(++workAreas);
  QZCOVersion* version = firstVersionOf(newWorkArea(release, name.c_str(), trunk), trunk);
  enter(version);
  return version;
}

KYPart* newPart() {
  return ky_bench::newMaterializedPart(release);
}

QZBuildEvent* newEvent() {
  return ky_bench::newEvent(release);
}

void makeGraph() {
  std::vector<KYPart*> headers;
  for (int i = 0; i < kHeaders; ++i) headers.push_back(newPart());
  std::vector<KYPart*> objects;
  for (int i = 0; i < kCompileEvents; ++i) {
    QZBuildEvent* compile = newEvent();
    newPart()->addTransformedByInfo(compile);
    for (int h = 0; h < kHeadersPerSource; ++h) {
      headers[(i * kHeadersPerSource + h) % kHeaders]->addParticipatesInInfo(compile);
    }
    objects.push_back(newPart());
    objects.back()->addGeneratesInfo(compile);
  }
  for (int i = 0; i < kLinkEvents; ++i) {
    QZBuildEvent* link = newEvent();
    for (int o = 0; o < kObjectsPerLink; ++o) {
      objects[i * kObjectsPerLink + o]->addTransformedByInfo(link);
    }
    newPart()->addGeneratesInfo(link);
  }
}

template <class Work>
double timedTransaction(Work work) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  enterNewWorkArea();
  work();
  os_transaction::get_current()->commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MakeGraph(benchmark::State& state) {
  openFamily();
  double graphs = 0, parts = 0;
  for (auto _ : state) {
    const double seconds = timedTransaction(makeGraph);
    parts += timedTransaction([] {
      for (int i = 0; i < kGraphParts; ++i) newPart();
    });
    graphs += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["s"] = graphs * each;
  state.counters["baseline_s"] = parts * each;
  state.counters["ratio"] = parts > 0 ? graphs / parts : 0;
}

// A header with the objects of the compile events that include it, built in the trunk.
struct Included {
  KYPart* header = nullptr;
  KYPart* object = nullptr;  // one of them
};

// The two headers, the trunk frozen after them.
struct Headers {
  Included wide;
  Included narrow;
};

Headers* headers = nullptr;

Included includedHeader(int sources) {
  Included included;
  included.header = newPart();
  for (int i = 0; i < sources; ++i) {
    QZBuildEvent* compile = newEvent();
    newPart()->addTransformedByInfo(compile);
    included.header->addParticipatesInInfo(compile);
    included.object = newPart();
    included.object->addGeneratesInfo(compile);
    built(compile);
  }
  return included;
}

Headers* buildHeaders() {
  if (headers != nullptr) return headers;
  openFamily();
  os_transaction::begin();
  enter(trunk);
  headers = new Headers;
  headers->wide = includedHeader(kWideIncludes);
  headers->narrow = includedHeader(kNarrowIncludes);
  QZCOVersion* next = trunk->checkOutNewVersion(1, nullptr);
  if (next == nullptr) std::abort();
  os_transaction::get_current()->commit();
  return headers;
}

bool upToDate(KYPart* part) {
  const char* status = seen(part)->_get_buildStatus();
  return status != nullptr && std::string(status) == "success";
}

// Touches the header in a new work area; only the touch is timed. The objects the header's
// events make were up to date before and are not after.
double touchInNewWorkArea(const Included& included) {
  os_transaction::begin();
  enterNewWorkArea();
  if (!upToDate(included.object)) std::abort();
  const auto start = std::chrono::steady_clock::now();
  seen(included.header)->touch();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (upToDate(included.object)) std::abort();
  os_transaction::get_current()->commit();
  return seconds;
}

void BM_TouchHeader(benchmark::State& state) {
  Headers* made = buildHeaders();
  double wide = 0, narrow = 0;
  for (auto _ : state) {
    const double seconds = touchInNewWorkArea(made->wide);
    narrow += touchInNewWorkArea(made->narrow);
    wide += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["s"] = wide * each;
  state.counters["baseline_s"] = narrow * each;
  state.counters["ratio"] = narrow > 0 ? wide / narrow : 0;
}

BENCHMARK(BM_MakeGraph)->Apply(ky_bench::oneManualIterationThrice);

BENCHMARK(BM_TouchHeader)->Apply(ky_bench::oneManualIterationThrice);

}  // namespace

KY_BENCHMARK_MAIN()
