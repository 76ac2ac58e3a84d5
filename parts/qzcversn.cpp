// Part versions: the attributes of a part in one object version, the newest-versions list, the
// lookups over versions and the bulk contents that versions share.
#include "qzcversn.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "adlink.h"
#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/copy_context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "draxin/error.h"
#include "draxin/server_state.h"
#include "gorvik/bulk.h"
#include "gorvik/temp_file.h"
#include "objectstore/ostore.h"
#include "palvox_records.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_text::orEmpty;
using ky_trace::address;
using ky_trace::textOr;

namespace {

constexpr int32_t kIgnoreNotCommittable = 1;
constexpr int32_t kIgnoreCommittable = 2;
constexpr int32_t kIncludeDuplicates = 16;
constexpr int32_t kIgnoreOutputs = 32;
constexpr int32_t kIgnoreNonOutputs = 64;

// The work area of the object version the version is made in: a version made for another
// object version than the current one (materialising there) belongs to that one's work area.
QZCWorkArea* currentWorkArea() {
  QZCOVersion* version = currentVersion();
  return version != nullptr ? version->_get_osrelWorkAreaId() : nullptr;
}

using ky_text::sameTextNullMatchesNone;

// Only the versions of parts stand in the newest list, and never those of build events.
bool isListed(const QZCVersion* version) {
  KYPart* part = version->getPart();
  return part != nullptr && !sameTextNullMatchesNone(part->_get_typeName(), "QZBuildEvent");
}

bool inReleaseVersion(const KYVersionClass* version) {
  QZCOVersion* over = version->getCurrentOVer();
  return over != nullptr && over->isReleaseVersion();
}

bool sameOID(const OIDstructure& one, const OIDstructure& other) {
  return one.oid1 == other.oid1 && one.oid1_family == other.oid1_family && one.oid2 == other.oid2 &&
         one.oid2_family == other.oid2_family;
}

// A change type of "none", or none at all.
bool hasNoChange(const KYVersionClass* version) {
  const char* type = version->_get_changeType();
  return type == nullptr || std::strcmp(type, "none") == 0;
}

bool withSourceId(const void* element, const void* bound) {
  auto* version = static_cast<const ADObject*>(element);
  return version->isA("QZCVersion") && static_cast<const QZCVersion*>(element)->_get_sourceId() ==
                                           *static_cast<const int32_t*>(bound);
}

bool changeTypeIs(const void* element, const void* bound) {
  return hasNoChange(static_cast<const KYVersionClass*>(element)) ==
         (std::strcmp(static_cast<const char*>(bound), "none") == 0);
}

bool changeTypeIsNot(const void* element, const void* bound) {
  return !changeTypeIs(element, bound);
}

// The versions of an object version whose change type is (or is not) "none", each query made
// once for the process.
os_collection* versionsByChange(QZCOVersion* over, bool none) {
  static const os_coll_query& noChange =
      os_coll_query::create("QZCVersion*", "!strcmp(changeType,(char*)tmp_none)", changeTypeIs);
  static const os_coll_query& someChange =
      os_coll_query::create("QZCVersion*", "strcmp(changeType,(char*)tmp_none)", changeTypeIsNot);
  static const char tmp_none[] = "none";
  return over->_get_osrelKYVersions().query(none ? noChange : someChange, tmp_none);
}

// Each keyword default goes to the first pair of its key only, and only when that pair has no
// value of its own.
void fillDefault(std::vector<QZV_KWV>* pairs, const char* key, char* value) {
  for (QZV_KWV& pair : *pairs) {
    if (pair.key == nullptr || std::strcmp(pair.key, key) != 0) continue;
    if (pair.value == nullptr) pair.value = value;
    return;
  }
}

constexpr const char* kSuccess = "success";
constexpr const char* kOutOfDate = "out_of_date";

// The version's path name for traces, or else its identifier.
const char* nameOrIdentifier(const QZCVersion* version) {
  const char* name = version->getPartNuPathName();
  return name != nullptr ? name : version->_get_OID()->asString();
}

const char* currentSID() {
  QZCOVersion* version = currentVersion();
  return textOr(version != nullptr ? version->getSID() : nullptr);
}

// The up-to-date test's result with its reason, cut to the caller's buffer. The reason's
// texts are the caller's arguments, never its format.
int answer(char* reason, size_t size, int result, const char* format, const char* first = "",
           const char* second = "") {
  if (reason != nullptr && size > 0) std::snprintf(reason, size, format, first, second);
  return result;
}

// The version a status is written into: the current object version's own version of the part,
// made now when it has none, and none in a frozen object version. A version of no part, or
// outside every object version, holds its own.
QZCVersion* writableVersion(QZCVersion* version) {
  QZCOVersion* current = currentVersion();
  if (version->getCollector() == nullptr || current == nullptr) return version;
  return static_cast<QZCVersion*>(version->materialize(nullptr, 0));
}

// The event at the source of the pBE link of an information object; null when either is
// missing.
QZBuildEvent* eventOfInfo(ADObject* info) {
  auto* fromEvent = info != nullptr ? static_cast<ADLink*>(info->getAsObject("pBE")) : nullptr;
  return fromEvent != nullptr ? static_cast<QZBuildEvent*>(fromEvent->_get_adSource(nullptr))
                              : nullptr;
}

// The generates information object at the source of the version's generatedBy link.
QZBGeneratesInfo* generatesInfoOf(const QZCVersion* version) {
  GenInfo2Output* link = version->_get_generatedBy();
  return link != nullptr ? static_cast<QZBGeneratesInfo*>(link->_get_adSource(nullptr)) : nullptr;
}

QZBuildEvent* generatingEvent(const QZCVersion* version) {
  return eventOfInfo(generatesInfoOf(version));
}

QZCVersion* latestOf(ADObject* part) {
  return part != nullptr ? seenVersion(static_cast<KYPart*>(part), nullptr) : nullptr;
}

// The part at the far end of an information object's part link.
ADObject* partOf(ADLink* partLink) {
  return partLink != nullptr ? partLink->_get_adTarget(nullptr) : nullptr;
}

const char* oidText(ADObject* object) {
  return object->_get_OID()->asString();
}

// An output is up to date when its build event recorded the stamps that the event's builder,
// inputs and outputs have now; the test reads the generates link up to the event.
int outputUpToDate(QZCVersion* version, char* reason, size_t size) {
  QZBGeneratesInfo* generated = generatesInfoOf(version);
  auto* fromEvent = generated != nullptr ? generated->_get_pBE() : nullptr;
  if (fromEvent == nullptr) return answer(reason, size, 0, "Has no build event link from GenRel");
  auto* event = static_cast<QZBuildEvent*>(fromEvent->_get_adSource(nullptr));
  if (event == nullptr) return answer(reason, size, 0, "Has no build event");
  QZCBuilder* builder = event->_get_osrelBuilderId();
  const char* rebuilt = builder != nullptr ? builder->_get_rebuildTimeStamp() : nullptr;
  const char* built = event->getTimeStamp();
  if (rebuilt != nullptr && built != nullptr && std::strcmp(rebuilt, built) != 0) {
    return answer(reason, size, 0, "Timestamp mismatch between Builder and Build Event");
  }
  for (void* element : event->_get_translates().elements()) {
    auto* info =
        static_cast<QZBTransformedByInfo*>(static_cast<ADLink*>(element)->_get_adTarget(nullptr));
    ADObject* part = info != nullptr ? partOf(info->_get_pInput()) : nullptr;
    QZCVersion* input = latestOf(part);
    if (part == nullptr || input == nullptr) {
      const char* which = info != nullptr ? oidText(info) : textOr(nullptr);
      return answer(reason, size, 0, "TransFormedByInfo object %s has no input", which);
    }
    if (!sameTextNullMatchesNone(input->_get_buildStatus(), kSuccess) ||
        *info->_get_PartTimeStamp() != *input->_get_lastUpdateTimeStamp()) {
      return answer(reason, size, 0, "Timestamp mismatch between TransFormedByInfo %s and part %s",
                    oidText(info), textOr(input->getPartNuPathName()));
    }
  }
  for (void* element : event->_get_generates().elements()) {
    auto* info =
        static_cast<QZBGeneratesInfo*>(static_cast<ADLink*>(element)->_get_adTarget(nullptr));
    ADObject* part = info != nullptr ? partOf(info->_get_pOutput()) : nullptr;
    QZCVersion* output = latestOf(part);
    if (part == nullptr || output == nullptr) {
      const char* which = info != nullptr ? oidText(info) : textOr(nullptr);
      return answer(reason, size, 0, "GeneratesInfo object %s has no output", which);
    }
    if (*info->_get_PartTimeStamp() != *output->_get_lastUpdateTimeStamp()) {
      return answer(reason, size, 0, "Timestamp mismatch between GeneratesInfo %s and part %s",
                    oidText(info), textOr(output->getPartNuPathName()));
    }
  }
  return answer(reason, size, 1, "Up to date");
}

// The versions of the outputs of an event, as the current context sees them.
void addOutputsOf(QZBuildEvent* event, std::vector<QZCVersion*>* versions) {
  for (void* element : event->_get_generates().elements()) {
    auto* info =
        static_cast<QZBGeneratesInfo*>(static_cast<ADLink*>(element)->_get_adTarget(nullptr));
    ADObject* part = info != nullptr ? partOf(info->_get_pOutput()) : nullptr;
    if (part == nullptr || !part->isVisible()) continue;
    if (QZCVersion* output = latestOf(part)) versions->push_back(output);
  }
}

// The outputs of the visible events that take the version as input or participant.
void addDownstreamOf(const QZCVersion* version, std::vector<QZCVersion*>* versions) {
  for (void* element : version->_get_transformedBy().elements()) {
    QZBuildEvent* event = eventOfInfo(static_cast<ADLink*>(element)->_get_adSource(nullptr));
    if (event != nullptr && event->isVisible()) addOutputsOf(event, versions);
  }
}

// A null object fails the assertion instead of being reached through.
void assertPart(const ADObject* pObj, int line) {
  if (doAsserts() && (pObj == nullptr || !pObj->isA("KYPart"))) {
    assertReport("pObj->isA(\"KYPart\")", __FILE__, line);
  }
}

}  // namespace

