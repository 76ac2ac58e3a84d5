// Where the benchmark programs keep the families, trees and files they make, and their removal
// as a program ends: a run of every benchmark makes gigabytes, which must not pile up in /tmp.
#ifndef KY_BENCH_SUPPORT_BENCH_FILES_H_
#define KY_BENCH_SUPPORT_BENCH_FILES_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ky_bench {

// BENCH_DIR/ky-bench-<name> (BENCH_DIR defaults to /tmp).
inline std::string benchFile(const std::string& name) {
  const char* folder = std::getenv("BENCH_DIR");
  return std::string(folder ? folder : "/tmp") + "/ky-bench-" + name;
}

// BENCH_DIR/ky-bench-<stem>.db, the path of a family.
inline std::string benchPath(const std::string& stem) {
  return benchFile(stem + ".db");
}

// Removes the files of the database at path: the file, its log and its shared memory.
inline void removeDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Removes the files of the family at path and of its local database.
inline void removeFamilyFiles(const std::string& path) {
  for (const char* database : {"", ".local"}) removeDatabaseFiles(path + database);
}

// BENCH_KEEP=1 keeps the families and trees a benchmark made; otherwise they go as it ends.
inline bool keepBenchFiles() {
  const char* keep = std::getenv("BENCH_KEEP");
  return keep != nullptr && std::string(keep) == "1";
}

// The paths that removeMadeFiles removes: families (with their local databases) and plain
// files or folders. A path noted twice is removed once.
struct MadeFiles {
  std::vector<std::string> families;
  std::vector<std::string> others;
};

inline MadeFiles& madeFiles() {
  static MadeFiles made;
  return made;
}

inline void noteOnce(std::vector<std::string>& paths, const std::string& path) {
  for (const std::string& noted : paths) {
    if (noted == path) return;
  }
  paths.push_back(path);
}

// Notes a family this program made, itself or in a child process, for removeMadeFiles.
inline void madeFamily(const std::string& path) {
  noteOnce(madeFiles().families, path);
}

// Notes a file or folder this program made, for removeMadeFiles.
inline void madeFile(const std::string& path) {
  noteOnce(madeFiles().others, path);
}

// Removes everything noted, unless BENCH_KEEP=1. Called as main ends, in the process that ran
// the benchmarks: a child that built a family for it returns before and leaves the family.
inline void removeMadeFiles() {
  if (keepBenchFiles()) return;
  for (const std::string& family : madeFiles().families) removeFamilyFiles(family);
  for (const std::string& other : madeFiles().others) {
    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
  }
}

// The path of benchPath, with no files left from an earlier run of it or of its local
// database, noted for removal as the program ends.
inline std::string benchFamily(const std::string& stem) {
  const std::string path = benchPath(stem);
  removeFamilyFiles(path);
  madeFamily(path);
  return path;
}

// Runs the benchmarks the command line selects, then removes the files they made.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeMadeFiles();
  return 0;
}

}  // namespace ky_bench

// The main of a benchmark program that needs nothing of its own.
#define KY_BENCHMARK_MAIN()                     \
  int main(int argc, char** argv) {             \
    return ky_bench::runBenchmarks(argc, argv); \
  }

#endif  // KY_BENCH_SUPPORT_BENCH_FILES_H_
