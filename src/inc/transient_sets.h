// The transient sets that members of the build graph answer: each is new, and the caller
// deletes it. Code that can throw while it holds one owns it by scope
// (std::unique_ptr<os_set> set(&answer());) or walks it with taken<T>().
#ifndef KY_TRANSIENT_SETS_H_
#define KY_TRANSIENT_SETS_H_

#include <cassert>
#include <memory>
#include <vector>

#include "objectstore/collection.h"
#include "objectstore/database.h"

namespace ky_sets {

// A new empty set in the transient database; the caller owns it.
inline os_set& newTransientSet() {
  return os_set::create(os_database::get_transient_database());
}

// A new transient set of the set's members, sized for them; the caller owns it.
inline os_set& transientCopyOf(const os_set& set) {
  os_set& copy = newTransientSet();
  copy.change_rep(set.cardinality(), os_rep(7, set.cardinality()), 0);
  copy |= set;
  return copy;
}

// The members of a new set, which is deleted, also when copying them out throws.
// Requires: set is a transient set the caller owns, never a collection of a persistent object.
template <class T>
std::vector<T*> taken(os_set& set) {
  assert(os_database::of(&set)->is_transient());
  const std::unique_ptr<os_set> owned(&set);
  std::vector<T*> members;
  for (void* element : owned->elements()) members.push_back(static_cast<T*>(element));
  return members;
}

// The members of a collection the caller keeps, as they are now: a walk over them may change
// the collection.
template <class T>
std::vector<T*> membersOf(const os_collection& set) {
  std::vector<T*> members;
  for (void* element : set.elements()) members.push_back(static_cast<T*>(element));
  return members;
}

}  // namespace ky_sets

#endif  // KY_TRANSIENT_SETS_H_
