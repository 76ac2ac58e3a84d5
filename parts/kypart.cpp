// Parts: the versioned object behind a file. Creation with its file and path, the lookups by
// identifier, path and base name, the release and work-area questions, name validation, the
// check-out bookkeeping of a transaction, and the small marking services of the build state.
#include <cstring>
#include <memory>
#include <string>

#include "brisel/clock.h"
#include "brisel/context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "failure_handlers.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "part_probe.h"
#include "qzbtstamp.h"
#include "qzcversn.h"
#include "storage_roots.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/islike.h"
#include "ulvane/trace.h"
#include "version_switch.h"

namespace {

using ky_text::putField;
using ky_text::sameTextNullMatchesNone;
using ky_trace::address;
using ky_trace::textOr;

// Message 1861 names the source as the server's error reports know it.
constexpr const char* kSourceName = "kypart";
constexpr int kComponentLookupLine = 124;

constexpr int32_t kLockRefused = 8;

ky_part::FailureProbe failureProbe = nullptr;

QZCRelease* currentRelease() {
  return currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
}

void putIdOf(OIDstructure& field, const ADViewRoot* object) {
  if (object != nullptr) field = *object->_get_id();
}

// The record a new part's values are copied in from, cleared. It is large (the record of a
// file with its configuration fields), and a fresh one for each part would be faulted in again
// each time the allocator gave it back: each thread keeps one. A part made while another is
// being made on the same thread gets a record of its own.
class FileRecord {
 public:
  FileRecord() : record_(spare() ? std::move(spare()) : std::make_unique<File>()) {
    std::memset(static_cast<void*>(record_.get()), 0, sizeof(File));
  }
  ~FileRecord() { spare() = std::move(record_); }
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;

  File* get() const { return record_.get(); }
  File* operator->() const { return record_.get(); }

 private:
  static std::unique_ptr<File>& spare() {
    static thread_local std::unique_ptr<File> kept;
    return kept;
  }

  std::unique_ptr<File> record_;
};

// The component of that name, under the handlers of the database's failures: a restartable
// or internal failure is passed on to the caller with its kind and an empty text; any other
// leaves the component unknown.
QZCComp* componentNamed(const char* name) {
  using ky_failures::FailureSite;
  QZCComp* found = nullptr;
  ky_failures::failedUnderHandlers(
      FailureSite(kSourceName, kComponentLookupLine, ky_failures::ReportTo::kServer,
                  ky_failures::PassOn::kWithEmptyText, failureProbe),
      [&] {
        try {
          if (name != nullptr) found = QZCComp::getByName(name);
        } catch (const err_coll_empty&) {
          found = nullptr;
        }
      });
  return found;
}

QZCPath* pathNamed(const char* name) {
  if (QZCPath* found = QZCPath::getByName(name)) return found;
  KY_TRACE("Path object does not exist, create a new object");
  QZCPath* made = QZCPath::_create(QZCPath::segmentOf(static_cast<int>(sizeof(QZCPath))));
  if (made != nullptr) made->_set_name(name);
  return made;
}

// The path lists the parts filed under it; the part joins once.
void fileUnder(QZCPath* path, KYPart* part) {
  if (path != nullptr && !path->_get_osrelParts().contains(part)) {
    _setrel_QZCPath_osrelParts(path, part);
  }
}

// The part's version in the current object version, made now when it has none, with a new
// last-update stamp; null when no version can be made. Its change date is the caller's.
QZCVersion* stampLastUpdate(KYPart* part) {
  if (part->materialize(nullptr, 0) == nullptr) return nullptr;
  QZCVersion* version = seenVersion(part, nullptr);
  version->_get_lastUpdateTimeStamp()->updateTimeStamp();
  return version;
}

// The version a change type is added to: the current object version's own, made now when it
// has none. Never one of an earlier, frozen object version.
QZCVersion& ownVersion(KYPart* part, int changeType) {
  if (part->materialize(nullptr, changeType) == nullptr) {
    throw err_objectstore("no version of the part can be made in the current object version");
  }
  return *seenVersion(part, nullptr);
}

// Whether another part's version makes the name taken for the given version.
bool conflicts(QZCVersion* other, QZCPath* path, const char* type, QZCVersion* version,
               QZCRelease* release, bool inLevel) {
  KYPart* part = other->getPart();
  QZCOVersion* over = other->getCurrentOVer();
  if (over == nullptr || other->getRelease() != release) return false;
  if (other->_get_osrelNuPathId() != path) return false;
  if (!sameTextNullMatchesNone(part->classOf(), type)) return false;
  if (inLevel && part->latestVersion(nullptr) != other) return false;
  // Versions whose contents were never numbered share nothing: two new parts on one path
  // conflict.
  const int32_t ownSource = version != nullptr ? version->_get_sourceId() : 0;
  if (ownSource != 0 && other->_get_sourceId() == ownSource) return false;
  if (!over->isReleaseVersion()) {
    QZCWorkArea* workArea = other->_get_osrelWorkAreaId();
    if (workArea != nullptr && workArea->isCommitted()) return false;
  } else if (other->getSuccessor(nullptr) != nullptr) {
    return false;
  }
  QZCOVersion* current = currentVersion();
  if (current != nullptr && current->isReleaseVersion() && !part->isVisible()) return false;
  return true;
}

}  // namespace

