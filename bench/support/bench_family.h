// What the benchmark programs share: a family database of their own, new objects in the
// segments their class roots choose, and how the slow benchmarks run.
#ifndef KY_BENCH_SUPPORT_BENCH_FAMILY_H_
#define KY_BENCH_SUPPORT_BENCH_FAMILY_H_

#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/bench_files.h"

namespace ky_bench {

// Tells on the error stream how far a long build has come, at every tenth of its steps, so
// that a run of minutes shows that it moves.
class Progress {
 public:
  Progress(const char* what, long steps) : what_(what), steps_(steps) {}

  void step() {
    ++done_;
    const long tenth = steps_ >= 10 ? steps_ / 10 : 1;
    if (done_ % tenth == 0 || done_ == steps_) {
      std::fprintf(stderr, "%s: %ld of %ld\n", what_, done_, steps_);
    }
  }

 private:
  const char* what_;
  long steps_;
  long done_ = 0;
};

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