QZCVersion::QZCVersion(KYPart* part, QZCVersion* previous) : KYVersionClass(part, previous) {
  setPrevious(previous);
  QZCVersionInit();
  _set_buildStatus("success");
  _set_osrelWorkAreaId(currentWorkArea());
  if (previous != nullptr && previous->osrelFilesOutId != nullptr) {
    // The record follows the newest version of its line: the previous version lets it go.
    QZCFilesOut* record = previous->osrelFilesOutId;
    os_touch(previous);
    previous->osrelFilesOutId = nullptr;
    _set_osrelFilesOutId(record);
  }
  if (osrelUserId == nullptr || !sameOID(osrelUserId->_get_OID()->OID, effectiveUser)) {
    _set_osrelUserId(QZCUser::getById(&effectiveUser));
  }
  KY_ASSERT(this->getFile());
}

QZCVersion::~QZCVersion() {
  if (!ADObject::isDiscarding()) takeDown();
  QZCVersionTerm();
}

void QZCVersion::takeDown() {
  QZCVersion* previous = static_cast<QZCVersion*>(_get_osrelPreviousId());
  if (QZCFilesOut* record = osrelFilesOutId) {
    os_touch(this);
    osrelFilesOutId = nullptr;
    if (previous != nullptr && previous->osrelFilesOutId == nullptr &&
        !inReleaseVersion(previous)) {
      previous->_set_osrelFilesOutId(record);
    } else {
      delete record;
    }
  }
  // A line's newest version hands its place back to its predecessor on the same line, which
  // never stands in the list twice.
  if (isListed(this)) {
    os_list* newest = getNuVersionsExtent();
    if (newest->remove(this) && previous != nullptr &&
        previous->osrelWorkAreaId == osrelWorkAreaId && isListed(previous) &&
        !newest->contains(previous)) {
      newest->insert(previous);
    }
  }
  const std::unique_ptr<os_set> changes(new os_set(osrelChanges));
  for (void* change : changes->elements()) delete static_cast<QZCChange*>(change);
  _set_osrelNuPathId(nullptr);
  KYPart* part = getPart();
  QZCRelease* release = getRelease();
  if (part != nullptr && release != nullptr && part->hasVersions(release) <= 1) {
    KY_TRACE("Deleting the file for %s in release %s.", textOr(getPartNuPathName()),
             textOr(release->_get_name()));
    delete part->getFile(release);
  }
  deleteBulkContents();
  _set_pParserMsgs(nullptr);
}

