// Memory for the hash tables of large indexes and collections.
#ifndef OBJECTSTORE_TABLE_ALLOCATOR_H_
#define OBJECTSTORE_TABLE_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace objectstore {

// The hash tables probe linearly and are kept at most seven eighths full: a probe sequence
// mostly ends within the cache line it starts in, and a table holds little more than its keys.
constexpr bool table_holds(size_t keys, size_t capacity) {
  return keys * 8 <= capacity * 7;
}
// The least capacity, a little more, that holds that many keys.
constexpr size_t table_capacity_for(size_t keys) {
  return keys / 7 * 8 + 8;
}

// A lookup in a large hash table lands on a page at random: in huge pages the translations of
// the whole table stay cached, and a lookup costs one memory access instead of that and a walk
// of the page tables.
template <class T>
struct table_allocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t{2} << 20;
  // Below this the table's pages are few enough to stay translated anyway.
  static constexpr size_t kHugeFrom = size_t{4} << 20;

  table_allocator() = default;
  template <class U>
  table_allocator(const table_allocator<U>&) {}  // NOLINT(runtime/explicit)

  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugeFrom) return static_cast<T*>(::operator new(bytes));
    // Mapped with a huge page of slack, of which what lies before the first boundary and after
    // the table goes back. The table's last pages, short of a whole huge page, stay small: a
    // huge page there would hold memory that no entry uses.
    const size_t mapped = extent(bytes) + kHugePage;
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(memory, aligned - start);
    const uintptr_t end = aligned + extent(bytes);
    if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    ::madvise(reinterpret_cast<void*>(aligned), extent(bytes) & ~(kHugePage - 1), MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* memory, size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugeFrom) {
      ::operator delete(memory);
    } else {
      ::munmap(memory, extent(bytes));
    }
  }
  bool operator==(const table_allocator&) const { return true; }
  bool operator!=(const table_allocator&) const { return false; }

 private:
  static constexpr size_t kPage = 4096;
  static size_t extent(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
};

}  // namespace objectstore

#endif  // OBJECTSTORE_TABLE_ALLOCATOR_H_
