// The commit test of a track: the work on a defect counts as committed once it is in commit,
// complete or test.
#include <cstring>

#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

bool stateIs(const char* state, const char* expected) {
  return state != nullptr && strcmp(state, expected) == 0;
}

}  // namespace

int QZCTrack::isCommitted() const {
  const int committed =
      stateIs(state, "commit") || stateIs(state, "complete") || stateIs(state, "test") ? 1 : 0;
  KY_TRACE("Track %s is %s commited.", ky_trace::textOr(name), committed ? "" : "NOT");
  return committed;
}
