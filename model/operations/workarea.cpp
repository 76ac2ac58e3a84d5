// The work area's own operations: its branch point and version counter, the latest and the
// significant versions of its chain, freezing, the commit test, the collision and build-output
// questions and the lookups by name within a release.
#include <cstring>
#include <functional>
#include <memory>

#include "ebrox/client_channel.h"
#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// "The last build of %s did not succeed."
constexpr int32_t kBuildFailedMessage = 2102;

using ky_text::sameTextNullMatchesNone;

char* releaseNameOf(const QZCWorkArea* workArea) {
  const QZCRelease* release = workArea->_get_osrelReleaseId();
  return release != nullptr ? release->_get_name() : nullptr;
}

const char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->_get_SID() : nullptr;
}

bool sameIdentity(const ADObject* object, const OIDtype* identifier) {
  const OIDstructure& mine = object->_get_OID()->OID;
  return mine.oid1 == identifier->OID.oid1 && mine.oid1_family == identifier->OID.oid1_family;
}

// The first work area of that name that the test accepts; the name index narrows the search.
QZCWorkArea* firstNamed(const char* name, const std::function<bool(const QZCWorkArea*)>& accept) {
  static const os_index_path* namePath = os_index_path::find("QZCWorkArea*", "name");
  if (namePath == nullptr) return nullptr;
  std::unique_ptr<os_collection> matches(
      QZCWorkArea::get_classExtent()->lookup(*namePath, os_index_key::text(name)));
  os_cursor cursor(*matches);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* workArea = static_cast<QZCWorkArea*>(element);
    if (accept(workArea)) return workArea;
  }
  return nullptr;
}

QZCWorkArea* namedInRelease(const char* name, const OIDtype* releaseId) {
  if (name == nullptr || releaseId == nullptr) return nullptr;
  return firstNamed(name, [releaseId](const QZCWorkArea* workArea) {
    const QZCRelease* release = workArea->_get_osrelReleaseId();
    return release != nullptr && sameIdentity(release, releaseId);
  });
}

bool isActive(const void* element, const void* tmp_state) {
  const char* state = static_cast<const QZCCollision*>(element)->_get_state();
  return state != nullptr && strcmp(state, static_cast<const char*>(tmp_state)) == 0;
}

// The part versions of interest never come back null from here: an empty list of object
// versions gives an empty set the caller deletes like any other.
os_set* versionsOfInterest(os_list* versions, int32_t flags) {
  os_set* seen = QZCVersion::getVersionsOfInterest(versions, flags);
  return seen != nullptr ? seen : new os_set;
}

bool isSet(const char* text) {
  return text != nullptr && *text != '\0';
}

}  // namespace

// Files the work area in its class extent; the work-area operations fill it in.
QZCWorkArea::QZCWorkArea() {
  QZCWorkAreaInit();
}

int QZCWorkArea::setBranchPoint(const QZCOVersion& version) {
  _set_osrelBranchPointId(const_cast<QZCOVersion*>(&version));
  return 0;
}

QZCOVersion* QZCWorkArea::setBranchPoint(const char* sid) {
  if (sid == nullptr || *sid == '\0') return nullptr;
  QZCOVersion* version = QZCOVersion::getBySIDAndRelease(sid, osrelReleaseId);
  if (version != nullptr) _set_osrelBranchPointId(version);
  return version;
}

QZCOVersion* QZCWorkArea::getBranchPoint() const {
  return osrelBranchPointId;
}

char* QZCWorkArea::getBranchPointName() const {
  static char none[] = "";
  char* sid = osrelBranchPointId != nullptr ? osrelBranchPointId->getSID() : nullptr;
  return sid != nullptr ? sid : none;
}

int QZCWorkArea::nextVersionSequence() {
  _set_versionSequence(versionSequence + 1);
  return versionSequence;
}

