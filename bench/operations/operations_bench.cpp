// The object version graph in large families, each measured beside a baseline in a small one:
// getBySIDAndRelease and getLatestOVersion in a family of 100 releases with 1,000 versions
// each (baseline: a family of one such release), and checkOutNewVersion on the tip of a trunk
// of 10,000 versions (baseline: a trunk of 1,000). Costs must not grow with the versions of
// other releases or with the length of the trunk; a family of 10 releases shows how the SID
// lookup's cost depends on the size of the family.
//
//   build/bench/operations/operations_bench
//
// BENCH_DIR names the folder for the database files (default /tmp). Both families stay open
// in one update transaction that is never committed; each benchmark points the context
// library's handle at its family.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/bench_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kVersionsPerRelease = 1000;
constexpr int kReleases = 100;
constexpr int kLongTrunk = 10000;

struct Family {
  os_database* database = nullptr;
  std::vector<std::string> releaseNames;
  QZCRelease* longTrunk = nullptr;
};

Family small;
Family medium;
Family large;

QZCRelease* makeRelease(const std::string& name, int versions) {
  QZCRelease* release = QZCRelease::_create(QZCRelease::segmentOf(sizeof(QZCRelease)));
  release->_set_name(name.c_str());
  release->create_trunk();
  QZCOVersion* tip = release->_get_pTipOVer();
  for (int i = 1; i < versions; ++i) tip = tip->checkOutNewVersion(0, nullptr);
  return release;
}

bool makeFamily(Family& family, const char* stem, int releases, int longTrunk) {
  if (dbInit(ky_bench::benchFamily(stem).c_str(), 0600) != 0) return false;
  family.database = db;
  for (int r = 0; r < releases; ++r) {
    family.releaseNames.push_back("R" + std::to_string(r));
    makeRelease(family.releaseNames.back(), kVersionsPerRelease);
  }
  family.longTrunk = makeRelease("T", longTrunk);
  return family.longTrunk != nullptr;
}

void use(const Family& family) {
  db = family.database;
  QZCContext::resetContext();
}

void getBySIDAndRelease(benchmark::State& state, const Family* family) {
  use(*family);
  size_t release = 0;
  int number = 0;
  for (auto _ : state) {
    release = (release + 37) % family->releaseNames.size();
    number = number % kVersionsPerRelease + 1;
    const std::string sid = family->releaseNames[release] + ":" + std::to_string(number);
    benchmark::DoNotOptimize(
        QZCOVersion::getBySIDAndRelease(sid.c_str(), family->releaseNames[release].c_str()));
  }
  state.counters["versions"] = static_cast<double>(QZCOVersion::get_classExtent()->cardinality());
}

void getLatestOVersion(benchmark::State& state, const Family* family) {
  use(*family);
  std::vector<QZCRelease*> releases;
  for (const std::string& name : family->releaseNames)
    releases.push_back(QZCRelease::getByName(name.c_str()));
  size_t at = 0;
  for (auto _ : state) {
    at = (at + 37) % releases.size();
    benchmark::DoNotOptimize(releases[at]->getLatestOVersion());
  }
  state.counters["versions"] = static_cast<double>(QZCOVersion::get_classExtent()->cardinality());
}

void checkOutNewVersion(benchmark::State& state, const Family* family) {
  use(*family);
  QZCRelease* release = family->longTrunk;
  for (auto _ : state) {
    benchmark::DoNotOptimize(release->_get_pTipOVer()->checkOutNewVersion(0, nullptr));
  }
  state.counters["trunk"] = static_cast<double>(release->_get_osrelOVersions().cardinality());
}

}  // namespace

int main(int argc, char** argv) {
  os_transaction::begin();
  if (!makeFamily(small, "graph-small", 1, kVersionsPerRelease) ||
      !makeFamily(medium, "graph-medium", kReleases / 10, kVersionsPerRelease) ||
      !makeFamily(large, "graph-large", kReleases, kLongTrunk)) {
    std::fprintf(stderr, "operations_bench: cannot make the families\n");
    return 1;
  }
  // Baseline and measurement side by side, in this order.
  benchmark::RegisterBenchmark("getBySIDAndRelease/1x1000", getBySIDAndRelease, &small);
  benchmark::RegisterBenchmark("getBySIDAndRelease/10x1000", getBySIDAndRelease, &medium);
  benchmark::RegisterBenchmark("getBySIDAndRelease/100x1000", getBySIDAndRelease, &large);
  benchmark::RegisterBenchmark("getLatestOVersion/1x1000", getLatestOVersion, &small);
  benchmark::RegisterBenchmark("getLatestOVersion/100x1000", getLatestOVersion, &large);
  benchmark::RegisterBenchmark("checkOutNewVersion/trunk1000", checkOutNewVersion, &small)
      ->Iterations(2000);
  benchmark::RegisterBenchmark("checkOutNewVersion/trunk10000", checkOutNewVersion, &large)
      ->Iterations(2000);
  return ky_bench::runBenchmarks(argc, argv);
}
