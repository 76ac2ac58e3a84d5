// The table of an arena block that finds the member behind an address: members whose records
// lie in runs of consecutive records or apart, gaps between members, and members that leave.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "object_arena.h"

namespace {

using objectstore::allocation;
using objectstore::arena_block;

constexpr size_t kBlockBytes = 4096;

// Members placed one after the other, as a load places them, each from the next record of the
// pool unless it takes one of its own.
class ArenaBlockTest : public ::testing::Test {
 protected:
  ArenaBlockTest() : memory_(new char[kBlockBytes]), block_(memory_.get(), kBlockBytes, 0) {}

  allocation* place(size_t gap, uint32_t size, bool own_record = false) {
    allocation* a = own_record ? apart_.emplace_back(std::make_unique<allocation>()).get()
                               : &pool_[next_record_++];
    a->address = block_.base + block_.used + gap;
    a->size = size;
    block_.used += gap + (size == 0 ? 1 : size);
    block_.enter(a);
    placed_.push_back(a);
    return a;
  }

  // Each byte of the block finds the member of placed_ that holds it, or nothing.
  void expect_every_byte() {
    std::vector<const allocation*> holder(kBlockBytes, nullptr);
    for (const allocation* a : placed_) {
      const size_t start = static_cast<size_t>(a->address - block_.base);
      for (size_t at = start; at < start + (a->size == 0 ? 1 : a->size); ++at) holder[at] = a;
    }
    for (size_t at = 0; at < kBlockBytes; ++at) {
      ASSERT_EQ(block_.find(block_.base + at), holder[at]) << "offset " << at;
    }
  }

  std::unique_ptr<char[]> memory_;
  arena_block block_;
  std::vector<allocation> pool_ = std::vector<allocation>(64);
  size_t next_record_ = 0;
  std::vector<std::unique_ptr<allocation>> apart_;
  std::vector<allocation*> placed_;
};

TEST_F(ArenaBlockTest, MembersAreFoundWhereverTheirRecordsLie) {
  struct member {
    size_t gap;
    uint32_t size;
    bool own_record;
  };
  // Runs of consecutive records, broken by records of their own and by a skipped record;
  // members smaller and larger than a slice (256 bytes), an empty one, and gaps.
  const member members[] = {{0, 40, false},  {8, 300, false},  {0, 0, false},   {0, 16, true},
                            {16, 24, false}, {0, 600, true},   {0, 8, true},    {4, 12, false},
                            {0, 1, false},   {100, 90, false}, {0, 700, false}, {0, 32, true}};
  for (const member& m : members) {
    if (&m == &members[8]) ++next_record_;
    place(m.gap, m.size, m.own_record);
  }
  EXPECT_EQ(block_.members(), std::size(members));
  expect_every_byte();
}

TEST_F(ArenaBlockTest, AMemberThatLeftIsNotFoundThoughItsRecordServesAnother) {
  allocation* first = place(0, 100);
  allocation* second = place(0, 300);
  allocation* third = place(8, 50, true);
  allocation* fourth = place(0, 20);
  block_.leave(second);
  block_.leave(third);
  // The records go back to their pool and are taken for objects elsewhere.
  second->address = memory_.get() - 1000;
  third->address = first->address + 10;
  placed_ = {first, fourth};
  expect_every_byte();
  // A member placed after others left.
  place(0, 64);
  expect_every_byte();
}

}  // namespace
