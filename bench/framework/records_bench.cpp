// The generated record layer: getById in class extents of 1,000 and 1,000,000 objects (through
// the extents' identifier index, beside a scan of the large extent for contrast), and access by
// name to the first and the last member of the test family's longest member table (TFOwner, 15
// rows) and of the longest table of the system (QZCUser, 36 rows).
//
//   build/bench/framework/records_bench
//
// getById asks the identifiers in random order and uses what it finds. Each iteration asks a
// run of them through getById and through a hash map from the same identifiers to the same
// objects, each timed on its own, so that whatever else loads the machine falls on both alike,
// and each first every other iteration, since the second finds the run's objects in the
// caches: the benchmark's time is getById's, the map's ("baseline_ns") and the ratio of the two
// ("ratio") are counters, both sides per lookup ("ns", "baseline_ns").
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/bench_family.h"
#include "tavrix_records.h"
#include "testfamily_records.h"

namespace {

constexpr int kItems = 1000000;
constexpr int kOwners = 1000;

using ky_bench::make;

// The identifiers of every object made, in creation order.
std::vector<OIDtype> itemIds;
std::vector<OIDtype> ownerIds;
TFOwner* owner = nullptr;
QZCUser* user = nullptr;

// The extents live in one update transaction that stays open: lookups need no commit.
bool makeExtents() {
  if (dbInit(ky_bench::benchFamily("records").c_str(), 0600) != 0) return false;
  os_transaction::begin();
  itemIds.reserve(kItems);
  for (int i = 0; i < kItems; ++i) itemIds.push_back(*make<TFItem>()->_get_OID());
  for (int i = 0; i < kOwners; ++i) ownerIds.push_back(*make<TFOwner>()->_get_OID());
  owner = TFOwner::getById(&ownerIds.front());
  user = make<QZCUser>();
  return owner && user && TFItem::get_classExtent()->cardinality() == kItems;
}

// All 12 bytes of an identifier count.
struct OidHash {
  size_t operator()(const OIDtype& oid) const {
    uint64_t low;
    uint32_t high;
    std::memcpy(&low, &oid.OID, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&oid.OID) + sizeof low, sizeof high);
    uint64_t hash = (low ^ (uint64_t{high} << 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(hash ^ (hash >> 32));
  }
};
struct OidEqual {
  bool operator()(const OIDtype& a, const OIDtype& b) const { return a == b; }
};

template <class Work>
double secondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
void getById(benchmark::State& state, const std::vector<OIDtype>* ids) {
  std::unordered_map<OIDtype, T*, OidHash, OidEqual> map;
  map.reserve(ids->size());
  for (const OIDtype& id : *ids) map.emplace(id, T::getById(&id));
  std::vector<OIDtype> order(*ids);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
  const size_t run = std::min<size_t>(4096, order.size());
  size_t at = 0;
  uint64_t sum = 0;
  double mine = 0, theirs = 0;
  bool first = true;
  for (auto _ : state) {
    const size_t from = at;
    at = (at + run) % (order.size() - run + 1);
    auto byId = [&] {
      for (size_t i = from; i < from + run; ++i) sum += T::getById(&order[i])->_get_oid1();
    };
    auto byMap = [&] {
      for (size_t i = from; i < from + run; ++i) sum += map.find(order[i])->second->_get_oid1();
    };
    // The side that runs second finds the objects of the run in the processor's caches: each
    // side runs first every other iteration.
    double seconds;
    if (first) {
      seconds = secondsOf(byId);
      theirs += secondsOf(byMap);
    } else {
      theirs += secondsOf(byMap);
      seconds = secondsOf(byId);
    }
    first = !first;
    mine += seconds;
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(sum);
  const double each = 1e9 / static_cast<double>(run) / static_cast<double>(state.iterations());
  state.counters["extent"] = static_cast<double>(ids->size());
  state.counters["ns"] = mine * each;
  state.counters["baseline_ns"] = theirs * each;
  state.counters["ratio"] = theirs > 0 ? mine / theirs : 0;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run));
}

bool hasOid1(const void* element, const void* oid1) {
  return static_cast<const ADObject*>(element)->_get_oid1() == *static_cast<const uint32_t*>(oid1);
}

// What getById would cost without the index: a query that tests every element.
void scanById(benchmark::State& state) {
  static const os_coll_query& query = os_coll_query::create("TFItem*", "oid1 scan", hasOid1);
  const os_set* extent = TFItem::get_classExtent();
  size_t at = 0;
  for (auto _ : state) {
    at = (at + 7919) % itemIds.size();
    const uint32_t oid1 = itemIds[at]._get_oid1();
    benchmark::DoNotOptimize(extent->query_pick(query, &oid1));
  }
  state.counters["extent"] = static_cast<double>(itemIds.size());
}

void getByName(benchmark::State& state, const ADObject* object, const char* member) {
  for (auto _ : state) benchmark::DoNotOptimize(object->get(member));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!makeExtents()) {
    std::fprintf(stderr, "making the extents failed\n");
    return 1;
  }
  benchmark::RegisterBenchmark("getById/TFOwner/1000", getById<TFOwner>, &ownerIds)
      ->UseManualTime();
  benchmark::RegisterBenchmark("getById/TFItem/1000000", getById<TFItem>, &itemIds)
      ->UseManualTime();
  benchmark::RegisterBenchmark("scanById/TFItem/1000000", scanById)->Unit(benchmark::kMillisecond);
  // "oid" is the root's: TFOwner asks its 15 rows, TFBase's 2 and ADViewRoot's 3 first.
  benchmark::RegisterBenchmark("get/TFOwner/name(first of 15)", getByName, owner, "name");
  benchmark::RegisterBenchmark("get/TFOwner/peersOf(last of 15)", getByName, owner, "peersOf");
  benchmark::RegisterBenchmark("get/TFOwner/oid(root)", getByName, owner, "oid");
  benchmark::RegisterBenchmark("get/QZCUser/login(first of 36)", getByName, user, "login");
  benchmark::RegisterBenchmark("get/QZCUser/osrelVerifications(last of 36)", getByName, user,
                               "osrelVerifications");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  os_transaction::get_current()->abort();
  for (os_database* open : os_database::get_all_databases()) open->close();
  db = nullptr;
  ky_bench::removeMadeFiles();
  return 0;
}
