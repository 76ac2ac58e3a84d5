#include "objectstore/collection.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "heap.h"
#include "image_context.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"
#include "side_by_side.h"
#include "table_allocator.h"

namespace {

// Marks a slot whose element was removed. Null cannot serve: a list may hold null.
char hole_marker;

// A count from an image is trusted this far for reservations; a damaged count beyond it
// only makes the storage grow as the elements are read.
constexpr uint64_t kTrustedCount = uint64_t{1} << 20;

// An image of a collection with at most this many elements is read into room on the stack.
constexpr uint64_t kFewRead = 16;

// How many elements ahead a bulk load fetches the table memory it will probe.
constexpr size_t kLookahead = 16;

[[noreturn]] void throw_bad_position(uint32_t position, uint32_t cardinality) {
  char report[96];
  std::snprintf(report, sizeof report, "position %u is outside a collection of %u elements",
                position, cardinality);
  throw err_objectstore(report);
}

// Slot numbers fit 32 bits (see member_table).
void check_slot_count(size_t slots) {
  if (slots >= UINT32_MAX) throw err_objectstore("a collection holds too many slots");
}

}  // namespace

namespace objectstore {

// The slots of a collection body: an array that holds its first kInline slots in place of the
// pointer to its storage, so that the many collections of one or two elements need no
// allocation of their own and their elements lie in the body beside its count. No larger than
// a std::vector.
class slot_array {
 public:
  static constexpr uint32_t kInline = 2;

  slot_array() = default;
  slot_array(const slot_array&) = delete;
  slot_array& operator=(const slot_array&) = delete;
  ~slot_array() { release(); }

  size_t size() const { return size_; }
  // The storage beside the body's own.
  size_t bytes_used() const { return on_heap() ? capacity_ * sizeof(void*) : 0; }
  void** begin() { return data(); }
  void** end() { return data() + size_; }
  void* const* data() const { return on_heap() ? storage_.heap : storage_.in_place; }
  void** data() { return on_heap() ? storage_.heap : storage_.in_place; }
  void* operator[](size_t slot) const { return data()[slot]; }
  void*& operator[](size_t slot) { return data()[slot]; }

  void push_back(void* element) {
    if (size_ == capacity_) reserve(size_t{capacity_} * 2);
    data()[size_++] = element;
  }
  void insert(size_t slot, void* element) {
    push_back(element);
    void** slots = data();
    std::move_backward(slots + slot, slots + size_ - 1, slots + size_);
    slots[slot] = element;
  }
  void append(void* const* from, size_t count) {
    if (size_ + count > capacity_) reserve(std::max(size_ + count, size_t{capacity_} * 2));
    std::copy(from, from + count, data() + size_);
    size_ += static_cast<uint32_t>(count);
  }
  // Keeps the first count slots; count is at most size().
  void truncate(size_t count) { size_ = static_cast<uint32_t>(count); }
  void clear() { size_ = 0; }
  void reserve(size_t count) {
    if (count <= capacity_) return;
    auto** grown = static_cast<void**>(::operator new(count * sizeof(void*)));
    std::copy(data(), data() + size_, grown);
    release();
    storage_.heap = grown;
    capacity_ = static_cast<uint32_t>(count);
  }
  // Takes the slots of from, which is left empty, and its room in place of the array's own: a
  // chunked collection's slots come with the room of their last chunk, which the next
  // insertions fill without a copy of every slot.
  // A few slots go in place all the same.
  void take(slot_array&& from) {
    release();
    storage_ = from.storage_;
    size_ = from.size_;
    capacity_ = from.capacity_;
    from.size_ = 0;
    from.capacity_ = kInline;
    if (!on_heap() || size_ > kInline) return;
    void** heap = storage_.heap;
    std::copy(heap, heap + size_, storage_.in_place);
    capacity_ = kInline;
    ::operator delete(heap);
  }

 private:
  bool on_heap() const { return capacity_ > kInline; }
  void release() {
    if (on_heap()) ::operator delete(storage_.heap);
  }

  union storage {
    void** heap;
    void* in_place[kInline];
  } storage_;
  // Slot numbers fit 32 bits (collection_body::check_room).
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
};

// The elements in slots, in insertion order, and, once there are more than a few slots, a table
// from each element to its first slot and its number of occurrences, for constant-time
// membership; a few slots are read instead. Removal leaves a hole so that open cursors keep
// their places; the holes are squeezed out once they are the majority and no cursor is open.
// Most collections of a family hold a few elements: the body is kept to a few words for them.
class collection_body {
 public:
  // Slot numbers fit 32 bits (check_room), which keeps a member table entry at two
  // words.
  // count is 0 for an element not held.
  struct member {
    uint32_t first_slot;
    uint32_t count;
  };
  // Up to this many slots, membership is answered by reading them.
  static constexpr size_t kScannedSlots = 8;
  // Whether the replaced element lost its last occurrence and the new one came in first.
  struct replacement {
    bool old_left;
    bool new_joined;
  };

  collection_body() = default;
  collection_body(const collection_body&) = delete;
  collection_body& operator=(const collection_body&) = delete;
  ~collection_body();

  size_t live() const { return live_; }
  size_t slot_count() const { return slots_.size(); }
  bool is_hole(size_t slot) const { return slots_[slot] == &hole_marker; }
  void* at(size_t slot) const { return slots_[slot]; }
  member find(const void* element) const;
  // The same of a collection in any form.
  static member find_in(const os_collection& collection, const void* element);

  // Each returns true when the element came in for the first time (append, insert_at) or
  // lost its last occurrence (erase_at).
  bool append(void* element);
  // A lookup that a set's append of a missing element takes over, so that the insertion
  // probes the member table once. place is where the element's entry would go, npos without
  // a table.
  struct lookup {
    bool held;
    size_t place;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);
  lookup look_up(const void* element) const;
  // Appends the element that look_up found missing, nothing having changed the slots or the
  // table since; true as append.
  bool append_looked_up(void* element, const lookup& found);
  bool insert_at(size_t slot, void* element);
  bool erase_at(size_t slot);
  replacement replace_at(size_t slot, void* element);
  // Appends what was read from an image and keeps what a collection of that behaviour
  // admits: with nulls only when allowed, and each element once unless duplicates are.
  void load(void* const* elements, size_t count, bool duplicates, bool nulls);

  // Positions count live elements only. position must be below live().
  size_t slot_of_position(size_t position) const;
  size_t position_of_slot(size_t slot) const;

  void reset();
  void reserve(size_t size);
  void open_cursor(os_cursor* cursor) {
    cursor->next_open_ = cursors_;
    cursors_ = cursor;
  }
  void close_cursor(os_cursor* cursor);
  size_t bytes_used() const;

  // The slots from first up to end (cut to the slots there are), for a chunk's image.
  std::pair<const void* const*, size_t> slot_range(size_t first, size_t end) const;
  // Takes slots put together from chunks in place of the ones held and builds the member
  // table anew; slots a collection of that behaviour does not admit become holes. Cursors
  // lose their places.
  void replace_slots(slot_array&& slots, bool duplicates, bool nulls);
  // Whether the holes are the majority, no cursor open, and squeezing them out.
  bool sparse() const;
  void compact();

  // The chunks of a chunked collection: each an allocation of its own that stores
  // os_collection::kChunkSlots of the slots, the last one the rest. Null for the others.
  struct chunking {
    std::vector<collection_chunk*> list;
    // A load or restore read the collection's list of chunks, or the slots of one of them:
    // once the read is over, the slots are put together from incoming.
    std::vector<collection_chunk*> incoming;
    bool assemble = false;
  };

