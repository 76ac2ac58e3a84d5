#include "heap.h"

#include <cstdlib>
#include <cstring>

#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

namespace objectstore {

namespace {

// Identities for images of allocations as they stand.
class writer_context : public image_context {
 public:
  writer_context(const allocation* subject, bool for_storage)
      : subject_(subject), for_storage_(for_storage) {}

  stored_address identify(const void* address) override {
    stored_address where;
    allocation* target = the_heap().find(address);
    if (target == nullptr) {
      if (for_storage_) {
        throw err_objectstore(std::string("a persistent ") + subject_->type->get_name() +
                              " points at transient memory");
      }
      where.transient = address;
      return where;
    }
    // A pointer left at a released allocation is stored as null: the target is gone.
    if (for_storage_ && target->released) return where;
    where.database = &target->segment->database->handle;
    where.pid = target->pid;
    where.offset = static_cast<uint32_t>(static_cast<const char*>(address) - target->address);
    return where;
  }
  void* locate(const stored_address&) override { return nullptr; }
  os_database* home() override { return &subject_->segment->database->handle; }
  bool defer_indexes(os_collection*) override { return false; }

 private:
  const allocation* subject_;
  bool for_storage_;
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

uintptr_t address_index::first_page(const allocation* a) {
  return reinterpret_cast<uintptr_t>(a->address) >> kPageShift;
}

uintptr_t address_index::last_page(const allocation* a) {
  uintptr_t size = a->size == 0 ? 1 : a->size;
  return (reinterpret_cast<uintptr_t>(a->address) + size - 1) >> kPageShift;
}

void address_index::insert(allocation* a) {
  for (uintptr_t page = first_page(a); page <= last_page(a); ++page) pages_[page].push_back(a);
}

void address_index::erase(allocation* a) {
  for (uintptr_t page = first_page(a); page <= last_page(a); ++page) {
    auto found = pages_.find(page);
    if (found == pages_.end()) continue;
    std::vector<allocation*>& list = found->second;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] != a) continue;
      list[i] = list.back();
      list.pop_back();
      break;
    }
    if (list.empty()) pages_.erase(found);
  }
}

allocation* address_index::find(const void* address) const {
  if (address == nullptr || pages_.empty()) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  auto found = pages_.find(at >> kPageShift);
  if (found == pages_.end()) return nullptr;
  for (allocation* a : found->second) {
    uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
    if (at >= start && at < start + (a->size == 0 ? 1 : a->size)) return a;
  }
  return nullptr;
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

void heap::notify_invalidation() {
  for (auto& listener : invalidation_listeners) listener();
}

void append_image(const allocation* a, bool for_storage, std::string& out) {
  if (a->type->is_raw()) {
    out.append(a->address, a->size);
    return;
  }
  writer_context context(a, for_storage);
  os_image_writer writer(&context, &out);
  size_t element_size = a->type->get_size();
  for (uint32_t i = 0; i < a->count; ++i) a->type->write(a->address + i * element_size, writer);
}

std::string image_of(const allocation* a, bool for_storage) {
  std::string image;
  append_image(a, for_storage, image);
  return image;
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
  if (record_hashes_ && the_heap().checking) a->stored_hash = image_hash(data, size);
  if (in_place) filled_in_place_.push_back(a);
}

void image_loader::finish() {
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
  filled_in_place_.clear();
}

stored_address image_loader::identify(const void*) {
  throw err_internal("an image loader asked to identify an address");
}

void* image_loader::locate(const stored_address& where) {
  if (where.transient != nullptr) return const_cast<void*>(where.transient);
  database_impl* database = where.database ? where.database->impl() : home_;
  allocation* target = database->find_pid(where.pid);
  if (target == nullptr) return nullptr;
  return target->address + where.offset;
}

bool image_loader::defer_indexes(os_collection* collection) {
  collections_.push_back(collection);
  return true;
}

}  // namespace objectstore
