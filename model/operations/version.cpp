// The object version graph: creating and deleting object versions, their frozen state,
// ordering, navigation, check-out of a successor, merging into the trunk and the lookup by SID.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "brisel/clock.h"
#include "brisel/context.h"
#include "constraints.h"
#include "graph.h"
#include "objectstore/database.h"
#include "objectstore/reference.h"
#include "oversion.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// A segment comment holds at most 119 characters.
constexpr size_t kCommentSize = 120;
// The longest name that leaves room in a SID for ':' and the ten digits of any number.
constexpr size_t kMaxSIDOwnerLength = kSIDSize - 1 - 1 - 10;

// The expression texts of these preconditions are the system's own, whatever the layout of
// the code that tests them.
void check(bool holds, const char* expression, int line) {
  if (doAsserts() && !holds) assertReport(expression, __FILE__, line);
}

using ky_text::sameTextNullMatchesNone;

// The mark of a release version ("yes").
inline bool marksRelease(const char* mark) {
  return mark != nullptr && mark[0] == 'y' && mark[1] == 'e' && mark[2] == 's' && mark[3] == '\0';
}

// The trunk version that ends the walk when each version of walked, from start on, is still
// followed by the next along the previous chain and only the last one is a trunk version; null
// when the walk does not hold or ended without one (which the caller then walks again).
const QZCOVersion* branchPointAlong(const std::vector<const QZCOVersion*>& walked,
                                    const QZCOVersion* start) {
  if (walked.empty() || walked.front() != start) return nullptr;
  const size_t last = walked.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    if (walked[i]->_get_osrelPreviousId() != walked[i + 1]) return nullptr;
    if (marksRelease(walked[i]->_get_releaseVersion())) return nullptr;
  }
  return marksRelease(walked[last]->_get_releaseVersion()) ? walked[last] : nullptr;
}

const char* nameOf(const QZCRelease* release) {
  return release != nullptr ? release->_get_name() : nullptr;
}

const char* validity(const void* object) {
  return object != nullptr ? "VALID" : "INVALID";
}

void markHasSuccessor(QZCOVersion* predecessor) {
  if (sameTextNullMatchesNone(predecessor->_get_hasSuccessor(), "no"))
    predecessor->_set_hasSuccessor("yes");
}

// The version becomes the context's object version; without a context it starts one.
void makeCurrent(QZCOVersion* version) {
  if (currentContext != nullptr) {
    currentContext->setContextVersion(version);
  } else {
    QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                           version);
  }
}

QZCOVersion* firstOf(const os_collection& versions) {
  return static_cast<QZCOVersion*>(versions.first());
}

QZCOVersion* firstInWorkArea(const os_collection& versions, const QZCWorkArea* workArea) {
  os_cursor cursor(versions);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (version->_get_osrelWorkAreaId() == workArea) return version;
  }
  return nullptr;
}

// The sequence numbers of getSidSequences; false when they cannot be compared because the
// work area of one has no branch point.
bool comparableSequences(const QZCOVersion& over1, const QZCOVersion& over2, int32_t& s1,
                         int32_t& s2) {
  const QZCWorkArea* wa1 = over1._get_osrelWorkAreaId();
  const QZCWorkArea* wa2 = over2._get_osrelWorkAreaId();
  check(!wa1 || !wa2 || wa1 == wa2, "!wa1 || !wa2 || (wa1==wa2)", __LINE__);
  if (wa1 != nullptr && wa2 == nullptr) {
    const QZCOVersion* branchPoint = wa1->getBranchPoint();
    if (branchPoint == nullptr) return false;
    check(branchPoint->_get_sidSequence() >= over2._get_sidSequence(),
          "wa1->getBranchPoint()->_get_sidSequence() >= over2._get_sidSequence()", __LINE__);
    s1 += branchPoint->_get_sidSequence();
  } else if (wa1 == nullptr && wa2 != nullptr) {
    const QZCOVersion* branchPoint = wa2->getBranchPoint();
    if (branchPoint == nullptr) return false;
    check(branchPoint->_get_sidSequence() >= over1._get_sidSequence(),
          "wa2->getBranchPoint()->_get_sidSequence() >= over1._get_sidSequence()", __LINE__);
    s2 += branchPoint->_get_sidSequence();
  }
  return true;
}

