// What the benchmarks of parts share: the context of an object version, work areas with their
// first object version, and parts of a release as the server files them.
#ifndef KY_BENCH_SUPPORT_PART_FAMILY_H_
#define KY_BENCH_SUPPORT_PART_FAMILY_H_

#include <cstdlib>
#include <new>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/bench_family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace ky_bench {

// Opens a new family of that stem and begins its first transaction, with the root "NuVersions"
// that the server makes in a new family. Assertion reports are off for the timed code.
inline void beginPartFamily(const std::string& stem) {
  if (dbInit(benchFamily(stem).c_str(), 0600) != 0) std::abort();
  setDoAsserts(0);
  os_transaction::begin();
  dbCreateNuVersions();
}

inline void enter(QZCOVersion* version) {
  QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(), version);
}

// The release "R" with its trunk, as the server makes them.
inline QZCRelease* newRelease() {
  QZCRelease* release = make<QZCRelease>();
  release->_set_name("R");
  release->create_trunk();
  return release;
}

// The trunk's object version after its first one, which it freezes; the first versions of the
// benchmarks' parts go there.
inline QZCOVersion* openTrunk(QZCRelease* release) {
  return release->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
}

// The first object version of a work area, following its branch point.
inline QZCOVersion* firstVersionOf(QZCWorkArea* workArea, QZCOVersion* branchPoint) {
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(workArea, sid);
  os_segment* segment = QZCOVersion::segmentOf(static_cast<int>(sizeof(QZCOVersion)))->getSegment();
  void* memory = segment->allocate(sizeof(QZCOVersion), QZCOVersion::get_os_typespec());
  auto* version =
      new (memory) QZCOVersion(workArea->_get_osrelReleaseId(), sid, branchPoint, nullptr);
  version->_set_osrelWorkAreaId(workArea);
  return version;
}

inline QZCWorkArea* newWorkArea(QZCRelease* release, const char* name, QZCOVersion* branchPoint) {
  QZCWorkArea* workArea = make<QZCWorkArea>();
  workArea->_set_name(name);
  release->addWorkArea(workArea);
  workArea->setBranchPoint(*branchPoint);
  return workArea;
}

// A part of type "src" whose file belongs to the release; it has no version yet.
inline KYPart* newPart(QZCRelease* release) {
  KYPart* part = KYPart::_create(KYPart::segmentOf(static_cast<int>(sizeof(KYPart))));
  part->_set_typeName("src");
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(release);
  part->_set_osrelFiles(file);
  return part;
}

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_PART_FAMILY_H_
