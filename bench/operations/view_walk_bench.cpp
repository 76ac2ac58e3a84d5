// The view walk into the retrieve record stream (BuildCDF) of a release with 10,000 work
// areas, beside its baseline, a release with 1,000 work areas in the same family. Each object
// costs the same in both: the cost grows with the objects the view reaches, not with the
// family.
//
//   build/bench/operations/view_walk_bench
//
// BENCH_DIR names the folder for the database and view files (default /tmp). The family stays
// open in one update transaction that is never committed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "moltrey/dscdf.h"
#include "objectstore/ostore.h"
#include "support/bench_files.h"
#include "tavrix_records.h"
#include "yantic/view_definitions.h"

namespace {

const char kViews[] =
    "view Release QZCRelease\n"
    "  attr name\n"
    "  attr osrelWorkAreas view WorkArea\n"
    "end\n"
    "view WorkArea QZCWorkArea\n"
    "  attr name\n"
    "  attr versionSequence\n"
    "  attr osrelReleaseId view Release\n"
    "end\n";

QZCRelease* makeRelease(const char* name, int workAreas) {
  QZCRelease* release = QZCRelease::_create(QZCRelease::segmentOf(sizeof(QZCRelease)));
  release->_set_name(name);
  for (int i = 0; i < workAreas; ++i) {
    QZCWorkArea* workArea = QZCWorkArea::_create(QZCWorkArea::segmentOf(sizeof(QZCWorkArea)));
    workArea->_set_name(("W" + std::to_string(i)).c_str());
    release->addWorkArea(workArea);
  }
  return release;
}

void buildCDF(benchmark::State& state, QZCRelease* release) {
  size_t records = 0;
  for (auto _ : state) {
    std::unique_ptr<DSCDF> stream(release->BuildCDF(const_cast<char*>("Release"), nullptr, 0));
    records = stream->records().size();
  }
  const double objects = 1.0 + release->_get_osrelWorkAreas().cardinality();
  state.counters["objects"] = objects;
  state.counters["records"] = static_cast<double>(records);
  state.counters["per_object"] =
      benchmark::Counter(objects * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string family = ky_bench::benchFamily("views");
  const std::string views = ky_bench::benchFile("views.def");
  ky_bench::madeFile(views);
  std::ofstream(views) << kViews;
  std::string error;
  if (!DLLViewType::loadFile(views.c_str(), &error) || dbInit(family.c_str(), 0600) != 0) {
    std::fprintf(stderr, "view_walk_bench: %s\n", error.c_str());
    return 1;
  }
  os_transaction::begin();
  QZCRelease* small = makeRelease("SMALL", 1000);
  QZCRelease* large = makeRelease("LARGE", 10000);
  // Baseline and measurement side by side, repeated so that their runs interleave.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("BuildCDF/1000", buildCDF, small)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BuildCDF/10000", buildCDF, large)->Unit(benchmark::kMillisecond);
  }
  return ky_bench::runBenchmarks(argc, argv);
}
