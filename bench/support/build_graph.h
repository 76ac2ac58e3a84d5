// What the benchmarks of build graphs share: parts with their first version, compile and link
// events as the server files them, and the stamps a good build leaves.
#ifndef KY_BENCH_SUPPORT_BUILD_GRAPH_H_
#define KY_BENCH_SUPPORT_BUILD_GRAPH_H_

#include "palvox_records.h"
#include "qzbfile.h"
#include "qzcversn.h"
#include "support/bench_family.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace ky_bench {

// A part of the release with its first version in the current object version.
inline KYPart* newMaterializedPart(QZCRelease* release) {
  KYPart* part = newPart(release);
  part->materialize(nullptr, 3);
  return part;
}

// A build event whose file belongs to the release, with its first version in the current
// object version.
inline QZBuildEvent* newEvent(QZCRelease* release) {
  auto* event =
      QZBuildEvent::_create(QZBuildEvent::segmentOf(static_cast<int>(sizeof(QZBuildEvent))));
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(release);
  event->_set_osrelFiles(file);
  event->materialize(nullptr, 3);
  return event;
}

// The version of the part that the current context sees.
inline QZCVersion* seen(KYPart* part) {
  return static_cast<QZCVersion*>(part->latestVersion(nullptr));
}

// What a good build leaves: each information object of the event holds its part's stamp.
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

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_BUILD_GRAPH_H_
