// Releases: the first trunk version and root anchor of a new release, the release's version
// counter, its latest trunk version, its work areas, two settings tests and two lookups.
#include <cstdio>
#include <cstring>

#include "graph.h"
#include "objectstore/collection.h"
#include "oversion.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

// "Release %s" with a name of at most 247 characters.
constexpr size_t kRemarksSize = 256;

using ky_text::sameTextNullMatchesNone;

QZCOVersion* firstTrunkSuccessor(const QZCOVersion* version) {
  os_cursor cursor(version->_get_osrelSuccessors());
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* successor = static_cast<QZCOVersion*>(element);
    if (successor->isReleaseVersion()) return successor;
  }
  return nullptr;
}

}  // namespace

// A release without a name (or one too long to name SIDs) gets no trunk.
void QZCRelease::create_trunk() {
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(this, sid);
  if (sid[0] == '\0') {
    KY_TRACE("No trunk for a release named %s.", ky_trace::textOr(name));
    return;
  }
  QZCOVersion* trunk = ky_graph::createOVersion(this, sid, nullptr, nullptr);
  if (trunk == nullptr) return;
  trunk->_set_releaseVersion("yes");
  _set_pTipOVer(trunk);
  char remarks[kRemarksSize];
  snprintf(remarks, sizeof remarks, "Release %s", name);
  trunk->_set_remarks(remarks);
  _set_pVRootAnchor(QZCVRootAnchor::_create(_segmentOf(static_cast<int>(sizeof(QZCVRootAnchor)))));
  trunk->freeze();
}

int QZCRelease::nextVersionSequence() {
  _set_versionSequence(versionSequence + 1);
  return versionSequence;
}

// The tip; without one, the last trunk version of the release's set and then its trunk
// successors as far as they go. Each step is one version further along an acyclic graph, so
// the walk is bounded by the number of versions.
QZCOVersion* QZCRelease::getLatestOVersion() {
  if (pTipOVer != nullptr) return pTipOVer;
  QZCOVersion* candidate = nullptr;
  os_cursor cursor(osrelOVersions);
  for (void* element = cursor.last(); cursor.more() && candidate == nullptr;
       element = cursor.previous()) {
    auto* version = static_cast<QZCOVersion*>(element);
    if (version->isReleaseVersion()) candidate = version;
  }
  for (uint32_t steps = osrelOVersions.cardinality(); candidate != nullptr && steps > 0; --steps) {
    QZCOVersion* next = firstTrunkSuccessor(candidate);
    if (next == nullptr) break;
    candidate = next;
  }
  return candidate;
}

void QZCRelease::addWorkArea(QZCWorkArea* workArea) {
  if (workArea != nullptr && !osrelWorkAreas.contains(workArea)) _set_osrelWorkAreas(workArea);
}

int QZCRelease::isReleaseBindingOn() const {
  return sameTextNullMatchesNone(binding, "yes") ? 1 : 0;
}

int QZCRelease::isReleaseSerial() const {
  const int serial = sameTextNullMatchesNone(developmentMode, "serial") ? 1 : 0;
  if (serial) {
    KY_TRACE("Release is in serial mode");
  } else {
    KY_TRACE("Release is NOT in serial mode");
  }
  return serial;
}

QZCRelease* QZCRelease::getByName(const char* name) {
  static const os_index_path* namePath = os_index_path::find("QZCRelease*", "name");
  if (name == nullptr || namePath == nullptr) return nullptr;
  return static_cast<QZCRelease*>(
      get_classExtent()->lookup_first(*namePath, os_index_key::text(name)));
}

// Only oid1 and oid1_family of the release's identifier count.
QZCRelease* QZCRelease::getByIdAndCompNoRoots(OIDstructure relId, OIDstructure compId) {
  QZCComp* component = QZCComp::getById(&compId);
  if (component == nullptr) return nullptr;
  os_cursor cursor(component->_get_osrelReleases());
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* release = static_cast<QZCRelease*>(element);
    if (release->_get_oid1() == relId.oid1 && release->_get_oid1_family() == relId.oid1_family) {
      return release;
    }
  }
  return nullptr;
}
