/*
 * Keeps the elements in a linked list for their order and, per hash value, a bucket of iterators
 * into that list for lookup. Adding and removing change both together, which works because list
 * iterators stay valid while other elements come and go. One cursor serves first() and next(), so
 * a second walk started before the first ends takes over its place.
 */
#include "keyed_list.h"

#include <algorithm>

namespace ulvane {

KeyedList::Bucket::const_iterator KeyedList::findIn(const Bucket& bucket, void* key) const {
  return std::find_if(bucket.begin(), bucket.end(),
                      [&](Position held) { return rules_.equal(rules_.key(*held), key); });
}

bool KeyedList::add(void* element) {
  void* key = rules_.key(element);
  if (find(key) != nullptr) return false;
  Position position = elements_.insert(elements_.end(), element);
  buckets_[rules_.hash(key)].push_back(position);
  return true;
}

void* KeyedList::find(void* key) const {
  auto bucket = buckets_.find(rules_.hash(key));
  if (bucket == buckets_.end()) return nullptr;
  auto held = findIn(bucket->second, key);
  return held == bucket->second.end() ? nullptr : **held;
}

void* KeyedList::remove(void* key) {
  auto bucket = buckets_.find(rules_.hash(key));
  if (bucket == buckets_.end()) return nullptr;
  auto held = findIn(bucket->second, key);
  if (held == bucket->second.end()) return nullptr;
  Position position = *held;
  void* element = *position;
  bucket->second.erase(held);
  if (bucket->second.empty()) buckets_.erase(bucket);
  // An iteration that is on this element goes on with the one after it.
  if (cursor_ == position) ++cursor_;
  elements_.erase(position);
  return element;
}

void KeyedList::clear(const std::function<void(void*)>& dispose) {
  std::list<void*> dropped;
  dropped.swap(elements_);
  buckets_.clear();
  // A cursor left on an old element would point into `dropped`, so it is reset before the
  // callbacks run.
  cursor_ = elements_.end();
  for (void* element : dropped) dispose(element);
}

void* KeyedList::first() {
  cursor_ = elements_.begin();
  return next();
}

void* KeyedList::next() {
  if (cursor_ == elements_.end()) return nullptr;
  // The cursor moves on before the element is returned, so the caller may remove that element and
  // still continue.
  return *cursor_++;
}

}  // namespace ulvane
