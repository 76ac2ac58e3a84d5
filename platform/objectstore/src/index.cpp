#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

namespace objectstore {

// One index of one collection. Each indexed element sits in the bucket of its key; the entry
// of an element remembers that key, so taking the element out never asks the element, whose
// member may already have changed. Buckets are unordered vectors: matches are put in the
// collection's insertion order when they are read.
class collection_index {
 public:
  collection_index(const os_collection& owner, const os_index_path& path, uint32_t options)
      : owner_(owner), path_(path), options_(options) {}
  collection_index(const collection_index&) = delete;
  collection_index& operator=(const collection_index&) = delete;
  ~collection_index() { release_all(); }

  const os_index_path& path() const { return path_; }
  uint32_t options() const { return options_; }
  bool is_ordered() const { return (options_ & os_collection::ordered) != 0; }

  // Takes the element's key and enters the index in the element's slot. Nothing when the
  // element is in already.
  void join(void* element);
  // Leaves the index and the element's slot.
  void leave(void* element);
  void release_all();
  // The element's indexed member is about to change (break_link) or has changed (make_link).
  void unkey(void* element);
  void rekey(void* element);
  // The element's slot is being destroyed: the element leaves without being looked at.
  void forget(void* element);

  std::vector<void*> matches(const std::string& key) const;
  // Every keyed element by ascending key; equal keys in insertion order.
  std::vector<void*> walk() const;
  size_t bytes_used() const;

 private:
  using bucket = std::vector<void*>;
  struct entry {
    std::string key;
    size_t bucket_slot = 0;
    // False between break_link and make_link: the element is in no bucket then.
    bool keyed = false;
  };

  const bucket* find_bucket(const std::string& key) const;
  bucket& bucket_of(const std::string& key);
  void put(void* element, entry& where);
  void take(entry& where);
  void append_in_order(const bucket& found, std::vector<void*>& out) const;
  void enroll(void* element);
  void withdraw(void* element);

  const os_collection& owner_;
  const os_index_path& path_;
  uint32_t options_;
  std::unordered_map<void*, entry> entries_;
  std::map<std::string, bucket> ordered_;
  std::unordered_map<std::string, bucket> unordered_;
};

void collection_index::join(void* element) {
  if (entries_.count(element) != 0) return;
  std::string key = path_.key_of(element);
  entry& where = entries_[element];
  where.key = std::move(key);
  put(element, where);
  enroll(element);
}

void collection_index::leave(void* element) {
  auto found = entries_.find(element);
  if (found == entries_.end()) return;
  take(found->second);
  entries_.erase(found);
  withdraw(element);
}

void collection_index::release_all() {
  for (auto& member : entries_) withdraw(member.first);
  entries_.clear();
  ordered_.clear();
  unordered_.clear();
}

void collection_index::unkey(void* element) {
  take(entries_.at(element));
}

void collection_index::rekey(void* element) {
  entry& where = entries_.at(element);
  take(where);
  where.key = path_.key_of(element);
  put(element, where);
}

void collection_index::forget(void* element) {
  auto found = entries_.find(element);
  if (found == entries_.end()) return;
  take(found->second);
  entries_.erase(found);
}

const collection_index::bucket* collection_index::find_bucket(const std::string& key) const {
  if (is_ordered()) {
    auto found = ordered_.find(key);
    return found == ordered_.end() ? nullptr : &found->second;
  }
  auto found = unordered_.find(key);
  return found == unordered_.end() ? nullptr : &found->second;
}

collection_index::bucket& collection_index::bucket_of(const std::string& key) {
  return is_ordered() ? ordered_[key] : unordered_[key];
}

void collection_index::put(void* element, entry& where) {
  bucket& into = bucket_of(where.key);
  where.bucket_slot = into.size();
  where.keyed = true;
  into.push_back(element);
}

void collection_index::take(entry& where) {
  if (!where.keyed) return;
  where.keyed = false;
  bucket& from = bucket_of(where.key);
  void* moved = from.back();
  from[where.bucket_slot] = moved;
  entries_.find(moved)->second.bucket_slot = where.bucket_slot;
  from.pop_back();
  if (!from.empty()) return;
  if (is_ordered()) {
    ordered_.erase(where.key);
  } else {
    unordered_.erase(where.key);
  }
}

void collection_index::append_in_order(const bucket& found, std::vector<void*>& out) const {
  std::vector<std::pair<size_t, void*>> by_slot;
  by_slot.reserve(found.size());
  for (void* element : found) by_slot.emplace_back(owner_.first_slot_of(element), element);
  std::sort(by_slot.begin(), by_slot.end());
  for (const auto& member : by_slot) out.push_back(member.second);
}

std::vector<void*> collection_index::matches(const std::string& key) const {
  std::vector<void*> found;
  if (const bucket* with_key = find_bucket(key)) append_in_order(*with_key, found);
  return found;
}

std::vector<void*> collection_index::walk() const {
  std::vector<void*> found;
  found.reserve(entries_.size());
  for (const auto& with_key : ordered_) append_in_order(with_key.second, found);
  return found;
}

size_t collection_index::bytes_used() const {
  // Per element: its entry node with the key, and its place in a bucket.
  const size_t per_element = sizeof(std::pair<void* const, entry>) + 2 * sizeof(void*);
  const size_t per_key = sizeof(std::pair<const std::string, bucket>) + 3 * sizeof(void*);
  return sizeof(*this) + entries_.size() * per_element + entries_.bucket_count() * sizeof(void*) +
         (ordered_.size() + unordered_.size()) * per_key +
         unordered_.bucket_count() * sizeof(void*);
}

void collection_index::enroll(void* element) {
  os_backptr* slot = path_.backptr_of(element);
  if (slot == nullptr) return;
  if (!slot->indexes_) slot->indexes_ = std::make_unique<std::vector<os_backptr::index_entry>>();
  slot->indexes_->emplace_back(this, element);
}

void collection_index::withdraw(void* element) {
  os_backptr* slot = path_.backptr_of(element);
  if (slot == nullptr || !slot->indexes_) return;
  std::vector<os_backptr::index_entry>& entries = *slot->indexes_;
  entries.erase(std::find(entries.begin(), entries.end(), os_backptr::index_entry(this, element)));
  if (entries.empty()) slot->indexes_.reset();
}

}  // namespace objectstore