void ky_part::setFailureProbe(FailureProbe probe) {
  failureProbe = probe;
}

// The file is bound to its release before the first version is made: a part version belongs to
// the part's file in its release from its first moment. The type name comes first too, so that
// a version made in a release's object version joins the release's root of its type.
KYPart::KYPart(char* pathName, char* partType, char* compName, char* fileType, QZCOVersion* ov) {
  const std::string date = now();
  KY_TRACE("Entering: KYPart(%s,%s,%s,%d)", textOr(pathName), textOr(partType), textOr(compName),
           static_cast<int>(address(ov)));
  QZCOVersion* version = ov != nullptr ? ov : currentVersion();
  QZCWorkArea* workArea = version != nullptr ? version->_get_osrelWorkAreaId() : nullptr;
  KY_ASSERT(workArea);
  QZCRelease* release = version != nullptr ? version->_get_osrelReleaseId() : nullptr;
  if (doAsserts() && (partType == nullptr || std::strcmp(partType, "") == 0)) {
    assertReport("strcmp(partType,\"\")", __FILE__, __LINE__);
  }
  const VersionSwitch makeIn(version);

  FileRecord record;
  putIdOf(record->osrelWorkAreaId, workArea);
  putIdOf(record->osrelCompId, componentNamed(compName));
  putIdOf(record->osrelReleaseId, release);
  putField(record->addDate, date.c_str());
  putField(record->lastUpdate, date.c_str());
  putField(record->changeDate, date.c_str());
  putField(record->nuAddDate, date.c_str());
  putField(record->type, fileType);
  putField(record->typeName, partType);

  QZCFile* file = QZCFile::_create(QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile))));
  file->_set_osrelCollectorId(this);
  file->_set_osrelReleaseId(release);
  QZCPath* path = pathNamed(pathName);
  KY_ASSERT(path);
  // The record names the path, so that copying it in keeps the path on file and version.
  putIdOf(record->osrelPathId, path);
  putIdOf(record->osrelNuPathId, path);

  _set_typeName(partType);
  auto* made = static_cast<QZCVersion*>(KYVersionClass::materializeVersion(this, nullptr, 3));
  _set_osrelNuPathId(path);
  fileUnder(path, this);
  file->_set_osrelPathId(path);
  _set_textFileIndicator(2);
  setReparseFlag(1);
  // The record copied in last names the change date: the stamp's text would be replaced.
  stampLastUpdate(this);
  _set_pParserMsgs(nullptr);
  _set_parserRC(0);
  setStaleSinceQueuedFlag(0);
  setNewlyAddedFlag(0);
  setCheckStatusFlag(0);
  setBuildStatus(0, 0);
  if (constraintChangeLog != nullptr && made != nullptr) constraintChangeLog->logCreate(made);
  // A record naming no user would take the version's user away again as it is copied in, so it
  // names the user the version was made for.
  if (made != nullptr) putIdOf(record->osrelUserId, made->_get_osrelUserId());
  file->copyFromStruct(record.get(), 3);
}

KYPart::~KYPart() {
  KYPartTerm();
}

