// Work that splits into parts which touch nothing of each other, done on several threads.
#ifndef OBJECTSTORE_SIDE_BY_SIDE_H_
#define OBJECTSTORE_SIDE_BY_SIDE_H_

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace objectstore {

// Runs work(i) for every i below count: the first on the calling thread, each other one on a
// thread of its own, and returns when all are done. Then rethrows what the lowest i that failed
// threw. A thread that cannot be started leaves its part to the calling thread.
template <class Work>
void run_side_by_side(size_t count, const Work& work) {
  std::vector<std::exception_ptr> failures(count);
  const auto run = [&work, &failures](size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(count);
  size_t started = 1;
  for (; started < count; ++started) {
    try {
      helpers.emplace_back(run, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (size_t i = started; i < count; ++i) run(i);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// How many parts of at least per_part items each to cut count items into: one per hardware
// thread at most, and never more than limit.
inline size_t parts_for(size_t count, size_t per_part, size_t limit) {
  const size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({count / per_part, threads, limit}));
}

// The threads that an open fills and resolves its objects on: OS_OPEN_THREADS when it holds a
// number from 1 on, else one per hardware thread. Beyond a few the threads mostly wait for
// memory, so there are at most kMostOpenThreads, and never more than a setting can mean.
constexpr size_t kMostOpenThreads = 8;
constexpr size_t kMostOpenThreadsSet = 64;
inline size_t open_threads() {
  if (const char* set = std::getenv("OS_OPEN_THREADS")) {
    char* end = nullptr;
    const unsigned long wanted = std::strtoul(set, &end, 10);
    if (end != set && *end == '\0' && wanted >= 1) {
      return std::min<size_t>(wanted, kMostOpenThreadsSet);
    }
  }
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostOpenThreads);
}

}  // namespace objectstore

#endif  // OBJECTSTORE_SIDE_BY_SIDE_H_