template <class T>
std::vector<T*> elementsOf(const os_collection& collection) {
  std::vector<T*> elements;
  for (void* element : collection.elements()) elements.push_back(static_cast<T*>(element));
  return elements;
}

void insertAll(os_set& into, os_set* from) {
  const std::unique_ptr<os_set> owned(from);
  if (from == nullptr) return;
  for (void* element : from->elements()) into.insert(element);
}

void release(QZCFilesOut* record) {
  record->_set_checkedOut("no");
  record->_set_osrelUserId(nullptr);
}

// Gathers the parts checked out in the work area, to be locked again in the new version. A
// modified part keeps its version, which is no longer locked; an unmodified one loses its
// version, and the collisions about it follow the part into the new version.
void releaseCheckOuts(QZCWorkArea* workArea, os_set& partsToLock, os_set& localCollisions,
                      os_set& altCollisions) {
  for (QZCFilesOut* record : elementsOf<QZCFilesOut>(workArea->_get_osrelFilesOut())) {
    if (!record->isCheckedOut()) continue;
    QZCVersion* partVersion = record->_get_osrelVersionId();
    KYPart* part = partVersion != nullptr ? partVersion->getPart() : nullptr;
    if (part == nullptr) continue;
    partsToLock.insert(part);
    KY_TRACE("The lock for part %s will be moved to the new version.",
             textOr(part->getNuPathName()));
    if (record->isModified()) {
      KY_TRACE("...unlocking current version.");
      release(record);
    } else {
      KY_TRACE("...deleting unmodified current version.");
      insertAll(localCollisions, partVersion->getLocalCollisions());
      insertAll(altCollisions, partVersion->getAltCollisions());
      // The record goes back to the previous version of a work area with the version: still
      // held, it would refuse the lock in the new version.
      release(record);
      delete partVersion;
    }
  }
}

// Locks the gathered parts in the new version until one is refused; the collisions move to
// the new version once a lock holds.
void relock(const os_set& partsToLock, const os_set& localCollisions, const os_set& altCollisions,
            QZCOVersion* version) {
  for (void* part : partsToLock.elements()) {
    if (static_cast<KYPart*>(part)->lockForTx() != 0) return;
    for (void* collision : localCollisions.elements()) {
      static_cast<QZCCollision*>(collision)->_set_osrelLocalVersionId(version);
    }
    for (void* collision : altCollisions.elements()) {
      static_cast<QZCCollision*>(collision)->_set_osrelAltVersionId(version);
    }
  }
}

// The SID lookup without the work-area fallback: the SID index gives the versions of every
// release with that SID, normally one.
QZCOVersion* versionWithSID(const char* sid, const char* releaseName) {
  static const os_index_path* sidPath = os_index_path::find("QZCOVersion*", "SID");
  if (sidPath == nullptr) return nullptr;
  os_collection* matches =
      QZCOVersion::get_classExtent()->lookup(*sidPath, os_index_key::text(sid));
  QZCOVersion* found = nullptr;
  os_cursor cursor(*matches);
  for (void* element = cursor.first(); cursor.more() && found == nullptr; element = cursor.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (sameTextNullMatchesNone(nameOf(version->_get_osrelReleaseId()), releaseName))
      found = version;
  }
  delete matches;
  return found;
}

