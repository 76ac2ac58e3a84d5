// The in-memory side of the object database: allocations, segments, roots and databases,
// and the process-wide registry that finds the allocation behind any address.
#ifndef OBJECTSTORE_HEAP_H_
#define OBJECTSTORE_HEAP_H_

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bulk.h"
#include "image_context.h"
#include "objectstore/database.h"
#include "slab.h"
#include "store.h"

class os_collection;

namespace objectstore {

class database_impl;
class segment_impl;
struct arena_block;

// A pointer to one of the few long-lived objects that allocation records name (classes and
// segments), kept as its number in a process-wide table, so that a record names each in half
// the room. A number is never given back: the table holds an entry per address ever named,
// and an object made later at the address of a destroyed one gets the same number, which
// still stands for that address. Used by the thread that works on the heap only.
template <class T>
class numbered_pointer {
 public:
  numbered_pointer() = default;
  // Implicit, since it stands for a pointer.
  numbered_pointer(T* target) : number_(number_of(target)) {}  // NOLINT(runtime/explicit)
  numbered_pointer& operator=(T* target) {
    number_ = number_of(target);
    return *this;
  }
  operator T*() const { return named()[number_]; }
  T* operator->() const { return named()[number_]; }

 private:
  static std::vector<T*>& named() {
    static std::vector<T*>* table = new std::vector<T*>{nullptr};
    return *table;
  }
  static uint32_t number_of(T* target) {
    // A load fills records of a few classes and segments, interleaved: a small table by
    // address bits answers most without the map.
    struct recent {
      T* target = nullptr;
      uint32_t number = 0;
    };
    static recent* cache = new recent[kRecent];
    static auto* numbers = new std::unordered_map<T*, uint32_t>{{nullptr, 0}};
    recent& slot = cache[(reinterpret_cast<uintptr_t>(target) >> 4) % kRecent];
    if (slot.target == target) return slot.number;
    auto known = numbers->emplace(target, static_cast<uint32_t>(named().size()));
    if (known.second) named().push_back(target);
    slot = recent{target, known.first->second};
    return slot.number;
  }
  static constexpr size_t kRecent = 61;

  uint32_t number_ = 0;
};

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

// A block of memory that a bulk load places its objects into one after the other. The block
// also answers which of its objects holds an address: the index of the heap asks it instead
// of listing every object on the pages that it covers.
struct arena_block {
  // expected_members: about how many objects the block will hold, 0 when unknown.
  arena_block(char* base, size_t size, size_t expected_members);

  // Records a, which was placed at the end of the block.
  void enter(allocation* a);
  // a holds no address any more.
  void leave(const allocation* a);
  allocation* find(const void* address) const;
  size_t members() const { return members_.size(); }
  // The tables that find reads, beside the block's own memory.
  size_t table_bytes() const {
    return starts_.capacity() * sizeof(uint32_t) + members_.capacity() * sizeof(allocation*) +
           first_of_slice_.capacity() * sizeof(uint32_t);
  }

  char* const base;
  const size_t size;
  size_t used = 0;
  // Objects placed and not yet released.
  size_t live = 0;
  // No load places into it any more: it goes once live is 0.
  bool sealed = false;

 private:
  // Slices are short enough that an address is one or two starts away from the member
  // that covers its slice's first byte.
  static constexpr int kSliceShift = 8;
  size_t member_at(size_t offset) const;

  // Per member in address order: its offset, and the member until it leaves.
  std::vector<uint32_t> starts_;
  std::vector<allocation*> members_;
  // Per slice: the last member that starts at or before the slice's first byte.
  std::vector<uint32_t> first_of_slice_;
  size_t next_slice_ = 0;
};

// Memory for the objects of a bulk load: a pointer bump each instead of a malloc, and the
// objects lie in loading order, as the next passes of the load read them. Objects still go
// one by one; a block goes back once it is sealed and its last object has gone.
class object_arena {
 public:
  object_arena() = default;
  object_arena(const object_arena&) = delete;
  object_arena& operator=(const object_arena&) = delete;
  ~object_arena();

