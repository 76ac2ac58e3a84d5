// The persistent sets that a build scope and its entries own: each lives in its owner's
// segment, whose space account books it while it exists.
#ifndef KY_BUILD_OWNED_SETS_H_
#define KY_BUILD_OWNED_SETS_H_

#include "objectstore/database.h"
#include "palvox_records.h"
#include "transient_sets.h"

namespace ky_build {

// A new set in the owner's segment, sized for about expected elements (0: no hint).
inline os_set* newOwnedSet(ADObject* owner, uint32_t expected) {
  QZCVSegment* segment = owner->_segmentOf(0);
  segment->reserve(static_cast<int>(sizeof(os_set)));
  os_set& set = os_set::create(segment->getSegment());
  if (expected != 0) set.change_rep(expected, os_rep(7, expected), 0);
  return &set;
}

// Empties and deletes the owner's set and gives its space back; a null set is ignored.
inline void deleteOwnedSet(ADObject* owner, os_set* set) {
  if (set == nullptr) return;
  set->clear();
  delete set;
  if (QZCVSegment* segment = owner->_segmentOf(0))
    segment->reclaim(static_cast<int>(sizeof(os_set)));
}

using ky_sets::newTransientSet;

}  // namespace ky_build

#endif  // KY_BUILD_OWNED_SETS_H_