 private:
  // Open addressing with linear probing: an element costs no allocation of its own, and finding
  // it one probe in the common case. An entry is the element's member alone: its first slot
  // holds the element, so the slots say which element an entry stands for. Whatever changes the
  // slots keeps the first slot of every entry holding its element whenever the table is asked.
  class member_table {
   public:
    explicit member_table(const slot_array& slots) : slots_(slots) {}
    // The entries hand out count through occurrences, count_again and count_less, which
    // keep the element's tag beside it.
    const member* find(const void* element) const;
    member* find(const void* element);
    // The member of element, and whether it came in now with value (a count of 1).
    std::pair<member*, bool> emplace(const void* element, member value);
    uint32_t occurrences(const member& held) const {
      return tagged_ ? held.count & kCountMask : held.count;
    }
    // One more occurrence of a held element.
    void count_again(member& held);
    // One fewer, of an element held more than once.
    void count_less(member& held) { --held.count; }
    // Where a lookup of element ends: its entry, or the free entry that it would take.
    struct place {
      size_t at;
      bool held;
    };
    place probe(const void* element) const;
    // Enters the value of an element not held at the place that probe gave, the table
    // unchanged since; emplace finds the place again when the table has to grow first.
    void enter_at(const place& free, const void* element, member value);
    void erase(const void* element);
    // Starts fetching the memory that emplace or find of element reads.
    void prefetch(const void* element) const;
    void clear();
    void reserve(size_t count);
    template <class Visit>
    void for_each(Visit visit);
    size_t bytes_used() const { return entries_.capacity() * sizeof(entry); }

   private:
    // Free while its count is 0. While the table is tagged, the count's top bits hold bits of
    // the element's hash that its home does not use: a probe passes an entry of another tag
    // without reading the slots, which in a large collection is a memory miss per entry
    // passed. The first element counted past the bits below them drops the tags for good.
    using entry = member;
    static constexpr int kCountBits = 24;
    static constexpr uint32_t kCountMask = (uint32_t{1} << kCountBits) - 1;
    static uint64_t mixed_of(const void* element) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(element)) *
             uint64_t{0x9E3779B97F4A7C15};
    }
    // From the product's middle bits: the home comes from its top ones.
    static uint32_t tag_of(uint64_t mixed) {
      return static_cast<uint32_t>(mixed >> 32) << kCountBits;
    }
    bool may_hold(const entry& held, uint32_t tag) const {
      return !tagged_ || (held.count & ~kCountMask) == tag;
    }
    void untag();
    bool is_free(size_t at) const { return entries_[at].count == 0; }
    const void* element_of(const entry& held) const { return slots_[held.first_slot]; }
    size_t after(size_t at) const { return at + 1 == entries_.size() ? 0 : at + 1; }
    // Steps from one entry forward to another.
    size_t distance(size_t from, size_t to) const {
      return to >= from ? to - from : to + entries_.size() - from;
    }
    size_t home_of(const void* element) const { return home_of_mixed(mixed_of(element)); }
    size_t home_of_mixed(uint64_t mixed) const;
    size_t place_of(const void* element) const { return place_of(element, mixed_of(element)); }
    // mixed: the element's mixed_of, which the caller may need again.
    size_t place_of(const void* element, uint64_t mixed) const;
    void rehash(size_t capacity);

    const slot_array& slots_;
    // Any capacity serves, so that a large table is no larger than it needs.
    std::vector<entry, table_allocator<entry>> entries_;
    size_t used_ = 0;
    bool tagged_ = true;
  };

  // The members of the slots, counted again into a new table.
  void build_table();
  // What the first end slots hold, each element once with its count; the table is empty.
  void enter_slots(size_t end);
  member scan(const void* element) const;

  // Throws when the slots would outgrow their 32-bit numbers.
  void check_room(size_t more) const;
  bool add_occurrence(void* element, size_t slot);
  bool drop_occurrence(void* element, size_t slot);
  // Every open cursor loses its collection.
  void detach_cursors();
  size_t next_slot_of(const void* element, size_t from) const;
  void compact_if_sparse();

  // The slots and the count first: a small collection's elements and its cardinality are then
  // read from the body's first memory line.
  slot_array slots_;
  size_t live_ = 0;
  // Null while the slots are few enough to read.
  std::unique_ptr<member_table> members_;
  // The open cursors, linked through them.
  os_cursor* cursors_ = nullptr;

 public:
  std::unique_ptr<chunking> chunks;
  // The indexes kept (os_collection::intern_definitions), null for none, and those built.
  const os_collection::definition_list* defined = nullptr;
  // Last, so that the indexes go before the elements they hold.
  os_collection::index_list indexes;
};

// Fibonacci hashing: the product spreads the address bits into the top ones, and scaling it to
// the capacity keeps them.
size_t collection_body::member_table::home_of_mixed(uint64_t mixed) const {
  return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * entries_.size()) >> 64);
}

// The entry holding element, or the free entry that ends its probe sequence.
size_t collection_body::member_table::place_of(const void* element, uint64_t mixed) const {
  const uint32_t tag = tag_of(mixed);
  size_t at = home_of_mixed(mixed);
  while (!is_free(at) && !(may_hold(entries_[at], tag) && element_of(entries_[at]) == element)) {
    at = after(at);
  }
  return at;
}

void collection_body::member_table::count_again(member& held) {
  if (tagged_ && (held.count & kCountMask) == kCountMask) untag();
  ++held.count;
}

void collection_body::member_table::untag() {
  for (entry& held : entries_) held.count &= kCountMask;
  tagged_ = false;
}

const collection_body::member* collection_body::member_table::find(const void* element) const {
  if (used_ == 0) return nullptr;
  const size_t at = place_of(element);
  return is_free(at) ? nullptr : &entries_[at];
}

collection_body::member* collection_body::member_table::find(const void* element) {
  return const_cast<member*>(static_cast<const member_table*>(this)->find(element));
}

std::pair<collection_body::member*, bool> collection_body::member_table::emplace(
    const void* element, member value) {
  if (!table_holds(used_ + 1, entries_.size())) rehash(std::max<size_t>(8, entries_.size() * 2));
  const uint64_t mixed = mixed_of(element);
  const size_t at = place_of(element, mixed);
  if (!is_free(at)) return {&entries_[at], false};
  if (tagged_) value.count |= tag_of(mixed);
  entries_[at] = value;
  ++used_;
  return {&entries_[at], true};
}

collection_body::member_table::place collection_body::member_table::probe(
    const void* element) const {
  if (entries_.empty()) return {0, false};
  const size_t at = place_of(element);
  return {at, !is_free(at)};
}

void collection_body::member_table::enter_at(const place& free, const void* element, member value) {
  if (entries_.empty() || !table_holds(used_ + 1, entries_.size())) {
    emplace(element, value);
    return;
  }
  if (tagged_) value.count |= tag_of(mixed_of(element));
  entries_[free.at] = value;
  ++used_;
}

// Backward-shift deletion: the entries after the gap that may sit in it move up, so that no
// probe sequence is cut short and no tombstones build up.
void collection_body::member_table::erase(const void* element) {
  size_t hole = place_of(element);
  if (is_free(hole)) return;
  for (size_t next = after(hole); !is_free(next); next = after(next)) {
    const size_t home = home_of(element_of(entries_[next]));
    if (distance(home, next) >= distance(hole, next)) {
      entries_[hole] = entries_[next];
      hole = next;
    }
  }
  entries_[hole] = entry();
  --used_;
}

void collection_body::member_table::prefetch(const void* element) const {
  if (!entries_.empty()) __builtin_prefetch(&entries_[home_of(element)]);
}

void collection_body::member_table::clear() {
  if (used_ == 0) return;
  std::fill(entries_.begin(), entries_.end(), entry{0, 0});
  used_ = 0;
}

void collection_body::member_table::reserve(size_t count) {
  // With room to spare, for the same reason as the indexes' tables.
  const size_t room = count + count / 8;
  const size_t capacity = std::max<size_t>(8, table_capacity_for(room));
  if (capacity > entries_.size()) rehash(capacity);
}

