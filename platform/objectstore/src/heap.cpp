#include "heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <system_error>

#include "bulk.h"
#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"
#include "poison.h"

namespace objectstore {

namespace {

// Below this, the allocator's own memory is cheaper than a mapping.
const size_t kBulkThreshold = size_t{1} << 20;

// The alignment that an object in a block needs. A class's alignment divides its size, so
// the lowest bit of the size bounds it; texts and blocks get what operator new gives.
size_t arena_alignment(const allocation* a) {
  const size_t most = alignof(std::max_align_t);
  if (a->type->is_raw() || a->size == 0) return most;
  return std::min<size_t>(most, a->size & (~size_t{a->size} + 1));
}

size_t extent_of(const allocation* a) {
  return a->size == 0 ? 1 : a->size;
}

// Identities for images of allocations as they stand.
class writer_context : public image_context {
 public:
  // keep_released: a pointer at a released allocation is written as the allocation's
  // identity, as the stored image still has it until the release is committed.
  writer_context(const allocation* subject, bool for_storage, bool keep_released = false,
                 bool side_by_side = false)
      : subject_(subject),
        for_storage_(for_storage),
        keep_released_(keep_released),
        side_by_side_(side_by_side) {}

  stored_address identify(const void* address) override {
    stored_address where;
    const address_index& index = the_heap().by_address;
    allocation* target = side_by_side_ ? index.find_unhinted(address) : index.find(address);
    if (target == nullptr) {
      if (for_storage_) {
        throw err_objectstore(std::string("a persistent ") + subject_->type->get_name() +
                              " points at transient memory");
      }
      where.transient = address;
      return where;
    }
    // A pointer left at a released allocation is stored as null: the target is gone.
    if (for_storage_ && target->released && !keep_released_) return where;
    // A before-image stays in this process, where the other database stays open.
    if (!for_storage_ && target->segment->database != subject_->segment->database) {
      where.transient = address;
      return where;
    }
    where.database = &target->segment->database->handle;
    where.pid = target->pid;
    where.offset = static_cast<uint32_t>(static_cast<const char*>(address) - target->address);
    return where;
  }
  void* locate(const stored_address&, const os_typespec*, bool) override { return nullptr; }
  os_database* home() override { return &subject_->segment->database->handle; }

