// The process-wide state of the object database layer: the heap that holds the open
// databases and finds the allocation behind any address, and the scopes that mark what
// the layer itself is doing to the objects.
#ifndef OBJECTSTORE_HEAP_H_
#define OBJECTSTORE_HEAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "address_index.h"
#include "allocation.h"
#include "database_impl.h"
#include "slab.h"

namespace objectstore {

// Process-wide state of the layer.
struct heap {
  slab_heap slabs;
  address_index by_address{&slabs};
  std::vector<std::unique_ptr<database_impl>> databases;  // open ones, in opening order
  database_impl transient_database;
  segment_impl transient_segment{&transient_database, 0};
  // Set while the layer itself restores or releases objects: barriers and frees of the
  // objects' own code are then no-ops.
  int quiet = 0;
  // Compare every unannounced object with its stored image at each commit.
  bool checking;
  // Checking mode only: the hash of each stored allocation's stored image. Beside the records,
  // so that a record pays nothing for it while checking is off.
  std::unordered_map<const allocation*, uint64_t> stored_hashes;
  // Each told the serial of the aborted transaction, or 0 (os_transaction).
  std::vector<std::function<void(uint64_t)>> invalidation_listeners;
  // Objects a read filled while a pointer of theirs named an object of another database that
  // this process had not loaded (yet): the databases are read one after the other, so the
  // other one may stand at an earlier commit. Their images by database and identity, filled
  // again once every database stands at one cut; a later fill of the object in place drops its
  // entry, whose image is then out of date.
  std::map<std::pair<database_impl*, uint64_t>, std::string> pending_refills;
  // Reads of stored images in progress (loads, refreshes, refills): a database that one of them
  // opens is brought to the others' cut by the outermost.
  int reading = 0;
  // Moves on with every announced change, release and restore or load of the layer's own
  // (os_change_count).
  uint64_t changes = 0;
  // Tests watch the write barrier through this: it sees every announced address, transient
  // or persistent, before the layer looks at it.
  std::function<void(const void*)> touch_observer;

  heap();
  uint64_t stored_hash(const allocation* a) const {
    auto found = stored_hashes.find(a);
    return found == stored_hashes.end() ? 0 : found->second;
  }
  // Kept in checking mode only.
  void set_stored_hash(const allocation* a, uint64_t hash) {
    if (checking) stored_hashes[a] = hash;
  }
  allocation* find(const void* address) const;
  void enter(allocation* a);
  void leave(allocation* a);
  void notify_invalidation(uint64_t aborted = 0);
};

heap& the_heap();

// Temporarily silences the objects' own barriers while the layer works on them.
class quiet_scope {
 public:
  quiet_scope() {
    heap& h = the_heap();
    ++h.quiet;
    ++h.changes;
  }
  ~quiet_scope() {
    heap& h = the_heap();
    --h.quiet;
    ++h.changes;
  }
  quiet_scope(const quiet_scope&) = delete;
  quiet_scope& operator=(const quiet_scope&) = delete;
};

// Marks a read of stored images in progress (heap::reading).
class reading_scope {
 public:
  reading_scope() { ++the_heap().reading; }
  ~reading_scope() { --the_heap().reading; }
  reading_scope(const reading_scope&) = delete;
  reading_scope& operator=(const reading_scope&) = delete;
};

// Zeroed memory of a's size for a, a slot of the slabs when one fits; false when there is none.
bool take_memory(allocation* a);
// Gives back the memory of an allocation that has left the heap's index.
void free_memory(allocation* a);

// The transaction side, implemented in transaction.cpp.
void note_allocation(allocation* a);
void note_release(allocation* a, bool destructed);
void capture(allocation* a);
void note_segment_change(segment_impl* segment);
void note_root_change(root_impl* root);
bool in_update_transaction();
// What the open transactions keep to roll back, in bytes.
size_t before_image_bytes();
void require_update_transaction(const char* doing);
// Refreshes the open databases from index first on until a pass finds none of them moved;
// true when any loaded changes. The databases a refresh opens are refreshed too. A database
// whose failed refresh could not be taken back is closed.
bool refresh_until_still(size_t first);
// Fills the objects of heap::pending_refills from their images, once every database stands at
// one cut; what they still miss then was removed, and reads as null.
void refill_foreign_misses();
// Runs the destructor-free release of each allocation, then gives all their memory back
// (in two passes, since one object's release may name another of the batch).
void discard_allocations(const std::vector<allocation*>& batch);

}  // namespace objectstore

#endif  // OBJECTSTORE_HEAP_H_
