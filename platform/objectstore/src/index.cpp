#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"
#include "side_by_side.h"
#include "table_allocator.h"

namespace objectstore {

// A key as an index holds it. On a path of numbers it is the number with its sign bit
// flipped, which orders as an unsigned number as the values do and is what the eight bytes of
// os_index_key::number read as a big-endian number; the text is then empty. On other paths it
// is the text.
struct index_key {
  uint64_t number = 0;
  std::string text;
};

namespace {

// The number whose bytes in memory are those of number read in big-endian order.
uint64_t big_endian(uint64_t number) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(number);
#else
  return number;
#endif
}

uint64_t ordered_number(int64_t value) {
  return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63);
}

// The number of an encoded key of a number; false when key encodes none.
bool decode_number(const std::string& key, uint64_t& number) {
  if (key.size() != sizeof number) return false;
  std::memcpy(&number, key.data(), sizeof number);
  number = big_endian(number);
  return true;
}

}  // namespace

// The elements under one key, in one word: most keys belong to a single element, which the
// record holds itself; the elements of the others are in a vector, tagged with the low bit,
// which no element's address has (the rare odd one goes into a vector too). A record that holds
// none is free for reuse. The text of a key lives beside the records
// (collection_index::texts_), so that an index of numbers keeps no string per key.
struct key_record {
  explicit key_record(uint64_t number) : number(number) {}
  key_record(key_record&& other) noexcept : number(other.number), held_(other.held_) {
    other.held_ = 0;
  }
  key_record& operator=(key_record&& other) noexcept {
    std::swap(number, other.number);
    std::swap(held_, other.held_);
    return *this;
  }
  ~key_record() { clear(); }

  uint64_t number;

  bool empty() const { return held_ == 0; }
  bool single() const { return held_ != 0 && !tagged(); }
  size_t size() const { return held_ == 0 ? 0 : tagged() ? many()->size() : 1; }
  void* at(size_t place) const {
    return tagged() ? (*many())[place] : reinterpret_cast<void*>(held_);
  }
  void set_at(size_t place, void* element) {
    if (tagged()) {
      (*many())[place] = element;
    } else {
      held_ = reinterpret_cast<uintptr_t>(element);
    }
  }
  // Returns the new element's place.
  size_t add(void* element) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(element);
    if (held_ == 0 && (address & 1) == 0) {
      held_ = address;
      return 0;
    }
    if (!tagged()) {
      auto* elements = new std::vector<void*>;
      if (held_ != 0) elements->push_back(reinterpret_cast<void*>(held_));
      held_ = reinterpret_cast<uintptr_t>(elements) | 1;
    }
    many()->push_back(element);
    return many()->size() - 1;
  }
  // Takes out the last element; the record holds at least two.
  void drop_last() {
    many()->pop_back();
    void* only = many()->front();
    if (many()->size() == 1 && (reinterpret_cast<uintptr_t>(only) & 1) == 0) {
      delete many();
      held_ = reinterpret_cast<uintptr_t>(only);
    }
  }
  void clear() {
    if (tagged()) delete many();
    held_ = 0;
  }

 private:
  bool tagged() const { return (held_ & 1) != 0; }
  std::vector<void*>* many() const {
    return reinterpret_cast<std::vector<void*>*>(held_ & ~uintptr_t{1});
  }

  uintptr_t held_ = 0;
};

// One index of one collection. Each indexed element is among the elements of its key's
// record, and its membership, kept in the element's os_backptr, remembers that record: taking
// the element out never asks the element, whose member may already have changed. In an
// unordered index of numbers a key of one element has no record: the hash slot holds the
// element and the membership the key. The elements of a key are unordered: matches are put in
// the collection's insertion order when they are read.
//
// Every index finds records through an open-addressing hash table. An ordered one sorts its
// records by key only when it is walked: a lookup, an insertion or a change of key costs the
// same as in an unordered index, with no tree to descend through keys that each miss the cache.
class collection_index {
 public:
  using membership = os_backptr::membership;

  collection_index(const os_collection& owner, const os_index_path& path, uint32_t options)
      : owner_(owner), path_(path), options_(options), numeric_(path.is_numeric()) {}
  collection_index(const collection_index&) = delete;
  collection_index& operator=(const collection_index&) = delete;
  ~collection_index() { release_all(); }

  const os_index_path& path() const { return path_; }
  uint32_t options() const { return options_; }
  bool is_ordered() const { return (options_ & os_collection::ordered) != 0; }

  // Takes the element's key and enters the index and the element's slot. Nothing when the
  // element is in already.
  void join(void* element);
  // Joins many elements, taking the keys of all before entering any, so that the memory
  // waits of the hash probes overlap instead of following one another. fresh: none of them
  // is in the index yet, nor twice among them.
  void join_all(const std::vector<void*>& elements, bool fresh);
  // Joins the many elements of a new index, fresh as for join_all, on up to threads threads,
  // the same index made as join_all's. False, with nothing joined, for an index that only
  // join_all builds: one of texts, an ordered one, or one an element of which has no slot.
  bool join_side_by_side(const std::vector<void*>& elements, bool fresh, size_t threads);
  // Leaves the index and the element's slot.
  void leave(void* element);
  void release_all();
  // Room for that many elements, so that a bulk build does not grow along the way.
  void reserve(size_t elements);
  // The element's indexed member is about to change (break_link) or has changed (make_link).
  // The slot's element comes from the slot's address.
  void unkey(os_backptr* slot, membership& held);
  void rekey(os_backptr* slot, membership& held);
  // The element's slot is being destroyed: the element leaves without being looked at, now
  // and when the collection lets it go.
  void forget(os_backptr* slot, membership& held);

  // The first element with key in insertion order, or null. A key is an encoded one
  // (os_index_key) or a number.
  void* first_match(const std::string& key) const;
  // in_order false: any element with the key, without looking for the first.
  void* first_match(int64_t key, bool in_order = true) const;
  std::vector<void*> matches(const std::string& key) const;
  std::vector<void*> matches(int64_t key) const;
  // Every keyed element by ascending key; equal keys in insertion order.
  std::vector<void*> walk() const;
  size_t bytes_used() const;

 private:
  static constexpr uint32_t kNoRecord = os_backptr::kUnkeyed;
  // The key of the value 0 on a path of numbers (ordered_number(0)).
  static constexpr uint64_t kZeroKey = uint64_t{1} << 63;

  // Orders record numbers by their keys.
  struct by_key {
    const collection_index* index;
    bool operator()(uint32_t a, uint32_t b) const {
      return index->numeric() ? number(a) < number(b) : text(a) < text(b);
    }
    uint64_t number(uint32_t record) const { return index->records_[record].number; }
    const std::string& text(uint32_t record) const { return index->texts_[record]; }
  };

