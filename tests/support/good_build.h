// What a good build leaves in a build graph, for the suites and the benchmarks that make one
// without building: every information object of an event holds its part's stamp.
#ifndef KY_TESTS_SUPPORT_GOOD_BUILD_H_
#define KY_TESTS_SUPPORT_GOOD_BUILD_H_

#include "palvox_records.h"
#include "qzcversn.h"

namespace ky_test {

// The version of the part that the object version sees (the current context's for null).
inline QZCVersion* seen(KYPart* part, QZCOVersion* ov = nullptr) {
  return static_cast<QZCVersion*>(part->latestVersion(ov));
}

inline void built(QZBuildEvent* event) {
  for (os_collection* links : {&event->_get_translates(), &event->_get_generates()}) {
    for (void* element : links->elements()) {
      auto* info = static_cast<QZBuildInfo*>(static_cast<ADLink*>(element)->_get_adTarget(nullptr));
      auto* toPart = static_cast<ADLink*>(
          info->getAsObject(info->isA("QZBGeneratesInfo") ? "pOutput" : "pInput"));
      auto* part = static_cast<KYPart*>(toPart->_get_adTarget(nullptr));
      static_cast<QZBuildInfo*>(info->materialize(nullptr, 2))
          ->setPartTimeStamp(*seen(part)->_get_lastUpdateTimeStamp());
    }
  }
  event->recalcOutputs();
}

}  // namespace ky_test

#endif  // KY_TESTS_SUPPORT_GOOD_BUILD_H_