  // Places a (its size and type set) in zeroed memory and sets its address; false when a is
  // too large for a block and needs memory of its own.
  bool place(allocation* a);
  // The load is over: later loads start blocks of their own.
  void seal();
  // Gives back the memory of a, which has left the heap's index.
  void release(allocation* a);
  template <class Visit>
  void for_each_block(Visit visit) const {
    for (const auto& block : blocks_) visit(*block);
  }

 private:
  static constexpr size_t kFirstBlock = size_t{64} << 10;
  static constexpr size_t kLargestBlock = size_t{2} << 20;
  void start_block(size_t at_least);
  void prepare_next();
  char* take_prepared();
  void drop_prepared();
  void close_current();
  void retire(arena_block* block);

  arena_block* current_ = nullptr;
  // Blocks grow within a load, up to the largest size.
  size_t next_size_ = kFirstBlock;
  // Of the last block closed, for the tables of the next one.
  size_t bytes_per_member_ = 0;
  // The next block of the largest size, being mapped.
  std::future<void*> prepared_;
  std::vector<std::unique_ptr<arena_block>> blocks_;
};

// The allocations of a database by identity. Identities are handed out in blocks, one to each
// process that writes, so the highest identity says little about how many objects there are.
// The table is an array indexed by identity while that array is well used, and a hash table of
// the identities that exist once it would not be: its memory follows the allocations.
class pid_table {
 public:
  allocation* find(uint64_t pid) const {
    if (dense_) return pid < direct_.size() ? direct_[pid] : nullptr;
    return shown(hashed_[hashed_slot(pid)].a);
  }
  // Enters a under its identity, in place of what the table held under it.
  void insert(allocation* a);
  // Takes a out when the table holds it under its identity, hidden or not.
  void erase(const allocation* a);
  // Hides a, which the table holds, from find and from walks until show(a) or erase(a). Showing
  // what was hidden allocates nothing unless identities were entered in between.
  void hide(const allocation* a);
  void show(allocation* a);
  // A load is about to enter identities up to highest.
  void expect(uint64_t highest);
  // Entries the table has room for, used or not.
  size_t capacity() const { return dense_ ? direct_.size() : hashed_.size(); }
  size_t size() const { return live_; }
  size_t bytes_used() const {
    return direct_.capacity() * sizeof(allocation*) + hashed_.capacity() * sizeof(entry);
  }

  // Walks every entry; an empty one gives null.
  class iterator {
   public:
    iterator(const pid_table* table, size_t at) : table_(table), at_(at) {}
    allocation* operator*() const {
      return table_->dense_ ? table_->direct_[at_] : shown(table_->hashed_[at_].a);
    }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const pid_table* table_;
    size_t at_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, capacity()); }

 private:
  struct entry {
    uint64_t pid;
    allocation* a;  // null when free, hidden_marker() when hidden
  };
  // Takes the place of a hidden allocation, so that the probe sequences through it stay whole.
  static allocation* hidden_marker();
  static allocation* shown(allocation* a) { return a == hidden_marker() ? nullptr : a; }
  // An array this long costs little whatever it holds.
  static constexpr size_t kDenseSlack = size_t{1} << 16;
  // The array stays while it has at most this many entries per allocation.
  static constexpr size_t kDenseRatio = 4;
  // A load reserves room for identities up to this many ahead.
  static constexpr uint64_t kMostExpected = uint64_t{1} << 24;

  bool dense_enough(uint64_t highest, size_t live) const {
    return highest < kDenseSlack + kDenseRatio * live;
  }
  size_t hashed_slot(uint64_t pid) const;
  void hash_insert(allocation* a);
  void rehash(size_t capacity);
  void to_hashed();

  bool dense_ = true;
  std::vector<allocation*> direct_;
  // Open addressing with linear probing; the capacity is a power of two.
  std::vector<entry> hashed_{entry{0, nullptr}};
  // Allocations held, and those of them hidden (which live_ leaves out).
  size_t live_ = 0;
  size_t hidden_ = 0;
};

class segment_impl {
 public:
  segment_impl(database_impl* database, uint32_t number)
      : handle(this), database(database), number(number) {}
  os_segment handle;
  database_impl* database;
  uint32_t number;
  std::string comment;
  size_t bytes = 0;
  uint32_t allocations = 0;
  bool live = true;
};

