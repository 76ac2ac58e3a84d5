#include "image_loader.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "allocation_image.h"
#include "heap.h"
#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

namespace objectstore {

void image_loader::fill(allocation* a, const char* data, size_t size, bool in_place) {
  home_ = a->segment->database;
  foreign_miss_ = false;
  if (a->type->is_raw()) {
    if (size != a->size) throw err_objectstore("damaged image: a block of the wrong size");
    std::memcpy(a->address, data, size);
  } else {
    os_image_reader in(this, data, size);
    const size_t element_size = a->type->get_size();
    const uint32_t count = a->count();
    for (uint32_t i = 0; i < count; ++i) a->type->read(a->address + i * element_size, in);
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
    : home_(lead.home_), stored_(lead.stored_), side_by_side_(true), pid_limit_(lead.pid_limit_) {
  for (const auto& open : the_heap().databases) {
    std::string name = sibling_name(home_->path, open->path);
    if (!name.empty()) open_siblings_.emplace_back(std::move(name), &open->handle);
  }
}

image_loader::~image_loader() {
  if (outermost_ == this) outermost_ = nullptr;
}

// While an image is filled early, the database another pointer names may be in the middle of
// its own load (opened by this one, or opening it), so its objects are named in the fill that
// follows, once every database of the load has placed its objects. A side-by-side loader fills
// once every object of its read is placed, and so is every object of the databases open before
// it was made: it names those, and leaves the others to its lead, which may have to open them.
os_database* image_loader::sibling(std::string_view name) {
  if (side_by_side_) {
    for (const auto& open : open_siblings_) {
      if (open.first == name) return open.second;
    }
  }
  if (horizon_ == kNoHorizon) return open_sibling(home(), name);
  beyond_horizon_ = true;
  return nullptr;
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
  results taken{std::move(collections_), std::move(hashes_), std::move(foreign_misses_)};
  collections_.clear();
  deferred_.clear();
  hashes_.clear();
  foreign_misses_.clear();
  return taken;
}

void image_loader::take_over(results&& from) {
  for (os_collection* collection : from.collections) defer_chunks(collection);
  for (const auto& hash : from.hashes) the_heap().set_stored_hash(hash.first, hash.second);
  for (auto& miss : from.foreign_misses) foreign_misses_.push_back(std::move(miss));
}

void image_loader::finish() {
  if (outermost_ != nullptr && outermost_ != this && stored_) {
    outermost_->collections_.insert(outermost_->collections_.end(), collections_.begin(),
                                    collections_.end());
    outermost_->filled_in_place_.insert(outermost_->filled_in_place_.end(),
                                        filled_in_place_.begin(), filled_in_place_.end());
    if (!collections_.empty() && rebuild_threads_ == 1) outermost_->rebuild_in_order_ = true;
    collections_.clear();
    deferred_.clear();
    filled_in_place_.clear();
    return;
  }
  os_collection::rebuild_all(collections_, rebuild_in_order_ ? 1 : rebuild_threads_);
  for (allocation* a : filled_in_place_) {
    if (a->released || a->type->is_raw()) continue;
    const uint32_t count = a->count();
    for (uint32_t i = 0; i < count; ++i) {
      os_backptr* slot = a->type->backptr_of(a->address + i * a->type->get_size());
      if (slot == nullptr) break;
      slot->break_link(nullptr, nullptr, 0);
      slot->make_link(nullptr, nullptr, 0);
    }
  }
  collections_.clear();
  deferred_.clear();
  filled_in_place_.clear();
  rebuild_in_order_ = false;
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
  const size_t extent = extent_of(target);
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
