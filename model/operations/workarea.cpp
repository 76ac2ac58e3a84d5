// The work-area members that the version graph stands on: the branch point, the version
// counter, the latest version and the lookup by name within a release.
#include <cstring>

#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

bool isText(const char* text, const char* expected) {
  return text != nullptr && strcmp(text, expected) == 0;
}

char* releaseNameOf(const QZCWorkArea* workArea) {
  const QZCRelease* release = workArea->_get_osrelReleaseId();
  return release != nullptr ? release->_get_name() : nullptr;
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
  static const os_index_path* namePath = os_index_path::find("QZCWorkArea*", "name");
  if (name == nullptr || releaseName == nullptr || namePath == nullptr) return nullptr;
  os_collection* matches = get_classExtent()->lookup(*namePath, os_index_key::text(name));
  QZCWorkArea* found = nullptr;
  os_cursor cursor(*matches);
  for (void* element = cursor.first(); cursor.more() && found == nullptr; element = cursor.next()) {
    auto* workArea = static_cast<QZCWorkArea*>(element);
    if (isText(releaseNameOf(workArea), releaseName)) found = workArea;
  }
  delete matches;
  return found;
}
