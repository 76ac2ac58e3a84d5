// Files, their check-out and change records, and paths: a file made as the copy of another
// release's file, the file's path and tip version, the part versions that check-out and change
// records designate, and the names, lookups and checks of paths.
//
// A path is named by plain pointers (of files and of change records) that have no way back,
// so both pointers are indexed: a path is deleted only when no file, no change record and no
// part names it any more, and a path that goes anyway takes itself out of everything that
// names it, so that nothing follows a deleted path.
//
// The part versions keep a path of their own, a plain pointer too: a path stays while a
// version of the file's part in another release is on it, and a path that goes clears it from
// the versions of its parts.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/copies.h"
#include "constraints.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "transfer.h"
#include "ulvane/asserts.h"
#include "ulvane/mbtext.h"
#include "ulvane/trace.h"
#include "version_reference.h"

namespace {

using ky_trace::textOr;

// The paths whose destructors are running: letting go of one of them never deletes it again.
std::vector<const QZCPath*> pathsBeingDestroyed;

class DestroyingPath {
 public:
  explicit DestroyingPath(const QZCPath* path) { pathsBeingDestroyed.push_back(path); }
  ~DestroyingPath() { pathsBeingDestroyed.pop_back(); }
  DestroyingPath(const DestroyingPath&) = delete;
  DestroyingPath& operator=(const DestroyingPath&) = delete;
};

bool isBeingDestroyed(const QZCPath* path) {
  for (const QZCPath* destroying : pathsBeingDestroyed) {
    if (destroying == path) return true;
  }
  return false;
}

// The key of a path in the osrelPathId indexes of files and change records.
int64_t pathKey(const QZCPath* path) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(path));
}

const os_index_path& indexPath(const char* elementType, const char* member) {
  const os_index_path* path = os_index_path::find(elementType, member);
  if (path == nullptr) throw err_internal(std::string("no index path ") + elementType + member);
  return *path;
}

const os_index_path& filePathIndex() {
  static const os_index_path& path = indexPath("QZCFile*", "osrelPathId");
  return path;
}

const os_index_path& changePathIndex() {
  static const os_index_path& path = indexPath("QZCChange*", "osrelPathId");
  return path;
}

// The elements of a lookup, taken out before the caller changes what the lookup was made on.
template <class T>
std::vector<T*> elementsOf(os_collection* found) {
  std::unique_ptr<os_collection> owned(found);
  std::vector<T*> elements;
  for (void* element : owned->elements()) elements.push_back(static_cast<T*>(element));
  return elements;
}

std::vector<QZCFile*> filesNaming(const QZCPath* path) {
  return elementsOf<QZCFile>(QZCFile::get_classExtent()->lookup(filePathIndex(), pathKey(path)));
}

std::vector<QZCChange*> changesNaming(const QZCPath* path) {
  return elementsOf<QZCChange>(
      QZCChange::get_classExtent()->lookup(changePathIndex(), pathKey(path)));
}

bool isNamedByFile(const QZCPath* path) {
  return QZCFile::get_classExtent()->lookup_first(filePathIndex(), pathKey(path)) != nullptr;
}

bool isNamedByChange(const QZCPath* path) {
  return QZCChange::get_classExtent()->lookup_first(changePathIndex(), pathKey(path)) != nullptr;
}

// A copied text: an unset or empty one is stored as none.
const char* valueOrNone(const char* text) {
  return text != nullptr && *text != '\0' ? text : nullptr;
}

}  // namespace

// QZCFile

// Files the file in its class extent; the file operations make its part.
QZCFile::QZCFile() {
  QZCFileInit();
}

// A file of the current release for the part of another file. Whatever the other file has
// besides its part (texts, path, component) is copied; its configurable fields are not.
QZCFile::QZCFile(QZCFile* other) {
  if (other == nullptr || other->_get_osrelPartId() == nullptr) {
    ky_transfer::refuse("QZCFile", "osrelCollectorId", "the other file's collector is no part");
  }
  ky_transfer::constructFromRecord(
      [&] {
        _set_osrelCollectorId(other->osrelCollectorId);
        _set_fmode(valueOrNone(other->fmode));
        _set_addDate(valueOrNone(other->addDate));
        _set_dropDate(valueOrNone(other->dropDate));
        _set_lastUpdate(valueOrNone(other->lastUpdate));
        _set_osrelPathId(other->osrelPathId);
        _set_osrelCompId(other->osrelCompId);
        _set_osrelReleaseId(currentContext != nullptr ? currentContext->getCurrentRelease()
                                                      : nullptr);
        other->_get_osrelPartId()->materialize(nullptr, 3);
        QZCFileInit();
      },
      [&] {
        _set_osrelReleaseId(nullptr);
        _set_osrelCompId(nullptr);
        _set_osrelPathId(nullptr);
        _set_osrelCollectorId(nullptr);
      });
}

