#include "brisel/id_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "brisel/hooks.h"
#include "objectstore/ostore.h"

namespace {

constexpr int kCollectors = 0;
constexpr int kLastStoredKind = 2;
constexpr int kEveryKind = 3;

struct Key {
  uint32_t oid1;
  uint32_t oid2;
  uint16_t family;
  uint16_t kind;
  const QZCOVersion* version;

  bool operator==(const Key& other) const {
    return oid1 == other.oid1 && oid2 == other.oid2 && family == other.family &&
           kind == other.kind && version == other.version;
  }
};

// The finaliser of MurmurHash3 over the key's words: neighbouring identifiers land far apart.
uint64_t mix(uint64_t word) {
  word = (word ^ (word >> 33)) * 0xff51afd7ed558ccdull;
  word = (word ^ (word >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return word ^ (word >> 33);
}

// Objects made one after the other have neighbouring identifiers and addresses, and are often
// asked in that order: the hash keeps the low bits of both, so that sixteen neighbours share a
// stretch of slots and such lookups read few memory lines. The bits above are mixed. The price
// is longer probes: a full stretch makes a run that a key whose home falls in it walks through
// (about twice the slots of a fully mixed hash), but those slots are mostly in lines the probe
// loads anyway, whereas a mixed hash sends each of the neighbours to a line of its own, which a
// repeated decision pays for far more. Fewer neighbour bits lose the same way; more gain nothing.
constexpr int kNeighbourBits = 4;
constexpr uint32_t kNeighbourMask = (1u << kNeighbourBits) - 1;

uint32_t spread(uint64_t mixed, uint32_t low) {
  return (static_cast<uint32_t>(mixed ^ (mixed >> 32)) << kNeighbourBits) | low;
}

uint32_t hashOf(const Key& key) {
  const uint64_t ids = (uint64_t{key.oid1 >> kNeighbourBits} << 32) | key.oid2;
  const uint64_t rest =
      (uint64_t{key.family} << 16 | key.kind) ^
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.version)) * 0x9E3779B97F4A7C15ull;
  return spread(mix(ids ^ mix(rest)), key.oid1 & kNeighbourMask);
}

// By the object's 64-byte line.
uint32_t hashOf(const ADObject* object) {
  const uint64_t line = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) >> 6;
  return spread(mix(line >> kNeighbourBits), static_cast<uint32_t>(line) & kNeighbourMask);
}

// Collectors are found by oid1 and family alone, whatever dependent identifier names them, and
// in no particular object version.
Key keyOf(int kind, const OIDstructure& identifier, const QZCOVersion* version) {
  const auto stored = static_cast<uint16_t>(kind);
  if (kind == kCollectors) return Key{identifier.oid1, 0, identifier.oid1_family, stored, nullptr};
  return Key{identifier.oid1, identifier.oid2, identifier.oid1_family, stored, version};
}

