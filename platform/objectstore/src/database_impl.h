// The in-memory side of an open database: its segments, its roots and its allocations.
#ifndef OBJECTSTORE_DATABASE_IMPL_H_
#define OBJECTSTORE_DATABASE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "allocation.h"
#include "bulk.h"
#include "object_arena.h"
#include "objectstore/database.h"
#include "pid_table.h"
#include "store.h"

namespace objectstore {

class database_impl;

class segment_impl {
 public:
  segment_impl(database_impl* database, uint32_t number)
      : handle(this), database(database), number(number) {}
  os_segment handle;
  database_impl* database;
  uint32_t number;
  std::string comment;
  size_t bytes = 0;
  uint32_t allocations = 0;
  bool live = true;
};

class root_impl {
 public:
  root_impl(database_impl* database, std::string name)
      : handle(this), database(database), name(std::move(name)) {}
  os_database_root handle;
  database_impl* database;
  const std::string name;
  void* value = nullptr;
  const os_typespec* type = nullptr;
  bool live = true;
};

// The roots of a database by name, live or not. A program asks for roots by name at nearly
// every object it makes (class extents and counters are roots): a lookup hashes the name and
// takes no copy of it. The table owns its roots.
class root_table {
 public:
  root_impl* find(std::string_view name) const {
    root_impl*& recent = recent_[recent_slot(name.data())];
    if (recent != nullptr && recent->name == name) return recent;
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return nullptr;
    recent = found->second.get();
    return recent;
  }
  // The root of that name, made (not live) when there was none.
  root_impl& get_or_make(database_impl* database, const std::string& name) {
    if (root_impl* held = find(name)) return *held;
    auto made = std::make_unique<root_impl>(database, name);
    made->live = false;
    root_impl& root = *made;
    by_name_.emplace(std::string_view(root.name), std::move(made));
    return root;
  }
  void erase(std::string_view name) {
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return;
    for (root_impl*& recent : recent_) {
      if (recent == found->second.get()) recent = nullptr;
    }
    by_name_.erase(found);
  }
  template <class Visit>
  void for_each(Visit visit) const {
    for (const auto& entry : by_name_) visit(entry.second.get());
  }
  std::vector<root_impl*> in_name_order() const;

 private:
  // Callers ask with the same few texts again and again, most of them literals: the root found
  // last for the address of a name answers when its name is the one asked for, without a hash
  // of the name or a walk of its bucket.
  static constexpr size_t kRecent = 16;
  static size_t recent_slot(const char* name) {
    return (reinterpret_cast<uintptr_t>(name) >> 3) % kRecent;
  }

  // Each key views its root's own name.
  std::unordered_map<std::string_view, std::unique_ptr<root_impl>> by_name_;
  mutable root_impl* recent_[kRecent] = {};
};

class database_impl {
 public:
  // The transient database.
  database_impl();
  database_impl(std::string path, std::unique_ptr<store> backing);
  ~database_impl();

  os_database handle;
  // Numbers the openings of the process from 1 (0 for the transient database), never twice:
  // references name their database by it, since a closed database's address and its
  // identities serve the databases opened after it.
  const uint64_t opening;
  std::string path;
  std::unique_ptr<store> backing;  // null for the transient database
  uint64_t generation = 0;
  std::map<uint32_t, std::unique_ptr<segment_impl>> segments;
  root_table roots;
  pid_table by_pid;
  object_arena arena{this};
  // The counts of its allocations whose count is not the one their size implies
  // (allocation::count).
  std::unordered_map<const allocation*, uint32_t> odd_counts;
  // A failed refresh could not be taken back: the objects in memory cannot be trusted, and the
  // database is closed.
  bool broken = false;

  bool transient() const { return backing == nullptr; }
  allocation* find_pid(uint64_t pid) const { return by_pid.find(pid); }
  uint64_t next_pid();
  uint32_t next_segment_number();
  allocation* new_allocation();
  // Up to wanted fresh records one after the other, at least one; *got tells how many. Those
  // left unused go back through drop_unused_allocations.
  allocation* new_allocations(size_t wanted, size_t* got);
  void drop_unused_allocations(allocation* first, size_t count);
  void drop_allocation(allocation* a);
  // The memory of the allocation records, in use or free, and of the counts beside them. A
  // node of the map: its key, its value, the link, and a bucket.
  size_t record_bytes() const {
    return pool_.capacity() * sizeof(allocation) + free_records_.capacity() * sizeof(allocation*) +
           odd_counts.size() * 4 * sizeof(void*);
  }
  segment_impl* segment(uint32_t number) const;

  // Loads what the store holds beyond this process's generation; true when there was any.
  // The holders of objects outside the heap must then be told: the objects other processes
  // deleted are freed. A failure leaves every object as it was, or, when even that fails,
  // sets broken.
  bool refresh();
  // Loads everything the store holds; once, at open. Gives back what the read no longer needs.
  void load();

 private:
  chunked_sequence<allocation> pool_;
  void apply_changes(uint64_t since);

  std::vector<allocation*> free_records_;
  uint64_t pid_next_ = 0;
  uint64_t pid_limit_ = 0;
  // The size of the next block reserved: it grows while this process keeps using its blocks up.
  uint64_t pid_block_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_DATABASE_IMPL_H_
