// What the event sources share: new transient sets, the members of a set taken as a list, and
// the part at the far end of an information object.
#ifndef KY_BUILD_EVENT_SETS_H_
#define KY_BUILD_EVENT_SETS_H_

#include <vector>

#include "objectstore/database.h"
#include "palvox_records.h"

namespace ky_event {

inline os_set& newTransientSet() {
  return os_set::create(os_database::get_transient_database());
}

// The members of a new set, which is deleted.
template <class T>
std::vector<T*> taken(os_set& set) {
  std::vector<T*> members;
  for (void* element : set.elements()) members.push_back(static_cast<T*>(element));
  delete &set;
  return members;
}

// The members of a set the caller keeps.
template <class T>
std::vector<T*> membersOf(const os_set& set) {
  std::vector<T*> members;
  for (void* element : set.elements()) members.push_back(static_cast<T*>(element));
  return members;
}

// The part an input information object leads to, as the object version sees it.
inline KYPart* inputOf(QZBTransformedByInfo* info, QZCOVersion* ov) {
  TransByInfo2Input* link = info->_get_pInput();
  return link != nullptr ? static_cast<KYPart*>(link->_get_adTarget(ov)) : nullptr;
}

inline KYPart* outputOf(QZBGeneratesInfo* info) {
  GenInfo2Output* link = info->_get_pOutput();
  return link != nullptr ? static_cast<KYPart*>(link->_get_adTarget(nullptr)) : nullptr;
}

}  // namespace ky_event

#endif  // KY_BUILD_EVENT_SETS_H_
