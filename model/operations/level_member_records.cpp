// The level member and its records: the LevelMember request record makes a member of a level
// for a track; LevelMember and LevelMemberView replies carry it back.
#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::findById;
using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::refuse;

// A member needs its track and its level, and a fix track's member looks for its version in
// the track's work area: a record that names none of these is refused before anything is made.
LevelMember* checked(LevelMember* record) {
  QZCTrack* track = findById<QZCTrack>(record->osrelTrackId);
  if (track == nullptr) refuse(LevelMember::kName, "osrelTrackId", "no such track");
  if (findById<QZCLevel>(record->osrelLevelId) == nullptr) {
    refuse(LevelMember::kName, "osrelLevelId", "no such level");
  }
  if (track->isFix() && track->_get_osrelWorkAreaId() == nullptr) {
    refuse(LevelMember::kName, "osrelTrackId", "the fix track has no work area");
  }
  return record;
}

const char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->_get_SID() : nullptr;
}

}  // namespace

QZCLevelMember::QZCLevelMember(LevelMember* record)
    : QZCLevelMember(checked(record), CheckedRecord{}) {}

// Nothing is written back into the record: it carries no identifier of the member's own.
QZCLevelMember::QZCLevelMember(LevelMember* record, CheckedRecord) {
  ky_transfer::constructFromRecord(
      [&] {
        QZCTrack* track = findById<QZCTrack>(record->osrelTrackId);
        _set_osrelTrackId(track);
        _set_osrelLevelId(findById<QZCLevel>(record->osrelLevelId));
        ky_transfer::FieldText<sizeof(record->oVersionSID)> sid(record->oVersionSID);
        if (!sid.empty()) {
          _set_osrelOVersionId(
              QZCOVersion::getBySIDAndRelease(sid.value(), track->_get_osrelReleaseId()));
        }
        // Nothing frozen yet: the member refers to no version rather than the latest.
        if (track->isFix()) {
          const QZCOVersion* frozen = track->_get_osrelWorkAreaId()->getLatestFrozenOVersion();
          _set_idSequence(frozen != nullptr ? frozen->_get_sidSequence() : kNoWorkAreaVersion);
        }
        QZCLevelMemberInit();
      },
      [&] {
        _set_osrelOVersionId(nullptr);
        _set_osrelLevelId(nullptr);
        _set_osrelTrackId(nullptr);
      });
}

void QZCLevelMember::copyToStruct(LevelMember* record) {
  KY_WRITER_ENTRY("QZCLevelMember::copyToStruct", record);
  ky_transfer::clear(record);
  putId(record->osrelLevelId, _get_osrelLevelId());
  putId(record->osrelTrackId, _get_osrelTrackId());
  putText(record->oVersionSID, sidOf(_get_osrelOVersionId()));
  KY_WRITER_EXIT("QZCLevelMember::copyToStruct", record);
}

// The work-area version is read only when the track has a work area to find it in.
void QZCLevelMember::copyToViewStruct(LevelMemberView* view) {
  KY_WRITER_ENTRY("QZCLevelMember::copyToViewStruct", view);
  ky_transfer::clear(view);
  putId(view->osrelLevelId, _get_osrelLevelId());
  putId(view->osrelTrackId, _get_osrelTrackId());
  if (const QZCLevel* level = _get_osrelLevelId()) putText(view->levelName, level->_get_name());
  if (const QZCTrack* track = _get_osrelTrackId()) {
    if (const QZCRelease* release = track->_get_osrelReleaseId()) {
      putText(view->releaseName, release->_get_name());
    }
    putText(view->trackName, track->_get_name());
    ky_transfer::putUser(view, track->_get_osrelUserId());
    ky_transfer::putDefect(view, track->_get_osrelDefectId());
    if (track->_get_osrelWorkAreaId() != nullptr) {
      putText(view->workAreaOVersionSID, sidOf(_get_workAreaOVersion()));
    }
  }
  putText(view->oVersionSID, sidOf(_get_osrelOVersionId()));
  KY_WRITER_EXIT("QZCLevelMember::copyToViewStruct", view);
}
