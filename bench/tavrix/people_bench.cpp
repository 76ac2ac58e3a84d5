// User, access and co-requisite lookups in a large family, each beside a baseline in a small
// one: getByLogin among 10,000 users (baseline 100), searchByCompAndUser with and without an
// authority type among 10,000 users and 1,000 components (baseline 100 and 10; in both every
// user has three rights, so a component holds about 30), and getCoreqIds among 100,000
// co-requisite rows in groups of five (baseline 1,000). Costs must not grow with the extents.
//
//   build/bench/tavrix/people_bench
//
// BENCH_DIR names the folder for the database files (default /tmp). The families stay open in
// one update transaction that is never committed; each benchmark points the context library's
// handle at its family.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/bench_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kRightsPerUser = 3;
constexpr int kGroupSize = 5;

struct Family {
  os_database* database = nullptr;
  std::vector<std::string> logins;
  std::vector<QZCUser*> users;
  std::vector<QZCComp*> comps;
  std::vector<QZCCoreq*> coreqs;
};

Family small;
Family large;

using ky_bench::make;

void makePeople(Family& family, int users, int comps) {
  for (int c = 0; c < comps; ++c) {
    family.comps.push_back(make<QZCComp>());
    family.comps.back()->_set_name(("C" + std::to_string(c)).c_str());
  }
  static const char* const kTypes[kRightsPerUser] = {"owner", "member", "reader"};
  for (int u = 0; u < users; ++u) {
    family.logins.push_back("user" + std::to_string(u));
    QZCUser* user = make<QZCUser>();
    user->_set_login(family.logins.back().c_str());
    family.users.push_back(user);
    for (int r = 0; r < kRightsPerUser; ++r) {
      QZCAccess* access = make<QZCAccess>();
      access->_set_authorityName("build");
      access->_set_authorityType(kTypes[r]);
      access->_set_osrelUserId(user);
      access->_set_osrelCompId(family.comps[(u * 7 + r) % comps]);
    }
  }
}

void makeCoreqs(Family& family, int rows) {
  for (int i = 0; i < rows; ++i) {
    QZCTrack* track = make<QZCTrack>();
    track->_set_osrelWorkAreaId(make<QZCWorkArea>());
    QZCCoreq* coreq = make<QZCCoreq>();
    coreq->_set_groupId(i / kGroupSize);
    coreq->_set_osrelTrackId(track);
    family.coreqs.push_back(coreq);
  }
}

bool makeFamily(Family& family, const char* stem, int users, int comps, int coreqs) {
  if (dbInit(ky_bench::benchFamily(stem).c_str(), 0600) != 0) return false;
  family.database = db;
  makePeople(family, users, comps);
  makeCoreqs(family, coreqs);
  return QZCUser::get_classExtent()->cardinality() == static_cast<uint32_t>(users);
}

void use(const Family& family) {
  db = family.database;
  QZCContext::resetContext();
}

// Each lookup cycles through the first `hot` objects of the family (0: all of them). The large
// family with the small one's number of hot objects separates the cost of the extent's size
// from that of the memory a lookup touches.
size_t hotCount(size_t hot, size_t all) {
  return hot != 0 && hot < all ? hot : all;
}

void getByLogin(benchmark::State& state, const Family* family, size_t hot) {
  use(*family);
  const size_t logins = hotCount(hot, family->logins.size());
  size_t at = 0;
  for (auto _ : state) {
    at = (at + 37) % logins;
    benchmark::DoNotOptimize(QZCUser::getByLogin(family->logins[at].c_str()));
  }
  state.counters["users"] = static_cast<double>(QZCUser::get_classExtent()->cardinality());
}

void searchByCompAndUser(benchmark::State& state, const Family* family, const char* type,
                         size_t hot) {
  use(*family);
  const size_t comps = family->comps.size();
  const size_t users = hotCount(hot, family->users.size());
  size_t user = 0;
  int right = 0;
  size_t found = 0;
  for (auto _ : state) {
    user = (user + 37) % users;
    right = (right + 1) % kRightsPerUser;
    QZCComp* comp = family->comps[(user * 7 + static_cast<size_t>(right)) % comps];
    std::unique_ptr<os_collection> rows(
        QZCAccess::searchByCompAndUser(comp, *family->users[user]->_get_id(), type));
    found += rows->cardinality();
  }
  state.counters["rows"] = static_cast<double>(QZCAccess::get_classExtent()->cardinality());
  state.counters["found"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void getCoreqIds(benchmark::State& state, const Family* family, size_t hot) {
  use(*family);
  const size_t rows = hotCount(hot, family->coreqs.size());
  size_t at = 0;
  for (auto _ : state) {
    at = (at + 37) % rows;
    std::unique_ptr<os_list> workAreas(family->coreqs[at]->getCoreqIds());
    benchmark::DoNotOptimize(workAreas->cardinality());
  }
  state.counters["rows"] = static_cast<double>(QZCCoreq::get_classExtent()->cardinality());
}

}  // namespace

int main(int argc, char** argv) {
  os_transaction::begin();
  if (!makeFamily(small, "people-small", 100, 10, 1000) ||
      !makeFamily(large, "people-large", 10000, 1000, 100000)) {
    std::fprintf(stderr, "people_bench: cannot make the families\n");
    return 1;
  }
  // Baseline, the large family on the baseline's hot objects, and the large family on all of
  // its objects, side by side in this order.
  benchmark::RegisterBenchmark("getByLogin/users100", getByLogin, &small, 0);
  benchmark::RegisterBenchmark("getByLogin/users10000/hot100", getByLogin, &large, 100);
  benchmark::RegisterBenchmark("getByLogin/users10000", getByLogin, &large, 0);
  for (const char* type : {"member", static_cast<const char*>(nullptr)}) {
    const std::string name = std::string("searchByCompAndUser/") + (type ? "typed" : "all");
    benchmark::RegisterBenchmark((name + "/users100").c_str(), searchByCompAndUser, &small, type,
                                 0);
    benchmark::RegisterBenchmark((name + "/users10000/hot100").c_str(), searchByCompAndUser, &large,
                                 type, 100);
    benchmark::RegisterBenchmark((name + "/users10000").c_str(), searchByCompAndUser, &large, type,
                                 0);
  }
  benchmark::RegisterBenchmark("getCoreqIds/rows1000", getCoreqIds, &small, 0);
  benchmark::RegisterBenchmark("getCoreqIds/rows100000/hot1000", getCoreqIds, &large, 1000);
  benchmark::RegisterBenchmark("getCoreqIds/rows100000", getCoreqIds, &large, 0);
  return ky_bench::runBenchmarks(argc, argv);
}
