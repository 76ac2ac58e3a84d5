// The object database beside plain SQLite doing the same work, and its index beside a hash
// map: commits of changed objects, opening large databases, the memory an open database
// holds, and identifier lookups in a large extent.
//
//   build/bench/objectstore/objectstore_bench
//
// Every figure has its baseline beside it from the same run. Each iteration runs the layer's
// operation and then the baseline's, each timed on its own, so that whatever else loads the
// machine falls on both alike. The layer's time is the benchmark's time; the baseline's
// time, both per operation ("ms" and "baseline_ms", or "ns" and "baseline_ns"), and their
// ratio ("ratio") are counters.
// Memory is measured in a fresh process for each side, one after the other, since a process
// keeps what it once took; its baseline is SQLite holding the rows compactly.
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "checksum.h"
#include "objectstore/memory_use.h"
#include "objectstore/ostore.h"
#include "support/bench_files.h"
#include "support/open_memory.h"
#include "support/run_self.h"
#include "support/test_family.h"

namespace {

// Set in a process that measures the memory of one open and reports it (see main).
const char kMeasureVariable[] = "KY_BENCH_MEASURE";

template <class Work>
double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The times of the layer and of its baseline over the iterations of one benchmark.
class paired_times {
 public:
  // Runs the layer's work and then the baseline's; the layer's time is the iteration's.
  template <class Project, class Baseline>
  void run(benchmark::State& state, Project project, Baseline baseline) {
    const double mine = seconds_of(project);
    project_ += mine;
    baseline_ += seconds_of(baseline);
    state.SetIterationTime(mine);
  }
  // Counters of the time of one operation on each side in unit ("ms", "ns"), scale units a
  // second, and of their ratio; per: operations in an iteration.
  void report(benchmark::State& state, const std::string& unit, double scale,
              double per = 1) const {
    const double each = scale / per / static_cast<double>(state.iterations());
    state.counters[unit] = project_ * each;
    state.counters["baseline_" + unit] = baseline_ * each;
    state.counters["ratio"] = baseline_ > 0 ? project_ / baseline_ : 0;
  }

 private:
  double project_ = 0;
  double baseline_ = 0;
};

sqlite3* open_sqlite(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "opening %s: %s\n", path.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  return db;
}

void run_sql(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "failed");
    std::exit(1);
  }
}

// A database of n nodes in an indexed extent under root "extent", written by a child process
// so that the process measuring opens it cold.
std::string family_of(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(n);
  if (found != made.end()) return found->second;
  std::string path = ky_bench::benchFamily("family-" + std::to_string(n));
  pid_t child = ::fork();
  if (child == 0) {
    std::set_terminate([] {
      std::fprintf(stderr, "making the benchmark database failed\n");
      ::_exit(1);
    });
    os_database* db = os_database::open(path.c_str(), false, 0600);
    os_transaction* txn = os_transaction::begin();
    os_set& extent = os_set::create(db->get_default_segment());
    extent.add_index(TNode::key_path());
    for (int64_t i = 0; i < n; ++i) {
      TNode* node = TNode::create(db->get_default_segment());
      node->set_number(static_cast<int32_t>(i));
      node->set_key(static_cast<int32_t>(i));
      extent.insert(node);
    }
    db->create_root("extent")->set_value(&extent, os_set::get_os_typespec());
    txn->commit();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "making the benchmark database of %lld objects failed (status %d)\n",
                 static_cast<long long>(n), status);
    std::exit(1);
  }
  made[n] = path;
  return path;
}

