// The blocks that a load places its objects into: a block finds the member behind an address
// by its stride, whether its members' records lie in runs or apart, and the arena keeps one
// class and size to a block and gives a block back once its objects have gone.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "database_impl.h"
#include "heap.h"
#include "object_arena.h"
#include "support/test_family.h"

namespace {

using objectstore::allocation;
using objectstore::arena_block;
using objectstore::object_arena;

constexpr size_t kBlockBytes = 4096;
constexpr size_t kStride = 48;

// Members placed one after the other at the stride, as the arena places them, each from the
// next record of the pool unless it takes one of its own.
class ArenaBlockTest : public ::testing::Test {
 protected:
  ArenaBlockTest() : memory_(new char[kBlockBytes]), block_(memory_.get(), kBlockBytes, kStride) {}

  allocation* place(uint32_t size, bool own_record = false) {
    allocation* a = own_record ? apart_.emplace_back(std::make_unique<allocation>()).get()
                               : &pool_[next_record_++];
    a->address = block_.base + block_.used;
    a->size = size;
    block_.used += kStride;
    block_.enter(a);
    placed_.push_back(a);
    return a;
  }

  // Each byte of the block, its unused tail too, finds the member of placed_ that holds it,
  // or nothing.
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
    uint32_t size;
    bool own_record;
  };
  // Runs of consecutive records, broken by records of their own and by a skipped record;
  // members that fill their stride and members shorter than it, an empty one.
  const member members[] = {{48, false}, {40, false}, {0, false},  {48, true},
                            {24, false}, {48, true},  {8, true},   {12, false},
                            {1, false},  {47, false}, {48, false}, {32, true}};
  for (const member& m : members) {
    if (&m == &members[8]) ++next_record_;
    place(m.size, m.own_record);
  }
  EXPECT_EQ(block_.members(), std::size(members));
  expect_every_byte();
}

TEST_F(ArenaBlockTest, AMemberThatLeftIsNotFoundThoughItsRecordServesAnother) {
  allocation* first = place(48);
  allocation* second = place(30);
  allocation* third = place(48, true);
  allocation* fourth = place(20);
  block_.leave(second);
  block_.leave(third);
  // The records go back to their pool and are taken for objects elsewhere.
  second->address = memory_.get() - 1000;
  third->address = first->address + 10;
  placed_ = {first, fourth};
  expect_every_byte();
  // A member placed after others left.
  place(44);
  expect_every_byte();
}

TEST(ObjectArenaStrideTest, AClassTakesItsSizeAndOtherObjectsASizeClass) {
  const os_typespec* node = TNode::get_os_typespec();
  const os_typespec* text = os_typespec::get_char();
  const uint32_t node_size = node->get_size();
  struct stride_case {
    const os_typespec* type;
    uint32_t size;
    size_t stride;
  };
  const stride_case cases[] = {{node, node_size, node_size},
                               {node, 3 * node_size, 0},
                               {text, 0, 16},
                               {text, 1, 16},
                               {text, 17, 32},
                               {text, 128, 128},
                               {text, 129, 160},
                               {text, 1000, 1024},
                               {text, 1025, 1280}};
  for (const stride_case& c : cases) {
    const size_t stride = object_arena::stride_of(c.type, c.size);
    EXPECT_GE(stride, c.size == 0 ? 1 : c.size) << c.size;
    EXPECT_EQ(stride % alignof(std::max_align_t) == 0 || stride == node_size, true) << c.size;
    if (c.stride != 0) {
      EXPECT_EQ(stride, c.stride) << c.size;
    }
  }
}

// Objects of two classes and of texts of several sizes, placed interleaved as a load meets
// them, in the arena of a database of their own.
class ObjectArenaTest : public ::testing::Test {
 protected:
  ~ObjectArenaTest() override {
    for (allocation* a : placed_) release(a);
    database_.arena.seal();
  }

  allocation* place(const os_typespec* type, uint32_t size) {
    allocation* a = database_.arena.place(type, size);
    a->segment = database_.segment(0);
    placed_.push_back(a);
    return a;
  }

  void release(allocation* a) {
    objectstore::the_heap().leave(a);
    objectstore::free_memory(a);
    database_.drop_allocation(a);
  }

  size_t blocks() const {
    size_t held = 0;
    database_.arena.for_each_block([&held](const arena_block&) { ++held; });
    return held;
  }

  objectstore::database_impl database_;
  std::vector<allocation*> placed_;
};

TEST_F(ObjectArenaTest, EveryAddressOfAPlacedObjectFindsItAndNoOtherDoes) {
  const os_typespec* node = TNode::get_os_typespec();
  const os_typespec* text = os_typespec::get_char();
  const uint32_t text_sizes[] = {1, 7, 16, 30, 200};
  for (int i = 0; i < 3000; ++i) {
    place(node, node->get_size());
    place(text, text_sizes[i % std::size(text_sizes)]);
  }
  std::vector<const arena_block*> seen;
  for (const allocation* a : placed_) {
    const arena_block* block = objectstore::the_heap().by_address.block_of(a->address);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->stride, object_arena::stride_of(a->type, a->size));
    const size_t extent = a->size == 0 ? 1 : a->size;
    // First byte, an interior one, the last one, and the room past it up to the stride.
    EXPECT_EQ(objectstore::the_heap().find(a->address), a);
    EXPECT_EQ(objectstore::the_heap().find(a->address + extent / 2), a);
    EXPECT_EQ(objectstore::the_heap().find(a->address + extent - 1), a);
    if (extent < block->stride) {
      EXPECT_EQ(objectstore::the_heap().find(a->address + extent), nullptr);
    }
  }
  // The unused tail of each block.
  database_.arena.for_each_block([](const arena_block& block) {
    if (block.used < block.size) {
      EXPECT_EQ(objectstore::the_heap().find(block.base + block.used), nullptr);
      EXPECT_EQ(objectstore::the_heap().find(block.base + block.size - 1), nullptr);
    }
  });
  // Blocks grow with their class: far fewer blocks than objects, whatever the interleaving.
  EXPECT_LT(blocks(), 40u);
}

TEST_F(ObjectArenaTest, ABlockGoesOnceSealedAndEmptyAndNotBefore) {
  const os_typespec* node = TNode::get_os_typespec();
  const os_typespec* text = os_typespec::get_char();
  for (int i = 0; i < 500; ++i) {
    place(node, node->get_size());
    place(text, 10);
  }
  database_.arena.seal();
  const size_t before = blocks();
  ASSERT_GE(before, 2u);
  // Every text released: their blocks go, the nodes' stay.
  std::vector<allocation*> kept;
  for (allocation* a : placed_) {
    if (a->type == text) {
      char* address = a->address;
      release(a);
      EXPECT_EQ(objectstore::the_heap().find(address), nullptr);
    } else {
      kept.push_back(a);
    }
  }
  placed_ = kept;
  EXPECT_LT(blocks(), before);
  for (const allocation* a : placed_) EXPECT_EQ(objectstore::the_heap().find(a->address), a);
  // The block the next load starts for nodes is a new one, beside the old.
  place(node, node->get_size());
  EXPECT_EQ(objectstore::the_heap().by_address.block_of(placed_.back()->address)->members(), 1u);
  for (allocation* a : placed_) release(a);
  placed_.clear();
  database_.arena.seal();
  EXPECT_EQ(blocks(), 0u);
}

}  // namespace
