#include <memory>
#include <mutex>

#include "objectstore/collection.h"
#include "objectstore/exceptions.h"

namespace {

// Callers keep their queries by reference in function-local statics, and some statics'
// destructors still run queries at exit. So queries live for the process: they stay in a
// registry that is never destroyed, which also keeps them reachable for leak checkers.
std::vector<std::unique_ptr<os_coll_query>>& query_registry() {
  static auto* queries = new std::vector<std::unique_ptr<os_coll_query>>;
  return *queries;
}

// Guards query_registry: a query may be made on any thread.
std::mutex& query_registry_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

const os_coll_query& keep(os_coll_query* query) {
  std::lock_guard<std::mutex> hold(query_registry_lock());
  query_registry().emplace_back(query);
  return *query;
}

}  // namespace

os_coll_query::os_coll_query(const char* element_type, const char* text, const os_index_path* path,
                             predicate_fn predicate)
    : element_type_(element_type), text_(text), path_(path), predicate_(predicate) {}

const os_coll_query& os_coll_query::create(const char* element_type, const char* text,
                                           predicate_fn predicate) {
  return keep(new os_coll_query(element_type, text, nullptr, predicate));
}

const os_coll_query& os_coll_query::create_lookup(const char* element_type, const char* text,
                                                  const os_index_path& path, predicate_fn filter) {
  return keep(new os_coll_query(element_type, text, &path, filter));
}

std::vector<void*> os_collection::query_matches(const os_coll_query& query, const void* bound,
                                                bool first_only) const {
  std::vector<void*> candidates;
  if (query.path() != nullptr) {
    if (bound == nullptr) throw err_objectstore("the lookup query " + query.text() + " got no key");
    candidates = key_matches(*query.path(), *static_cast<const std::string*>(bound));
  } else {
    candidates = elements();
  }
  std::vector<void*> found;
  os_coll_query::predicate_fn predicate = query.predicate();
  for (void* element : candidates) {
    if (element == nullptr) continue;
    if (predicate != nullptr && !predicate(element, bound)) continue;
    found.push_back(element);
    if (first_only) break;
  }
  return found;
}

os_collection* os_collection::query(const os_coll_query& query, const void* bound) const {
  os_set* found = new os_set;
  for (void* element : query_matches(query, bound, false)) {
    if (found->admits(element)) found->add_plain(element);
  }
  return found;
}

void* os_collection::query_pick(const os_coll_query& query, const void* bound) const {
  void* found = query_first(query, bound);
  if (found == nullptr) throw err_coll_empty("no element satisfies the query " + query.text());
  return found;
}

void* os_collection::query_first(const os_coll_query& query, const void* bound) const {
  // A scan stops at its first match without copying the elements; a lookup's candidates
  // are few.
  if (query.path() == nullptr) return first_satisfying(query.predicate(), bound);
  std::vector<void*> found = query_matches(query, bound, true);
  return found.empty() ? nullptr : found.front();
}
