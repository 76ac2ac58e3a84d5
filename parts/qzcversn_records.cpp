// The reply records of a part version: its own data (Version), the version as a file of its
// release (VersionFileView) and as a node of the build views (FileContextView).
//
// Every text comes from stored, user-supplied data, so each is cut to its field with its NUL
// kept. The file is the part's file in the version's release; a part dropped from the release
// while a version of it remains has none, and its records then leave the file's identifier
// zero and the file's texts empty.
#include <cinttypes>

#include "palvox_records.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "transfer.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

using ky_transfer::putId;
using ky_transfer::putText;

namespace {

// An assertion whose text is the original check's, spacing included.
void check(bool holds, const char* expression, int line) {
  if (doAsserts() && !holds) assertReport(expression, __FILE__, line);
}

const char* nameOf(const QZCPath* path) {
  return path != nullptr ? path->_get_name() : nullptr;
}

const char* baseNameOf(const QZCPath* path) {
  return path != nullptr ? path->_get_baseName() : nullptr;
}

const char* sidOf(const KYVersionClass* version) {
  return version != nullptr ? version->getSID() : nullptr;
}

// What the file view and the build view share of the version itself: the fields outside the
// file's block and the release.
template <class View>
void putVersionFields(QZCVersion* version, View* view) {
  view->versionId = version->getId();
  view->sourceId = version->_get_sourceId();
  if (QZCWorkArea* workArea = version->_get_osrelWorkAreaId()) {
    putId(view->workAreaId, workArea);
    putText(view->workAreaName, workArea->_get_name());
  }
  putText(view->nuAddDate, version->_get_nuAddDate());
  putText(view->nuDropDate, version->_get_nuDropDate());
  putText(view->changeDate, version->_get_changeDate());
  const QZCPath* nuPath = version->_get_osrelNuPathId();
  putText(view->baseName, baseNameOf(nuPath));
  putText(view->nuPathName, nameOf(nuPath));
  putText(view->type, version->_get_type());
  putText(view->lockedBy, version->_get_lockedBy());
  putText(view->SID, version->getSID());
  putText(view->changeType, version->_get_changeType());
}

// The part's block of both views: the part, and the file's dates, path, mode, component and
// tip version when the file exists.
template <class View>
void putFileBlock(const KYPart* part, const QZCFile* file, View* viewStruct,
                  const char* fileIdCheck, int line) {
  putId(viewStruct->partId, part);
  if (file == nullptr) return;
  check(viewStruct->fileId.oid1 > 0, fileIdCheck, line);
  putText(viewStruct->fileAddDate, file->_get_addDate());
  putText(viewStruct->fileDropDate, file->_get_dropDate());
  if (const QZCPath* path = file->_get_osrelPathId()) {
    putText(viewStruct->pathName, path->_get_name());
    check(*viewStruct->pathName != '\0', "*viewStruct->pathName", line);
  }
  putText(viewStruct->fmode, file->_get_fmode());
  const QZCComp* component = file->_get_osrelCompId();
  putText(viewStruct->compName, component != nullptr ? component->_get_name() : nullptr);
  putText(viewStruct->tipSID, sidOf(file->_get_osrelTipVersionId()));
}

template <class View>
void putRelease(const QZCRelease* release, View* view) {
  if (release == nullptr) return;
  putId(view->releaseId, release);
  putText(view->releaseName, release->_get_name());
}

void putConfigFields(QZCFile* file, ConfFieldBlock* block) {
  if (file != nullptr) file->copyToConfigStruct(reinterpret_cast<char*>(block));
}

}  // namespace

