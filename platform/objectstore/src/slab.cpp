#include "slab.h"

#include <sys/mman.h>

#include <algorithm>

#include "heap.h"
#include "poison.h"

namespace objectstore {

namespace {

// Under the address sanitizer each slot keeps poisoned bytes after its allocation, so that a
// read past an object's end is caught as it would be after memory of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kRedzone = 16;
#else
constexpr size_t kRedzone = 0;
#endif

constexpr size_t kGrain = 16;

}  // namespace

struct slab_heap::slab {
  char* base = nullptr;
  // 0 while the slab holds no slots.
  uint32_t slot_size = 0;
  // 2^32 / slot_size rounded up: an offset in the slab times it, shifted, is the offset's
  // slot, exactly for offsets below 2^16, without a division.
  uint32_t reciprocal = 0;
  uint32_t slots = 0;
  uint32_t size_class = 0;
  // Slots given out and not given back.
  uint32_t taken = 0;
  // The slots from here on were never given out since the slab was cut into slots.
  uint32_t untouched_from = 0;
  // Among its class's slabs with room.
  bool listed = false;
  std::vector<uint32_t> given_back;
  std::vector<allocation*> members;

  bool has_room() const { return !given_back.empty() || untouched_from < slots; }
  uint32_t slot_of(const void* address) const {
    const uint64_t offset = static_cast<uint64_t>(static_cast<const char*>(address) - base);
    return static_cast<uint32_t>((offset * reciprocal) >> 32);
  }
};

struct slab_heap::region {
  char* base = nullptr;
  std::unique_ptr<slab[]> slabs{new slab[kSlabsPerRegion]};
  // Slabs handed out so far, from the first.
  size_t cut = 0;

  bool holds(uintptr_t at) const {
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    return at >= start && at < start + kSlabsPerRegion * kSlabBytes;
  }
};

slab_heap::slab_heap() {
  // Steps that grow with the size keep the room lost to rounding near a tenth.
  for (size_t size = kGrain; size <= 256; size += kGrain) slot_sizes_.push_back(size);
  for (size_t size = 320; size <= 1024; size += 64) slot_sizes_.push_back(size);
  for (size_t size = 1280; size < kLargest + kRedzone + 256; size += 256) {
    slot_sizes_.push_back(size);
  }
  current_.assign(slot_sizes_.size(), nullptr);
  with_room_.resize(slot_sizes_.size());
}

slab_heap::~slab_heap() {
  // Memory mapped later at the same addresses must not read as poisoned.
  for (const auto& held : regions_) {
    OS_UNPOISON(held->base, kSlabsPerRegion * kSlabBytes);
    ::munmap(held->base, kSlabsPerRegion * kSlabBytes);
  }
}

size_t slab_heap::class_of(size_t size) {
  if (size <= 256) return (size + kGrain - 1) / kGrain - 1;
  if (size <= 1024) return 16 + (size - 256 + 63) / 64 - 1;
  return 28 + (size - 1024 + 255) / 256 - 1;
}

char* slab_heap::take(size_t size, bool* zeroed) {
  const size_t size_class = class_of(std::max<size_t>(size, 1) + kRedzone);
  slab* s = current_[size_class];
  if (s == nullptr || !s->has_room()) {
    s = slab_with_room(size_class);
    if (s == nullptr) return nullptr;
    current_[size_class] = s;
  }
  uint32_t slot;
  *zeroed = s->given_back.empty();
  if (!*zeroed) {
    slot = s->given_back.back();
    s->given_back.pop_back();
  } else {
    slot = s->untouched_from++;
  }
  ++s->taken;
  char* at = s->base + size_t{slot} * s->slot_size;
  OS_UNPOISON(at, std::max<size_t>(size, 1));
  return at;
}

slab_heap::slab* slab_heap::slab_with_room(size_t size_class) {
  std::vector<slab*>& candidates = with_room_[size_class];
  while (!candidates.empty()) {
    slab* s = candidates.back();
    candidates.pop_back();
    s->listed = false;
    // An entry may be left from before the slab emptied and was cut anew.
    if (s->slot_size == slot_sizes_[size_class] && s->has_room()) return s;
  }
  slab* s = fresh_slab();
  if (s == nullptr) return nullptr;
  s->slot_size = static_cast<uint32_t>(slot_sizes_[size_class]);
  s->reciprocal = static_cast<uint32_t>(((uint64_t{1} << 32) + s->slot_size - 1) / s->slot_size);
  s->slots = static_cast<uint32_t>(kSlabBytes / s->slot_size);
  s->size_class = static_cast<uint32_t>(size_class);
  s->taken = 0;
  s->untouched_from = 0;
  s->members.assign(s->slots, nullptr);
  return s;
}

slab_heap::slab* slab_heap::fresh_slab() {
  if (!empty_.empty()) {
    slab* s = empty_.back();
    empty_.pop_back();
    return s;
  }
  region* cutting = nullptr;
  for (const auto& held : regions_) {
    if (held->cut < kSlabsPerRegion) cutting = held.get();
  }
  if (cutting == nullptr) {
    const size_t bytes = kSlabsPerRegion * kSlabBytes;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    OS_POISON(memory, bytes);
    auto made = std::make_unique<region>();
    made->base = static_cast<char*>(memory);
    cutting = made.get();
    const uintptr_t base = reinterpret_cast<uintptr_t>(made->base);
    const auto at =
        std::upper_bound(region_bases_.begin(), region_bases_.end(), base) - region_bases_.begin();
    region_bases_.insert(region_bases_.begin() + at, base);
    regions_.insert(regions_.begin() + at, std::move(made));
  }
  slab* s = &cutting->slabs[cutting->cut];
  s->base = cutting->base + cutting->cut * kSlabBytes;
  ++cutting->cut;
  return s;
}

slab_heap::slab* slab_heap::slab_of(const void* address, bool hinted) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  region* r = hinted ? last_region_ : nullptr;
  if (r == nullptr || !r->holds(at)) {
    const auto after = std::upper_bound(region_bases_.begin(), region_bases_.end(), at);
    if (after == region_bases_.begin()) return nullptr;
    r = regions_[static_cast<size_t>(after - region_bases_.begin()) - 1].get();
    if (!r->holds(at)) return nullptr;
    if (hinted) last_region_ = r;
  }
  return &r->slabs[(at - reinterpret_cast<uintptr_t>(r->base)) >> kSlabShift];
}

