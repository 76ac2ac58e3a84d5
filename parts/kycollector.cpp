// Collectors and their versions: the version of a collector that each object version sees,
// the versions made on the first write in an object version, change types, the collector's
// file per release, the forwarding of the plasma to the versions, and the deletion of the
// relationship objects of a version.
#include <cinttypes>
#include <cstring>

#include "adlink.h"
#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "objectstore/reference.h"
#include "storage_roots.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"
#include "version_switch.h"

namespace {

using ky_trace::address;
using ky_trace::textOr;

// The identifier cache's kind for the version of a collector that an object version sees.
constexpr int kVersionKind = 2;

// Up to this many successors of a version are searched one by one rather than by their index.
constexpr uint32_t kSuccessorsScanned = 4;

// The order counts: setChangeType takes these positions as its numbers 1, 2 and 3, and the rest of
// the code picks the texts by index. A version stores the text, and the comparisons go by text as
// well.
constexpr const char* kChangeTypes[] = {"none", "bulk", "attributes", "all"};

const char* sidOf(const QZCOVersion* version) {
  return version != nullptr ? textOr(version->_get_SID()) : "*NULL*";
}

using ky_text::sameTextNullMatchesNone;

// Releases are compared by address. A null object version on either side gives false, so a caller
// may pass a version's object version without testing it first.
bool sameRelease(const QZCOVersion* one, const QZCOVersion* other) {
  return one != nullptr && other != nullptr &&
         one->_get_osrelReleaseId() == other->_get_osrelReleaseId();
}

// The object versions compare only within one release.
bool laterThan(const QZCOVersion* one, const QZCOVersion* other) {
  return sameRelease(one, other) && *one > *other;
}

// This is not the negation of laterThan: for object versions of two releases, or a null one, both
// are false. Code that swaps one for a negated other changes what happens in those cases.
bool notLaterThan(const QZCOVersion* one, const QZCOVersion* other) {
  return sameRelease(one, other) && *one <= *other;
}

bool earlierThan(const QZCOVersion* one, const QZCOVersion* other) {
  return sameRelease(one, other) && *one < *other;
}

os_segment* segmentOfSet(os_collection& set) {
  return os_segment::of(&set);
}

// Compares addresses, not contents: an ordinary set that happens to hold nothing is not the shared
// empty set. The shared one is what must be kept free of insertions.
bool isEmptySet(const os_collection& set) {
  return &set == static_cast<const os_collection*>(QZCVRoot::emptySet());
}

// The storage root that holds a release's current versions of collectors of one part type.
QZCVRoot* typeRoot(const KYCollectorClass* collector) {
  // Null for a null collector, a collector without a type name, or when there is no current
  // context. Callers that got a root may therefore use the collector without a test of their own.
  const char* typeName = collector != nullptr ? collector->_get_typeName() : nullptr;
  if (typeName == nullptr || currentContext == nullptr) return nullptr;
  return currentContext->findRoot(typeName, nullptr);
}

// A root without a segment record, or whose record yields no segment, has its elements handled in
// the segment that holds the root itself.
os_segment* extentSegmentOf(QZCVRoot* root) {
  QZCVSegment* record = root->_get_extentSegment();
  os_segment* segment = record != nullptr ? record->getSegment() : nullptr;
  return segment != nullptr ? segment : os_segment::of(root);
}

// The versions of a collector and the successors of a version are indexed by the work area of
// their object version, so that finding those of one work area costs what that work area
// holds, whatever the others hold. The key is the work area's address (0 for a release's own
// object versions): keys live in memory only and are rebuilt with the collections.
int64_t workAreaKeyOf(const QZCWorkArea* workArea) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(workArea));
}

int64_t workAreaKey(const void* element) {
  return workAreaKeyOf(static_cast<const KYVersionClass*>(element)->getWorkArea());
}

os_backptr* backptrOf(void* element) {
  return static_cast<ADObject*>(element)->_get_backptr();
}

// One path serves both osrelVersions of a collector and osrelSuccessors of a version. Its key is
// read through osrelOVersionId, so that field has to be changed by _set_osrelOVersionId, which
// tells the indexes; a plain assignment would leave the version filed under its old work area.
const os_index_path workAreaPath("KYVersionClass*", "osrelOVersionId->osrelWorkAreaId", workAreaKey,
                                 backptrOf);

// The rows of a class and its bases, the class's own first.
template <class Visit>
void forEachRow(const ADObject_metaData* record, Visit visit) {
  for (; record != nullptr; record = record->getSuperClass()) {
    // A class without a member table adds no rows of its own, but its bases are still visited. A
    // table ends at the row whose memberName is null.
    if (record->memberTable == nullptr) continue;
    for (const ADObject_memberData* row = record->memberTable; row->memberName != nullptr; ++row) {
      visit(row);
    }
  }
}

// The links a link row holds: each link of a set, or the single one.
std::vector<ADLink*> linksOf(ADObject* holder, const ADObject_memberData* row) {
  // The links are gathered in a vector of their own, so that callers can delete or undo them while
  // looping without walking a set that changes under them.
  std::vector<ADLink*> links;
  void* value = holder->get(row->memberName);
  if (value == nullptr) return links;
  if ((row->mask & ky_mask::COLLECTION) != 0) {
    for (void* link : static_cast<os_collection*>(value)->elements()) {
      links.push_back(static_cast<ADLink*>(link));
    }
  } else {
    links.push_back(static_cast<ADLink*>(value));
  }
  return links;
}

// Every write into a part's version asks for the version here first. A check-out record that
// still called the version unmodified would have the next object version of the work area drop
// it as a mere copy, and the write with it.
void markCheckOutModified(QZCVersion* version) {
  QZCFilesOut* record = version->_get_osrelFilesOutId();
  if (record != nullptr && record->isModified() == 0) record->_set_versionModified("yes");
}

}  // namespace

// KYCollectorClass

KYCollectorClass::KYCollectorClass() {
  KYCollectorClassInit();
  osrelVersions.change_rep(8, os_rep(13, 0xFFFFFFFFu), 0);
  osrelVersions.add_index(workAreaPath);
  // A lookup that found nothing under this identifier before must find the collector now.
  idCacheForgetAbsence(&_get_OID()->OID);
}

