// Paths in a large family, each measured beside a baseline in the same run: getByName and
// getByBaseName among 100,000 paths (baseline: a std::unordered_map from the same names, and
// from the same base names to the paths of each), and 10,000 paths made from their Path
// records in one transaction with its commit (baseline: plain SQLite inserting the same
// 10,000 rows, name and base name indexed as the paths are, in one transaction in WAL mode).
//
//   build/bench/operations/paths_bench
//
// Each iteration runs the library's work and then the baseline's, each timed on its own, so
// that whatever else loads the machine falls on both alike (lookups in processor time). The
// library's time is the benchmark's; the time of one operation on each side ("ns" and
// "baseline_ns", or "ms" and "baseline_ms") and their ratio are counters.
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/bench_family.h"
#include "tavrix_records.h"

namespace {

constexpr int kPaths = 100000;
constexpr int kBaseNames = 50000;  // two paths share each base name
constexpr int kBatch = 1000;       // lookups timed together
constexpr int kMade = 10000;

[[noreturn]] void giveUp(const char* what) {
  std::fprintf(stderr, "paths_bench: %s\n", what);
  std::exit(1);
}

std::string baseNameOf(int k) {
  return "file" + std::to_string(k % kBaseNames) + ".c";
}

std::string nameOf(int k, int round) {
  return "r" + std::to_string(round) + "/d" + std::to_string(k % 100) + "/p" + std::to_string(k) +
         "/" + baseNameOf(k);
}

double secondsNow(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work>
double secondsOf(clockid_t clock, Work work) {
  const double start = secondsNow(clock);
  work();
  return secondsNow(clock) - start;
}

// Lookups count the thread's processor time, so that a machine shared with other work does
// not put its waits into either side; making paths counts the time that passes, the writing
// of the database included.
class PairedTimes {
 public:
  explicit PairedTimes(clockid_t clock) : clock_(clock) {}

  template <class Library, class Baseline>
  void run(benchmark::State& state, Library library, Baseline baseline) {
    const double mine = secondsOf(clock_, library);
    library_ += mine;
    baseline_ += secondsOf(clock_, baseline);
    state.SetIterationTime(mine);
  }
  void report(benchmark::State& state, const std::string& unit, double scale, double per) const {
    const double each = scale / per / static_cast<double>(state.iterations());
    state.counters[unit] = library_ * each;
    state.counters["baseline_" + unit] = baseline_ * each;
    state.counters["ratio"] = baseline_ > 0 ? library_ / baseline_ : 0;
  }

 private:
  clockid_t clock_;
  double library_ = 0;
  double baseline_ = 0;
};

QZCPath* pathFromRecord(const std::string& name) {
  Path record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  std::strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
  os_segment* segment = QZCPath::segmentOf(static_cast<int>(sizeof(QZCPath)))->getSegment();
  return new (segment, QZCPath::get_os_typespec()) QZCPath(&record);
}

std::vector<std::string> names;
std::unordered_map<std::string, QZCPath*> byName;
std::unordered_map<std::string, std::vector<QZCPath*>> byBaseName;
int rounds = 0;

void makeFamily() {
  if (dbInit(ky_bench::benchFamily("paths").c_str(), 0600) != 0)
    giveUp("the family cannot be made");
  QZCContext::resetContext();
  os_transaction* made = os_transaction::begin();
  for (int k = 0; k < kPaths; ++k) {
    names.push_back(nameOf(k, rounds));
    QZCPath* path = pathFromRecord(names.back());
    byName.emplace(names.back(), path);
    byBaseName[baseNameOf(k)].push_back(path);
  }
  made->commit();
  ++rounds;
}

void getByName(benchmark::State& state) {
  os_transaction* reading = os_transaction::begin();
  PairedTimes times(CLOCK_THREAD_CPUTIME_ID);
  size_t at = 0;
  for (auto _ : state) {
    const size_t first = at;
    times.run(
        state,
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(
                QZCPath::getByName(names[(first + i * 7919) % kPaths].c_str()));
          }
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(byName.find(names[(first + i * 7919) % kPaths])->second);
          }
        });
    at = (at + 1) % kPaths;
  }
  reading->commit();
  times.report(state, "ns", 1e9, kBatch);
  state.counters["paths"] = static_cast<double>(QZCPath::get_classExtent()->cardinality());
}

