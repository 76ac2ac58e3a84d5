// What this library must ask of the framework and the domain layer above it.
//
// The context holds pointers to releases, work areas, object versions and segment records,
// and the identifier cache holds persistent objects, but only the layers above know what those
// objects are. The domain library installs one implementation of these hooks when it is
// loaded. Until then no object version is frozen or has a segment, a write switch moves only
// the work area, the identifier cache holds nothing and no release is found by name.
#ifndef BRISEL_HOOKS_H_
#define BRISEL_HOOKS_H_

#include "draxin/oid_structure.h"

class ADObject;
class QZCOVersion;
class QZCRelease;
class QZCVRoot;
class QZCVSegment;
class QZCWorkArea;

class BriselHooks {
 public:
  virtual ~BriselHooks() = default;

  // The object's identifier as it stands.
  virtual OIDstructure identifierOf(const ADObject* object) const = 0;
  // Non-zero when the object version is frozen.
  virtual int isFrozen(QZCOVersion* version) const = 0;
  // The segment record of the object version with room for size bytes, the bytes booked.
  virtual QZCVSegment* segmentOf(QZCOVersion* version, int size) const = 0;
  // The release of the work area, and the object version that writes into it go to.
  virtual QZCRelease* releaseOf(QZCWorkArea* workArea) const = 0;
  virtual QZCOVersion* writeVersionOf(QZCWorkArea* workArea) const = 0;

  // Lookups by name for the context selection; each answers null when nothing has the name.
  virtual QZCRelease* releaseNamed(const char*) const { return nullptr; }
  virtual QZCWorkArea* workAreaNamed(QZCRelease*, const char*) const { return nullptr; }
  // The object version with that SID in the release.
  virtual QZCOVersion* versionNamed(QZCRelease*, const char*) const { return nullptr; }
  // The object version that a release context reads: the release's latest trunk version.
  virtual QZCOVersion* latestVersionOf(QZCRelease*) const { return nullptr; }
  // The work area of the object version; null for a trunk version.
  virtual QZCWorkArea* workAreaOf(QZCOVersion*) const { return nullptr; }
  // The storage root of that name that the release keeps, made when missing.
  virtual QZCVRoot* rootOf(QZCRelease*, const char*) const { return nullptr; }
  virtual const char* nameOf(QZCRelease*) const { return nullptr; }
  virtual const char* nameOf(QZCWorkArea*) const { return nullptr; }
  // Fills the server's release record of the release; 0 when it was filled.
  virtual int fillReleaseRecord(QZCRelease*, void*) const { return 8; }
  // Deletes the freshness records that name the object version.
  virtual void deleteFreshRecordsOf(QZCOVersion*) const {}
};

// Installs the hooks (null removes them). The hooks object must outlive its installation.
void briselSetHooks(const BriselHooks* hooks);
// The installed hooks, which the installer owns, or null.
const BriselHooks* briselHooks();

#endif  // BRISEL_HOOKS_H_
