// The hand-written members of the versioned test family.
#include "partfamily_records.h"

// The computed summary is the label under another name: reading and writing it through the
// collector reaches the version's hand-written accessors.
char* TPCollector_version::_get_summary() const {
  return _get_label();
}

void TPCollector_version::_set_summary(const char* text) {
  _set_label(text);
}