using objectstore::collection_index;

void os_collection::index_deleter::operator()(collection_index* index) const {
  delete index;
}

void os_collection::index_insert(void* element) {
  if (element == nullptr) return;
  for (auto& index : indexes_) index->join(element);
}

void os_collection::index_remove(void* element) {
  if (element == nullptr) return;
  for (auto& index : indexes_) index->leave(element);
}

void os_collection::empty_indexes() {
  for (auto& index : indexes_) index->release_all();
}

collection_index* os_collection::find_index(const os_index_path& path) const {
  for (const auto& index : indexes_) {
    if (&index->path() == &path) return index.get();
  }
  return nullptr;
}

void os_collection::add_index(const os_index_path& path, uint32_t options) {
  if (find_index(path)) return;
  touch();
  indexes_.emplace_back(new collection_index(*this, path, options));
  for (void* element : elements()) {
    if (element != nullptr) indexes_.back()->join(element);
  }
}

bool os_collection::has_index(const os_index_path& path) const {
  return find_index(path);
}

void os_collection::drop_index(const os_index_path& path) {
  auto found = std::find_if(indexes_.begin(), indexes_.end(),
                            [&path](const auto& index) { return &index->path() == &path; });
  if (found == indexes_.end()) return;
  touch();
  indexes_.erase(found);
}

std::vector<void*> os_collection::key_matches(const os_index_path& path,
                                              const std::string& key) const {
  if (collection_index* index = find_index(path)) return index->matches(key);
  std::vector<void*> found;
  std::unordered_set<void*> seen;
  for (void* element : elements()) {
    if (element == nullptr || !seen.insert(element).second) continue;
    if (path.key_of(element) == key) found.push_back(element);
  }
  return found;
}

os_collection* os_collection::lookup(const os_index_path& path, const std::string& key) const {
  os_set* found = new os_set;
  for (void* element : key_matches(path, key)) found->add_plain(element);
  return found;
}

