#include "bulk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>

namespace objectstore {

namespace {

// Below this, the allocator's own memory is cheaper than a mapping.
const size_t kBulkThreshold = size_t{1} << 20;

}  // namespace

void* map_pages(size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

void unmap_pages(void* memory, size_t bytes) {
  ::munmap(memory, bytes);
}

void* bulk_allocate(size_t bytes) {
  return bytes < kBulkThreshold ? ::operator new(bytes) : map_pages(bytes);
}

void bulk_free(void* memory, size_t bytes) {
  if (bytes < kBulkThreshold) {
    ::operator delete(memory);
  } else {
    unmap_pages(memory, bytes);
  }
}

void bulk_release_tail(void* memory, size_t bytes, size_t kept) {
  if (bytes < kBulkThreshold) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t first_free = (kept + page - 1) / page * page;
  if (first_free < bytes)
    ::madvise(static_cast<char*>(memory) + first_free, bytes - first_free, MADV_DONTNEED);
}

}  // namespace objectstore