KYCollectorClass::~KYCollectorClass() {
  // Apart from a discard, a collector may go only when it is not frozen and has at most one
  // version left. The checks come before KYCollectorClassTerm because isFrozen still has to look
  // up the version seen.
  if (!ADObject::isDiscarding()) {
    KY_ASSERT(!this->isFrozen(nullptr));
    KY_ASSERT(osrelVersions.cardinality() <= 1);
  }
  KYCollectorClassTerm();
}

KYVersionClass* KYCollectorClass::latestVersion(QZCOVersion* version) const {
  return KYVersionClass::latestVersion(this, version);
}

KYVersionClass* KYCollectorClass::latestRealVersion(QZCOVersion* version, int flag) {
  // Walks back through the object versions, not through the collector's versions, and asks at each
  // step which version is seen there. The same version can be tested several times when nothing
  // was written in between. The search ends with null as soon as an object version sees no version
  // at all.
  for (QZCOVersion* seenIn = version != nullptr ? version : currentVersion(); seenIn != nullptr;
       seenIn = seenIn->_get_osrelPreviousId()) {
    KYVersionClass* seen = latestVersion(seenIn);
    if (seen == nullptr) return nullptr;
    if (seen->realChange(flag)) return seen;
  }
  return nullptr;
}

KYVersionClass* KYCollectorClass::tipVersion(const QZCRelease* release) {
  // Only parts have a tip, which is kept in their file for the release. For other collectors the
  // null sends KYVersionClass::latestVersion on to its search through the work area.
  if (!isPart()) return nullptr;
  if (release == nullptr && currentContext != nullptr)
    release = currentContext->getCurrentRelease();
  QZCFile* file = getFile(const_cast<QZCRelease*>(release));
  KYVersionClass* tip = file != nullptr ? file->_get_osrelTipVersionId() : nullptr;
  // The tip counts only if its own object version belongs to the release asked for; otherwise the
  // release is treated as having none.
  return tip != nullptr && tip->getRelease() == release ? tip : nullptr;
}

int KYCollectorClass::isVisible() {
  return latestVersion(nullptr) != nullptr ? 1 : 0;
}

int KYCollectorClass::isPart() const {
  // A nonzero answer is a promise about the versions: materializeVersion and realChange cast a
  // version to QZCVersion on the strength of it.
  return 0;
}

int KYCollectorClass::hasVersions(QZCRelease* release) {
  KY_TRACE("KYCollectorClass::hasVersions() for id=%d, release=%s.", _get_oid1(),
           release != nullptr ? textOr(release->_get_name()) : "*NULL*");
  // The result is a count, not a yes or no, and takes in versions of work areas and of the release
  // alike. Releases are matched by the first identifier number and its family, not by address. A
  // null release gives 0.
  int count = 0;
  if (release != nullptr) {
    const OIDtype* wanted = release->_get_OID();
    for (void* element : osrelVersions.elements()) {
      QZCOVersion* over = static_cast<KYVersionClass*>(element)->getCurrentOVer();
      QZCRelease* owner = over != nullptr ? over->_get_osrelReleaseId() : nullptr;
      if (owner != nullptr && owner->_get_oid1() == wanted->_get_oid1() &&
          owner->_get_oid1_family() == wanted->_get_oid1_family()) {
        ++count;
      }
    }
  }
  KY_TRACE("Exiting hasVersions with rc=%d.", count);
  return count;
}

// Without a version the collector is as frozen as the object version, where a write would
// make its first version; outside every object version nothing is frozen.
int KYCollectorClass::isFrozen(QZCOVersion* version) {
  KYVersionClass* seen = latestVersion(version);
  if (seen != nullptr) return seen->isFrozen(nullptr);
  QZCOVersion* seenIn = version != nullptr ? version : currentVersion();
  return seenIn != nullptr ? seenIn->isFrozen(nullptr) : 0;
}

QZCOVersion* KYCollectorClass::getCurrentOVer() {
  // This is the object version that owns the version seen now, which may be earlier than the
  // current one when nothing has been written since.
  KYVersionClass* seen = latestVersion(nullptr);
  return seen != nullptr ? seen->getCurrentOVer() : nullptr;
}

ADObject* KYCollectorClass::resolve(QZCOVersion* version) {
  // The answer is the collector itself, not the version: the lookup only decides whether the
  // collector exists for that object version.
  return latestVersion(version) != nullptr ? this : nullptr;
}

// Null, not the collector, when no version could be made: a write must not go on into the
// version some earlier object version owns.
ADObject* KYCollectorClass::materialize(QZCOVersion* version, int changeType) {
  KYVersionClass* pNewVersion = KYVersionClass::materializeVersion(this, version, changeType);
  KY_ASSERT(pNewVersion);
  return pNewVersion != nullptr ? this : nullptr;
}

QZCFile* KYCollectorClass::getFile(QZCWorkArea* workArea) {
  return workArea != nullptr ? getFile(workArea->_get_osrelReleaseId()) : nullptr;
}

QZCFile* KYCollectorClass::getFile(QZCRelease* release) {
  return release != nullptr ? getFileByReleaseId(release->_get_OID()->OID) : nullptr;
}

QZCFile* KYCollectorClass::getFileByReleaseId(OIDstructure releaseId) {
  // The identifier is wrapped once so that each file's release can be compared by value; a file
  // without a release never matches.
  const OIDtype wanted(&releaseId);
  auto isWanted = [&](void* element) {
    QZCRelease* release = static_cast<QZCFile*>(element)->_get_osrelReleaseId();
    return release != nullptr && *release->_get_OID() == wanted;
  };
  // Most collectors are in one release: its file is found without a copy of the set.
  if (osrelFiles.cardinality() == 1) {
    void* only = osrelFiles.first();
    return isWanted(only) ? static_cast<QZCFile*>(only) : nullptr;
  }
  for (void* element : osrelFiles.elements()) {
    if (isWanted(element)) return static_cast<QZCFile*>(element);
  }
  return nullptr;
}

