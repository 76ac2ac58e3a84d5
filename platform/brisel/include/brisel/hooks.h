// What this library must ask of the framework and the domain layer above it.
//
// The context holds pointers to releases, work areas, object versions and segment records,
// and the identifier cache holds persistent objects, but only the layers above know what those
// objects are. They install one implementation of these hooks when they are loaded. Until then
// no object version is frozen or has a segment, a write switch moves only the work area, and
// the identifier cache holds nothing.
#ifndef BRISEL_HOOKS_H_
#define BRISEL_HOOKS_H_

#include "draxin/oid_structure.h"

class ADObject;
class QZCOVersion;
class QZCRelease;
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
};

// Installs the hooks (null removes them). The hooks object must outlive its installation.
void briselSetHooks(const BriselHooks* hooks);
const BriselHooks* briselHooks();

#endif  // BRISEL_HOOKS_H_
