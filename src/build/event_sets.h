// What the event sources share: the transient sets of the graph's members, and the part at the
// far end of an information object.
#ifndef KY_BUILD_EVENT_SETS_H_
#define KY_BUILD_EVENT_SETS_H_

#include <vector>

#include "adlink.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "text_helpers.h"
#include "transient_sets.h"

namespace ky_event {

using ky_sets::membersOf;
using ky_sets::newTransientSet;
using ky_sets::taken;

using ky_text::orEmpty;

// The part an input information object leads to, as the object version sees it.
inline KYPart* inputOf(QZBTransformedByInfo* info, QZCOVersion* ov) {
  TransByInfo2Input* link = info->_get_pInput();
  return link != nullptr ? static_cast<KYPart*>(link->_get_adTarget(ov)) : nullptr;
}

inline KYPart* outputOf(QZBGeneratesInfo* info) {
  GenInfo2Output* link = info->_get_pOutput();
  return link != nullptr ? static_cast<KYPart*>(link->_get_adTarget(nullptr)) : nullptr;
}

// The information objects that an event's links lead to, in the links' order, each handed to
// take. The event controls them, so each is found in holder, the event's version that ov sees
// (null: the current object version), without looking up the event or its version again.
template <class Info, class Take>
void forEachInfoIn(const os_collection& links, KYVersionClass* holder, QZCOVersion* ov, Take take) {
  for (void* element : links.elements()) {
    if (ADObject* info = static_cast<ADLink*>(element)->targetSeenIn(holder, ov)) {
      take(static_cast<Info*>(info));
    }
  }
}

// The event's output information objects, from version, its version that the current object
// version sees: what getGeneratesInfo holds. Without a version the event's own accessor
// reports the missing version.
template <class Take>
void forEachOutputInfo(QZBuildEvent* event, QZBuildEvent_version* version, Take take) {
  forEachInfoIn<QZBGeneratesInfo>(
      version != nullptr ? version->_get_generates() : event->_get_generates(), version, nullptr,
      take);
}

// The event's input information objects, primary inputs and dependencies, from version, its
// version that ov sees: what getAllTransformedByInfo(ov) holds.
template <class Take>
void forEachInputInfo(QZBuildEvent_version* version, QZCOVersion* ov, Take take) {
  if (version != nullptr)
    forEachInfoIn<QZBTransformedByInfo>(version->_get_translates(), version, ov, take);
}

// How many versions of the event other than the given one name the builder messages.
inline int otherHolders(KYPart* event, const QZBuildEvent_version* version, const QzvBulk* bulk) {
  int holders = 0;
  if (event == nullptr) return holders;
  for (void* element : event->_get_osrelVersions().elements()) {
    auto* other = static_cast<QZBuildEvent_version*>(element);
    if (other != version && other->_get_pBuilderMsgs() == bulk) ++holders;
  }
  return holders;
}

// Fails the build error handler with message 2073 and the event's outputs: an event without a
// builder cannot be built (qzbdecide.cpp).
void reportNoBuilder(QZBuildEvent* event);

}  // namespace ky_event

#endif  // KY_BUILD_EVENT_SETS_H_
