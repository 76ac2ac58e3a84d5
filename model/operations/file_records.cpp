// The records of files, check-out records, changes and paths: File makes a file with its part
// and changes it, FilesOut makes a check-out record, Change a change record and Path a path;
// their replies and views carry them back.
//
// A File record names the class of the part to make by its type name, text from a client: it
// must name a registered part class, and the current object version must be able to take the
// part's first version; both are checked before anything is made. The record's version fields
// are those of the part's version that the object version in use sees, read into the current
// object version's own version.
#include <cstring>

#include "constraints.h"
#include "metadata.h"
#include "record_fields.h"
#include "tavrix_records.h"
#include "version_reference.h"
#include "version_switch.h"

namespace {

using ky_transfer::FieldText;
using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::refuse;
using ky_transfer::relink;
using ky_transfer::Rule;
using ky_transfer::setText;
using ky_version_reference::numberOf;

constexpr char kNoVersionHere[] = "no version of the part can be made here";

// The part class the record names: registered under exactly that name (a version class's name
// would make a version) and a part class, which makes parts and their versions. The part's first
// version goes into the current object version, so there must be one that is not frozen.
File* checked(File* record) {
  FieldText<sizeof(record->typeName)> typeName(record->typeName);
  if (typeName.empty()) refuse(File::kName, "typeName", "a file needs the type of its part");
  const ADObject_metaData* partClass = ADObject::classMetaData(typeName.value());
  if (partClass == nullptr || std::strcmp(partClass->name, typeName.value()) != 0) {
    refuse(File::kName, "typeName", "no class has that name");
  }
  if (!ADObject::isA(partClass->name, "KYPart") || partClass->create == nullptr ||
      partClass->versionCreate == nullptr) {
    refuse(File::kName, "typeName", "the class is no part class");
  }
  QZCOVersion* version = currentVersion();
  if (version == nullptr || version->isFrozen(nullptr)) {
    refuse(File::kName, "typeName", kNoVersionHere);
  }
  return record;
}

const char* nameOfRelease(const QZCFile* file) {
  return file != nullptr ? ky_transfer::nameOf(file->_get_osrelReleaseId()) : nullptr;
}

// The path of a file or a change record: both setters take a path they do not change (the
// file's lets go of the old path), so the shared rules, which need a setter of their own type,
// are spelled out here.
template <class Owner>
void relinkPath(Rule rule, Owner* owner, const OIDstructure& id) {
  if (rule == Rule::kB && ky_transfer::isNone(id)) return;
  const QZCPath* current = owner->_get_osrelPathId();
  if (current != nullptr && ky_transfer::sameId(*current->_get_id(), id)) return;
  owner->_set_osrelPathId(ky_transfer::findById<QZCPath>(id));
}

// The three texts of a check-out record, in the order a request is read.
struct FilesOutTexts {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::checkedOut, &QZCFilesOut::_get_checkedOut, &QZCFilesOut::_set_checkedOut);
    f.text(&R::versionModified, &QZCFilesOut::_get_versionModified,
           &QZCFilesOut::_set_versionModified);
    f.text(&R::checkOutDate, &QZCFilesOut::_get_checkOutDate, &QZCFilesOut::_set_checkOutDate);
  }
};

// The fields that FilesOut and FilesOutView share, at the same offsets; the sequence file is
// never written.
template <class Record>
void putFilesOut(const QZCFilesOut* filesOut, Record* record) {
  putId(record->osrelFileId, filesOut->_get_osrelFileId());
  record->versionId = numberOf(filesOut->_get_osrelVersionId());
  putId(record->osrelUserId, filesOut->_get_osrelUserId());
  putId(record->osrelWorkAreaId, filesOut->_get_osrelWorkAreaId());
  putText(record->checkedOut, filesOut->_get_checkedOut());
  putText(record->checkOutDate, filesOut->_get_checkOutDate());
  putText(record->versionModified, filesOut->_get_versionModified());
}

// The fields that Change and its two views share, at the same offsets.
template <class Record>
void putChange(const QZCChange* change, Record* record) {
  putId(record->osrelPathId, change->_get_osrelPathId());
  putId(record->osrelTrackId, change->_get_osrelTrackId());
  putId(record->osrelFileId, change->_get_osrelFileId());
  record->versionId = numberOf(change->_get_osrelVersionId());
  putId(record->osrelLevelId, change->_get_osrelLevelId());
  putText(record->type, change->_get_type());
  putId(record->osrelUserId, change->_get_osrelUserId());
}