template <class Visit>
void collection_body::member_table::for_each(Visit visit) {
  if (used_ == 0) return;
  for (entry& held : entries_) {
    if (held.count != 0) visit(held);
  }
}

void collection_body::member_table::rehash(size_t capacity) {
  std::vector<entry, table_allocator<entry>> old(capacity, entry{0, 0});
  old.swap(entries_);
  for (const entry& held : old) {
    if (held.count == 0) continue;
    size_t at = home_of(element_of(held));
    while (!is_free(at)) at = after(at);
    entries_[at] = held;
  }
}

collection_body::~collection_body() {
  detach_cursors();
}

void collection_body::detach_cursors() {
  for (os_cursor* cursor = cursors_; cursor != nullptr; cursor = cursor->next_open_) {
    cursor->collection_ = nullptr;
    cursor->valid_ = false;
  }
  cursors_ = nullptr;
}

collection_body::member collection_body::scan(const void* element) const {
  member found{0, 0};
  for (size_t slot = slots_.size(); slot-- > 0;) {
    if (slots_[slot] != element) continue;
    found.first_slot = static_cast<uint32_t>(slot);
    ++found.count;
  }
  return found;
}

collection_body::member collection_body::find_in(const os_collection& collection,
                                                 const void* element) {
  if (collection.holds_sole()) return {0, collection.sole() == element ? 1u : 0u};
  const collection_body* held = collection.body_if_any();
  return held != nullptr ? held->find(element) : member{0, 0};
}

collection_body::member collection_body::find(const void* element) const {
  if (!members_) return scan(element);
  const member* found = members_->find(element);
  return found ? member{found->first_slot, members_->occurrences(*found)} : member{0, 0};
}

void collection_body::enter_slots(size_t end) {
  for (size_t slot = 0; slot < end; ++slot) {
    if (slot + kLookahead < end) members_->prefetch(slots_[slot + kLookahead]);
    if (is_hole(slot)) continue;
    auto inserted = members_->emplace(slots_[slot], member{static_cast<uint32_t>(slot), 1});
    if (!inserted.second) members_->count_again(*inserted.first);
  }
}

void collection_body::build_table() {
  members_ = std::make_unique<member_table>(slots_);
  members_->reserve(live_);
  enter_slots(slots_.size());
}

// The slot is filled already.
bool collection_body::add_occurrence(void* element, size_t slot) {
  if (!members_) {
    if (slots_.size() <= kScannedSlots) return scan(element).count == 1;
    build_table();
    return members_->occurrences(*members_->find(element)) == 1;
  }
  auto inserted = members_->emplace(element, member{static_cast<uint32_t>(slot), 1});
  if (inserted.second) return true;
  member& known = *inserted.first;
  members_->count_again(known);
  known.first_slot = std::min(known.first_slot, static_cast<uint32_t>(slot));
  return false;
}

// The slot still holds the element.
bool collection_body::drop_occurrence(void* element, size_t slot) {
  if (!members_) return scan(element).count == 1;
  member* found = members_->find(element);
  // An entry of count 0 is a free one: the last occurrence's entry goes as it is.
  if (members_->occurrences(*found) == 1) {
    members_->erase(element);
    return true;
  }
  members_->count_less(*found);
  if (found->first_slot == slot) {
    found->first_slot = static_cast<uint32_t>(next_slot_of(element, slot + 1));
  }
  return false;
}

size_t collection_body::next_slot_of(const void* element, size_t from) const {
  while (from < slots_.size() && slots_[from] != element) ++from;
  return from;
}

void collection_body::check_room(size_t more) const {
  check_slot_count(slots_.size() + more);
}

bool collection_body::append(void* element) {
  check_room(1);
  slots_.push_back(element);
  ++live_;
  return add_occurrence(element, slots_.size() - 1);
}

collection_body::lookup collection_body::look_up(const void* element) const {
  if (!members_) return {scan(element).count != 0, npos};
  const member_table::place found = members_->probe(element);
  return {found.held, found.at};
}

bool collection_body::append_looked_up(void* element, const lookup& found) {
  if (!members_ || found.place == npos) return append(element);
  check_room(1);
  slots_.push_back(element);
  ++live_;
  members_->enter_at({found.place, false}, element,
                     member{static_cast<uint32_t>(slots_.size() - 1), 1});
  return true;
}

bool collection_body::insert_at(size_t slot, void* element) {
  check_room(1);
  slots_.insert(slot, element);
  ++live_;
  if (members_) {
    members_->for_each([slot](member& known) {
      if (known.first_slot >= slot) ++known.first_slot;
    });
  }
  // A cursor keeps standing on its element, so what comes in at or before it lies behind.
  for (os_cursor* cursor = cursors_; cursor != nullptr; cursor = cursor->next_open_) {
    if (cursor->slot_ >= slot) ++cursor->slot_;
  }
  return add_occurrence(element, slot);
}

bool collection_body::erase_at(size_t slot) {
  void* element = slots_[slot];
  bool left = drop_occurrence(element, slot);
  slots_[slot] = &hole_marker;
  --live_;
  // A chunked collection announces its chunks before it squeezes (os_collection).
  if (!chunks) compact_if_sparse();
  return left;
}

void collection_body::load(void* const* elements, size_t count, bool duplicates, bool nulls) {
  check_room(count);
  const size_t start = slots_.size();
  slots_.reserve(start + count);
  slots_.append(elements, count);
  if (!members_ && slots_.size() > kScannedSlots) {
    members_ = std::make_unique<member_table>(slots_);
    members_->reserve(slots_.size());
    enter_slots(start);
  }
  // The loaded slots are squeezed in place down to the admitted elements.
  size_t kept = start;
  for (size_t slot = start; slot < slots_.size(); ++slot) {
    void* element = slots_[slot];
    if (element == nullptr && !nulls) continue;
    if (!members_) {
      if (!duplicates &&
          std::find(slots_.begin(), slots_.begin() + kept, element) != slots_.begin() + kept) {
        continue;
      }
      slots_[kept++] = element;
      continue;
    }
    // The table is far larger than the caches: fetching ahead lets the probes overlap.
    if (slot + kLookahead < slots_.size()) members_->prefetch(slots_[slot + kLookahead]);
    // The entry's slot holds its element before the table is asked again; the slots before
    // the one read are all settled.
    slots_[kept] = element;
    auto inserted = members_->emplace(element, member{static_cast<uint32_t>(kept), 1});
    if (!inserted.second) {
      if (!duplicates) continue;
      members_->count_again(*inserted.first);
    }
    ++kept;
  }
  live_ += kept - start;
  slots_.truncate(kept);
}

collection_body::replacement collection_body::replace_at(size_t slot, void* element) {
  void* old = slots_[slot];
  replacement result;
  result.old_left = drop_occurrence(old, slot);
  slots_[slot] = element;
  result.new_joined = add_occurrence(element, slot);
  return result;
}

size_t collection_body::slot_of_position(size_t position) const {
  if (live_ == slots_.size()) return position;
  for (size_t slot = 0; slot < slots_.size(); ++slot) {
    if (is_hole(slot)) continue;
    if (position == 0) return slot;
    --position;
  }
  return slots_.size();
}

size_t collection_body::position_of_slot(size_t slot) const {
  if (live_ == slots_.size()) return slot;
  size_t position = 0;
  for (size_t before = 0; before < slot; ++before) {
    if (!is_hole(before)) ++position;
  }
  return position;
}

void collection_body::reset() {
  members_.reset();
  live_ = 0;
  if (cursors_ == nullptr) {
    slots_.clear();
  } else {
    std::fill(slots_.begin(), slots_.end(), &hole_marker);
  }
}