// The version's part versions live in a segment of its own in the context's local database,
// whose record the version keeps; the version's record keeps only a reference to their set.
// Null when no segment can be had.
os_reference* makeOwnSegment(QZCOVersion* version, const char* comment) {
  QZCVSegment* own =
      QZCVSegment::createSegment(os_segment::of(version), QZCContext::getLocalDB(), 1, 0);
  if (own == nullptr || own->getSegment() == nullptr) return nullptr;
  own->_set_comment(comment);
  version->_set_segPtr(own);
  os_set& partVersions = os_set::create(own->getSegment());
  void* memory =
      os_segment::of(version)->allocate(sizeof(os_reference), os_reference::get_os_typespec());
  return memory != nullptr ? new (memory) os_reference(&partVersions) : nullptr;
}

// Every edge through the version is bridged before the generated clean-up cuts them.
void spliceOut(QZCOVersion* version, QZCOVersion* previous) {
  for (QZCWorkArea* workArea : elementsOf<QZCWorkArea>(version->_get_osrelWorkAreas())) {
    workArea->_set_osrelBranchPointId(previous);
  }
  const std::vector<QZCOVersion*> predecessors =
      elementsOf<QZCOVersion>(version->_get_osrelPredecessors());
  const std::vector<QZCOVersion*> successors =
      elementsOf<QZCOVersion>(version->_get_osrelSuccessors());
  for (QZCOVersion* predecessor : predecessors) {
    for (QZCOVersion* successor : successors) {
      if (!predecessor->_get_osrelSuccessors().contains(successor)) {
        predecessor->_set_osrelSuccessors(successor);
      }
    }
  }
  if (previous != nullptr) {
    // Every chain successor keeps a previous version, not only the first; a version that only
    // a merge joined to this one takes this one's previous version as its own.
    std::vector<QZCOVersion*> chain = elementsOf<QZCOVersion>(version->_get_osrelIdSuccessors());
    if (chain.empty() && version->getSuccessor() != nullptr)
      chain.push_back(version->getSuccessor());
    for (QZCOVersion* successor : chain) previous->_set_osrelIdSuccessors(successor);
  }
  for (QZCOVersion* predecessor : predecessors) {
    if (predecessor->_get_osrelSuccessors().cardinality() <= 1) {
      predecessor->_set_hasSuccessor("no");
    }
  }
}

}  // namespace

namespace ky_graph {

bool canNameSIDs(const char* name) {
  return name != nullptr && *name != '\0' && strlen(name) <= kMaxSIDOwnerLength;
}

QZCOVersion* createOVersion(QZCRelease* release, const char* sid, QZCOVersion* pred1,
                            QZCOVersion* pred2) {
  QZCVSegment* segment = QZCOVersion::segmentOf(static_cast<int>(sizeof(QZCOVersion)));
  os_segment* storage = segment != nullptr ? segment->getSegment() : nullptr;
  void* memory = storage != nullptr
                     ? storage->allocate(sizeof(QZCOVersion), QZCOVersion::get_os_typespec())
                     : nullptr;
  if (memory == nullptr) return nullptr;
  QZCOVersion* version = new (memory) QZCOVersion(release, sid, pred1, pred2);
  if (constraintChangeLog) constraintChangeLog->logCreate(version);
  return version;
}

}  // namespace ky_graph

void getSidSequences(const QZCOVersion& over1, const QZCOVersion& over2, int32_t& s1, int32_t& s2) {
  comparableSequences(over1, over2, s1, s2);
}

// Construction and deletion

QZCOVersion::QZCOVersion() {
  KY_TRACE("QZCOVersion::QZCOVersion() - zero arg constructor");
  _set_addDate(now());
  _set_hasSuccessor("no");
  _set_hasOutputs("yes");
  _set_sidSequence(0);
  QZCOVersionInit();
  os_touch(this);
  versionsRef = makeOwnSegment(this, "versioned seg");
}