int QZCVersion::isPart() const {
  return 1;
}

KYPart* QZCVersion::getPart() const {
  return static_cast<KYPart*>(getCollector());
}

QZCVersion* seenVersion(const KYCollectorClass* part, QZCOVersion* version) {
  return static_cast<QZCVersion*>(part->latestVersion(version));
}

// A part is a build output where a build event generates it: the version then holds the link
// from the event's generates information.
int QZCVersion::isOutput() {
  return generatedBy != nullptr ? 1 : 0;
}

// Identity

const OIDstructure* QZCVersion::getPartId() const {
  KYPart* part = getPart();
  return part != nullptr ? &part->_get_OID()->OID : nullptr;
}

char* QZCVersion::getPartBaseName() const {
  return osrelNuPathId != nullptr ? osrelNuPathId->_get_baseName() : nullptr;
}

char* QZCVersion::getPartPathName() const {
  QZCFile* file = const_cast<QZCVersion*>(this)->getFile();
  QZCPath* path = file != nullptr ? file->_get_osrelPathId() : nullptr;
  return path != nullptr ? path->_get_name() : nullptr;
}

char* QZCVersion::getPartNuPathName() const {
  return osrelNuPathId != nullptr ? osrelNuPathId->_get_name() : nullptr;
}

char* QZCVersion::getReleaseName() const {
  QZCRelease* release = getRelease();
  return release != nullptr ? release->_get_name() : nullptr;
}

const OIDstructure* QZCVersion::getReleaseId() const {
  QZCRelease* release = getRelease();
  return release != nullptr ? &release->_get_OID()->OID : nullptr;
}

int QZCVersion::isDeleted() const {
  return nuDropDate != nullptr ? 1 : 0;
}

int QZCVersion::commonChange(const QZCVersion* other) const {
  if (other == this) return 1;
  if (other == nullptr || other->sourceId != sourceId) return 0;
  const char* mine = _get_changeType();
  const char* theirs = other->_get_changeType();
  if (mine == nullptr || theirs == nullptr) return mine == theirs ? 1 : 0;
  return std::strcmp(mine, theirs) == 0 ? 1 : 0;
}

int QZCVersion::okToCopyBuildRels(const QZCContextData* data, QZCVersion* source) {
  const short unconditional = data != nullptr ? data->getUnconditionalRels() : 0;
  int ok = 1;
  if (unconditional == -1) {
    ok = 0;
  } else if (unconditional == 0) {
    ok = source != nullptr && source->getAttrChangeType() != 0 && osrelFilesOutId == nullptr;
  }
  if (ok) {
    KY_TRACE("OK to copy build rels for file %s from version %s to %s.",
             textOr(getPartNuPathName()), source != nullptr ? textOr(source->getSID()) : "",
             textOr(getSID()));
  } else {
    KY_TRACE("DO NOT change the build rels for file %s in version %s.", textOr(getPartNuPathName()),
             textOr(getSID()));
  }
  return ok;
}

void QZCVersion::setTempName(const char* name) {
  _set_tempName(name);
}

char* QZCVersion::getTempName() const {
  return tempName;
}

// Lookups

QZCVersion* QZCVersion::getByVersionId(int32_t versionId) {
  KYVersionClass* found = KYVersionClass::getByVersionId(versionId);
  return found != nullptr && found->isA("QZCVersion") ? static_cast<QZCVersion*>(found) : nullptr;
}

QZCVersion* QZCVersion::getByNuPath(const char* pathName, const char* typeName,
                                    QZCOVersion* version) {
  if (pathName == nullptr || typeName == nullptr) return nullptr;
  if (version == nullptr) version = currentVersion();
  QZCPath* path = QZCPath::getByName(pathName);
  QZCFile* file = path != nullptr ? path->getFile(version, typeName) : nullptr;
  KYCollectorClass* part = file != nullptr ? file->_get_osrelCollectorId() : nullptr;
  if (part == nullptr || !part->isPart()) return nullptr;
  return seenVersion(part, version);
}

