// The chunks of a sequence after their unused end is given back: what they hold stays, the
// pages past it are no longer resident, and items pushed later fill those pages again. The
// pages that a stock keeps ready for its thread.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "bulk.h"

namespace {

using objectstore::chunked_sequence;
using objectstore::page_stock;

// The items of the chunks before the first one large enough to be taken as pages: 64, 128,
// ... 65536 of 8 bytes each.
constexpr size_t kBeforeMappedChunk = 131008;

bool resident(const void* address) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<uintptr_t>(address) / page * page;
  unsigned char present = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(at), page, &present), 0);
  return (present & 1) != 0;
}

TEST(ChunkedSequenceTest, ReleasedEndIsFilledAgain) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Items in the mapped chunk when its end is given back: a part of a page, many pages.
  for (size_t in_last : {size_t{1}, size_t{1000}, size_t{100000}}) {
    SCOPED_TRACE(in_last);
    chunked_sequence<uint64_t> items;
    uint64_t* first_in_last = nullptr;
    for (uint64_t i = 0; i < kBeforeMappedChunk + in_last; ++i) {
      uint64_t* placed = items.push_back(i);
      if (i == kBeforeMappedChunk) first_in_last = placed;
    }
    items.release_unused();
    const char* kept_end = reinterpret_cast<const char*>(first_in_last + in_last);
    EXPECT_TRUE(resident(kept_end - 1));
    EXPECT_FALSE(resident(kept_end + page));
    const size_t later = 300000;
    for (uint64_t i = 0; i < later; ++i) items.push_back(kBeforeMappedChunk + in_last + i);
    uint64_t expected = 0;
    items.for_each([&expected](uint64_t item) { EXPECT_EQ(item, expected++); });
    EXPECT_EQ(expected, kBeforeMappedChunk + in_last + later);
  }
}

// A region of the stock comes with every page present and zeroed, and is the taker's.
TEST(PageStockTest, ARegionIsPresentAndZeroed) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  page_stock stock(1);
  void* region = nullptr;
  while ((region = stock.take()) == nullptr) std::this_thread::yield();
  const auto* bytes = static_cast<const unsigned char*>(region);
  for (size_t offset = 0; offset < page_stock::kRegion; offset += page) {
    ASSERT_TRUE(resident(bytes + offset)) << offset;
  }
  for (size_t i = 0; i < page_stock::kRegion; ++i) ASSERT_EQ(bytes[i], 0) << i;
  objectstore::unmap_pages(region, page_stock::kRegion);
}

// While a stock lives, map_pages on its thread gives zeroed pages of the size asked, whether
// from the stock or not; stocks nest, and the one before is the thread's again once the inner
// one goes.
TEST(PageStockTest, PagesMappedUnderNestedStocks) {
  EXPECT_EQ(page_stock::of_this_thread(), nullptr);
  {
    page_stock outer(2);
    EXPECT_EQ(page_stock::of_this_thread(), &outer);
    {
      page_stock inner(2);
      EXPECT_EQ(page_stock::of_this_thread(), &inner);
      for (int round = 0; round < 8; ++round) {
        for (size_t bytes : {size_t{1}, size_t{4096}, size_t{5000}, page_stock::kRegion / 2,
                             page_stock::kRegion, page_stock::kRegion + 1}) {
          SCOPED_TRACE(bytes);
          auto* memory = static_cast<unsigned char*>(objectstore::map_pages(bytes));
          for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(memory[i], 0) << i;
          memory[bytes - 1] = 1;
          objectstore::unmap_pages(memory, bytes);
        }
      }
    }
    EXPECT_EQ(page_stock::of_this_thread(), &outer);
  }
  EXPECT_EQ(page_stock::of_this_thread(), nullptr);
}

}  // namespace