QZCOVersion::QZCOVersion(QZCRelease* release, const char* inSID, QZCOVersion* pred1,
                         QZCOVersion* pred2) {
  KY_TRACE("QZCOVersion::QZCOVersion() - constructor called with releaseName %s",
           textOr(nameOf(release)));
  _set_osrelReleaseId(release);
  if (inSID != nullptr) {
    KY_TRACE(" - inSID of %s", inSID);
    _set_SID(inSID);
  }
  if (pred1 != nullptr) {
    KY_TRACE(" - pred1 of %s", textOr(pred1->_get_SID()));
    _set_osrelPredecessors(pred1);
    _set_osrelPreviousId(pred1);
    markHasSuccessor(pred1);
  }
  if (pred2 != nullptr) {
    KY_TRACE(" - pred2 of %s", textOr(pred2->_get_SID()));
    _set_osrelPredecessors(pred2);
    markHasSuccessor(pred2);
  }
  if (osrelPreviousId != nullptr) {
    _set_sidSequence(osrelPreviousId->_get_sidSequence() + 1);
    KY_TRACE("sidSequence set to %d.", sidSequence);
  } else {
    _set_sidSequence(0);
  }
  _set_frozen(0);
  _set_newlyCheckedOut(0);
  _set_addDate(now());
  _set_hasSuccessor("no");
  _set_hasOutputs("yes");
  _set_releaseVersion("no");
  QZCOVersionInit();
  char comment[kCommentSize];
  snprintf(comment, sizeof comment, "(%s)%s", nameOf(release) ? nameOf(release) : "",
           inSID != nullptr ? inSID : "");
  os_touch(this);
  versionsRef = makeOwnSegment(this, comment);
  KY_TRACE("QZCOVersion::QZCOVersion() - constructor exiting");
}

QZCOVersion::~QZCOVersion() {
  if (ADObject::isDiscarding()) {
    QZCOVersionTerm();
    return;
  }
  KY_TRACE("QZCOVersion::~QZCOVersion(%s)", textOr(SID));
  QZCOVersion* previous = osrelPreviousId;
  QZCOVersion* earlier = currentVersion();
  if (currentContext != nullptr && earlier != this) currentContext->setContextVersion(this);
  if (isFrozen(nullptr)) markUnFrozen();
  dbWorkAreaDeleteFreshForSID(this);
  for (ADObject* partVersion : elementsOf<ADObject>(_get_osrelKYVersions())) {
    partVersion->setDestroyFlag();
    delete partVersion;
  }
  spliceOut(this, previous);
  // The release's tip is a plain pointer: it must not outlive the version it names.
  if (osrelReleaseId != nullptr && osrelReleaseId->_get_pTipOVer() == this) {
    osrelReleaseId->_set_pTipOVer(nullptr);
  }
  QZCOVersionTerm();
  // The reference goes before its set: its stored image names the set, and must still match
  // when the reference is deleted.
  auto* partVersions =
      versionsRef != nullptr ? static_cast<os_set*>(versionsRef->resolve()) : nullptr;
  delete versionsRef;
  delete partVersions;
  delete segPtr;
  // The deleted version must not stay current: the one current before comes back, or the
  // previous version when the deleted one was current.
  if (currentContext != nullptr)
    currentContext->setContextVersion(earlier == this ? previous : earlier);
}

// Plain members

int QZCOVersion::isReleaseVersion() const {
  return marksRelease(releaseVersion) ? 1 : 0;
}

char* QZCOVersion::getReleaseName() const {
  return osrelReleaseId != nullptr ? osrelReleaseId->_get_name() : nullptr;
}

char* QZCOVersion::getSID() const {
  return SID;
}

void QZCOVersion::setSID(const char* inSID) {
  KY_TRACE("QZCOVersion::setSID(%s).  Current SID=%s.", textOr(inSID), textOr(SID));
  _set_SID(inSID);
  if (osrelPreviousId != nullptr && osrelPreviousId->_get_osrelWorkAreaId() == osrelWorkAreaId) {
    _set_sidSequence(osrelPreviousId->_get_sidSequence() + 1);
    KY_TRACE("sidSequence set to %d.", sidSequence);
  }
}