void KYCollectorClass::addToPlasma(ADObject* object, QZCOVersion* version, OIDtype* oid) {
  KY_TRACE("adding '%s'(%d.%d) to plasma of '%s'(%d.%d) ver=%s",
           object != nullptr ? textOr(object->classOf()) : "*NULL*",
           object != nullptr ? object->_get_oid1() : 0, object != nullptr ? object->_get_oid2() : 0,
           textOr(classOf()), _get_oid1(), _get_oid2(), sidOf(version));
  if (object == nullptr) return;
  // The write needs a version owned by this object version, so one is made first if necessary.
  // Change type 0 leaves the version's change type as it is. When none can be made, as in a frozen
  // object version, the object is not added.
  if (materialize(version, 0) == nullptr) return;
  if (KYVersionClass* seen = latestVersion(version))
    seen->ADViewRoot::addToPlasma(object, version, oid);
}

void KYCollectorClass::removeFromPlasma(ADObject* object, QZCOVersion* version) {
  KY_TRACE("removing '%s'(%d.%d) from plasma of '%s'(%d.%d)",
           object != nullptr ? textOr(object->classOf()) : "*NULL*",
           object != nullptr ? object->_get_oid1() : 0, object != nullptr ? object->_get_oid2() : 0,
           textOr(classOf()), _get_oid1(), _get_oid2());
  if (object == nullptr) return;
  if (KYVersionClass* seen = latestVersion(version))
    seen->ADViewRoot::removeFromPlasma(object, version);
}

void KYCollectorClass::replacePlasma(ADObject* oldObject, ADObject* newObject,
                                     QZCOVersion* version) {
  KY_TRACE("replacing '%s'(%d.%d) from plasma of '%s'(%d.%d) with (%d.%d)",
           oldObject != nullptr ? textOr(oldObject->classOf()) : "*NULL*",
           oldObject != nullptr ? oldObject->_get_oid1() : 0,
           oldObject != nullptr ? oldObject->_get_oid2() : 0, textOr(classOf()), _get_oid1(),
           _get_oid2(), newObject != nullptr ? newObject->_get_oid1() : 0,
           newObject != nullptr ? newObject->_get_oid2() : 0);
  if (oldObject == nullptr || newObject == nullptr) return;
  // As in addToPlasma, the version is made before it is looked up, so the replacement happens in
  // the version of this object version and not in one inherited from an earlier one.
  if (materialize(version, 0) == nullptr) return;
  if (KYVersionClass* seen = latestVersion(version)) {
    seen->ADViewRoot::replacePlasma(oldObject, newObject, version);
  }
}

ADObject* KYCollectorClass::findPlasma(const OIDtype* oid, QZCOVersion* version) {
  // An identifier whose second number is 0 stands for the collector and is answered without
  // looking for a version. Everything else, a null identifier included, is passed to the version
  // seen, and gives null if there is none.
  if (oid != nullptr && oid->_get_oid2() == 0) return this;
  KYVersionClass* seen = latestVersion(version);
  return seen != nullptr ? seen->ADViewRoot::findPlasma(oid, version) : nullptr;
}

void KYCollectorClass::deletePlasma(QZCOVersion* version) {
  // The qualified call runs ADViewRoot's own code on the version and bypasses any override, as do
  // the other plasma methods here.
  if (KYVersionClass* seen = latestVersion(version)) seen->ADViewRoot::deletePlasma(version);
}

void KYCollectorClass::deleteInverseRels() {
  KY_TRACE("KYCollectorClass::deleteInverseRels for %s %d.%d", textOr(classOf()), _get_oid1(),
           _get_oid2());
  forEachRow(classMetaData(), [&](const ADObject_memberData* row) {
    // Takes the relationship rows in which this collector is not the link's target; the other
    // relationship rows are left alone.
    if ((row->mask & ky_mask::RELOBJ) == 0 || (row->mask & ky_mask::LINK_TARGET) != 0) return;
    KY_TRACE("Deleting %s elements.", textOr(row->memberName));
    for (ADLink* link : linksOf(this, row)) {
      // What is deleted is the object that materialize returns, which need not be the link from
      // the list. If it returns null, the delete does nothing.
      delete link->materialize(nullptr, 0);
    }
  });
  KY_TRACE("Exiting deleteInverseRels");
}

QZCVSegment* KYCollectorClass::_segmentOf(int size) {
  return currentContext != nullptr ? currentContext->getCurrentSegment(size) : nullptr;
}

QZCVSegment* KYCollectorClass::_collectorSegmentOf(int size) {
  return ADObject::collectorSegmentOf(classOf(), size);
}

int KYCollectorClass::realChange(QZCOVersion* version, int flag) {
  KYVersionClass* seen = latestVersion(version);
  // A collector that is not seen in the object version has no change there, so the answer is 0.
  return seen != nullptr ? seen->realChange(flag) : 0;
}

char* KYCollectorClass::_get_fmode() const {
  QZCRelease* release = currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
  // The mode belongs to the file and so depends on the current release: the same collector can
  // give another answer in another context. The cast is needed because getFile is not const.
  QZCFile* file = const_cast<KYCollectorClass*>(this)->getFile(release);
  return file != nullptr ? file->_get_fmode() : nullptr;
}

char* KYCollectorClass::_get_fileType() const {
  return _get_type();
}

char* KYCollectorClass::_get_partType() const {
  return _get_typeName();
}

char* KYCollectorClass::getConfigField(int n) {
  // Accepts 0 to 20, both included. The longest name, "configField20", takes 13 characters and the
  // terminating zero, which fits the 16 bytes below; a wider range has to be checked against that
  // size.
  if (n < 0 || n > 20) return nullptr;
  QZCRelease* release = currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
  QZCFile* file = getFile(release);
  if (file == nullptr) return nullptr;
  char name[16];
  snprintf(name, sizeof name, "configField%d", n);
  return file->getAsString(name);
}

// KYVersionClass

