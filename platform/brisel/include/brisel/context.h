// The version context of the process: the release, work area and object version that reads
// and writes of versioned objects go to, and the versioned class extents kept per object
// version.
//
// One context exists per process. It is current (currentContext points at it) from the moment
// the domain layer selects a release, work area or object version until resetContext. The
// domain classes it points at are defined by the layers above this library; what it must know
// about them it asks through the hooks (hooks.h). The context follows the database: after an
// abort or a reload it forgets every object that no longer exists.
#ifndef BRISEL_CONTEXT_H_
#define BRISEL_CONTEXT_H_

#include "draxin/oid_structure.h"

class ADObject;
class QZCOVersion;
class QZCRelease;
class QZCVRoot;
class QZCVSegment;
class QZCWorkArea;
class os_database;
class os_set;

class QZCContext {
 public:
  QZCContext(const QZCContext&) = delete;
  QZCContext& operator=(const QZCContext&) = delete;

  // Makes the process's context current with these three (a null work area for a release
  // context) and returns it. The domain layer's context selection calls this.
  static QZCContext* setContext(QZCRelease* release, QZCWorkArea* workArea, QZCOVersion* version);
  // Clears the context; currentContext becomes null.
  static void resetContext();

  QZCRelease* getCurrentRelease() const { return release_; }
  // Null in a release context.
  QZCWorkArea* getCurrentWorkArea() const { return workArea_; }
  QZCOVersion* getCurrentOVer() const { return version_; }

  // Lookups see that object version from now on; release and work area stay. Returns 0.
  int setContextVersion(QZCOVersion* version);
  // Writes go to that work area: it becomes current with its release and the object version
  // that writes into it go to (hooks). Returns 0.
  int setContextWrite(QZCWorkArea* workArea);

  // The current object version's segment record with room for size bytes, booked; null
  // without an object version or hooks.
  QZCVSegment* getCurrentSegment(int size) const;
  // 1 when the current object version is frozen, else 0.
  int isFrozen() const;

  // The family database that dbInit opened, or null; the database layer owns it.
  static os_database* getFamilyDB();
  // The database for objects kept beside the family: roots of release anchors, object version
  // segments, bulk contents.
  static os_database* getLocalDB();
  // The family name given to dbInit; null before.
  static const char* getFamilyName();

  // Versioned class extents: persistent sets in the family database, one per class name and
  // object version (a null version means the current one; a null class name names the extent
  // kept without one). An extent is made by its first element, or by setExtentKeepFlag, and
  // goes when its last element leaves unless it is kept.
  //
  // The extent of that class and object version; an empty set, that nobody may fill, when
  // there is none.
  os_set* get_versionedClassExtent(const char* className, QZCOVersion* version);
  // Enters the version into its class's extent for the current object version. Needs an
  // update transaction.
  void addTo_versionedClassExtent(const char* className, ADObject* version);
  // Takes the version out of every extent of its class.
  void removeFrom_versionedClassExtent(const char* className, ADObject* version);
  // keep non-zero: the extent stays, made now when missing, even while it is empty. keep 0:
  // it goes again once empty.
  void setExtentKeepFlag(const char* className, QZCOVersion* version, int keep);

  // How many parts a deep copy copies in one transaction; 100 until set. A value below 1 is
  // taken as 1.
  int getNumBatchTxns() const { return numBatchTxns_; }
  void setNumBatchTxns(int parts) { numBatchTxns_ = parts < 1 ? 1 : parts; }

  // Answered through the hooks, by the domain layer that knows the releases' root anchors and
  // names.
  //
  // The storage root of that name in the release (null: the current one), made when missing;
  // null without a release.
  QZCVRoot* findRoot(const char* name, QZCRelease* release);
  // The current release's and work area's names, in a buffer of the context that the other
  // call overwrites; null when there is none.
  char* getReleaseName();
  char* getWorkAreaName();

 private:
  QZCContext() = default;
  // Forgets the objects that an abort or a reload took away.
  void dropVanished();

  QZCRelease* release_ = nullptr;
  QZCWorkArea* workArea_ = nullptr;
  QZCOVersion* version_ = nullptr;
  int numBatchTxns_ = 100;
};

// The process's context while one is selected, else null.
extern QZCContext* currentContext;

// The context's current object version; null without a context.
inline QZCOVersion* currentVersion() {
  return currentContext != nullptr ? currentContext->getCurrentOVer() : nullptr;
}

// The versioned class extent that a lookup of mode '?' or '>' reads: that class's extent in
// the object version (null: the current one). Returns 0 with the extent in *out (the shared
// empty set when there is none); any other mode returns 8 with *out null.
int getExtent(int mode, const char* className, QZCOVersion* version, os_set** out);

// Context selection by names, for ADObject::setVersionContext; the objects are found through
// the hooks (hooks.h). Each call makes the context current or, when it answers non-zero (8),
// leaves it as it was.
//
// 0 when the object version named by the SID in the named release is now current, with its
// release and work area.
int dbSetContextVersion(const char* release, const char* sid);
// 0 when the work area of the named release (the release itself for a null or empty name) is
// now current for writing, with the object version that writes go to.
int dbSetContextWrite(const char* release, const char* workArea);
// Non-zero when the work area's semaphore is held. A work area's semaphore is held by the
// operations that must have the work area to themselves; the semaphores of this library are
// those of the process.
int dbWorkAreaCheckSemaphore(const char* release, const char* workArea);
// Holds (hold non-zero) or releases the work area's semaphore.
void dbWorkAreaHoldSemaphore(const char* release, const char* workArea, int hold);
// Deletes the freshness records that name the object version, which is going away; always 0.
int dbWorkAreaDeleteFreshForSID(QZCOVersion* version);

// The server's records filled from domain objects. The release record is the server's own
// 484-byte record (the Release transfer record): 0 when the named release filled it, 8 (the
// record untouched) when there is no such release. User is the transfer record of a user.
struct User;
int dbgReleaseGetByName(void* record, const char* name);
int dbgUserGetById(User* record, const OIDstructure* identifier);

#endif  // BRISEL_CONTEXT_H_