// A page touched first by a write costs a fault of its own, several times what making the same
// page present takes in one call for many: memory about to be filled throughout is made present
// first, when it spans enough pages to be worth the call. Where the kernel cannot, its pages
// fault as they are touched.
constexpr uintptr_t kPresentAtLeast = uintptr_t{64} << 10;
void makePresent(uintptr_t begin, uintptr_t end) {
  if (end - begin < kPresentAtLeast) return;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = begin & ~(page - 1);
  const uintptr_t to = (end + page - 1) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// Storage for the slots of a table, which are all written (zeroed) as soon as they are taken.
template <class T>
struct PresentAllocator {
  using value_type = T;
  PresentAllocator() = default;
  template <class U>
  explicit PresentAllocator(const PresentAllocator<U>&) {}
  T* allocate(size_t count) {
    T* memory = std::allocator<T>().allocate(count);
    const auto begin = reinterpret_cast<uintptr_t>(memory);
    makePresent(begin, begin + count * sizeof(T));
    return memory;
  }
  void deallocate(T* memory, size_t count) { std::allocator<T>().deallocate(memory, count); }
  bool operator==(const PresentAllocator&) const { return true; }
  bool operator!=(const PresentAllocator&) const { return false; }
};
using Slots = std::vector<uint64_t, PresentAllocator<uint64_t>>;

// An open-addressing table with linear probing and backward-shift deletion over a power-of-two
// array of slots, each a 32-bit hash and a 32-bit value + 1 (0 when free), so that a probe that
// misses reads one slot and nothing else, and no store allocates once the table has grown.
class SlotTable {
 public:
  // The slot that holds a value for which same(value) is true, or the free one that ends the
  // probe sequence of hash.
  template <class Same>
  size_t find(uint32_t hash, Same same) const {
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const uint64_t slot = slots_[at];
      if (slot == 0 || (hashIn(slot) == hash && same(valueIn(slot)))) return at;
    }
  }
  bool isFree(size_t at) const { return slots_[at] == 0; }
  size_t size() const { return used_; }
  // Moves on whenever a slot is filled or emptied, or the slots move: what a find gave holds
  // while it stands.
  uint64_t layout() const { return layout_; }
  uint32_t valueAt(size_t at) const { return valueIn(slots_[at]); }
  void setValueAt(size_t at, uint32_t value) {
    slots_[at] = (uint64_t{hashIn(slots_[at])} << 32) | (uint64_t{value} + 1);
  }
  // Fills the free slot at, which a find of hash gave; false when the table had to grow first,
  // which moves the slots, and the caller asks find again.
  bool fill(size_t at, uint32_t hash, uint32_t value) {
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      grow();
      return false;
    }
    slots_[at] = (uint64_t{hash} << 32) | (uint64_t{value} + 1);
    ++used_;
    ++layout_;
    return true;
  }
  void erase(size_t hole) {
    for (size_t next = (hole + 1) & mask(); slots_[next] != 0; next = (next + 1) & mask()) {
      const size_t home = hashIn(slots_[next]) & mask();
      if (((next - home) & mask()) >= ((next - hole) & mask())) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = 0;
    --used_;
    ++layout_;
  }
  size_t bytes() const { return slots_.capacity() * sizeof(uint64_t); }
  // Back to the size of an empty table, so that a table once large costs nothing to empty.
  void clear() {
    Slots(kFirstCapacity, 0).swap(slots_);
    used_ = 0;
    ++layout_;
  }

 private:
  static constexpr size_t kFirstCapacity = 64;
  static uint32_t hashIn(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static uint32_t valueIn(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  size_t mask() const { return slots_.size() - 1; }
  void grow() {
    ++layout_;
    Slots old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      size_t at = hashIn(slot) & mask();
      while (slots_[at] != 0) at = (at + 1) & mask();
      slots_[at] = slot;
    }
  }

  Slots slots_ = Slots(kFirstCapacity, 0);
  size_t used_ = 0;
  uint64_t layout_ = 0;
};

// The entries, in blocks that double in size and never move: a cache that fills from empty
// (the first lookups after an open or a reload) neither copies what it holds nor touches the
// memory of a copy, as a doubling vector would at each growth. A block is raw memory, touched
// only where an element is put.
template <class Element>
class BlockArray {
  static_assert(std::is_trivially_destructible<Element>::value, "elements are never destroyed");

 public:
  Element& operator[](uint32_t index) {
    const uint64_t shifted = uint64_t{index} + kFirstBlock;
    const int block = 63 - __builtin_clzll(shifted) - kFirstBlockBits;
    return blocks_[block].get()[shifted - (kFirstBlock << block)];
  }
  const Element& operator[](uint32_t index) const { return const_cast<BlockArray&>(*this)[index]; }
  uint32_t size() const { return size_; }
  // The index of the new element.
  uint32_t push_back(const Element& element) {
    if (size_ == capacity()) {
      const size_t bytes = (kFirstBlock << blocks_.size()) * sizeof(Element);
      blocks_.emplace_back(static_cast<Element*>(::operator new(bytes)));
      presentEnd_ = reinterpret_cast<uintptr_t>(blocks_.back().get());
      blockEnd_ = presentEnd_ + bytes;
    }
    Element* at = &(*this)[size_];
    if (reinterpret_cast<uintptr_t>(at + 1) > presentEnd_) makePresentFrom(at);
    new (at) Element(element);
    return size_++;
  }
  size_t capacity() const { return (kFirstBlock << blocks_.size()) - kFirstBlock; }
  void clear() {
    std::vector<Block>().swap(blocks_);
    size_ = 0;
    presentEnd_ = blockEnd_ = 0;
  }

 private:
  // A block is filled an element at a time: its pages from the new element's on are made
  // present kPresentAhead bytes at a time (makePresent), up to the block's end.
  static constexpr uintptr_t kPresentAhead = uintptr_t{256} << 10;
  void makePresentFrom(const Element* at) {
    const auto from = reinterpret_cast<uintptr_t>(at);
    presentEnd_ = std::min(from + kPresentAhead, blockEnd_);
    makePresent(from, presentEnd_);
  }

  static constexpr int kFirstBlockBits = 8;
  static constexpr uint64_t kFirstBlock = uint64_t{1} << kFirstBlockBits;
  struct Release {
    void operator()(Element* block) const { ::operator delete(block); }
  };
  using Block = std::unique_ptr<Element, Release>;

  std::vector<Block> blocks_;
  uint32_t size_ = 0;
  // How far the pages of the last block were made present, and the block's end.
  uintptr_t presentEnd_ = 0;
  uintptr_t blockEnd_ = 0;
};

class IdCache {
 public:
  // Made once and never destroyed: the database layer may report an invalidation while the
  // process is shutting down.
  static IdCache& get() {
    static IdCache* cache = new IdCache;
    return *cache;
  }

  void store(const Key& key, ADObject* object) {
    if (key.kind == kCollectors) missed_ = false;
    uint32_t hash;
    size_t at = findKeyAgain(key, &hash);
    if (!keys_.isFree(at)) {
      Entry& entry = entries_[keys_.valueAt(at)];
      if (entry.object == object) return;
      ++generation_;
      unlinkFromObject(keys_.valueAt(at));
      entry.object = object;
      entry.serial = currentSerial();
      linkLater(keys_.valueAt(at));
      return;
    }
    const uint32_t added = newEntry(key, object, currentSerial());
    while (!keys_.fill(at, hash, added)) at = findKey(key, hash);
    linkLater(added);
  }

  // The cached object when it still carries the identifier it was cached under; *known tells
  // whether the cache answered, with an object or with a recorded absence.
  ADObject* retrieve(const Key& key, const BriselHooks& hooks, bool* known) {
    const uint32_t hash = hashOf(key);
    const size_t at = findKey(key, hash);
    ADObject* object = nullptr;
    *known = false;
    if (keys_.isFree(at)) {
      lastProbe_ = Probe{key, hash, at, keys_.layout()};
    } else {
      object = entries_[keys_.valueAt(at)].object;
      if (object != nullptr && !(keyOf(key.kind, hooks.identifierOf(object), key.version) == key)) {
        drop(at);
        object = nullptr;
      } else {
        *known = true;
      }
    }
    if (key.kind == kCollectors) {
      missed_ = !*known;
      if (missed_) missedKey_ = key;
    }
    return object;
  }

  // The absence belongs to the lookup that missed last; any later store of kind 0 took it.
  void storeAbsence() {
    if (!missed_) return;
    missed_ = false;
    store(missedKey_, nullptr);
  }

  void forgetAbsence(const Key& key) {
    if (missed_ && missedKey_ == key) missed_ = false;
    const size_t at = findKey(key, hashOf(key));
    if (!keys_.isFree(at) && entries_[keys_.valueAt(at)].object == nullptr) drop(at);
  }

  uint64_t generation() const { return generation_; }

  void remove(ADObject* object, int kind) {
    linkPending();
    const size_t head = findObject(object, hashOf(object));
    if (objects_.isFree(head)) return;
    uint32_t entry = objects_.valueAt(head);
    while (entry != kNone) {
      const uint32_t next = entries_[entry].nextOfObject;
      if (kind == kEveryKind || entries_[entry].kind == kind) drop(slotOf(entry));
      entry = next;
    }
  }

  size_t bytes() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Not yet in its object's list (linkLater).
  static constexpr uint32_t kUnlinked = UINT32_MAX - 1;

  // The fields of its key, laid out so that nextOfObject takes what would be a Key's padding:
  // a cache that fills from empty touches a page of new memory per 100 entries, a sixth fewer
  // than with a whole Key inside. An absence has no object and is linked to none.
  struct Entry {
    uint32_t oid1;
    uint32_t oid2;
    uint16_t family;
    uint16_t kind;
    // The next entry of the same object, kNone at the end, kUnlinked until the entry is in its
    // object's list; the next free entry once freed.
    uint32_t nextOfObject;
    const QZCOVersion* version;
    ADObject* object;
    // The transaction current when the entry was stored, 0 outside any and once freed.
    uint64_t serial;

    Key key() const { return Key{oid1, oid2, family, kind, version}; }
    bool linked() const { return nextOfObject != kUnlinked; }
  };
  static_assert(sizeof(void*) != 8 || sizeof(Entry) == 40, "an entry grew");

  static Entry unlinkedEntry(const Key& key, ADObject* object, uint64_t serial) {
    return Entry{key.oid1, key.oid2, key.family, key.kind, kUnlinked, key.version, object, serial};
  }

  IdCache() {
    os_transaction::add_serial_invalidation_listener([this](uint64_t aborted) {
      missed_ = false;
      if (aborted != 0) {
        dropTouchedSince(aborted);
      } else {
        clear();
      }
    });
  }

  static uint64_t currentSerial() {
    const os_transaction* current = os_transaction::get_current();
    return current != nullptr ? current->serial() : 0;
  }

  // An abort brings back the state in which the entries stored before the aborted transaction
  // were right (it restores what was changed in place, and deletes free nothing until commit).
  // Of those stored in it or in transactions nested in it, which began later, an entry is right
  // again when the transaction neither made, changed nor deleted its object or the object
  // version it was found for: the lookup then read objects that the abort leaves as they were.
  // An object made in it is gone, one changed may carry another identifier or stand elsewhere
  // once restored, and an object version changed may see other versions. An absence names no
  // object to ask about, and a collector that the transaction deleted or renamed comes back
  // with the abort: the absences stored since go. When every entry goes, the tables are
  // emptied at once rather than one entry at a time.
  void dropTouchedSince(uint64_t aborted) {
    std::vector<uint32_t> touched;
    AbortAnswers answers;
    for (uint32_t entry = 0; entry < entries_.size(); ++entry) {
      if (entries_[entry].serial >= aborted && !answers.untouched(entries_[entry])) {
        touched.push_back(entry);
      }
    }
    if (touched.size() == keys_.size()) {
      clear();
      return;
    }
    for (uint32_t entry : touched) drop(slotOf(entry));
  }

  // Whether the abort being heard of left an entry's object and object version untouched. The
  // answer for an address stands while the abort is heard of, and the entries of a request
  // share few object versions: each is asked about once in a row rather than once per entry.
  class AbortAnswers {
   public:
    bool untouched(const Entry& entry) {
      return entry.object != nullptr && os_transaction::untouched_by_abort(entry.object) &&
             (entry.version == nullptr || versionUntouched(entry.version));
    }

   private:
    bool versionUntouched(const QZCOVersion* version) {
      if (version != lastVersion_) {
        lastVersion_ = version;
        lastAnswer_ = os_transaction::untouched_by_abort(version);
      }
      return lastAnswer_;
    }

    const QZCOVersion* lastVersion_ = nullptr;
    bool lastAnswer_ = false;
  };

  void clear() {
    ++generation_;
    keys_.clear();
    objects_.clear();
    entries_.clear();
    std::vector<uint32_t>().swap(pendingLinks_);
    linkedUpTo_ = 0;
    freeEntry_ = kNone;
  }

  size_t findKey(const Key& key, uint32_t hash) const {
    return keys_.find(hash, [&](uint32_t entry) { return entries_[entry].key() == key; });
  }
  // The slot of keys_ that holds the entry.
  size_t slotOf(uint32_t entry) const {
    const Key key = entries_[entry].key();
    return findKey(key, hashOf(key));
  }
  // A lookup that missed stores its answer right after: the retrieve's probe still holds when
  // no slot was filled or emptied in between (a lookup nested in it stores first). Only a miss
  // leaves its probe, so that a nested lookup that the cache answers (a dependent's lookup
  // resolves its controller's version, which was just found) does not cost the outer store a
  // probe of its own.
  size_t findKeyAgain(const Key& key, uint32_t* hash) const {
    if (lastProbe_.layout == keys_.layout() && lastProbe_.key == key) {
      *hash = lastProbe_.hash;
      return lastProbe_.at;
    }
    *hash = hashOf(key);
    return findKey(key, *hash);
  }
  size_t findObject(const ADObject* object, uint32_t hash) const {
    return objects_.find(hash, [&](uint32_t entry) { return entries_[entry].object == object; });
  }

  uint32_t newEntry(const Key& key, ADObject* object, uint64_t serial) {
    if (freeEntry_ == kNone) {
      return entries_.push_back(unlinkedEntry(key, object, serial));
    }
    const uint32_t entry = freeEntry_;
    freeEntry_ = entries_[entry].nextOfObject;
    entries_[entry] = unlinkedEntry(key, object, serial);
    return entry;
  }

  // Takes the entry in the slot at out of both tables.
  void drop(size_t at) {
    ++generation_;
    const uint32_t entry = keys_.valueAt(at);
    keys_.erase(at);
    unlinkFromObject(entry);
    entries_[entry].object = nullptr;
    entries_[entry].serial = 0;
    entries_[entry].nextOfObject = freeEntry_;
    freeEntry_ = entry;
  }

  // Lookups store far more often than objects are removed, and the slot of a new object in
  // objects_ is a line of memory of its own: entries join their object's list in batches, when
  // a removal needs the lists, rather than one at a time on each store. The entries past
  // linkedUpTo_ wait without being listed, so that a cache filling from empty keeps no list
  // as long as itself; an entry before it waits in pendingLinks_.
  void linkLater(uint32_t entry) {
    if (entry >= linkedUpTo_ || entries_[entry].object == nullptr) return;
    if (pendingLinks_.size() > entries_.size()) linkPending();
    pendingLinks_.push_back(entry);
  }

  // An entry may wait more than once (dropped, then reused) or no longer hold an object.
  void linkPending() {
    for (uint32_t entry = linkedUpTo_; entry < entries_.size(); ++entry) {
      if (!entries_[entry].linked()) linkToObject(entry);
    }
    linkedUpTo_ = entries_.size();
    for (uint32_t entry : pendingLinks_) {
      if (!entries_[entry].linked()) linkToObject(entry);
    }
    pendingLinks_.clear();
  }

  // The entries of an object form a list from its slot in objects_, the latest first.
  void linkToObject(uint32_t entry) {
    ADObject* object = entries_[entry].object;
    if (object == nullptr) return;
    const uint32_t hash = hashOf(object);
    size_t at = findObject(object, hash);
    if (!objects_.isFree(at)) {
      entries_[entry].nextOfObject = objects_.valueAt(at);
      objects_.setValueAt(at, entry);
      return;
    }
    entries_[entry].nextOfObject = kNone;
    while (!objects_.fill(at, hash, entry)) at = findObject(object, hash);
  }

  void unlinkFromObject(uint32_t entry) {
    ADObject* object = entries_[entry].object;
    if (object == nullptr || !entries_[entry].linked()) return;
    const size_t at = findObject(object, hashOf(object));
    const uint32_t next = entries_[entry].nextOfObject;
    entries_[entry].nextOfObject = kUnlinked;
    if (objects_.valueAt(at) == entry) {
      if (next == kNone) {
        objects_.erase(at);
      } else {
        objects_.setValueAt(at, next);
      }
      return;
    }
    uint32_t before = objects_.valueAt(at);
    while (entries_[before].nextOfObject != entry) before = entries_[before].nextOfObject;
    entries_[before].nextOfObject = next;
  }

  // Every cached key, absences included, by the key's hash.
  SlotTable keys_;
  // The latest entry of each cached object, by the object's address, so that removal by object
  // is direct.
  SlotTable objects_;
  BlockArray<Entry> entries_;
  // The entries before linkedUpTo_ that were stored since the lists of objects_ were last
  // brought up to date (linkLater).
  std::vector<uint32_t> pendingLinks_;
  uint32_t linkedUpTo_ = 0;
  uint32_t freeEntry_ = kNone;
  // The collector identifier that the last retrieve of kind 0 missed, waiting for its lookup's
  // answer.
  bool missed_ = false;
  Key missedKey_{};
  // What the last retrieve that missed found in keys_, at keys_'s layout then.
  struct Probe {
    Key key;
    uint32_t hash;
    size_t at;
    uint64_t layout;
  };
  Probe lastProbe_{Key{}, 0, 0, UINT64_MAX};
  uint64_t generation_ = 1;
};

size_t IdCache::bytes() const {
  return keys_.bytes() + objects_.bytes() + entries_.capacity() * sizeof(Entry) +
         pendingLinks_.capacity() * sizeof(uint32_t);
}

bool isStoredKind(int kind) {
  return kind >= kCollectors && kind <= kLastStoredKind;
}

}  // namespace