QZCVersion* QZCVersion::getByBaseName(const char* baseName, const char* typeName,
                                      QZCOVersion* version) {
  if (baseName == nullptr || typeName == nullptr) return nullptr;
  if (version == nullptr) version = currentVersion();
  const std::unique_ptr<os_collection> paths(QZCPath::getByBaseName(baseName));
  if (paths == nullptr) return nullptr;
  for (void* element : paths->elements()) {
    QZCFile* file = static_cast<QZCPath*>(element)->getFile(version, typeName);
    KYCollectorClass* part = file != nullptr ? file->_get_osrelCollectorId() : nullptr;
    if (part == nullptr || !part->isPart()) continue;
    if (KYVersionClass* found = part->latestVersion(version)) {
      return static_cast<QZCVersion*>(found);
    }
  }
  return nullptr;
}

os_set* QZCVersion::getVisibleExtent(QZCOVersion* version) {
  return currentContext != nullptr ? currentContext->get_versionedClassExtent(nullptr, version)
                                   : nullptr;
}

os_list* QZCVersion::getNuVersionsExtent() {
  return dbGetNuVersions();
}

int32_t QZCVersion::ignoreNotCommittableCandidates() {
  return kIgnoreNotCommittable;
}

int32_t QZCVersion::ignoreCommittableCandidates() {
  return kIgnoreCommittable;
}

int32_t QZCVersion::includeDuplicateVRs() {
  return kIncludeDuplicates;
}

int32_t QZCVersion::ignoreBuildOutputs() {
  return kIgnoreOutputs;
}

int32_t QZCVersion::ignoreNonBuildOutputs() {
  return kIgnoreNonOutputs;
}

os_set* QZCVersion::getVersionsOfInterest(os_list* versions, int32_t flags) {
  if (versions == nullptr) {
    KY_TRACE("OVersions is NULL, no files in no versions!");
    return nullptr;
  }
  if (versions->empty()) {
    KY_TRACE("OVersions is empty, no files in no versions!");
    return nullptr;
  }
  auto* result = new os_set();
  // The parts already listed: a part that changed in several object versions is listed with
  // its version from the first of them.
  std::set<std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>> listed;
  for (void* element : versions->elements()) {
    auto* over = static_cast<QZCOVersion*>(element);
    std::unique_ptr<os_collection> candidates;
    if (flags & kIgnoreCommittable) {
      candidates.reset(versionsByChange(over, true));
    } else if (flags & kIgnoreNotCommittable) {
      candidates.reset(versionsByChange(over, false));
    } else {
      candidates.reset(new os_set());
      candidates->assign(over->_get_osrelKYVersions());
    }
    for (void* candidate : candidates->elements()) {
      if (!static_cast<KYVersionClass*>(candidate)->isPart()) continue;
      auto* qv = static_cast<QZCVersion*>(candidate);
      KY_ASSERT(qv->getPart());
      if (qv->getPart() == nullptr) continue;
      if (flags & (kIgnoreOutputs | kIgnoreNonOutputs)) {
        const bool output = qv->isOutput() != 0;
        if (output && (flags & kIgnoreOutputs)) {
          KY_TRACE("Ignore build output");
          continue;
        }
        if (!output && (flags & kIgnoreNonOutputs)) {
          KY_TRACE("Ignore non build output");
          continue;
        }
      }
      const OIDstructure& part = *qv->getPartId();
      if (!(flags & kIncludeDuplicates) &&
          !listed.emplace(part.oid1, part.oid2, part.oid1_family, part.oid2_family).second) {
        continue;
      }
      result->insert(qv);
    }
  }
  return result;
}

// Contents without a source generation (sourceId 0) are nobody's common contents: each such
// version is common with itself only.
os_collection* QZCVersion::getCommons(const QZCVersion* version) {
  if (version == nullptr) return nullptr;
  if (version->sourceId == 0) {
    auto* alone = new os_set();
    alone->insert(version);
    return alone;
  }
  static const os_coll_query& query =
      os_coll_query::create("QZCVersion*", "sourceId==(long)tmp_sourceId", withSourceId);
  const int32_t tmp_sourceId = version->sourceId;
  return KYVersionClass::get_classExtent()->query(query, &tmp_sourceId);
}

// History

void QZCVersion::setPrevious(QZCVersion* previous) {
  if (isListed(this)) {
    os_list* newest = getNuVersionsExtent();
    const bool last = _get_osrelSuccessors().empty();
    if (last && !newest->contains(this)) newest->insert(this);
    if (previous != nullptr && (inReleaseVersion(this) || !inReleaseVersion(previous))) {
      newest->remove(previous);
    }
    QZCOVersion* over = getCurrentOVer();
    if (over != nullptr && !over->isReleaseVersion() && last) {
      QZCOVersion* before = over->getPrevious(over->_get_osrelWorkAreaId());
      KYPart* part = getPart();
      KYVersionClass* seen =
          before != nullptr && part != nullptr ? part->latestVersion(before) : nullptr;
      if (seen != nullptr && !inReleaseVersion(seen) && newest->contains(seen)) {
        KY_TRACE("Removing workarea predecessor at %s.", textOr(before->getSID()));
        newest->remove(seen);
      }
    }
  }
  if (previous == nullptr || previous != _get_osrelPreviousId()) _set_osrelPreviousId(previous);
}

void QZCVersion::addSuccessor(QZCVersion* next) {
  if (next != nullptr) next->setPrevious(this);
}

