// The commit test of a level: unlike a track, a level in test is not yet committed.
#include <cstring>

#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

bool stateIs(const char* state, const char* expected) {
  return state != nullptr && strcmp(state, expected) == 0;
}

}  // namespace

int QZCLevel::isCommitted() {
  const int committed = stateIs(state, "commit") || stateIs(state, "complete") ? 1 : 0;
  KY_TRACE("Level %s is %s commited.", ky_trace::textOr(name), committed ? "" : "NOT");
  return committed;
}