QZCFile::~QZCFile() {
  QZCFileTerm();
  // The tip version's reference object belongs to the file.
  if (!ADObject::isDiscarding()) ky_version_reference::replace(this, tipVersionRef, nullptr);
}

namespace {

QZCFile* fileOfIn(KYPart* part, QZCOVersion* version) {
  if (part == nullptr) return nullptr;
  QZCRelease* release =
      version != nullptr
          ? version->_get_osrelReleaseId()
          : (currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr);
  return part->getFile(release);
}

}  // namespace

QZCFile* QZCFile::getByNuPath(const char* pathName, const char* typeName, QZCOVersion* version) {
  return fileOfIn(KYPart::getByNuPath(pathName, typeName, version), version);
}

QZCFile* QZCFile::getByBaseName(const char* baseName, const char* typeName, QZCOVersion* version) {
  return fileOfIn(KYPart::getByBaseName(baseName, typeName, version), version);
}

QZCFile* QZCFile::commonFile(QZCVersion* version, QZCRelease* release) {
  KYPart* part = KYPart::commonPart(version, release);
  return part != nullptr ? part->getFile(release) : nullptr;
}

// A file whose collector is no part exists in no work area of its own.
int QZCFile::existsOnlyInOneWorkArea() {
  KYPart* part = _get_osrelPartId();
  KY_ASSERT(part);
  if (part == nullptr) return 0;
  return part->existsOnlyInOneWorkArea(
      currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr);
}

int QZCFile::numVersions() {
  KYPart* part = _get_osrelPartId();
  if (part == nullptr || osrelReleaseId == nullptr) return 0;
  const OIDtype* wanted = osrelReleaseId->_get_OID();
  int count = 0;
  for (void* element : part->_get_osrelVersions().elements()) {
    const QZCRelease* release = static_cast<KYVersionClass*>(element)->getRelease();
    if (release != nullptr && *release->_get_OID() == *wanted) ++count;
  }
  return count;
}

char* QZCFile::getPathName() const {
  return osrelPathId != nullptr ? osrelPathId->_get_name() : nullptr;
}

char* QZCFile::_get_baseName() const {
  return osrelPathId != nullptr ? osrelPathId->_get_baseName() : nullptr;
}

// The collector when it is a part. The collector's class is not known to this library, so it
// is asked through the by-name access every object has; a part is the collector itself.
KYPart* QZCFile::_get_osrelPartId() const {
  ADObject* collector = getAsObject("osrelCollectorId");
  if (collector == nullptr || !collector->isA("KYPart")) return nullptr;
  return static_cast<KYPart*>(static_cast<void*>(collector));
}

// The path of the part as the context sees it; none where the context sees no version of it.
QZCPath* QZCFile::_get_osrelNuPathId() const {
  KYPart* part = _get_osrelPartId();
  auto* seen = part != nullptr ? static_cast<QZCVersion*>(part->latestVersion(nullptr)) : nullptr;
  return seen != nullptr ? seen->_get_osrelNuPathId() : nullptr;
}

KYVersionClass* QZCFile::_get_osrelTipVersionId() const {
  return static_cast<KYVersionClass*>(ky_version_reference::resolved(tipVersionRef));
}

void QZCFile::_set_osrelTipVersionId(const KYVersionClass* version) {
  ky_version_reference::replace(this, tipVersionRef, version);
}

namespace {

// Whether a version of the part is on the path: in another release it keeps the path, and in
// the file's own release the file still uses it.
bool versionsKeep(KYPart* part, const QZCPath* path) {
  for (void* element : part->_get_osrelVersions().elements()) {
    if (static_cast<QZCVersion*>(element)->_get_osrelNuPathId() == path) return true;
  }
  return false;
}

}  // namespace

// The only place where a path is deleted: when the file leaves it and nothing names it any
// more (no version of the file's part, no file, no change record of any file, no part).
void QZCFile::_set_osrelPathId(const QZCPath* path) {
  QZCPath* old = osrelPathId;
  if (old == path) return;
  os_backptr* slot = _get_backptr();
  const ptrdiff_t distance =
      reinterpret_cast<const char*>(slot) - reinterpret_cast<const char*>(&osrelPathId);
  slot->break_link(&osrelPathId, &osrelPathId, distance);
  os_touch(this);
  osrelPathId = const_cast<QZCPath*>(path);
  slot->make_link(&osrelPathId, &osrelPathId, distance);
  if (old == nullptr) return;

  if (KYPart* part = _get_osrelPartId()) {
    if (versionsKeep(part, old)) return;
    _delrel_QZCPath_osrelParts(old, part);
  }
  if (!old->_get_osrelParts().empty() || isBeingDestroyed(old) || isNamedByFile(old)) return;
  KY_TRACE("find out if the there are any change records pointing at the old path");
  if (isNamedByChange(old)) {
    KY_TRACE("found a change record pointing at the path so don't delete it");
    return;
  }
  KY_TRACE("no change records pointing at this path so delete it (oldpath=0x%08" PRIxPTR ")",
           ky_trace::address(old));
  delete old;
}

