// The hand-written members of the version and file classes that stand beside the version
// graph: constructors and destructors around the generated initialisation and clean-up, the
// version references of files, check-out records and changes, the path name, and the path
// checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "brisel/copies.h"
#include "constraints.h"
#include "objectstore/database.h"
#include "objectstore/reference.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/mbtext.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

void* resolved(const os_reference* reference) {
  return reference != nullptr ? reference->resolve() : nullptr;
}

// A holder designates a version through a reference object of its own, in its own segment;
// a new version gets a new reference object and the old one goes.
void replaceReference(ADObject* holder, os_reference*& slot, const void* version) {
  os_reference* old = slot;
  os_touch(holder);
  slot = nullptr;
  delete old;
  if (version == nullptr) return;
  void* memory =
      holder->valueSegment()->allocate(sizeof(os_reference), os_reference::get_os_typespec());
  if (memory != nullptr) slot = new (memory) os_reference(version);
}

// The distance a path's indexed member keeps to the object's index slot.
ptrdiff_t slotDistance(ADObject* object, const void* member) {
  return reinterpret_cast<const char*>(object->_get_backptr()) -
         reinterpret_cast<const char*>(member);
}

}  // namespace

// The path checks: a path name must not hold a backslash.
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

// QZCChange

QZCChange::~QZCChange() {
  if (!ADObject::isDiscarding()) _set_osrelVersionId(nullptr);
  QZCChangeTerm();
}

QZCVersion* QZCChange::_get_osrelVersionId() const {
  return static_cast<QZCVersion*>(resolved(versionRef));
}

// Only the reference object follows the version for now: entering the change into the
// version's osrelChanges and taking the version's number belong to the part versions, which
// are not here yet, so versionId is cleared with the version and otherwise left alone.
void QZCChange::_set_osrelVersionId(const QZCVersion* version) {
  // A reference whose version is gone resolves to nothing and is released here too.
  if (_get_osrelVersionId() == version && (version != nullptr || versionRef == nullptr)) return;
  replaceReference(this, versionRef, version);
  if (version == nullptr) _set_versionId(0);
}

// QZCFile

// Files the file in its class extent; the file operations make its part.
QZCFile::QZCFile() {
  QZCFileInit();
}

QZCFile::~QZCFile() {
  QZCFileTerm();
  // The tip version's reference object belongs to the file.
  if (!ADObject::isDiscarding()) replaceReference(this, tipVersionRef, nullptr);
}

// Only stores the path: letting go of the old path, and deleting it when no part version,
// part or change record uses it any more, needs the part versions, which are not here yet.
void QZCFile::_set_osrelPathId(const QZCPath* path) {
  os_touch(this);
  osrelPathId = const_cast<QZCPath*>(path);
}

KYVersionClass* QZCFile::_get_osrelTipVersionId() const {
  return static_cast<KYVersionClass*>(resolved(tipVersionRef));
}

void QZCFile::_set_osrelTipVersionId(const KYVersionClass* version) {
  replaceReference(this, tipVersionRef, version);
}

// The part is the collector when it is a part; parts are not here yet, so there is none.
KYPart* QZCFile::_get_osrelPartId() const {
  return nullptr;
}

// The path of the part as the context sees it; parts are not here yet, so there is none.
QZCPath* QZCFile::_get_osrelNuPathId() const {
  return nullptr;
}

char* QZCFile::_get_baseName() const {
  return osrelPathId != nullptr ? osrelPathId->_get_baseName() : nullptr;
}

// QZCFilesOut

QZCFilesOut::~QZCFilesOut() {
  if (!ADObject::isDiscarding()) _set_osrelVersionId(nullptr);
  QZCFilesOutTerm();
}

QZCVersion* QZCFilesOut::_get_osrelVersionId() const {
  return static_cast<QZCVersion*>(resolved(versionRef));
}

// Only the reference object follows the version for now: the version's pointer back to this
// record and its number belong to the part versions, which are not here yet, so versionId is
// cleared with the version and otherwise left alone.
void QZCFilesOut::_set_osrelVersionId(const QZCVersion* version) {
  // A reference whose version is gone resolves to nothing and is released here too.
  if (_get_osrelVersionId() == version && (version != nullptr || versionRef == nullptr)) return;
  replaceReference(this, versionRef, version);
  if (version == nullptr) _set_versionId(0);
}

// QZCPath

// Only the generated clean-up runs: taking the path away from the part versions that name it
// needs the part versions, which are not here yet.
QZCPath::~QZCPath() {
  QZCPathTerm();
}

// baseName points into name, at the last component, or at the start of a name without one.
// Both index entries leave before either pointer changes and come back after both are set.
void QZCPath::_set_name(const char* value) {
  if (value == name) return;
  os_backptr* slot = _get_backptr();
  slot->break_link(&name, &name, slotDistance(this, &name));
  slot->break_link(&baseName, &baseName, slotDistance(this, &baseName));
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
  slot->make_link(&name, &name, slotDistance(this, &name));
  slot->make_link(&baseName, &baseName, slotDistance(this, &baseName));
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
