// What the context library asks of the domain layer, installed when this library loads: the
// identifiers of persistent objects, the frozen state and segments of object versions, and the
// releases, work areas and versions that the context's names stand for.
#include <vector>

#include "brisel/hooks.h"
#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "transfer_records.h"

namespace {

bool namesVersion(const QZCFresh* record, const QZCOVersion* version) {
  return record->_get_currentOVer() == version || record->_get_alternateOVer() == version ||
         record->_get_currentBranchOVer() == version ||
         record->_get_alternateBranchOVer() == version;
}

class DomainHooks : public BriselHooks {
 public:
  DomainHooks() { briselSetHooks(this); }
  ~DomainHooks() override {
    if (briselHooks() == this) briselSetHooks(nullptr);
  }

  OIDstructure identifierOf(const ADObject* object) const override {
    return object->_get_OID()->OID;
  }

  int isFrozen(QZCOVersion* version) const override { return version->isFrozen(nullptr); }

  // Every versioned object of an object version goes to the version's own segment.
  QZCVSegment* segmentOf(QZCOVersion* version, int size) const override {
    QZCVSegment* segment = version->_get_segPtr();
    if (segment != nullptr) segment->reserve(size);
    return segment;
  }

  QZCRelease* releaseOf(QZCWorkArea* workArea) const override {
    return workArea != nullptr ? workArea->_get_osrelReleaseId() : nullptr;
  }

  QZCOVersion* writeVersionOf(QZCWorkArea* workArea) const override {
    return workArea != nullptr ? workArea->getLatestOVersion() : nullptr;
  }

  QZCRelease* releaseNamed(const char* name) const override { return QZCRelease::getByName(name); }

  QZCWorkArea* workAreaNamed(QZCRelease* release, const char* name) const override {
    return QZCWorkArea::getByNameAndRelease(name, release->_get_name());
  }

  QZCOVersion* versionNamed(QZCRelease* release, const char* sid) const override {
    return QZCOVersion::getBySIDAndRelease(sid, release);
  }

  QZCOVersion* latestVersionOf(QZCRelease* release) const override {
    return release->getLatestOVersion();
  }

  QZCWorkArea* workAreaOf(QZCOVersion* version) const override {
    return version->_get_osrelWorkAreaId();
  }

  QZCVRoot* rootOf(QZCRelease* release, const char* name) const override {
    QZCVRootAnchor* anchor = release->_get_pVRootAnchor();
    return anchor != nullptr ? anchor->find_root(name, 0) : nullptr;
  }

  const char* nameOf(QZCRelease* release) const override { return release->_get_name(); }
  const char* nameOf(QZCWorkArea* workArea) const override { return workArea->_get_name(); }

  // The server's release record is the Release transfer record.
  int fillReleaseRecord(QZCRelease* release, void* record) const override {
    release->copyToStruct(static_cast<Release*>(record));
    return 0;
  }

  // Freshness records point at their versions plainly: none may outlive its version.
  void deleteFreshRecordsOf(QZCOVersion* version) const override {
    std::vector<QZCFresh*> doomed;
    os_cursor cursor(*QZCFresh::get_classExtent());
    for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
      auto* record = static_cast<QZCFresh*>(element);
      if (namesVersion(record, version)) doomed.push_back(record);
    }
    for (QZCFresh* record : doomed) delete record;
  }
};

const DomainHooks domainHooks;

}  // namespace
