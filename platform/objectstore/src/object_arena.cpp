#include "object_arena.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "bulk.h"
#include "heap.h"
#include "poison.h"

namespace objectstore {

namespace {

// The alignment that an object in a block needs. A class's alignment divides its size, so
// the lowest bit of the size bounds it; texts and blocks get what operator new gives.
size_t arena_alignment(const allocation* a) {
  const size_t most = alignof(std::max_align_t);
  if (a->type->is_raw() || a->size == 0) return most;
  return std::min<size_t>(most, a->size & (~size_t{a->size} + 1));
}

size_t extent_of(const allocation* a) {
  return a->size == 0 ? 1 : a->size;
}

}  // namespace

arena_block::arena_block(char* base, size_t size, size_t expected_members)
    : base(base), size(size), first_of_slice_((size >> kSliceShift) + 1, 0) {
  // Without a guess, about as many members as slices: objects are rarely much smaller.
  if (expected_members == 0) expected_members = first_of_slice_.size();
  starts_.reserve(expected_members);
  gone_.reserve(expected_members);
}

void arena_block::enter(allocation* a) {
  const size_t start = static_cast<size_t>(a->address - base);
  const size_t end = start + extent_of(a);
  const uint32_t member = static_cast<uint32_t>(starts_.size());
  starts_.push_back(static_cast<uint32_t>(start));
  gone_.push_back(false);
  if (a != next_in_run_) {
    run_first_.push_back(member);
    run_record_.push_back(a);
  }
  next_in_run_ = a + 1;
  // A slice that begins in the gap before a keeps the member before it.
  for (; next_slice_ << kSliceShift < end; ++next_slice_) {
    first_of_slice_[next_slice_] =
        next_slice_ << kSliceShift >= start || member == 0 ? member : member - 1;
  }
}

size_t arena_block::member_at(size_t offset) const {
  size_t member = first_of_slice_[offset >> kSliceShift];
  while (member + 1 < starts_.size() && starts_[member + 1] <= offset) ++member;
  return member;
}

allocation* arena_block::record_of(size_t member) const {
  const size_t run = static_cast<size_t>(
      std::upper_bound(run_first_.begin(), run_first_.end(), member) - run_first_.begin() - 1);
  const uintptr_t first = reinterpret_cast<uintptr_t>(run_record_[run]);
  return reinterpret_cast<allocation*>(first + (member - run_first_[run]) * sizeof(allocation));
}

void arena_block::leave(const allocation* a) {
  gone_[member_at(static_cast<size_t>(a->address - base))] = true;
}

allocation* arena_block::find(const void* address) const {
  const size_t offset = static_cast<size_t>(static_cast<const char*>(address) - base);
  if (offset >= used || starts_.empty()) return nullptr;
  const size_t member = member_at(offset);
  if (gone_[member] || offset < starts_[member]) return nullptr;
  allocation* a = record_of(member);
  if (offset >= starts_[member] + extent_of(a)) return nullptr;
  return a;
}

object_arena::~object_arena() {
  drop_prepared();
  while (!blocks_.empty()) retire(blocks_.back().get());
}

bool object_arena::place(allocation* a) {
  const size_t size = extent_of(a);
  if (size > kLargestBlock / 8) return false;
  const size_t alignment = arena_alignment(a);
  size_t start = current_ ? (current_->used + alignment - 1) / alignment * alignment : 0;
  if (current_ == nullptr || start + size > current_->size) {
    start_block(size);
    start = 0;
  }
  a->address = current_->base + start;
  a->in_arena = true;
  current_->used = start + size;
  ++current_->live;
  return true;
}

void object_arena::start_block(size_t at_least) {
  close_current();
  const size_t size = std::max(next_size_, at_least);
  next_size_ = std::min(2 * next_size_, kLargestBlock);
  char* base;
  if (size == kLargestBlock) {
    base = take_prepared();
    prepare_next();
  } else {
    base = static_cast<char*>(map_pages(size));
  }
  // Objects of a load are mostly alike: the last block tells how many the next one holds, and
  // a little room more spares its tables a doubling.
  const size_t expected =
      bytes_per_member_ == 0 ? 0 : size / bytes_per_member_ + size / bytes_per_member_ / 16 + 16;
  blocks_.push_back(std::make_unique<arena_block>(base, size, expected));
  current_ = blocks_.back().get();
  the_heap().by_address.insert_block(current_);
}

// The kernel clears the pages of the next block while this thread fills the current one.
void object_arena::prepare_next() {
  try {
    prepared_ = std::async(std::launch::async, map_pages, kLargestBlock);
  } catch (const std::system_error&) {
    // No thread to spare: the next block is mapped when it is needed.
  }
}

char* object_arena::take_prepared() {
  if (!prepared_.valid()) return static_cast<char*>(map_pages(kLargestBlock));
  return static_cast<char*>(prepared_.get());
}

void object_arena::drop_prepared() {
  if (!prepared_.valid()) return;
  try {
    unmap_pages(prepared_.get(), kLargestBlock);
  } catch (const std::bad_alloc&) {
    // It never came.
  }
}

void object_arena::close_current() {
  if (current_ == nullptr) return;
  arena_block* block = current_;
  current_ = nullptr;
  const size_t members = block->members();
  if (members != 0) bytes_per_member_ = std::max<size_t>(1, block->used / members);
  block->sealed = true;
  if (block->live == 0) retire(block);
}

void object_arena::seal() {
  close_current();
  drop_prepared();
  next_size_ = kFirstBlock;
}

void object_arena::release(allocation* a) {
  arena_block* block = the_heap().by_address.block_of(a->address);
  a->in_arena = false;
  // A stale pointer into a released object is then caught as it would be in memory of
  // its own.
  OS_POISON(a->address, extent_of(a));
  if (--block->live == 0 && block->sealed) retire(block);
}

void object_arena::retire(arena_block* block) {
  if (block == current_) current_ = nullptr;
  the_heap().by_address.erase_block(block);
  OS_UNPOISON(block->base, block->size);
  unmap_pages(block->base, block->size);
  auto found = std::find_if(blocks_.begin(), blocks_.end(),
                            [block](const auto& held) { return held.get() == block; });
  blocks_.erase(found);
}

}  // namespace objectstore
