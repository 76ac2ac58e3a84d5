// The index that finds the allocation behind an address: allocations that share a page, that
// span pages, that leave, and addresses between them.
#include "address_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "heap.h"

namespace {

using objectstore::address_index;
using objectstore::allocation;

// Addresses in memory of the test's own, aligned to the index's pages (2 KB) and beyond.
constexpr size_t kPage = 2048;

class AddressIndexTest : public ::testing::Test {
 protected:
  AddressIndexTest() : memory_(new char[8 * kPage]) {
    const uintptr_t raw = reinterpret_cast<uintptr_t>(memory_.get());
    base_ = reinterpret_cast<char*>((raw + kPage - 1) / kPage * kPage);
  }

  // An allocation of size bytes at offset from the first page.
  allocation* enter(size_t offset, uint32_t size) {
    records_.push_back(std::make_unique<allocation>());
    allocation* a = records_.back().get();
    a->address = base_ + offset;
    a->size = size;
    index_.insert(a);
    return a;
  }
  allocation* at(size_t offset) const { return index_.find(base_ + offset); }

  std::unique_ptr<char[]> memory_;
  char* base_;
  std::vector<std::unique_ptr<allocation>> records_;
  objectstore::slab_heap slabs_;
  address_index index_{&slabs_};
};

TEST_F(AddressIndexTest, EveryByteFindsTheAllocationThatHoldsIt) {
  // Entered out of address order; one spans three pages, one is empty and holds its address.
  allocation* middle = enter(100, 30);
  allocation* first = enter(0, 40);
  allocation* spanning = enter(kPage - 10, 2 * kPage + 20);
  allocation* empty = enter(60, 0);
  allocation* after = enter(3 * kPage + 10, 5);
  allocation* last_in_page = enter(kPage - 20, 10);
  const struct {
    size_t offset;
    allocation* expected;
  } cases[] = {
      {0, first},
      {39, first},
      {40, nullptr},
      {60, empty},
      {61, nullptr},
      {99, nullptr},
      {100, middle},
      {129, middle},
      {130, nullptr},
      {kPage - 21, nullptr},
      {kPage - 20, last_in_page},
      {kPage - 11, last_in_page},
      {kPage - 10, spanning},
      {kPage, spanning},
      {2 * kPage + 5, spanning},
      {3 * kPage + 9, spanning},
      {3 * kPage + 10, after},
      {3 * kPage + 14, after},
      {3 * kPage + 15, nullptr},
      {5 * kPage, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at(c.offset), c.expected) << "at " << c.offset;
  }
  EXPECT_EQ(index_.starting_at(base_ + 100), middle);
  EXPECT_EQ(index_.starting_at(base_ + 101), nullptr);
}

TEST_F(AddressIndexTest, AnAllocationThatLeavesIsFoundNoMoreAndItsNeighboursStay) {
  allocation* before = enter(kPage - 64, 32);
  allocation* spanning = enter(kPage - 32, kPage + 64);
  allocation* inside = enter(2 * kPage + 32, 16);
  index_.erase(spanning);
  EXPECT_EQ(at(kPage - 64), before);
  EXPECT_EQ(at(kPage - 32), nullptr);
  EXPECT_EQ(at(kPage + 100), nullptr);
  EXPECT_EQ(at(2 * kPage + 31), nullptr);
  EXPECT_EQ(at(2 * kPage + 32), inside);
  // Its memory taken by another allocation.
  allocation* again = enter(kPage - 32, 16);
  EXPECT_EQ(at(kPage - 20), again);
  EXPECT_EQ(at(kPage - 16), nullptr);
  index_.erase(before);
  index_.erase(again);
  index_.erase(inside);
  for (size_t offset : {kPage - 64, kPage - 32, 2 * kPage + 32}) {
    EXPECT_EQ(at(offset), nullptr) << "at " << offset;
  }
}

}  // namespace