KYVersionClass::KYVersionClass(KYCollectorClass* collector, KYVersionClass* previous) {
  osrelSuccessors.add_index(workAreaPath);
  QZCOVersion* current = currentVersion();
  // This puts the version among its predecessor's successors before its object version is set.
  // _set_osrelOVersionId below then has the index file it under the right work area.
  _set_osrelPreviousId(previous);
  _set_osrelCollectorId(collector);
  _set_osrelOVersionId(current);
  const bool inRelease = current != nullptr && current->isReleaseVersion();
  // isPart asks the collector, and getFile needs both the collector and the release of the object
  // version, so this can only come after the three setters above.
  if (collector != nullptr && inRelease && isPart()) {
    if (QZCFile* file = getFile()) file->_set_osrelTipVersionId(this);
  }
  QZCWorkArea* workArea = current != nullptr ? current->_get_osrelWorkAreaId() : nullptr;
  // A version that follows one of the same work area goes on with its change type: after "bulk" in
  // one object version, the next starts as "bulk". A version whose predecessor belongs to the
  // release or to another work area starts as "none", and so does a version without a predecessor
  // or a work area.
  QZCOVersion* before = previous != nullptr ? previous->getCurrentOVer() : nullptr;
  if (before != nullptr && workArea != nullptr && before->_get_osrelWorkAreaId() == workArea) {
    _set_changeType(previous->_get_changeType());
  } else {
    _set_changeType(kChangeTypes[0]);
  }
  if (collector != nullptr) {
    // The version takes over the collector's whole identifier, so that both are known by the same
    // one. The identifier cache relies on this.
    const OIDtype* oid = collector->_get_OID();
    _set_oid1(oid->_get_oid1());
    _set_oid1_family(oid->_get_oid1_family());
    _set_oid2(oid->_get_oid2());
    _set_oid2_family(oid->_get_oid2_family());
  }
  if (inRelease) {
    // The root holds one current version for the collector, so the new version goes in and its
    // predecessor comes out. Versions made in a work area do not touch the root.
    if (QZCVRoot* root = typeRoot(collector)) {
      collInsert(root->_get_value(), this, extentSegmentOf(root));
      if (previous != nullptr) collRemove(root->_get_value(), previous, extentSegmentOf(root));
      if (isPart()) {
        if (QZCFile* file = getFile()) file->_set_osrelTipVersionId(this);
      }
      KY_TRACE("added to %s VRoot", textOr(collector->_get_typeName()));
    }
  }
  _set_versionId(getNextId("version", 1));
  // This must follow the copying of the identifier, under which latestVersion looks the version
  // up. From here on, a lookup from the current object version finds this version without a
  // search.
  idCacheStore(kVersionKind, this, current);
  KYVersionClassInit();
}

KYVersionClass::~KYVersionClass() {
  // In a discard none of the links to other objects are repaired; only the class's own termination
  // runs.
  if (ADObject::isDiscarding()) {
    KYVersionClassTerm();
    return;
  }
  KY_ASSERT(!this->isFrozen(nullptr));
  // Read now because the reference is cleared at the end of this destructor, while the successors,
  // the root and the file all need it before then.
  KYVersionClass* previous = _get_osrelPreviousId();
  // Every successor gets this version's previous one, none for a first version: a successor
  // never keeps a reference to a version that is gone.
  for (void* successor : osrelSuccessors.elements()) {
    // Setting the new predecessor also moves the successor out of this version's osrelSuccessors
    // and into that of the predecessor, so the set being emptied is this one.
    static_cast<KYVersionClass*>(successor)->_set_osrelPreviousId(previous);
  }
  KYCollectorClass* collector = osrelCollectorId;
  // Reverses what the constructor did for a release: the predecessor returns to the type's root
  // and becomes the file's tip. With no predecessor, the root loses its entry and the tip becomes
  // null. getFile finds the release through osrelOVersionId, so this has to happen before that
  // field is cleared.
  if (osrelOVersionId != nullptr && osrelOVersionId->isReleaseVersion()) {
    if (QZCVRoot* root = typeRoot(collector)) {
      collRemove(root->_get_value(), this, extentSegmentOf(root));
      if (previous != nullptr) collInsert(root->_get_value(), previous, extentSegmentOf(root));
      KY_TRACE("removed from %s VRoot", textOr(collector->_get_typeName()));
    }
    if (QZCFile* file = getFile()) file->_set_osrelTipVersionId(previous);
  }
  KYVersionClassTerm();
  // Clearing both fields through their setters takes this version out of its predecessor's
  // successors and out of the object version's set, so neither keeps a pointer to it.
  _set_osrelPreviousId(nullptr);
  _set_osrelOVersionId(nullptr);
}

uint32_t KYVersionClass::_get_oid1() const {
  // The collector's number wins over the version's own copy, which is used only when the version
  // has no collector.
  return osrelCollectorId != nullptr ? osrelCollectorId->_get_oid1() : ADViewRoot::_get_oid1();
}

uint32_t KYVersionClass::_get_oid2() const {
  return osrelCollectorId != nullptr ? osrelCollectorId->_get_oid2() : ADViewRoot::_get_oid2();
}