// Only a part answers: an identifier of another kind of collector finds nothing.
KYPart* KYPart::getById(const OIDstructure* oid) {
  if (oid == nullptr) return nullptr;
  const OIDtype identifier(oid);
  return getById(&identifier);
}

KYPart* KYPart::getById(const OIDtype* oid) {
  KYCollectorClass* pPart = KYCollectorClass::getById(oid);
  KY_ASSERT(!pPart || pPart->isA("KYPart"));
  return pPart != nullptr && pPart->isA("KYPart") ? static_cast<KYPart*>(pPart) : nullptr;
}

QZCVSegment* KYPart::segmentOf(int size) {
  return QZCVRoot::get_unversionedRoot("KYPart", 0, nullptr)->getSegment(size);
}

KYPart* KYPart::getByNuPath(const char* path, const char* type, QZCOVersion* ov) {
  KY_TRACE("Entering KYPart::getByNuPath(%s,%s,QZCOVersion*)", textOr(path), textOr(type));
  if (path == nullptr || type == nullptr) return nullptr;
  QZCPath* found = QZCPath::getByName(path);
  if (found == nullptr) {
    KY_TRACE("Path %s not found.", path);
    return nullptr;
  }
  QZCOVersion* version = ov != nullptr ? ov : currentVersion();
  QZCFile* file = version != nullptr ? found->getFile(version, type) : nullptr;
  if (file == nullptr) {
    KY_TRACE("File of type %s in release %s not found for path %s.", type,
             textOr(version != nullptr ? version->getReleaseName() : nullptr), path);
    return nullptr;
  }
  KYPart* part = file->_get_osrelPartId();
  KY_TRACE("%s a part.", part != nullptr ? "Found" : "Did not find");
  return part;
}

// The first path of that base name, in the order of the base-name lookup, whose file of the type
// has a part that the object version sees.
KYPart* KYPart::getByBaseName(const char* baseName, const char* type, QZCOVersion* ov) {
  QZCVersion* found = QZCVersion::getByBaseName(baseName, type, ov);
  return found != nullptr ? found->getPart() : nullptr;
}

KYPart* KYPart::commonPart(QZCVersion* version, QZCRelease* release) {
  KY_TRACE("KYPart::commonPart(QZCVersion*,%s)",
           textOr(release != nullptr ? release->_get_name() : nullptr));
  if (version == nullptr) return nullptr;
  KY_TRACE("Original version SID=%s for file %s in release %s.", textOr(version->getSID()),
           textOr(version->_get_pathName()), textOr(version->_get_releaseName()));
  KYPart* found = nullptr;
  const std::unique_ptr<os_collection> commons(QZCVersion::getCommons(version));
  for (void* element : commons->elements()) {
    auto* common = static_cast<QZCVersion*>(element);
    KY_TRACE("Looking at version %s in release %s (id %d)", textOr(common->getSID()),
             textOr(common->_get_releaseName()), common->getId());
    if (release != nullptr && common->getRelease() == release) {
      found = common->getPart();
      QZCFile* file = common->getFile();
      KY_TRACE("Found common version at %s, file ID=%d.", textOr(common->getSID()),
               file != nullptr ? static_cast<int>(file->_get_oid1()) : 0);
      break;
    }
  }
  KY_TRACE("Exiting QZCPart::commonPart %s a common part.", found != nullptr ? "WITH" : "WITHOUT");
  return found;
}

int KYPart::inRelease(QZCRelease* release) {
  QZCRelease* wanted = release != nullptr ? release : currentRelease();
  const int found = getFile(wanted) != nullptr ? 1 : 0;
  KY_TRACE("inRelease: Part %d IS %s in release %s.", _get_oid1(), found ? "" : "NOT",
           textOr(wanted != nullptr ? wanted->_get_name() : nullptr));
  return found;
}