// The display texts of both change views.
template <class View>
void putChangeView(const QZCChange* change, View* view) {
  putChange(change, view);
  if (const QZCTrack* track = change->_get_osrelTrackId()) {
    putText(view->trackName, track->_get_name());
    ky_transfer::putDefect(view, track->_get_osrelDefectId());
  }
  const QZCFile* file = change->_get_osrelFileId();
  putText(view->releaseName, nameOfRelease(file));
  putText(view->pathName, ky_transfer::nameOf(change->_get_osrelPathId()));
  if (const QZCVersion* version = change->_get_osrelVersionId()) {
    putText(view->versionSID, version->getSID());
  }
  putText(view->levelName, ky_transfer::nameOf(change->_get_osrelLevelId()));
  const KYPart* part = file != nullptr ? file->_get_osrelPartId() : nullptr;
  putText(view->partTypeName, part != nullptr ? part->_get_typeName() : nullptr);
}

// The version's fields of a File record.
void putVersion(QZCVersion* version, File* record) {
  if (version == nullptr) return;
  const QZCPath* path = version->_get_osrelNuPathId();
  putId(record->osrelNuPathId, path);
  putText(record->baseName, path != nullptr ? path->_get_baseName() : nullptr);
  putId(record->osrelParserId, version->_get_osrelParserId());
  putId(record->osrelBuilderId, version->_get_osrelBuilderId());
  putId(record->osrelUserId, version->_get_osrelUserId());
  putId(record->osrelWorkAreaId, version->_get_osrelWorkAreaId());
  record->versionId = version->getId();
  record->sourceId = version->_get_sourceId();
  record->verSize = version->_get_verSize();
  putText(record->changeDate, version->_get_changeDate());
  putText(record->nuAddDate, version->_get_nuAddDate());
  putText(record->nuDropDate, version->_get_nuDropDate());
  putText(record->type, version->_get_type());
  putText(record->tempName, version->_get_tempName());
  putText(record->parms, version->_get_parms());
  putText(record->remarks, version->_get_remarks());
  putText(record->SID, version->getSID());
  putText(record->buildStatus, version->_get_buildStatus());
  putText(record->changeType, version->_get_changeType());
}

// The version's path: the part is filed under the path it takes.
void readVersionPath(KYPart* part, QZCVersion* version, const OIDstructure& id) {
  const QZCPath* current = version->_get_osrelNuPathId();
  if (current != nullptr && ky_transfer::sameId(*current->_get_id(), id)) return;
  QZCPath* path = ky_transfer::findById<QZCPath>(id);
  version->_set_osrelNuPathId(path);
  if (path != nullptr && !path->_get_osrelParts().contains(part)) {
    _setrel_QZCPath_osrelParts(path, part);
  }
}

void readVersionUser(QZCVersion* version, const OIDstructure& id) {
  const QZCUser* current = version->_get_osrelUserId();
  if (current != nullptr && ky_transfer::sameId(*current->_get_id(), id)) return;
  version->_set_osrelUserId(ky_transfer::findById<QZCUser>(id));
}

void readVersion(KYPart* part, QZCVersion* version, File* record) {
  readVersionPath(part, version, record->osrelNuPathId);
  relink(Rule::kA, version, &QZCVersion::_get_osrelParserId, &QZCVersion::_set_osrelParserId,
         record->osrelParserId);
  readVersionUser(version, record->osrelUserId);
  version->_set_verSize(record->verSize);
  setText(version, &QZCVersion::_set_changeDate, record->changeDate);
  setText(version, &QZCVersion::_set_nuAddDate, record->nuAddDate);
  setText(version, &QZCVersion::_set_nuDropDate, record->nuDropDate);
  setText(version, &QZCVersion::_set_type, record->type);
  setText(version, &QZCVersion::_set_tempName, record->tempName);
  setText(version, &QZCVersion::_set_remarks, record->remarks);
}

}  // namespace

// Files.

QZCFile::QZCFile(File* record) : QZCFile(checked(record), CheckedRecord{}) {}

// The part comes first: its class is the one the record names. The file is bound to its
// release by the copy, before the part's first version is made in the current object version;
// a version the copy could not make there refuses the record before the file joins its class
// extent, since the record's version fields were not read. Once the part exists, a failure
// takes the file out of everything it joined and then destroys the part, so that nothing the
// record made outlives it.
QZCFile::QZCFile(File* record, CheckedRecord) {
  FieldText<sizeof(record->typeName)> typeName(record->typeName);
  auto* part = static_cast<KYPart*>(ADObject::create(typeName.value(), nullptr, 0, nullptr));
  if (part == nullptr) refuse(File::kName, "typeName", "the part could not be made");
  ky_transfer::constructFromRecord(
      [&] {
        part->_set_typeName(typeName.value());
        _set_osrelCollectorId(part);
        copyFromStruct(record, 3);
        if (part->latestVersion(nullptr) == nullptr) {
          refuse(File::kName, "typeName", kNoVersionHere);
        }
        QZCFileInit();
        part->materialize(nullptr, 3);
        KYVersionClass* version = part->latestVersion(nullptr);
        part->_set_textFileIndicator(2);
        part->setReparseFlag(1);
        part->setLastUpdateTimeStamp();
        part->_set_pParserMsgs(nullptr);
        part->_set_parserRC(0);
        part->setStaleSinceQueuedFlag(0);
        part->setNewlyAddedFlag(0);
        part->setCheckStatusFlag(0);
        part->setBuildStatus(0, 0);
        putId(record->id, this);
        putId(record->partId, part);
        if (constraintChangeLog != nullptr) constraintChangeLog->logCreate(version);
      },
      [&] {
        // The file's own clean-up takes it out of the part's files first, so that the part,
        // which owns its files, does not destroy this one again.
        QZCFileTerm();
        delete part;
      });
}

