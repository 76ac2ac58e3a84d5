// copyObject of linked objects: each iteration copies the label, numbers and plain pointer of
// 1,000 or 10,000 owners (each with an item in its relationship collection) into as many
// targets in one transaction and commits it; the same 10,000 copies run again after the family
// has grown fivefold. The cost follows the objects copied, not the size of the family.
//
//   build/bench/framework/copy_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/bench_family.h"
#include "tavrix_records.h"
#include "testfamily_records.h"

namespace {

constexpr int kSmallFamily = 20000;
constexpr int kLargeFamily = 100000;

using ky_bench::make;

std::vector<TFOwner*> sources;
std::vector<TFOwner*> targets;
bool opened = false;

// Grows the family to size owners, each with a label and a linked item; the first half are
// the sources, the second half the targets of the copies.
void growFamily(int size) {
  if (!opened) {
    if (dbInit(ky_bench::benchFamily("copy").c_str(), 0600) != 0) std::abort();
    opened = true;
  }
  os_transaction::begin();
  while (static_cast<int>(sources.size() + targets.size()) < size) {
    TFOwner* owner = make<TFOwner>();
    TFItem* item = make<TFItem>();
    owner->_set_label("a label of some length");
    owner->_set_rank(static_cast<int32_t>(sources.size()));
    owner->_set_items(item);
    owner->_set_target(item);
    (sources.size() <= targets.size() ? sources : targets).push_back(owner);
  }
  os_transaction::get_current()->commit();
}

void copyOwners(benchmark::State& state, int family) {
  growFamily(family);
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    os_transaction::begin();
    for (size_t i = 0; i < count; ++i) sources[i]->copyObject(targets[i], nullptr);
    os_transaction::get_current()->commit();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_CopyInSmallFamily(benchmark::State& state) {
  copyOwners(state, kSmallFamily);
}

void BM_CopyInLargeFamily(benchmark::State& state) {
  copyOwners(state, kLargeFamily);
}

BENCHMARK(BM_CopyInSmallFamily)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyInLargeFamily)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
