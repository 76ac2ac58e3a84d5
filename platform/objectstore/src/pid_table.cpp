#include "pid_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace objectstore {

namespace {

size_t page_size() {
  static const auto size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The bytes mapped for that many entries: whole pages.
size_t mapped_bytes(size_t entries) {
  return (entries * sizeof(allocation*) + page_size() - 1) / page_size() * page_size();
}

size_t pid_hash(uint64_t pid) {
  // The finaliser of MurmurHash3: the identities of one block land far apart.
  pid = (pid ^ (pid >> 33)) * 0xff51afd7ed558ccdull;
  pid = (pid ^ (pid >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return static_cast<size_t>(pid ^ (pid >> 33));
}

}  // namespace

identity_array::identity_array(identity_array&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

identity_array::~identity_array() {
  if (entries_ != nullptr) ::munmap(entries_, mapped_bytes(capacity_));
}

void identity_array::reserve(size_t entries) {
  if (entries <= capacity_) return;
  const size_t bytes = mapped_bytes(entries);
  // Anonymous pages read zero until written: the entries past the size are null.
  void* memory =
      entries_ == nullptr
          ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
          : ::mremap(entries_, mapped_bytes(capacity_), bytes, MREMAP_MAYMOVE);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  entries_ = static_cast<allocation**>(memory);
  capacity_ = bytes / sizeof(allocation*);
}

void identity_array::grow_to(size_t size) {
  if (size <= size_) return;
  reserve(size);
  size_ = size;
}

void identity_array::make_present(size_t from, size_t to) {
  // Below this the faults cost less than the call.
  constexpr size_t kPresentAtLeast = size_t{64} << 10;
  to = std::min(to, size_);
  if (to <= from || (to - from) * sizeof(allocation*) < kPresentAtLeast) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(entries_ + from) & ~(page_size() - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(entries_ + to);
#ifdef MADV_POPULATE_WRITE
  // Where the kernel cannot, the pages fault as they are written.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

size_t pid_table::hashed_slot(uint64_t pid) const {
  const size_t mask = hashed_.size() - 1;
  size_t at = pid_hash(pid) & mask;
  while (hashed_[at].a != nullptr && hashed_[at].pid != pid) at = (at + 1) & mask;
  return at;
}

void pid_table::insert(allocation* a) {
  if (array_ && a->pid >= direct_.size()) {
    if (dense_enough(a->pid, live_ + 1)) {
      grow_array(a->pid);
    } else if (!array_well_used()) {
      to_hashed();
    }
  }
  if (a->pid < direct_.size()) {
    if (direct_[a->pid] == nullptr) {
      ++live_;
      ++direct_live_;
    }
    direct_[a->pid] = a;
    return;
  }
  hash_insert(a);
}

void pid_table::grow_array(uint64_t pid) {
  // Within the room that expect made, if any.
  const size_t grown = pid + 1 + pid / 4;
  const size_t room = direct_.capacity();
  const size_t from = direct_.size();
  direct_.grow_to(room > pid ? std::min(room, grown) : grown);
  direct_.make_present(from, loading_end_);
  if (hashed_used_ != 0) take_from_hash();
}

void pid_table::take_from_hash() {
  for (entry& held : hashed_) {
    if (held.a == nullptr || held.pid >= direct_.size()) continue;
    // A hidden one is shown again by entering it, which the array does without allocating.
    if (held.a == hidden_marker()) {
      --hidden_;
    } else {
      direct_[held.pid] = held.a;
      ++direct_live_;
    }
    held = entry{0, nullptr};
    --hashed_used_;
  }
  // The entries left find their places again past the slots that were freed.
  rehash(hashed_.size());
}

void pid_table::hash_insert(allocation* a) {
  // At most half full, hidden entries counted.
  if (2 * (hashed_used_ + 1) > hashed_.size()) rehash(2 * hashed_.size());
  entry& slot = hashed_[hashed_slot(a->pid)];
  if (slot.a == hidden_marker()) --hidden_;
  if (slot.a == nullptr) ++hashed_used_;
  if (shown(slot.a) == nullptr) ++live_;
  slot = entry{a->pid, a};
}

allocation* pid_table::hidden_marker() {
  static allocation marker;
  return &marker;
}

void pid_table::hide(const allocation* a) {
  if (a->pid < direct_.size()) {
    if (direct_[a->pid] != a) return;
    direct_[a->pid] = nullptr;
    --live_;
    --direct_live_;
    return;
  }
  if (hashed_used_ == 0) return;
  entry& slot = hashed_[hashed_slot(a->pid)];
  if (slot.a != a) return;
  slot.a = hidden_marker();
  --live_;
  ++hidden_;
}

void pid_table::show(allocation* a) {
  if (a->pid >= direct_.size() && hashed_used_ != 0) {
    entry& slot = hashed_[hashed_slot(a->pid)];
    if (slot.a == hidden_marker()) {
      slot.a = a;
      ++live_;
      --hidden_;
      return;
    }
  }
  insert(a);
}

void pid_table::erase(const allocation* a) {
  if (a->pid < direct_.size()) {
    if (direct_[a->pid] != a) return;
    direct_[a->pid] = nullptr;
    --live_;
    --direct_live_;
    // Mostly empty after many releases: the identities that are left go to a hash table.
    if (direct_.size() > kDenseSlack && !dense_enough(direct_.size() / 4, direct_live_)) {
      to_hashed();
    }
    return;
  }
  if (hashed_used_ == 0) return;
  const size_t mask = hashed_.size() - 1;
  size_t hole = hashed_slot(a->pid);
  if (hashed_[hole].a == hidden_marker()) {
    hashed_[hole].a = const_cast<allocation*>(a);
    ++live_;
    --hidden_;
  }
  if (hashed_[hole].a != a) return;
  // Backward-shift deletion keeps every probe sequence whole without tombstones.
  for (size_t next = (hole + 1) & mask; hashed_[next].a != nullptr; next = (next + 1) & mask) {
    const size_t home = pid_hash(hashed_[next].pid) & mask;
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      hashed_[hole] = hashed_[next];
      hole = next;
    }
  }
  hashed_[hole] = entry{0, nullptr};
  --live_;
  --hashed_used_;
  if (hashed_.size() > 16 && 8 * hashed_used_ < hashed_.size()) rehash(hashed_.size() / 2);
}

void pid_table::expect(uint64_t highest) {
  // Room ahead costs address space only until it is used, and the array leaves it behind
  // when the identities turn out sparse. A damaged file may name any number.
  // With a quarter more, so that the objects this process goes on to make, in identities
  // after those of the others, mostly find the array big enough without moving it.
  if (array_ && highest < kMostExpected) {
    direct_.reserve(highest + 1 + highest / 4);
    loading_end_ = std::max<size_t>(loading_end_, highest + 1);
  }
}

void pid_table::rehash(size_t capacity) {
  std::vector<entry> old(capacity, entry{0, nullptr});
  old.swap(hashed_);
  const size_t mask = hashed_.size() - 1;
  for (const entry& held : old) {
    if (held.a == nullptr) continue;
    size_t at = pid_hash(held.pid) & mask;
    while (hashed_[at].a != nullptr) at = (at + 1) & mask;
    hashed_[at] = held;
  }
}

void pid_table::to_hashed() {
  const identity_array direct(std::move(direct_));
  array_ = false;
  size_t capacity = hashed_.size();
  while (capacity < 2 * (hashed_used_ + direct_live_ + 1)) capacity *= 2;
  if (capacity != hashed_.size()) rehash(capacity);
  // They come in again, counted as they enter.
  live_ -= direct_live_;
  direct_live_ = 0;
  for (allocation* a : direct) {
    if (a != nullptr) hash_insert(a);
  }
}

}  // namespace objectstore
