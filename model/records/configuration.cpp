// The hand-written members of the configuration classes: the configuration entry's order text
// and the serial counter's segment.
#include <cinttypes>
#include <cstdint>

#include "brisel/database.h"
#include "objectstore/database.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

using ky_trace::textOr;

char* QZCConfig::_get_configOrder() const {
  return _get_name();
}

// A counter's texts always go to its class's unversioned storage, never to the storage of the
// current object version.
QZCVSegment* QZCSequence::_segmentOf(int size) {
  KY_TRACE("QZCSequence::_segmentOf(%d) for %s", size, textOr(classOf()));
  QZCVRoot* pVR = QZCVRoot::get_unversionedRoot(classOf(), 0, db);
  KY_ASSERT(pVR);
  QZCVSegment* segment = pVR != nullptr ? pVR->getSegment(size) : nullptr;
  KY_TRACE("Exiting segmentOf: segment=0x%08" PRIxPTR ")", reinterpret_cast<uintptr_t>(segment));
  return segment;
}
