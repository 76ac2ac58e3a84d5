// The chunks of a sequence after their unused end is given back: what they hold stays, the
// pages past it are no longer resident, and items pushed later fill those pages again. The
// pages that a stock keeps ready for its thread, and those that go back only whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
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

// The flags of the mapping that holds address, as /proc/self/smaps lists them.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long first = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &first, &end) == 2) {
      inside = first <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

bool huge_pages_offered() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  return modes.find("[always]") != std::string::npos ||
         modes.find("[madvise]") != std::string::npos;
}

// Whole pages are zeroed and present whatever their size. Only a thread inside a scope asks
// for huge pages, and only for a multiple of them, which then starts on a huge page boundary;
// elsewhere, the thread that opens, say, never meets the compaction that finding them costs.
TEST(WholePagesTest, HugePagesOnlyInsideAScope) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t huge = size_t{2} << 20;
  struct {
    bool in_scope;
    size_t bytes;
    bool asks_for_huge_pages;
  } const cases[] = {
      {false, huge, false},   {false, 2 * huge, false},   {true, huge, true},
      {true, 2 * huge, true}, {true, huge + page, false}, {true, huge / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_scope << " " << c.bytes);
    std::unique_ptr<objectstore::huge_page_scope> scope;
    if (c.in_scope) scope = std::make_unique<objectstore::huge_page_scope>();
    auto* memory = static_cast<unsigned char*>(objectstore::map_whole_pages(c.bytes));
    for (size_t offset = 0; offset < c.bytes; offset += page) {
      ASSERT_TRUE(resident(memory + offset)) << offset;
    }
    for (size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(memory[i], 0) << i;
    const bool asks = mapping_flags(memory).find(" hg ") != std::string::npos;
    EXPECT_EQ(asks, c.asks_for_huge_pages && huge_pages_offered());
    if (asks) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % huge, 0u);
    }
    objectstore::unmap_pages(memory, c.bytes);
  }
}

}  // namespace
