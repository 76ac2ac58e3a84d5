// The deep copy of parts with their build relations from one work area to another, batched as
// the server calls it (KYPart::deepCopy in its own transactions, the context's batch size), each
// figure beside its baseline in the same run, interleaved:
//
//   DeepCopy: 10,000 parts of a built graph copied into a new work area off the trunk. The graph
//          is made of blocks of two headers and four sources that include both, each source
//          compiled by its own event into its object; the set names the headers, sources and
//          objects, and each object brings its event along. "baseline_s" is the copy of 1,000
//          parts of a graph of the same blocks, from a work area of its own into another new
//          work area. "us_part" and "baseline_us_part" are the times per part copied, and
//          "ratio" their quotient, near 1 when the cost follows the parts copied.
//
// The two graphs are made once, outside the time, each in a work area of its own; every copy
// goes into a fresh work area, so the two never copy into or out of the same one. Each
// iteration copies the 10,000 parts and then the 1,000. What the copies made is checked after,
// outside the time.
//
//   build/bench/parts/deep_copy_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/copy_context.h"
#include "draxin/server_state.h"
#include "objectstore/ostore.h"
#include "oid.h"
#include "oversion.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/part_family.h"
#include "tavrix_records.h"
#include "yantic/view_definitions.h"

namespace {

constexpr int kLargeCopy = 10000;
constexpr int kSmallCopy = 1000;
constexpr int kHeadersPerBlock = 2;
constexpr int kSourcesPerBlock = 4;
// The parts of a block that the set names; each source's event comes along with its object.
constexpr int kPartsPerBlock = kHeadersPerBlock + 2 * kSourcesPerBlock;

using ky_bench::enter;
using ky_bench::firstVersionOf;
using ky_bench::make;
using ky_bench::newWorkArea;
using ky_bench::seen;

QZCRelease* release = nullptr;
QZCOVersion* trunk = nullptr;
int targets = 0;

// A graph built in a work area of its own. Parts are kept by identifier: a copy drops the
// cached objects between its batches.
struct Graph {
  std::string workArea;
  std::vector<OIDtype> parts;    // what the copy is given, in the order made
  std::vector<OIDtype> objects;  // the compile events' outputs
};

void openFamily() {
  if (release != nullptr) return;
  ky_bench::beginPartFamily("deep-copy");
  createErrorHandler();
  std::string error;
  if (!DLLViewType::loadFile(KY_PART_VIEWS, &error)) std::abort();
  release = ky_bench::newRelease();
  trunk = ky_bench::openTrunk(release);
  os_transaction::get_current()->commit();
}

KYPart* partOf(const OIDtype& identifier) {
  return KYPart::getById(&identifier);
}

// Headers first in each block, so that a source finds the headers it includes in the target.
Graph* buildGraph(int parts) {
  openFamily();
  auto* graph = new Graph;
  graph->workArea = "S" + std::to_string(parts);
  os_transaction::begin();
  enter(firstVersionOf(newWorkArea(release, graph->workArea.c_str(), trunk), trunk));
  for (int block = 0; block < parts / kPartsPerBlock; ++block) {
    KYPart* headers[kHeadersPerBlock];
    for (KYPart*& header : headers) {
      header = ky_bench::newMaterializedPart(release);
      graph->parts.push_back(*header->_get_OID());
    }
    for (int s = 0; s < kSourcesPerBlock; ++s) {
      KYPart* source = ky_bench::newMaterializedPart(release);
      KYPart* object = ky_bench::newMaterializedPart(release);
      QZBuildEvent* compile = ky_bench::newEvent(release);
      for (KYPart* header : headers) {
        if (source->addDependsOnRelationship(header) == nullptr) std::abort();
      }
      if (source->addTransformedByInfo(compile) == nullptr) std::abort();
      if (object->addGeneratesInfo(compile) == nullptr) std::abort();
      ky_bench::built(compile);
      graph->parts.push_back(*source->_get_OID());
      graph->parts.push_back(*object->_get_OID());
      graph->objects.push_back(*object->_get_OID());
    }
  }
  os_transaction::get_current()->commit();
  return graph;
}

// A new work area off the trunk, committed; answers its name.
std::string newTarget() {
  const std::string name = "T" + std::to_string(++targets);
  os_transaction::begin();
  QZCOVersion* version = firstVersionOf(newWorkArea(release, name.c_str(), trunk), trunk);
  enter(version);
  os_transaction::get_current()->commit();
  return name;
}

// Every object of the graph has its own version in the target, up to date there, with its
// event.
void checkCopied(const Graph& graph, const QZCContextData& data) {
  os_transaction::begin();
  QZCOVersion* target = data.getTargetOVer();
  enter(target);
  for (const OIDtype& identifier : graph.objects) {
    KYPart* object = partOf(identifier);
    QZCVersion* version = object != nullptr ? seen(object) : nullptr;
    if (version == nullptr || version->getCurrentOVer() != target) std::abort();
    if (object->answerGeneratedByBuildEvent() == nullptr) std::abort();
    const char* status = version->_get_buildStatus();
    if (status == nullptr || std::string(status) != "success") std::abort();
  }
  os_transaction::get_current()->commit();
}

// The copy of the graph's parts into a new work area; only KYPart::deepCopy is timed.
double copyIntoNewWorkArea(const Graph& graph) {
  const std::string target = newTarget();
  QZCContextData data(graph.workArea.c_str(), target.c_str(), "R", "R", nullptr);
  os_set parts;
  for (const OIDtype& identifier : graph.parts) parts.insert(&identifier);
  char messages[kGMsgSize] = "";
  const auto start = std::chrono::steady_clock::now();
  const int result = KYPart::deepCopy(&parts, &data, messages);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != 0) std::abort();
  checkCopied(graph, data);
  return seconds;
}

void BM_DeepCopy(benchmark::State& state) {
  static Graph* large = buildGraph(kLargeCopy);
  static Graph* small = buildGraph(kSmallCopy);
  double largeSeconds = 0, smallSeconds = 0;
  for (auto _ : state) {
    const double seconds = copyIntoNewWorkArea(*large);
    smallSeconds += copyIntoNewWorkArea(*small);
    largeSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  const double largePerPart = largeSeconds / kLargeCopy;
  const double smallPerPart = smallSeconds / kSmallCopy;
  state.counters["s"] = largeSeconds * each;
  state.counters["baseline_s"] = smallSeconds * each;
  state.counters["us_part"] = largePerPart * each * 1e6;
  state.counters["baseline_us_part"] = smallPerPart * each * 1e6;
  state.counters["ratio"] = smallPerPart > 0 ? largePerPart / smallPerPart : 0;
}

BENCHMARK(BM_DeepCopy)->Apply(ky_bench::oneManualIterationThrice);

}  // namespace

KY_BENCHMARK_MAIN()
