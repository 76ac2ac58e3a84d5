// Memory for the persistent objects that a process makes and for those that a small read
// brings in: slots of a few sizes, cut from slabs of 64 KB. The slab and the slot of an
// address follow from the address itself, so finding the allocation behind it costs a little
// arithmetic and one read of a table, where memory of its own would need a search among
// every allocation that overlaps its page. A slot given back is taken again by the next
// allocation of its size.
#ifndef OBJECTSTORE_SLAB_H_
#define OBJECTSTORE_SLAB_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace objectstore {

struct allocation;

class slab_heap {
 public:
  // Allocations up to this size take a slot; larger ones have memory of their own.
  static constexpr size_t kLargest = 2048;

  slab_heap();
  ~slab_heap();
  slab_heap(const slab_heap&) = delete;
  slab_heap& operator=(const slab_heap&) = delete;

  // A slot for size bytes (1 to kLargest); null when no memory could be mapped. *zeroed tells
  // whether it holds zeros: a slot never taken before lies in pages that the system clears.
  char* take(size_t size, bool* zeroed);
  // a, whose address take gave, is the allocation its slot holds, until leave(a).
  void enter(allocation* a);
  void leave(const allocation* a);
  // The slot of a goes back; a has left.
  void give_back(const allocation* a);
  // Whether address lies in memory of a slab, and then in *found the allocation whose slot
  // holds it, or null.
  // hinted: starts from, and sets, the region of the lookup before.
  bool find(const void* address, allocation** found, bool hinted = true) const;

  // The size of the slot that holds a, which take gave.
  size_t slot_size_of(const allocation* a) const;
  // What the slabs hold beside their allocations' own bytes: the tables of their slots, and the
  // slots of slabs in use that hold nothing (given back, or never given out in touched pages).
  struct overhead {
    size_t table_bytes = 0;
    size_t idle_slot_bytes = 0;
  };
  overhead measure_overhead() const;

 private:
  struct slab;
  struct region;
  static constexpr int kSlabShift = 16;
  static constexpr size_t kSlabBytes = size_t{1} << kSlabShift;
  // A region is address room taken at once; its pages come as slabs touch them.
  static constexpr size_t kSlabsPerRegion = 1024;

  static size_t class_of(size_t size);
  slab* slab_of(const void* address, bool hinted = true) const;
  slab* slab_with_room(size_t size_class);
  slab* fresh_slab();
  void retire(slab* emptied);

  std::vector<size_t> slot_sizes_;
  // By base address; the slabs of each lie one after the other.
  std::vector<std::unique_ptr<region>> regions_;
  std::vector<uintptr_t> region_bases_;
  mutable region* last_region_ = nullptr;
  // Per size class: the slab that takes its slots now, and others that have room.
  std::vector<slab*> current_;
  std::vector<std::vector<slab*>> with_room_;
  // Slabs that hold no slot of any class, their memory given back.
  std::vector<slab*> empty_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_SLAB_H_
