// What the benchmark programs share: a family database of their own, new objects in the
// segments their class roots choose, and how the slow benchmarks run.
#ifndef KY_BENCH_SUPPORT_BENCH_FAMILY_H_
#define KY_BENCH_SUPPORT_BENCH_FAMILY_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ky_bench {

// BENCH_DIR/ky-bench-<stem>.db (BENCH_DIR defaults to /tmp).
inline std::string benchPath(const std::string& stem) {
  const char* folder = std::getenv("BENCH_DIR");
  return std::string(folder ? folder : "/tmp") + "/ky-bench-" + stem + ".db";
}

// The path of benchPath, with no files left from an earlier run of it or of its local database.
inline std::string benchFamily(const std::string& stem) {
  const std::string path = benchPath(stem);
  for (const char* database : {"", ".local"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + database + suffix).c_str());
  }
  return path;
}

// A new object in the segment its class root chooses for an object of its size.
template <class T>
T* make() {
  return T::_create(T::segmentOf(static_cast<int>(sizeof(T))));
}

// One iteration, timed by the benchmark itself in milliseconds, repeated three times: each
// makes a family's worth of objects, which iterations of the library's choosing would repeat
// for long.
inline void oneManualIterationThrice(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_BENCH_FAMILY_H_