class root_impl {
 public:
  root_impl(database_impl* database, std::string name)
      : handle(this), database(database), name(std::move(name)) {}
  os_database_root handle;
  database_impl* database;
  const std::string name;
  void* value = nullptr;
  const os_typespec* type = nullptr;
  bool live = true;
};

// The roots of a database by name, live or not. A program asks for roots by name at nearly
// every object it makes (class extents and counters are roots): a lookup hashes the name and
// takes no copy of it. The table owns its roots.
class root_table {
 public:
  root_impl* find(std::string_view name) const {
    auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : found->second.get();
  }
  // The root of that name, made (not live) when there was none.
  root_impl& get_or_make(database_impl* database, const std::string& name) {
    if (root_impl* held = find(name)) return *held;
    auto made = std::make_unique<root_impl>(database, name);
    made->live = false;
    root_impl& root = *made;
    by_name_.emplace(std::string_view(root.name), std::move(made));
    return root;
  }
  void erase(std::string_view name) { by_name_.erase(name); }
  template <class Visit>
  void for_each(Visit visit) const {
    for (const auto& entry : by_name_) visit(entry.second.get());
  }
  std::vector<root_impl*> in_name_order() const;

 private:
  // Each key views its root's own name.
  std::unordered_map<std::string_view, std::unique_ptr<root_impl>> by_name_;
};

class database_impl {
 public:
  // The transient database.
  database_impl();
  database_impl(std::string path, std::unique_ptr<store> backing);
  ~database_impl();

  os_database handle;
  // Numbers the openings of the process from 1 (0 for the transient database), never twice:
  // references name their database by it, since a closed database's address and its
  // identities serve the databases opened after it.
  const uint64_t opening;
  std::string path;
  std::unique_ptr<store> backing;  // null for the transient database
  uint64_t generation = 0;
  std::map<uint32_t, std::unique_ptr<segment_impl>> segments;
  root_table roots;
  pid_table by_pid;
  object_arena arena;
  // A failed refresh could not be taken back: the objects in memory cannot be trusted, and the
  // database is closed.
  bool broken = false;

  bool transient() const { return backing == nullptr; }
  allocation* find_pid(uint64_t pid) const { return by_pid.find(pid); }
  uint64_t next_pid();
  uint32_t next_segment_number();
  allocation* new_allocation();
  void drop_allocation(allocation* a);
  // The memory of the allocation records, in use or free.
  size_t record_bytes() const {
    return pool_.capacity() * sizeof(allocation) + free_records_.capacity() * sizeof(allocation*);
  }
  segment_impl* segment(uint32_t number) const;

  // Loads what the store holds beyond this process's generation; true when there was any.
  // The holders of objects outside the heap must then be told: the objects other processes
  // deleted are freed. A failure leaves every object as it was, or, when even that fails,
  // sets broken.
  bool refresh();
  // Loads everything the store holds; once, at open.
  void load();

 private:
  chunked_sequence<allocation> pool_;
  void apply_changes(uint64_t since);

  std::vector<allocation*> free_records_;
  uint64_t pid_next_ = 0;
  uint64_t pid_limit_ = 0;
};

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
  // By base address.
  std::vector<arena_block*> blocks_;
  mutable arena_block* last_block_ = nullptr;
};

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
  quiet_scope() { ++the_heap().quiet; }
  ~quiet_scope() { --the_heap().quiet; }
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

// Gives back the memory of an allocation that has left the heap's index.
// Zeroed memory of a's size for a, a slot of the slabs when one fits; false when there is none.
bool take_memory(allocation* a);
void free_memory(allocation* a);

// The image of an allocation as it stands, for storage (pointers must be persistent) or for
// a before-image (transient pointers kept as they are), appended to out.
// side_by_side: other threads write images meanwhile (address_index::find_unhinted).
void append_image(const allocation* a, bool for_storage, std::string& out,
                  bool side_by_side = false);
std::string image_of(const allocation* a, bool for_storage);
uint64_t image_hash(const char* data, size_t size);
// Checking mode: whether a, not yet announced in the open transaction, still has the image it
// stores (the stored hash), so that no change was made to it without the write barrier.
bool matches_stored_image(const allocation* a);

