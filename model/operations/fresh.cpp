// The freshness record of a work area against another one: how far each was last brought up
// to date, as a bookmark and a branch point on each side.
//
// The four object versions are plain pointers with no inverse. None outlives its version: an
// object version that goes deletes every freshness record that names it (the context
// library's dbWorkAreaDeleteFreshForSID, which the version's destructor calls), so what the
// getters follow is always there.
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? version->getSID() : nullptr;
}

// The object version of that SID in the release of that side's work area; none without a
// work area or release.
QZCOVersion* versionInReleaseOf(const QZCWorkArea* workArea, const char* sid) {
  QZCRelease* release = workArea != nullptr ? workArea->_get_osrelReleaseId() : nullptr;
  if (release == nullptr || sid == nullptr) return nullptr;
  return QZCOVersion::getBySIDAndRelease(sid, release);
}

}  // namespace

// The generated constructor files the record in its class extent; the sides follow.
QZCFresh::QZCFresh(QZCWorkArea* workArea, QZCWorkArea* otherWorkArea, QZCOVersion* currentBookmark,
                   QZCOVersion* currentBranchPoint, QZCOVersion* alternateBookmark,
                   QZCOVersion* alternateBranchPoint)
    : QZCFresh() {
  KY_TRACE("Entering QZCFresh constructor");
  KY_TRACE("Creating a new Freshness record between %s and %s", textOr(sidOf(currentBookmark)),
           textOr(sidOf(alternateBookmark)));
  KY_TRACE("Branch Points of the two areas are %s and %s respectively",
           textOr(sidOf(currentBranchPoint)), textOr(sidOf(alternateBranchPoint)));
  _set_osrelFreshWorkAreaId(workArea);
  if (otherWorkArea != nullptr) _set_osrelAltFreshWorkAreaId(otherWorkArea);
  if (currentBookmark != nullptr) setCurrentBookmark(currentBookmark);
  if (currentBranchPoint != nullptr) setCurrentBranchPoint(currentBranchPoint);
  if (alternateBookmark != nullptr) setAlternateBookmark(alternateBookmark);
  if (alternateBranchPoint != nullptr) setAlternateBranchPoint(alternateBranchPoint);
  KY_TRACE("QZCFresh constructor returns");
}

int QZCFresh::setCurrentBookmark(QZCOVersion* version) {
  _set_currentOVer(version);
  return 0;
}

int QZCFresh::setAlternateBookmark(QZCOVersion* version) {
  _set_alternateOVer(version);
  return 0;
}

int QZCFresh::setCurrentBranchPoint(QZCOVersion* version) {
  _set_currentBranchOVer(version);
  return 0;
}

int QZCFresh::setAlternateBranchPoint(QZCOVersion* version) {
  _set_alternateBranchOVer(version);
  return 0;
}

// The current side's SIDs are of this work area's release, the alternate side's of the other
// work area's; a SID that names nothing there stores none.
int QZCFresh::setCurrentBookmark(const char* sid) {
  _set_currentOVer(versionInReleaseOf(osrelFreshWorkAreaId, sid));
  return 0;
}

int QZCFresh::setAlternateBookmark(const char* sid) {
  _set_alternateOVer(versionInReleaseOf(osrelAltFreshWorkAreaId, sid));
  return 0;
}

int QZCFresh::setCurrentBranchPoint(const char* sid) {
  _set_currentBranchOVer(versionInReleaseOf(osrelFreshWorkAreaId, sid));
  return 0;
}

int QZCFresh::setAlternateBranchPoint(const char* sid) {
  _set_alternateBranchOVer(versionInReleaseOf(osrelAltFreshWorkAreaId, sid));
  return 0;
}

QZCOVersion* QZCFresh::getCurrentBookmarkOVer() const {
  return currentOVer;
}

QZCOVersion* QZCFresh::getAlternateBookmarkOVer() const {
  return alternateOVer;
}

QZCOVersion* QZCFresh::getCurrentBranchPointOVer() const {
  return currentBranchOVer;
}

QZCOVersion* QZCFresh::getAlternateBranchPointOVer() const {
  return alternateBranchOVer;
}

char* QZCFresh::getCurrentBookmark() const {
  char* sid = sidOf(currentOVer);
  KY_TRACE("QZCFresh::getCurrentBookmark returns %s", textOr(sid));
  return sid;
}

char* QZCFresh::getAlternateBookmark() const {
  char* sid = sidOf(alternateOVer);
  KY_TRACE("QZCFresh::getAlternateBookmark returns %s", textOr(sid));
  return sid;
}

char* QZCFresh::getCurrentBranchPoint() const {
  char* sid = sidOf(currentBranchOVer);
  KY_TRACE("QZCFresh::getCurrentBranchPoint returns %s", textOr(sid));
  return sid;
}

char* QZCFresh::getAlternateBranchPoint() const {
  char* sid = sidOf(alternateBranchOVer);
  KY_TRACE("QZCFresh::getAlternateBranchPoint returns %s", textOr(sid));
  return sid;
}