int KYPart::existsOnlyInOneWorkArea(QZCRelease* release) {
  KY_TRACE("Entering KYPart::existsOnlyInOneWorkArea() for file %s.", textOr(getPathName(release)));
  QZCFile* file = getFile(release);
  int rc = 1;
  if (file != nullptr && file->_get_osrelTipVersionId() != nullptr) {
    KY_TRACE("Found the release version.");
    rc = 0;
  } else if (_get_osrelVersions().empty()) {
    KY_TRACE("There are no versions attached to this file record!  Return 1");
  } else {
    QZCWorkArea* first = nullptr;
    bool firstSeen = false;
    for (void* element : _get_osrelVersions().elements()) {
      QZCWorkArea* workArea = static_cast<KYVersionClass*>(element)->getWorkArea();
      if (!firstSeen) {
        first = workArea;
        firstSeen = true;
      }
      if (workArea == nullptr) {
        KY_TRACE("found a release version of the file...no automatic destroy");
        rc = 0;
      } else if (workArea != first) {
        KY_TRACE("found a version in workarea %s", textOr(workArea->_get_name()));
        rc = 0;
      }
    }
  }
  KY_TRACE("Exiting KYPart::existsOnlyInOneWorkArea() with rc=%d", rc);
  return rc;
}

char* KYPart::getPathName(QZCRelease* release) {
  QZCFile* file = getFile(release);
  return file != nullptr ? file->getPathName() : nullptr;
}

char* KYPart::getNuPathName() {
  QZCVersion* pVer = seenVersion(this, nullptr);
  KY_ASSERT(pVer);
  QZCPath* path = pVer != nullptr ? pVer->_get_osrelNuPathId() : nullptr;
  return path != nullptr ? path->_get_name() : nullptr;
}

char* KYPart::getChangeType() {
  QZCVersion* pVer = seenVersion(this, nullptr);
  KY_ASSERT(pVer);
  return pVer != nullptr ? pVer->_get_changeType() : nullptr;
}

// The record's dates are texts of a client: an empty one clears the date.
int32_t KYPart::updateNuDropAddDates(File* record) {
  QZCVersion& version = ownVersion(this, 2);
  char addDate[sizeof(record->nuAddDate) + 1] = {};
  char dropDate[sizeof(record->nuDropDate) + 1] = {};
  std::memcpy(addDate, record->nuAddDate, sizeof(record->nuAddDate));
  std::memcpy(dropDate, record->nuDropDate, sizeof(record->nuDropDate));
  version._set_nuAddDate(addDate[0] != '\0' ? addDate : nullptr);
  version._set_nuDropDate(dropDate[0] != '\0' ? dropDate : nullptr);
  version.addAttrChangeType();
  version._set_sourceId(getNextId("source", 1));
  if (QZCFile* file = version.getFile()) file->copyToStruct(record, nullptr);
  return version._get_sourceId() < 0 ? 1 : 0;
}

QZCVersion& KYPart::addBulkChangeType() {
  return ownVersion(this, 1);
}

QZCVersion& KYPart::addAttrChangeType() {
  return ownVersion(this, 2);
}

QZCVersion& KYPart::clearChangeType() {
  QZCVersion& version = ownVersion(this, 0);
  version.clearChangeType();
  return version;
}

int KYPart::getBulkChangeType() {
  QZCVersion* seen = seenVersion(this, nullptr);
  return seen != nullptr ? seen->getBulkChangeType() : 0;
}

int KYPart::getAttrChangeType() {
  QZCVersion* seen = seenVersion(this, nullptr);
  return seen != nullptr ? seen->getAttrChangeType() : 0;
}

int KYPart::getNoneChangeType() {
  QZCVersion* seen = seenVersion(this, nullptr);
  return seen != nullptr ? seen->getNoneChangeType() : 1;
}

// Contents are read from the version the context sees (none seen: no contents, 8) and
// written into the current object version's own, a bulk change.
int KYPart::getBulkContents(const char* path, QZV_KWV* keywords) {
  QZCVersion* seen = seenVersion(this, nullptr);
  return seen != nullptr ? seen->getBulkContents(path, keywords) : 8;
}

int KYPart::putBulkContents(char* path, int32_t kind) {
  return ownVersion(this, 1).putBulkContents(path, kind);
}

void KYPart::deleteBulkContents() {
  ownVersion(this, 1).deleteBulkContents();
}

void KYPart::setPrevious(QZCVersion* previous) {
  ownVersion(this, 2).setPrevious(previous);
}

int KYPart::isPart() const {
  return 1;
}

