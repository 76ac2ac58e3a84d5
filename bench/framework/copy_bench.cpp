// copyObject of linked objects: a transaction copies the label, numbers and plain pointer of
// 1,000 or 10,000 owners (each with an item in its relationship collection) into as many
// targets and commits. Each iteration runs the small copy and the large one in turn, each
// timed on its own, so that whatever else loads the machine falls on both alike: the time is
// the large copy's, "small_ms" the small one's and "ratio" large over small, which stays near
// 10 when the cost follows the objects copied; "copy_ratio" and "commit_ratio" are the same
// for the copies alone and for the commits alone. The same runs again after the family has
// grown fivefold, which leaves the ratio where it was when the cost follows the objects copied
// and not the size of the family.
//
//   build/bench/framework/copy_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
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
constexpr size_t kSmallCopy = 1000;
constexpr size_t kLargeCopy = 10000;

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

// The seconds of a transaction that copies count owners and commits; those of the copies are
// added to *copying.
double secondsOf(double* copying, size_t count) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  for (size_t i = 0; i < count; ++i) sources[i]->copyObject(targets[i], nullptr);
  const auto copied = std::chrono::steady_clock::now();
  os_transaction::get_current()->commit();
  const auto end = std::chrono::steady_clock::now();
  *copying += std::chrono::duration<double>(copied - start).count();
  return std::chrono::duration<double>(end - start).count();
}

void copyOwners(benchmark::State& state, int family) {
  growFamily(family);
  double small = 0, large = 0, smallCopying = 0, largeCopying = 0;
  for (auto _ : state) {
    small += secondsOf(&smallCopying, kSmallCopy);
    const double seconds = secondsOf(&largeCopying, kLargeCopy);
    large += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1e3 / static_cast<double>(state.iterations());
  state.counters["ms"] = large * each;
  state.counters["small_ms"] = small * each;
  state.counters["ratio"] = small > 0 ? large / small : 0;
  state.counters["copy_ratio"] = smallCopying > 0 ? largeCopying / smallCopying : 0;
  state.counters["commit_ratio"] =
      small > smallCopying ? (large - largeCopying) / (small - smallCopying) : 0;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLargeCopy));
}

void BM_CopyInSmallFamily(benchmark::State& state) {
  copyOwners(state, kSmallFamily);
}

void BM_CopyInLargeFamily(benchmark::State& state) {
  copyOwners(state, kLargeFamily);
}

BENCHMARK(BM_CopyInSmallFamily)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyInLargeFamily)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

KY_BENCHMARK_MAIN()