// The greatest version by the versions' order; among equal ones the first met.
QZCOVersion* QZCWorkArea::getLatestOVersion() {
  KY_TRACE("Entering QZCWorkArea::getLatestOVersion()");
  QZCOVersion* latest = nullptr;
  os_cursor cursor(osrelOVersions);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (latest == nullptr || *version > *latest) latest = version;
  }
  if (latest != nullptr) {
    KY_TRACE("The latest SID for workarea %s in release %s is %s.", textOr(name),
             textOr(releaseNameOf(this)), textOr(latest->getSID()));
  } else {
    KY_TRACE("ERROR: Could not find latest OVer for workarea %s in release %s.", textOr(name),
             textOr(releaseNameOf(this)));
  }
  KY_TRACE("Exiting QZCWorkArea::getLatestOVersion() ");
  return latest;
}

// The name index gives the work areas of every release with that name.
QZCWorkArea* QZCWorkArea::getByNameAndRelease(const char* name, const char* releaseName) {
  if (name == nullptr || releaseName == nullptr) return nullptr;
  return firstNamed(name, [releaseName](const QZCWorkArea* workArea) {
    return sameTextNullMatchesNone(releaseNameOf(workArea), releaseName);
  });
}

// The identifier forms compare the release's oid1 and oid1_family only.
QZCWorkArea* QZCWorkArea::getByNameAndRelease(const char* name, const OIDtype* releaseId) {
  return namedInRelease(name, releaseId);
}

QZCWorkArea* QZCWorkArea::getByNameAndRelease(const char* name, OIDstructure releaseId) {
  const OIDtype identifier(releaseId);
  return namedInRelease(name, &identifier);
}

QZCWorkArea* QZCWorkArea::getByNameAndRelease(const char* name, QZCRelease* release) {
  if (release == nullptr) return nullptr;
  return namedInRelease(name, release->_get_OID());
}

QZCOVersion* QZCWorkArea::setBranchPoint(const QZCWorkArea& other) {
  QZCOVersion* branchPoint = other._get_osrelBranchPointId();
  _set_osrelBranchPointId(branchPoint);
  return branchPoint;
}

char* QZCWorkArea::getReleaseName() const {
  return releaseNameOf(this);
}

long QZCWorkArea::testReleaseOVersions() {
  return 8;
}

long QZCWorkArea::checkAllOVersions() {
  return 4;
}

// Newest first from the start back along the previous chain. Unless every version is asked
// for, a newly checked-out version (the first after a refresh from the release) jumps to the
// branch point, skipping the work area's versions from before the refresh.
os_list* QZCWorkArea::getSignificantOVersions(QZCOVersion* endVersion, QZCOVersion* start,
                                              long flags) {
  KY_TRACE("Entering QZCWorkArea::getSignificantOVersions(%s,%s,%ld).", textOr(sidOf(endVersion)),
           textOr(sidOf(start)), flags);
  if (endVersion != nullptr)
    KY_TRACE("- endVersionName was given as %s", textOr(sidOf(endVersion)));
  if (start != nullptr) KY_TRACE("- optionalStartingPoint was given as %s", textOr(sidOf(start)));
  const bool throughTrunk = (flags & testReleaseOVersions()) != 0;
  const bool allVersions = (flags & checkAllOVersions()) != 0;
  KY_TRACE(throughTrunk ? "- routine will not stop when it hits release versions."
                        : "- routine will STOP if it hits release versions.");
  KY_TRACE(allVersions ? "- routine will check versions before the latest refresh from release."
                       : "- routine will ONLY check versions since the last refresh from release.");
  auto* significant = new os_list;
  QZCOVersion* current = start != nullptr ? start : getLatestOVersion();
  const bool endsAtTrunk = endVersion == nullptr || endVersion->isReleaseVersion();
  bool atEnd = endVersion != nullptr && current != nullptr && *endVersion == *current;
  KY_TRACE("Building the list of significant OVersions:");
  while (current != nullptr && !atEnd) {
    KY_TRACE("Adding %s", textOr(current->_get_SID()));
    significant->insert(current);
    QZCOVersion* later = current;
    current = current->_get_osrelPreviousId();
    if (current == nullptr) break;
    if (!allVersions && later->isNewlyCheckedOut() && !current->isReleaseVersion() && endsAtTrunk) {
      current = osrelBranchPointId;
    }
    if (current == nullptr) break;
    if (!throughTrunk && current->isReleaseVersion()) break;
    atEnd = endVersion != nullptr && *endVersion == *current;
  }
  KY_TRACE("Exiting  QZCWorkArea::getSignificantOVersions()");
  return significant;
}

