// The blocks of memory that a bulk load places its objects into.
#ifndef OBJECTSTORE_OBJECT_ARENA_H_
#define OBJECTSTORE_OBJECT_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <unordered_map>
#include <vector>

#include "allocation.h"

class os_typespec;

namespace objectstore {

class database_impl;

// A block of memory whose members all take the same room, the stride, one after the other:
// the member behind an address is its offset over the stride, with no table of where each one
// starts. The index of the heap asks the block instead of listing every object on the pages
// that it covers.
struct arena_block {
  arena_block(char* base, size_t size, size_t stride);

  // Records a, which was placed at the next member's place, base + members() * stride.
  void enter(allocation* a);
  // a holds no address any more.
  void leave(const allocation* a);
  allocation* find(const void* address) const;
  // Whether a member that has not left starts at address. Such an address lies in that member
  // whatever its size, so the answer needs no read of the member's record.
  bool starts_member(const void* address) const;
  size_t members() const { return gone_.size(); }
  // The tables that find reads, beside the block's own memory.
  size_t table_bytes() const {
    return gone_.capacity() / 8 + run_first_.capacity() * sizeof(uint32_t) +
           run_record_.capacity() * sizeof(allocation*);
  }

  char* const base;
  // Cut to the pages in use when the block is sealed.
  size_t size;
  const size_t stride;
  size_t used = 0;
  // Objects placed and not yet released.
  size_t live = 0;
  // No load places into it any more: it goes once live is 0.
  bool sealed = false;

 private:
  allocation* record_of(size_t member) const;

  // Per member: whether it left.
  std::vector<bool> gone_;
  // The records of a block's members lie in a few runs, each of consecutive records, where a
  // pointer per member would cost a quarter of the member's record. Per run: its first member
  // and that member's record.
  std::vector<uint32_t> run_first_;
  std::vector<allocation*> run_record_;
  // The record that would continue the last run.
  const allocation* next_in_run_ = nullptr;
};

// Memory for the objects of a bulk load: a pointer bump each instead of a malloc. Each block
// holds objects of one class and size, and is sized from how many of those the load placed
// so far; the records of those objects are taken in runs from the database's pool, so that a
// block's records lie in few runs whatever the order the load meets its classes in. Objects
// still go one by one; a block goes back once it is sealed and its last object has gone.
class object_arena {
 public:
  // Takes the records of the objects it places from owner's pool.
  explicit object_arena(database_impl* owner) : owner_(owner) {}
  object_arena(const object_arena&) = delete;
  object_arena& operator=(const object_arena&) = delete;
  ~object_arena();

  // A fresh record of the owner's for an object of type and size, placed in zeroed memory:
  // its size, type and address set, and entered in its block, where the heap's index finds
  // it. Null when the object is too large for a block and needs memory of its own. Throws
  // std::bad_alloc when there are no pages.
  allocation* place(const os_typespec* type, uint32_t size);
  // The load is over: later loads start blocks of their own, and the records taken ahead go
  // back to the owner.
  void seal();
  // Gives back the memory of a, which has left the heap's index.
  void release(allocation* a);
  template <class Visit>
  void for_each_block(Visit visit) const {
    for (const auto& block : blocks_) visit(*block);
  }

  // The room that an object of type and size takes in a block: its own size for an object of a
  // class, a little more for the others, whose sizes vary, so that they share few blocks.
  static size_t stride_of(const os_typespec* type, uint32_t size);

 private:
  static constexpr size_t kLargestBlock = size_t{2} << 20;
  static constexpr size_t kPage = size_t{4} << 10;
  // Objects of one class and size: the block they go to, and the records taken ahead for them.
  struct class_blocks {
    arena_block* block = nullptr;
    size_t placed = 0;
    allocation* next_record = nullptr;
    size_t records_left = 0;
  };
  struct class_key {
    const os_typespec* type;
    size_t stride;
    bool operator==(const class_key& other) const {
      return type == other.type && stride == other.stride;
    }
  };
  struct class_hash {
    size_t operator()(const class_key& key) const {
      return std::hash<const void*>()(key.type) ^ (key.stride * 0x9e3779b97f4a7c15u);
    }
  };

  class_blocks& blocks_of(const os_typespec* type, size_t stride);
  void start_block(class_blocks* of, size_t stride);
  void take_records(class_blocks* of);
  char* carve(size_t bytes, size_t stride, size_t* got);
  void prepare_next();
  char* take_prepared();
  void drop_prepared();
  void close(class_blocks* of);
  void retire(arena_block* block);

  database_impl* const owner_;
  std::unordered_map<class_key, class_blocks, class_hash> classes_;
  // The classes met last, by a hash of their key: a load meets a few classes over and over,
  // interleaved, and most lookups need no search of the map, whose entries never move.
  struct recent_class {
    class_key key{nullptr, 0};
    class_blocks* blocks = nullptr;
  };
  static constexpr int kRecentClassBits = 6;
  recent_class recent_[size_t{1} << kRecentClassBits];
  // The classes' blocks are cut from spans of the largest block size: the rest of the current
  // one, and the next one, being mapped.
  char* span_next_ = nullptr;
  size_t span_left_ = 0;
  std::future<void*> prepared_;
  std::vector<std::unique_ptr<arena_block>> blocks_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_OBJECT_ARENA_H_
