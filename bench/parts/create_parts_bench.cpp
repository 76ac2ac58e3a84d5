// Creating parts in one transaction with its commit: each iteration makes the parts in a work
// area (each with its file, its path and its first version) and commits, then runs three
// baselines in turn:
//  - as many paths (a named object of comparable size) in a transaction of their own with its
//    commit ("baseline_s", and "ratio" the parts' time over it);
//  - plain SQLite writing the rows the parts' commit wrote (as many rows of the same total size
//    into a table keyed by integer, in one transaction of a database in WAL mode, synced as the
//    layer syncs a commit over two databases): "sqlite_s" and "sqlite_ratio";
//  - git adding and committing as many new files, with contents that no earlier round had (so
//    new blobs and trees), in a repository beside the family (under BENCH_DIR) with automatic
//    gc off, the files written before the time: "git_s" and "git_ratio". Without git on PATH
//    the benchmark says so and leaves this side out (both stay 0).
// The family and the repository go when the program ends unless BENCH_KEEP=1.
// The time is the parts'.
//
//   build/bench/parts/create_parts_bench
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace {

using ky_bench::enter;
using ky_bench::make;

QZCOVersion* workAreaVersion = nullptr;

// A release with a work area whose first object version is open for writing.
QZCOVersion* openWorkArea() {
  if (workAreaVersion != nullptr) return workAreaVersion;
  ky_bench::beginPartFamily("create-parts");
  QZCRelease* release = ky_bench::newRelease();
  QZCOVersion* trunk = ky_bench::openTrunk(release);
  QZCWorkArea* workArea = ky_bench::newWorkArea(release, "W", trunk);
  workAreaVersion = ky_bench::firstVersionOf(workArea, trunk);
  QZCComp* component = make<QZCComp>();
  component->_set_name("comp");
  os_transaction::get_current()->commit();
  return workAreaVersion;
}

template <class Make>
double timedTransaction(int count, Make makeOne) {
  const auto start = std::chrono::steady_clock::now();
  os_transaction::begin();
  enter(workAreaVersion);
  for (int i = 0; i < count; ++i) makeOne(i);
  os_transaction::get_current()->commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the object tables of a family's databases hold: rows and bytes.
struct StoredRows {
  int64_t rows = 0;
  int64_t bytes = 0;
};

StoredRows storedRows(const std::string& family) {
  StoredRows stored;
  for (const char* database : {"", ".local"}) {
    sqlite3* reader = nullptr;
    const std::string path = family + database;
    if (sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(reader, "SELECT count(*), total(length(data)) FROM objects", -1, &query,
                       nullptr);
    if (query == nullptr || sqlite3_step(query) != SQLITE_ROW) std::abort();
    stored.rows += sqlite3_column_int64(query, 0);
    stored.bytes += static_cast<int64_t>(sqlite3_column_double(query, 1));
    sqlite3_finalize(query);
    sqlite3_close(reader);
  }
  return stored;
}

void runSql(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Plain SQLite writing rows blobs of bytes in all, in one transaction with its commit.
double sqliteWrite(int64_t rows, int64_t bytes) {
  const std::string path = ky_bench::benchFamily("create-parts-sqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  runSql(db,
         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
         "CREATE TABLE objects(pid INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  const std::string blob(static_cast<size_t>(bytes / std::max<int64_t>(rows, 1)), 'x');
  const auto start = std::chrono::steady_clock::now();
  runSql(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(?, ?)", -1, &insert, nullptr);
  for (int64_t row = 1; row <= rows; ++row) {
    sqlite3_bind_int64(insert, 1, row);
    sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  runSql(db, "COMMIT");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(db);
  return seconds;
}

// Runs git with the arguments in the folder; aborts when it fails.
void git(const std::string& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"git", "-C", folder, "-c", "user.name=bench", "-c",
                                       "user.email=bench@localhost", "-c", "gc.auto=0", "-c",
                                       "maintenance.auto=false"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp("git", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// On the file system of the family, as a server's files would be.
std::filesystem::path gitRepository() {
  return ky_bench::benchPath("create-parts-git");
}

// Whether git runs at all. The answer is found once, and a missing git is said once: the
// benchmark's other sides need no git.
bool gitIsThere() {
  static const bool there = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      ::execlp("git", "git", "--version", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool ran = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ran) {
      std::fprintf(stderr,
                   "create_parts_bench: git is missing (tools/setup.sh installs it); the git "
                   "side is left out and git_s and git_ratio stay 0\n");
    }
    return ran;
  }();
  return there;
}

// git adding and committing count new files, written outside the time. Each file's contents
// name the round, so that git stores new blobs and trees rather than finding them stored.
double gitAddAndCommit(int count, const std::string& round) {
  const std::filesystem::path repository = gitRepository();
  // The rounds of an earlier run have the same names, which git would find committed already.
  static const bool cleared = [&] {
    std::filesystem::remove_all(repository);
    ky_bench::madeFile(repository);
    return true;
  }();
  (void)cleared;
  if (!std::filesystem::exists(repository / ".git")) {
    std::filesystem::create_directories(repository);
    git(repository, {"init", "-q"});
  }
  const std::filesystem::path folder = repository / round;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder / ("part" + std::to_string(i) + ".c")) << round << " part " << i << "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  git(repository, {"add", "--", round});
  git(repository, {"commit", "-q", "-m", round});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CreatePartsInOneTransaction(benchmark::State& state) {
  openWorkArea();
  const int count = static_cast<int>(state.range(0));
  static int round = 0;
  double parts = 0, paths = 0, sqlite = 0, gits = 0;
  for (auto _ : state) {
    const std::string prefix = "r" + std::to_string(++round) + "/";
    const StoredRows before = storedRows(db->get_pathname());
    const double seconds = timedTransaction(count, [&](int i) {
      const std::string name = prefix + "part" + std::to_string(i) + ".c";
      os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
      void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
      new (memory) KYPart(const_cast<char*>(name.c_str()), const_cast<char*>("src"),
                          const_cast<char*>("comp"), const_cast<char*>("text"), nullptr);
    });
    const StoredRows after = storedRows(db->get_pathname());
    paths += timedTransaction(count, [&](int i) {
      const std::string name = prefix + "path" + std::to_string(i) + ".c";
      make<QZCPath>()->_set_name(name.c_str());
    });
    sqlite += sqliteWrite(after.rows - before.rows, after.bytes - before.bytes);
    if (gitIsThere()) gits += gitAddAndCommit(count, "r" + std::to_string(round));
    parts += seconds;
    state.SetIterationTime(seconds);
  }
  const double each = 1.0 / static_cast<double>(state.iterations());
  state.counters["s"] = parts * each;
  state.counters["baseline_s"] = paths * each;
  state.counters["ratio"] = paths > 0 ? parts / paths : 0;
  state.counters["sqlite_s"] = sqlite * each;
  state.counters["sqlite_ratio"] = sqlite > 0 ? parts / sqlite : 0;
  state.counters["git_s"] = gits * each;
  state.counters["git_ratio"] = gits > 0 ? parts / gits : 0;
}

BENCHMARK(BM_CreatePartsInOneTransaction)->Arg(100000)->Apply(ky_bench::oneManualIterationThrice);

}  // namespace

int main(int argc, char** argv) {
  return ky_bench::runBenchmarks(argc, argv);
}