void QZCOVersion::markAsNewlyCheckedOut() {
  KY_TRACE("QZCOVersion::markAsNewlyCheckedOut()");
  _set_newlyCheckedOut(1);
  if (isReleaseVersion() || osrelWorkAreaId == nullptr) return;
  QZCOVersion* branchPoint = osrelWorkAreaId->getBranchPoint();
  if (branchPoint != nullptr) _set_osrelPredecessors(branchPoint);
}

int32_t QZCOVersion::isNewlyCheckedOut() const {
  KY_TRACE("QZCOVersion::isNewlyCheckedOut() returning %d", newlyCheckedOut);
  return newlyCheckedOut;
}

void QZCOVersion::setAddDate(const char* date) {
  _set_addDate(date);
}

char* QZCOVersion::getAddDate() const {
  return addDate;
}

void QZCOVersion::setFreezeDate(const char* date) {
  _set_freezeDate(date);
}

char* QZCOVersion::getFreezeDate() const {
  return freezeDate;
}

char* QZCOVersion::getReleaseVersion() const {
  return releaseVersion;
}

os_collection& QZCOVersion::_get_osrelKYVersions() const {
  auto* versions = versionsRef != nullptr ? static_cast<os_set*>(versionsRef->resolve()) : nullptr;
  return versions != nullptr ? *versions : *const_cast<os_set*>(QZCVRoot::emptySet());
}

// Frozen state

void QZCOVersion::markFrozen() {
  KY_TRACE("QZCOVersion::markFrozen()");
  _set_frozen(1);
  _set_freezeDate(now());
}

void QZCOVersion::markUnFrozen() {
  KY_TRACE("QZCOVersion::markUnFrozen()");
  _set_frozen(0);
  _set_freezeDate(nullptr);
}

void QZCOVersion::markInProgress() {
  KY_TRACE("QZCOVersion::markInProgress()");
  _set_frozen(-1);
}

void QZCOVersion::cancelInProgress() {
  KY_TRACE("QZCOVersion::cancelInProgress()");
  if (frozen == -1) _set_frozen(0);
}

int32_t QZCOVersion::isInProgress() const {
  return frozen == -1 ? 1 : 0;
}

int QZCOVersion::isFrozen(QZCOVersion* version) {
  const QZCOVersion* asked = version != nullptr ? version : this;
  const int frozenNow = asked->frozen > 0 ? 1 : 0;
  KY_TRACE("Version %s IS %s frozen.", textOr(SID), frozenNow ? "" : "NOT");
  return frozenNow;
}

QZCOVersion* QZCOVersion::freeze() {
  KY_TRACE("QZCOVersion::freeze for version %s in release %s.", textOr(SID),
           textOr(getReleaseName()));
  if (!isFrozen(nullptr)) markFrozen();
  KY_TRACE("Exiting QZCOVersion::freeze()");
  return this;
}

QZCOVersion* QZCOVersion::unFreeze() {
  KY_TRACE("QZCOVersion::unFreeze for version %s in release %s.", textOr(SID),
           textOr(getReleaseName()));
  check(osrelSuccessors.empty(), "this->_get_osrelSuccessors().empty()", __LINE__);
  if (isFrozen(nullptr)) markUnFrozen();
  KY_TRACE("Exiting QZCOVersion::unFreeze()");
  return this;
}

// Navigation

// Every lookup of a part in a work area asks for the branch point of its object version, most
// often of the same one many times over. The walk that found it last is kept, and taken again
// when each version on it still names the next as its previous and still has the same mark:
// those reads do not wait on one another, as the steps of a walk do. Only what was checked to
// be reachable from this version is read, so a version deleted since is never touched.
QZCOVersion* QZCOVersion::getBranchPoint() const {
  static std::vector<const QZCOVersion*>* walked = new std::vector<const QZCOVersion*>;
  if (const QZCOVersion* known = branchPointAlong(*walked, this))
    return const_cast<QZCOVersion*>(known);
  walked->clear();
  const QZCOVersion* version = this;
  for (; version != nullptr; version = version->osrelPreviousId) {
    walked->push_back(version);
    if (marksRelease(version->releaseVersion)) break;
  }
  return const_cast<QZCOVersion*>(version);
}