// An object version other than the current one (by identity: siblings may share a sequence
// number) is made current for the writing and the current one again afterwards, also when the
// writing fails.
void QZCFile::copyToStruct(File* record, QZCOVersion* version) {
  KY_TRACE("QZCFile::copyToStruct(0x%08" PRIxPTR ",%s)", ky_trace::address(record),
           ky_trace::textOr(version != nullptr ? version->_get_SID() : nullptr));
  {
    VersionSwitch seen(version);
    ky_transfer::clear(record);
    putId(record->id, this);
    if (const KYPart* part = _get_osrelPartId()) {
      putId(record->partId, part);
      record->partOID = part->_get_OID()->OID;
      putText(record->typeName, part->_get_typeName());
      putVersion(static_cast<QZCVersion*>(part->latestVersion(nullptr)), record);
    }
    putText(record->addDate, addDate);
    putText(record->dropDate, dropDate);
    putText(record->lastUpdate, lastUpdate);
    putText(record->fmode, fmode);
    putId(record->osrelCompId, osrelCompId);
    putId(record->osrelPathId, osrelPathId);
    putId(record->osrelReleaseId, osrelReleaseId);
    record->tipVersionId = numberOf(_get_osrelTipVersionId());
  }
  copyToConfigStruct(reinterpret_cast<char*>(&record->confFields));
  KY_WRITER_EXIT("QZCFile::copyToStruct", record);
}

// The file's own fields first: the release they bind the file to is the one whose file the
// part's version belongs to. The version's fields go into the current object version's own
// version, made with the change type given; where none can be made they stay as they are.
void QZCFile::copyFromStruct(File* record, int changeType) {
  putId(record->id, this);
  setText(this, &QZCFile::_set_fmode, record->fmode);
  setText(this, &QZCFile::_set_addDate, record->addDate);
  setText(this, &QZCFile::_set_dropDate, record->dropDate);
  setText(this, &QZCFile::_set_lastUpdate, record->lastUpdate);
  relinkPath(Rule::kA, this, record->osrelPathId);
  relink(Rule::kA, this, &QZCFile::_get_osrelCompId, &QZCFile::_set_osrelCompId,
         record->osrelCompId);
  relink(Rule::kA, this, &QZCFile::_get_osrelReleaseId, &QZCFile::_set_osrelReleaseId,
         record->osrelReleaseId);
  KYPart* part = _get_osrelPartId();
  if (part == nullptr || part->materialize(nullptr, changeType) == nullptr) return;
  if (auto* version = static_cast<QZCVersion*>(part->latestVersion(nullptr))) {
    readVersion(part, version, record);
  }
}

// Check-out records.

// The record's texts, then its file, user, version, work area and sequence file, each set only
// when it differs.
QZCFilesOut::QZCFilesOut(FilesOut* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        relink(Rule::kA, this, &QZCFilesOut::_get_osrelFileId, &QZCFilesOut::_set_osrelFileId,
               record->osrelFileId);
        relink(Rule::kA, this, &QZCFilesOut::_get_osrelUserId, &QZCFilesOut::_set_osrelUserId,
               record->osrelUserId);
        const QZCVersion* current = _get_osrelVersionId();
        if (current == nullptr || numberOf(current) != record->versionId) {
          _set_osrelVersionId(QZCVersion::getByVersionId(record->versionId));
        }
        relink(Rule::kA, this, &QZCFilesOut::_get_osrelWorkAreaId,
               &QZCFilesOut::_set_osrelWorkAreaId, record->osrelWorkAreaId);
        relink(Rule::kB, this, &QZCFilesOut::_get_osrelSeqFileId, &QZCFilesOut::_set_osrelSeqFileId,
               record->osrelSeqFileId);
        QZCFilesOutInit();
      },
      [&] {
        _set_osrelSeqFileId(nullptr);
        _set_osrelWorkAreaId(nullptr);
        _set_osrelVersionId(nullptr);
        _set_osrelUserId(nullptr);
        _set_osrelFileId(nullptr);
      });
}

