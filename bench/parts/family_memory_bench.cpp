// Memory after opening the family of the decision benchmark (a graph of 10,000 compile and 100
// link events, about 430,000 allocations), beside plain SQLite holding the same rows compactly:
// every database file's images in one buffer, an identity, offset and length per row. Each
// side is measured in a process of its own, one after the other. "MB" is what the open adds to
// the resident memory, "baseline_MB" the same for SQLite, "ratio" the two over each other; the
// shares of the layer's own measure (objectstore/memory_use.h) follow as counters in MB, and as
// a table on the standard error stream, with what the identifier cache holds in the process
// that made the graph. DECIDE_EVENTS=100000 measures the graph of 100,000 compile events.
//
//   build/bench/parts/family_memory_bench
//
// BENCH_DIR names the folder for the database (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "objectstore/memory_use.h"
#include "objectstore/ostore.h"
#include "support/decide_graph.h"
#include "support/open_memory.h"
#include "support/run_self.h"
#include "ulvane/asserts.h"

namespace {

constexpr char kStem[] = "family-memory";
constexpr char kRoot[] = "family-memory-bench";
// Set in a process that measures one side's open: "family:<path>" or "sqlite:<path>;<path>...".
constexpr char kMeasureVariable[] = "KY_BENCH_MEASURE";

int measureOpen(const char* what) {
  const char* colon = std::strchr(what, ':');
  if (colon == nullptr) return 1;
  const std::string side(what, colon);
  const ky_bench::MemoryFigures before = ky_bench::memoryNow();
  ky_bench::MemoryFigures after;
  std::vector<os_memory_share> shares;
  std::vector<std::unique_ptr<ky_bench::CompactRows>> rows;
  if (side == "family") {
    if (dbInit(colon + 1, 0600) != 0) return 2;
    after = ky_bench::memoryNow();
    shares = os_measure_memory();
  } else {
    std::string paths(colon + 1);
    for (size_t from = 0; from < paths.size();) {
      const size_t end = std::min(paths.find(';', from), paths.size());
      rows.push_back(std::make_unique<ky_bench::CompactRows>(paths.substr(from, end - from)));
      from = end + 1;
    }
    after = ky_bench::memoryNow();
  }
  after.resident -= before.resident;
  after.peak -= before.resident;
  after.allocated -= before.allocated;
  ky_bench::printMeasure(after, shares);
  return 0;
}

ky_bench::MemoryFigures measured(const std::string& what, std::vector<os_memory_share>& shares) {
  std::string output;
  ky_bench::MemoryFigures figures;
  if (!ky_bench::runSelf(kMeasureVariable, what, output) ||
      !ky_bench::parseMeasure(output, figures, shares)) {
    std::fprintf(stderr, "measuring the open of %s failed\n", what.c_str());
    std::exit(1);
  }
  return figures;
}

void BM_FamilyMemory(benchmark::State& state) {
  static os_list* tops = ky_bench::makeDecideGraph(kStem, kRoot);
  benchmark::DoNotOptimize(tops);
  std::string files;
  for (os_database* database : os_database::get_all_databases()) {
    if (database->is_transient()) continue;
    files += (files.empty() ? "" : ";") + std::string(database->get_pathname());
  }
  std::vector<os_memory_share> shares, none;
  ky_bench::MemoryFigures project, baseline;
  for (auto _ : state) {
    project = measured("family:" + ky_bench::benchPath(kStem), shares);
    baseline = measured("sqlite:" + files, none);
  }
  ky_bench::printShares("after the open of the decision family", project, shares);
  std::fprintf(stderr, "  %-22s %10.1f   (in the process that made the graph)\n",
               "identifier cache", static_cast<double>(idCacheBytes()) / 1e6);
  state.counters["MB"] = project.resident / 1e6;
  state.counters["peak_MB"] = project.peak / 1e6;
  state.counters["malloc_MB"] = project.allocated / 1e6;
  state.counters["baseline_MB"] = baseline.resident / 1e6;
  state.counters["ratio"] = project.resident / baseline.resident;
  for (const os_memory_share& share : shares) {
    state.counters[share.what + "_MB"] = static_cast<double>(share.bytes) / 1e6;
  }
}
BENCHMARK(BM_FamilyMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const char* what = std::getenv(kMeasureVariable)) return measureOpen(what);
  return ky_bench::runBenchmarks(argc, argv);
}