int QZCVersion::isPredecessor(QZCVersion* other, os_set* visited) {
  if (other == nullptr) return 0;
  if (getRelease() != other->getRelease() || getCollector() != other->getCollector()) return 0;
  const int32_t s = sourceId;
  const int32_t t = other->sourceId;
  if (t == s) return 1;
  if (t < s) return 0;
  QZCRelease* release = getRelease();
  if (release != nullptr && release->isReleaseSerial()) return 1;
  std::unique_ptr<os_set> local;
  if (visited == nullptr) {
    local.reset(new os_set());
    visited = local.get();
  }
  visited->insert(other);
  const std::unique_ptr<os_collection> commonList(getCommons(other));
  KY_ASSERT(commonList);
  int answer = 0;
  if (commonList == nullptr) return answer;
  for (void* element : commonList->elements()) {
    if (answer != 0) break;
    auto* previous =
        static_cast<QZCVersion*>(static_cast<QZCVersion*>(element)->_get_osrelPreviousId());
    if (previous != nullptr && !visited->contains(previous)) {
      answer = isPredecessor(previous, visited);
    }
  }
  return answer;
}

int32_t QZCVersion::getPreviousSourceId() {
  QZCRelease* release = getRelease();
  if (release != nullptr && release->isReleaseSerial()) return sourceId - 1;
  for (auto* version = static_cast<QZCVersion*>(_get_osrelPreviousId()); version != nullptr;
       version = static_cast<QZCVersion*>(version->_get_osrelPreviousId())) {
    if (version->sourceId != sourceId) return version->sourceId;
  }
  return 0;
}

// Bulk contents

// What a frozen object version holds stays as it is, whether assertions are on or off.
bool QZCVersion::refusesWrites() {
  if (!isFrozen(nullptr)) return false;
  KY_ASSERT(!this->isFrozen(nullptr));
  return true;
}

// Every stored pointer is one user of the contents: a version that takes another's contents
// (a copy made on write) shares them, and the contents it held lose a user. A caller that made
// the contents keeps its own user and releases it when it lets go.
void QZCVersion::_set_pBulk(const QzvBulk* value) {
  auto* bulk = const_cast<QzvBulk*>(value);
  if (bulk == pBulk) return;
  if (bulk != nullptr && bulk->addUser() == nullptr) return;
  QzvBulk* old = pBulk;
  os_touch(this);
  pBulk = bulk;
  QzvBulk::release(old);
}

// Parser messages are shared by the copies of a version in the same way: the messages go only
// when no version names them any more.
void QZCVersion::_set_pParserMsgs(const QzvBulk* value) {
  auto* bulk = const_cast<QzvBulk*>(value);
  if (bulk == pParserMsgs) return;
  if (bulk != nullptr && bulk->addUser() == nullptr) return;
  QzvBulk* old = pParserMsgs;
  os_touch(this);
  pParserMsgs = bulk;
  QzvBulk::release(old);
}

// Contents that this version made (their one user is this version's pointer) take the place of
// the old ones.
void QZCVersion::adoptBulk(QzvBulk* fresh) {
  deleteBulkContents();
  os_touch(this);
  pBulk = fresh;
}

// The new contents are loaded beside the old ones: a failed load leaves the version as it was,
// its contents and its source generation included.
int QZCVersion::putBulkContents(const char* path, int32_t kind) {
  if (refusesWrites()) return 1;
  QzvBulk* fresh = nullptr;
  if (path != nullptr && kind != 0) {
    QzvBulk* base = nullptr;
    if (kind == QzvBulk::kText) {
      auto* previous = static_cast<QZCVersion*>(_get_osrelPreviousId());
      base = previous != nullptr ? previous->pBulk : nullptr;
    }
    QZCVSegment* segment = QzvBulk::segmentOf(static_cast<int>(QzvBulk::kAllocationSize));
    os_segment* storage = segment != nullptr ? segment->getSegment() : nullptr;
    void* memory = storage != nullptr
                       ? storage->allocate(sizeof(QzvBulk), QzvBulk::get_os_typespec())
                       : nullptr;
    if (memory == nullptr) return 1;
    fresh = new (memory) QzvBulk(base, nullptr);
    if (fresh->fromFile(path, getRelease(), kind) != 0) {
      QzvBulk::release(fresh);
      return 1;
    }
  }
  const int32_t source = getNextId("source", 1);
  if (source < 0) {
    QzvBulk::release(fresh);
    return 1;
  }
  adoptBulk(fresh);
  _set_sourceId(source);
  return 0;
}

void QZCVersion::deleteBulkContents() {
  if (pBulk == nullptr) return;
  if (pBulk->users() > 1) {
    KY_TRACE("Will not delete bulk because of common versions");
  } else {
    KY_TRACE("Bulk data deleted.");
  }
  QzvBulk* old = pBulk;
  os_touch(this);
  pBulk = nullptr;
  QzvBulk::release(old);
}

int QZCVersion::getBulkContents(const char* path, const QZV_KWV* keywords) {
  if (pBulk == nullptr) return 8;
  std::vector<QZV_KWV> pairs;
  if (keywords != nullptr) {
    for (const QZV_KWV* pair = keywords; pair->key != nullptr; ++pair) pairs.push_back(*pair);
    fillDefault(&pairs, "FN;", getPartPathName());
    QZCFile* file = getFile();
    QZCComp* component = file != nullptr ? file->_get_osrelCompId() : nullptr;
    QZCUser* owner = component != nullptr ? component->_get_osrelUserId() : nullptr;
    fillDefault(&pairs, "Own;", owner != nullptr ? owner->_get_login() : nullptr);
    fillDefault(&pairs, "ChkD;", changeDate);
    if (getCurrentOVer() != nullptr) fillDefault(&pairs, "Ver;", getSID());
    pairs.push_back(QZV_KWV{nullptr, nullptr});
  }
  const int rc = pBulk->asFile(path, keywords != nullptr ? pairs.data() : nullptr);
  if (rc != 0) draxin::error(msgGet(1661, orEmpty(getPartPathName())));
  return rc;
}

