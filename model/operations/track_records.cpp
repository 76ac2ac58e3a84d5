// The track and its records: the Track request record makes or changes a track; Track and
// TrackView replies carry it back.
#include <cstring>

#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::Rule;
using ky_transfer::setText;

// The fields that Track and TrackView share, at the same offsets.
template <class Record>
void putTrack(const QZCTrack* track, Record* record) {
  // Both writers call this after clearing their record. The view's display texts, which need the
  // related objects themselves, are added by copyToViewStruct.
  putId(record->id, track);
  putId(record->osrelWorkAreaId, track->_get_osrelWorkAreaId());
  putId(record->osrelReleaseId, track->_get_osrelReleaseId());
  putId(record->osrelDefectId, track->_get_osrelDefectId());
  putId(record->osrelUserId, track->_get_osrelUserId());
  putText(record->name, track->_get_name());
  putText(record->state, track->_get_state());
  putText(record->target, track->_get_target());
  putText(record->actual, track->_get_actual());
  putText(record->addDate, track->_get_addDate());
  putText(record->lastUpdate, track->_get_lastUpdate());
}

}  // namespace

QZCTrack::QZCTrack(Track* record) {
  // The links and texts are read before QZCTrackInit runs, and a failure in either step leads to
  // the second lambda.
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        QZCTrackInit();
      },
      [&] {
        // This list must match the links made in copyFromStruct: a relationship added there and
        // forgotten here would leave its object pointing at a track that failed to construct.
        _set_osrelReleaseId(nullptr);
        _set_osrelDefectId(nullptr);
        _set_osrelUserId(nullptr);
        _set_osrelWorkAreaId(nullptr);
      });
}

// The configurable fields of the track are not in the record.
void QZCTrack::copyFromStruct(Track* record) {
  // The record is output as well as input here: the caller finds the track's own identifier in it
  // afterwards.
  putId(record->id, this);
  // All four links follow rule B, so a record that names only a new user changes the user and
  // keeps release, defect and work area.
  ky_transfer::relink(Rule::kB, this, &QZCTrack::_get_osrelReleaseId,
                      &QZCTrack::_set_osrelReleaseId, record->osrelReleaseId);
  ky_transfer::relink(Rule::kB, this, &QZCTrack::_get_osrelDefectId, &QZCTrack::_set_osrelDefectId,
                      record->osrelDefectId);
  ky_transfer::relink(Rule::kB, this, &QZCTrack::_get_osrelUserId, &QZCTrack::_set_osrelUserId,
                      record->osrelUserId);
  ky_transfer::relink(Rule::kB, this, &QZCTrack::_get_osrelWorkAreaId,
                      &QZCTrack::_set_osrelWorkAreaId, record->osrelWorkAreaId);
  setText(this, &QZCTrack::_set_name, record->name);
  // Stored as it comes, with no check of the step from the old state. isCommitted and isFix
  // compare this text exactly, so a different spelling makes both answer 0.
  setText(this, &QZCTrack::_set_state, record->state);
  setText(this, &QZCTrack::_set_target, record->target);
  setText(this, &QZCTrack::_set_actual, record->actual);
  setText(this, &QZCTrack::_set_addDate, record->addDate);
  setText(this, &QZCTrack::_set_lastUpdate, record->lastUpdate);
}

void QZCTrack::copyToStruct(Track* record) {
  KY_WRITER_ENTRY("QZCTrack::copyToStruct", record);
  ky_transfer::clear(record);
  putTrack(this, record);
  KY_WRITER_EXIT("QZCTrack::copyToStruct", record);
}

// The view's room for configurable fields stays zero.
void QZCTrack::copyToViewStruct(TrackView* view) {
  KY_WRITER_ENTRY("QZCTrack::copyToViewStruct", view);
  ky_transfer::clear(view);
  putTrack(this, view);
  ky_transfer::putDefect(view, _get_osrelDefectId());
  // Without a release the name stays zero.
  if (const QZCRelease* release = _get_osrelReleaseId()) {
    putText(view->releaseName, release->_get_name());
  }
  ky_transfer::putUser(view, _get_osrelUserId());
  // The SID is two links away, from the track to its work area and on to the branch point. If
  // either is missing, branchPointSID stays zero and the rest of the view is still filled.
  if (const QZCWorkArea* workArea = _get_osrelWorkAreaId()) {
    if (const QZCOVersion* branchPoint = workArea->_get_osrelBranchPointId()) {
      putText(view->branchPointSID, branchPoint->_get_SID());
    }
  }
  KY_WRITER_EXIT("QZCTrack::copyToViewStruct", view);
}

// The comparison is exact: "fix" gives 1, while "Fix", "fixed" and a null state give 0. A track in
// this state is not committed by the test in isCommitted.
int QZCTrack::isFix() const {
  const char* current = _get_state();
  return current != nullptr && std::strcmp(current, "fix") == 0 ? 1 : 0;
}