// Both sides hand the caller a new collection of the paths of the base name.
void getByBaseName(benchmark::State& state) {
  os_transaction* reading = os_transaction::begin();
  std::vector<std::string> baseNames;
  for (int k = 0; k < kBaseNames; ++k) baseNames.push_back(baseNameOf(k));
  PairedTimes times(CLOCK_THREAD_CPUTIME_ID);
  size_t at = 0;
  for (auto _ : state) {
    const size_t first = at;
    times.run(
        state,
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            const std::string& base = baseNames[(first + i * 7919) % kBaseNames];
            std::unique_ptr<os_collection> found(QZCPath::getByBaseName(base.c_str()));
            benchmark::DoNotOptimize(found->cardinality());
          }
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            const std::string& base = baseNames[(first + i * 7919) % kBaseNames];
            auto found = std::make_unique<std::vector<QZCPath*>>(byBaseName.find(base)->second);
            benchmark::DoNotOptimize(found->size());
          }
        });
    at = (at + 1) % kBaseNames;
  }
  reading->commit();
  times.report(state, "ns", 1e9, kBatch);
}

sqlite3* openBaseline() {
  sqlite3* baseline = nullptr;
  if (sqlite3_open(ky_bench::benchFamily("paths-sqlite").c_str(), &baseline) != SQLITE_OK) {
    giveUp("the baseline database cannot be opened");
  }
  for (const char* sql :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
        "CREATE TABLE path (id INTEGER PRIMARY KEY, name TEXT, base TEXT)",
        "CREATE INDEX path_name ON path (name)", "CREATE INDEX path_base ON path (base)"}) {
    if (sqlite3_exec(baseline, sql, nullptr, nullptr, nullptr) != SQLITE_OK) giveUp(sql);
  }
  return baseline;
}

void insertRows(sqlite3* baseline, const std::vector<std::string>& rows) {
  sqlite3_exec(baseline, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(baseline, "INSERT INTO path (name, base) VALUES (?, ?)", -1, &insert, nullptr);
  for (const std::string& name : rows) {
    const char* base = std::strrchr(name.c_str(), '/') + 1;
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, base, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) giveUp("the baseline insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(baseline, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    giveUp("the baseline commit failed");
  }
}

// Every round makes paths of new names, so both sides grow alike from one round to the next.
void createFromRecords(benchmark::State& state) {
  sqlite3* baseline = openBaseline();
  PairedTimes times(CLOCK_MONOTONIC);
  for (auto _ : state) {
    std::vector<std::string> rows;
    for (int k = 0; k < kMade; ++k) rows.push_back(nameOf(k, rounds));
    ++rounds;
    times.run(
        state,
        [&] {
          os_transaction* making = os_transaction::begin();
          for (const std::string& name : rows) pathFromRecord(name);
          making->commit();
        },
        [&] { insertRows(baseline, rows); });
  }
  sqlite3_close(baseline);
  times.report(state, "ms", 1e3, 1);
  state.counters["paths"] = static_cast<double>(QZCPath::get_classExtent()->cardinality());
}

}  // namespace

int main(int argc, char** argv) {
  makeFamily();
  benchmark::RegisterBenchmark("QZCPath::getByName/100000", getByName)->UseManualTime();
  benchmark::RegisterBenchmark("QZCPath::getByBaseName/100000", getByBaseName)->UseManualTime();
  benchmark::RegisterBenchmark("QZCPath(Path*)/10000+commit", createFromRecords)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  return ky_bench::runBenchmarks(argc, argv);
}
