// The generated record layer: getById in class extents of 1,000 and 1,000,000 objects (through
// the extents' identifier index, beside a scan of the large extent for contrast), and access by
// name to the first and the last member of the test family's longest member table (TFOwner, 15
// rows) and of the longest table of the system (QZCUser, 36 rows).
//
//   build/bench/framework/records_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "tavrix_records.h"
#include "testfamily_records.h"

namespace {

constexpr int kItems = 1000000;
constexpr int kOwners = 1000;

std::string benchPath() {
  const char* folder = std::getenv("BENCH_DIR");
  const std::string path = std::string(folder ? folder : "/tmp") + "/ky-bench-records.db";
  for (const char* database : {"", ".local"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::remove((path + database + suffix).c_str());
    }
  }
  return path;
}

template <class T>
T* make() {
  return T::_create(T::segmentOf(static_cast<int>(sizeof(T))));
}

// The identifiers of every object made, in creation order.
std::vector<OIDtype> itemIds;
std::vector<OIDtype> ownerIds;
TFOwner* owner = nullptr;
QZCUser* user = nullptr;

// The extents live in one update transaction that stays open: lookups need no commit.
bool makeExtents() {
  if (dbInit(benchPath().c_str(), 0600) != 0) return false;
  os_transaction::begin();
  itemIds.reserve(kItems);
  for (int i = 0; i < kItems; ++i) itemIds.push_back(*make<TFItem>()->_get_OID());
  for (int i = 0; i < kOwners; ++i) ownerIds.push_back(*make<TFOwner>()->_get_OID());
  owner = TFOwner::getById(&ownerIds.front());
  user = make<QZCUser>();
  return owner && user && TFItem::get_classExtent()->cardinality() == kItems;
}

template <class T>
void getById(benchmark::State& state, const std::vector<OIDtype>* ids) {
  size_t at = 0;
  for (auto _ : state) {
    at = (at + 7919) % ids->size();
    benchmark::DoNotOptimize(T::getById(&(*ids)[at]));
  }
  state.counters["extent"] = static_cast<double>(ids->size());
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
  benchmark::RegisterBenchmark("getById/TFOwner/1000", getById<TFOwner>, &ownerIds);
  benchmark::RegisterBenchmark("getById/TFItem/1000000", getById<TFItem>, &itemIds);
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
  return 0;
}