char* KYPart::_get_component() const {
  QZCFile* file = const_cast<KYPart*>(this)->getFile(currentRelease());
  QZCComp* component = file != nullptr ? file->_get_osrelCompId() : nullptr;
  return component != nullptr ? component->_get_name() : nullptr;
}

char* KYPart::_get_temporary() const {
  return _get_tempName();
}

char* KYPart::_get_parameters() const {
  return _get_parms();
}

char* KYPart::_get_baseName() const {
  QZCVersion* seen = seenVersion(this, nullptr);
  QZCPath* path = seen != nullptr ? seen->_get_osrelNuPathId() : nullptr;
  return path != nullptr ? path->_get_baseName() : nullptr;
}

// A null version has no previous name, no part of its own and no contents number.
int32_t KYPart::isValidNewName(char* name, char* type, QZCVersion* version) {
  auto* previous =
      version != nullptr ? static_cast<QZCVersion*>(version->_get_osrelPreviousId()) : nullptr;
  QZCPath* previousPath = previous != nullptr ? previous->_get_osrelNuPathId() : nullptr;
  if (previousPath != nullptr && sameTextNullMatchesNone(previousPath->_get_name(), name)) return 1;
  QZCPath* path = QZCPath::getByName(name);
  if (path == nullptr) return 1;
  QZCOVersion* current = currentVersion();
  QZCRelease* release = current != nullptr ? current->_get_osrelReleaseId() : nullptr;
  QZCWorkArea* workArea = version != nullptr ? version->_get_osrelWorkAreaId() : nullptr;
  const bool inLevel = workArea != nullptr && workArea->_get_osrelLevelId() != nullptr;
  KYPart* own = version != nullptr ? version->getPart() : nullptr;
  for (void* element : path->_get_osrelParts().elements()) {
    auto* part = static_cast<KYPart*>(element);
    if (part == own) continue;
    for (void* held : part->_get_osrelVersions().elements()) {
      auto* other = static_cast<QZCVersion*>(held);
      if (conflicts(other, path, type, version, release, inLevel)) return 0;
    }
  }
  return 1;
}

int32_t KYPart::isValidNewWildName(char* pattern, char* type, QZCVersion* version) {
  if (pattern == nullptr) return 1;
  for (void* element : QZCPath::get_classExtent()->elements()) {
    char* name = static_cast<QZCPath*>(element)->_get_name();
    if (name != nullptr && isLike(name, pattern, '*', '?', '\\') &&
        isValidNewName(name, type, version) == 0) {
      return 0;
    }
  }
  return 1;
}

os_set* KYPart::commonBulk(const QzvBulk& bulk) {
  os_set* sharing = &os_set::create(os_database::get_transient_database());
  for (void* element : _get_osrelVersions().elements()) {
    auto* version = static_cast<KYVersionClass*>(element);
    if (version->isA("QZCVersion") && static_cast<QZCVersion*>(version)->_get_pBulk() == &bulk) {
      sharing->insert(element);
    }
  }
  return sharing;
}

namespace {

// A new check-out record of the part's file in the release for the current object version's
// version; null when none could be made.
QZCFilesOut* newFilesOut(KYPart* part, QZCVersion* version, QZCUser* user, const char* date) {
  QZCRelease* pRel = currentRelease();
  KY_ASSERT(pRel);
  if (pRel == nullptr) return nullptr;
  QZCFile* file = part->getFile(pRel);
  QZCFilesOut* pFO =
      QZCFilesOut::_create(QZCFilesOut::segmentOf(static_cast<int>(sizeof(QZCFilesOut))));
  KY_ASSERT(pFO);
  if (pFO == nullptr) return nullptr;
  pFO->_set_osrelFileId(file);
  pFO->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
  pFO->_set_osrelVersionId(version);
  pFO->_set_osrelUserId(user);
  pFO->_set_checkOutDate(date);
  pFO->_set_checkedOut("yes");
  pFO->_set_versionModified("no");
  if (pRel->isReleaseSerial()) pFO->_set_osrelSeqFileId(file);
  return pFO;
}

}  // namespace