 private:
  const allocation* subject_;
  bool for_storage_;
  bool keep_released_;
  bool side_by_side_;
};

}  // namespace

heap::heap()
    : checking(std::getenv("OS_CHECK_WRITES") != nullptr &&
               std::strcmp(std::getenv("OS_CHECK_WRITES"), "0") != 0) {}

heap& the_heap() {
  // Never destroyed: objects of other libraries may release memory during process exit.
  static heap* instance = new heap;
  return *instance;
}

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

arena_block::arena_block(char* base, size_t size, size_t expected_members)
    : base(base), size(size), first_of_slice_((size >> kSliceShift) + 1, 0) {
  // Without a guess, about as many members as slices: objects are rarely much smaller.
  if (expected_members == 0) expected_members = first_of_slice_.size();
  starts_.reserve(expected_members);
  members_.reserve(expected_members);
}

void arena_block::enter(allocation* a) {
  const size_t start = static_cast<size_t>(a->address - base);
  const size_t end = start + extent_of(a);
  const uint32_t member = static_cast<uint32_t>(members_.size());
  starts_.push_back(static_cast<uint32_t>(start));
  members_.push_back(a);
  // A slice that begins in the gap before a keeps the member before it.
  for (; next_slice_ << kSliceShift < end; ++next_slice_) {
    first_of_slice_[next_slice_] =
        next_slice_ << kSliceShift >= start || member == 0 ? member : member - 1;
  }
}

size_t arena_block::member_at(size_t offset) const {
  size_t member = first_of_slice_[offset >> kSliceShift];
  while (member + 1 < starts_.size() && starts_[member + 1] <= offset) ++member;
  return member;
}

void arena_block::leave(const allocation* a) {
  members_[member_at(static_cast<size_t>(a->address - base))] = nullptr;
}

allocation* arena_block::find(const void* address) const {
  const size_t offset = static_cast<size_t>(static_cast<const char*>(address) - base);
  if (offset >= used || members_.empty()) return nullptr;
  const size_t member = member_at(offset);
  allocation* a = members_[member];
  if (a == nullptr || offset < starts_[member] || offset >= starts_[member] + extent_of(a)) {
    return nullptr;
  }
  return a;
}

object_arena::~object_arena() {
  drop_prepared();
  while (!blocks_.empty()) retire(blocks_.back().get());
}

bool object_arena::place(allocation* a) {
  const size_t size = extent_of(a);
  if (size > kLargestBlock / 8) return false;
  const size_t alignment = arena_alignment(a);
  size_t start = current_ ? (current_->used + alignment - 1) / alignment * alignment : 0;
  if (current_ == nullptr || start + size > current_->size) {
    start_block(size);
    start = 0;
  }
  a->address = current_->base + start;
  a->in_arena = true;
  current_->used = start + size;
  ++current_->live;
  return true;
}

void object_arena::start_block(size_t at_least) {
  close_current();
  const size_t size = std::max(next_size_, at_least);
  next_size_ = std::min(2 * next_size_, kLargestBlock);
  char* base;
  if (size == kLargestBlock) {
    base = take_prepared();
    prepare_next();
  } else {
    base = static_cast<char*>(map_pages(size));
  }
  // Objects of a load are mostly alike: the last block tells how many the next one holds, and
  // a little room more spares its tables a doubling.
  const size_t expected =
      bytes_per_member_ == 0 ? 0 : size / bytes_per_member_ + size / bytes_per_member_ / 16 + 16;
  blocks_.push_back(std::make_unique<arena_block>(base, size, expected));
  current_ = blocks_.back().get();
  the_heap().by_address.insert_block(current_);
}

// The kernel clears the pages of the next block while this thread fills the current one.
void object_arena::prepare_next() {
  try {
    prepared_ = std::async(std::launch::async, map_pages, kLargestBlock);
  } catch (const std::system_error&) {
    // No thread to spare: the next block is mapped when it is needed.
  }
}

char* object_arena::take_prepared() {
  if (!prepared_.valid()) return static_cast<char*>(map_pages(kLargestBlock));
  return static_cast<char*>(prepared_.get());
}

void object_arena::drop_prepared() {
  if (!prepared_.valid()) return;
  try {
    unmap_pages(prepared_.get(), kLargestBlock);
  } catch (const std::bad_alloc&) {
    // It never came.
  }
}

void object_arena::close_current() {
  if (current_ == nullptr) return;
  arena_block* block = current_;
  current_ = nullptr;
  const size_t members = block->members();
  if (members != 0) bytes_per_member_ = std::max<size_t>(1, block->used / members);
  block->sealed = true;
  if (block->live == 0) retire(block);
}

void object_arena::seal() {
  close_current();
  drop_prepared();
  next_size_ = kFirstBlock;
}

void object_arena::release(allocation* a) {
  arena_block* block = the_heap().by_address.block_of(a->address);
  a->in_arena = false;
  // A stale pointer into a released object is then caught as it would be in memory of
  // its own.
  OS_POISON(a->address, extent_of(a));
  if (--block->live == 0 && block->sealed) retire(block);
}

void object_arena::retire(arena_block* block) {
  if (block == current_) current_ = nullptr;
  the_heap().by_address.erase_block(block);
  OS_UNPOISON(block->base, block->size);
  unmap_pages(block->base, block->size);
  auto found = std::find_if(blocks_.begin(), blocks_.end(),
                            [block](const auto& held) { return held.get() == block; });
  blocks_.erase(found);
}

namespace {

size_t pid_hash(uint64_t pid) {
  // The finaliser of MurmurHash3: the identities of one block land far apart.
  pid = (pid ^ (pid >> 33)) * 0xff51afd7ed558ccdull;
  pid = (pid ^ (pid >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return static_cast<size_t>(pid ^ (pid >> 33));
}

}  // namespace

size_t pid_table::hashed_slot(uint64_t pid) const {
  const size_t mask = hashed_.size() - 1;
  size_t at = pid_hash(pid) & mask;
  while (hashed_[at].a != nullptr && hashed_[at].pid != pid) at = (at + 1) & mask;
  return at;
}

void pid_table::insert(allocation* a) {
  if (dense_ && a->pid >= direct_.size()) {
    if (dense_enough(a->pid, live_ + 1)) {
      // Within the room that expect made, if any.
      const size_t grown = a->pid + 1 + a->pid / 4;
      const size_t room = direct_.capacity();
      direct_.resize(room > a->pid ? std::min(room, grown) : grown, nullptr);
    } else {
      to_hashed();
    }
  }
  if (!dense_) {
    hash_insert(a);
    return;
  }
  if (direct_[a->pid] == nullptr) ++live_;
  direct_[a->pid] = a;
}

void pid_table::hash_insert(allocation* a) {
  // At most half full, hidden entries counted.
  if (2 * (live_ + hidden_ + 1) > hashed_.size()) rehash(2 * hashed_.size());
  entry& slot = hashed_[hashed_slot(a->pid)];
  if (slot.a == hidden_marker()) --hidden_;
  if (shown(slot.a) == nullptr) ++live_;
  slot = entry{a->pid, a};
}

allocation* pid_table::hidden_marker() {
  static allocation marker;
  return &marker;
}

void pid_table::hide(const allocation* a) {
  if (dense_) {
    if (a->pid >= direct_.size() || direct_[a->pid] != a) return;
    direct_[a->pid] = nullptr;
    --live_;
    return;
  }
  entry& slot = hashed_[hashed_slot(a->pid)];
  if (slot.a != a) return;
  slot.a = hidden_marker();
  --live_;
  ++hidden_;
}

void pid_table::show(allocation* a) {
  if (!dense_) {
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
  if (dense_) {
    if (a->pid >= direct_.size() || direct_[a->pid] != a) return;
    direct_[a->pid] = nullptr;
    --live_;
    // Mostly empty after many releases: the identities that are left go to a hash table.
    if (direct_.size() > kDenseSlack && !dense_enough(direct_.size() / 4, live_)) to_hashed();
    return;
  }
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
  if (hashed_.size() > 16 && 8 * (live_ + hidden_) < hashed_.size()) rehash(hashed_.size() / 2);
}

void pid_table::expect(uint64_t highest) {
  // Room ahead costs address space only until it is used, and the array leaves it behind
  // when the identities turn out sparse. A damaged file may name any number.
  // With a quarter more, so that the objects this process goes on to make, in identities
  // after those of the others, mostly find the array big enough without moving it.
  if (dense_ && highest < kMostExpected) direct_.reserve(highest + 1 + highest / 4);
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
  size_t capacity = 16;
  while (capacity < 2 * (live_ + 1)) capacity *= 2;
  std::vector<allocation*> direct;
  direct.swap(direct_);
  dense_ = false;
  hashed_.assign(capacity, entry{0, nullptr});
  live_ = 0;
  for (allocation* a : direct) {
    if (a != nullptr) hash_insert(a);
  }
}

bool take_memory(allocation* a) {
  char* memory = nullptr;
  bool zeroed = false;
  if (a->size <= slab_heap::kLargest) {
    memory = the_heap().slabs.take(a->size, &zeroed);
    a->in_slab = memory != nullptr;
  }
  if (memory == nullptr) {
    memory = static_cast<char*>(::operator new(a->size == 0 ? 1 : a->size, std::nothrow));
  }
  if (memory == nullptr) return false;
  // A slot never taken before holds zeros already.
  if (!zeroed) std::memset(memory, 0, a->size);
  a->address = memory;
  return true;
}

void free_memory(allocation* a) {
  if (a->in_arena) {
    a->segment->database->arena.release(a);
  } else if (a->in_slab) {
    the_heap().slabs.give_back(a);
  } else {
    ::operator delete(a->address);
  }
}

bool address_index::covers(const allocation* a, uintptr_t at) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
  return at >= start && at < start + (a->size == 0 ? 1 : a->size);
}

uintptr_t address_index::first_page(const allocation* a) {
  return reinterpret_cast<uintptr_t>(a->address) >> kPageShift;
}

uintptr_t address_index::last_page(const allocation* a) {
  uintptr_t size = a->size == 0 ? 1 : a->size;
  return (reinterpret_cast<uintptr_t>(a->address) + size - 1) >> kPageShift;
}

uint16_t address_index::start_in(uintptr_t page, const allocation* a) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
  if (start >> kPageShift != page) return 0;
  return static_cast<uint16_t>(start & ((uintptr_t{1} << kPageShift) - 1));
}

size_t address_index::bytes_used() const {
  // A node of the map holds its key, its page and the link to the next node; the map adds a
  // bucket pointer per bucket.
  size_t bytes = pages_.bucket_count() * sizeof(void*) + blocks_.capacity() * sizeof(void*);
  for (const auto& held : pages_) {
    bytes += sizeof(void*) + sizeof(held) + held.second.starts.capacity() * sizeof(uint16_t) +
             held.second.members.capacity() * sizeof(allocation*);
  }
  return bytes;
}

void address_index::insert(allocation* a) {
  if (a->in_arena) {
    block_of(a->address)->enter(a);
    return;
  }
  if (a->in_slab) {
    slabs_->enter(a);
    return;
  }
  for (uintptr_t number = first_page(a); number <= last_page(a); ++number) {
    page& list = pages_[number];
    const uint16_t start = start_in(number, a);
    const size_t at = static_cast<size_t>(
        std::upper_bound(list.starts.begin(), list.starts.end(), start) - list.starts.begin());
    list.starts.insert(list.starts.begin() + at, start);
    list.members.insert(list.members.begin() + at, a);
  }
}

void address_index::erase(allocation* a) {
  if (a == last_found_) last_found_ = nullptr;
  if (a->in_arena) {
    block_of(a->address)->leave(a);
    return;
  }
  if (a->in_slab) {
    slabs_->leave(a);
    return;
  }
  for (uintptr_t number = first_page(a); number <= last_page(a); ++number) {
    auto found = pages_.find(number);
    if (found == pages_.end()) continue;
    page& list = found->second;
    const uint16_t start = start_in(number, a);
    size_t at = static_cast<size_t>(
        std::lower_bound(list.starts.begin(), list.starts.end(), start) - list.starts.begin());
    for (; at < list.members.size() && list.starts[at] == start; ++at) {
      if (list.members[at] != a) continue;
      list.starts.erase(list.starts.begin() + at);
      list.members.erase(list.members.begin() + at);
      break;
    }
    if (list.members.empty()) pages_.erase(found);
  }
}

arena_block* address_index::block_of(const void* address, bool hinted) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // A load enters and a commit releases objects of one block after another.
  if (hinted && last_block_ != nullptr && at >= reinterpret_cast<uintptr_t>(last_block_->base) &&
      at < reinterpret_cast<uintptr_t>(last_block_->base) + last_block_->size) {
    return last_block_;
  }
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), at,
                                [](uintptr_t at, const arena_block* block) {
                                  return at < reinterpret_cast<uintptr_t>(block->base);
                                });
  if (after == blocks_.begin()) return nullptr;
  arena_block* block = *(after - 1);
  if (at >= reinterpret_cast<uintptr_t>(block->base) + block->size) return nullptr;
  if (hinted) last_block_ = block;
  return block;
}

