// Creating parts in one transaction with its commit: each iteration makes kParts parts in a
// work area (each with its file, its path and its first version) and commits, then, as the
// baseline, makes as many paths (a named object of comparable size) in a transaction of their
// own and commits. The time is the parts'; "baseline_s" is the paths', "ratio" the quotient.
//
//   build/bench/parts/create_parts_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "brisel/context.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

using ky_bench::enter;
using ky_bench::make;

QZCOVersion* workAreaVersion = nullptr;

// A release with a work area whose first object version is open for writing.
QZCOVersion* openWorkArea() {
  if (workAreaVersion != nullptr) return workAreaVersion;
  ky_bench::beginPartFamily("create-parts");
  QZCRelease* release = make<QZCRelease>();
  release->_set_name("R");
  release->create_trunk();
  QZCOVersion* trunk = release->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
  QZCWorkArea* workArea = ky_bench::newWorkArea(release, "W", trunk);
  workAreaVersion = ky_bench::firstVersionOf(workArea, trunk);
  QZCComp* component = make<QZCComp>();
  component->_set_name("comp");
  os_transaction::get_current()->commit();
  return workAreaVersion;
}

template <class Make>
double timedTransaction(int count, Make makeOne) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  enter(workAreaVersion);
  for (int i = 0; i < count; ++i) makeOne(i);
  os_transaction::get_current()->commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CreatePartsInOneTransaction(benchmark::State& state) {
  openWorkArea();
  const int count = static_cast<int>(state.range(0));
  static int round = 0;
  double parts = 0, paths = 0;
  for (auto _ : state) {
    const std::string prefix = "r" + std::to_string(++round) + "/";
    const double seconds = timedTransaction(count, [&](int i) {
      const std::string name = prefix + "part" + std::to_string(i) + ".c";
      os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
      void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
      new (memory) KYPart(const_cast<char*>(name.c_str()), const_cast<char*>("src"),
                          const_cast<char*>("comp"), const_cast<char*>("text"), nullptr);
    });
    paths += timedTransaction(count, [&](int i) {
      const std::string name = prefix + "path" + std::to_string(i) + ".c";
      make<QZCPath>()->_set_name(name.c_str());
    });
    parts += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["s"] = parts * each;
  state.counters["baseline_s"] = paths * each;
  state.counters["ratio"] = paths > 0 ? parts / paths : 0;
}

BENCHMARK(BM_CreatePartsInOneTransaction)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
