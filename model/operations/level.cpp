// The commit test of a level: unlike a track, a level in test is not yet committed.
#include <cstring>

#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/trace.h"

using ky_text::sameTextNullMatchesNone;

int QZCLevel::isCommitted() {
  const int committed =
      sameTextNullMatchesNone(state, "commit") || sameTextNullMatchesNone(state, "complete") ? 1
                                                                                             : 0;
  KY_TRACE("Level %s is %s commited.", ky_trace::textOr(name), committed ? "" : "NOT");
  return committed;
}