KYVersionClass* KYVersionClass::latestVersion(const KYCollectorClass* collector,
                                              QZCOVersion* version) {
  KY_TRACE("Entering KYVersionClass::latestVersion(0x%08" PRIxPTR ", 0x%08" PRIxPTR ")",
           address(collector), address(version));
  // A null object version means the current one. If there is no current one either, nothing is
  // seen.
  if (version == nullptr) version = currentVersion();
  if (collector == nullptr || version == nullptr) return nullptr;
  const OIDstructure* key = &collector->_get_OID()->OID;
  // A hit is returned as it stands, without comparing object versions again, so an entry must be
  // right for this very object version. Only versions that were found are stored by this method; a
  // search without a result is repeated on the next call.
  if (ADObject* cached = idCacheRetrieve(kVersionKind, key, version)) {
    return static_cast<KYVersionClass*>(cached);
  }
  QZCWorkArea* workArea = version->_get_osrelWorkAreaId();
  KY_TRACE("...looking for latest version visible from %s.", sidOf(version));
  // The search starts from the release's tip and has two stages: back to where this object version
  // branched off, then forward through its work area.
  KYVersionClass* found =
      const_cast<KYCollectorClass*>(collector)->tipVersion(version->_get_osrelReleaseId());
  if (found != nullptr) {
    QZCOVersion* branchPoint = version->getBranchPoint();
    // Example: with release versions at 2, 4 and 6 and a branch point at 5, the walk starts at 6,
    // which is later, and stops at 4. If every version is later than the branch point, nothing of
    // the release is seen and found becomes null. Object versions that cannot be compared end the
    // walk where it is.
    while (found != nullptr && laterThan(found->osrelOVersionId, branchPoint)) {
      found = found->_get_osrelPreviousId();
    }
    if (workArea != nullptr) {
      // Follows the work area's own chain from the release version as long as its versions are not
      // later than the one asked about. With work area versions at 1, 2 and 4 seen from 3, the
      // walk goes to 1, then 2, and stops before 4.
      while (found != nullptr) {
        KYVersionClass* next = found->getSuccessor(workArea);
        if (next == nullptr || !notLaterThan(next->osrelOVersionId, version)) break;
        found = next;
      }
    }
  }
  // Reached when the release offers no starting point: the collector is not a part, has no tip in
  // this release, or came into the release after the branch point. Without a work area the answer
  // then stays null.
  if (workArea != nullptr && found == nullptr) {
    KY_TRACE("Searching for versions in workarea %s", textOr(workArea->_get_name()));
    QZCOVersion* best = nullptr;
    // The versions of the work area, in the order of the collector's versions: the scan's
    // answer, ties included.
    for (void* element :
         collector->_get_osrelVersions().lookup_elements(workAreaPath, workAreaKeyOf(workArea))) {
      auto* candidate = static_cast<KYVersionClass*>(element);
      QZCOVersion* over = candidate->osrelOVersionId;
      // The index narrows the candidates, but the work area is checked again on the object version
      // itself.
      if (over == nullptr || over->_get_osrelWorkAreaId() != workArea) continue;
      // Skips versions made later than the one asked about.
      if (earlierThan(version, over)) continue;
      // Keeps the latest candidate. With object versions 1, 3 and 2 in the collection and a search
      // from 2, 1 is taken, 3 is skipped as too late, and 2 replaces 1. Because an equal one also
      // replaces the best so far, the last in the collection's order wins a tie.
      if (best == nullptr || !earlierThan(over, best)) {
        found = candidate;
        best = over;
      }
    }
  }
  // The versions of a collector carry its identifier.
  if (found != nullptr) idCacheStoreUnder(kVersionKind, key, found, version);
  KY_TRACE("Exiting KYVersionClass::latestVersion with version at %s.",
           found != nullptr ? sidOf(found->osrelOVersionId) : "(not found)");
  return found;
}

KYVersionClass* KYVersionClass::materializeVersion(KYCollectorClass* collector,
                                                   QZCOVersion* version, int changeType) {
  KY_TRACE("Entering KYVersionClass::materializeVersion(%d,%d,%d).",
           collector != nullptr ? collector->_get_oid1() : 0, address(version) != 0 ? 1 : 0,
           changeType);
  QZCOVersion* pContext = version != nullptr ? version : currentVersion();
  if (collector == nullptr || pContext == nullptr) return nullptr;
  // A frozen object version keeps what it has: nothing is made in it.
  if (pContext->isFrozen(nullptr)) {
    KY_ASSERT(!pContext->isFrozen(nullptr));
    KY_TRACE("Exiting KYVersionClass::materializeVersion with a %s version.", "INVALID");
    return nullptr;
  }
  KYVersionClass* latest = collector->latestVersion(pContext);
  KYVersionClass* result = nullptr;
  // A version already owned by this object version is written in place, so repeated writes make
  // only one version. Ownership is compared by the value of the object versions, not by address. A
  // version inherited from an earlier object version is left untouched and becomes the new one's
  // predecessor.
  if (latest != nullptr && latest->osrelOVersionId != nullptr &&
      *latest->osrelOVersionId == *pContext) {
    result = latest;
  } else {
    {
      // The KYVersionClass constructor takes its object version from currentVersion(), so the
      // switch has to be in force while the version is created. The braces limit it to that call.
      const VersionSwitch makeIn(pContext);
      result = static_cast<KYVersionClass*>(ADObject::createVersion(collector, latest));
    }
    KY_TRACE("Created a new version of '%s'", textOr(collector->classOf()));
    if (result != nullptr && latest != nullptr) {
      // The new version starts with the contents of the one seen before. A collector's first
      // version has nothing to copy.
      latest->copyObject(result, pContext);
      QZCOVersion* earlier = latest->osrelOVersionId;
      // Remarks are carried over only between part versions whose earlier one does not belong to a
      // release version; after a release version this step is skipped.
      if (earlier != nullptr && !earlier->isReleaseVersion() && latest->isPart()) {
        static_cast<QZCVersion*>(result)->_set_remarks(
            static_cast<QZCVersion*>(latest)->_get_remarks());
      }
    }
  }
  if (result != nullptr) {
    // Runs for a version found as well as for a new one, after the copying, so the change is added
    // to whatever type the version has by then.
    result->setChangeType(changeType);
    if (result->isPart()) markCheckOutModified(static_cast<QZCVersion*>(result));
  }
  KY_TRACE("Exiting KYVersionClass::materializeVersion with a %s version.",
           result != nullptr ? "VALID" : "INVALID");
  return result;
}

ADObject* KYVersionClass::materialize(QZCOVersion* version, int changeType) {
  return materializeVersion(osrelCollectorId, version, changeType);
}

ADObject* KYVersionClass::resolve(QZCOVersion* version) {
  // Gives the version of the same collector that is seen from the object version, which can be
  // another one than this, or null.
  return osrelCollectorId != nullptr ? osrelCollectorId->latestVersion(version) : nullptr;
}

int32_t KYVersionClass::getId() const {
  return versionId;
}

