// The collision of a file between a local and an alternate work area, and its three
// resolutions: accepted (the alternate side is copied into the local work area), reconciled
// (the local side was merged by hand) or rejected (the local side stands).
//
// A collision can lack what a resolution reads: a record carries no alternate work area and
// may name no local work area or file, and a work area or file that goes takes itself out of
// its collisions. A resolution that would read what is missing (the local work area and the
// file; to accept, also that work area's release and the file's part) is refused with 8 and
// changes nothing. No alternate work area is not missing: accepting then copies from the
// release.
#include <cstring>

#include "brisel/clock.h"
#include "brisel/copy_context.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "transfer.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

constexpr int kDone = 0;
constexpr int kNotActive = 2;
constexpr int kRefused = 8;

using ky_text::sameTextNullMatchesNone;

const char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->_get_SID() : nullptr;
}

const QZCRelease* releaseOf(const QZCWorkArea* workArea) {
  return workArea != nullptr ? workArea->_get_osrelReleaseId() : nullptr;
}

// What reconciling reads: the local work area, whose latest version counts, and the file.
const char* missingToReconcile(const QZCCollision* collision) {
  if (collision->_get_osrelWorkAreaId() == nullptr) return "local work area";
  if (collision->_get_osrelFileId() == nullptr) return "file";
  return nullptr;
}

// What accepting reads besides: the local work area's release, which names both sides of the
// copy, and the file's part, which is copied.
const char* missingToAccept(const QZCCollision* collision) {
  if (const char* missing = missingToReconcile(collision)) return missing;
  if (releaseOf(collision->_get_osrelWorkAreaId()) == nullptr) return "release";
  if (collision->_get_osrelFileId()->_get_osrelPartId() == nullptr) return "part";
  return nullptr;
}

int refused(const char* resolution, const char* missing) {
  KY_TRACE("QZCCollision::%s() refused: the collision has no %s", resolution, missing);
  return kRefused;
}

// The source identifier of the part's version that the object version sees; none when it sees
// no version of the part.
bool sourceSeenIn(const KYPart* part, QZCOVersion* version, int32_t* sourceId) {
  const KYVersionClass* seen = part->latestVersion(version);
  if (seen == nullptr) return false;
  *sourceId = seen->_get_sourceId();
  return true;
}

// The alternate side's version of the part goes into the local work area by the deep copy of
// parts between contexts, read from the alternate work area (the release itself when there is
// none) and written to the local one, build relations included whatever changed. Afterwards
// the local side's latest version of the part names the source that resolved the collision,
// whatever the copy answered.
int copyAlternateSide(QZCCollision* collision) {
  KYPart* part = collision->_get_osrelFileId()->_get_osrelPartId();
  QZCWorkArea* local = collision->_get_osrelWorkAreaId();
  const QZCWorkArea* alternate = collision->_get_osrelAltWorkAreaId();
  const char* releaseName = releaseOf(local)->_get_name();
  const QZCPath* path = part->_get_osrelNuPathId();
  KY_TRACE("About to copy file %s from %s to %s",
           textOr(path != nullptr ? path->_get_name() : nullptr),
           textOr(sidOf(collision->_get_osrelAltVersionId())),
           textOr(sidOf(collision->_get_osrelLocalVersionId())));
  QZCContextData copy(alternate != nullptr ? alternate->_get_name() : nullptr, local->_get_name(),
                      releaseName, releaseName, nullptr);
  copy.setUnconditionalRels(1);
  const int rc = part->deepCopySingle(&copy);
  auto* seen = static_cast<QZCVersion*>(part->latestVersion(local->getLatestOVersion()));
  if (seen != nullptr && seen->isOutput()) part->setBuildStatus(1, 0);
  if (seen != nullptr) collision->_set_resolvedSourceId(seen->_get_sourceId());
  KY_TRACE("File copy completed");
  return rc;
}

}  // namespace

QZCCollision::QZCCollision() {
  _set_resolvedSourceId(0);
  QZCCollisionInit();
}

