/*
 * Routes each address to whichever structure owns its memory: arena blocks and slabs keep their
 * own members, and everything else is entered in the lists of the 2048-byte pages it overlaps.
 * Insertion and erasure choose the route by the allocation's flags, a lookup by address: blocks
 * first, then slabs, then pages. Hinted lookups also write the remembered allocation and block,
 * even through const methods, so they must not run side by side. Erasing an allocation or a block
 * drops the hint that names it.
 */
#include "address_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "object_arena.h"
#include "slab.h"

namespace objectstore {

bool address_index::covers(const allocation* a, uintptr_t at) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
  return at >= start && at < start + extent_of(a);
}

uintptr_t address_index::first_page(const allocation* a) {
  return reinterpret_cast<uintptr_t>(a->address) >> kPageShift;
}

// The page of the last byte, not of the end: 2048 bytes at 4096 end at 6144, but the last byte,
// 6143, is still in page 2. The extent is at least 1, so this never falls before the first page.
uintptr_t address_index::last_page(const allocation* a) {
  return (reinterpret_cast<uintptr_t>(a->address) + extent_of(a) - 1) >> kPageShift;
}

// An allocation of 768 bytes at 7936 gives 1792 in page 3 and 0 in page 4, which it runs into. An
// offset is below 2048, so 16 bits hold it.
uint16_t address_index::start_in(uintptr_t page, const allocation* a) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
  if (start >> kPageShift != page) return 0;
  return static_cast<uint16_t>(start & ((uintptr_t{1} << kPageShift) - 1));
}

size_t address_index::bytes_used() const {
  // A node of the map holds its key, its page and the link to the next node; the map adds a
  // bucket pointer per bucket.
  size_t bytes = pages_.bucket_count() * sizeof(void*) + blocks_.capacity() * sizeof(void*) +
                 block_bases_.capacity() * sizeof(uintptr_t);
  for (const auto& held : pages_) {
    bytes += sizeof(void*) + sizeof(held) + held.second.starts.capacity() * sizeof(uint16_t) +
             held.second.members.capacity() * sizeof(allocation*);
  }
  return bytes;
}

void address_index::insert(allocation* a) {
  if (a->in_arena) {
    block_of(a->address)->enter(a);
    return;
  }
  if (a->in_slab) {
    slabs_->enter(a);
    return;
  }
  for (uintptr_t number = first_page(a); number <= last_page(a); ++number) {
    page& list = pages_[number];
    const uint16_t start = start_in(number, a);
    const size_t at = static_cast<size_t>(
        std::upper_bound(list.starts.begin(), list.starts.end(), start) - list.starts.begin());
    // Both arrays take the entry at the same position, since a search in one indexes the other.
    list.starts.insert(list.starts.begin() + at, start);
    list.members.insert(list.members.begin() + at, a);
  }
}

void address_index::erase(allocation* a) {
  // Comes before the branches because a slab's allocation can be the remembered one too.
  if (a == last_found_) last_found_ = nullptr;
  if (a->in_arena) {
    block_of(a->address)->leave(a);
    return;
  }
  if (a->in_slab) {
    slabs_->leave(a);
    return;
  }
  // Works the pages out again from the address and size, which must therefore still be those it
  // was entered with.
  for (uintptr_t number = first_page(a); number <= last_page(a); ++number) {
    auto found = pages_.find(number);
    if (found == pages_.end()) continue;
    page& list = found->second;
    const uint16_t start = start_in(number, a);
    size_t at = static_cast<size_t>(
        std::lower_bound(list.starts.begin(), list.starts.end(), start) - list.starts.begin());
    for (; at < list.members.size() && list.starts[at] == start; ++at) {
      if (list.members[at] != a) continue;
      list.starts.erase(list.starts.begin() + at);
      list.members.erase(list.members.begin() + at);
      break;
    }
    // An emptied page leaves the map, so the map holds only pages in use.
    if (list.members.empty()) pages_.erase(found);
  }
}

arena_block* address_index::block_of(const void* address, bool hinted) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // A load enters and a commit releases objects of one block after another.
  if (hinted && last_block_ != nullptr && at >= reinterpret_cast<uintptr_t>(last_block_->base) &&
      at < reinterpret_cast<uintptr_t>(last_block_->base) + last_block_->size) {
    return last_block_;
  }
  // The bases lie in an array of their own: the search reads no block's memory.
  const auto after = std::upper_bound(block_bases_.begin(), block_bases_.end(), at);
  // Every base lies above the address. Otherwise the block before this position has the greatest
  // base at or below it, and only its size is left to check.
  if (after == block_bases_.begin()) return nullptr;
  arena_block* block = blocks_[static_cast<size_t>(after - block_bases_.begin()) - 1];
  if (at >= reinterpret_cast<uintptr_t>(block->base) + block->size) return nullptr;
  if (hinted) last_block_ = block;
  return block;
}

bool address_index::starts_arena_member(const void* address) const {
  if (blocks_.empty()) return false;
  const arena_block* block = block_of(address, true);
  return block != nullptr && block->starts_member(address);
}

void address_index::insert_block(arena_block* block) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(block->base);
  const auto at =
      std::upper_bound(block_bases_.begin(), block_bases_.end(), base) - block_bases_.begin();
  block_bases_.insert(block_bases_.begin() + at, base);
  blocks_.insert(blocks_.begin() + at, block);
}

void address_index::erase_block(arena_block* block) {
  // A remembered block is answered without a search, so it would otherwise still be found after
  // leaving.
  if (last_block_ == block) last_block_ = nullptr;
  const auto at = std::find(blocks_.begin(), blocks_.end(), block) - blocks_.begin();
  block_bases_.erase(block_bases_.begin() + at);
  blocks_.erase(blocks_.begin() + at);
}

allocation* address_index::find(const void* address, bool hinted) const {
  if (address == nullptr) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (hinted && last_found_ != nullptr && covers(last_found_, at)) return last_found_;
  // A block's memory holds nothing but its own objects, and so does a slab's.
  if (!blocks_.empty()) {
    // The block's answer is final even when null; the slabs and pages are not asked.
    if (const arena_block* block = block_of(address, hinted)) return block->find(address);
  }
  allocation* in_slot;
  // True with a null slot means slab memory that holds no allocation, which also ends the search.
  if (slabs_->find(address, &in_slot, hinted)) {
    if (hinted && in_slot != nullptr) last_found_ = in_slot;
    return in_slot;
  }
  if (pages_.empty()) return nullptr;
  auto found = pages_.find(at >> kPageShift);
  if (found == pages_.end()) return nullptr;
  const page& list = found->second;
  const uint16_t offset = static_cast<uint16_t>(at & ((uintptr_t{1} << kPageShift) - 1));
  auto after = std::upper_bound(list.starts.begin(), list.starts.end(), offset);
  if (after == list.starts.begin()) return nullptr;
  allocation* a = list.members[static_cast<size_t>(after - list.starts.begin()) - 1];
  // The nearest start at or before the address may belong to an allocation that ends before it, as
  // in a gap between two.
  if (!covers(a, at)) return nullptr;
  if (hinted) last_found_ = a;
  return a;
}

allocation* address_index::starting_at(const void* address) const {
  allocation* a = find(address);
  return a != nullptr && a->address == address ? a : nullptr;
}

}  // namespace objectstore