// Marks the constructor of a side-by-side image loader.
struct side_by_side_tag {};

// Fills allocations from images and builds the indexes of the collections filled, once all
// of them hold their members again.
class image_loader : public image_context {
 public:
  // stored: the images come from the store, so every pointer they hold is checked before it
  // is set, and checking mode keeps their hashes. Images of this process's own memory (the
  // before-images of a transaction) are neither.
  image_loader(database_impl* home, bool stored);
  // One of several loaders that fill the images of lead's read side by side, each on a thread
  // of its own, while nothing else changes the heap: it writes nothing shared, and what lead
  // must do on its own thread it leaves to it (take_results). Made and destroyed on lead's
  // thread.
  explicit image_loader(const image_loader& lead, side_by_side_tag);
  ~image_loader() override;
  image_loader(const image_loader&) = delete;
  image_loader& operator=(const image_loader&) = delete;
  // Identities of the home database lie below limit: a pointer to one at or above is damage.
  void set_pid_limit(uint64_t limit) { pid_limit_ = limit; }
  // in_place: the object was live before and may stand in indexes that are not rebuilt.
  void fill(allocation* a, const char* data, size_t size, bool in_place);
  // Fills a newly placed allocation of a read that places objects in identity order while
  // the read goes on, the object still in the caches. Every identity up to horizon is placed
  // then; an image that names a later one gives false, and is filled again once all are
  // (filling an object again is what a refresh does as well).
  bool fill_early(allocation* a, const char* data, size_t size, uint64_t horizon);
  // Of a side-by-side loader: fills a newly placed allocation, as fill does, unless its image
  // points into another database, which may have to be opened: false then, and the lead fills
  // it again.
  bool fill_apart(allocation* a, const char* data, size_t size);
  // What a side-by-side loader leaves to its lead, taken since the last call: the collections
  // whose indexes and chunks wait, and in checking mode the hashes of the images filled.
  struct results {
    std::vector<os_collection*> collections;
    std::vector<std::pair<const allocation*, uint64_t>> hashes;
  };
  results take_results();
  // On the lead's thread, in the order the images were read.
  void take_over(results&& from);
  // Puts the chunked collections read together, builds the deferred indexes and re-keys the
  // objects filled in place in the indexes they stand in.
  void finish();

  stored_address identify(const void* address) override;
  void* locate(const stored_address& where, const os_typespec* expected, bool element) override;
  os_database* home() override { return &home_->handle; }
  bool defer_indexes(os_collection* collection) override;
  bool defer_chunks(os_collection* collection) override;
  bool defer_elsewhere() override;
  bool side_by_side() const override { return side_by_side_; }
  // The images filled since the last call in which a pointer named an object of another
  // database that does not exist there (yet), as (allocation, image) pairs.
  std::vector<std::pair<allocation*, std::string>> take_foreign_misses();

 private:
  static constexpr uint64_t kNoHorizon = UINT64_MAX;

  [[noreturn]] void refuse(const stored_address& where, const std::string& what) const;
  void check_target(const allocation* target, const stored_address& where,
                    const os_typespec* expected, bool element) const;

  database_impl* home_;
  bool stored_;
  bool side_by_side_ = false;
  // Of a side-by-side loader in checking mode.
  std::vector<std::pair<const allocation*, uint64_t>> hashes_;
  uint64_t pid_limit_ = UINT64_MAX;
  uint64_t horizon_ = kNoHorizon;
  bool beyond_horizon_ = false;
  // The collections whose indexes or chunks wait for the end of the load, in the order read,
  // and the same as a set.
  std::vector<os_collection*> collections_;
  std::unordered_set<os_collection*> deferred_;
  std::vector<allocation*> filled_in_place_;
  // The load of stored images that others nest in: a database opened while another one loads
  // (its images name the other's objects, or the other's name its objects) builds its indexes
  // when the outermost load does, once the objects of both hold their members, since keys may
  // read members of either database's objects.
  static image_loader* outermost_;
  bool foreign_miss_ = false;
  std::vector<std::pair<allocation*, std::string>> foreign_misses_;
};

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
