// The object database beside plain SQLite doing the same I/O: commits of changed objects,
// opening large databases, and identifier lookups in a large extent.
//
//   build/bench/objectstore/objectstore_bench --benchmark_min_time=1
//
// BENCH_DIR names the folder for the database files (default /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "support/test_family.h"

namespace {

std::string bench_path(const std::string& stem) {
  const char* folder = std::getenv("BENCH_DIR");
  std::string path = std::string(folder ? folder : "/tmp") + "/ky-bench-" + stem + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return path;
}

// A database of n nodes in an indexed extent under root "extent", written by a child process
// so that the process measuring opens it cold.
std::string family_of(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(n);
  if (found != made.end()) return found->second;
  std::string path = bench_path("family-" + std::to_string(n));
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

void BM_CommitChangedObjects(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string path = bench_path("commit");
  os_database* db = os_database::open(path.c_str(), false, 0600);
  std::vector<TNode*> nodes;
  os_transaction* txn = os_transaction::begin();
  for (int64_t i = 0; i < n; ++i) nodes.push_back(TNode::create(db->get_default_segment()));
  txn->commit();
  int32_t round = 0;
  for (auto _ : state) {
    txn = os_transaction::begin();
    ++round;
    for (TNode* node : nodes) node->set_number(round);
    txn->commit();
  }
  state.SetItemsProcessed(state.iterations() * n);
  db->close();
}
BENCHMARK(BM_CommitChangedObjects)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Plain SQLite writing blobs of the same size in one transaction.
void BM_SqliteWriteBlobs(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string path = bench_path("sqlite-commit");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE objects(pid INTEGER PRIMARY KEY, image BLOB)",
               nullptr, nullptr, nullptr);
  std::string image(26, 'x');  // the size of a node's image
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO objects VALUES(?1, ?2)", -1, &put, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int64_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(put, 1, i + 1);
      sqlite3_bind_blob(put, 2, image.data(), static_cast<int>(image.size()), SQLITE_STATIC);
      if (sqlite3_step(put) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(put);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n);
  sqlite3_finalize(put);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteWriteBlobs)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) {
  std::string path = family_of(state.range(0));
  for (auto _ : state) {
    os_database* db = os_database::open(path.c_str());
    state.PauseTiming();
    db->close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenDatabase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Plain SQLite reading every image of the same database.
void BM_SqliteReadImages(benchmark::State& state) {
  std::string path = family_of(state.range(0));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT pid, segment, type, size, count, image FROM objects", -1, &query,
                       nullptr);
    size_t bytes = 0;
    while (sqlite3_step(query) == SQLITE_ROW) bytes += sqlite3_column_bytes(query, 5);
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SqliteReadImages)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_IdentifierLookup(benchmark::State& state) {
  const int64_t n = state.range(0);
  os_database* db = os_database::open(family_of(n).c_str());
  auto* extent = static_cast<os_collection*>(db->find_root("extent")->get_value());
  int64_t key = 0;
  for (auto _ : state) {
    key = (key + 7919) % n;
    benchmark::DoNotOptimize(extent->lookup_first(TNode::key_path(), os_index_key::number(key)));
  }
  db->close();
}
BENCHMARK(BM_IdentifierLookup)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
