// The version of a part that a context sees, for 100,000 parts, from the last object version
// of a work area 100 object versions deep (each part changed in one of them), beside the same
// lookups from a work area one object version deep (every part changed in it), and beside
// std::unordered_map lookups of as many keys as an absolute reference. Every part also has a
// version in the trunk and one in the other work area. Each iteration drops the cached answers
// (outside the time) and runs the three loops in turn: the time is the deep work area's;
// "shallow_ns" and "map_ns" are the others, all per lookup, and "ratio" is deep over shallow,
// which stays near 1 when the cost grows neither with the depth of the work area nor with the
// versions in other work areas.
//
//   build/bench/parts/context_version_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "brisel/context.h"
#include "brisel/id_cache.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kParts = 100000;
constexpr int kDepth = 100;

using ky_bench::enter;
using ky_bench::firstVersionOf;
using ky_bench::make;
using ky_bench::newPart;
using ky_bench::newWorkArea;

void commitAndBegin() {
  os_transaction::get_current()->commit();
  os_transaction::begin();
}

struct Family {
  std::vector<KYPart*> parts;
  QZCOVersion* deepLast = nullptr;
  QZCOVersion* shallow = nullptr;
  // Keyed by the parts' first identifier word, holding what the deep work area sees.
  std::unordered_map<long, KYVersionClass*> reference;
};

Family* family = nullptr;

Family* buildFamily() {
  if (family != nullptr) return family;
  ky_bench::beginPartFamily("context-version");
  family = new Family;
  QZCRelease* release = ky_bench::newRelease();
  QZCOVersion* trunk = ky_bench::openTrunk(release);
  enter(trunk);
  for (int i = 0; i < kParts; ++i) {
    KYPart* part = newPart(release);
    part->materialize(nullptr, 2);
    family->parts.push_back(part);
  }
  commitAndBegin();
  QZCWorkArea* deep = newWorkArea(release, "deep", trunk);
  QZCOVersion* version = firstVersionOf(deep, trunk);
  for (int v = 0; v < kDepth; ++v) {
    if (v > 0) version = version->checkOutNewVersion(1, nullptr);
    enter(version);
    for (int i = v; i < kParts; i += kDepth) family->parts[i]->materialize(nullptr, 2);
    commitAndBegin();
  }
  family->deepLast = version;
  QZCWorkArea* shallow = newWorkArea(release, "shallow", trunk);
  family->shallow = firstVersionOf(shallow, trunk);
  enter(family->shallow);
  for (KYPart* part : family->parts) part->materialize(nullptr, 2);
  commitAndBegin();
  // The answers first and the map after, so that its nodes are allocated one after the other
  // whatever the lookups allocate: the reference does not move with the layer's heap.
  std::vector<KYVersionClass*> seen;
  for (KYPart* part : family->parts) {
    seen.push_back(KYVersionClass::latestVersion(part, family->deepLast));
  }
  family->reference.reserve(family->parts.size());
  for (size_t i = 0; i < family->parts.size(); ++i) {
    family->reference[family->parts[i]->_get_oid1()] = seen[i];
  }
  return family;
}

void dropCachedAnswers(const Family& f, QZCOVersion* from) {
  for (KYPart* part : f.parts) {
    if (KYVersionClass* cached = KYVersionClass::latestVersion(part, from)) {
      idCacheRemove(cached, 3);
    }
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double lookUpAll(const Family& f, QZCOVersion* from, uint64_t* sum) {
  dropCachedAnswers(f, from);
  enter(from);
  const auto start = std::chrono::steady_clock::now();
  for (KYPart* part : f.parts) {
    KYVersionClass* found = KYVersionClass::latestVersion(part, from);
    *sum += found != nullptr ? static_cast<uint64_t>(found->getId()) : 0;
  }
  return secondsSince(start);
}

double lookUpReference(const Family& f, uint64_t* sum) {
  const auto start = std::chrono::steady_clock::now();
  for (KYPart* part : f.parts) {
    auto found = f.reference.find(part->_get_oid1());
    *sum += found != f.reference.end() ? reinterpret_cast<uintptr_t>(found->second) : 0;
  }
  return secondsSince(start);
}

void BM_ContextVersionOf100000Parts(benchmark::State& state) {
  Family* f = buildFamily();
  uint64_t sum = 0;
  double deep = 0, shallow = 0, map = 0;
  for (auto _ : state) {
    const double seconds = lookUpAll(*f, f->deepLast, &sum);
    shallow += lookUpAll(*f, f->shallow, &sum);
    map += lookUpReference(*f, &sum);
    deep += seconds;
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(sum);
  const double each = 1e9 / static_cast<double>(state.iterations()) / kParts;
  state.counters["ns"] = deep * each;
  state.counters["shallow_ns"] = shallow * each;
  state.counters["map_ns"] = map * each;
  state.counters["ratio"] = shallow > 0 ? deep / shallow : 0;
}

BENCHMARK(BM_ContextVersionOf100000Parts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

KY_BENCHMARK_MAIN()