  bool numeric() const { return numeric_; }
  index_key key_of(const void* element) const;
  // The key that an encoded key stands for; false when no key of this index can equal it.
  bool key_from(const std::string& encoded, index_key& key) const;
  bool same_key(uint32_t record, const index_key& key) const;
  membership* membership_of(void* element);
  // The element's slot, or null when it has none or keeps it where this index does not look
  // for it: such an element's membership is kept beside the index, as one without a slot.
  os_backptr* slot_of(void* element);
  void* element_of(os_backptr* slot) const { return reinterpret_cast<char*>(slot) - slot_offset_; }
  // An element's key on an unordered index of numbers, taken on one thread to enter on another.
  struct numbered {
    void* element;
    os_backptr* slot;
    uint64_t number;
  };
  // The first slot of a part of the table of numbers, and the part a home slot lies in.
  size_t part_start(size_t part, size_t parts) const;
  size_t part_of(size_t home, size_t parts) const;
  void* first_match(const index_key& key, bool in_order = true) const;
  // The first element of a key of an unordered index of numbers.
  void* first_with_number(uint64_t number, bool in_order = true) const;
  std::vector<void*> matches(const index_key& key) const;
  // Not for an unordered index of numbers, whose slots answer lookups.
  uint32_t find_record(const index_key& key) const;
  bool has_number_slots() const { return numeric() && !is_ordered(); }
  // The record of key, made when there is none; not for an unordered index of numbers.
  uint32_t hashed_record_of(index_key&& key, uint32_t hash);
  uint32_t new_record(index_key&& key);
  void drop_record(uint32_t record);
  // Enters element under key, whose hash is given.
  void put(void* element, membership& held, index_key&& key, uint32_t hash);
  void put_number(void* element, membership& held, uint64_t number);
  void put_in_record(void* element, membership& held, uint32_t record);
  void enter(void* element, os_backptr* slot, index_key&& key, uint32_t hash);
  void take(void* element, membership& held);
  void take_from_slot(membership& held);
  void take_from_record(void* element, membership& held);
  void take_from_unkeyed(void* element, membership& held);
  // A record of an unordered index of numbers left with a single element gives it back to the
  // hash slot.
  void settle_record(uint32_t record);
  void* first_in_order(const key_record& found) const;
  void* pick(const key_record& found, bool in_order) const;
  void append_in_order(const key_record& found, std::vector<void*>& out) const;
  void withdraw(void* element);

  // The hash table of records, of every index but an unordered one of numbers: each slot holds
  // a key's hash in its high half and its record number + 1 in the low half, 0 when free.
  //
  // That of an unordered index of numbers holds the key itself, and the key's element when it
  // has one only, so that a lookup reads one slot and no record. A slot of a key with more
  // elements holds its record number instead, tagged with the low bit, which no element's
  // address has (the rare odd one is held by record number too).
  struct number_slot {
    uint64_t number;
    // 0 when the slot is free.
    uintptr_t held;
  };
  static bool holds_element(uintptr_t held) { return (held & 1) == 0; }
  static uintptr_t held_record(uint32_t record) { return (uintptr_t{record} << 1) | 1; }
  // The slot of a key in the table of numbers, or the free slot that ends its probe sequence.
  // Its capacity need not be a power of two, so that a large one is no larger than it needs.
  size_t number_slot_of(uint64_t number) const;
  // What the slot of a key in the table of numbers holds, 0 when it has none.
  uintptr_t held_for(uint64_t number) const;
  size_t number_home(uint32_t hash) const;
  size_t after_number_slot(size_t at) const;
  // Steps from one slot forward to another.
  size_t number_slot_distance(size_t from, size_t to) const;

  uint32_t hash_of(const index_key& key) const;
  uint32_t hash_of_record(uint32_t record) const;
  static uint32_t hash_number(uint64_t number);
  static uint32_t hash_text(const std::string& text);
  size_t slot_count() const { return has_number_slots() ? number_slots_.size() : slots_.size(); }
  // The table of records only.
  size_t slot_mask() const { return slots_.size() - 1; }
  // Room for that many keys in the hash table.
  void make_room(size_t keys);
  void resize_slots(size_t capacity);
  void unlink_slot(uint32_t record);
  void unlink_number_slot(size_t hole);

  const os_collection& owner_;
  const os_index_path& path_;
  // How far from its element a slot lies, learnt from the first element that has one: the
  // path's function finds a member, which lies equally far in every element.
  ptrdiff_t slot_offset_ = 0;
  bool knows_slot_offset_ = false;
  uint32_t options_;
  const bool numeric_;
  // Elements in the index, keyed or not.
  size_t size_ = 0;
  std::vector<key_record> records_;
  // The text of each record's key, on a path of texts only.
  std::vector<std::string> texts_;
  std::vector<uint32_t> free_records_;
  // In an unordered index of numbers, the record of the key 0 once there is one. It holds even
  // a single element, which the slot of another key holds itself, and keeps its slot when its
  // last element leaves. A new element joins under the key it was made with, 0 for an identity
  // not given yet or a pointer not set, and most take their own key at once: those joins find
  // the key's slot at once, where an absent key's probe would run to the end of its run of
  // slots, long in a nearly full table, every time.
  uint32_t zero_record_ = kNoRecord;
  std::vector<uint64_t, table_allocator<uint64_t>> slots_;
  std::vector<number_slot, table_allocator<number_slot>> number_slots_;
  size_t used_slots_ = 0;
  // Elements between break_link and make_link, under no key, each with the record it left.
  struct unkeyed_element {
    void* element;
    uint32_t left;
  };
  std::vector<unkeyed_element> unkeyed_;
  // The memberships of elements that have no slot.
  std::unordered_map<void*, membership> slotless_;
  // Members destroyed while in the collection: they left the index and must not be looked at
  // when the collection lets them go.
  std::unordered_set<void*> forgotten_;
};

void collection_index::join(void* element) {
  os_backptr* slot = slot_of(element);
  if (slot != nullptr && slot->destroyed()) {
    forgotten_.insert(element);
    return;
  }
  if (slot ? slot->find(this) != nullptr : slotless_.count(element) != 0) return;
  index_key key = key_of(element);
  const uint32_t hash = hash_of(key);
  enter(element, slot, std::move(key), hash);
}

void collection_index::join_all(const std::vector<void*>& elements, bool fresh) {
  struct keyed {
    index_key key;
    uint32_t hash = 0;
    os_backptr* slot = nullptr;
    bool destroyed = false;
  };
  std::vector<keyed> keys(elements.size());
  make_room(used_slots_ + elements.size());
  for (size_t at = 0; at < elements.size(); ++at) {
    keys[at].slot = slot_of(elements[at]);
    // A destroyed element's members are not read.
    if (keys[at].slot != nullptr && keys[at].slot->destroyed()) {
      keys[at].destroyed = true;
      continue;
    }
    keys[at].key = key_of(elements[at]);
    // The membership is written into the slot below.
    if (keys[at].slot) __builtin_prefetch(keys[at].slot, 1);
    keys[at].hash = hash_of(keys[at].key);
    if (has_number_slots()) {
      __builtin_prefetch(&number_slots_[number_home(keys[at].hash)]);
    } else {
      __builtin_prefetch(&slots_[keys[at].hash & slot_mask()]);
    }
  }
  for (size_t at = 0; at < elements.size(); ++at) {
    void* element = elements[at];
    os_backptr* slot = keys[at].slot;
    if (keys[at].destroyed) {
      forgotten_.insert(element);
      continue;
    }
    // A list may hold an element twice in one batch.
    if (!fresh && (slot ? slot->find(this) != nullptr : slotless_.count(element) != 0)) {
      continue;
    }
    enter(element, slot, std::move(keys[at].key), keys[at].hash);
  }
}