void collection_body::reserve(size_t size) {
  slots_.reserve(size);
  if (size <= kScannedSlots) return;
  if (!members_) build_table();
  members_->reserve(size);
}

void collection_body::close_cursor(os_cursor* cursor) {
  os_cursor** link = &cursors_;
  while (*link != cursor) link = &(*link)->next_open_;
  *link = cursor->next_open_;
  // Squeezing a chunked collection changes what its chunks store, which needs an update
  // transaction; it waits for the next removal.
  if (!chunks) compact_if_sparse();
}

bool collection_body::sparse() const {
  return cursors_ == nullptr && 2 * (slots_.size() - live_) > slots_.size();
}

void collection_body::compact_if_sparse() {
  if (sparse()) compact();
}

void collection_body::compact() {
  slots_.truncate(static_cast<size_t>(std::remove(slots_.begin(), slots_.end(), &hole_marker) -
                                      slots_.begin()));
  if (!members_) return;
  // The entries named the slots before the squeeze.
  members_->clear();
  enter_slots(slots_.size());
}

size_t collection_body::bytes_used() const {
  return sizeof(*this) + slots_.bytes_used() +
         (members_ ? sizeof(member_table) + members_->bytes_used() : 0) +
         (chunks ? sizeof(chunking) + chunks->list.capacity() * sizeof(collection_chunk*) : 0);
}

std::pair<const void* const*, size_t> collection_body::slot_range(size_t first, size_t end) const {
  end = std::min(end, slots_.size());
  first = std::min(first, end);
  return {slots_.data() + first, end - first};
}

void collection_body::replace_slots(slot_array&& slots, bool duplicates, bool nulls) {
  detach_cursors();
  slots_.take(std::move(slots));
  members_.reset();
  if (slots_.size() > kScannedSlots) {
    members_ = std::make_unique<member_table>(slots_);
    members_->reserve(slots_.size());
  }
  live_ = 0;
  for (size_t slot = 0; slot < slots_.size(); ++slot) {
    void* element = slots_[slot];
    if (element == &hole_marker) continue;
    if (element == nullptr && !nulls) {
      slots_[slot] = &hole_marker;
      continue;
    }
    if (!members_) {
      if (!duplicates &&
          std::find(slots_.begin(), slots_.begin() + slot, element) != slots_.begin() + slot) {
        slots_[slot] = &hole_marker;
        continue;
      }
      ++live_;
      continue;
    }
    if (slot + kLookahead < slots_.size()) members_->prefetch(slots_[slot + kLookahead]);
    auto inserted = members_->emplace(element, member{static_cast<uint32_t>(slot), 1});
    if (!inserted.second) {
      if (!duplicates) {
        slots_[slot] = &hole_marker;
        continue;
      }
      members_->count_again(*inserted.first);
    }
    ++live_;
  }
}

// A run of the slots of a chunked collection, stored as an allocation of its own: a change
// announces and writes the chunks it changes, not the whole collection. What a chunk stores are
// its owner's slots; it holds slots itself only from a read of its image until its owner takes
// them in.
struct collection_chunk {
  // The collection that lists it, and its place there; never stored.
  os_collection* owner = nullptr;
  uint32_t index = 0;
  std::vector<void*>* loaded = nullptr;
  // The class its image names for the elements.
  const os_typespec* loaded_type = nullptr;

  static const os_typespec& typespec();
  static void construct(void* at) { new (at) collection_chunk; }
  static void write(const void* object, os_image_writer& out);
  static void read(void* object, os_image_reader& in);
  static void discard(void* object);
};

void collection_chunk::write(const void* object, os_image_writer& out) {
  const auto* chunk = static_cast<const collection_chunk*>(object);
  std::pair<const void* const*, size_t> slots{nullptr, 0};
  const os_typespec* type = chunk->loaded_type;
  if (chunk->loaded != nullptr) {
    slots = {chunk->loaded->data(), chunk->loaded->size()};
  } else if (chunk->owner != nullptr && chunk->owner->body_if_any() != nullptr) {
    const size_t first = size_t{chunk->index} * os_collection::kChunkSlots;
    slots = chunk->owner->body_if_any()->slot_range(first, first + os_collection::kChunkSlots);
    type = chunk->owner->indexed_element_type();
  }
  out.write_varint(slots.second);
  size_t holes = 0;
  for (size_t i = 0; i < slots.second; ++i) holes += slots.first[i] == &hole_marker;
  out.write_varint(holes);
  for (size_t i = 0; i < slots.second; ++i) {
    if (slots.first[i] == &hole_marker) out.write_varint(i);
  }
  out.write_string(type != nullptr ? type->get_name() : "");
  for (size_t i = 0; i < slots.second; ++i) {
    if (slots.first[i] != &hole_marker) out.write_pointer(slots.first[i]);
  }
}

void collection_chunk::read(void* object, os_image_reader& in) {
  auto* chunk = static_cast<collection_chunk*>(object);
  const uint64_t count = in.read_varint();
  const uint64_t holes = in.read_varint();
  if (count > os_collection::kChunkSlots || holes > count) {
    throw err_objectstore("damaged image: a chunk of a collection counts " + std::to_string(count) +
                          " slots and " + std::to_string(holes) + " holes");
  }
  std::vector<uint64_t> hole_slots;
  hole_slots.reserve(holes);
  for (uint64_t left = holes; left > 0; --left) {
    const uint64_t slot = in.read_varint();
    if (slot >= count || (!hole_slots.empty() && slot <= hole_slots.back())) {
      throw err_objectstore("damaged image: the holes of a chunk of a collection are out of order");
    }
    hole_slots.push_back(slot);
  }
  const std::string type_name = in.read_string();
  const os_typespec* type = type_name.empty() ? nullptr : os_typespec::find(type_name.c_str());
  auto slots = std::make_unique<std::vector<void*>>();
  slots->reserve(count);
  size_t next_hole = 0;
  for (uint64_t slot = 0; slot < count; ++slot) {
    if (next_hole < hole_slots.size() && hole_slots[next_hole] == slot) {
      slots->push_back(&hole_marker);
      ++next_hole;
    } else {
      slots->push_back(in.read_element(type));
    }
  }
  delete chunk->loaded;
  chunk->loaded = slots.release();
  chunk->loaded_type = type;
  if (chunk->owner != nullptr) chunk->owner->note_chunk_read(in.context());
}

void collection_chunk::discard(void* object) {
  auto* chunk = static_cast<collection_chunk*>(object);
  if (chunk->owner != nullptr) chunk->owner->forget_chunk(chunk);
  delete chunk->loaded;
  chunk->~collection_chunk();
}

const os_typespec& collection_chunk::typespec() {
  static const os_typespec type(
      "os_collection_chunk", sizeof(collection_chunk),
      os_fingerprint("slots varint; holes varint (slot varint); element class text; "
                     "elements (pointer)"),
      construct, write, read, discard);
  return type;
}

// Registered before any image is read.
const os_typespec& chunk_typespec_registered = collection_chunk::typespec();

}  // namespace objectstore

using objectstore::collection_body;
using objectstore::collection_chunk;

os_collection::os_collection(uint32_t behavior) : held_(behavior & kBehaviorBits) {}

os_collection::os_collection(const os_collection& other) : held_(other.behavior()) {
  for (void* element : other.elements()) add_plain(element);
}

os_collection& os_collection::operator=(const os_collection& other) {
  return assign(other);
}

os_collection::~os_collection() {
  touch();
  // The layer releases the chunks of what it discards with everything else.
  if (objectstore::the_heap().quiet > 0) {
    forget_chunks();
  } else {
    release_chunks();
  }
  delete body_if_any();
}

void* os_collection::operator new(size_t size) {
  return ::operator new(size);
}