// QZCFilesOut

QZCFilesOut::~QZCFilesOut() {
  if (!ADObject::isDiscarding()) _set_osrelVersionId(nullptr);
  QZCFilesOutTerm();
}

int QZCFilesOut::isCheckedOut() const {
  return checkedOut != nullptr && std::strcmp(checkedOut, "yes") == 0 ? 1 : 0;
}

int QZCFilesOut::isModified() const {
  return versionModified != nullptr && std::strcmp(versionModified, "no") == 0 ? 0 : 1;
}

QZCVersion* QZCFilesOut::_get_osrelVersionId() const {
  return static_cast<QZCVersion*>(ky_version_reference::resolved(versionRef));
}

// The version points back at its check-out record; the version left behind no longer does.
void QZCFilesOut::_set_osrelVersionId(const QZCVersion* version) {
  if (ky_version_reference::designates(versionRef, version)) return;
  QZCVersion* old = _get_osrelVersionId();
  if (old != nullptr && old->_get_osrelFilesOutId() == this) old->_set_osrelFilesOutId(nullptr);
  ky_version_reference::replace(this, versionRef, version);
  _set_versionId(ky_version_reference::numberOf(version));
  if (version != nullptr && version->_get_osrelFilesOutId() != this) {
    const_cast<QZCVersion*>(version)->_set_osrelFilesOutId(this);
  }
}

// QZCChange

QZCChange::~QZCChange() {
  if (!ADObject::isDiscarding()) _set_osrelVersionId(nullptr);
  QZCChangeTerm();
}

QZCVersion* QZCChange::_get_osrelVersionId() const {
  return static_cast<QZCVersion*>(ky_version_reference::resolved(versionRef));
}

// A change is in its version's set of changes exactly while it designates that version.
void QZCChange::_set_osrelVersionId(const QZCVersion* version) {
  if (ky_version_reference::designates(versionRef, version)) return;
  if (QZCVersion* old = _get_osrelVersionId()) {
    os_set& changes = old->_get_osrelChanges();
    collRemove(changes, this, os_segment::of(&changes));
  }
  ky_version_reference::replace(this, versionRef, version);
  _set_versionId(ky_version_reference::numberOf(version));
  if (version != nullptr) {
    os_set& changes = version->_get_osrelChanges();
    collInsert(changes, this, os_segment::of(&changes));
  }
}

// QZCPath

// Nothing may follow the path once it is gone: the versions of its parts, the files and the
// change records that name it let go of it first (the file's setter never deletes a path being
// destroyed). The parts are walked in a copy: letting go changes the path's set of parts.
QZCPath::~QZCPath() {
  if (!ADObject::isDiscarding()) {
    DestroyingPath destroying(this);
    std::vector<KYPart*> parts;
    for (void* part : osrelParts.elements()) parts.push_back(static_cast<KYPart*>(part));
    for (KYPart* part : parts) {
      for (void* element : part->_get_osrelVersions().elements()) {
        auto* version = static_cast<QZCVersion*>(element);
        if (version->_get_osrelNuPathId() == this) version->_set_osrelNuPathId(nullptr);
      }
    }
    for (QZCFile* file : filesNaming(this)) file->_set_osrelPathId(nullptr);
    for (QZCChange* change : changesNaming(this)) change->_set_osrelPathId(nullptr);
  }
  QZCPathTerm();
}

// baseName points into name, at the last component, or at the start of a name without one.
// Both index entries leave before either pointer changes and come back after both are set.
void QZCPath::_set_name(const char* value) {
  if (value == name) return;
  os_backptr* slot = _get_backptr();
  const auto distance = [slot](const void* member) {
    return reinterpret_cast<const char*>(slot) - reinterpret_cast<const char*>(member);
  };
  slot->break_link(&name, &name, distance(&name));
  slot->break_link(&baseName, &baseName, distance(&baseName));
  // Copied before the old name goes: value may point into it, at its own base name.
  char* copy = value != nullptr ? dupString(value, this->valueSegment()) : nullptr;
  if (copy != nullptr && doAsserts() && std::strcmp(copy, value) != 0) {
    assertReport("!strcmp(this->name,value)", __FILE__, __LINE__);
  }
  char* old = name;
  os_touch(this);
  name = copy;
  char* base = basePathPtr(copy);
  baseName = base != nullptr ? base : copy;
  if (old != nullptr) freeString(old, os_segment::of(old));
  slot->make_link(&name, &name, distance(&name));
  slot->make_link(&baseName, &baseName, distance(&baseName));
}

