/*
 * Keeps untyped pointers in order in a vector, with cursors that hold an index rather than an
 * iterator. Removing and clearing only forget the pointers; the elements themselves are left to
 * the caller. Unless duplicates are allowed, each insertion scans the collection with the compare
 * function or, without one, by address. A cursor checks its index against the current size at each
 * use, so it outlasts changes but may then stand on another element.
 */
#include "ulvane/rscollection.h"

#include <algorithm>

RSCollection::RSCollection(RSCompareFunction compare) : compare_(compare) {}

// Copies the pointers and not what they point to, so both collections share the elements.
RSCollection::RSCollection(const RSCollection& other)
    : elements_(other.elements_), compare_(other.compare_), allowDups_(other.allowDups_) {}

bool RSCollection::contains(void* element) const {
  return std::any_of(elements_.begin(), elements_.end(), [&](void* held) {
    return compare_ ? compare_(held, element) == 0 : held == element;
  });
}

char RSCollection::add(void* element) {
  return addAsLast(element);
}

char RSCollection::addAsLast(void* element) {
  if (!allowDups_ && contains(element)) return 0;
  elements_.push_back(element);
  return 1;
}

char RSCollection::addAsFirst(void* element) {
  if (!allowDups_ && contains(element)) return 0;
  elements_.insert(elements_.begin(), element);
  return 1;
}

void RSCollection::addAllFrom(const RSCollection& other) {
  // A copy first, so that adding a collection to itself sees a fixed list.
  const std::vector<void*> adding = other.elements_;
  // Going through add() means that elements already held are skipped unless duplicates are
  // allowed.
  for (void* element : adding) add(element);
}

void* RSCollection::removeFirst() {
  if (elements_.empty()) return nullptr;
  void* element = elements_.front();
  elements_.erase(elements_.begin());
  return element;
}

void* RSCollection::removeAt(RSCollection_Cursor* cursor) {
  if (cursor == nullptr || &cursor->collection_ != this || !cursor->isValid()) return nullptr;
  void* element = elements_[cursor->position_];
  // The cursor keeps its index and so stands on the following element. With A, B, C and the cursor
  // at 1, removing B leaves it on C, and a setToNext() after that would skip C.
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(cursor->position_));
  return element;
}

void RSCollection::removeAll() {
  elements_.clear();
}

void* RSCollection::firstElement() const {
  return elements_.empty() ? nullptr : elements_.front();
}

char RSCollection::isEmpty() const {
  return elements_.empty() ? 1 : 0;
}

uint32_t RSCollection::numberOfElements() const {
  return static_cast<uint32_t>(elements_.size());
}

void RSCollection::setAllowDups(char allow) {
  allowDups_ = allow ? 1 : 0;
}

RSCollection_Cursor::RSCollection_Cursor(const RSCollection& collection)
    : collection_(collection) {}

void RSCollection_Cursor::setToFirst() {
  position_ = 0;
}

void RSCollection_Cursor::setToNext() {
  // Stops one past the last index, where an element added later at the end makes the cursor valid
  // again.
  if (isValid()) ++position_;
}

char RSCollection_Cursor::isValid() const {
  return position_ < collection_.elements_.size() ? 1 : 0;
}

void* RSCollection_Cursor::element() const {
  return isValid() ? collection_.elements_[position_] : nullptr;
}