void* os_collection::operator new(size_t size, os_segment* segment, const os_typespec* type) {
  return ::operator new(size, segment, type);
}

void os_collection::operator delete(void* address) {
  os_free(address);
}

void os_collection::operator delete(void* address, os_segment*, const os_typespec*) {
  os_free(address);
}

bool os_collection::admits(const void* element) const {
  if (element == nullptr && !(is_list() && (behavior() & allow_nulls) != 0)) return false;
  return is_list() || !contains(element);
}

void os_collection::touch() const {
  os_touch(this);
}

namespace {

size_t chunks_for(size_t slots) {
  return (slots + os_collection::kChunkSlots - 1) / os_collection::kChunkSlots;
}

collection_chunk* make_chunk(os_segment& segment) {
  void* memory = segment.allocate(sizeof(collection_chunk), &collection_chunk::typespec(), 1);
  if (memory == nullptr) throw std::bad_alloc();
  return new (memory) collection_chunk;
}

// Program path: the chunk goes with the commit, its image taken while it still knows its slots.
void give_back(collection_chunk* chunk) {
  if (chunk == nullptr) return;
  os_free(chunk);
  chunk->owner = nullptr;
}

}  // namespace

void os_collection::touch_definitions() {
  touch();
  if (collection_body* held = body_if_any()) announce_slots(0, held->slot_count());
}

void os_collection::touch_elements() {
  collection_body* held = body_if_any();
  if (held != nullptr && held->chunks) return;
  touch();
  if (held == nullptr || held->slot_count() + 1 < kChunkedFrom) return;
  objectstore::heap& h = objectstore::the_heap();
  if (h.quiet > 0) return;
  objectstore::allocation* home = h.find(this);
  if (home == nullptr || home->segment->database->transient()) return;
  std::vector<collection_chunk*> made;
  made.reserve(chunks_for(held->slot_count()));
  while (made.size() < chunks_for(held->slot_count())) {
    made.push_back(make_chunk(home->segment->handle));
  }
  held->chunks = std::make_unique<collection_body::chunking>();
  for (size_t k = 0; k < made.size(); ++k) {
    made[k]->owner = this;
    made[k]->index = static_cast<uint32_t>(k);
  }
  held->chunks->list = std::move(made);
}

void os_collection::announce_slots(size_t first, size_t end) {
  collection_body* held = body_if_any();
  if (held == nullptr || !held->chunks || end <= first) return;
  std::vector<collection_chunk*>& list = held->chunks->list;
  const size_t last = (end - 1) / kChunkSlots;
  for (size_t k = first / kChunkSlots; k <= last && k < list.size(); ++k) os_touch(list[k]);
  if (last < list.size()) return;
  objectstore::allocation* home = objectstore::the_heap().find(this);
  touch();
  while (list.size() <= last) {
    collection_chunk* chunk = make_chunk(home->segment->handle);
    chunk->owner = this;
    chunk->index = static_cast<uint32_t>(list.size());
    list.push_back(chunk);
  }
}

void os_collection::compact_chunks_if_sparse() {
  collection_body* held = body_if_any();
  if (held == nullptr || !held->chunks || !held->sparse()) return;
  announce_slots(0, held->slot_count());
  held->compact();
  std::vector<collection_chunk*>& list = held->chunks->list;
  const size_t needed = chunks_for(held->slot_count());
  if (needed >= list.size()) return;
  touch();
  for (size_t k = needed; k < list.size(); ++k) give_back(list[k]);
  list.resize(needed);
}

void os_collection::release_chunks() {
  collection_body* held = body_if_any();
  if (held == nullptr || !held->chunks) return;
  touch();
  for (collection_chunk* chunk : held->chunks->list) give_back(chunk);
  held->chunks.reset();
}

void os_collection::forget_chunks() {
  collection_body* held = body_if_any();
  if (held == nullptr || !held->chunks) return;
  for (collection_chunk* chunk : held->chunks->list) {
    if (chunk != nullptr && chunk->owner == this) chunk->owner = nullptr;
  }
  held->chunks.reset();
}

void os_collection::forget_chunk(collection_chunk* chunk) {
  collection_body::chunking& state = *body_if_any()->chunks;
  for (std::vector<collection_chunk*>* list : {&state.list, &state.incoming}) {
    std::replace(list->begin(), list->end(), chunk, static_cast<collection_chunk*>(nullptr));
  }
}

void os_collection::note_chunk_read(objectstore::image_context* context) {
  collection_body::chunking& state = *body_if_any()->chunks;
  if (!state.assemble) {
    state.incoming = state.list;
    state.assemble = true;
  }
  if (context == nullptr || !context->defer_chunks(this)) assemble_chunks();
}

bool os_collection::assembly_pending() const {
  const collection_body* held = body_if_any();
  return held != nullptr && held->chunks && held->chunks->assemble;
}

namespace {

[[noreturn]] void refuse_chunks(const std::string& what) {
  throw err_objectstore("damaged image: a chunked collection " + what);
}

}  // namespace

void os_collection::assemble_chunks() {
  if (!assembly_pending()) return;
  assemble_slots();
  rebuild_indexes();
}

// Every check comes before anything changes: a damaged chunk leaves the collection as it was.
void os_collection::assemble_slots() {
  collection_body& held = body();
  collection_body::chunking& state = *held.chunks;
  const std::vector<collection_chunk*>& listed = state.incoming;
  const os_typespec* element_type = indexed_element_type();
  std::unordered_set<const collection_chunk*> seen;
  // Built as the body holds its slots, which takes them without a copy.
  check_slot_count(listed.size() * kChunkSlots);
  objectstore::slot_array slots;
  slots.reserve(listed.size() * kChunkSlots);
  for (size_t k = 0; k < listed.size(); ++k) {
    const collection_chunk* chunk = listed[k];
    if (chunk == nullptr || !seen.insert(chunk).second) {
      refuse_chunks("lists a chunk that it does not hold, or one twice");
    }
    const size_t before = slots.size();
    if (chunk->loaded != nullptr) {
      if (element_type != nullptr &&
          (chunk->loaded_type == nullptr || !chunk->loaded_type->is_a(element_type))) {
        refuse_chunks("holds a chunk of elements of another class");
      }
      check_slot_count(slots.size() + chunk->loaded->size());
      slots.append(chunk->loaded->data(), chunk->loaded->size());
    } else if (chunk->owner == this) {
      const size_t first = size_t{chunk->index} * kChunkSlots;
      const auto range = held.slot_range(first, first + kChunkSlots);
      slots.append(const_cast<void* const*>(range.first), range.second);
    } else {
      refuse_chunks("lists a chunk of another collection");
    }
    const size_t taken = slots.size() - before;
    if (k + 1 < listed.size() && taken != kChunkSlots) {
      refuse_chunks("holds a chunk of " + std::to_string(taken) + " slots before its last");
    }
  }
  for (collection_chunk* chunk : state.list) {
    if (chunk != nullptr && chunk->owner == this) chunk->owner = nullptr;
  }
  for (size_t k = 0; k < listed.size(); ++k) {
    collection_chunk* chunk = listed[k];
    delete chunk->loaded;
    chunk->loaded = nullptr;
    chunk->owner = this;
    chunk->index = static_cast<uint32_t>(k);
  }
  state.list = std::move(state.incoming);
  state.incoming.clear();
  state.assemble = false;
  held.replace_slots(std::move(slots), is_list(), is_list() && (behavior() & allow_nulls) != 0);
}

namespace {

// Whether objects of class a may be objects of class b too; null is any class.
bool classes_may_meet(const os_typespec* a, const os_typespec* b) {
  return a == nullptr || b == nullptr || a->is_a(b) || b->is_a(a);
}

}  // namespace