char* KYVersionClass::getSID() const {
  return osrelOVersionId != nullptr ? osrelOVersionId->_get_SID() : nullptr;
}

QZCWorkArea* KYVersionClass::getWorkArea() const {
  return osrelOVersionId != nullptr ? osrelOVersionId->_get_osrelWorkAreaId() : nullptr;
}

QZCRelease* KYVersionClass::getRelease() const {
  return osrelOVersionId != nullptr ? osrelOVersionId->_get_osrelReleaseId() : nullptr;
}

QZCOVersion* KYVersionClass::getCurrentOVer() const {
  return osrelOVersionId;
}

KYCollectorClass* KYVersionClass::getCollector() const {
  return osrelCollectorId;
}

QZCFile* KYVersionClass::getFile() {
  // The file is that of the version's own release, not of the current context's. A version without
  // a collector or a release has none.
  return osrelCollectorId != nullptr ? osrelCollectorId->getFile(getRelease()) : nullptr;
}

KYVersionClass* KYVersionClass::getSuccessor(QZCWorkArea* workArea) {
  // Most versions have no successor or a few, whose work areas cost less to read than the
  // index: the memory of the index lies apart from the set's and from the successors'.
  const uint32_t count = osrelSuccessors.cardinality();
  // With up to four successors each is read in turn, and the first of the wanted work area is the
  // answer. A null work area is a valid question and finds a successor made outside every work
  // area.
  if (count <= kSuccessorsScanned) {
    for (uint32_t position = 0; position < count; ++position) {
      auto* successor = static_cast<KYVersionClass*>(osrelSuccessors.retrieve(position));
      if (successor->getWorkArea() == workArea) return successor;
    }
    return nullptr;
  }
  auto* first = static_cast<KYVersionClass*>(
      osrelSuccessors.lookup_first(workAreaPath, workAreaKeyOf(workArea)));
  // No entry in the index means no successor in that work area. An entry is compared with the
  // successor's real work area, and if they differ the whole set is read instead.
  if (first == nullptr || first->getWorkArea() == workArea) return first;
  for (void* element : osrelSuccessors.elements()) {
    auto* successor = static_cast<KYVersionClass*>(element);
    if (successor->getWorkArea() == workArea) return successor;
  }
  return nullptr;
}

KYVersionClass& KYVersionClass::addBulkChangeType() {
  // "none" becomes "bulk" and "attributes" becomes "all"; "bulk" and "all" already include the
  // bulk and stay. Adding is therefore repeatable and never loses an earlier change.
  if (getNoneChangeType()) {
    _set_changeType(kChangeTypes[1]);
  } else if (sameTextNullMatchesNone(changeType, kChangeTypes[2])) {
    _set_changeType(kChangeTypes[3]);
  }
  return *this;
}

KYVersionClass& KYVersionClass::addAttrChangeType() {
  // The counterpart of addBulkChangeType: "none" becomes "attributes", "bulk" becomes "all", and
  // the other two stay. Both kinds added in either order end as "all".
  if (getNoneChangeType()) {
    _set_changeType(kChangeTypes[2]);
  } else if (sameTextNullMatchesNone(changeType, kChangeTypes[1])) {
    _set_changeType(kChangeTypes[3]);
  }
  return *this;
}

KYVersionClass& KYVersionClass::clearChangeType() {
  _set_changeType(kChangeTypes[0]);
  return *this;
}

KYVersionClass& KYVersionClass::setChangeType(int change) {
  // 1 adds the bulk, 2 the attributes and 3 both. Any other number, 0 among them, leaves the type
  // alone, which lets callers make a version without marking a change. Nothing is taken away here;
  // that is left to clearChangeType.
  if (change == 1) return addBulkChangeType();
  if (change == 2) return addAttrChangeType();
  if (change != 3) return *this;
  // What adding the attributes and then the bulk would leave, stored at once: each text
  // stored is a copy of its own.
  if (getNoneChangeType() || sameTextNullMatchesNone(changeType, kChangeTypes[1]) ||
      sameTextNullMatchesNone(changeType, kChangeTypes[2])) {
    _set_changeType(kChangeTypes[3]);
  }
  return *this;
}

int KYVersionClass::getBulkChangeType() const {
  // "all" counts as a bulk change too, just as it counts as an attribute change in
  // getAttrChangeType.
  return sameTextNullMatchesNone(changeType, kChangeTypes[1]) ||
                 sameTextNullMatchesNone(changeType, kChangeTypes[3])
             ? 1
             : 0;
}

int KYVersionClass::getAttrChangeType() const {
  return sameTextNullMatchesNone(changeType, kChangeTypes[2]) ||
                 sameTextNullMatchesNone(changeType, kChangeTypes[3])
             ? 1
             : 0;
}

int KYVersionClass::getNoneChangeType() const {
  // A type that was never stored counts as "none", so the methods that add a change also work on a
  // null text.
  return changeType == nullptr || sameTextNullMatchesNone(changeType, kChangeTypes[0]) ? 1 : 0;
}

int KYVersionClass::realChange(int flag) {
  // Changed attributes, and so also "all", are real in every case, and without any change the
  // answer is 0. What remains is a pure bulk change: it is real unless the version is a part's
  // output and flag is 0. A nonzero flag makes output count as well. The cast is valid only
  // because isPart was asked first.
  if (getAttrChangeType()) return 1;
  if (!getBulkChangeType()) return 0;
  if (flag != 0 || !isPart()) return 1;
  return static_cast<QZCVersion*>(this)->isOutput() ? 0 : 1;
}

int KYVersionClass::isPart() const {
  return osrelCollectorId != nullptr ? osrelCollectorId->isPart() : 0;
}

