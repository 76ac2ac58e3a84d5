// Part versions: what the version of a part in an object version needs to exist and to be
// read through the record layer. Newest-list upkeep, bulk storage, check-out hand-over and the
// build status calculation come with the part versions' own operations.
#include <cstring>
#include <string>

#include "brisel/context.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "gorvik/bulk.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

// The work area of the object version the version is made in: a version made for another
// object version than the current one (materialising there) belongs to that one's work area.
QZCWorkArea* currentWorkArea() {
  QZCOVersion* version = currentContext != nullptr ? currentContext->getCurrentOVer() : nullptr;
  return version != nullptr ? version->_get_osrelWorkAreaId() : nullptr;
}

}  // namespace

QZCVersion::QZCVersion(KYPart* part, QZCVersion* previous) : KYVersionClass(part, previous) {
  QZCVersionInit();
  _set_buildStatus("success");
  _set_osrelWorkAreaId(currentWorkArea());
  KY_ASSERT(this->getFile());
}

QZCVersion::~QZCVersion() {
  QZCVersionTerm();
}

int QZCVersion::isPart() const {
  return 1;
}

KYPart* QZCVersion::getPart() const {
  return static_cast<KYPart*>(getCollector());
}

// A part is a build output where a build event generates it: the version then holds the link
// from the event's generates information.
int QZCVersion::isOutput() {
  return generatedBy != nullptr ? 1 : 0;
}

// The stored contents keep no file status yet: there is no modification time to show.
char* QZCVersion::_get_fileModifyTimeStamp() const {
  return nullptr;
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

// Text and binary contents are filled into a contents object of their own first; the old
// contents stay until the new ones are complete.
void QZCVersion::_set_bulkData(const ADObject_sequence* value) {
  if (value == nullptr || value->length <= 0) return;
  const bool text = type != nullptr && std::strcmp(type, "text") == 0;
  const bool binary = type != nullptr && std::strcmp(type, "binary") == 0;
  if (!text && !binary) return;
  QZCVersion* previous = static_cast<QZCVersion*>(_get_osrelPreviousId());
  QzvBulk* base = text && previous != nullptr ? previous->pBulk : nullptr;
  QzvBulk* fresh = base != nullptr ? QzvBulk::create(base) : QzvBulk::create();
  if (fresh == nullptr) return;
  if (fresh->fromMemory(value->length, static_cast<const char*>(value->data)) != 0) {
    delete fresh;
    return;
  }
  _set_pBulk(fresh);
}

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
  for (void* element : QZCParser::get_classExtent()->elements()) {
    auto* parser = static_cast<QZCParser*>(element);
    const char* text = parser->_get_description();
    if (parser->_get_osrelReleaseId() == release && text != nullptr &&
        std::strcmp(text, description) == 0) {
      _set_osrelParserId(parser);
      return;
    }
  }
  LogConstraint(1688, description, release->_get_name());
  ++constraintErrorCount;
}

char* QZCVersion::_get_lockedBy() const {
  QZCUser* user = osrelFilesOutId != nullptr ? osrelFilesOutId->_get_osrelUserId() : nullptr;
  return user != nullptr ? user->_get_login() : nullptr;
}

QZCFile* QZCVersion::_get_osrelFileId() const {
  return const_cast<QZCVersion*>(this)->getFile();
}

// The builder and the output parameters are the generating build event's; without build
// events there is none.
QZCBuilder* QZCVersion::_get_osrelBuilderId() const {
  return nullptr;
}

char* QZCVersion::_get_parms() const {
  return nullptr;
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
  if (sourceId != 0) {
    for (void* element : KYVersionClass::get_classExtent()->elements()) {
      auto* other = static_cast<KYVersionClass*>(element);
      if (other == this || !other->isA("QZCVersion")) continue;
      if (static_cast<QZCVersion*>(other)->sourceId != sourceId) continue;
      QZCOVersion* over = other->getCurrentOVer();
      if (over == nullptr || (over->isFrozen(nullptr) && !over->isReleaseVersion())) continue;
      if (!releases.empty()) {
        releases += ' ';
        workAreas += ' ';
      }
      const char* release = over->getReleaseName();
      QZCWorkArea* workArea = over->_get_osrelWorkAreaId();
      const char* line = workArea != nullptr ? workArea->_get_name() : release;
      releases += release != nullptr ? release : "";
      workAreas += line != nullptr ? line : "";
    }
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
