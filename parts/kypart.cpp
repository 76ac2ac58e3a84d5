// Parts: the versioned object behind a file. What a part needs to exist and be found; its
// creation with its file, the lookups by path and the check-out bookkeeping come with the
// part's own operations.
#include "brisel/context.h"
#include "storage_roots.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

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

int KYPart::isPart() const {
  return 1;
}

char* KYPart::_get_component() const {
  QZCRelease* release = currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
  QZCFile* file = const_cast<KYPart*>(this)->getFile(release);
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
  QZCVersion* seen = static_cast<QZCVersion*>(latestVersion(nullptr));
  QZCPath* path = seen != nullptr ? seen->_get_osrelNuPathId() : nullptr;
  return path != nullptr ? path->_get_baseName() : nullptr;
}