// Two rebuilds meet only in an element that both index, whose os_backptr each writes, or in a
// chunk that both list. The elements of a collection just read are of the class its indexes
// read (the load checks each of its image's and of its chunks' against it), and persistent
// classes derive singly: two collections indexed on classes neither of which derives from the
// other hold no element in common. One whose indexes read classes unknown or unrelated (which
// its assembly refuses), or that holds built indexes, may hold elements of any class.
os_collection::rebuild_waits_of os_collection::rebuild_waits(
    const std::vector<os_collection*>& collections) {
  const size_t count = collections.size();
  rebuild_waits_of waits;
  waits.chunks.resize(count);
  waits.keys.resize(count);
  std::vector<bool> keyed(count, false);
  std::vector<const os_typespec*> keyed_class(count, nullptr);
  // The last collection so far that lists each chunk.
  std::unordered_map<const collection_chunk*, size_t> lister;
  for (size_t i = 0; i < count; ++i) {
    const os_collection& collection = *collections[i];
    keyed[i] = !collection.definitions().empty() || !collection.indexes().empty();
    if (keyed[i] && collection.indexes().empty()) {
      try {
        keyed_class[i] = collection.indexed_element_type();
      } catch (const err_objectstore&) {
        // Its own rebuild raises this, in its turn.
      }
    }
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (keyed[i] && keyed[earlier] && classes_may_meet(keyed_class[i], keyed_class[earlier])) {
        waits.keys[i].push_back(earlier);
      }
    }
    const collection_body* held = collection.body_if_any();
    if (held == nullptr || !held->chunks) continue;
    for (const auto* listed : {&held->chunks->list, &held->chunks->incoming}) {
      for (const collection_chunk* chunk : *listed) {
        if (chunk == nullptr) continue;
        auto seen = lister.emplace(chunk, i);
        if (seen.second || seen.first->second == i) continue;
        waits.chunks[i].push_back(seen.first->second);
        seen.first->second = i;
      }
    }
    std::vector<size_t>& on_chunks = waits.chunks[i];
    std::sort(on_chunks.begin(), on_chunks.end());
    on_chunks.erase(std::unique(on_chunks.begin(), on_chunks.end()), on_chunks.end());
  }
  return waits;
}

// A rebuild has two steps: the slots of a chunked collection are put together, which waits for
// the earlier collections that list a chunk it lists, and then the indexes are built, which
// waits for the slots and for the earlier collections whose indexes may share an element. Each
// thread takes the first step not started whose waits are over, in the order of the
// collections: that of the first collection not done waits only for earlier ones, which are
// started or done, so a thread that finds none ready waits for a step to end.
void os_collection::rebuild_all(const std::vector<os_collection*>& collections, size_t threads) {
  const size_t count = collections.size();
  if (threads <= 1 || count <= 1) {
    for (os_collection* collection : collections) collection->rebuild_indexes();
    return;
  }
  const rebuild_waits_of waits = rebuild_waits(collections);
  enum step : uint8_t { kSlotsNext, kAssembling, kIndexesNext, kBuilding, kDone };
  std::vector<step> at(count);
  for (size_t i = 0; i < count; ++i) {
    at[i] = collections[i]->assembly_pending() ? kSlotsNext : kIndexesNext;
  }
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::exception_ptr> failures(count);
  // No collection after a failed one starts.
  size_t first_failed = count;
  const auto all_done = [&at](const std::vector<size_t>& earlier) {
    return std::all_of(earlier.begin(), earlier.end(),
                       [&at](size_t wait) { return at[wait] == kDone; });
  };
  const auto ready = [&](size_t i) {
    return at[i] == kSlotsNext ? all_done(waits.chunks[i]) : all_done(waits.keys[i]);
  };
  objectstore::run_side_by_side(std::min(threads, count), [&](size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      size_t next = first_failed;
      bool left = false;
      for (size_t i = 0; i < first_failed && next == first_failed; ++i) {
        if (at[i] != kSlotsNext && at[i] != kIndexesNext) continue;
        if (ready(i)) {
          next = i;
        } else {
          left = true;
        }
      }
      if (next == first_failed) {
        if (!left) return;
        ended.wait(lock);
        continue;
      }
      const bool slots = at[next] == kSlotsNext;
      at[next] = slots ? kAssembling : kBuilding;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (slots) {
          collections[next]->assemble_slots();
        } else {
          collections[next]->rebuild_indexes();
        }
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      at[next] = slots && !failure ? kIndexesNext : kDone;
      if (failure) {
        failures[next] = failure;
        first_failed = std::min(first_failed, next);
      }
      ended.notify_all();
    }
  });
  if (first_failed < count) std::rethrow_exception(failures[first_failed]);
}

collection_body& os_collection::body() const {
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ > kTagBits,
                "the tag bits are the low bits of the address of a body or a definition list");
  if (body_if_any() == nullptr) {
    auto* made = new collection_body;
    if (holds_sole()) {
      made->append(sole());
    } else if ((held_ & kDefinitionsOnly) != 0) {
      made->defined = reinterpret_cast<const definition_list*>(held_ & ~kTagBits);
    }
    held_ = (held_ & kBehaviorBits) | reinterpret_cast<uintptr_t>(made);
  }
  return *body_if_any();
}

bool os_collection::hold_as_sole(void* element) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(element);
  if ((held_ & ~kBehaviorBits) != 0 || (address & (kSoleElement | kBehaviorBits)) != 0) {
    return false;
  }
  held_ |= kSoleElement | address;
  return true;
}

const os_collection::definition_list& os_collection::definitions() const {
  static const definition_list none;
  if (!holds_sole() && (held_ & kDefinitionsOnly) != 0) {
    return *reinterpret_cast<const definition_list*>(held_ & ~kTagBits);
  }
  const collection_body* held = body_if_any();
  return held != nullptr && held->defined != nullptr ? *held->defined : none;
}

void os_collection::define_indexes(const definition_list* definitions) {
  if (holds_sole() && definitions == nullptr) return;
  // The indexes of a collection that holds elements live in its body.
  if (holds_sole()) body();
  if (collection_body* held = body_if_any()) {
    held->indexes.clear();
    held->defined = definitions;
    return;
  }
  held_ &= kBehaviorBits;
  if (definitions != nullptr) held_ |= reinterpret_cast<uintptr_t>(definitions) | kDefinitionsOnly;
}

const os_collection::index_list& os_collection::indexes() const {
  static const index_list none;
  return body_if_any() ? body_if_any()->indexes : none;
}

os_collection::index_list& os_collection::index_storage() const {
  return body().indexes;
}

void os_collection::add_plain(void* element) {
  if (hold_as_sole(element)) return;
  collection_body& held = body();
  announce_slots(held.slot_count(), held.slot_count() + 1);
  if (held.append(element)) index_insert(element);
}

void os_collection::erase_slot(size_t slot) {
  if (holds_sole()) {
    held_ &= kBehaviorBits;
    return;
  }
  collection_body& held = *body_if_any();
  announce_slots(slot, slot + 1);
  void* element = held.at(slot);
  if (held.erase_at(slot)) index_remove(element);
  compact_chunks_if_sparse();
}

void os_collection::remove_all_of(void* element) {
  for (collection_body::member found = collection_body::find_in(*this, element); found.count != 0;
       found = collection_body::find_in(*this, element)) {
    erase_slot(found.first_slot);
  }
}

void os_collection::reset_body() {
  if (holds_sole()) held_ &= kBehaviorBits;
  if (collection_body* held = body_if_any()) {
    release_chunks();
    held->reset();
  }
}

size_t os_collection::first_slot_of(const void* element) const {
  return collection_body::find_in(*this, element).first_slot;
}