// The table is cut into parts of consecutive slots, one per thread: a key's home slot is its hash
// scaled to the capacity, so each part's keys are those of a run of hashes. A thread enters the
// elements whose home is in its part, in the order given, into the slots of its part alone, as
// join_all would; what join_all would put beyond the part, and an element whose key is in
// already, enter afterwards on this thread in the order given. Linear probing puts every key in
// the first free slot of its probe sequence whatever the order they come in, so the index
// answers as the one join_all makes, and each key's elements stand in the same order.
bool collection_index::join_side_by_side(const std::vector<void*>& elements, bool fresh,
                                         size_t threads) {
  if (!has_number_slots() || size_ != 0) return false;
  // slot_of then writes nothing while the threads call it.
  for (size_t at = 0; at < elements.size() && !knows_slot_offset_; ++at) slot_of(elements[at]);
  make_room(elements.size());
  const size_t parts = threads;
  // taken[t * parts + p]: the elements of thread t's slice whose home lies in part p.
  std::vector<std::vector<numbered>> taken(parts * parts);
  // Taken here, with room for the spread of a hash: what the threads took from malloc would go
  // back to arenas of their own, and stay resident after the open.
  for (std::vector<numbered>& bucket : taken) {
    bucket.reserve(elements.size() / (parts * parts) * 5 / 4 + 64);
  }
  std::vector<std::vector<void*>> destroyed(parts);
  std::atomic<bool> beyond{false};
  run_side_by_side(parts, [&](size_t thread) {
    const size_t end = elements.size() * (thread + 1) / parts;
    for (size_t at = elements.size() * thread / parts; at < end && !beyond; ++at) {
      void* element = elements[at];
      os_backptr* slot = slot_of(element);
      // The membership of an element without a slot is kept in a map, and an odd address is
      // held by a record.
      if (slot == nullptr || !holds_element(reinterpret_cast<uintptr_t>(element))) {
        beyond = true;
        return;
      }
      if (slot->destroyed()) {
        destroyed[thread].push_back(element);
        continue;
      }
      const uint64_t number = ordered_number(path_.number_of(element));
      const size_t home = number_home(hash_number(number));
      taken[thread * parts + part_of(home, parts)].push_back({element, slot, number});
    }
  });
  if (beyond) return false;
  std::vector<std::vector<numbered>> later(parts);
  std::vector<size_t> entered(parts, 0);
  run_side_by_side(parts, [&](size_t part) {
    const size_t end = part_start(part + 1, parts);
    for (size_t thread = 0; thread < parts; ++thread) {
      for (const numbered& joining : taken[thread * parts + part]) {
        // The key 0 is held by its record (zero_record_), which join_all makes.
        if (joining.number == kZeroKey) {
          later[part].push_back(joining);
          continue;
        }
        size_t at = number_home(hash_number(joining.number));
        while (at < end && number_slots_[at].held != 0) {
          if (number_slots_[at].number == joining.number) break;
          ++at;
        }
        if (at == end || number_slots_[at].held != 0) {
          later[part].push_back(joining);
          continue;
        }
        number_slots_[at] =
            number_slot{joining.number, reinterpret_cast<uintptr_t>(joining.element)};
        membership held(this);
        held.set_key(joining.number);
        joining.slot->add(held);
        ++entered[part];
      }
    }
  });
  for (size_t part = 0; part < parts; ++part) {
    used_slots_ += entered[part];
    size_ += entered[part];
  }
  for (const std::vector<void*>& of_thread : destroyed) {
    forgotten_.insert(of_thread.begin(), of_thread.end());
  }
  for (std::vector<numbered>& of_part : later) {
    for (const numbered& joining : of_part) {
      // A list may hold an element twice: its key is in already then.
      if (!fresh && joining.slot->find(this) != nullptr) continue;
      index_key key{joining.number, std::string()};
      const uint32_t hash = hash_of(key);
      enter(joining.element, joining.slot, std::move(key), hash);
    }
  }
  return true;
}

inline size_t collection_index::part_start(size_t part, size_t parts) const {
  // Rounded up, so that part_of is a division too.
  return (part * number_slots_.size() + parts - 1) / parts;
}

inline size_t collection_index::part_of(size_t home, size_t parts) const {
  return home * parts / number_slots_.size();
}

void collection_index::enter(void* element, os_backptr* slot, index_key&& key, uint32_t hash) {
  membership held(this);
  put(element, held, std::move(key), hash);
  if (slot) {
    slot->add(held);
  } else {
    slotless_.emplace(element, held);
  }
  ++size_;
}

void collection_index::leave(void* element) {
  if (!forgotten_.empty() && forgotten_.erase(element) != 0) return;
  os_backptr* slot = slot_of(element);
  if (slot == nullptr) {
    auto found = slotless_.find(element);
    if (found == slotless_.end()) return;
    take(element, found->second);
    slotless_.erase(found);
  } else {
    membership* held = slot->find(this);
    if (held == nullptr) return;
    take(element, *held);
    slot->remove(held);
  }
  --size_;
}

void collection_index::release_all() {
  for (const key_record& record : records_) {
    for (size_t place = 0; place < record.size(); ++place) withdraw(record.at(place));
  }
  for (const number_slot& slot : number_slots_) {
    if (slot.held != 0 && holds_element(slot.held)) withdraw(reinterpret_cast<void*>(slot.held));
  }
  for (const unkeyed_element& unkeyed : unkeyed_) withdraw(unkeyed.element);
  size_ = 0;
  records_.clear();
  texts_.clear();
  free_records_.clear();
  zero_record_ = kNoRecord;
  std::fill(slots_.begin(), slots_.end(), 0);
  std::fill(number_slots_.begin(), number_slots_.end(), number_slot{0, 0});
  used_slots_ = 0;
  unkeyed_.clear();
  slotless_.clear();
  forgotten_.clear();
}

void collection_index::reserve(size_t elements) {
  // With room to spare: tables sized to the keys a load brings would all grow at the first key
  // that a process adds after opening.
  const size_t room = elements + elements / 8;
  // Most keys of an unordered index of numbers need no record.
  if (!has_number_slots()) records_.reserve(room);
  if (!numeric()) texts_.reserve(room);
  make_room(room);
}

