// The record of one persistent allocation, of which the heap keeps one per object.
#ifndef OBJECTSTORE_ALLOCATION_H_
#define OBJECTSTORE_ALLOCATION_H_

#include <cstdint>

#include "numbered_pointer.h"

class os_typespec;

namespace objectstore {

class segment_impl;

// One persistent allocation: an object, a text, a block or a standalone collection. There is
// one per object of every open database, so it is kept small.
struct allocation {
  uint64_t pid = 0;
  char* address = nullptr;
  uint32_t size = 0;
  uint32_t count = 1;
  numbered_pointer<const os_typespec> type;
  numbered_pointer<segment_impl> segment;
  // Depth (1 = outermost) of the transaction level that holds this allocation's before-image;
  // 0 when none does. Transactions nest at most kDeepestNesting deep.
  uint16_t imaged_depth = 0;
  // Depth of the transaction level that made it; 0 once it is stored.
  uint16_t made_depth = 0;
  // Released in the open transaction; the memory stays until the commit.
  bool released = false;
  // Its destructor ran. Destroying a segment releases allocations without running them.
  bool destructed = false;
  // The memory lies in an arena block of its database, not on its own.
  bool in_arena = false;
  // The memory is a slot of the heap's slabs.
  bool in_slab = false;
};

static_assert(sizeof(void*) != 8 || sizeof(allocation) == 40, "an allocation record grew");

// The deepest nesting of transactions, which the depths of an allocation record can name.
constexpr uint32_t kDeepestNesting = UINT16_MAX;

}  // namespace objectstore

#endif  // OBJECTSTORE_ALLOCATION_H_