void QZCVersion::copyToStruct(Version* record) {
  KY_WRITER_ENTRY("QZCVersion::copyToStruct", record);
  ky_transfer::clear(record);
  record->versionId = getId();
  const KYVersionClass* previous = _get_osrelPreviousId();
  record->previousVersionId = previous != nullptr ? previous->getId() : 0;
  record->sourceId = _get_sourceId();
  putId(record->userId, _get_osrelUserId());
  putId(record->parserId, _get_osrelParserId());
  putId(record->builderId, _get_osrelBuilderId());
  putId(record->workAreaId, _get_osrelWorkAreaId());
  putId(record->fileId, getFile());
  const KYPart* part = getPart();
  putId(record->partId, part);
  if (part != nullptr) putId(record->releaseId, getRelease());
  putText(record->remarks, _get_remarks());
  putText(record->changeDate, _get_changeDate());
  putText(record->SID, getSID());
  putText(record->type, _get_type());
  record->verSize = _get_verSize();
  putText(record->changeType, _get_changeType());
  putText(record->nuAddDate, _get_nuAddDate());
  putText(record->nuDropDate, _get_nuDropDate());
  putText(record->buildStatus, _get_buildStatus());
  putText(record->parms, _get_parms());
  putText(record->tempName, _get_tempName());
  KY_WRITER_EXIT("QZCVersion::copyToStruct", record);
}

// The block of the part is written for a version of a part, the release only where the file
// belongs to one.
void QZCVersion::copyToFileViewStruct(VersionFileView* viewStruct) {
  KY_WRITER_ENTRY("QZCVersion::copyToFileViewStruct", viewStruct);
  ky_transfer::clear(viewStruct);
  QZCFile* file = getFile();
  putId(viewStruct->fileId, file);
  putVersionFields(this, viewStruct);
  if (const KYPart* part = getPart()) {
    putFileBlock(part, file, viewStruct, "viewStruct->fileId.oid1 >0", __LINE__);
    if (file != nullptr && file->_get_osrelReleaseId() != nullptr) {
      putRelease(getRelease(), viewStruct);
    }
    putText(viewStruct->typeName, part->_get_typeName());
  }
  putConfigFields(file, &viewStruct->configFields);
  KY_WRITER_EXIT("QZCVersion::copyToFileViewStruct", viewStruct);
}

// The block of the part is written for a version with a file, the release for a version of an
// object version of a release. The related part and its relation fill relBaseName and relType
// only; the base name is this version's own.
void QZCVersion::copyToBuildViewStruct(FileContextView* viewStruct, KYPart* related,
                                       const char* relText) {
  KY_TRACE("QZCVersion::copyToBuildViewStruct(0x%08" PRIxPTR ",0x%08" PRIxPTR ",%s)",
           ky_trace::address(viewStruct), ky_trace::address(related),
           relText != nullptr ? relText : "*NULL*");
  ky_transfer::clear(viewStruct);
  QZCFile* file = getFile();
  KYPart* part = getPart();
  putId(viewStruct->fileId, file);
  putVersionFields(this, viewStruct);
  if (file != nullptr) {
    putFileBlock(part, file, viewStruct, "viewStruct->fileId.oid1 > 0", __LINE__);
    putText(viewStruct->typeName, part != nullptr ? part->_get_typeName() : nullptr);
  }
  putRelease(getRelease(), viewStruct);
  const QZCBuilder* builder = _get_osrelBuilderId();
  putText(viewStruct->builderDescription,
          builder != nullptr ? builder->_get_description() : nullptr);
  putText(viewStruct->parserDescription, _get_parser());
  if (related != nullptr) {
    putText(viewStruct->relBaseName, baseNameOf(_get_osrelNuPathId()));
    const char* relation = relText;
    if (relation == nullptr && part != nullptr) relation = part->getRelType(related);
    putText(viewStruct->relType, relation);
  }
  putText(viewStruct->hasChildren, part != nullptr && part->hasChildren() ? "yes" : "no");
  putText(viewStruct->buildStatus, _get_buildStatus());
  putText(viewStruct->parms, _get_parms());
  putText(viewStruct->tempName, _get_tempName());
  putText(viewStruct->workAreaChange, _get_workAreaChange());
  putConfigFields(file, &viewStruct->configFields);
  KY_WRITER_EXIT("QZCVersion::copyToBuildViewStruct", viewStruct);
}
