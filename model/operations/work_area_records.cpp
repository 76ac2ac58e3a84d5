// The work area and its records: the WorkArea request record makes a work area of a release
// and places its branch point; WorkArea and WorkAreaView replies carry it back.
#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::FieldText;
using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::Rule;

// The work area's versions take their SIDs from its name, and it is found by its name.
void checkWorkArea(const WorkArea* record) {
  if (FieldText<sizeof(record->name)>(record->name).empty()) {
    ky_transfer::refuse(WorkArea::kName, "name", "a work area needs a name");
  }
}

WorkArea* checked(WorkArea* record) {
  checkWorkArea(record);
  return record;
}

const char* branchPointSID(const QZCWorkArea* workArea) {
  const QZCOVersion* branchPoint = workArea->_get_osrelBranchPointId();
  return branchPoint != nullptr ? branchPoint->_get_SID() : nullptr;
}

// The fields that WorkArea and WorkAreaView share, at the same offsets.
template <class Record>
void putWorkArea(const QZCWorkArea* workArea, Record* record) {
  putId(record->id, workArea);
  if (const QZCTrack* track = workArea->_get_osrelTrackId()) {
    putId(record->trackUserId, track->_get_osrelUserId());
    putText(record->trackState, track->_get_state());
  }
  putId(record->osrelTrackId, workArea->_get_osrelTrackId());
  putId(record->osrelLevelId, workArea->_get_osrelLevelId());
  putId(record->osrelReleaseId, workArea->_get_osrelReleaseId());
  putText(record->name, workArea->_get_name());
  if (const QZCRelease* release = workArea->_get_osrelReleaseId()) {
    putText(record->releaseName, release->_get_name());
  }
  putText(record->branchPointSID, branchPointSID(workArea));
}

}  // namespace

QZCWorkArea::QZCWorkArea(WorkArea* record, QZCRelease* release)
    : QZCWorkArea(checked(record), release, CheckedRecord{}) {}

// The work area belongs to its release before the record is read, so that the branch point is
// looked up there.
QZCWorkArea::QZCWorkArea(WorkArea* record, QZCRelease* release, CheckedRecord) {
  ky_transfer::constructFromRecord(
      [&] {
        _set_osrelReleaseId(release);
        copyFromStruct(record);
        QZCWorkAreaInit();
      },
      [&] {
        _set_osrelBranchPointId(nullptr);
        _set_osrelLevelId(nullptr);
        _set_osrelTrackId(nullptr);
        _set_osrelReleaseId(nullptr);
      });
}

// The user, release and display fields are not read. A branch-point SID that finds no version
// of the release keeps the branch point; an empty one clears it.
void QZCWorkArea::copyFromStruct(WorkArea* record) {
  checkWorkArea(record);
  putId(record->id, this);
  ky_transfer::setText(this, &QZCWorkArea::_set_name, record->name);
  ky_transfer::relink(Rule::kB, this, &QZCWorkArea::_get_osrelTrackId,
                      &QZCWorkArea::_set_osrelTrackId, record->osrelTrackId);
  ky_transfer::relink(Rule::kB, this, &QZCWorkArea::_get_osrelLevelId,
                      &QZCWorkArea::_set_osrelLevelId, record->osrelLevelId);
  FieldText<sizeof(record->branchPointSID)> sid(record->branchPointSID);
  if (sid.empty()) {
    _set_osrelBranchPointId(nullptr);
  } else {
    setBranchPoint(sid.value());
  }
}

void QZCWorkArea::copyToStruct(WorkArea* record) {
  KY_WRITER_ENTRY("QZCWorkArea::copyToStruct", record);
  ky_transfer::clear(record);
  putWorkArea(this, record);
  KY_WRITER_EXIT("QZCWorkArea::copyToStruct", record);
}

void QZCWorkArea::copyToViewStruct(WorkAreaView* view) {
  KY_WRITER_ENTRY("QZCWorkArea::copyToViewStruct", view);
  ky_transfer::clear(view);
  putWorkArea(this, view);
  if (const QZCRelease* release = _get_osrelReleaseId()) {
    putText(view->releaseDevelopmentMode, release->_get_developmentMode());
    putText(view->releaseProcess, release->_get_process());
  }
  KY_WRITER_EXIT("QZCWorkArea::copyToViewStruct", view);
}

// From the latest version back along the chain to the first frozen one, as long as the walk
// stays in this work area; the level members of fix tracks refer to it.
QZCOVersion* QZCWorkArea::getLatestFrozenOVersion() {
  KY_TRACE("Entering getLatestFrozenOVersion() for %s", ky_trace::textOr(_get_name()));
  QZCOVersion* candidate = getLatestOVersion();
  while (candidate != nullptr && !candidate->isFrozen(nullptr) &&
         candidate->_get_osrelWorkAreaId() == this) {
    candidate = candidate->_get_osrelPreviousId();
  }
  if (candidate != nullptr &&
      (!candidate->isFrozen(nullptr) || candidate->_get_osrelWorkAreaId() != this)) {
    candidate = nullptr;
  }
  KY_TRACE("Exiting QZCWorkArea::getLatestFrozenOVersion() with OVer at %s.",
           ky_trace::textOr(candidate != nullptr ? candidate->_get_SID() : nullptr));
  return candidate;
}