void address_index::insert_block(arena_block* block) {
  auto after = std::upper_bound(
      blocks_.begin(), blocks_.end(), block,
      [](const arena_block* a, const arena_block* b) { return a->base < b->base; });
  blocks_.insert(after, block);
}

void address_index::erase_block(arena_block* block) {
  if (last_block_ == block) last_block_ = nullptr;
  blocks_.erase(std::find(blocks_.begin(), blocks_.end(), block));
}

allocation* address_index::find(const void* address, bool hinted) const {
  if (address == nullptr) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (hinted && last_found_ != nullptr && covers(last_found_, at)) return last_found_;
  // A block's memory holds nothing but its own objects, and so does a slab's.
  if (!blocks_.empty()) {
    if (const arena_block* block = block_of(address, hinted)) return block->find(address);
  }
  allocation* in_slot;
  if (slabs_->find(address, &in_slot, hinted)) {
    if (hinted && in_slot != nullptr) last_found_ = in_slot;
    return in_slot;
  }
  if (pages_.empty()) return nullptr;
  auto found = pages_.find(at >> kPageShift);
  if (found == pages_.end()) return nullptr;
  const page& list = found->second;
  const uint16_t offset = static_cast<uint16_t>(at & ((uintptr_t{1} << kPageShift) - 1));
  auto after = std::upper_bound(list.starts.begin(), list.starts.end(), offset);
  if (after == list.starts.begin()) return nullptr;
  allocation* a = list.members[static_cast<size_t>(after - list.starts.begin()) - 1];
  if (!covers(a, at)) return nullptr;
  if (hinted) last_found_ = a;
  return a;
}

