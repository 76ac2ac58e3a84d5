// The hand-written members of the process-tracking classes: the level member's version of its
// track's work area.
#include <cstdint>

#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

// The member keeps the version's sidSequence in the view root's identifier sequence. 0 stands
// for the work area's latest version, whichever that is when read; kNoWorkAreaVersion for no
// version at all, so that a member whose version was never found does not follow the latest.
QZCOVersion* QZCLevelMember::_get_workAreaOVersion() const {
  QZCTrack* track = _get_osrelTrackId();
  QZCWorkArea* pWA = track != nullptr ? track->_get_osrelWorkAreaId() : nullptr;
  KY_ASSERT(pWA);
  const int32_t sequence = _get_idSequence();
  if (pWA == nullptr || sequence < 0) return nullptr;
  if (sequence == 0) return pWA->getLatestOVersion();
  os_cursor versions(pWA->_get_osrelOVersions());
  for (void* element = versions.first(); versions.more(); element = versions.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (version->_get_sidSequence() == sequence) return version;
  }
  return nullptr;
}

// No version stores kNoWorkAreaVersion, never the 0 that reads back as the latest.
void QZCLevelMember::_set_workAreaOVersion(const QZCOVersion* value) {
  KY_ASSERT(value);
  if (value != nullptr && doAsserts()) {
    const QZCTrack* track = _get_osrelTrackId();
    if (track == nullptr || value->_get_osrelWorkAreaId() != track->_get_osrelWorkAreaId()) {
      assertReport(
          "value->_get_osrelWorkAreaId() == this->_get_osrelTrackId()->_get_osrelWorkAreaId()",
          __FILE__, __LINE__);
    }
  }
  _set_idSequence(value != nullptr ? value->_get_sidSequence() : kNoWorkAreaVersion);
}
