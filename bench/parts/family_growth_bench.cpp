// What a request and a commit cost as the family grows, each beside the same work in a small
// family, in the same run and interleaved:
//  - BM_RequestInGrownFamily/N: the example's request (the two parts it shows and the versions
//    the trunk and the work area see of them, in one read-only transaction), steady, in a fresh
//    process that opened a family whose last commit added N parts to 1,000, beside a family of
//    the 1,000 parts alone ("us" and "baseline_us" a request);
//  - BM_CommitIntoGrownFamily/N: a commit of 10,000 new parts into a family of N parts, beside
//    the same commit into a family without parts ("s" and "baseline_s");
//  - BM_CommitFixedChange/N: a commit of 10 new parts into a family of N parts, beside the same
//    commit into a family of 10,000 ("ms" and "baseline_ms"). GROWTH_LARGE_PARTS sets N
//    (default 1,000,000).
// "ratio" is the grown family's figure over the small one's. Every figure is taken in a process
// of its own (this program run again), so that the families never share a process and what one
// leaves in memory never weighs on the other; opening the family is outside the time.
//
//   build/bench/parts/family_growth_bench
//
// BENCH_DIR names the folder for the database files (default /tmp). The families are built once
// per run, outside the time; the grown ones take minutes. They go as the run ends, unless
// BENCH_KEEP=1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/numbers.h"
#include "support/part_family.h"
#include "support/run_self.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace {

// Set in a process that plays one role and prints its figure (see main).
const char kRoleVariable[] = "KY_GROWTH_ROLE";
const char* const kExamplePaths[] = {"src/main.c", "src/util.h"};
constexpr int kPartsPerCommit = 10000;
constexpr int kBaseParts = 1000;

using ky_bench::make;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The work area's latest object version, as the server finds it in an opened family.
QZCOVersion* workAreaVersion() {
  QZCRelease* release = QZCRelease::getByName("R");
  QZCWorkArea* workArea = QZCWorkArea::getByNameAndRelease("W", release);
  if (workArea == nullptr) std::abort();
  return workArea->getLatestOVersion();
}

void makePart(const std::string& name) {
  os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
  void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
  new (memory) KYPart(const_cast<char*>(name.c_str()), const_cast<char*>("src"),
                      const_cast<char*>("comp"), const_cast<char*>("text"), nullptr);
}

// count parts named <prefix><number>.c in the work area, in one transaction with its commit.
double commitParts(const std::string& prefix, int count) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  ky_bench::enter(workAreaVersion());
  for (int i = 0; i < count; ++i) makePart(prefix + std::to_string(i) + ".c");
  os_transaction::get_current()->commit();
  return secondsSince(start);
}

void openFamily(const std::string& path) {
  if (dbInit(path.c_str(), 0600) != 0) std::abort();
  setDoAsserts(0);
}

// A release with its trunk, the work area "W" with the example's two parts, base parts in
// commits of their own, then more parts in one commit.
void buildFamily(const std::string& stem, int base, int more) {
  ky_bench::beginPartFamily(stem);
  QZCRelease* release = ky_bench::newRelease();
  QZCOVersion* trunk = ky_bench::openTrunk(release);
  QZCWorkArea* workArea = ky_bench::newWorkArea(release, "W", trunk);
  ky_bench::enter(ky_bench::firstVersionOf(workArea, trunk));
  make<QZCComp>()->_set_name("comp");
  for (const char* name : kExamplePaths) makePart(name);
  os_transaction::get_current()->commit();
  for (int made = 0; made < base; made += kPartsPerCommit) {
    commitParts("base/" + std::to_string(made) + "/part", std::min(kPartsPerCommit, base - made));
  }
  if (more > 0) commitParts("more/part", more);
}

// The example's request: its two parts, and what the trunk and the work area see of them.
void exampleRequest() {
  os_run_transaction("growth:request", os_transaction::read_only, [] {
    QZCOVersion* workArea = workAreaVersion();
    QZCOVersion* trunk = workArea->_get_osrelReleaseId()->getLatestOVersion();
    for (const char* name : kExamplePaths) {
      for (QZCOVersion* context : {trunk, workArea}) {
        ky_bench::enter(context);
        // The trunk sees nothing of parts made in the work area, as in the example.
        KYPart* part = KYPart::getByNuPath(name, "src", context);
        if (part != nullptr) {
          benchmark::DoNotOptimize(part->latestVersion(context));
        } else if (context == workArea) {
          std::abort();
        }
      }
    }
    QZCContext::resetContext();
  });
}

double microsecondsARequest(const std::string& path) {
  openFamily(path);
  for (int i = 0; i < 200; ++i) exampleRequest();
  constexpr int kRequests = 5000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) exampleRequest();
  return secondsSince(start) * 1e6 / kRequests;
}