allocation* address_index::starting_at(const void* address) const {
  allocation* a = find(address);
  return a != nullptr && a->address == address ? a : nullptr;
}

allocation* heap::find(const void* address) const {
  return by_address.find(address);
}

void heap::enter(allocation* a) {
  by_address.insert(a);
}

void heap::leave(allocation* a) {
  by_address.erase(a);
}

void heap::notify_invalidation(uint64_t aborted) {
  for (auto& listener : invalidation_listeners) listener(aborted);
}

namespace {

void append_image_with(const allocation* a, writer_context& context, std::string& out) {
  if (a->type->is_raw()) {
    out.append(a->address, a->size);
    return;
  }
  os_image_writer writer(&context, &out);
  size_t element_size = a->type->get_size();
  for (uint32_t i = 0; i < a->count; ++i) a->type->write(a->address + i * element_size, writer);
}

}  // namespace

void append_image(const allocation* a, bool for_storage, std::string& out, bool side_by_side) {
  writer_context context(a, for_storage, false, side_by_side);
  append_image_with(a, context, out);
}

std::string image_of(const allocation* a, bool for_storage) {
  std::string image;
  append_image(a, for_storage, image);
  return image;
}

bool matches_stored_image(const allocation* a) {
  writer_context context(a, true, true);
  std::string image;
  try {
    append_image_with(a, context, image);
  } catch (const err_objectstore&) {
    // It points at memory that no stored image can name.
    return false;
  }
  return image_hash(image.data(), image.size()) == the_heap().stored_hash(a);
}