// The bytes of a node's stored image, for a baseline that writes as much (the row's header
// left out: the baseline stores no class, size or checksum).
size_t node_image_size(const std::string& path) {
  sqlite3* db = open_sqlite(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM objects ORDER BY length(data) DESC LIMIT 1", -1, &query,
                     nullptr);
  size_t size = 0;
  objectstore::object_header header;
  if (sqlite3_step(query) == SQLITE_ROW) {
    const size_t row_size = static_cast<size_t>(sqlite3_column_bytes(query, 0));
    const size_t header_size =
        objectstore::read_object_header(sqlite3_column_blob(query, 0), row_size, header);
    if (header_size != 0) size = row_size - header_size;
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return size;
}

// The sync of a commit that the layer keeps under the setting OS_SYNC (README), for a baseline
// that syncs as much.
const char* layer_sync() {
  const char* setting = std::getenv("OS_SYNC");
  return setting != nullptr && std::strcmp(setting, "normal") == 0 ? "PRAGMA synchronous=NORMAL"
                                                                   : "PRAGMA synchronous=FULL";
}

// Plain SQLite's side of a commit: n images of that size replaced in one transaction.
class sqlite_writer {
 public:
  sqlite_writer(int64_t n, size_t image_size) : n_(n), image_(image_size, 'x') {
    db_ = open_sqlite(ky_bench::benchFamily("sqlite-commit"),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    run_sql(db_, layer_sync());
    run_sql(db_,
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE objects(pid INTEGER PRIMARY KEY, image BLOB)");
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO objects VALUES(?1, ?2)", -1, &put_, nullptr);
    write();
  }
  ~sqlite_writer() {
    sqlite3_finalize(put_);
    sqlite3_close(db_);
  }
  void write() {
    run_sql(db_, "BEGIN IMMEDIATE");
    for (int64_t i = 0; i < n_; ++i) {
      sqlite3_bind_int64(put_, 1, i + 1);
      sqlite3_bind_blob(put_, 2, image_.data(), static_cast<int>(image_.size()), SQLITE_STATIC);
      if (sqlite3_step(put_) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(put_);
    }
    run_sql(db_, "COMMIT");
  }

 private:
  int64_t n_;
  std::string image_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
};

void BM_Commit(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string path = ky_bench::benchFamily("commit");
  os_database* db = os_database::open(path.c_str(), false, 0600);
  std::vector<TNode*> nodes;
  os_transaction* txn = os_transaction::begin();
  for (int64_t i = 0; i < n; ++i) nodes.push_back(TNode::create(db->get_default_segment()));
  txn->commit();
  sqlite_writer baseline(n, node_image_size(path));
  int32_t round = 0;
  paired_times times;
  for (auto _ : state) {
    times.run(
        state,
        [&] {
          txn = os_transaction::begin();
          ++round;
          for (TNode* node : nodes) node->set_number(round);
          txn->commit();
        },
        [&] { baseline.write(); });
  }
  times.report(state, "ms", 1e3);
  state.SetItemsProcessed(state.iterations() * n);
  db->close();
}
BENCHMARK(BM_Commit)->Arg(1)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A row of the objects table as plain SQLite hands it over.
struct sqlite_row {
  uint64_t pid;
  uint32_t segment;
  int64_t type;
  uint32_t size;
  uint32_t count;
  std::string image;
};

// Plain SQLite's side of an open: every row read into a vector of rows, its header's fields
// as numbers and its image as a string. The connection stays open, as the layer's does.
class sqlite_rows {
 public:
  explicit sqlite_rows(const std::string& path) {
    db_ = open_sqlite(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM objects", -1, &query, nullptr);
    if (sqlite3_step(query) == SQLITE_ROW) rows_.reserve(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
    sqlite3_prepare_v2(db_, "SELECT pid, data FROM objects", -1, &query, nullptr);
    while (sqlite3_step(query) == SQLITE_ROW) {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(query, 1));
      const size_t size = static_cast<size_t>(sqlite3_column_bytes(query, 1));
      objectstore::object_header header;
      const size_t header_size = objectstore::read_object_header(data, size, header);
      if (header_size == 0) std::exit(1);
      const char* image = reinterpret_cast<const char*>(data) + header_size;
      rows_.push_back({static_cast<uint64_t>(sqlite3_column_int64(query, 0)), header.segment,
                       header.type, header.size, header.count,
                       std::string(image, image + size - header_size)});
    }
    sqlite3_finalize(query);
  }
  ~sqlite_rows() { sqlite3_close(db_); }
  size_t size() const { return rows_.size(); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite_row> rows_;
};

void BM_Open(benchmark::State& state) {
  std::string path = family_of(state.range(0));
  paired_times times;
  for (auto _ : state) {
    os_database* db = nullptr;
    times.run(
        state, [&] { db = os_database::open(path.c_str()); },
        [&] { benchmark::DoNotOptimize(sqlite_rows(path).size()); });
    db->close();
  }
  times.report(state, "ms", 1e3);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// In the measuring process: what opening path adds, written to stdout with the layer's shares
// (support/open_memory.h).
int measure_open(const char* what) {
  const std::string side(what, std::strcspn(what, ":"));
  const char* path = std::strchr(what, ':');
  if (path == nullptr) return 1;
  ++path;
  const ky_bench::MemoryFigures before = ky_bench::memoryNow();
  ky_bench::MemoryFigures after;
  std::vector<os_memory_share> shares;
  if (side == "project") {
    os_database* db = os_database::open(path);
    after = ky_bench::memoryNow();
    shares = os_measure_memory();
    db->close();
  } else {
    ky_bench::CompactRows rows(path);
    after = ky_bench::memoryNow();
  }
  after.resident -= before.resident;
  after.peak -= before.resident;
  after.allocated -= before.allocated;
  ky_bench::printMeasure(after, shares);
  return 0;
}

// Runs this program again to measure one side's open of path in a process of its own.
ky_bench::MemoryFigures measured_open(const char* side, const std::string& path,
                                      std::vector<os_memory_share>& shares) {
  std::string output;
  ky_bench::MemoryFigures figures;
  if (!ky_bench::runSelf(kMeasureVariable, std::string(side) + ":" + path, output) ||
      !ky_bench::parseMeasure(output, figures, shares)) {
    std::fprintf(stderr, "measuring the %s open of %s failed\n", side, path.c_str());
    std::exit(1);
  }
  return figures;
}

// Memory after opening the database beside plain SQLite holding every row compactly (one
// buffer of images, an identity, offset and length per row), each measured in a fresh process;
// each iteration measures the layer and then SQLite. The layer's shares follow as counters in
// MB, and as a table on the standard error stream.
void BM_OpenMemory(benchmark::State& state) {
  const std::string path = family_of(state.range(0));
  ky_bench::MemoryFigures project, baseline;
  std::vector<os_memory_share> shares, none;
  for (auto _ : state) {
    const ky_bench::MemoryFigures mine = measured_open("project", path, shares);
    const ky_bench::MemoryFigures theirs = measured_open("sqlite", path, none);
    project.resident += mine.resident;
    project.peak += mine.peak;
    project.allocated += mine.allocated;
    baseline.resident += theirs.resident;
    baseline.peak += theirs.peak;
    baseline.allocated += theirs.allocated;
  }
  const double mb = 1e6 * static_cast<double>(state.iterations());
  state.counters["MB"] = project.resident / mb;
  state.counters["peak_MB"] = project.peak / mb;
  state.counters["malloc_MB"] = project.allocated / mb;
  state.counters["baseline_MB"] = baseline.resident / mb;
  state.counters["baseline_peak_MB"] = baseline.peak / mb;
  state.counters["baseline_malloc_MB"] = baseline.allocated / mb;
  state.counters["ratio"] = project.resident / baseline.resident;
  for (const os_memory_share& share : shares) {
    state.counters[share.what + "_MB"] = static_cast<double>(share.bytes) / 1e6;
  }
  ky_bench::printShares("after the open of the database", project, shares);
}
BENCHMARK(BM_OpenMemory)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Identifier lookups in random key order, the element found used, beside a hash map from the
// same keys to the same elements. Each iteration looks up a run of keys on both sides.
template <class Lookup>
void lookups(benchmark::State& state, Lookup lookup) {
  const int64_t n = state.range(0);
  os_database* db = os_database::open(family_of(n).c_str());
  auto* extent = static_cast<os_collection*>(db->find_root("extent")->get_value());
  std::unordered_map<int64_t, TNode*> map;
  map.reserve(n);
  for (void* element : extent->elements()) {
    TNode* node = static_cast<TNode*>(element);
    map.emplace(node->key(), node);
  }
  std::vector<int64_t> keys(n);
  for (int64_t i = 0; i < n; ++i) keys[i] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
  constexpr size_t kRun = 4096;
  size_t at = 0;
  int64_t sum = 0;
  paired_times times;
  for (auto _ : state) {
    const size_t from = at;
    at = (at + kRun) % (keys.size() - kRun);
    times.run(
        state,
        [&] {
          for (size_t i = from; i < from + kRun; ++i) sum += lookup(*extent, keys[i])->number();
        },
        [&] {
          for (size_t i = from; i < from + kRun; ++i) sum += map.find(keys[i])->second->number();
        });
  }
  benchmark::DoNotOptimize(sum);
  times.report(state, "ns", 1e9, kRun);
  state.SetItemsProcessed(state.iterations() * kRun);
  db->close();
}

void BM_Lookup(benchmark::State& state) {
  lookups(state, [](const os_collection& extent, int64_t key) {
    return static_cast<TNode*>(extent.lookup_first(TNode::key_path(), key));
  });
}
BENCHMARK(BM_Lookup)->Arg(1000000)->UseManualTime();

// The same with the key as an encoded text, as callers that hold one ask.
void BM_LookupEncodedKey(benchmark::State& state) {
  lookups(state, [](const os_collection& extent, int64_t key) {
    return static_cast<TNode*>(extent.lookup_first(TNode::key_path(), os_index_key::number(key)));
  });
}
BENCHMARK(BM_LookupEncodedKey)->Arg(1000000)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* what = std::getenv(kMeasureVariable)) return measure_open(what);
  return ky_bench::runBenchmarks(argc, argv);
}