// Valid until the next call: the previous block is freed then.
ADObject_sequence* QZCVersion::_get_bulkData() const {
  static ADObject_sequence bulkData = {0, nullptr};
  if (bulkData.length != 0) delete[] static_cast<char*>(bulkData.data);
  bulkData.length = 0;
  bulkData.data = &bulkData;
  if (pBulk == nullptr) return &bulkData;
  int32_t length = 0;
  char* block = pBulk->asMemory(&length, nullptr, 0);
  if (block != nullptr && length > 0) {
    bulkData.length = length;
    bulkData.data = block;
  } else {
    delete[] block;
  }
  return &bulkData;
}

// The bytes go into contents of their own first; the old contents stay until the new ones are
// complete, and stay for good when the new ones cannot be made.
void QZCVersion::_set_bulkData(const ADObject_sequence* value) {
  if (refusesWrites()) return;
  if (value == nullptr || value->length <= 0) {
    deleteBulkContents();
    return;
  }
  const bool text = sameTextNullMatchesNone(type, "text");
  const bool vessmark = sameTextNullMatchesNone(type, "Vessmark");
  if (!text && !vessmark && !sameTextNullMatchesNone(type, "binary")) {
    deleteBulkContents();
    return;
  }
  auto* previous = static_cast<QZCVersion*>(_get_osrelPreviousId());
  QzvBulk* base = previous != nullptr ? previous->pBulk : nullptr;
  QzvBulk* fresh = text || vessmark ? QzvBulk::create(base) : QzvBulk::create();
  if (fresh == nullptr) {
    KY_TRACE("No storage for the contents of %s.", textOr(getPartNuPathName()));
    return;
  }
  int rc = 0;
  if (vessmark) {
    QzvTempFile file;
    rc = file.write(value->data, static_cast<size_t>(value->length));
    if (rc == 0) rc = fresh->fromFile(file.path(), nullptr, QzvBulk::kVessmark);
  } else {
    rc = fresh->fromMemory(value->length, static_cast<const char*>(value->data));
  }
  if (rc != 0) {
    KY_TRACE("The contents of %s could not be stored (%d).", textOr(getPartNuPathName()), rc);
    QzvBulk::release(fresh);
    return;
  }
  adoptBulk(fresh);
}