void collection_index::unkey(os_backptr* slot, membership& held) {
  if (!held.holds_key() && held.record() == kNoRecord) return;
  void* element = element_of(slot);
  const uint32_t left = held.holds_key() ? kNoRecord : held.record();
  take(element, held);
  held.set_record(kNoRecord, static_cast<uint32_t>(unkeyed_.size()));
  unkeyed_.push_back(unkeyed_element{element, left});
}

void collection_index::rekey(os_backptr* slot, membership& held) {
  void* element = element_of(slot);
  const bool was_unkeyed = !held.holds_key() && held.record() == kNoRecord;
  const uint32_t left = was_unkeyed ? unkeyed_[held.place()].left : kNoRecord;
  take(element, held);
  index_key key = key_of(element);
  // Most stores leave the key as it was: the record the element left, when it still holds that
  // key, takes it back without a search of the index. A record dropped since is empty or holds
  // the key it was reused for.
  if (left != kNoRecord && !records_[left].empty() && same_key(left, key)) {
    put_in_record(element, held, left);
    return;
  }
  put(element, held, std::move(key), hash_of(key));
}

void collection_index::forget(os_backptr* slot, membership& held) {
  void* element = element_of(slot);
  take(element, held);
  --size_;
  forgotten_.insert(element);
}

collection_index::membership* collection_index::membership_of(void* element) {
  if (os_backptr* slot = slot_of(element)) return slot->find(this);
  return &slotless_.at(element);
}

os_backptr* collection_index::slot_of(void* element) {
  os_backptr* slot = path_.backptr_of(element);
  if (slot == nullptr) return nullptr;
  const ptrdiff_t offset = reinterpret_cast<char*>(slot) - static_cast<char*>(element);
  if (!knows_slot_offset_) {
    slot_offset_ = offset;
    knows_slot_offset_ = true;
  }
  return offset == slot_offset_ ? slot : nullptr;
}

index_key collection_index::key_of(const void* element) const {
  index_key key;
  if (numeric()) {
    key.number = ordered_number(path_.number_of(element));
  } else {
    key.text = path_.key_of(element);
  }
  return key;
}

bool collection_index::key_from(const std::string& encoded, index_key& key) const {
  if (numeric()) return decode_number(encoded, key.number);
  key.text = encoded;
  return true;
}

bool collection_index::same_key(uint32_t record, const index_key& key) const {
  return numeric() ? records_[record].number == key.number : texts_[record] == key.text;
}

uint32_t collection_index::hash_of(const index_key& key) const {
  return numeric() ? hash_number(key.number) : hash_text(key.text);
}

uint32_t collection_index::hash_of_record(uint32_t record) const {
  return numeric() ? hash_number(records_[record].number) : hash_text(texts_[record]);
}

inline uint32_t collection_index::hash_number(uint64_t number) {
  // The finaliser of MurmurHash3: neighbouring numbers land far apart.
  uint64_t hash = (number ^ (number >> 33)) * 0xff51afd7ed558ccdull;
  hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t collection_index::hash_text(const std::string& text) {
  const uint64_t hash = std::hash<std::string>()(text);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t collection_index::find_record(const index_key& key) const {
  if (used_slots_ == 0) return kNoRecord;
  const uint32_t hash = hash_of(key);
  for (size_t at = hash & slot_mask();; at = (at + 1) & slot_mask()) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return kNoRecord;
    const uint32_t record = static_cast<uint32_t>(slot) - 1;
    if (static_cast<uint32_t>(slot >> 32) == hash && same_key(record, key)) return record;
  }
}

uint32_t collection_index::hashed_record_of(index_key&& key, uint32_t hash) {
  make_room(used_slots_ + 1);
  size_t at = hash & slot_mask();
  for (; slots_[at] != 0; at = (at + 1) & slot_mask()) {
    const uint32_t record = static_cast<uint32_t>(slots_[at]) - 1;
    if (static_cast<uint32_t>(slots_[at] >> 32) == hash && same_key(record, key)) {
      return record;
    }
  }
  const uint32_t record = new_record(std::move(key));
  slots_[at] = (uint64_t{hash} << 32) | (uint64_t{record} + 1);
  ++used_slots_;
  return record;
}

uint32_t collection_index::new_record(index_key&& key) {
  if (!free_records_.empty()) {
    const uint32_t record = free_records_.back();
    free_records_.pop_back();
    records_[record].number = key.number;
    if (!numeric()) texts_[record] = std::move(key.text);
    return record;
  }
  // Record numbers share a 64-bit slot with the hash, and one value stands for no record.
  if (records_.size() >= kNoRecord - 1) throw err_objectstore("an index holds too many keys");
  records_.emplace_back(key.number);
  if (!numeric()) texts_.push_back(std::move(key.text));
  return static_cast<uint32_t>(records_.size() - 1);
}

void collection_index::drop_record(uint32_t record) {
  key_record& freed = records_[record];
  unlink_slot(record);
  if (!numeric()) std::string().swap(texts_[record]);
  freed.clear();
  free_records_.push_back(record);
}

void collection_index::make_room(size_t keys) {
  // Doubling keeps growth amortised.
  if (table_holds(keys, slot_count())) return;
  size_t capacity = std::max<size_t>(16, 2 * slot_count());
  if (has_number_slots()) {
    // Any capacity serves the table of numbers: a large reservation takes what it needs.
    // Slot numbers are scaled from 32-bit hashes.
    capacity = std::max(capacity, table_capacity_for(keys));
    if (capacity > UINT32_MAX) throw err_objectstore("an index holds too many keys");
  } else {
    while (!table_holds(keys, capacity)) capacity *= 2;
  }
  resize_slots(capacity);
}

void collection_index::resize_slots(size_t capacity) {
  if (has_number_slots()) {
    std::vector<number_slot, table_allocator<number_slot>> old(capacity, number_slot{0, 0});
    old.swap(number_slots_);
    for (const number_slot& slot : old) {
      if (slot.held != 0) number_slots_[number_slot_of(slot.number)] = slot;
    }
    return;
  }
  std::vector<uint64_t, table_allocator<uint64_t>> old(capacity, 0);
  old.swap(slots_);
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t at = static_cast<uint32_t>(slot >> 32) & slot_mask();
    while (slots_[at] != 0) at = (at + 1) & slot_mask();
    slots_[at] = slot;
  }
}