// Through the name index; of several paths of one name the first filed.
QZCPath* QZCPath::getByName(const char* name) {
  if (name == nullptr) return nullptr;
  static const os_index_path& namePath = indexPath("QZCPath*", "name");
  return static_cast<QZCPath*>(get_classExtent()->lookup_first(namePath, os_index_key::text(name)));
}

// Through the base-name index; the caller deletes the collection, which is empty when no path
// has that base name.
os_collection* QZCPath::getByBaseName(const char* baseName) {
  KY_ASSERT(baseName);
  if (baseName == nullptr) return nullptr;
  static const os_index_path& basePath = indexPath("QZCPath*", "baseName");
  return get_classExtent()->lookup(basePath, os_index_key::text(baseName));
}

namespace {

// The version of the part that the object version sees; in a release's object version that
// sees none, the release's last version of the part on the path.
QZCVersion* versionOnPath(KYPart* part, QZCOVersion* version, const QZCPath* path) {
  if (auto* seen = static_cast<QZCVersion*>(part->latestVersion(version))) return seen;
  if (!version->isReleaseVersion()) return nullptr;
  const QZCRelease* release = version->_get_osrelReleaseId();
  for (void* element : part->_get_osrelVersions().elements()) {
    auto* candidate = static_cast<QZCVersion*>(element);
    if (candidate->getRelease() == release && candidate->_get_osrelSuccessors().empty() &&
        candidate->_get_osrelNuPathId() == path) {
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace

// The file of a part of that type filed under the path, as the object version sees the part.
QZCFile* QZCPath::getFile(QZCOVersion* version, const char* typeName) {
  const QZCRelease* release = version != nullptr ? version->_get_osrelReleaseId() : nullptr;
  if (release == nullptr || typeName == nullptr) return nullptr;
  KY_TRACE("QZCPath::getFile(%s,%s)", textOr(release->_get_name()), typeName);
  QZCFile* picked = nullptr;
  for (void* element : osrelParts.elements()) {
    auto* part = static_cast<KYPart*>(element);
    const char* partType = part->_get_typeName();
    if (partType == nullptr || std::strcmp(partType, typeName) != 0) continue;
    QZCVersion* seen = versionOnPath(part, version, this);
    if (seen != nullptr && seen->_get_osrelNuPathId() == this) {
      picked = seen->_get_osrelFileId();
      if (picked != nullptr) break;
    }
  }
  KY_TRACE("getFile: pFilePicked=%d", static_cast<int>(ky_trace::address(picked)));
  return picked;
}

// The path checks: a path name must not hold a backslash; a path without a name has none.
short Verify_Path_Update(ADObject* pObj, char* attribute) {
  KY_TRACE("Entering: Verify_Path_Update");
  KY_ASSERT(pObj->isA("QZCPath"));
  if (attribute != nullptr && std::strcmp(attribute, "name") == 0 && pObj->isA("QZCPath")) {
    const char* name = static_cast<QZCPath*>(pObj)->_get_name();
    if (name != nullptr && mcstrchr(name, '\\') != nullptr) {
      LogConstraint(2358, name);
      KY_TRACE("Exiting: Verify_Path_Update - failed");
      return 1;
    }
  }
  KY_TRACE("Exiting: Verify_Path_Update");
  return 0;
}

short Verify_Path_Create(ADObject* pObj) {
  KY_TRACE("Entering: Verify_Path_Create");
  KY_ASSERT(pObj->isA("QZCPath"));
  const short rc = Verify_Path_Update(pObj, const_cast<char*>("name"));
  KY_TRACE("Exiting: Verify_Path_Create(rc=%d)", rc);
  return rc;
}

void QZCPath::adRunCreateConstraints() {
  constraintErrorCount += Verify_Path_Create(this);
  ADViewRoot::adRunCreateConstraints();
}

void QZCPath::adRunUpdateConstraints(char* attribute) {
  if (attribute != nullptr && std::strcmp(attribute, "name") == 0) {
    constraintErrorCount += Verify_Path_Update(this, attribute);
  }
  ADViewRoot::adRunUpdateConstraints(attribute);
}
