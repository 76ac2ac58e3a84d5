// KYVersionClass::latestVersion without the identifier cache's help, from the last object
// version of a work area: for a part with 1,000 versions (10 in each of 100 work areas) beside
// a part with its 10 versions in that work area only. Each iteration runs the two lookups in
// turn, the cached answers dropped before each: the time is the wide part's; "baseline_ns" is
// the narrow part's and "ratio" the quotient, which stays near 1 when the cost does not grow
// with the versions in other work areas.
//
//   Trunk: both parts have a version in the release's trunk; a work area walks from it
//          through the successors made in the work area.
//   WorkAreaOnly: the parts were made in the work areas (no trunk version); the lookup finds
//          the versions of its work area among all the part's versions.
//
//   build/bench/parts/latest_version_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/id_cache.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kWorkAreas = 100;
constexpr int kVersionsPerWorkArea = 10;

using ky_bench::enter;
using ky_bench::firstVersionOf;
using ky_bench::make;
using ky_bench::newPart;

struct Family {
  QZCRelease* release = nullptr;
  QZCOVersion* trunk = nullptr;
  // The last object version of each work area.
  std::vector<QZCOVersion*> lasts;
  // With a trunk version: in every work area, and in the first one only.
  KYPart* wideTrunk = nullptr;
  KYPart* narrowTrunk = nullptr;
  // Made in the work areas.
  KYPart* wideLocal = nullptr;
  KYPart* narrowLocal = nullptr;
};

Family* family = nullptr;

Family* buildFamily() {
  if (family != nullptr) return family;
  ky_bench::beginPartFamily("latest");
  family = new Family;
  family->release = ky_bench::newRelease();
  family->trunk = ky_bench::openTrunk(family->release);
  enter(family->trunk);
  family->wideTrunk = newPart(family->release);
  family->narrowTrunk = newPart(family->release);
  family->wideLocal = newPart(family->release);
  family->narrowLocal = newPart(family->release);
  family->wideTrunk->materialize(nullptr, 2);
  family->narrowTrunk->materialize(nullptr, 2);
  for (int w = 0; w < kWorkAreas; ++w) {
    QZCWorkArea* workArea = make<QZCWorkArea>();
    workArea->_set_name(("W" + std::to_string(w)).c_str());
    family->release->addWorkArea(workArea);
    workArea->setBranchPoint(*family->trunk);
    QZCOVersion* version = firstVersionOf(workArea, family->trunk);
    for (int v = 0; v < kVersionsPerWorkArea; ++v) {
      if (v > 0) version = version->checkOutNewVersion(1, nullptr);
      enter(version);
      family->wideTrunk->materialize(nullptr, 2);
      family->wideLocal->materialize(nullptr, 2);
      if (w == 0) {
        family->narrowTrunk->materialize(nullptr, 2);
        family->narrowLocal->materialize(nullptr, 2);
      }
    }
    family->lasts.push_back(version);
  }
  os_transaction::get_current()->commit();
  os_transaction::begin();
  return family;
}

// One cold lookup: the cached answer is dropped first, outside the time.
double coldLookup(KYPart* part, QZCOVersion* from, uint64_t* sum) {
  if (KYVersionClass* cached = KYVersionClass::latestVersion(part, from)) idCacheRemove(cached, 3);
  const auto start = std::chrono::steady_clock::now();
  KYVersionClass* found = KYVersionClass::latestVersion(part, from);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *sum += found != nullptr ? static_cast<uint64_t>(found->getId()) : 0;
  return seconds;
}

void latestVersion(benchmark::State& state, KYPart* Family::*wide, KYPart* Family::*narrow) {
  Family* f = buildFamily();
  QZCOVersion* from = f->lasts.front();
  enter(from);
  uint64_t sum = 0;
  double mine = 0, theirs = 0;
  for (auto _ : state) {
    const double seconds = coldLookup(f->*wide, from, &sum);
    theirs += coldLookup(f->*narrow, from, &sum);
    mine += seconds;
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(sum);
  const double each = 1e9 / static_cast<double>(state.iterations());
  state.counters["ns"] = mine * each;
  state.counters["baseline_ns"] = theirs * each;
  state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
}

void BM_LatestVersionFromTrunk(benchmark::State& state) {
  latestVersion(state, &Family::wideTrunk, &Family::narrowTrunk);
}

void BM_LatestVersionWorkAreaOnly(benchmark::State& state) {
  latestVersion(state, &Family::wideLocal, &Family::narrowLocal);
}

BENCHMARK(BM_LatestVersionFromTrunk)->UseManualTime()->Repetitions(3);
BENCHMARK(BM_LatestVersionWorkAreaOnly)->UseManualTime()->Repetitions(3);

}  // namespace

KY_BENCHMARK_MAIN()