// Backward-shift deletion: the slots after the gap that may sit in it move up, so that no
// probe sequence is cut short and no tombstones build up.
void collection_index::unlink_slot(uint32_t record) {
  if (has_number_slots()) {
    unlink_number_slot(number_slot_of(records_[record].number));
    return;
  }
  size_t hole = hash_of_record(record) & slot_mask();
  while (static_cast<uint32_t>(slots_[hole]) != record + 1) hole = (hole + 1) & slot_mask();
  for (size_t next = (hole + 1) & slot_mask(); slots_[next] != 0; next = (next + 1) & slot_mask()) {
    const size_t home = static_cast<uint32_t>(slots_[next] >> 32) & slot_mask();
    if (((next - home) & slot_mask()) >= ((next - hole) & slot_mask())) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = 0;
  --used_slots_;
}

void collection_index::unlink_number_slot(size_t hole) {
  for (size_t next = after_number_slot(hole); number_slots_[next].held != 0;
       next = after_number_slot(next)) {
    const size_t home = number_home(hash_number(number_slots_[next].number));
    if (number_slot_distance(home, next) >= number_slot_distance(hole, next)) {
      number_slots_[hole] = number_slots_[next];
      hole = next;
    }
  }
  number_slots_[hole] = number_slot{0, 0};
  --used_slots_;
}

inline size_t collection_index::number_home(uint32_t hash) const {
  // The hash scaled to the capacity, which need not be a power of two.
  return static_cast<size_t>((uint64_t{hash} * number_slots_.size()) >> 32);
}

inline size_t collection_index::after_number_slot(size_t at) const {
  return at + 1 == number_slots_.size() ? 0 : at + 1;
}

size_t collection_index::number_slot_distance(size_t from, size_t to) const {
  return to >= from ? to - from : to + number_slots_.size() - from;
}

// Most keys lie in their home slot: a lookup there takes few instructions, so that the lookups
// of a loop overlap their waits for memory.
inline uintptr_t collection_index::held_for(uint64_t number) const {
  const number_slot& home = number_slots_[number_home(hash_number(number))];
  // A free slot holds 0, and ends the probe sequence.
  if (home.number == number || home.held == 0) return home.held;
  return number_slots_[number_slot_of(number)].held;
}

inline size_t collection_index::number_slot_of(uint64_t number) const {
  size_t at = number_home(hash_number(number));
  while (number_slots_[at].held != 0 && number_slots_[at].number != number) {
    at = after_number_slot(at);
  }
  return at;
}

void collection_index::put(void* element, membership& held, index_key&& key, uint32_t hash) {
  if (has_number_slots()) {
    put_number(element, held, key.number);
    return;
  }
  put_in_record(element, held, hashed_record_of(std::move(key), hash));
}

void collection_index::put_number(void* element, membership& held, uint64_t number) {
  make_room(used_slots_ + 1);
  number_slot& slot = number_slots_[number_slot_of(number)];
  const uintptr_t address = reinterpret_cast<uintptr_t>(element);
  const bool zero = number == kZeroKey;
  if (slot.held == 0) {
    slot.number = number;
    ++used_slots_;
    if (holds_element(address) && !zero) {
      slot.held = address;
      held.set_key(number);
      return;
    }
    // An odd address would read as a record number: it is held by a record.
    const uint32_t record = new_record(index_key{number, std::string()});
    if (zero) zero_record_ = record;
    slot.held = held_record(record);
    put_in_record(element, held, record);
    return;
  }
  if (holds_element(slot.held)) {
    // The key's second element: the first moves into a record.
    void* first = reinterpret_cast<void*>(slot.held);
    const uint32_t record = new_record(index_key{number, std::string()});
    put_in_record(first, *membership_of(first), record);
    slot.held = held_record(record);
  }
  const auto record = static_cast<uint32_t>(slot.held >> 1);
  if (zero) zero_record_ = record;
  put_in_record(element, held, record);
}

void collection_index::put_in_record(void* element, membership& held, uint32_t record) {
  held.set_record(record, static_cast<uint32_t>(records_[record].add(element)));
}

void collection_index::take(void* element, membership& held) {
  if (held.holds_key()) {
    take_from_slot(held);
  } else if (held.record() == kNoRecord) {
    take_from_unkeyed(element, held);
  } else {
    take_from_record(element, held);
  }
}

void collection_index::take_from_slot(membership& held) {
  unlink_number_slot(number_slot_of(held.key()));
  held.set_record(kNoRecord, 0);
}

// The last element of the key fills the gap.
void collection_index::take_from_record(void* element, membership& held) {
  const uint32_t record = held.record();
  key_record& from = records_[record];
  const size_t last = from.size() - 1;
  void* moved = from.at(last);
  if (moved != element) {
    from.set_at(held.place(), moved);
    membership_of(moved)->set_place(held.place());
  }
  held.set_record(kNoRecord, 0);
  if (record == zero_record_) {
    // Left in its slot, with no element or with fewer.
    if (last == 0) {
      from.clear();
    } else {
      from.drop_last();
    }
  } else if (last == 0) {
    drop_record(record);
  } else {
    from.drop_last();
    settle_record(record);
  }
}

void collection_index::settle_record(uint32_t record) {
  key_record& of = records_[record];
  if (!has_number_slots() || !of.single()) return;
  void* only = of.at(0);
  number_slots_[number_slot_of(of.number)].held = reinterpret_cast<uintptr_t>(only);
  membership_of(only)->set_key(of.number);
  of.clear();
  free_records_.push_back(record);
}

void collection_index::take_from_unkeyed(void* element, membership& held) {
  const unkeyed_element moved = unkeyed_.back();
  if (moved.element != element) {
    unkeyed_[held.place()] = moved;
    membership_of(moved.element)->set_place(held.place());
  }
  unkeyed_.pop_back();
}

void* collection_index::first_in_order(const key_record& found) const {
  void* earliest = found.at(0);
  if (found.single()) return earliest;
  size_t earliest_slot = owner_.first_slot_of(earliest);
  for (size_t place = 1; place < found.size(); ++place) {
    void* element = found.at(place);
    const size_t slot = owner_.first_slot_of(element);
    if (slot < earliest_slot) {
      earliest = element;
      earliest_slot = slot;
    }
  }
  return earliest;
}

void collection_index::append_in_order(const key_record& found, std::vector<void*>& out) const {
  if (found.single()) {
    out.push_back(found.at(0));
    return;
  }
  std::vector<std::pair<size_t, void*>> by_slot;
  by_slot.reserve(found.size());
  for (size_t place = 0; place < found.size(); ++place) {
    void* element = found.at(place);
    by_slot.emplace_back(owner_.first_slot_of(element), element);
  }
  std::sort(by_slot.begin(), by_slot.end());
  for (const auto& member : by_slot) out.push_back(member.second);
}

void* collection_index::first_match(const std::string& encoded) const {
  if (has_number_slots()) {
    uint64_t number;
    return decode_number(encoded, number) ? first_with_number(number) : nullptr;
  }
  index_key key;
  if (!key_from(encoded, key)) return nullptr;
  return first_match(key);
}

inline void* collection_index::first_match(int64_t number, bool in_order) const {
  if (has_number_slots()) return first_with_number(ordered_number(number), in_order);
  if (!numeric()) return first_match(os_index_key::number(number));
  index_key key;
  key.number = ordered_number(number);
  return first_match(key, in_order);
}

inline void* collection_index::pick(const key_record& found, bool in_order) const {
  return in_order ? first_in_order(found) : found.at(0);
}

inline void* collection_index::first_with_number(uint64_t number, bool in_order) const {
  if (used_slots_ == 0) return nullptr;
  const uintptr_t held = held_for(number);
  if (held == 0) return nullptr;
  if (holds_element(held)) return reinterpret_cast<void*>(held);
  const key_record& found = records_[held >> 1];
  return found.empty() ? nullptr : pick(found, in_order);
}

void* collection_index::first_match(const index_key& key, bool in_order) const {
  if (has_number_slots()) return first_with_number(key.number, in_order);
  const uint32_t record = find_record(key);
  return record == kNoRecord ? nullptr : pick(records_[record], in_order);
}

std::vector<void*> collection_index::matches(const std::string& encoded) const {
  index_key key;
  if (!key_from(encoded, key)) return {};
  return matches(key);
}

std::vector<void*> collection_index::matches(int64_t number) const {
  if (!numeric()) return matches(os_index_key::number(number));
  index_key key;
  key.number = ordered_number(number);
  return matches(key);
}

std::vector<void*> collection_index::matches(const index_key& key) const {
  std::vector<void*> found;
  if (has_number_slots()) {
    const uintptr_t held = used_slots_ == 0 ? 0 : number_slots_[number_slot_of(key.number)].held;
    if (held == 0) return found;
    if (holds_element(held)) {
      found.push_back(reinterpret_cast<void*>(held));
    } else {
      append_in_order(records_[held >> 1], found);
    }
    return found;
  }
  const uint32_t record = find_record(key);
  if (record != kNoRecord) append_in_order(records_[record], found);
  return found;
}

std::vector<void*> collection_index::walk() const {
  std::vector<uint32_t> keyed;
  keyed.reserve(records_.size() - free_records_.size());
  for (uint32_t record = 0; record < records_.size(); ++record) {
    if (!records_[record].empty()) keyed.push_back(record);
  }
  std::sort(keyed.begin(), keyed.end(), by_key{this});
  std::vector<void*> found;
  found.reserve(size_);
  for (uint32_t record : keyed) append_in_order(records_[record], found);
  return found;
}

size_t collection_index::bytes_used() const {
  // The memberships are in the elements' slots. Per further element of a key: its place
  // among that key's elements.
  // The record of 0 stays while it holds no element.
  const size_t unused = zero_record_ != kNoRecord && records_[zero_record_].empty() ? 1 : 0;
  const size_t keys =
      (has_number_slots() ? used_slots_ : records_.size() - free_records_.size()) - unused;
  const size_t further = size_ - unkeyed_.size() - keys;
  const size_t per_slotless = sizeof(std::pair<void* const, membership>) + 2 * sizeof(void*);
  return sizeof(*this) + records_.capacity() * sizeof(key_record) +
         texts_.capacity() * sizeof(std::string) + free_records_.capacity() * sizeof(uint32_t) +
         slots_.capacity() * sizeof(uint64_t) + number_slots_.capacity() * sizeof(number_slot) +
         further * sizeof(void*) + unkeyed_.capacity() * sizeof(unkeyed_element) +
         slotless_.size() * per_slotless + forgotten_.size() * 2 * sizeof(void*);
}

void collection_index::withdraw(void* element) {
  os_backptr* slot = slot_of(element);
  if (slot == nullptr) return;
  if (membership* held = slot->find(this)) slot->remove(held);
}

}  // namespace objectstore