QZCOVersion* QZCOVersion::getSuccessor() {
  KY_TRACE("QZCOVersion::getSuccessor()");
  QZCOVersion* next = firstOf(osrelIdSuccessors);
  return next != nullptr ? next : firstOf(osrelSuccessors);
}

QZCOVersion* QZCOVersion::getSuccessor(QZCWorkArea* workArea) {
  return firstInWorkArea(osrelSuccessors, workArea);
}

QZCOVersion* QZCOVersion::getPrevious(QZCWorkArea* workArea) {
  return firstInWorkArea(osrelPredecessors, workArea);
}

// Ordering

int QZCOVersion::operator<(const QZCOVersion& aOVer) const {
  check(osrelReleaseId == aOVer.osrelReleaseId,
        "this->_get_osrelReleaseId()==aOVer._get_osrelReleaseId()", __LINE__);
  int32_t s1 = sidSequence;
  int32_t s2 = aOVer.sidSequence;
  return comparableSequences(*this, aOVer, s1, s2) && s1 < s2 ? 1 : 0;
}

int QZCOVersion::operator>(const QZCOVersion& aOVer) const {
  check(osrelReleaseId == aOVer.osrelReleaseId,
        "this->_get_osrelReleaseId()==aOVer._get_osrelReleaseId()", __LINE__);
  int32_t s1 = sidSequence;
  int32_t s2 = aOVer.sidSequence;
  return comparableSequences(*this, aOVer, s1, s2) && s1 > s2 ? 1 : 0;
}

int QZCOVersion::operator==(const QZCOVersion& aOVer) const {
  return osrelReleaseId == aOVer.osrelReleaseId && osrelWorkAreaId == aOVer.osrelWorkAreaId &&
                 sidSequence == aOVer.sidSequence
             ? 1
             : 0;
}

int QZCOVersion::operator!=(const QZCOVersion& aOVer) const {
  return *this == aOVer ? 0 : 1;
}

int QZCOVersion::operator<=(const QZCOVersion& aOVer) const {
  return *this == aOVer || *this < aOVer ? 1 : 0;
}

int QZCOVersion::operator>=(const QZCOVersion& aOVer) const {
  return *this == aOVer || *this > aOVer ? 1 : 0;
}

// Check-out and merge

QZCOVersion* QZCOVersion::checkOutNewVersion(int freezeFirst, const char* inRemarks) {
  KY_TRACE("QZCOVersion::checkOutNewVersion(%d,%s)", freezeFirst, textOr(inRemarks));
  QZCRelease* release = osrelReleaseId;
  QZCWorkArea* workArea = osrelWorkAreaId;
  const char* owner = workArea != nullptr ? workArea->_get_name() : nameOf(release);
  // Refused before anything changes: without a release, or an owner that can name a SID, no
  // successor can be made.
  if (release == nullptr || !ky_graph::canNameSIDs(owner)) {
    KY_TRACE("QZCOVersion::checkOutNewVersion returns a %s OVer", validity(nullptr));
    return nullptr;
  }
  makeCurrent(this);
  const std::unique_ptr<os_set> partsToLock(&os_set::create(os_database::get_transient_database()));
  const std::unique_ptr<os_set> localCollisions(
      &os_set::create(os_database::get_transient_database()));
  const std::unique_ptr<os_set> altCollisions(
      &os_set::create(os_database::get_transient_database()));
  if (workArea != nullptr) {
    releaseCheckOuts(workArea, *partsToLock, *localCollisions, *altCollisions);
  }
  if (freezeFirst != 0) freeze();
  char newSID[kSIDSize];
  if (workArea != nullptr) {
    nextSIDValue(workArea, newSID);
  } else {
    nextSIDValue(release, newSID);
  }
  KY_TRACE("about to make the new version at %s.", newSID);
  QZCOVersion* version = ky_graph::createOVersion(release, newSID, this, nullptr);
  if (version != nullptr) {
    if (workArea != nullptr) {
      version->_set_osrelWorkAreaId(workArea);
    } else {
      version->_set_releaseVersion("yes");
      release->_set_pTipOVer(version);
    }
    if (inRemarks != nullptr) version->_set_remarks(inRemarks);
    makeCurrent(version);
    if (workArea != nullptr) relock(*partsToLock, *localCollisions, *altCollisions, version);
  }
  KY_TRACE("QZCOVersion::checkOutNewVersion returns a %s OVer", validity(version));
  return version;
}