int KYVersionClass::isFrozen(QZCOVersion* version) {
  KYCollectorClass* pVC = osrelCollectorId;
  // The visibility test costs a version lookup, so it is made only while asserts are on. It
  // reports and does not change the result.
  if (doAsserts() && (pVC == nullptr || !pVC->isVisible())) {
    assertReport("pVC->isVisible()", __FILE__, __LINE__);
  }
  if (version == nullptr) {
    // Without an object version the question is about this very version, which is as frozen as its
    // owner; with no owner it is not frozen.
    return osrelOVersionId != nullptr ? osrelOVersionId->isFrozen(nullptr) : 0;
  }
  // With an object version the question is about the collector's version seen there, which need
  // not be this one. If none is seen, the given object version decides, which cannot be null at
  // this point.
  KYVersionClass* seen = pVC != nullptr ? pVC->latestVersion(version) : nullptr;
  QZCOVersion* over = seen != nullptr ? seen->osrelOVersionId : version;
  return over->isFrozen(nullptr);
}

int KYVersionClass::isVisible() {
  // Visibility of a version is that of its own object version, whereas a collector is visible when
  // the current object version sees some version of it.
  return osrelOVersionId != nullptr ? osrelOVersionId->isVisible() : 0;
}

int32_t KYVersionClass::nextIDSequence() {
  // The versions of one collector draw from the collector's sequence, so a new version does not
  // start the numbering again.
  return osrelCollectorId != nullptr ? osrelCollectorId->nextIDSequence()
                                     : ADViewRoot::nextIDSequence();
}

QZCVSegment* KYVersionClass::_segmentOf(int size) {
  return osrelCollectorId != nullptr ? osrelCollectorId->_segmentOf(size) : nullptr;
}

KYVersionClass* KYVersionClass::_get_osrelPreviousId() const {
  // The predecessor is held through an os_reference that is resolved on each call; no reference
  // means a first version.
  return previousRef != nullptr ? static_cast<KYVersionClass*>(previousRef->resolve()) : nullptr;
}

void KYVersionClass::_set_osrelPreviousId(const KYVersionClass* value) {
  auto* previous = const_cast<KYVersionClass*>(value);
  // The link is kept in both directions, so the version first leaves the successors of its present
  // predecessor. This needs the old reference, which is deleted below.
  if (KYVersionClass* present = _get_osrelPreviousId()) {
    collRemove(present->osrelSuccessors, this, segmentOfSet(present->osrelSuccessors));
  }
  os_reference* old = previousRef;
  // The object is announced as about to change before its field is written. The field is cleared
  // before the old reference is deleted, so it does not point at freed memory in between.
  os_touch(this);
  previousRef = nullptr;
  delete old;
  if (previous == nullptr) return;
  // The reference is placed in the segment used for this version's values. If no memory is given,
  // the version is left without a predecessor and is not entered among any successors, so both
  // directions still agree.
  void* memory = valueSegment()->allocate(sizeof(os_reference), os_reference::get_os_typespec());
  if (memory == nullptr) return;
  previousRef = new (memory) os_reference(previous);
  collInsert(previous->osrelSuccessors, this, segmentOfSet(previous->osrelSuccessors));
}

void KYVersionClass::_set_osrelOVersionId(const QZCOVersion* value) {
  auto* version = const_cast<QZCOVersion*>(value);
  if (osrelOVersionId == version) return;
  if (osrelOVersionId != nullptr) {
    // The version leaves the set of its old object version first. The shared empty set is skipped,
    // since changing it would show up for everyone who holds it.
    os_collection& versions = osrelOVersionId->_get_osrelKYVersions();
    if (!isEmptySet(versions)) collRemove(versions, this, segmentOfSet(versions));
  }
  // The collections that index this version by its work area rekey it.
  const ptrdiff_t slotDistance = reinterpret_cast<const char*>(_get_backptr()) -
                                 reinterpret_cast<const char*>(&osrelOVersionId);
  // The old link is broken while the field still has its old value and the new one is made after
  // the assignment, so the indexes can drop the old key and take the new one. Without this pair,
  // latestVersion and getSuccessor would look under the wrong work area, for instance under key 0
  // for a version that has just been given one.
  _get_backptr()->break_link(&osrelOVersionId, &osrelOVersionId, slotDistance);
  os_touch(this);
  osrelOVersionId = version;
  _get_backptr()->make_link(&osrelOVersionId, &osrelOVersionId, slotDistance);
  if (version == nullptr) return;
  os_collection& versions = version->_get_osrelKYVersions();
  if (!isEmptySet(versions)) collInsert(versions, this, segmentOfSet(versions));
}

KYVersionClass* KYVersionClass::getByVersionId(int32_t wanted) {
  // 0 is taken as no version number, so it matches nothing, not even a version whose number is 0.
  if (wanted == 0) return nullptr;
  const os_set* extent = get_classExtent();
  if (extent == nullptr) return nullptr;
  const os_index_path* path = os_index_path::find("KYVersionClass*", "versionId");
  // The index is used only if the path is registered and the extent carries it; otherwise the
  // extent is read from the start until the number matches.
  if (path != nullptr && extent->has_index(*path)) {
    return static_cast<KYVersionClass*>(extent->lookup_first(*path, static_cast<int64_t>(wanted)));
  }
  for (void* element : extent->elements()) {
    auto* version = static_cast<KYVersionClass*>(element);
    if (version->versionId == wanted) return version;
  }
  return nullptr;
}

void KYVersionClass::destructRelObjs(const char* className) {
  KY_TRACE("KYVersionClass::destructRelObjs(%s) for %s.", textOr(className), textOr(classOf()));
  if (isDestructed()) {
    KY_TRACE("Returning from destructRelObjs - not current class.");
    return;
  }
  if (getDestroyFlag()) {
    KY_TRACE("Returning from destructRelObjs - destroyFlag is set.");
    return;
  }
  KY_ASSERT(!this->isFrozen(nullptr));
  // Settled once before the loop, so that all links of this version are treated alike whatever
  // their removal does.
  const bool first = _get_osrelPreviousId() == nullptr;
  forEachRow(classMetaData(), [&](const ADObject_memberData* row) {
    // Only relationship rows kept per version are handled here; a collector's own relationship
    // rows go through deleteInverseRels.
    if ((row->mask & ky_mask::RELOBJ) == 0 || (row->mask & ky_mask::PER_VERSION) == 0) return;
    for (ADLink* pObj : linksOf(this, row)) {
      // A frozen link is passed over and stays as it is.
      if (pObj == nullptr || pObj->isFrozen(nullptr)) continue;
      KY_ASSERT(pObj->isA("ADLink"));
      // In a collector's first version the links are deleted outright. A later version has a
      // predecessor, and there ADLink::undo takes the link back instead.
      if (first) {
        delete pObj;
      } else {
        ADLink::undo(pObj);
      }
    }
  });
  KY_TRACE("Exiting KYVersionClass::destructRelObjs");
}

