// The allocations of one database by identity.
#ifndef OBJECTSTORE_PID_TABLE_H_
#define OBJECTSTORE_PID_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "allocation.h"

namespace objectstore {

// The array of a pid_table: allocations indexed by identity, null where there is none. Its
// memory is mapped and grows by remapping, which moves the pages rather than what they hold,
// and no entry at or past the size has been written, so that new entries read null without
// being filled. Growing over the block of identities a process makes its objects in, far past
// those it loaded, thus costs neither a copy of the array nor a write of every page in the gap.
class identity_array {
 public:
  identity_array() = default;
  identity_array(identity_array&& other) noexcept;
  identity_array(const identity_array&) = delete;
  identity_array& operator=(const identity_array&) = delete;
  ~identity_array();

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  allocation*& operator[](size_t at) { return entries_[at]; }
  allocation* operator[](size_t at) const { return entries_[at]; }
  allocation* const* begin() const { return entries_; }
  allocation* const* end() const { return entries_ + size_; }
  // Room for that many entries, mapped but not touched.
  void reserve(size_t entries);
  // Longer, by null entries.
  void grow_to(size_t size);
  // Makes the pages of the entries from..to present in one call, for entries about to be
  // written: a page first touched by a write costs a fault of its own, several times more.
  void make_present(size_t from, size_t to);

 private:
  allocation** entries_ = nullptr;
  size_t size_ = 0;
  // Entries the mapping holds.
  size_t capacity_ = 0;
};

// The allocations of a database by identity. Identities are handed out in blocks, one to each
// process that writes, so the highest identity says little about how many objects there are.
// The table is an array indexed by identity while that array is well used, with a hash table
// beside it for identities far past its end (those of the block this process makes its objects
// in, beyond the ones it loaded), and a hash table of every identity once the array would be
// mostly empty: its memory follows the allocations.
class pid_table {
 public:
  allocation* find(uint64_t pid) const {
    if (pid < direct_.size()) return direct_[pid];
    if (hashed_used_ == 0) return nullptr;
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
  size_t capacity() const { return direct_.size() + hashed_.size(); }
  size_t size() const { return live_; }
  size_t bytes_used() const {
    return direct_.capacity() * sizeof(allocation*) + hashed_.capacity() * sizeof(entry);
  }

  // Walks every entry; an empty one gives null.
  class iterator {
   public:
    iterator(const pid_table* table, size_t at) : table_(table), at_(at) {}
    allocation* operator*() const {
      const size_t direct = table_->direct_.size();
      return at_ < direct ? table_->direct_[at_] : shown(table_->hashed_[at_ - direct].a);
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
  // Whether the array is worth keeping beside the hash table for what it holds now.
  bool array_well_used() const { return direct_.size() <= kDenseRatio * direct_live_; }
  void grow_array(uint64_t pid);
  // Moves the entries of the hash table that the array covers into it.
  void take_from_hash();
  size_t hashed_slot(uint64_t pid) const;
  void hash_insert(allocation* a);
  void rehash(size_t capacity);
  void to_hashed();

  // The array is given up for good once the identities turn out sparse.
  bool array_ = true;
  // A load enters identities below this (expect): the entries of the array it grows over up
  // to here are about to be written.
  size_t loading_end_ = 0;
  // Indexed by identity; every identity below its size is held here, or nowhere.
  identity_array direct_;
  // Open addressing with linear probing; the capacity is a power of two.
  std::vector<entry> hashed_{entry{0, nullptr}};
  // Allocations held (both parts), those of them in the array, the entries of the hash table
  // in use, held or hidden, and those hidden (which live_ leaves out).
  size_t live_ = 0;
  size_t direct_live_ = 0;
  size_t hashed_used_ = 0;
  size_t hidden_ = 0;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_PID_TABLE_H_
