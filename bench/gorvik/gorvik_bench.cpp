// 100 MB of contents stored in the bulk store and committed, and written back to a file,
// beside a plain copy of the same file. The three run interleaved, in random order, in one
// run:
//
//   build/bench/gorvik/gorvik_bench
//
// BENCH_DIR names the folder for the files and databases (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "gorvik/bulk.h"
#include "objectstore/ostore.h"
#include "support/bench_files.h"

namespace {

constexpr size_t kContentsSize = size_t{100} << 20;

// A file of this program's, removed as it ends.
std::string benchFile(const std::string& stem) {
  const std::string path = ky_bench::benchFile("gorvik-" + stem);
  ky_bench::madeFile(path);
  return path;
}

[[noreturn]] void giveUp(const char* what) {
  std::fprintf(stderr, "gorvik_bench: %s\n", what);
  std::exit(1);
}

// The source file: bytes that do not compress and hold every byte value.
const std::string& sourceFile() {
  static const std::string path = [] {
    std::string name = benchFile("source");
    FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) giveUp("the source file cannot be made");
    std::vector<unsigned char> block(1 << 20);
    uint32_t state = 12345;
    for (size_t written = 0; written < kContentsSize; written += block.size()) {
      for (unsigned char& byte : block) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
      }
      if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
        giveUp("the source file cannot be written");
      }
    }
    if (std::fclose(out) != 0) giveUp("the source file cannot be closed");
    return name;
  }();
  return path;
}

// The family whose local database holds the contents, opened once.
void openFamily() {
  static const bool opened = [] {
    const std::string family = ky_bench::benchFamily("gorvik-family");
    if (dbInit(family.c_str(), 0600) != 0) giveUp("the family cannot be opened");
    return true;
  }();
  (void)opened;
}

// Committed contents of the source file, made once for the read-back runs.
QzvBulk* storedContents() {
  static QzvBulk* bulk = [] {
    openFamily();
    os_transaction* txn = os_transaction::begin();
    QzvBulk* made = QzvBulk::create();
    if (made == nullptr || made->fromFile(sourceFile().c_str(), nullptr, 2) != QZV_OK) {
      giveUp("the contents cannot be stored");
    }
    txn->commit();
    return made;
  }();
  return bulk;
}

void BM_BulkStoreAndCommit(benchmark::State& state) {
  openFamily();
  const std::string& source = sourceFile();
  for (auto _ : state) {
    os_transaction* txn = os_transaction::begin();
    QzvBulk* bulk = QzvBulk::create();
    if (bulk == nullptr || bulk->fromFile(source.c_str(), nullptr, 2) != QZV_OK) {
      state.SkipWithError("the contents cannot be stored");
      txn->abort();
      break;
    }
    txn->commit();
    state.PauseTiming();
    txn = os_transaction::begin();
    delete bulk;
    txn->commit();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentsSize));
}
BENCHMARK(BM_BulkStoreAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BulkReadBackToFile(benchmark::State& state) {
  QzvBulk* bulk = storedContents();
  const std::string target = benchFile("read-back");
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  for (auto _ : state) {
    if (bulk->asFile(target.c_str(), nullptr) != QZV_OK) {
      state.SkipWithError("the contents cannot be written");
      break;
    }
  }
  txn->commit();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentsSize));
}
BENCHMARK(BM_BulkReadBackToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The baseline: the same bytes copied from file to file in blocks of the store's chunk size.
void BM_PlainFileCopy(benchmark::State& state) {
  const std::string& source = sourceFile();
  const std::string target = benchFile("copy");
  std::vector<char> block(QzvBulk::kChunkSize);
  for (auto _ : state) {
    const int in = ::open(source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool copied = in >= 0 && out >= 0;
    for (ssize_t got = 0; copied && (got = ::read(in, block.data(), block.size())) > 0;) {
      copied = ::write(out, block.data(), static_cast<size_t>(got)) == got;
    }
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0) copied = false;
    if (!copied) {
      state.SkipWithError("the file cannot be copied");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentsSize));
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Interleaved and repeated unless the command line says otherwise.
int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  bool repetitionsGiven = false;
  bool interleavingGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    repetitionsGiven |= argument.rfind("--benchmark_repetitions", 0) == 0;
    interleavingGiven |= argument.rfind("--benchmark_enable_random_interleaving", 0) == 0;
  }
  static char repetitions[] = "--benchmark_repetitions=4";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) arguments.push_back(repetitions);
  if (!interleavingGiven) arguments.push_back(interleaving);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ky_bench::removeMadeFiles();
  return 0;
}