// Without a part there is nothing to record, so that is refused before anything is made.
QZCCollision::QZCCollision(KYPart* part, QZCWorkArea* localWorkArea, QZCWorkArea* alternateWorkArea,
                           QZCOVersion* localVersion, QZCOVersion* alternateVersion) {
  if (part == nullptr) ky_transfer::refuse("QZCCollision", "part", "no part given");
  _set_state("active");
  setStateActive();
  _set_addDate(now());
  _set_lastUpdate(now());
  _set_resolvedSourceId(0);
  int32_t sourceId = 0;
  if (localVersion != nullptr) {
    _set_osrelLocalVersionId(localVersion);
    if (sourceSeenIn(part, localVersion, &sourceId)) _set_localSourceId(sourceId);
  }
  if (alternateVersion != nullptr) {
    _set_osrelAltVersionId(alternateVersion);
    if (sourceSeenIn(part, alternateVersion, &sourceId)) _set_alternateSourceId(sourceId);
  }
  _set_osrelFileId(part->getFile(localWorkArea));
  _set_osrelWorkAreaId(localWorkArea);
  _set_osrelAltWorkAreaId(alternateWorkArea);
  QZCCollisionInit();
}

int QZCCollision::accept() {
  KY_TRACE("Entering QZCCollision::accept()");
  long rc = kNotActive;
  if (isActive()) {
    const char* missing = missingToAccept(this);
    rc = missing != nullptr ? refused("accept", missing) : copyAlternateSide(this);
    if (rc == kDone) {
      _set_lastUpdate(now());
      setStateAccepted();
    }
  }
  KY_TRACE("Exiting QZCCollision::accept() with rc = %ld", rc);
  return static_cast<int>(rc);
}

// The resolving source is the local side's latest version of the part; a file that is not a
// part, or a part without a version there, leaves the source as it was.
int QZCCollision::reconcile() {
  KY_TRACE("Entering QZCCollision::reconcile()");
  long rc = kNotActive;
  if (isActive()) {
    const char* missing = missingToReconcile(this);
    if (missing != nullptr) {
      rc = refused("reconcile", missing);
    } else {
      _set_lastUpdate(now());
      setStateReconciled();
      int32_t sourceId = 0;
      const KYPart* part = osrelFileId->_get_osrelPartId();
      if (part != nullptr && sourceSeenIn(part, osrelWorkAreaId->getLatestOVersion(), &sourceId)) {
        _set_resolvedSourceId(sourceId);
      }
      rc = kDone;
    }
  }
  KY_TRACE("Exiting QZCCollision::reconcile() with rc = %ld", rc);
  return static_cast<int>(rc);
}

int QZCCollision::reject() {
  KY_TRACE("Entering QZCCollision::reject()");
  long rc = kNotActive;
  if (isActive()) {
    _set_lastUpdate(now());
    setStateRejected();
    _set_resolvedSourceId(localSourceId);
    rc = kDone;
  }
  KY_TRACE("Exiting QZCCollision::reject() with rc = %ld", rc);
  return static_cast<int>(rc);
}

int QZCCollision::isActive() const {
  return sameTextNullMatchesNone(state, "active") ? 1 : 0;
}

int QZCCollision::isAccepted() const {
  return sameTextNullMatchesNone(state, "accept") ? 1 : 0;
}

int QZCCollision::isReconciled() const {
  return sameTextNullMatchesNone(state, "reconcile") ? 1 : 0;
}

int QZCCollision::isRejected() const {
  return sameTextNullMatchesNone(state, "reject") ? 1 : 0;
}

void QZCCollision::setStateActive() {
  _set_state("active");
}

void QZCCollision::setStateAccepted() {
  _set_state("accept");
}

void QZCCollision::setStateReconciled() {
  _set_state("reconcile");
}

void QZCCollision::setStateRejected() {
  _set_state("reject");
}

// Two collisions are the same when they saw the same two sources, whatever else they hold.
int QZCCollision::operator==(const QZCCollision& other) const {
  return localSourceId == other.localSourceId && alternateSourceId == other.alternateSourceId ? 1
                                                                                              : 0;
}