// Only a new version counts: no latest version, or a check-out that made none, is a failure.
int QZCWorkArea::freeze(const char* remarks) {
  KY_TRACE("Entering QZCWorkArea::freeze(%s)", textOr(remarks));
  QZCOVersion* latest = getLatestOVersion();
  QZCOVersion* successor = latest != nullptr ? latest->checkOutNewVersion(1, remarks) : nullptr;
  const int rc = successor != nullptr ? 0 : 8;
  KY_TRACE("Exiting QZCWorkArea::freeze() with rc=%d", rc);
  return rc;
}

int QZCWorkArea::isCommitted() {
  if (osrelTrackId != nullptr) return osrelTrackId->isCommitted();
  if (osrelLevelId != nullptr) return osrelLevelId->isCommitted();
  KY_TRACE("ERROR: no track or level associated with workarea %s.", textOr(name));
  return 0;
}

// Only the collisions where this work area is the local side count.
int QZCWorkArea::doesActiveCollisionExist() {
  KY_TRACE("doesActiveCollisionExistForWorkArea()");
  static const os_coll_query& query =
      os_coll_query::create("QZCCollision*", "state && !strcmp(state,(char*)tmp_state)", isActive);
  char tmp_state[16] = "active";
  std::unique_ptr<os_collection> active(osrelCollisions.query(query, tmp_state));
  const long rc = active->empty() ? 0 : 1;
  KY_TRACE("exiting from doesActiveCollisionExist with rc of %ld", rc);
  return static_cast<int>(rc);
}

// The given part versions that are build outputs, or those seen in the significant versions,
// one per part, newest first; always a set the caller deletes, never null.
os_set* QZCWorkArea::getAllBuildOutputVerRecs(os_set* versions) {
  if (versions == nullptr) {
    std::unique_ptr<os_list> significant(getSignificantOVersions(nullptr, nullptr, 0));
    return versionsOfInterest(significant.get(), QZCVersion::ignoreNonBuildOutputs());
  }
  auto* outputs = new os_set;
  for (void* element : versions->elements()) {
    auto* version = static_cast<QZCVersion*>(element);
    if (version->isOutput()) outputs->insert(version);
  }
  return outputs;
}

// A build output is stale once its part got a real change in the release after the branch
// point. Without a branch point there is no point to compare with, and nothing is stale.
os_list* QZCWorkArea::getStaleBuildOutputs(os_set* versions) {
  auto* stale = new os_list;
  QZCRelease* release = _get_osrelReleaseId();
  QZCOVersion* releaseLatest = release != nullptr ? release->getLatestOVersion() : nullptr;
  std::unique_ptr<os_set> outputs(getAllBuildOutputVerRecs(versions));
  QZCOVersion* branchPoint = osrelBranchPointId;
  if (outputs->empty() || branchPoint == nullptr) return stale;
  os_cursor cursor(*outputs);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* output = static_cast<QZCVersion*>(element);
    KYPart* part = output->getPart();
    KYVersionClass* real = part != nullptr ? part->latestRealVersion(releaseLatest, 1) : nullptr;
    QZCOVersion* changedIn = real != nullptr ? real->getCurrentOVer() : nullptr;
    if (changedIn != nullptr && *changedIn > *branchPoint) stale->insert(output);
  }
  return stale;
}

int QZCWorkArea::hasStaleBuildOutputs(os_set* versions) {
  std::unique_ptr<os_list> stale(getStaleBuildOutputs(versions));
  if (stale->empty()) return 0;
  KY_TRACE("area has stale build outputs");
  return 1;
}