// Only the texts: the relationships and the version are the record constructor's.
void QZCFilesOut::copyFromStruct(FilesOut* record) {
  ky_transfer::readFields<FilesOutTexts>(this, record);
}

void QZCFilesOut::copyToStruct(FilesOut* record) {
  KY_WRITER_ENTRY("QZCFilesOut::copyToStruct", record);
  ky_transfer::clear(record);
  putFilesOut(this, record);
  KY_WRITER_EXIT("QZCFilesOut::copyToStruct", record);
}

void QZCFilesOut::copyToViewStruct(FilesOutView* view) {
  KY_WRITER_ENTRY("QZCFilesOut::copyToViewStruct", view);
  ky_transfer::clear(view);
  putFilesOut(this, view);
  if (const QZCVersion* version = _get_osrelVersionId()) {
    putText(view->versionSID, version->getSID());
    putText(view->pathName, version->getPartNuPathName());
  }
  putText(view->releaseName, nameOfRelease(osrelFileId));
  ky_transfer::putUser(view, osrelUserId);
  putText(view->workAreaName, ky_transfer::nameOf(osrelWorkAreaId));
  KY_WRITER_EXIT("QZCFilesOut::copyToViewStruct", view);
}

// Changes.

QZCChange::QZCChange(Change* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        QZCChangeInit();
      },
      [&] {
        _set_osrelVersionId(nullptr);
        _set_osrelUserId(nullptr);
        _set_osrelLevelId(nullptr);
        _set_osrelFileId(nullptr);
        _set_osrelTrackId(nullptr);
        _set_osrelPathId(nullptr);
      });
}

// Every identifier only when given (rule B), the version only for a number that differs.
void QZCChange::copyFromStruct(Change* record) {
  relinkPath(Rule::kB, this, record->osrelPathId);
  relink(Rule::kB, this, &QZCChange::_get_osrelTrackId, &QZCChange::_set_osrelTrackId,
         record->osrelTrackId);
  relink(Rule::kB, this, &QZCChange::_get_osrelFileId, &QZCChange::_set_osrelFileId,
         record->osrelFileId);
  relink(Rule::kB, this, &QZCChange::_get_osrelLevelId, &QZCChange::_set_osrelLevelId,
         record->osrelLevelId);
  relink(Rule::kB, this, &QZCChange::_get_osrelUserId, &QZCChange::_set_osrelUserId,
         record->osrelUserId);
  if (record->versionId != 0 && record->versionId != numberOf(_get_osrelVersionId())) {
    _set_osrelVersionId(QZCVersion::getByVersionId(record->versionId));
  }
  setText(this, &QZCChange::_set_type, record->type);
}

void QZCChange::copyToStruct(Change* record) {
  KY_WRITER_ENTRY("QZCChange::copyToStruct", record);
  ky_transfer::clear(record);
  putChange(this, record);
  KY_WRITER_EXIT("QZCChange::copyToStruct", record);
}

void QZCChange::copyToViewStruct(ChangeView* view) {
  KY_WRITER_ENTRY("QZCChange::copyToViewStruct", view);
  ky_transfer::clear(view);
  putChangeView(this, view);
  KY_WRITER_EXIT("QZCChange::copyToViewStruct", view);
}

void QZCChange::copyToBViewStruct(BchangeView* view) {
  KY_WRITER_ENTRY("QZCChange::copyToBViewStruct", view);
  ky_transfer::clear(view);
  putChangeView(this, view);
  if (osrelFileId != nullptr) {
    putText(view->componentName, ky_transfer::nameOf(osrelFileId->_get_osrelCompId()));
  }
  KY_WRITER_EXIT("QZCChange::copyToBViewStruct", view);
}

void QZCChange::copyToExtractViewStruct(ChangeExtractView* view) {
  KY_WRITER_ENTRY("QZCChange::copyToExtractViewStruct", view);
  ky_transfer::clear(view);
  KY_WRITER_EXIT("QZCChange::copyToExtractViewStruct", view);
}

// Paths.

QZCPath::QZCPath(Path* record) {
  copyFromStruct(record);
  QZCPathInit();
}

// An empty name leaves the path without one.
void QZCPath::copyFromStruct(Path* record) {
  setText(this, &QZCPath::_set_name, record->name);
  putId(record->id, this);
}

void QZCPath::copyToStruct(Path* record) {
  KY_WRITER_ENTRY("QZCPath::copyToStruct", record);
  ky_transfer::clear(record);
  putId(record->id, this);
  putText(record->name, name);
  KY_WRITER_EXIT("QZCPath::copyToStruct", record);
}
