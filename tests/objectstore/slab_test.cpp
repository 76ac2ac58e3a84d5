// The slabs that hold the objects a process makes: which allocation an address falls in,
// slots of each size class apart, slots given back and taken again, slabs that empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "heap.h"

namespace {

using objectstore::allocation;
using objectstore::slab_heap;

class SlabTest : public ::testing::Test {
 protected:
  allocation* make(uint32_t size) {
    records_.push_back(std::make_unique<allocation>());
    allocation* a = records_.back().get();
    a->size = size;
    a->address = slabs_.take(size, &last_zeroed_);
    if (a->address == nullptr) return nullptr;
    a->in_slab = true;
    slabs_.enter(a);
    return a;
  }
  void drop(allocation* a) {
    slabs_.leave(a);
    slabs_.give_back(a);
  }
  // The allocation found at address; null when none, and a failure when the address is not
  // in a slab at all.
  allocation* at(const void* address) {
    allocation* found = reinterpret_cast<allocation*>(1);
    EXPECT_TRUE(slabs_.find(address, &found));
    return found;
  }

  // Whether the slot make took last was said to hold zeros.
  bool last_zeroed_ = false;
  slab_heap slabs_;
  std::vector<std::unique_ptr<allocation>> records_;
};

TEST_F(SlabTest, EveryByteOfEachSizeFindsItsAllocationAndNoByteOfTheSlotAfterIt) {
  std::vector<allocation*> made;
  for (uint32_t size : {1u, 15u, 16u, 17u, 255u, 256u, 257u, 1000u, 1024u, 1025u, 2047u, 2048u}) {
    allocation* a = make(size);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->address) % 16, 0u) << size;
    made.push_back(a);
  }
  for (allocation* a : made) {
    for (uint32_t offset = 0; offset < a->size; ++offset) ASSERT_EQ(at(a->address + offset), a);
    // The rest of a slot holds no allocation: at least the next byte, unless the next slot's.
    allocation* after = at(a->address + a->size);
    EXPECT_NE(after, a) << a->size;
  }
  // No two slots overlap.
  std::set<std::pair<char*, char*>> spans;
  for (allocation* a : made) spans.emplace(a->address, a->address + a->size);
  char* end = nullptr;
  for (const auto& span : spans) {
    EXPECT_GE(span.first, end);
    end = span.second;
  }
}

TEST_F(SlabTest, AnAddressOutsideTheSlabsIsNotTheirs) {
  make(40);
  int local = 0;
  auto own = std::make_unique<char[]>(64);
  allocation* found = nullptr;
  EXPECT_FALSE(slabs_.find(&local, &found));
  EXPECT_FALSE(slabs_.find(own.get(), &found));
}

TEST_F(SlabTest, AnAllocationThatLeftIsFoundNoMoreAndItsSlotIsTakenAgain) {
  allocation* first = make(48);
  allocation* second = make(48);
  char* freed = first->address;
  drop(first);
  EXPECT_EQ(at(freed), nullptr);
  EXPECT_EQ(at(second->address), second);
  // Another class does not take the slot; its own class does.
  allocation* other = make(200);
  EXPECT_NE(other->address, freed);
  allocation* again = make(40);
  EXPECT_EQ(again->address, freed);
  EXPECT_EQ(at(freed), again);
  // A slot taken before may hold what its last allocation left.
  EXPECT_FALSE(last_zeroed_);
}

TEST_F(SlabTest, SlabsThatEmptyAreCutAgainForAnyClass) {
  // Enough of one size for several slabs, then all of them gone, then another size.
  std::vector<allocation*> many;
  for (int i = 0; i < 5000; ++i) many.push_back(make(96));
  for (allocation* a : many) {
    ASSERT_EQ(at(a->address + 50), a);
    ASSERT_TRUE(last_zeroed_);
    std::memset(a->address, 0xA5, a->size);
  }
  for (allocation* a : many) drop(a);
  for (allocation* a : many) EXPECT_EQ(at(a->address), nullptr);
  // The emptied slabs gave their memory back: slots cut anew from them hold zeros.
  std::vector<allocation*> others;
  for (int i = 0; i < 5000; ++i) {
    others.push_back(make(160));
    ASSERT_TRUE(last_zeroed_);
    const char* bytes = others.back()->address;
    ASSERT_TRUE(std::all_of(bytes, bytes + 160, [](char byte) { return byte == 0; })) << i;
  }
  for (allocation* a : others) {
    ASSERT_EQ(at(a->address), a);
    ASSERT_EQ(at(a->address + 159), a);
  }
  // Half of them go, out of order; the rest still answer, and new ones take the slots.
  for (size_t i = 0; i < others.size(); i += 2) drop(others[i]);
  for (size_t i = 1; i < others.size(); i += 2) ASSERT_EQ(at(others[i]->address + 7), others[i]);
  for (int i = 0; i < 2500; ++i) {
    allocation* a = make(150);
    ASSERT_EQ(at(a->address + 149), a);
  }
}

}  // namespace