// Every part version seen in the significant versions, one per part; dropped parts do not
// count. The build status is not recalculated here: a version's stored status text is its
// build status, and only "success" is a successful one. Each failure goes to the client as
// message 2102 through the caller's buffer of bufferSize bytes.
int QZCWorkArea::hasUnsuccessfulBldObjs(long noReport, long report, char* buffer,
                                        size_t bufferSize) {
  if (noReport != 0 && report == 0) return 0;
  KY_TRACE("testing all versions for successful build status");
  std::unique_ptr<os_list> significant(getSignificantOVersions(nullptr, nullptr, 0));
  std::unique_ptr<os_set> seen(versionsOfInterest(significant.get(), 0));
  const bool send = (report != 0 || noReport == 0) && buffer != nullptr && bufferSize > 0;
  bool failed = false;
  for (void* element : seen->elements()) {
    auto* version = static_cast<QZCVersion*>(element);
    char* pathName = version->getPartPathName();
    KY_TRACE("looking at %s", textOr(pathName));
    if (isSet(version->_get_nuDropDate())) continue;
    if (sameTextNullMatchesNone(version->_get_buildStatus(), "success")) continue;
    failed = true;
    if (!send) continue;
    msgLoad(buffer, bufferSize, kBuildFailedMessage, textOr(pathName));
    xferTextBuff(kRequestingClient, buffer, 0, 1);
  }
  return failed && noReport == 0 ? 1 : 0;
}

// The collisions of the source's file in every work area, newest first: the source resolves
// one involving the target, or the target resolves one between the source and its own
// predecessor.
QZCCollision* QZCWorkArea::findMatchingCollision(QZCVersion* target, QZCVersion* source) {
  KY_TRACE("Entering QZCWorkArea::findMatchingCollision");
  QZCCollision* match = nullptr;
  QZCFile* pFile = nullptr;
  if (source != nullptr && target != nullptr) {
    pFile = source->getFile();
    KY_ASSERT(pFile);
  }
  if (pFile != nullptr && pFile->_get_osrelCollisions().empty()) {
    KY_TRACE("No Collisions found for part %s in workarea %s.", textOr(source->getPartPathName()),
             textOr(name));
  } else if (pFile != nullptr) {
    const int32_t targetId = target->_get_sourceId();
    const int32_t sourceId = source->_get_sourceId();
    const int32_t predecessorId = target->getPreviousSourceId();
    os_cursor cursor(pFile->_get_osrelCollisions());
    for (void* element = cursor.last(); cursor.more() && match == nullptr;
         element = cursor.previous()) {
      auto* collision = static_cast<QZCCollision*>(element);
      const int32_t resolved = collision->_get_resolvedSourceId();
      const int32_t local = collision->_get_localSourceId();
      const int32_t alternate = collision->_get_alternateSourceId();
      if (sourceId == resolved && (targetId == local || targetId == alternate)) {
        KY_TRACE("Found match: source is resolution of CR involving target.");
        match = collision;
      } else if (targetId == resolved && ((sourceId == alternate && predecessorId == local) ||
                                          (sourceId == local && predecessorId == alternate))) {
        KY_TRACE("Found match: Target is resolution of CR involving source and pred.");
        match = collision;
      }
    }
  }
  KY_TRACE("Leaving QZCWorkArea::findMatchingCollision");
  return match;
}

// The last of the work area's records for the part's file in this release.
QZCFilesOut* QZCWorkArea::fileOutInWorkArea(KYPart* part) {
  QZCFilesOut* found = nullptr;
  if (osrelFilesOut.empty()) {
    KY_TRACE("There are no filesout records associated with this workarea");
  } else if (part != nullptr) {
    QZCFile* file = part->getFile(this);
    os_cursor cursor(osrelFilesOut);
    for (void* element = cursor.first(); file != nullptr && cursor.more();
         element = cursor.next()) {
      auto* record = static_cast<QZCFilesOut*>(element);
      if (record->_get_osrelFileId() != file) continue;
      KY_TRACE("Found one");
      found = record;
    }
  }
  KY_TRACE("Exiting QZCWorkArea::fileOutInWorkArea with return=%p", static_cast<void*>(found));
  return found;
}

int QZCWorkArea::fileOutExistsInWorkArea(KYPart* part) {
  const int exists = fileOutInWorkArea(part) != nullptr ? 1 : 0;
  KY_TRACE("Exiting QZCWorkArea::fileOutExistsInWorkArea with return=%d", exists);
  return exists;
}