// The modification time of the stored contents in local time; valid until the next call.
char* QZCVersion::_get_fileModifyTimeStamp() const {
  // Room for any field values, though a real time fills 19 characters.
  static char stamp[64];
  if (pBulk == nullptr) return nullptr;
  struct stat status = {};
  if (pBulk->getFstat(&status) != 0) return nullptr;
  const time_t seconds = status.st_mtim.tv_sec;
  struct tm local = {};
  if (localtime_r(&seconds, &local) == nullptr) return nullptr;
  std::snprintf(stamp, sizeof stamp, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

// Setters with side effects

void QZCVersion::_set_osrelNuPathId(const QZCPath* value) {
  auto* path = const_cast<QZCPath*>(value);
  if (path == osrelNuPathId) return;
  QZCPath* old = osrelNuPathId;
  KYPart* part = getPart();
  if (path != nullptr && part != nullptr &&
      KYPart::isValidNewName(path->_get_name(), const_cast<char*>(part->classOf()), this) == 0) {
    msgLoad(_g_msg, kGMsgSize, 347, orEmpty(path->_get_name()), orEmpty(getReleaseName()));
    _g_rc = 347;
    _g_abort_trans = 1;
    _g_ret = _g_abort_trans;
    return;
  }
  os_touch(this);
  osrelNuPathId = path;
  if (path != nullptr && part != nullptr) path->_set_osrelParts(part);
  if (old == nullptr || part == nullptr) return;
  QZCFile* file = getFile();
  bool used = false;
  for (void* element : part->_get_osrelVersions().elements()) {
    auto* version = static_cast<QZCVersion*>(element);
    if (version == this || version->osrelNuPathId != old) continue;
    used = true;
    if (file != nullptr && version->getFile() == file) return;
  }
  if (file != nullptr && file->_get_osrelPathId() == old) {
    file->_set_osrelPathId(path);
    return;
  }
  if (used) return;
  _delrel_QZCPath_osrelParts(old, part);
  if (!old->_get_osrelParts().empty()) return;
  KY_TRACE("find out if the there are any change records pointing at the old path");
  // Change records of any version may name the path, not only this version's.
  for (void* element : QZCChange::get_classExtent()->elements()) {
    if (static_cast<QZCChange*>(element)->_get_osrelPathId() == old) {
      KY_TRACE("found a change record pointing at the path so don't delete it");
      return;
    }
  }
  KY_TRACE("no change records pointing at this path so delete it (oldpath=0x%08" PRIxPTR ")",
           reinterpret_cast<uintptr_t>(old));
  delete old;
}

void QZCVersion::_set_nuDropDate(const char* value) {
  if (value == nuDropDate || (value != nullptr && sameTextNullMatchesNone(nuDropDate, value)))
    return;
  auto* previous = static_cast<QZCVersion*>(_get_osrelPreviousId());
  if (constraintChangeLog != nullptr && previous != nullptr) {
    const char* before = previous->nuDropDate != nullptr ? previous->nuDropDate : "";
    const char* after = value != nullptr ? value : "";
    if (std::strcmp(before, after) != 0) {
      if (value != nullptr) {
        constraintChangeLog->unLogCreate(this);
        constraintChangeLog->unLogUpdate(this);
        constraintChangeLog->logDeletedOID(_get_OID());
      } else {
        constraintChangeLog->logCreate(this);
      }
    }
  }
  char* copy = value != nullptr ? dupString(value, valueSegment()) : nullptr;
  deleteString(const_cast<char*>("nuDropDate"), &nuDropDate);
  os_touch(this);
  nuDropDate = copy;
}

void QZCVersion::_set_osrelFilesOutId(const QZCFilesOut* value) {
  auto* record = const_cast<QZCFilesOut*>(value);
  if (record == osrelFilesOutId) return;
  QZCFilesOut* old = osrelFilesOutId;
  os_touch(this);
  osrelFilesOutId = record;
  if (old != nullptr && old->_get_osrelVersionId() != nullptr) old->_set_osrelVersionId(nullptr);
  if (record != nullptr && record->_get_osrelVersionId() != this) {
    record->_set_osrelVersionId(this);
  }
}

// Computed members

char* QZCVersion::_get_parser() const {
  return osrelParserId != nullptr ? osrelParserId->_get_description() : nullptr;
}

void QZCVersion::_set_parser(const char* description) {
  QZCRelease* release = currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
  if (release == nullptr) return;
  if (description == nullptr || *description == '\0') {
    _set_osrelParserId(nullptr);
    return;
  }
  QZCParser* parser = QZCParser::getByDescriptionAndRelease(description, release);
  if (parser == nullptr) {
    LogConstraint(1688, description, release->_get_name());
    ++constraintErrorCount;
    return;
  }
  _set_osrelParserId(parser);
}

char* QZCVersion::_get_lockedBy() const {
  QZCUser* user = osrelFilesOutId != nullptr ? osrelFilesOutId->_get_osrelUserId() : nullptr;
  return user != nullptr ? user->_get_login() : nullptr;
}

QZCFile* QZCVersion::_get_osrelFileId() const {
  return const_cast<QZCVersion*>(this)->getFile();
}

// The builder and the output parameters are the generating build event's.
QZCBuilder* QZCVersion::_get_osrelBuilderId() const {
  QZBuildEvent* event = generatingEvent(this);
  return event != nullptr ? event->_get_osrelBuilderId() : nullptr;
}

char* QZCVersion::_get_parms() const {
  QZBuildEvent* event = generatingEvent(this);
  return event != nullptr ? event->_get_outputFileParms() : nullptr;
}

char* QZCVersion::_get_adName() const {
  return osrelNuPathId != nullptr ? osrelNuPathId->_get_name() : nullptr;
}

uint16_t QZCVersion::_get_logicallyDeletedFlag() const {
  return nuDropDate != nullptr && *nuDropDate != '\0' ? 1 : 0;
}

// "r1 r2|w1 r2": the releases, then the work areas (or the release itself), of the versions
// that share this version's contents, frozen work-area versions left out.
char* QZCVersion::_get_commonVersions() const {
  static std::string text;
  std::string releases;
  std::string workAreas;
  const std::unique_ptr<os_collection> commons(getCommons(this));
  for (void* element : commons->elements()) {
    auto* other = static_cast<QZCVersion*>(element);
    if (other == this) continue;
    QZCOVersion* over = other->getCurrentOVer();
    if (over == nullptr || (over->isFrozen(nullptr) && !over->isReleaseVersion())) continue;
    if (!releases.empty()) {
      releases += ' ';
      workAreas += ' ';
    }
    const char* release = over->getReleaseName();
    QZCWorkArea* workArea = over->_get_osrelWorkAreaId();
    const char* line = workArea != nullptr ? workArea->_get_name() : release;
    releases += orEmpty(release);
    workAreas += orEmpty(line);
  }
  text = releases.empty() ? std::string() : releases + "|" + workAreas;
  return const_cast<char*>(text.c_str());
}

void QZCVersion::_setrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link) {
  _setrel_KYPart_pAnnotationText(getPart(), link);
}

void QZCVersion::_delrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link) {
  _delrel_KYPart_pAnnotationText(getPart(), link);
}

// Build status

// The update is logged even when the status stays: the request's constraint check then holds
// what is stored against the up-to-date test.
void QZCVersion::_set_buildStatus(const char* value) {
  if (constraintChangeLog != nullptr) constraintChangeLog->logUpdate(this, "buildStatus");
  if (value == buildStatus || (value != nullptr && sameTextNullMatchesNone(buildStatus, value)))
    return;
  QZCVersion* holder = writableVersion(this);
  if (holder == nullptr) return;
  // Decided before the old text goes: value may point into it.
  const bool recalculated =
      sameTextNullMatchesNone(value, kSuccess) || sameTextNullMatchesNone(value, kOutOfDate);
  holder->storeBuildStatus(recalculated ? nullptr : value);
  if (recalculated) holder->recalcBuildStatus();
}

// The old text may be shared with the version this one was copied from, which keeps it.
void QZCVersion::storeBuildStatus(const char* text) {
  char* copy = text != nullptr ? dupString(text, valueSegment()) : nullptr;
  deleteString(const_cast<char*>("buildStatus"), &buildStatus);
  os_touch(this);
  buildStatus = copy;
}