void idCacheStore(int kind, ADObject* object, QZCOVersion* version) {
  const BriselHooks* hooks = briselHooks();
  if (hooks == nullptr || !isStoredKind(kind)) return;
  if (object != nullptr) {
    IdCache::get().store(keyOf(kind, hooks->identifierOf(object), version), object);
  } else if (kind == kCollectors) {
    IdCache::get().storeAbsence();
  }
}

void idCacheStoreUnder(int kind, const OIDstructure* identifier, ADObject* object,
                       QZCOVersion* version) {
  if (identifier == nullptr || object == nullptr || briselHooks() == nullptr) return;
  if (kind == kCollectors || !isStoredKind(kind)) return;
  IdCache::get().store(keyOf(kind, *identifier, version), object);
}

ADObject* idCacheRetrieve(int kind, const OIDstructure* identifier, QZCOVersion* version,
                          int* known) {
  if (known != nullptr) *known = 0;
  const BriselHooks* hooks = briselHooks();
  if (identifier == nullptr || hooks == nullptr || !isStoredKind(kind)) return nullptr;
  bool answered = false;
  ADObject* object = IdCache::get().retrieve(keyOf(kind, *identifier, version), *hooks, &answered);
  if (known != nullptr) *known = answered ? 1 : 0;
  return object;
}

void idCacheForgetAbsence(const OIDstructure* identifier) {
  if (identifier != nullptr) IdCache::get().forgetAbsence(keyOf(kCollectors, *identifier, nullptr));
}

void idCacheRemove(ADObject* object, int kind) {
  if (object != nullptr) IdCache::get().remove(object, kind);
}

size_t idCacheBytes() {
  return briselHooks() != nullptr ? IdCache::get().bytes() : 0;
}

uint64_t idCacheGeneration() {
  return briselHooks() != nullptr ? IdCache::get().generation() : 0;
}
