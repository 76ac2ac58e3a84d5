#include "bulk.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

namespace objectstore {

namespace {

// Below this, the allocator's own memory is cheaper than a mapping.
const size_t kBulkThreshold = size_t{1} << 20;

thread_local page_stock* this_threads_stock = nullptr;
thread_local bool huge_pages_here = false;

const size_t kHugePage = size_t{2} << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Whether the kernel gives huge pages to the regions that ask for them.
bool huge_pages_offered() {
  static const bool offered = [] {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(setting, modes);
    return modes.find("[always]") != std::string::npos ||
           modes.find("[madvise]") != std::string::npos;
  }();
  return offered;
}

// bytes (a multiple of huge pages) of address space on a huge page boundary, asking for huge
// pages, none present yet; null when there is no room. A kernel that gives none leaves the
// region on small pages.
char* map_huge_region(size_t bytes) {
  const size_t spare = kHugePage - page_size();
  void* memory =
      ::mmap(nullptr, bytes + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(memory);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  char* const aligned = start + ((kHugePage - at % kHugePage) % kHugePage);
  const size_t before = static_cast<size_t>(aligned - start);
  if (before != 0) unmap_pages(start, before);
  if (before != spare) unmap_pages(aligned + bytes, spare - before);
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
  return aligned;
}

// The tail of a region past the whole pages that bytes take goes back at once.
void* from_stock(size_t bytes) {
  page_stock* stock = this_threads_stock;
  if (stock == nullptr || bytes > page_stock::kRegion) return nullptr;
  char* region = static_cast<char*>(stock->take());
  if (region == nullptr) return nullptr;
  const size_t kept = (bytes + page_size() - 1) / page_size() * page_size();
  if (kept < page_stock::kRegion) unmap_pages(region + kept, page_stock::kRegion - kept);
  return region;
}

}  // namespace

void* map_pages(size_t bytes) {
  if (void* stocked = from_stock(bytes)) return stocked;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

// Huge pages are made present by touching them rather than with MAP_POPULATE, which holds the
// process's map lock while each is cleared: the opening thread's mappings would wait on it. A
// fault only locks the region it falls in.
void* map_whole_pages(size_t bytes) {
  if (!huge_pages_here || bytes % kHugePage != 0 || !huge_pages_offered()) return map_pages(bytes);
  char* memory = map_huge_region(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  auto* pages = reinterpret_cast<volatile char*>(memory);
  for (size_t offset = 0; offset < bytes; offset += page_size()) pages[offset] = 0;
  return memory;
}

huge_page_scope::huge_page_scope() : before_(huge_pages_here) {
  huge_pages_here = true;
}

huge_page_scope::~huge_page_scope() {
  huge_pages_here = before_;
}

page_stock::page_stock(size_t ready) : ready_(ready), before_(this_threads_stock) {
  this_threads_stock = this;
  try {
    maker_ = std::thread([this] { keep_ready(); });
  } catch (const std::system_error&) {
    // No thread to spare: the pages are mapped as they are needed.
  }
}

page_stock::~page_stock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
  if (maker_.joinable()) maker_.join();
  for (void* region : regions_) unmap_pages(region, kRegion);
  this_threads_stock = before_;
}

page_stock* page_stock::of_this_thread() {
  return this_threads_stock;
}

void* page_stock::take() {
  void* region = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (regions_.empty()) return nullptr;
    region = regions_.back();
    regions_.pop_back();
  }
  wanted_.notify_one();
  return region;
}

void page_stock::keep_ready() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wanted_.wait(lock, [this] { return stopping_ || regions_.size() < ready_; });
    if (stopping_) return;
    lock.unlock();
    void* region = make_region();
    lock.lock();
    if (region == nullptr) return;
    regions_.push_back(region);
  }
}

// The pages are made present by touching them rather than with MAP_POPULATE, which holds the
// process's map lock for the whole region: the owner's own mappings would wait on it meanwhile.
// A fault only locks the region it falls in.
void* page_stock::make_region() {
  void* memory =
      ::mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* pages = static_cast<volatile char*>(memory);
  // Checked now and then: a stock that goes waits for no more than a few pages.
  constexpr size_t kPagesBetweenChecks = 64;
  size_t until_check = kPagesBetweenChecks;
  for (size_t offset = 0; offset < kRegion; offset += page_size()) {
    pages[offset] = 0;
    if (--until_check != 0) continue;
    until_check = kPagesBetweenChecks;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      unmap_pages(memory, kRegion);
      return nullptr;
    }
  }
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
  const size_t page = page_size();
  const size_t first_free = (kept + page - 1) / page * page;
  if (first_free < bytes)
    ::madvise(static_cast<char*>(memory) + first_free, bytes - first_free, MADV_DONTNEED);
}

}  // namespace objectstore
