// Memory for the large buffers that a load fills as soon as it makes them. Such memory is
// taken from the kernel with its pages present: one call instead of a page fault per 4 KiB.
#ifndef OBJECTSTORE_BULK_H_
#define OBJECTSTORE_BULK_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace objectstore {

// Zeroed pages, whole ones; throws std::bad_alloc when there are none. Taken from the calling
// thread's page_stock when it has one and there is a region ready for them.
void* map_pages(size_t bytes);
void unmap_pages(void* memory, size_t bytes);
// Zeroed pages like map_pages, for memory that goes back only whole, never a part of it: a
// huge page cut in part would stay whole in memory until the kernel splits it. On a thread
// inside a huge_page_scope, a multiple of huge pages comes on huge pages where the kernel gives
// them.
void* map_whole_pages(size_t bytes);

// While one lives, the thread that made it makes the huge pages of map_whole_pages present
// itself, and so bears the compaction of memory that the kernel may do to find them: for the
// threads that work beside the one that opens, never for that one. Made and destroyed on one
// thread.
class huge_page_scope {
 public:
  huge_page_scope();
  huge_page_scope(const huge_page_scope&) = delete;
  huge_page_scope& operator=(const huge_page_scope&) = delete;
  ~huge_page_scope();

 private:
  const bool before_;
};

// Regions of zeroed pages, present already, kept ready by a thread of its own for the thread
// that made the stock: while that one places the objects of a load, the kernel's clearing of
// the pages those objects and their records take is done beside it. map_pages on that thread
// takes its pages from the stock as long as the stock lives; a region it takes is the caller's,
// to unmap_pages. The regions left over are unmapped when the stock goes, so that nothing it
// made stays in the process. Made and destroyed on one thread, stocks of one thread nesting.
class page_stock {
 public:
  static constexpr size_t kRegion = size_t{2} << 20;

  // Keeps up to ready regions at hand.
  explicit page_stock(size_t ready);
  page_stock(const page_stock&) = delete;
  page_stock& operator=(const page_stock&) = delete;
  ~page_stock();

  // The calling thread's stock, or null.
  static page_stock* of_this_thread();
  // A region, or null when none is ready yet.
  void* take();

 private:
  void keep_ready();
  // A region whose pages are present, or null when stopped on the way.
  void* make_region();

  const size_t ready_;
  page_stock* const before_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  // Guarded by mutex_: the regions ready, and whether the stock is going.
  std::vector<void*> regions_;
  bool stopping_ = false;
  std::thread maker_;
};

// Pages for large requests, plain operator new for the others.
void* bulk_allocate(size_t bytes);
void bulk_free(void* memory, size_t bytes);
// Gives the whole pages past the first kept bytes of what bulk_allocate returned back to the
// system, when it took them as pages: they cost nothing until touched again, and then read as
// zeros.
void bulk_release_tail(void* memory, size_t bytes, size_t kept);

// A sequence that grows in chunks and never moves what it holds: growing a large one copies
// nothing, items keep their addresses, and the chunks come as bulk memory.
template <class T>
class chunked_sequence {
  static_assert(std::is_trivially_destructible<T>::value, "items are dropped without a call");

 public:
  chunked_sequence() = default;
  chunked_sequence(const chunked_sequence&) = delete;
  chunked_sequence& operator=(const chunked_sequence&) = delete;
  ~chunked_sequence() { clear(); }

  T* push_back(const T& item) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) grow();
    chunk& last = chunks_.back();
    return new (last.items + last.used++) T(item);
  }
  template <class Visit>
  void for_each(Visit visit) const {
    for (const chunk& held : chunks_) {
      for (size_t i = 0; i < held.used; ++i) visit(held.items[i]);
    }
  }
  // visit(first, count) for each chunk's items, which lie one after the other, in order.
  template <class Visit>
  void for_each_run(Visit visit) const {
    for (const chunk& held : chunks_) {
      if (held.used != 0) visit(static_cast<const T*>(held.items), held.used);
    }
  }
  // Up to wanted items in a row (at least one), as many as the last chunk has room for; *got
  // tells how many.
  T* push_run(const T& item, size_t wanted, size_t* got) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) grow();
    chunk& last = chunks_.back();
    *got = std::min(wanted, last.capacity - last.used);
    T* first = last.items + last.used;
    for (size_t i = 0; i < *got; ++i) new (first + i) T(item);
    last.used += *got;
    return first;
  }
  bool empty() const { return chunks_.empty(); }
  // Items there is room for in the chunks taken.
  size_t capacity() const {
    size_t items = 0;
    for (const chunk& held : chunks_) items += held.capacity;
    return items;
  }
  // Gives back the pages of the last chunk that hold no item yet: a load that is done leaves
  // most of it unused, since chunks double. Items pushed later fill those pages again.
  void release_unused() {
    if (chunks_.empty()) return;
    const chunk& last = chunks_.back();
    bulk_release_tail(last.items, last.capacity * sizeof(T), last.used * sizeof(T));
  }
  void clear() {
    for (const chunk& held : chunks_) bulk_free(held.items, held.capacity * sizeof(T));
    chunks_.clear();
  }

 private:
  static constexpr size_t kFirstChunk = 64;
  static constexpr size_t kLargestChunk =
      std::max<size_t>(kFirstChunk, (size_t{2} << 20) / sizeof(T));
  struct chunk {
    T* items;
    size_t capacity;
    size_t used;
  };
  void grow() {
    const size_t capacity =
        chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().capacity, kLargestChunk);
    chunks_.push_back({static_cast<T*>(bulk_allocate(capacity * sizeof(T))), capacity, 0});
  }

  std::vector<chunk> chunks_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_BULK_H_