// A changed status spreads to the outputs fed by the version, one version at a time: a version
// is worked out again only when something upstream of it changed, and one whose status stays
// spreads nothing, so the walk ends on cycles and costs what changed.
void QZCVersion::recalcBuildStatus() {
  std::vector<QZCVersion*> pending{this};
  while (!pending.empty()) {
    QZCVersion* version = pending.back();
    pending.pop_back();
    if (QZCVersion* changed = version->recalcOwnStatus()) {
      addDownstreamOf(changed, &pending);
    } else if (version->getPart() != nullptr && version->getPart()->isA("QZBuildEvent")) {
      addOutputsOf(static_cast<QZBuildEvent*>(version->getPart()), &pending);
    }
  }
}

// The version that now holds a changed status, or null when the status stays (an event's
// version holds none).
QZCVersion* QZCVersion::recalcOwnStatus() {
  KY_TRACE("(%x) Recalcing on '%s' (current='%s') in '%s'\n", static_cast<unsigned>(address(this)),
           nameOrIdentifier(this), textOr(buildStatus), currentSID());
  if (isA("QZBuildEvent_version")) return nullptr;
  const char* stored = buildStatus;
  const int result = upToDate(nullptr);
  if (result == 2) return nullptr;
  const int success = sameTextNullMatchesNone(stored, kSuccess) ? 1 : 0;
  if (stored != nullptr && success == result) return nullptr;
  QZCVersion* holder = writableVersion(this);
  if (holder == nullptr) return nullptr;
  const char* status = result == 1 ? kSuccess : kOutOfDate;
  holder->storeBuildStatus(status);
  KY_TRACE("(%x) Setting '%s' to '%s' in '%s'\n", static_cast<unsigned>(address(holder)),
           nameOrIdentifier(holder), status, currentSID());
  return holder;
}

int QZCVersion::upToDate(char* reason) {
  return upToDate(reason, kUpToDateReasonSize);
}

int QZCVersion::upToDate(char* reason, size_t size) {
  if (reason != nullptr && size > 0) reason[0] = '\0';
  if (buildStatus != nullptr && !sameTextNullMatchesNone(buildStatus, kSuccess) &&
      !sameTextNullMatchesNone(buildStatus, kOutOfDate)) {
    return answer(reason, size, 2, "Other state");
  }
  if (!isOutput()) return answer(reason, size, 1, "Non-output");
  return outputUpToDate(this, reason, size);
}

int QZCVersion::hasSuccessfulBuildStatus() const {
  return sameTextNullMatchesNone(buildStatus, kSuccess) ? 1 : 0;
}

// A touch renews the stamps that the build events' information objects recorded of this part,
// so that what it makes or feeds is out of date.
void QZCVersion::touch() {
  KY_TRACE("QZCVersion::touch() for version of %s at %s.", textOr(getPartNuPathName()),
           textOr(getSID()));
  if (QZBGeneratesInfo* generated = generatesInfoOf(this)) {
    static_cast<QZBuildInfo*>(generated->materialize(nullptr, 2))->updatePartTimeStamp();
    recalcBuildStatus();
    return;
  }
  const std::vector<void*> links = _get_transformedBy().elements();
  for (void* element : links) {
    ADObject* info = static_cast<ADLink*>(element)->_get_adSource(nullptr);
    if (info == nullptr) continue;
    static_cast<QZBuildInfo*>(info->materialize(nullptr, 2))->updatePartTimeStamp();
    QZBuildEvent* event = eventOfInfo(info);
    KYVersionClass* seen = event != nullptr ? event->latestVersion(nullptr) : nullptr;
    if (seen != nullptr) static_cast<QZCVersion*>(seen)->recalcBuildStatus();
  }
}

// A version of no part has no status to hold against the test.
void QZCVersion::adRunCreateConstraints() {
  if (KYPart* part = getPart()) constraintErrorCount += Verify_Version_Create(part);
  KYVersionClass::adRunCreateConstraints();
}

void QZCVersion::adRunUpdateConstraints(char* name) {
  KYPart* part = getPart();
  if (part != nullptr && sameTextNullMatchesNone(name, "buildStatus")) {
    constraintErrorCount += Verify_Version_Update(part, "buildStatus");
  }
  KYVersionClass::adRunUpdateConstraints(name);
}

short Verify_Version_Update(ADObject* pObj, const char* attribute) {
  assertPart(pObj, __LINE__);
  if (pObj == nullptr || !pObj->isA("KYPart") || !sameTextNullMatchesNone(attribute, "buildStatus"))
    return 0;
  QZCVersion* version = seenVersion(static_cast<KYPart*>(pObj), nullptr);
  if (version == nullptr) return 0;
  char reason[kUpToDateReasonSize];
  const int result = version->upToDate(reason, sizeof reason);
  const char* status = version->_get_buildStatus();
  const bool outOfSync = status == nullptr ||
                         (sameTextNullMatchesNone(status, kOutOfDate) && result != 0) ||
                         (sameTextNullMatchesNone(status, kSuccess) && result != 1);
  if (!outOfSync) return 0;
  KY_TRACE("buildStatus is out of sync!");
  KY_TRACE("%s", reason);
  LogConstraint(1611, textOr(status), textOr(version->getPartNuPathName()),
                textOr(version->getSID()));
  return 1;
}

short Verify_Version_Create(ADObject* pObj) {
  assertPart(pObj, __LINE__);
  return Verify_Version_Update(pObj, "buildStatus");
}