void os_collection::insert(const void* element) {
  collection_body* held = is_list() || element == nullptr ? nullptr : body_if_any();
  if (held == nullptr) {
    if (!admits(element)) return;
    touch_elements();
    add_plain(const_cast<void*>(element));
    return;
  }
  // A set asks whether it holds the element and appends it with one lookup: the write barrier
  // in between changes neither the slots nor the member table.
  const collection_body::lookup found = held->look_up(element);
  if (found.held) return;
  touch_elements();
  announce_slots(held->slot_count(), held->slot_count() + 1);
  void* added = const_cast<void*>(element);
  if (held->append_looked_up(added, found)) index_insert(added);
}

bool os_collection::remove(const void* element) {
  const collection_body::member found = collection_body::find_in(*this, element);
  if (found.count == 0) return false;
  const size_t slot = found.first_slot;
  touch_elements();
  erase_slot(slot);
  return true;
}

bool os_collection::contains(const void* element) const {
  return collection_body::find_in(*this, element).count != 0;
}

uint32_t os_collection::count(const void* element) const {
  return collection_body::find_in(*this, element).count;
}

uint32_t os_collection::cardinality() const {
  if (holds_sole()) return 1;
  return body_if_any() ? static_cast<uint32_t>(body_if_any()->live()) : 0;
}

bool os_collection::empty() const {
  return cardinality() == 0;
}

void os_collection::clear() {
  if (empty()) return;
  touch();
  empty_indexes();
  reset_body();
}

void* os_collection::first() const {
  return retrieve_if_any(0);
}

void* os_collection::retrieve_if_any(uint32_t position) const {
  if (position >= cardinality()) return nullptr;
  if (holds_sole()) return sole();
  return body_if_any()->at(body_if_any()->slot_of_position(position));
}

void* os_collection::first_satisfying(bool (*predicate)(const void* element, const void* bound),
                                      const void* bound) const {
  if (holds_sole()) {
    void* element = sole();
    return element != nullptr && (predicate == nullptr || predicate(element, bound)) ? element
                                                                                     : nullptr;
  }
  const objectstore::collection_body* body = body_if_any();
  if (body == nullptr) return nullptr;
  for (size_t slot = 0; slot < body->slot_count(); ++slot) {
    void* element = body->at(slot);
    if (body->is_hole(slot) || element == nullptr) continue;
    if (predicate == nullptr || predicate(element, bound)) return element;
  }
  return nullptr;
}

void* os_collection::last() const {
  if (empty()) return nullptr;
  if (holds_sole()) return sole();
  size_t slot = body_if_any()->slot_count() - 1;
  while (body_if_any()->is_hole(slot)) --slot;
  return body_if_any()->at(slot);
}

void* os_collection::pick() const {
  if (empty()) throw err_coll_empty("pick from an empty collection");
  return first();
}

os_collection& os_collection::operator|=(const os_collection& other) {
  for (void* element : other.elements()) {
    if (!contains(element)) insert(element);
  }
  return *this;
}

os_collection& os_collection::operator&=(const os_collection& other) {
  for (void* element : elements()) {
    if (other.contains(element) || !contains(element)) continue;
    touch_elements();
    remove_all_of(element);
  }
  return *this;
}

os_collection& os_collection::operator-=(const os_collection& other) {
  for (void* element : elements()) {
    if (!other.contains(element) || !contains(element)) continue;
    touch_elements();
    remove_all_of(element);
  }
  return *this;
}

os_collection& os_collection::assign(const os_collection& other) {
  if (&other == this) return *this;
  std::vector<void*> incoming = other.elements();
  if (empty() && incoming.empty()) return *this;
  touch();
  empty_indexes();
  reset_body();
  for (void* element : incoming) {
    if (admits(element)) add_plain(element);
  }
  return *this;
}

// Room is made for a large expected size only: a few elements grow as cheaply as room is made
// for them, and collections hinted at a few often stay at one.
void os_collection::change_rep(uint32_t expected_size, const os_rep&, int) {
  touch();
  if (expected_size >= kRoomFrom) body().reserve(expected_size);
}

void* os_collection::retrieve(uint32_t position) const {
  if (position >= cardinality()) throw_bad_position(position, cardinality());
  return retrieve_if_any(position);
}

void os_collection::replace_at(const void* element, uint32_t position) {
  if (position >= cardinality()) throw_bad_position(position, cardinality());
  void* old = retrieve_if_any(position);
  if (old == element || !admits(element)) return;
  touch_elements();
  collection_body& held = body();
  const size_t slot = held.slot_of_position(position);
  announce_slots(slot, slot + 1);
  void* incoming = const_cast<void*>(element);
  collection_body::replacement result = held.replace_at(slot, incoming);
  if (result.old_left) index_remove(old);
  if (result.new_joined) index_insert(incoming);
}

void os_collection::insert_first(const void* element) {
  insert_before(element, 0);
}

void os_collection::insert_before(const void* element, uint32_t position) {
  const uint32_t size = cardinality();
  if (position > size) throw_bad_position(position, size);
  if (!admits(element)) return;
  touch_elements();
  collection_body& storage = body();
  const size_t slot = position == size ? storage.slot_count() : storage.slot_of_position(position);
  announce_slots(slot, storage.slot_count() + 1);
  void* incoming = const_cast<void*>(element);
  if (storage.insert_at(slot, incoming)) index_insert(incoming);
}

void os_collection::remove_at(uint32_t position) {
  if (position >= cardinality()) throw_bad_position(position, cardinality());
  touch_elements();
  erase_slot(holds_sole() ? 0 : body_if_any()->slot_of_position(position));
}

int32_t os_collection::position_of(const void* element) const {
  const collection_body::member found = collection_body::find_in(*this, element);
  if (found.count == 0) return -1;
  if (holds_sole()) return 0;
  return static_cast<int32_t>(body_if_any()->position_of_slot(found.first_slot));
}

os_collection* os_collection::copy_to_transient() const {
  os_collection* copy = is_list() ? static_cast<os_collection*>(new os_list(behavior()))
                                  : static_cast<os_collection*>(new os_set);
  copy->set_behavior(behavior());
  for (void* element : elements()) copy->add_plain(element);
  return copy;
}

std::vector<void*> os_collection::elements() const {
  std::vector<void*> snapshot;
  if (holds_sole()) snapshot.push_back(sole());
  if (body_if_any() == nullptr) return snapshot;
  snapshot.reserve(body_if_any()->live());
  for (size_t slot = 0; slot < body_if_any()->slot_count(); ++slot) {
    if (!body_if_any()->is_hole(slot)) snapshot.push_back(body_if_any()->at(slot));
  }
  return snapshot;
}

namespace {

// The behaviour word of the image of a collection whose elements its chunks store.
constexpr uint32_t kChunkedImage = 0x100;

}  // namespace

void os_collection::write_image(os_image_writer& out) const {
  if (out.context() != nullptr) out.context()->note_collection(this);
  const collection_body* held = body_if_any();
  const bool chunked = held != nullptr && held->chunks;
  out.write_u32(behavior() | (chunked ? kChunkedImage : 0));
  write_index_definitions(out);
  if (chunked) {
    out.write_varint(held->chunks->list.size());
    for (const collection_chunk* chunk : held->chunks->list) out.write_pointer(chunk);
    return;
  }
  out.write_varint(cardinality());
  for (void* element : elements()) out.write_pointer(element);
}

