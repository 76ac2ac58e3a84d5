#include "object_arena.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "bulk.h"
#include "database_impl.h"
#include "heap.h"
#include "irvane/typespec.h"
#include "poison.h"

namespace objectstore {

namespace {

// Members of a block are never fewer, so that a block's tables and mapping pay off.
constexpr size_t kFewestMembers = 16;

}  // namespace

arena_block::arena_block(char* base, size_t size, size_t stride)
    : base(base), size(size), stride(stride) {
  gone_.reserve(size / stride);
}

void arena_block::enter(allocation* a) {
  const uint32_t member = static_cast<uint32_t>(gone_.size());
  gone_.push_back(false);
  if (a != next_in_run_) {
    run_first_.push_back(member);
    run_record_.push_back(a);
  }
  next_in_run_ = a + 1;
}

allocation* arena_block::record_of(size_t member) const {
  const size_t run = static_cast<size_t>(
      std::upper_bound(run_first_.begin(), run_first_.end(), member) - run_first_.begin() - 1);
  const uintptr_t first = reinterpret_cast<uintptr_t>(run_record_[run]);
  return reinterpret_cast<allocation*>(first + (member - run_first_[run]) * sizeof(allocation));
}

void arena_block::leave(const allocation* a) {
  gone_[static_cast<size_t>(a->address - base) / stride] = true;
}

allocation* arena_block::find(const void* address) const {
  const size_t offset = static_cast<size_t>(static_cast<const char*>(address) - base);
  const size_t member = offset / stride;
  if (member >= gone_.size() || gone_[member]) return nullptr;
  allocation* a = record_of(member);
  if (offset - member * stride >= extent_of(a)) return nullptr;
  return a;
}

bool arena_block::starts_member(const void* address) const {
  const size_t offset = static_cast<size_t>(static_cast<const char*>(address) - base);
  const size_t member = offset / stride;
  return offset % stride == 0 && member < gone_.size() && !gone_[member];
}

size_t object_arena::stride_of(const os_typespec* type, uint32_t size) {
  const size_t most = alignof(std::max_align_t);
  // A class's alignment divides its size.
  if (!type->is_raw() && size == type->get_size()) return size;
  if (size <= 8 * most) return std::max<size_t>(most, (size + most - 1) / most * most);
  // Four sizes to each doubling: what is rounded up is less than a quarter.
  size_t step = size_t{1} << (63 - __builtin_clzll(size - 1));
  step /= 4;
  return (size + step - 1) / step * step;
}

object_arena::~object_arena() {
  drop_prepared();
  if (span_left_ != 0) unmap_pages(span_next_, span_left_);
  while (!blocks_.empty()) retire(blocks_.back().get());
}

allocation* object_arena::place(const os_typespec* type, uint32_t size) {
  const size_t extent = size == 0 ? 1 : size;
  if (extent > kLargestBlock / kFewestMembers) return nullptr;
  const size_t stride = stride_of(type, size);
  class_blocks& of = blocks_of(type, stride);
  if (of.block == nullptr || of.block->used + stride > of.block->size) start_block(&of, stride);
  if (of.records_left == 0) take_records(&of);
  allocation* a = of.next_record++;
  --of.records_left;
  a->size = size;
  a->type = type;
  a->address = of.block->base + of.block->used;
  a->in_arena = true;
  // Entered at once: a block numbers its members in the order they take their places.
  of.block->enter(a);
  of.block->used += stride;
  ++of.block->live;
  ++of.placed;
  return a;
}

object_arena::class_blocks& object_arena::blocks_of(const os_typespec* type, size_t stride) {
  const class_key key{type, stride};
  // The key's hash keeps the pointer's low bits, which alignment makes alike: the slot comes
  // from the high bits of a product.
  const uint64_t mixed = uint64_t{class_hash()(key)} * 0x9e3779b97f4a7c15u;
  recent_class& recent = recent_[mixed >> (64 - kRecentClassBits)];
  if (recent.blocks == nullptr || !(recent.key == key)) {
    recent.blocks = &classes_[key];
    recent.key = key;
  }
  return *recent.blocks;
}

// A block holds about as many objects as the load placed of its class so far: a class met
// once costs a page, one met often few blocks.
void object_arena::start_block(class_blocks* of, size_t stride) {
  close(of);
  const size_t wanted = std::max(of->placed, kFewestMembers) * stride;
  const size_t bytes = std::min(kLargestBlock, (wanted + kPage - 1) / kPage * kPage);
  size_t got;
  char* base = carve(bytes, stride, &got);
  blocks_.push_back(std::make_unique<arena_block>(base, got, stride));
  of->block = blocks_.back().get();
  the_heap().by_address.insert_block(of->block);
}

// Records for about a quarter more of the class than it has, so that they come in few runs and
// few are left over when the load ends.
void object_arena::take_records(class_blocks* of) {
  const size_t wanted = std::clamp<size_t>(of->placed / 4, kFewestMembers, 4096);
  of->next_record = owner_->new_allocations(wanted, &of->records_left);
}

// bytes (whole pages) from the current span, or as many as are left there when they hold a
// block's fewest members; *got tells how many.
char* object_arena::carve(size_t bytes, size_t stride, size_t* got) {
  if (span_left_ < bytes && span_left_ < kFewestMembers * stride) {
    if (span_left_ != 0) unmap_pages(span_next_, span_left_);
    span_next_ = take_prepared();
    span_left_ = kLargestBlock;
    prepare_next();
  }
  *got = std::min(bytes, span_left_);
  char* base = span_next_;
  span_next_ += *got;
  span_left_ -= *got;
  return base;
}

// The kernel clears the pages of the next span while this thread fills the current one; a
// stock of pages does that already.
void object_arena::prepare_next() {
  if (page_stock::of_this_thread() != nullptr) return;
  try {
    prepared_ = std::async(std::launch::async, map_pages, kLargestBlock);
  } catch (const std::system_error&) {
    // No thread to spare: the next span is mapped when it is needed.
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

void object_arena::close(class_blocks* of) {
  arena_block* block = of->block;
  if (block == nullptr) return;
  of->block = nullptr;
  block->sealed = true;
  if (block->live == 0) {
    retire(block);
    return;
  }
  // A class's last block is sized for as many objects again as it had: the pages past its
  // members go back.
  const size_t kept = (block->used + kPage - 1) / kPage * kPage;
  if (kept < block->size) {
    unmap_pages(block->base + kept, block->size - kept);
    block->size = kept;
  }
}

void object_arena::seal() {
  for (auto& entry : classes_) {
    class_blocks& of = entry.second;
    close(&of);
    if (of.records_left != 0) owner_->drop_unused_allocations(of.next_record, of.records_left);
  }
  classes_.clear();
  for (recent_class& recent : recent_) recent = recent_class();
  if (span_left_ != 0) unmap_pages(span_next_, span_left_);
  span_next_ = nullptr;
  span_left_ = 0;
  drop_prepared();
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
  the_heap().by_address.erase_block(block);
  OS_UNPOISON(block->base, block->size);
  unmap_pages(block->base, block->size);
  auto found = std::find_if(blocks_.begin(), blocks_.end(),
                            [block](const auto& held) { return held.get() == block; });
  blocks_.erase(found);
}

}  // namespace objectstore