// In the process run for one role: its figure on stdout.
int playRole(const char* role) {
  char kind[16] = {0};
  // A family's path, or the stem of the one to build.
  char path[4096] = {0};
  int first = 0, second = 0;
  if (std::sscanf(role, "%15[a-z] %4095s %d %d", kind, path, &first, &second) < 2) return 1;
  double figure = 0;
  if (std::strcmp(kind, "build") == 0) {
    buildFamily(path, first, second);
  } else if (std::strcmp(kind, "request") == 0) {
    figure = microsecondsARequest(path);
  } else if (std::strcmp(kind, "commit") == 0) {
    openFamily(path);
    static int round = 0;
    figure = commitParts("c" + std::to_string(getpid()) + "/" + std::to_string(++round) + "/part",
                         first);
  } else {
    return 1;
  }
  std::printf("%.9f\n", figure);
  return 0;
}

// Runs this program again in the role and answers its figure.
double inChild(const std::string& role) {
  std::string output;
  double figure = 0;
  if (!ky_bench::runSelf(kRoleVariable, role, output) ||
      std::sscanf(output.c_str(), "%lf", &figure) != 1) {
    std::fprintf(stderr, "the role \"%s\" failed\n", role.c_str());
    std::exit(1);
  }
  return figure;
}

// The family of base parts and more, built once per run by a child, and removed as the run ends.
std::string family(int base, int more) {
  static std::set<std::string> built;
  const std::string stem = "growth-" + std::to_string(base) + "-" + std::to_string(more);
  const std::string path = ky_bench::benchPath(stem);
  if (built.insert(stem).second) {
    ky_bench::madeFamily(path);
    inChild("build " + stem + " " + std::to_string(base) + " " + std::to_string(more));
  }
  return path;
}

// A copy of the family that a commit may change, leaving the family as it was built. The copy
// keeps the files' names, in a folder of its own: the family's databases name each other so.
std::string scratchCopy(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path() / "ky-bench-growth-scratch";
  fs::remove_all(folder);
  fs::create_directories(folder);
  ky_bench::madeFile(folder.string());
  // The builder leaves its last commits in the write-ahead logs: they go with the files.
  for (const char* database : {"", ".local"}) {
    for (const char* file : {"", "-wal"}) {
      const fs::path from = path + database + file;
      if (fs::exists(from)) fs::copy_file(from, folder / from.filename());
    }
  }
  return (folder / fs::path(path).filename()).string();
}

// The two sides' figures over the iterations, and their counters in unit (scale a second).
struct PairedFigures {
  double grown = 0;
  double small = 0;
  void report(benchmark::State& state, const std::string& unit, double scale) {
    const double each = scale / static_cast<double>(state.iterations());
    state.counters[unit] = grown * each;
    state.counters["baseline_" + unit] = small * each;
    state.counters["ratio"] = small > 0 ? grown / small : 0;
  }
};

void BM_RequestInGrownFamily(benchmark::State& state) {
  const std::string grown = family(kBaseParts, static_cast<int>(state.range(0)));
  const std::string small = family(kBaseParts, 0);
  PairedFigures figures;
  for (auto _ : state) {
    const double mine = inChild("request " + grown);
    figures.grown += mine;
    figures.small += inChild("request " + small);
    state.SetIterationTime(mine * 1e-6);
  }
  figures.report(state, "us", 1);
}
BENCHMARK(BM_RequestInGrownFamily)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);

void BM_CommitIntoGrownFamily(benchmark::State& state) {
  const std::string grown = family(static_cast<int>(state.range(0)), 0);
  const std::string empty = family(0, 0);
  const std::string parts = std::to_string(kPartsPerCommit);
  PairedFigures figures;
  for (auto _ : state) {
    const double mine = inChild("commit " + scratchCopy(grown) + " " + parts);
    figures.grown += mine;
    figures.small += inChild("commit " + scratchCopy(empty) + " " + parts);
    state.SetIterationTime(mine);
  }
  figures.report(state, "s", 1);
}
BENCHMARK(BM_CommitIntoGrownFamily)
    ->Arg(90000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int largeFamilyParts() {
  return ky_test::countSetting("GROWTH_LARGE_PARTS", 1000000);
}

void BM_CommitFixedChange(benchmark::State& state) {
  const std::string grown = family(static_cast<int>(state.range(0)), 0);
  const std::string small = family(kPartsPerCommit, 0);
  PairedFigures figures;
  for (auto _ : state) {
    const double mine = inChild("commit " + grown + " 10");
    figures.grown += mine;
    figures.small += inChild("commit " + small + " 10");
    state.SetIterationTime(mine);
  }
  figures.report(state, "ms", 1e3);
}
BENCHMARK(BM_CommitFixedChange)
    ->Apply([](benchmark::internal::Benchmark* b) { b->Arg(largeFamilyParts()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv(kRoleVariable)) return playRole(role);
  return ky_bench::runBenchmarks(argc, argv);
}
