// Where the memory that the layer holds for its databases goes, by what holds it: for
// benchmarks and reports of space, not for the work itself. A measure walks every allocation
// of every open database and writes the image of each object (which names the collections
// embedded in it) into a scratch buffer: it costs about what a commit of everything would, and
// changes nothing.
//
// Threads: one at a time with the rest of the layer (ostore.h); a measure runs on the calling
// thread alone.
#ifndef OBJECTSTORE_MEMORY_USE_H_
#define OBJECTSTORE_MEMORY_USE_H_

#include <cstddef>
#include <string>
#include <vector>

struct os_memory_share {
  std::string what;
  size_t bytes = 0;
  // How many things hold those bytes (allocations, collections, tables), where that says more
  // than the bytes alone; 0 otherwise.
  size_t items = 0;
};

// The shares of the open databases (the transient one included), in a fixed order:
//   "objects"             the bodies of persistent objects (embedded collections among them)
//   "texts"               persistent texts
//   "blocks"              persistent octet blocks
//   "collections"         standalone collections and the chunks of large ones
//   "collection storage"  the slots and member tables of collections, out of their owners
//   "indexes"             the indexes of collections
//   "allocation records"  one record per allocation, in use or free
//   "identity tables"     allocations by persistent identity
//   "address tables"      allocations by address: page lists, block and slab tables
//   "placement slack"     memory placed but not allocated: rounding to slots and alignment,
//                         free slots, the unused ends of blocks, the allocator's own headers
//   "before-images"       what the open transactions keep to roll back
//   "checking hashes"     the stored images' hashes of checking mode
std::vector<os_memory_share> os_measure_memory();

#endif  // OBJECTSTORE_MEMORY_USE_H_
