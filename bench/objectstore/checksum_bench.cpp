// The row checksum beside the word-at-a-time sum it replaced, over images of the sizes a family
// holds: most objects take a few dozen to a few hundred bytes, large collections' chunks up to
// some kilobytes.
//
//   build/bench/objectstore/checksum_bench
//
// Each iteration sums a batch of images with the row checksum and then with the former sum, each
// timed on its own, so that whatever else loads the machine falls on both alike. The counters
// give the time per image of each ("ns" and "baseline_ns") and their ratio ("ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"

namespace {

// The sum the rows carried before: one multiply-rotate round per 8-byte word.
class word_sum {
 public:
  explicit word_sum(uint64_t seed) : state_(seed * kPrime1 + kPrime2) {}

  word_sum& add(uint64_t value) {
    state_ = rotate(state_ ^ (value * kPrime2), 31) * kPrime1;
    return *this;
  }
  word_sum& add(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      add(word);
    }
    uint64_t tail = 0;
    for (size_t i = size; i > at; --i) tail = (tail << 8) | bytes[i - 1];
    return add(tail ^ (uint64_t{size} << 56));
  }
  uint64_t value() const {
    uint64_t mixed = state_;
    mixed ^= mixed >> 33;
    mixed *= kPrime2;
    mixed ^= mixed >> 29;
    mixed *= kPrime3;
    return mixed ^ (mixed >> 32);
  }

 private:
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
  static uint64_t rotate(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }
  uint64_t state_;
};

uint64_t word_sum_of_object(uint64_t pid, uint32_t segment, uint32_t type, uint32_t size,
                            uint32_t count, const std::string& image) {
  return word_sum(objectstore::kObjectRows)
      .add(pid)
      .add(uint64_t{segment} << 32 | count)
      .add(uint64_t{type} << 32 | size)
      .add(image.data(), image.size())
      .value();
}

std::vector<std::string> random_images(size_t size) {
  std::mt19937_64 random(size);
  std::vector<std::string> images(4096);
  for (std::string& image : images) {
    image.resize(size);
    for (char& c : image) c = static_cast<char>(random());
  }
  return images;
}

template <class Sum>
double nanoseconds_per_image(const std::vector<std::string>& images, Sum sum) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < images.size(); ++i) benchmark::DoNotOptimize(sum(i, images[i]));
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / images.size();
}

void BM_ObjectRowChecksum(benchmark::State& state) {
  const std::vector<std::string> images = random_images(static_cast<size_t>(state.range(0)));
  double ours = 0, former = 0;
  for (auto _ : state) {
    const double ns = nanoseconds_per_image(images, [](size_t pid, const std::string& image) {
      return objectstore::object_checksum(pid, 1, 7, 64, 1, image.data(), image.size());
    });
    former += nanoseconds_per_image(images, [](size_t pid, const std::string& image) {
      return word_sum_of_object(pid, 1, 7, 64, 1, image);
    });
    ours += ns;
    state.SetIterationTime(ns * 1e-9 * images.size());
  }
  state.counters["ns"] = ours / state.iterations();
  state.counters["baseline_ns"] = former / state.iterations();
  state.counters["ratio"] = ours / former;
  state.SetBytesProcessed(state.iterations() * images.size() * state.range(0));
}
BENCHMARK(BM_ObjectRowChecksum)->UseManualTime()->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Arg(96)
    ->Arg(128)->Arg(256)->Arg(1024)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
