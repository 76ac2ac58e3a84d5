// The collision and its records: the Collision request record makes or changes a collision;
// Collision and CollisionView replies carry it back. The alternate work area is not carried.
#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::FieldText;
using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::Rule;
using ky_transfer::setText;

const char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->_get_SID() : nullptr;
}

const QZCRelease* releaseOf(const QZCWorkArea* workArea) {
  return workArea != nullptr ? workArea->_get_osrelReleaseId() : nullptr;
}

// A SID of the file's release; an empty one, or any without a file in a named release, is no
// object version.
template <size_t N>
QZCOVersion* versionOfFile(const QZCFile* file, const char (&field)[N]) {
  const FieldText<N> sid(field);
  const QZCRelease* release = file != nullptr ? file->_get_osrelReleaseId() : nullptr;
  const char* releaseName = release != nullptr ? release->_get_name() : nullptr;
  if (sid.empty() || releaseName == nullptr) return nullptr;
  return QZCOVersion::getBySIDAndRelease(sid.value(), releaseName);
}

// The fields that Collision and CollisionView share, at the same offsets.
template <class Record>
void putCollision(const QZCCollision* collision, Record* record) {
  putId(record->id, collision);
  putId(record->osrelFileId, collision->_get_osrelFileId());
  putId(record->osrelWorkAreaId, collision->_get_osrelWorkAreaId());
  record->localSourceId = collision->_get_localSourceId();
  record->alternateSourceId = collision->_get_alternateSourceId();
  record->resolvedSourceId = collision->_get_resolvedSourceId();
  putText(record->state, collision->_get_state());
  putText(record->addDate, collision->_get_addDate());
  putText(record->lastUpdate, collision->_get_lastUpdate());
  putText(record->localVersionSID, sidOf(collision->_get_osrelLocalVersionId()));
  putText(record->altVersionSID, sidOf(collision->_get_osrelAltVersionId()));
}

}  // namespace

QZCCollision::QZCCollision(Collision* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        QZCCollisionInit();
      },
      [&] {
        _set_osrelWorkAreaId(nullptr);
        _set_osrelFileId(nullptr);
        _set_osrelLocalVersionId(nullptr);
        _set_osrelAltVersionId(nullptr);
      });
}

// Both SIDs are of the release of the file the record names, so the file comes first.
void QZCCollision::copyFromStruct(Collision* record) {
  putId(record->id, this);
  _set_localSourceId(record->localSourceId);
  _set_alternateSourceId(record->alternateSourceId);
  _set_resolvedSourceId(record->resolvedSourceId);
  ky_transfer::relink(Rule::kA, this, &QZCCollision::_get_osrelWorkAreaId,
                      &QZCCollision::_set_osrelWorkAreaId, record->osrelWorkAreaId);
  ky_transfer::relink(Rule::kA, this, &QZCCollision::_get_osrelFileId,
                      &QZCCollision::_set_osrelFileId, record->osrelFileId);
  _set_osrelLocalVersionId(versionOfFile(osrelFileId, record->localVersionSID));
  _set_osrelAltVersionId(versionOfFile(osrelFileId, record->altVersionSID));
  setText(this, &QZCCollision::_set_addDate, record->addDate);
  setText(this, &QZCCollision::_set_lastUpdate, record->lastUpdate);
  setText(this, &QZCCollision::_set_state, record->state);
}

void QZCCollision::copyToStruct(Collision* record) {
  KY_WRITER_ENTRY("QZCCollision::copyToStruct", record);
  ky_transfer::clear(record);
  putCollision(this, record);
  KY_WRITER_EXIT("QZCCollision::copyToStruct", record);
}

void QZCCollision::copyToViewStruct(CollisionView* view) {
  KY_WRITER_ENTRY("QZCCollision::copyToViewStruct", view);
  ky_transfer::clear(view);
  putCollision(this, view);
  putText(view->workAreaName, ky_transfer::nameOf(osrelWorkAreaId));
  if (const QZCRelease* release = releaseOf(osrelWorkAreaId)) {
    putText(view->releaseName, release->_get_name());
    putText(view->releaseProcess, release->_get_process());
  }
  if (osrelFileId != nullptr) {
    putText(view->pathName, ky_transfer::nameOf(osrelFileId->_get_osrelPathId()));
    if (const KYPart* part = osrelFileId->_get_osrelPartId()) {
      putText(view->partTypeName, part->_get_typeName());
    }
  }
  KY_WRITER_EXIT("QZCCollision::copyToViewStruct", view);
}
