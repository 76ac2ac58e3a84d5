// The store behind both hash tables: elements in insertion order, indexed by the hash of
// their keys. Hashing and key equality come from the table that owns it.
#ifndef ULVANE_SRC_KEYED_LIST_H_
#define ULVANE_SRC_KEYED_LIST_H_

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace ulvane {

struct KeyRules {
  std::function<uint32_t(void* key)> hash;
  std::function<void*(void* element)> key;
  std::function<bool(void* a, void* b)> equal;
};

class KeyedList {
 public:
  explicit KeyedList(KeyRules rules) : rules_(std::move(rules)) {}

  // False when an element with an equal key is there.
  bool add(void* element);
  void* find(void* key) const;
  void* remove(void* key);
  // Empties the store, handing each element to `dispose` in order.
  void clear(const std::function<void(void*)>& dispose);

  void* keyOf(void* element) const { return rules_.key(element); }
  size_t size() const { return elements_.size(); }
  void* first();
  void* next();

 private:
  using Position = std::list<void*>::iterator;
  using Bucket = std::vector<Position>;

  Bucket::const_iterator findIn(const Bucket& bucket, void* key) const;

  KeyRules rules_;
  std::list<void*> elements_;
  std::unordered_map<uint32_t, Bucket> buckets_;
  Position cursor_ = elements_.end();  // the element next() returns
};

}  // namespace ulvane

#endif  // ULVANE_SRC_KEYED_LIST_H_
