// What the benchmarks of build graphs share: parts with their first version, compile and link
// events as the server files them, and the stamps a good build leaves (tests/support).
#ifndef KY_BENCH_SUPPORT_BUILD_GRAPH_H_
#define KY_BENCH_SUPPORT_BUILD_GRAPH_H_

#include "palvox_records.h"
#include "qzbfile.h"
#include "qzcversn.h"
#include "support/bench_family.h"
#include "support/good_build.h"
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

using ky_test::built;
using ky_test::seen;

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_BUILD_GRAPH_H_
