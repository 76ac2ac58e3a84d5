// The record of one persistent allocation, of which the heap keeps one per object.
#ifndef OBJECTSTORE_ALLOCATION_H_
#define OBJECTSTORE_ALLOCATION_H_

#include <cstddef>
#include <cstdint>

#include "numbered_pointer.h"

class os_typespec;

namespace objectstore {

class segment_impl;

// Identities in memory have this many bits: the record keeps its flags in the bits above. The
// counter of a database hands identities out one after the other and never comes near the
// limit; a database that does is refused rather than have its identities cut short.
constexpr int kPidBits = 59;
constexpr uint64_t kPidLimit = uint64_t{1} << kPidBits;

// One persistent allocation: an object, a text, a block or a standalone collection. There is
// one per object of every open database, so it is kept small: the flags share a word with the
// identity, and the count of elements, nearly always what the size says, takes no room unless
// it differs (count()).
struct allocation {
  allocation()
      : pid(0),
        released(false),
        destructed(false),
        in_arena(false),
        in_slab(false),
        odd_count(false) {}

  // How many elements of its type it holds. Nearly always its size over the size of one
  // element (1 when smaller); any other count is kept by its database (odd_counts).
  uint32_t count() const;
  // Once, on a fresh record whose size, type and segment are set.
  void set_count(uint32_t count);

  uint64_t pid : kPidBits;
  // Released in the open transaction; the memory stays until the commit.
  bool released : 1;
  // Its destructor ran. Destroying a segment releases allocations without running them.
  bool destructed : 1;
  // The memory lies in an arena block of its database, not on its own.
  bool in_arena : 1;
  // The memory is a slot of the heap's slabs.
  bool in_slab : 1;
  // Its count is not the one its size implies, and its database keeps it.
  bool odd_count : 1;
  char* address = nullptr;
  uint32_t size = 0;
  numbered_pointer<const os_typespec> type;
  numbered_pointer<segment_impl> segment;
  // Depth (1 = outermost) of the transaction level that holds this allocation's before-image;
  // 0 when none does. Transactions nest at most kDeepestNesting deep.
  uint16_t imaged_depth = 0;
  // Depth of the transaction level that made it; 0 once it is stored.
  uint16_t made_depth = 0;

 private:
  uint32_t count_of_size() const;
};

static_assert(sizeof(void*) != 8 || sizeof(allocation) == 32, "an allocation record grew");

// The bytes an allocation spans in memory: one of size 0 still takes its address.
inline size_t extent_of(const allocation* a) {
  return a->size == 0 ? 1 : a->size;
}

// Runs the type's load constructor on each of a's elements; a raw allocation has none.
void construct_elements(allocation* a);

// The deepest nesting of transactions, which the depths of an allocation record can name.
constexpr uint32_t kDeepestNesting = UINT16_MAX;

}  // namespace objectstore

#endif  // OBJECTSTORE_ALLOCATION_H_
