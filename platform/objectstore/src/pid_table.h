// The allocations of one database by identity.
#ifndef OBJECTSTORE_PID_TABLE_H_
#define OBJECTSTORE_PID_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "allocation.h"

namespace objectstore {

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

}  // namespace objectstore

#endif  // OBJECTSTORE_PID_TABLE_H_