using objectstore::collection_index;

namespace {

// From this many elements on, an index of a collection is built on several threads
// (collection_index::join_side_by_side): for fewer, starting the threads costs what it saves.
constexpr uint32_t kJoinedSideBySideFrom = uint32_t{1} << 15;

// Hands the non-null elements of collection to join in insertion order, some at a time. Each
// batch is fetched, its elements and their slots on path, while the one before it is joined: the
// first read of an element misses the cache, and the misses then overlap the joins instead of
// following one another.
template <class Join>
void for_each_batch(const os_collection& collection, const os_index_path& path, Join join) {
  constexpr size_t kBatch = 32;
  std::vector<void*> joining;
  std::vector<void*> coming;
  joining.reserve(kBatch);
  coming.reserve(kBatch);
  os_cursor walk(collection);
  for (void* element = walk.first(); walk.more(); element = walk.next()) {
    if (element == nullptr) continue;
    __builtin_prefetch(element);
    __builtin_prefetch(path.backptr_of(element), 1);
    coming.push_back(element);
    if (coming.size() < kBatch) continue;
    if (!joining.empty()) join(joining);
    joining.swap(coming);
    coming.clear();
  }
  if (!joining.empty()) join(joining);
  if (!coming.empty()) join(coming);
}

}  // namespace

void os_collection::index_deleter::operator()(collection_index* index) const {
  delete index;
}

void os_collection::index_insert(void* element) {
  if (element == nullptr) return;
  for (auto& index : indexes()) index->join(element);
}

void os_collection::index_remove(void* element) {
  if (element == nullptr) return;
  for (auto& index : indexes()) index->leave(element);
}

void os_collection::empty_indexes() {
  for (auto& index : indexes()) index->release_all();
}

bool os_collection::defines(const os_index_path& path) const {
  for (const index_definition& definition : definitions()) {
    if (definition.first == &path) return true;
  }
  return false;
}

void os_collection::build_indexes() const {
  if (definitions().empty() || !indexes().empty()) return;
  index_list& built = index_storage();
  for (const index_definition& definition : definitions()) {
    built.emplace_back(new collection_index(*this, *definition.first, definition.second));
  }
  for (auto& index : built) index->reserve(cardinality());
  // A set holds each element once, and the indexes are new.
  const bool fresh = !is_list();
  const size_t threads = cardinality() >= kJoinedSideBySideFrom ? objectstore::open_threads() : 1;
  if (threads == 1) {
    for_each_batch(*this, (*built.begin())->path(),
                   [&built, fresh](const std::vector<void*>& batch) {
                     for (auto& index : built) index->join_all(batch, fresh);
                   });
    return;
  }
  // One index after another: each element still joins them in the order they are defined.
  std::vector<void*> joining = elements();
  joining.erase(std::remove(joining.begin(), joining.end(), nullptr), joining.end());
  for (auto& index : built) {
    if (index->join_side_by_side(joining, fresh, threads)) continue;
    for_each_batch(*this, index->path(), [&index, fresh](const std::vector<void*>& batch) {
      index->join_all(batch, fresh);
    });
  }
}

collection_index* os_collection::find_index(const os_index_path& path) const {
  // Built indexes are the common case, and are all the collection keeps.
  if (indexes().empty()) {
    if (!defines(path)) return nullptr;
    build_indexes();
  }
  for (const auto& index : indexes()) {
    if (&index->path() == &path) return index.get();
  }
  return nullptr;
}

inline collection_index* os_collection::built_index(const os_index_path& path) const {
  for (const auto& index : indexes()) {
    if (&index->path() == &path) return index.get();
  }
  return nullptr;
}

collection_index* os_collection::index_for_lookup(const os_index_path& path) const {
  if (indexes().empty() && cardinality() <= kScannedUpTo) return nullptr;
  return find_index(path);
}