// Everything that can refuse the lock is asked before the current object version gets a
// version of its own: a refused lock changes nothing.
int KYPart::lockForTx() {
  KY_TRACE("KYPart::lockForTx() for %s", textOr(safeGetName()));
  int rc = 0;
  QZCVersion* seen = seenVersion(this, nullptr);
  QZCUser* pUser = QZCUser::getById(&effectiveUser);
  KY_ASSERT(pUser);
  QZCFilesOut* held = seen != nullptr ? seen->_get_osrelFilesOutId() : nullptr;
  if (pUser == nullptr) {
    rc = kLockRefused;
  } else if (held != nullptr && held->isCheckedOut()) {
    KY_TRACE("ERROR: Part is already checked out.");
    rc = kLockRefused;
  } else if (materialize(nullptr, 1) == nullptr) {
    rc = kLockRefused;
  } else {
    QZCVersion* own = seenVersion(this, nullptr);
    const std::string date = now();
    if (QZCFilesOut* filesOut = own->_get_osrelFilesOutId()) {
      filesOut->_set_checkOutDate(date.c_str());
      filesOut->_set_osrelUserId(pUser);
      filesOut->_set_checkedOut("yes");
      filesOut->_set_versionModified(own == seen ? "yes" : "no");
    } else if (newFilesOut(this, own, pUser, date.c_str()) == nullptr) {
      KY_TRACE("ERROR: Could not create filesOut record.");
      rc = kLockRefused;
    }
  }
  KY_TRACE("Return from lockForTx: rc=%d.", rc);
  return rc;
}

// Interest in changes of parts is neither kept nor told.
int KYPart::registerInterest(adNotificationInterest, adNotification) {
  return 1;
}

int KYPart::deregisterInterest(adNotificationInterest, adNotification) {
  return 1;
}

int KYPart::deregisterInterest(adNotification) {
  return 1;
}

int KYPart::registerCreateInterest(adNotification) {
  return 1;
}

int KYPart::deregisterCreateInterest(adNotification) {
  return 1;
}

void KYPart::notify(adNotificationInterest) {}

// The stamp changes, so every output this part feeds is out of date until built again.
KYPart& KYPart::update(uint16_t reparseFlag) {
  setLastUpdateTimeStamp();
  if (reparseFlag != 0) setReparseFlag(1);
  return *this;
}

KYPart& KYPart::setLastUpdateTimeStamp() {
  QZCVersion* version = stampLastUpdate(this);
  if (version == nullptr) return *this;
  char text[kTimeStampDisplaySize];
  version->_get_lastUpdateTimeStamp()->showToBuffer(text);
  version->_set_changeDate(text);
  return *this;
}

KYPart& KYPart::setLastUpdateTimeStamp(const QZBTimeStamp& given) {
  if (materialize(nullptr, 0) == nullptr) return *this;
  QZCVersion* version = seenVersion(this, nullptr);
  version->_set_lastUpdateTimeStamp(&given);
  char text[kTimeStampDisplaySize];
  version->_get_lastUpdateTimeStamp()->showToBuffer(text);
  version->_set_changeDate(text);
  return *this;
}

KYPart& KYPart::setTextFileIndicator(uint16_t value) {
  if (value == _get_textFileIndicator()) return *this;
  _set_textFileIndicator(value >= 3 ? 1 : value);
  return update(1);
}

KYPart& KYPart::setReparseFlag(uint16_t value) {
  if (value != _get_reparseFlag()) _set_reparseFlag(value);
  return *this;
}

KYPart& KYPart::setStaleSinceQueuedFlag(uint16_t value) {
  const uint16_t flag = value != 0 ? 1 : 0;
  if (flag != _get_staleSinceQueuedFlag()) _set_staleSinceQueuedFlag(flag);
  return *this;
}

KYPart& KYPart::setNewlyAddedFlag(uint16_t value) {
  const uint16_t flag = value != 0 ? 1 : 0;
  if (flag != _get_newlyAddedFlag()) _set_newlyAddedFlag(flag);
  return *this;
}

KYPart& KYPart::setCheckStatusFlag(uint16_t value) {
  const uint16_t flag = value != 0 ? 1 : 0;
  if (flag != _get_checkStatusFlag()) _set_checkStatusFlag(flag);
  return *this;
}

char* KYPart::safeGetName() {
  static char none[] = "*NULL*";
  if (!isVisible()) return none;
  char* name = getNuPathName();
  return name != nullptr ? name : none;
}
