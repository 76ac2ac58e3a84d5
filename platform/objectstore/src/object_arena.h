// The blocks of memory that a bulk load places its objects into.
#ifndef OBJECTSTORE_OBJECT_ARENA_H_
#define OBJECTSTORE_OBJECT_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "allocation.h"

namespace objectstore {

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
  size_t members() const { return starts_.size(); }
  // The tables that find reads, beside the block's own memory.
  size_t table_bytes() const {
    return starts_.capacity() * sizeof(uint32_t) + gone_.capacity() / 8 +
           run_first_.capacity() * sizeof(uint32_t) + run_record_.capacity() * sizeof(allocation*) +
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
  allocation* record_of(size_t member) const;

  // Per member in address order: its offset, and whether it left.
  std::vector<uint32_t> starts_;
  std::vector<bool> gone_;
  // A load takes the records of its objects one after the other from its database's pool, in
  // the order it places them: the records of a block's members lie in a few runs, each of
  // consecutive records, where a pointer per member would cost a third of the member's record.
  // Per run: its first member and that member's record.
  std::vector<uint32_t> run_first_;
  std::vector<allocation*> run_record_;
  // The record that would continue the last run.
  const allocation* next_in_run_ = nullptr;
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

}  // namespace objectstore

#endif  // OBJECTSTORE_OBJECT_ARENA_H_