void os_collection::add_index(const os_index_path& path, uint32_t options) {
  if (defines(path)) return;
  touch_definitions();
  definition_list added = definitions();
  added.emplace_back(&path, options);
  define_indexes(intern_definitions(added));
}

bool os_collection::has_index(const os_index_path& path) const {
  return defines(path);
}

void os_collection::drop_index(const os_index_path& path) {
  if (!defines(path)) return;
  touch_definitions();
  definition_list kept = definitions();
  kept.erase(std::find_if(kept.begin(), kept.end(), [&path](const index_definition& definition) {
    return definition.first == &path;
  }));
  define_indexes(kept.empty() ? nullptr : intern_definitions(kept));
}

namespace {

// Whether a lookup without an index reads the element's key: null has none, and a destroyed
// element, a stale member, is in no index either.
bool has_key(const os_index_path& path, void* element) {
  if (element == nullptr) return false;
  const os_backptr* slot = path.backptr_of(element);
  return slot == nullptr || !slot->destroyed();
}

// The elements for which matches is true, in insertion order; once each when once_each (of a
// list, which may hold an element twice).
template <class Matches>
std::vector<void*> scanned_matches(const std::vector<void*>& elements, bool once_each,
                                   Matches matches) {
  std::vector<void*> found;
  std::unordered_set<void*> seen;
  for (void* element : elements) {
    if (!matches(element)) continue;
    if (once_each && !seen.insert(element).second) continue;
    found.push_back(element);
  }
  return found;
}

}  // namespace

std::vector<void*> os_collection::key_matches(const os_index_path& path,
                                              const std::string& key) const {
  if (collection_index* index = index_for_lookup(path)) return index->matches(key);
  return scanned_matches(elements(), is_list(), [&](void* element) {
    return has_key(path, element) && path.key_of(element) == key;
  });
}

// A path of numbers compares the numbers themselves: the encoding of one is the key of no
// other, and making it for every element read would cost a string each.
std::vector<void*> os_collection::key_matches(const os_index_path& path, int64_t key) const {
  if (collection_index* index = index_for_lookup(path)) return index->matches(key);
  if (!path.is_numeric()) return key_matches(path, os_index_key::number(key));
  return scanned_matches(elements(), is_list(), [&](void* element) {
    return has_key(path, element) && path.number_of(element) == key;
  });
}

os_collection* os_collection::lookup(const os_index_path& path, const std::string& key) const {
  os_set* found = new os_set;
  for (void* element : key_matches(path, key)) found->add_plain(element);
  return found;
}

void* os_collection::lookup_first(const os_index_path& path, const std::string& key) const {
  if (collection_index* index = built_index(path)) return index->first_match(key);
  if (collection_index* index = index_for_lookup(path)) return index->first_match(key);
  for (void* element : elements()) {
    if (has_key(path, element) && path.key_of(element) == key) return element;
  }
  return nullptr;
}

os_collection* os_collection::lookup(const os_index_path& path, int64_t key) const {
  os_set* found = new os_set;
  for (void* element : key_matches(path, key)) found->add_plain(element);
  return found;
}

std::vector<void*> os_collection::lookup_elements(const os_index_path& path, int64_t key) const {
  return key_matches(path, key);
}

void* os_collection::lookup_first(const os_index_path& path, int64_t key) const {
  if (collection_index* index = built_index(path)) return index->first_match(key);
  if (collection_index* index = index_for_lookup(path)) return index->first_match(key);
  if (!path.is_numeric()) return lookup_first(path, os_index_key::number(key));
  for (void* element : elements()) {
    if (has_key(path, element) && path.number_of(element) == key) return element;
  }
  return nullptr;
}

void* os_collection::lookup_any(const os_index_path& path, int64_t key) const {
  if (collection_index* index = built_index(path)) return index->first_match(key, false);
  if (collection_index* index = index_for_lookup(path)) return index->first_match(key, false);
  return lookup_first(path, os_index_key::number(key));
}

std::vector<void*> os_collection::ordered_walk(const os_index_path& path) const {
  collection_index* index = find_index(path);
  if (index == nullptr || !index->is_ordered()) {
    throw err_objectstore("no ordered index on " + path.element_type() + " " + path.path());
  }
  return index->walk();
}

void os_collection::rebuild_indexes() {
  if (assembly_pending()) {
    assemble_chunks();
    return;
  }
  if (!indexes().empty()) index_storage().clear();
  // Left to the first lookup, the build of a large collection (an extent most often) would
  // fall in whatever request comes first.
  if (cardinality() > kScannedUpTo) build_indexes();
}

bool os_collection::has_index_definitions(const std::vector<index_definition>& definitions) const {
  return definitions == this->definitions();
}

namespace {

// The class of the elements an index path reads, by the path: paths live for the process.
const os_typespec* class_read_by(const os_index_path* path) {
  // One per thread: the images of a load are read on several at once.
  thread_local std::unordered_map<const os_index_path*, const os_typespec*> known_here;
  auto* known = &known_here;
  auto found = known->find(path);
  if (found != known->end()) return found->second;
  const std::string& name = path->element_type();
  const os_typespec* type = os_typespec::find(name.substr(0, name.find('*')).c_str());
  // A class not registered yet may be later: only what was found is kept.
  if (type != nullptr) known->emplace(path, type);
  return type;
}

// The index path an image named last, by its two texts.
struct last_path_found {
  std::string element_type;
  std::string path_text;
  const os_index_path* path = nullptr;
};

}  // namespace

const os_typespec* os_collection::element_type_of(
    const std::vector<index_definition>& definitions) {
  const os_typespec* element_type = nullptr;
  for (const index_definition& definition : definitions) {
    const os_typespec* type = class_read_by(definition.first);
    if (type == nullptr) continue;
    if (element_type == nullptr || type->is_a(element_type)) {
      element_type = type;
    } else if (!element_type->is_a(type)) {
      throw err_objectstore("damaged image: a collection indexed on unrelated classes");
    }
  }
  return element_type;
}

const os_typespec* os_collection::indexed_element_type() const {
  return element_type_of(definitions());
}

void os_collection::write_index_definitions(os_image_writer& out) const {
  out.write_varint(definitions().size());
  for (const index_definition& definition : definitions()) {
    out.write_string(definition.first->element_type());
    out.write_string(definition.first->path());
    out.write_varint(definition.second);
  }
}

std::vector<os_collection::index_definition> os_collection::read_index_definitions(
    os_image_reader& in) {
  std::vector<index_definition> definitions;
  for (uint64_t left = in.read_varint(); left > 0; --left) {
    const std::string_view element_type = in.read_string_view();
    const std::string_view path_text = in.read_string_view();
    const uint32_t options = static_cast<uint32_t>(in.read_varint());
    // The objects of a class come in a load one after another, each naming the same paths.
    // One per thread, as the images of a load are read on several at once.
    thread_local last_path_found last_here;
    last_path_found* last = &last_here;
    if (last->path == nullptr || element_type != last->element_type ||
        path_text != last->path_text) {
      last->element_type = element_type;
      last->path_text = path_text;
      last->path = os_index_path::find(last->element_type.c_str(), last->path_text.c_str());
    }
    const os_index_path* path = last->path;
    if (path == nullptr) {
      throw err_objectstore("an image names the unknown index path " + last->element_type + " " +
                            last->path_text);
    }
    definitions.emplace_back(path, options);
  }
  return definitions;
}