uint64_t image_hash(const char* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

void image_loader::fill(allocation* a, const char* data, size_t size, bool in_place) {
  home_ = a->segment->database;
  foreign_miss_ = false;
  if (a->type->is_raw()) {
    if (size != a->size) throw err_objectstore("damaged image: a block of the wrong size");
    std::memcpy(a->address, data, size);
  } else {
    os_image_reader in(this, data, size);
    size_t element_size = a->type->get_size();
    for (uint32_t i = 0; i < a->count; ++i) a->type->read(a->address + i * element_size, in);
    if (!in.at_end()) {
      throw err_objectstore(std::string("damaged image: a ") + a->type->get_name() +
                            " holds more than its members");
    }
  }
  if (stored_ && the_heap().checking) {
    if (side_by_side_) {
      hashes_.emplace_back(a, image_hash(data, size));
    } else {
      the_heap().set_stored_hash(a, image_hash(data, size));
    }
  }
  if (in_place) filled_in_place_.push_back(a);
  if (foreign_miss_) foreign_misses_.emplace_back(a, std::string(data, size));
}

std::vector<std::pair<allocation*, std::string>> image_loader::take_foreign_misses() {
  return std::move(foreign_misses_);
}

image_loader* image_loader::outermost_ = nullptr;

image_loader::image_loader(database_impl* home, bool stored) : home_(home), stored_(stored) {
  if (stored_ && outermost_ == nullptr) outermost_ = this;
}

image_loader::image_loader(const image_loader& lead, side_by_side_tag)
    : home_(lead.home_), stored_(lead.stored_), side_by_side_(true), pid_limit_(lead.pid_limit_) {}

image_loader::~image_loader() {
  if (outermost_ == this) outermost_ = nullptr;
}

// While an image is filled early, the database another pointer names may be in the middle of
// its own load (opened by this one, or opening it), so its objects are named in the fill that
// follows, once every database of the load has placed its objects.
bool image_loader::defer_elsewhere() {
  if (horizon_ == kNoHorizon) return false;
  beyond_horizon_ = true;
  return true;
}

bool image_loader::fill_early(allocation* a, const char* data, size_t size, uint64_t horizon) {
  const size_t deferred = collections_.size();
  horizon_ = horizon;
  beyond_horizon_ = false;
  try {
    fill(a, data, size, false);
  } catch (...) {
    horizon_ = kNoHorizon;
    throw;
  }
  horizon_ = kNoHorizon;
  if (!beyond_horizon_) return true;
  // The second fill defers them again.
  for (size_t i = deferred; i < collections_.size(); ++i) deferred_.erase(collections_[i]);
  collections_.resize(deferred);
  return false;
}

bool image_loader::fill_apart(allocation* a, const char* data, size_t size) {
  // Every identity is placed: only the pointers into other databases are left for later.
  return fill_early(a, data, size, kNoHorizon - 1);
}

image_loader::results image_loader::take_results() {
  results taken{std::move(collections_), std::move(hashes_)};
  collections_.clear();
  deferred_.clear();
  hashes_.clear();
  return taken;
}

void image_loader::take_over(results&& from) {
  for (os_collection* collection : from.collections) defer_chunks(collection);
  for (const auto& hash : from.hashes) the_heap().set_stored_hash(hash.first, hash.second);
}

void image_loader::finish() {
  if (outermost_ != nullptr && outermost_ != this && stored_) {
    outermost_->collections_.insert(outermost_->collections_.end(), collections_.begin(),
                                    collections_.end());
    outermost_->filled_in_place_.insert(outermost_->filled_in_place_.end(),
                                        filled_in_place_.begin(), filled_in_place_.end());
    collections_.clear();
    deferred_.clear();
    filled_in_place_.clear();
    return;
  }
  for (os_collection* collection : collections_) collection->rebuild_indexes();
  for (allocation* a : filled_in_place_) {
    if (a->released || a->type->is_raw()) continue;
    for (uint32_t i = 0; i < a->count; ++i) {
      os_backptr* slot = a->type->backptr_of(a->address + i * a->type->get_size());
      if (slot == nullptr) break;
      slot->break_link(nullptr, nullptr, 0);
      slot->make_link(nullptr, nullptr, 0);
    }
  }
  collections_.clear();
  deferred_.clear();
  filled_in_place_.clear();
}

stored_address image_loader::identify(const void*) {
  throw err_internal("an image loader asked to identify an address");
}

void* image_loader::locate(const stored_address& where, const os_typespec* expected, bool element) {
  if (where.transient != nullptr) {
    if (stored_) refuse(where, "is an address of another process");
    return const_cast<void*>(where.transient);
  }
  const bool at_home = where.database == nullptr || where.database->impl() == home_;
  if (at_home && where.pid >= pid_limit_) refuse(where, "names an identity never handed out");
  if (at_home && where.pid > horizon_) {
    beyond_horizon_ = true;
    return nullptr;
  }
  database_impl* database = at_home ? home_ : where.database->impl();
  allocation* target = database->find_pid(where.pid);
  // The target was removed since the image was stored: the pointer reads as null. In another
  // database it may also be one that this process has not loaded yet.
  if (target == nullptr) {
    if (!at_home) foreign_miss_ = true;
    return nullptr;
  }
  if (stored_) check_target(target, where, expected, element);
  return target->address + where.offset;
}

// A few compares per pointer: the texts of an error are only made when one is found.
void image_loader::check_target(const allocation* target, const stored_address& where,
                                const os_typespec* expected, bool element) const {
  const size_t extent = target->size == 0 ? 1 : target->size;
  if (where.offset >= extent) {
    refuse(where, "lies outside its target of " + std::to_string(target->size) + " bytes");
  }
  // Most pointers name offset 0, which needs no division.
  const bool inside = where.offset != 0;
  if (element && inside &&
      (target->type->is_raw() || where.offset % target->type->get_size() != 0)) {
    refuse(where, std::string("names the inside of a ") + target->type->get_name());
  }
  if (expected == nullptr) return;
  const os_typespec* type = target->type;
  if (expected->is_raw()) {
    if (type != expected) {
      refuse(where, std::string("names a ") + type->get_name() + " where a " +
                        expected->get_name() + " block belongs");
    }
    if (expected == os_typespec::get_char() &&
        std::memchr(target->address + where.offset, '\0', target->size - where.offset) == nullptr) {
      refuse(where, "names a text without a terminator");
    }
    return;
  }
  if (type->is_raw() || !type->is_a(expected)) {
    refuse(where, std::string("names a ") + type->get_name() + " where a " + expected->get_name() +
                      " belongs");
  }
  if (inside && where.offset % type->get_size() != 0) {
    refuse(where, std::string("names the inside of a ") + type->get_name());
  }
}

void image_loader::refuse(const stored_address& where, const std::string& what) const {
  std::string pointer = "a pointer";
  if (where.transient == nullptr) {
    pointer +=
        " to object " + std::to_string(where.pid) + " at offset " + std::to_string(where.offset);
    if (where.database != nullptr) pointer += std::string(" of ") + where.database->get_pathname();
  }
  throw err_objectstore("damaged image: " + pointer + " " + what);
}

bool image_loader::defer_indexes(os_collection* collection) {
  return defer_chunks(collection);
}

bool image_loader::defer_chunks(os_collection* collection) {
  if (deferred_.insert(collection).second) collections_.push_back(collection);
  return true;
}

}  // namespace objectstore