void os_collection::read_image(os_image_reader& in) {
  // Everything is read before anything changes, so a damaged image leaves the collection
  // as it was.
  const uint32_t behavior = in.read_u32();
  if ((behavior & ~(kBehaviorBits | kChunkedImage)) != 0) {
    throw err_objectstore("damaged image: a collection of the unknown behaviour " +
                          std::to_string(behavior));
  }
  std::vector<index_definition> definitions = read_index_definitions(in);
  if ((behavior & kChunkedImage) != 0) {
    read_chunked_image(in, behavior & kBehaviorBits, std::move(definitions));
    return;
  }
  const uint64_t count = in.read_varint();
  // Every element takes at least a byte of the image.
  if (count > in.remaining()) {
    throw err_objectstore("damaged image: a collection counts " + std::to_string(count) +
                          " elements in " + std::to_string(in.remaining()) + " bytes");
  }
  // The indexes read each element as an object of their class: the elements must be of the
  // most derived of those classes.
  const os_typespec* element_type = element_type_of(definitions);
  // Most collections of a load hold a few elements: those are read without an allocation.
  void* few[kFewRead];
  std::vector<void*> many;
  const bool are_few = count <= kFewRead;
  if (!are_few) many.reserve(static_cast<size_t>(std::min(count, kTrustedCount)));
  for (uint64_t i = 0; i < count; ++i) {
    void* element = in.read_element(element_type);
    if (are_few) {
      few[i] = element;
    } else {
      many.push_back(element);
    }
  }
  void* const* stored = are_few ? few : many.data();
  size_t stored_count = static_cast<size_t>(count);

  // Most embedded collections of a load are empty and have no indexes before or after.
  if (!definitions.empty() || !this->definitions().empty()) replace_indexes(definitions);
  forget_chunks();
  reset_body();
  set_behavior(behavior);
  const bool nulls = is_list() && (behavior & allow_nulls) != 0;
  // A null that the collection does not admit makes no body: a fill before the pointer's target
  // is placed reads it so.
  if (stored_count == 1 && stored[0] == nullptr && !nulls) stored_count = 0;
  if (stored_count == 1 && hold_as_sole(stored[0])) return;
  if (stored_count != 0) body().load(stored, stored_count, is_list(), nulls);
  // A few elements wait for the first lookup (index_for_lookup); more are keyed once every
  // object of the load holds its members, which may not be so yet.
  if (this->definitions().empty() || cardinality() <= kScannedUpTo) return;
  objectstore::image_context* context = in.context();
  if (context == nullptr || !context->defer_indexes(this)) build_indexes();
}

void os_collection::read_chunked_image(os_image_reader& in, uint32_t behavior,
                                       std::vector<index_definition>&& definitions) {
  const uint64_t count = in.read_varint();
  if (count > in.remaining()) {
    throw err_objectstore("damaged image: a collection counts " + std::to_string(count) +
                          " chunks in " + std::to_string(in.remaining()) + " bytes");
  }
  std::vector<collection_chunk*> listed;
  listed.reserve(count);
  for (uint64_t left = count; left > 0; --left) {
    listed.push_back(
        static_cast<collection_chunk*>(in.read_pointer(&collection_chunk::typespec())));
  }
  collection_body& held = body();
  const bool same_indexes = has_index_definitions(definitions);
  // Another process's commit wrote the object that holds the collection, and only the chunks
  // it changed, if any, with it: they say so themselves.
  if (held.chunks && !held.chunks->assemble && held.chunks->list == listed &&
      behavior == this->behavior() && same_indexes) {
    return;
  }
  if (!same_indexes) replace_indexes(definitions);
  set_behavior(behavior);
  if (!held.chunks) held.chunks = std::make_unique<collection_body::chunking>();
  held.chunks->incoming = std::move(listed);
  held.chunks->assemble = true;
  objectstore::image_context* context = in.context();
  if (context == nullptr || !context->defer_chunks(this)) assemble_chunks();
}

size_t os_collection::bytes_used() const {
  return (body_if_any() ? body_if_any()->bytes_used() : 0) + index_bytes_used();
}

namespace {

template <class Collection>
void construct_empty(void* at) {
  new (at) Collection();
}

template <class Collection>
void write_collection(const void* object, os_image_writer& out) {
  static_cast<const Collection*>(object)->write_image(out);
}

template <class Collection>
void read_collection(void* object, os_image_reader& in) {
  static_cast<Collection*>(object)->read_image(in);
}

template <class Collection>
void discard_collection(void* object) {
  static_cast<Collection*>(object)->~Collection();
}

constexpr uint64_t kCollectionLayout = os_fingerprint(
    "behavior u32; indexes varint (type text, path text, options varint); "
    "elements varint (pointer), or with behavior 256 chunks varint (pointer)");

// Namespace-scope descriptions, so that they are registered before any image is read.
const os_typespec set_typespec("os_set", sizeof(os_set), kCollectionLayout, construct_empty<os_set>,
                               write_collection<os_set>, read_collection<os_set>,
                               discard_collection<os_set>);
const os_typespec list_typespec("os_list", sizeof(os_list), kCollectionLayout,
                                construct_empty<os_list>, write_collection<os_list>,
                                read_collection<os_list>, discard_collection<os_list>);

bool stays_transient(os_segment* segment) {
  return segment == nullptr || segment->is_transient_segment();
}

os_segment* segment_of(os_database* database) {
  if (database == nullptr || database->is_transient()) return nullptr;
  return database->get_default_segment();
}

}  // namespace

const os_typespec* os_collection::get_os_typespec() {
  return &set_typespec;
}

const os_typespec* os_set::get_os_typespec() {
  return &set_typespec;
}

os_set& os_set::create(os_database* database) {
  return create(segment_of(database));
}

os_set& os_set::create(os_segment* segment) {
  if (stays_transient(segment)) return *new os_set;
  return *new (segment, get_os_typespec()) os_set;
}

const os_typespec* os_list::get_os_typespec() {
  return &list_typespec;
}

os_list& os_list::create(os_database* database, uint32_t behavior) {
  return create(segment_of(database), behavior);
}

os_list& os_list::create(os_segment* segment, uint32_t behavior) {
  if (stays_transient(segment)) return *new os_list(behavior);
  return *new (segment, get_os_typespec()) os_list(behavior);
}

os_cursor::os_cursor(const os_collection& collection)
    : collection_(&collection), slot_(0), valid_(false) {
  collection.body().open_cursor(this);
  first();
}

os_cursor::os_cursor(const os_collection& collection, const void* element)
    : collection_(&collection), slot_(0), valid_(false) {
  collection_body& body = collection.body();
  body.open_cursor(this);
  const collection_body::member found = body.find(element);
  if (found.count != 0) {
    slot_ = found.first_slot;
    valid_ = true;
  }
}

os_cursor::~os_cursor() {
  if (collection_) collection_->body().close_cursor(this);
}

void* os_cursor::first() {
  if (!collection_) return nullptr;
  slot_ = 0;
  return settle_forward();
}

void* os_cursor::last() {
  if (!collection_) return nullptr;
  const size_t slots = collection_->body().slot_count();
  valid_ = slots > 0;
  if (!valid_) return nullptr;
  slot_ = slots - 1;
  return settle_backward();
}

void* os_cursor::next() {
  if (!valid_) return nullptr;
  ++slot_;
  return settle_forward();
}

void* os_cursor::previous() {
  if (!valid_) return nullptr;
  if (slot_ == 0) {
    valid_ = false;
    return nullptr;
  }
  --slot_;
  return settle_backward();
}

void* os_cursor::retrieve() const {
  if (!valid_) return nullptr;
  const collection_body& body = collection_->body();
  if (slot_ >= body.slot_count() || body.is_hole(slot_)) return nullptr;
  return body.at(slot_);
}

void* os_cursor::settle_forward() {
  const collection_body& body = collection_->body();
  while (slot_ < body.slot_count() && body.is_hole(slot_)) ++slot_;
  valid_ = slot_ < body.slot_count();
  return valid_ ? body.at(slot_) : nullptr;
}

void* os_cursor::settle_backward() {
  const collection_body& body = collection_->body();
  while (body.is_hole(slot_)) {
    if (slot_ == 0) {
      valid_ = false;
      return nullptr;
    }
    --slot_;
  }
  valid_ = true;
  return body.at(slot_);
}
