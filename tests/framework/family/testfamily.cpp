// The hand-written members of the test family's generated classes.
#include "objectstore/database.h"
#include "testfamily_records.h"

// The computed summary is kept simple on purpose: it is the base note itself, so that reading
// and writing it by name shows the hand-written accessors being reached through the base class.
char* TFBase::_get_summary() const {
  return _get_baseNote();
}

void TFBase::_set_summary(const char* text) {
  _set_baseNote(text);
}

// A reference member has no setter; tests fill it through this to store and reload one.
void TFOwner::attachVersionRef(os_reference* reference) {
  os_touch(this);
  versionRef = reference;
}