void* os_collection::lookup_first(const os_index_path& path, const std::string& key) const {
  std::vector<void*> found = key_matches(path, key);
  return found.empty() ? nullptr : found.front();
}

std::vector<void*> os_collection::ordered_walk(const os_index_path& path) const {
  collection_index* index = find_index(path);
  if (index == nullptr || !index->is_ordered()) {
    throw err_objectstore("no ordered index on " + path.element_type() + " " + path.path());
  }
  return index->walk();
}

void os_collection::rebuild_indexes() {
  if (indexes_.empty()) return;
  empty_indexes();
  for (void* element : elements()) index_insert(element);
}

void os_collection::write_index_definitions(os_image_writer& out) const {
  out.write_varint(indexes_.size());
  for (const auto& index : indexes_) {
    out.write_string(index->path().element_type());
    out.write_string(index->path().path());
    out.write_varint(index->options());
  }
}

std::vector<os_collection::index_definition> os_collection::read_index_definitions(
    os_image_reader& in) {
  std::vector<index_definition> definitions;
  for (uint64_t left = in.read_varint(); left > 0; --left) {
    const std::string element_type = in.read_string();
    const std::string path_text = in.read_string();
    const uint32_t options = static_cast<uint32_t>(in.read_varint());
    const os_index_path* path = os_index_path::find(element_type.c_str(), path_text.c_str());
    if (path == nullptr) {
      throw err_objectstore("an image names the unknown index path " + element_type + " " +
                            path_text);
    }
    definitions.emplace_back(path, options);
  }
  return definitions;
}

void os_collection::replace_indexes(const std::vector<index_definition>& definitions) {
  indexes_.clear();
  for (const index_definition& definition : definitions) {
    if (!find_index(*definition.first)) {
      indexes_.emplace_back(new collection_index(*this, *definition.first, definition.second));
    }
  }
}

size_t os_collection::index_bytes_used() const {
  size_t bytes = indexes_.capacity() * sizeof(void*);
  for (const auto& index : indexes_) bytes += index->bytes_used();
  return bytes;
}

os_backptr::~os_backptr() {
  if (!indexes_) return;
  for (const index_entry& entry : *indexes_) entry.first->forget(entry.second);
}

// Every entry carries its element, so the member's location and its distance to this slot
// are not needed: the element leaves (and later rejoins) every index it is in.
void os_backptr::break_link(const void*, const void*, ptrdiff_t) {
  if (!indexes_) return;
  for (const index_entry& entry : *indexes_) entry.first->unkey(entry.second);
}

void os_backptr::make_link(const void*, const void*, ptrdiff_t) {
  if (!indexes_) return;
  for (const index_entry& entry : *indexes_) entry.first->rekey(entry.second);
}

namespace {

using path_name = std::pair<std::string, std::string>;

// Paths are statics of the element classes' libraries; the registry is built on first use so
// that the order of static initialisation across libraries does not matter.
std::map<path_name, const os_index_path*>& path_registry() {
  static std::map<path_name, const os_index_path*> by_name;
  return by_name;
}

}  // namespace

os_index_path::os_index_path(const char* element_type, const char* path, key_fn key,
                             backptr_fn backptr)
    : element_type_(element_type), path_(path), key_(key), backptr_(backptr) {
  if (!path_registry().emplace(path_name(element_type_, path_), this).second) {
    throw std::logic_error("two index paths registered as " + element_type_ + " " + path_);
  }
}

const os_index_path* os_index_path::find(const char* element_type, const char* path) {
  if (element_type == nullptr || path == nullptr) return nullptr;
  auto found = path_registry().find(path_name(element_type, path));
  return found == path_registry().end() ? nullptr : found->second;
}

namespace os_index_key {

std::string number(int64_t value) {
  // Flipping the sign bit puts negative numbers before positive ones in byte order.
  uint64_t bits = static_cast<uint64_t>(value) ^ (uint64_t{1} << 63);
  std::string key(8, '\0');
  for (int at = 7; at >= 0; --at) {
    key[static_cast<size_t>(at)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return key;
}

std::string text(const char* value) {
  if (value == nullptr) return std::string(1, '\0');
  std::string key(1, '\1');
  key.append(value);
  return key;
}

}  // namespace os_index_key
