// The process-wide index that finds the allocation behind any address.
#ifndef OBJECTSTORE_ADDRESS_INDEX_H_
#define OBJECTSTORE_ADDRESS_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "allocation.h"

namespace objectstore {

class slab_heap;
struct arena_block;

// Finds the allocation that contains an address. Memory is cut into pages; each page lists
// the allocations that overlap it in address order, with where each starts in the page beside
// it, so a lookup searches a short array of small numbers and reads one allocation whatever
// the number of allocations, and entering one costs an insertion into the short lists of the
// pages it covers.
class address_index {
 public:
  // The slabs answer for the allocations in their slots.
  explicit address_index(slab_heap* slabs) : slabs_(slabs) {}

  void insert(allocation* a);
  void erase(allocation* a);
  allocation* find(const void* address) const { return find(address, true); }
  // As find, but neither reads nor sets the hints of the lookups before: for lookups that run
  // on several threads at once, none of which changes the index meanwhile.
  allocation* find_unhinted(const void* address) const { return find(address, false); }
  // The allocation that starts exactly at address.
  allocation* starting_at(const void* address) const;
  // An arena block answers for its own memory while it is entered.
  void insert_block(arena_block* block);
  void erase_block(arena_block* block);
  arena_block* block_of(const void* address) const { return block_of(address, true); }
  // Whether address is where an object of an arena block starts, one that has not left: the
  // allocation find would answer is then the one starting there, told without reading its
  // record. False says nothing of the other addresses.
  bool starts_arena_member(const void* address) const;
  // The memory of the page lists (the blocks and the slabs keep tables of their own).
  size_t bytes_used() const;

 private:
  static const int kPageShift = 11;
  // starts[i] is where members[i] starts in the page, 0 for one that starts before it.
  // Allocations do not overlap, so of those that start at or before an address only the last
  // can hold it.
  struct page {
    std::vector<uint16_t> starts;
    std::vector<allocation*> members;
  };
  allocation* find(const void* address, bool hinted) const;
  arena_block* block_of(const void* address, bool hinted) const;
  static bool covers(const allocation* a, uintptr_t at);
  static uintptr_t first_page(const allocation* a);
  static uintptr_t last_page(const allocation* a);
  static uint16_t start_in(uintptr_t page, const allocation* a);

  slab_heap* const slabs_;
  std::unordered_map<uintptr_t, page> pages_;
  // What the last lookup on the pages found: an object's setters and its image ask for its
  // own address many times over. Until it leaves.
  mutable allocation* last_found_ = nullptr;
  // By base address, and their bases in the same order.
  std::vector<arena_block*> blocks_;
  std::vector<uintptr_t> block_bases_;
  mutable arena_block* last_block_ = nullptr;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_ADDRESS_INDEX_H_