namespace {

// The collisions of the version's object version, local or alternate, about its own file.
os_set* collisionsOf(KYVersionClass* version, bool local) {
  QZCOVersion* over = version->getCurrentOVer();
  KY_TRACE("KYVersionClass::%s() for version %d at %s.",
           local ? "getLocalCollisions" : "getAltCollisions", version->getId(), sidOf(over));
  QZCFile* pFile = version->getFile();
  KY_ASSERT(pFile);
  // A new transient set is made on each call and nothing here keeps hold of it, so it is the
  // caller's to dispose of. Without a file or an object version it is returned empty, never null.
  // It holds pointers to the collisions, not copies.
  os_set& result = os_set::create(os_database::get_transient_database());
  if (pFile == nullptr || over == nullptr) return &result;
  os_collection& collisions =
      local ? over->_get_osrelLocalCollisions() : over->_get_osrelAltCollisions();
  for (void* element : collisions.elements()) {
    if (static_cast<QZCCollision*>(element)->_get_osrelFileId() == pFile) result.insert(element);
  }
  return &result;
}

const QZCVersion* asPartVersion(const KYVersionClass* version) {
  // The assert reports a version that is not a part's, and the second test keeps the cast from
  // being made on it. The getters below then answer with null, 0 or the shared empty set.
  KY_ASSERT(version->isA("QZCVersion"));
  return version->isA("QZCVersion") ? static_cast<const QZCVersion*>(version) : nullptr;
}

}  // namespace

os_set* KYVersionClass::getLocalCollisions() {
  return collisionsOf(this, true);
}

os_set* KYVersionClass::getAltCollisions() {
  return collisionsOf(this, false);
}

char* KYVersionClass::_get_workAreaChange() const {
  // A version in a release version reports "none" whatever its stored type says, as it is no
  // change of a work area. The text returned here is the constant from the table, so callers must
  // neither write to it nor free it.
  if (osrelOVersionId != nullptr && osrelOVersionId->isReleaseVersion()) {
    return const_cast<char*>(kChangeTypes[0]);
  }
  return changeType;
}

QZCPath* KYVersionClass::_get_osrelNuPathId() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_osrelNuPathId() : nullptr;
}

char* KYVersionClass::_get_nuAddDate() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_nuAddDate() : nullptr;
}

char* KYVersionClass::_get_nuDropDate() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_nuDropDate() : nullptr;
}

char* KYVersionClass::_get_changeDate() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_changeDate() : nullptr;
}

os_set& KYVersionClass::_get_osrelChanges() const {
  const QZCVersion* part = asPartVersion(this);
  // A reference cannot be null, so a version that is not a part's gives the shared empty set.
  // Callers must not insert into it; isEmptySet tells it apart.
  return part != nullptr ? part->_get_osrelChanges() : *const_cast<os_set*>(QZCVRoot::emptySet());
}

int32_t KYVersionClass::_get_sourceId() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_sourceId() : 0;
}

char* KYVersionClass::_get_tempName() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_tempName() : nullptr;
}

int32_t KYVersionClass::_get_verSize() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_verSize() : 0;
}

char* KYVersionClass::_get_type() const {
  const QZCVersion* part = asPartVersion(this);
  return part != nullptr ? part->_get_type() : nullptr;
}

char* KYVersionClass::_get_releaseName() const {
  const QZCVersion* part = asPartVersion(this);
  // The release comes from the version's own object version, but only a part's version gives its
  // name.
  QZCRelease* release = part != nullptr ? getRelease() : nullptr;
  return release != nullptr ? release->_get_name() : nullptr;
}

char* KYVersionClass::_get_parserName() const {
  const QZCVersion* part = asPartVersion(this);
  QZCParser* parser = part != nullptr ? part->_get_osrelParserId() : nullptr;
  return parser != nullptr ? parser->_get_description() : nullptr;
}

char* KYVersionClass::_get_builderName() const {
  const QZCVersion* part = asPartVersion(this);
  QZCBuilder* builder = part != nullptr ? part->_get_osrelBuilderId() : nullptr;
  return builder != nullptr ? builder->_get_description() : nullptr;
}

char* KYVersionClass::_get_workareaName() const {
  // A version made in a release version without a work area has no name to give and returns null.
  QZCWorkArea* workArea = asPartVersion(this) != nullptr ? getWorkArea() : nullptr;
  return workArea != nullptr ? workArea->_get_name() : nullptr;
}

char* KYVersionClass::_get_userLogin() const {
  const QZCVersion* part = asPartVersion(this);
  QZCUser* user = part != nullptr ? part->_get_osrelUserId() : nullptr;
  return user != nullptr ? user->_get_login() : nullptr;
}

char* KYVersionClass::_get_compName() const {
  // The component is reached through the file of the version's own release, so the same collector
  // can belong to different components in different releases. The cast is needed because getFile
  // is not const.
  QZCFile* file =
      asPartVersion(this) != nullptr ? const_cast<KYVersionClass*>(this)->getFile() : nullptr;
  QZCComp* component = file != nullptr ? file->_get_osrelCompId() : nullptr;
  return component != nullptr ? component->_get_name() : nullptr;
}

char* KYVersionClass::_get_pathName() const {
  QZCFile* file =
      asPartVersion(this) != nullptr ? const_cast<KYVersionClass*>(this)->getFile() : nullptr;
  // This path is the one recorded in the file for the release; a path held by the version itself
  // is given by _get_osrelNuPathId.
  QZCPath* path = file != nullptr ? file->_get_osrelPathId() : nullptr;
  return path != nullptr ? path->_get_name() : nullptr;
}