void os_collection::replace_indexes(const std::vector<index_definition>& definitions) {
  const auto seen_before = [&definitions](size_t at) {
    return std::any_of(
        definitions.begin(), definitions.begin() + at,
        [&definitions, at](const auto& earlier) { return earlier.first == definitions[at].first; });
  };
  bool repeats = false;
  for (size_t at = 1; at < definitions.size() && !repeats; ++at) repeats = seen_before(at);
  // A collection's list names each path once, and so do the images written from it: the list
  // read is interned as it is, without a copy for every collection of a load.
  if (!repeats) {
    define_indexes(definitions.empty() ? nullptr : intern_definitions(definitions));
    return;
  }
  definition_list kept;
  for (size_t at = 0; at < definitions.size(); ++at) {
    if (!seen_before(at)) kept.push_back(definitions[at]);
  }
  define_indexes(intern_definitions(kept));
}

namespace {

// An os_collection::definition_list.
using index_definitions = std::vector<std::pair<const os_index_path*, uint32_t>>;

struct definitions_hash {
  size_t operator()(const index_definitions* list) const {
    size_t hash = list->size();
    for (const auto& definition : *list) {
      hash = hash * 31 + std::hash<const void*>()(definition.first) + definition.second;
    }
    return hash;
  }
};

struct definitions_equal {
  bool operator()(const index_definitions* a, const index_definitions* b) const { return *a == *b; }
};

}  // namespace

const os_collection::definition_list* os_collection::intern_definitions(
    const definition_list& definitions) {
  // A load defines the same indexes for one object after another.
  thread_local const definition_list* last = nullptr;
  if (last != nullptr && *last == definitions) return last;
  // The loaders of an open intern the lists of their images side by side.
  static std::mutex mutex;
  // Lists live for the process: there are as many as combinations of indexes in use. Under
  // mutex.
  static auto* known =
      new std::unordered_set<const definition_list*, definitions_hash, definitions_equal>;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = known->find(&definitions);
  if (found == known->end()) found = known->insert(new definition_list(definitions)).first;
  last = *found;
  return last;
}

size_t os_collection::index_bytes_used() const {
  size_t bytes = indexes().capacity() * sizeof(void*);
  for (const auto& index : indexes()) bytes += index->bytes_used();
  return bytes;
}

namespace {

// What the first membership of a destroyed slot names in place of an index.
alignas(8) const char destroyed_mark = 0;

objectstore::collection_index* destroyed_marker() {
  return reinterpret_cast<objectstore::collection_index*>(const_cast<char*>(&destroyed_mark));
}

}  // namespace

bool os_backptr::destroyed() const {
  return inline_[0].index() == destroyed_marker();
}

os_backptr::membership* os_backptr::find(const objectstore::collection_index* index) {
  if (destroyed()) return nullptr;
  for (membership& held : inline_) {
    if (held.empty()) return nullptr;
    if (held.index() == index) return &held;
  }
  if (overflow_) {
    for (membership& held : *overflow_) {
      if (held.index() == index) return &held;
    }
  }
  return nullptr;
}

void os_backptr::add(const membership& joined) {
  for (membership& held : inline_) {
    if (held.empty()) {
      held = joined;
      return;
    }
  }
  if (!overflow_) overflow_ = std::make_unique<std::vector<membership>>();
  overflow_->push_back(joined);
}

// The last membership fills the gap, so that the used inline places stay in front.
void os_backptr::remove(membership* leaving) {
  if (overflow_) {
    *leaving = overflow_->back();
    overflow_->pop_back();
    if (overflow_->empty()) overflow_.reset();
    return;
  }
  membership* last = &inline_[kInlineMemberships - 1];
  while (last->empty()) --last;
  *leaving = *last;
  *last = membership();
}

// A destroyed slot is in no index. An object whose constructor failed is destroyed again
// when the layer discards it.
template <class Visit>
void os_backptr::for_each(Visit visit) {
  if (destroyed()) return;
  for (membership& held : inline_) {
    if (held.empty()) return;
    visit(held);
  }
  if (overflow_) {
    for (membership& held : *overflow_) visit(held);
  }
}

os_backptr::~os_backptr() {
  for_each([this](membership& held) { held.index()->forget(this, held); });
  inline_[0] = membership(destroyed_marker());
}

// Every index finds the element from this slot, so the member's location and its distance to
// this slot are not needed: the element leaves (and later rejoins) every index it is in.
void os_backptr::break_link(const void*, const void*, ptrdiff_t) {
  for_each([this](membership& held) { held.index()->unkey(this, held); });
}

void os_backptr::make_link(const void*, const void*, ptrdiff_t) {
  for_each([this](membership& held) { held.index()->rekey(this, held); });
}

namespace {

using path_name = std::pair<std::string, std::string>;

// Paths are statics of the element classes' libraries; the registry is built on first use so
// that the order of static initialisation across libraries does not matter.
std::map<path_name, const os_index_path*>& path_registry() {
  static std::map<path_name, const os_index_path*> by_name;
  return by_name;
}

}  // namespace

os_index_path::os_index_path(const char* element_type, const char* path, key_fn key,
                             backptr_fn backptr)
    : element_type_(element_type), path_(path), key_(key), backptr_(backptr) {
  if (!path_registry().emplace(path_name(element_type_, path_), this).second) {
    throw std::logic_error("two index paths registered as " + element_type_ + " " + path_);
  }
}

os_index_path::os_index_path(const char* element_type, const char* path, number_fn number,
                             backptr_fn backptr)
    : element_type_(element_type), path_(path), number_(number), backptr_(backptr) {
  if (!path_registry().emplace(path_name(element_type_, path_), this).second) {
    throw std::logic_error("two index paths registered as " + element_type_ + " " + path_);
  }
}

std::string os_index_path::key_of(const void* element) const {
  return number_ ? os_index_key::number(number_(element)) : key_(element);
}

const os_index_path* os_index_path::find(const char* element_type, const char* path) {
  if (element_type == nullptr || path == nullptr) return nullptr;
  auto found = path_registry().find(path_name(element_type, path));
  return found == path_registry().end() ? nullptr : found->second;
}

namespace os_index_key {

std::string number(int64_t value) {
  // Flipping the sign bit puts negative numbers before positive ones in byte order.
  const uint64_t bits = objectstore::big_endian(objectstore::ordered_number(value));
  return std::string(reinterpret_cast<const char*>(&bits), sizeof bits);
}

std::string text(const char* value) {
  if (value == nullptr) return std::string(1, '\0');
  std::string key(1, '\1');
  key.append(value);
  return key;
}

}  // namespace os_index_key
