/*
 * Adds up the bytes the object heap takes, sorted into a fixed set of shares. One memory_walk
 * lives for a single measurement: it goes through the transient database and then the others,
 * charging live allocations, records and tables as it meets them. On the way it gathers the
 * collections found inside objects and the bytes placed in arena blocks. Both totals are complete
 * only after the last database, so finish() runs last and once; a second call would add its shares
 * again.
 */
#include "objectstore/memory_use.h"

#include <malloc.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "heap.h"
#include "image_context.h"
#include "object_arena.h"
#include "objectstore/collection.h"
#include "objectstore/image.h"

namespace objectstore {

namespace {

// The values index both kShareNames and the returned vector, so a new kind goes before kShareKinds
// with its name at the same position.
enum share_kind {
  kObjects,
  kTexts,
  kBlocks,
  kCollections,
  kCollectionStorage,
  kIndexes,
  kRecords,
  kIdentities,
  kAddresses,
  kSlack,
  kBeforeImages,
  kHashes,
  kShareKinds
};

const char* const kShareNames[kShareKinds] = {"objects",
                                              "texts",
                                              "blocks",
                                              "collections",
                                              "collection storage",
                                              "indexes",
                                              "allocation records",
                                              "identity tables",
                                              "address tables",
                                              "placement slack",
                                              "before-images",
                                              "checking hashes"};

// What malloc keeps in front of each chunk it hands out.
constexpr size_t kMallocHeader = sizeof(size_t);

// Writes images only to hear which collections they hold: every pointer stands for itself.
class collection_finder : public image_context {
 public:
  explicit collection_finder(std::unordered_set<const os_collection*>& found) : found_(found) {}
  stored_address identify(const void* address) override {
    stored_address where;
    where.transient = address;
    return where;
  }
  void* locate(const stored_address&, const os_typespec*, bool) override { return nullptr; }
  os_database* home() override { return nullptr; }
  // A set, so a collection reported twice has its storage counted once.
  void note_collection(const os_collection* collection) override { found_.insert(collection); }

 private:
  std::unordered_set<const os_collection*>& found_;
};

// Chunks are told by name: under another name their bytes would count as objects.
bool is_collection(const os_typespec* type) {
  return type == os_set::get_os_typespec() || type == os_list::get_os_typespec() ||
         std::strcmp(type->get_name(), "os_collection_chunk") == 0;
}

class memory_walk {
 public:
  memory_walk() : shares_(kShareKinds) {
    for (int kind = 0; kind < kShareKinds; ++kind) shares_[kind].what = kShareNames[kind];
  }

  void add(share_kind kind, size_t bytes, size_t items = 0) {
    shares_[kind].bytes += bytes;
    shares_[kind].items += items;
  }

  void walk_database(const database_impl& database) {
    // The item count is the table's size, null entries and released records included.
    add(kRecords, database.record_bytes(), database.by_pid.size());
    add(kIdentities, database.by_pid.bytes_used());
    for (allocation* a : database.by_pid) {
      // A released allocation's memory stays until the commit, its object perhaps destroyed.
      if (a != nullptr && !a->released) walk_allocation(*a);
    }
    database.arena.for_each_block([this](const arena_block& block) {
      add(kAddresses, sizeof(block) + block.table_bytes());
      // Only the unfilled tail of the block; gaps between its members are added in finish().
      add(kSlack, block.size - block.used);
    });
  }

  void walk_allocation(const allocation& a) {
    const size_t bytes = size_t{a.size};
    const os_typespec* type = a.type;
    // Tested before is_raw(), so char memory counts as texts whatever is_raw() says of it.
    if (type == os_typespec::get_char()) {
      add(kTexts, bytes, 1);
    } else if (type->is_raw()) {
      add(kBlocks, bytes, 1);
    } else {
      add(is_collection(type) ? kCollections : kObjects, bytes, 1);
      find_collections(a);
    }
    // A text of 20 bytes for which malloc reports 24 usable gives 24 + 8 - 20 = 12 bytes of slack.
    // Releasing an arena member clears in_arena, so without the released check in walk_database
    // its address, which malloc never gave out, would reach malloc_usable_size.
    if (a.in_slab) {
      add(kSlack, the_heap().slabs.slot_size_of(&a) - bytes);
    } else if (!a.in_arena) {
      add(kSlack, malloc_usable_size(a.address) + kMallocHeader - bytes);
    }
    // An empty object counts as 1 byte, the extent the arena gives it.
    placed_ += a.in_arena ? (bytes == 0 ? 1 : bytes) : 0;
  }

  // The image itself is thrown away. It is built in a member string, cleared for each allocation,
  // so that the buffer can be reused.
  void find_collections(const allocation& a) {
    scratch_.clear();
    collection_finder finder(collections_);
    os_image_writer out(&finder, &scratch_);
    const os_typespec* type = a.type;
    const uint32_t count = a.count();
    for (uint32_t i = 0; i < count; ++i) type->write(a.address + i * type->get_size(), out);
  }

  std::vector<os_memory_share> finish() {
    for (const os_collection* collection : collections_) {
      const size_t indexes = collection->index_bytes_used();
      // bytes_used() includes the indexes, which have their own share.
      const size_t storage = collection->bytes_used() - indexes;
      // Those without storage of their own are left out of the count.
      add(kCollectionStorage, storage, storage != 0 ? 1 : 0);
      add(kIndexes, indexes);
    }
    // What the blocks placed beyond their objects' bytes is alignment.
    size_t block_used = 0;
    for (const auto& database : the_heap().databases) {
      database->arena.for_each_block(
          [&block_used](const arena_block& block) { block_used += block.used; });
    }
    // With a stride of 32, a text of 20 bytes leaves 12 here. Members released from a block still
    // standing fall here too, since release leaves used as it was.
    add(kSlack, block_used - placed_);
    const slab_heap::overhead slabs = the_heap().slabs.measure_overhead();
    add(kAddresses, the_heap().by_address.bytes_used() + slabs.table_bytes);
    add(kSlack, slabs.idle_slot_bytes);
    add(kBeforeImages, before_image_bytes());
    // A node of the map: its key, its value, the link, and a bucket.
    add(kHashes, the_heap().stored_hashes.size() * 4 * sizeof(void*));
    return shares_;
  }

 private:
  std::vector<os_memory_share> shares_;
  std::unordered_set<const os_collection*> collections_;
  std::string scratch_;
  size_t placed_ = 0;
};

}  // namespace

}  // namespace objectstore

std::vector<os_memory_share> os_measure_memory() {
  objectstore::memory_walk walk;
  objectstore::heap& heap = objectstore::the_heap();
  walk.walk_database(heap.transient_database);
  for (const auto& database : heap.databases) walk.walk_database(*database);
  return walk.finish();
}