void slab_heap::enter(allocation* a) {
  slab* s = slab_of(a->address);
  s->members[s->slot_of(a->address)] = a;
}

void slab_heap::leave(const allocation* a) {
  slab* s = slab_of(a->address);
  s->members[s->slot_of(a->address)] = nullptr;
}

void slab_heap::give_back(const allocation* a) {
  slab* s = slab_of(a->address);
  s->given_back.push_back(s->slot_of(a->address));
  --s->taken;
  OS_POISON(a->address, s->slot_size);
  // The slab of the class keeps its memory, which the class's next allocations take.
  if (s == current_[s->size_class]) return;
  if (s->taken == 0) {
    retire(s);
  } else if (!s->listed) {
    with_room_[s->size_class].push_back(s);
    s->listed = true;
  }
}

void slab_heap::retire(slab* emptied) {
  ::madvise(emptied->base, kSlabBytes, MADV_DONTNEED);
  emptied->slot_size = 0;
  emptied->slots = 0;
  emptied->listed = false;
  std::vector<uint32_t>().swap(emptied->given_back);
  std::vector<allocation*>().swap(emptied->members);
  empty_.push_back(emptied);
}

bool slab_heap::find(const void* address, allocation** found, bool hinted) const {
  const slab* s = slab_of(address, hinted);
  if (s == nullptr) return false;
  *found = nullptr;
  if (s->slot_size == 0) return true;
  const uint32_t slot = s->slot_of(address);
  if (slot >= s->slots) return true;
  allocation* a = s->members[slot];
  const char* at = static_cast<const char*>(address);
  if (a != nullptr && at < a->address + std::max<uint32_t>(a->size, 1)) *found = a;
  return true;
}

size_t slab_heap::slot_size_of(const allocation* a) const {
  return slab_of(a->address, false)->slot_size;
}

slab_heap::overhead slab_heap::measure_overhead() const {
  overhead measured;
  measured.table_bytes = slot_sizes_.capacity() * sizeof(size_t) +
                         region_bases_.capacity() * sizeof(uintptr_t) +
                         empty_.capacity() * sizeof(slab*);
  for (const auto& held : regions_) {
    measured.table_bytes += sizeof(region) + kSlabsPerRegion * sizeof(slab);
    for (size_t at = 0; at < held->cut; ++at) {
      const slab& s = held->slabs[at];
      measured.table_bytes +=
          s.given_back.capacity() * sizeof(uint32_t) + s.members.capacity() * sizeof(allocation*);
      if (s.slot_size != 0) {
        measured.idle_slot_bytes += size_t{s.untouched_from - s.taken} * s.slot_size;
      }
    }
  }
  for (const auto& candidates : with_room_) {
    measured.table_bytes += candidates.capacity() * sizeof(slab*);
  }
  return measured;
}

}  // namespace objectstore
