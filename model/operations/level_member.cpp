// Level members made from their objects, and the two lookups of a level's members.
#include <cstring>

#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "transfer.h"
#include "ulvane/asserts.h"

namespace {

// A fix track's member refers to the latest frozen version of the track's work area; when
// nothing is frozen there, or the track has no work area, to no version.
const QZCOVersion* frozenVersionOf(QZCTrack* track) {
  QZCWorkArea* workArea = track->_get_osrelWorkAreaId();
  return workArea != nullptr ? workArea->getLatestFrozenOVersion() : nullptr;
}

bool sameObject(const ADViewRoot* object, const OIDstructure* id) {
  const OIDstructure* own = object->_get_id();
  return own->oid1 == id->oid1 && own->oid1_family == id->oid1_family;
}

}  // namespace

// The level's work area gives the default version; a level without one gives none.
QZCLevelMember::QZCLevelMember(QZCLevel* pLevel, QZCTrack* pTrack, QZCOVersion* version,
                               QZCOVersion* workAreaVersion) {
  KY_ASSERT(pTrack);
  KY_ASSERT(pLevel);
  ky_transfer::constructFromRecord(
      [&] {
        _set_osrelTrackId(pTrack);
        _set_osrelLevelId(pLevel);
        if (version == nullptr && pLevel != nullptr) {
          if (QZCWorkArea* levelArea = pLevel->_get_osrelWorkAreaId()) {
            version = levelArea->getLatestOVersion();
          }
        }
        _set_osrelOVersionId(version);
        if (workAreaVersion != nullptr) {
          _set_workAreaOVersion(workAreaVersion);
        } else if (pTrack != nullptr && pTrack->isFix()) {
          const QZCOVersion* frozen = frozenVersionOf(pTrack);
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

// The track's own members are searched, not the whole extent: a track is in few levels.
// Identifiers match on oid1 and family, as getById matches them.
QZCLevelMember* QZCLevelMember::getByTrackAndLevelId(OIDstructure* trackId, OIDstructure* levelId) {
  if (trackId == nullptr || levelId == nullptr) return nullptr;
  QZCTrack* track = QZCTrack::getById(trackId);
  if (track == nullptr) return nullptr;
  os_cursor members(track->_get_osrelLevelMembers());
  for (void* element = members.first(); members.more(); element = members.next()) {
    auto* member = static_cast<QZCLevelMember*>(element);
    const QZCLevel* level = member->_get_osrelLevelId();
    if (level != nullptr && sameObject(level, levelId)) return member;
  }
  return nullptr;
}

// Members whose track has no work area have no work-area version to match and are skipped.
QZCLevelMember* QZCLevelMember::getByVersionAndLevel(const char* versionName, QZCLevel* pLevel) {
  KY_ASSERT(versionName);
  KY_ASSERT(pLevel);
  if (versionName == nullptr || pLevel == nullptr) return nullptr;
  os_cursor members(pLevel->_get_osrelLevelMembers());
  for (void* element = members.first(); members.more(); element = members.next()) {
    auto* member = static_cast<QZCLevelMember*>(element);
    const QZCTrack* track = member->_get_osrelTrackId();
    if (track == nullptr || track->_get_osrelWorkAreaId() == nullptr) continue;
    const QZCOVersion* version = member->_get_workAreaOVersion();
    const char* sid = version != nullptr ? version->_get_SID() : nullptr;
    if (sid != nullptr && std::strcmp(sid, versionName) == 0) return member;
  }
  return nullptr;
}