QZCOVersion* QZCOVersion::mergeVersions(QZCOVersion* merged, const char* inRemarks) {
  QZCRelease* release = osrelReleaseId;
  if (merged == nullptr || release == nullptr || !ky_graph::canNameSIDs(release->_get_name())) {
    KY_TRACE("ERROR: invalid parms.");
    KY_TRACE("QZCOVersion::mergeVersions returns a %s OVer", validity(nullptr));
    return nullptr;
  }
  char newSID[kSIDSize];
  nextSIDValue(release, newSID);
  KY_TRACE("about to make the release version at %s", newSID);
  QZCOVersion* version = ky_graph::createOVersion(release, newSID, currentVersion(), merged);
  if (version != nullptr) {
    version->_set_releaseVersion("yes");
    release->_set_pTipOVer(version);
    if (inRemarks != nullptr) version->_set_remarks(inRemarks);
  }
  KY_TRACE("QZCOVersion::mergeVersions returns a %s OVer", validity(version));
  return version;
}

// Lookup and numbering

QZCOVersion* QZCOVersion::getBySIDAndRelease(const char* inSID, const char* releaseName) {
  KY_TRACE("QZCOVersion::getBySIDAndRelease (%s,%s)", textOr(inSID), textOr(releaseName));
  KY_ASSERT(inSID);
  KY_ASSERT(releaseName);
  if (inSID == nullptr || releaseName == nullptr) return nullptr;
  QZCOVersion* found = versionWithSID(inSID, releaseName);
  if (found == nullptr) {
    KY_TRACE("Version %s not found...maybe it is a workarea name...", inSID);
    QZCWorkArea* workArea = QZCWorkArea::getByNameAndRelease(inSID, releaseName);
    if (workArea != nullptr) found = workArea->getLatestOVersion();
  }
  KY_TRACE("Returning from getBySIDAndRelease with a%s version.",
           found != nullptr ? " VALID" : "n INVALID");
  return found;
}

QZCOVersion* QZCOVersion::getBySIDAndRelease(const char* inSID, QZCRelease* release) {
  if (inSID == nullptr || release == nullptr) return nullptr;
  return getBySIDAndRelease(inSID, release->_get_name());
}

void QZCOVersion::nextSIDValue(QZCRelease* release, char* buffer) {
  buffer[0] = '\0';
  if (release == nullptr || !ky_graph::canNameSIDs(release->_get_name())) return;
  snprintf(buffer, kSIDSize, "%s%c%d", release->_get_name(), ':', release->nextVersionSequence());
}

void QZCOVersion::nextSIDValue(QZCWorkArea* workArea, char* buffer) {
  buffer[0] = '\0';
  if (workArea == nullptr || !ky_graph::canNameSIDs(workArea->_get_name())) return;
  snprintf(buffer, kSIDSize, "%s%c%d", workArea->_get_name(), ':', workArea->nextVersionSequence());
}
