// The persistent object root.
#include "adobject.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "constraints.h"
#include "draxin/error.h"
#include "draxin/server_state.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "objectstore/reference.h"
#include "objectstore/transaction.h"
#include "storage_roots.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/mbtext.h"
#include "ulvane/messages.h"
#include "ulvane/system.h"
#include "ulvane/trace.h"

// Implements the root of the persistent classes: identifiers, access to members by name, creation
// and placement, deletion marks, and identifier constraints, with class facts taken from
// registered records. Creation looks up the record by class name, picks a segment, builds the
// object and adds it to its controller. The later part opens the family database and selects the
// version context, sharing the version list, force option, remarks and open count across the
// process. adInit has to open the database before setVersionContext can succeed, and the context
// must be set outside a transaction.
void (*ADObject::deleteCallback)(ADObject*) = nullptr;
// Another name for storage that ky_oid owns, not a second copy: a write through either name is
// seen through both.
OIDtype& ADObject::tempOIDType = ky_oid::tempOIDType;
char (&ADObject::tempOIDString)[kOIDTextSize] = ky_oid::tempOIDString;
// Constructed after the records of the framework's generated classes and before the root's
// own record (the source order of the library).
Versions ADObject::versions(nullptr, 1);
int32_t ADObject::forceOption = 0;
char* ADObject::remarks = nullptr;

namespace {

// The two marks are kept in the identifier's oid2 family, so a living object must not use 0xFFFF
// or 0xFFFE as its real family.
constexpr uint16_t kDestructedMark = 0xFFFF;
constexpr uint16_t kDestroyMark = 0xFFFE;

// Set while the database discards an object: its release is no deletion.
bool discarding = false;

// The row with the null memberName ends the table; loops over member rows stop there and nowhere
// else.
const ADObject_memberData kADObjectMembers[] = {
    {"oid", "OIDType *", "", "", ky_mask::OWN_DATA},
    {"oid1", "unsigned long", "", "", 0x1200110},
    {"oid2", "unsigned long", "", "", 0x1200110},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

ADObject_metaData ADObject_record(nullptr, nullptr, nullptr, "ADObject", "", nullptr,
                                  sizeof(ADObject), kADObjectMembers);

bool isPersistent(const void* object) {
  return !os_segment::of(object)->is_transient_segment();
}

bool named(const char* name, const char* expected) {
  return name != nullptr && strcmp(name, expected) == 0;
}

// Writes to a frozen object are reported as the callers write the test.
void assertNotFrozen(ADObject* object, int line) {
  // The line is passed in so that the report points at the attempted write and not at this helper.
  if (doAsserts() && object->isFrozen(nullptr)) assertReport("!this->isFrozen()", __FILE__, line);
}

// Packs the number into the pointer itself; there is no storage behind it, so the result must not
// be followed. Going through uintptr_t widens the number to pointer size first.
void* numberAsPointer(uint32_t value) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

using ky_trace::address;
using ky_trace::textOr;

// The record registered under exactly that class name: unlike the registry's lookup, a version
// class name does not count.
ADObject_metaData* recordNamed(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto* record = static_cast<ADObject_metaData*>(ky_registry::getanchor()); record != nullptr;
       record = record->next) {
    if (named(record->name, name)) return record;
  }
  return nullptr;
}

// The segment for a new object of the named class: the controller's, else one of the class's
// storage root, else the context's.
QZCVSegment* placementFor(const char* name, ADViewRoot* controller, int32_t size) {
  // A controller that has no segment to offer does not lead to the class's storage root; the next
  // choice is then the context's segment.
  QZCVSegment* seg = controller != nullptr ? controller->_segmentOf(size)
                                           : ADObject::collectorSegmentOf(name, size);
  if (seg != nullptr) return seg;
  // The name is only a filler, since segmentOf ignores it and answers from the context.
  seg = ADObject::segmentOf("DUMMY", size);
  KY_ASSERT(seg);
  KY_TRACE("Using default segment");
  return seg;
}

// Counts each text member once: a row that a derived class shadows is the derived row's.
int32_t ownTextBytes(const ADObject* object, const ADObject_metaData* record) {
  int32_t bytes = 0;
  if (record->memberTable == nullptr) return bytes;
  for (const ADObject_memberData* row = record->memberTable; row->memberName != nullptr; ++row) {
    if (!named(row->typeName, "char *") || (row->mask & ky_mask::COMPUTED) != 0) continue;
    // A collector's versioned texts are its versions' storage, not its own.
    if ((row->mask & ky_mask::PER_VERSION) != 0 && object->isA("KYCollectorClass")) continue;
    if (object->attrMetaData(row->memberName) != row) continue;
    const char* text = object->getAsString(row->memberName);
    // The terminator is counted, so the text "abc" adds 4 bytes. A null text adds nothing.
    if (text != nullptr) bytes += static_cast<int32_t>(strlen(text) + 1);
  }
  return bytes;
}

}  // namespace

ADObject::ADObject() {
  if (constraintChangeLog && isPersistent(this)) constraintChangeLog->logCreate(this);
  // A new object starts with four zeros as its identifier. One whose oid1 is still 0 is reported
  // when adRunCreateConstraints runs.
  ADObject::_set_oid1(0);
  ADObject::_set_oid2(0);
  ADObject::_set_oid1_family(0);
  ADObject::_set_oid2_family(0);
}

ADObject::~ADObject() {
  if (discarding) return;
  KY_TRACE("Deleting object %s (0x%08" PRIxPTR ")", OID.asString(),
           reinterpret_cast<uintptr_t>(this));
  if (constraintChangeLog && isPersistent(this)) {
    constraintChangeLog->unLogCreate(this);
    constraintChangeLog->unLogUpdate(this);
    // The address of OID may be passed here because members outlive the body of the destructor.
    // Afterwards it is no longer valid.
    constraintChangeLog->logDeletedOID(&OID);
  }
  // Taken out of the identifier cache, which could otherwise go on answering with an object that
  // is gone.
  idCacheRemove(this, 3);
}

void* ADObject::operator new(size_t size, os_segment* segment, const os_typespec* type) {
  return ::operator new(size, segment, type);
}

void ADObject::operator delete(void* address) {
  os_free(address);
}

// Matches the operator new above: the language calls this form when a constructor throws after the
// memory was allocated.
void ADObject::operator delete(void* address, os_segment*, const os_typespec*) {
  os_free(address);
}

// Runs the destructor but does not free the memory. With the log taken away and the flag set, the
// release leaves no change entries and calls no delete callback. Calls must not be nested, because
// the inner one would clear the flag while the outer destructor is still at work.
void ADObject::discard(ADObject* object) {
  ADConstraintChangeLog* log = constraintChangeLog;
  constraintChangeLog = nullptr;
  discarding = true;
  object->~ADObject();
  discarding = false;
  constraintChangeLog = log;
}

bool ADObject::isDiscarding() {
  return discarding;
}

// Only "oid" is known at this level; another name is ignored without a report.
void ADObject::assign(const char* name, void* value) {
  assertNotFrozen(this, __LINE__);
  if (named(name, "oid")) _set_OID(static_cast<const OIDtype*>(value));
}

void ADObject::_set_OID(const char* text) {
  // The parsed identifier is a new object that is freed below. If parsing gives null, the pointer
  // overload ignores it and the delete does nothing.
  OIDtype* parsed = ky_oid::stringAsOID(text);
  _set_OID(static_cast<const OIDtype*>(parsed));
  delete parsed;
}

void ADObject::_set_OID(const OIDtype* oid) {
  if (oid != nullptr) _set_OID(*oid);
}

void ADObject::_set_OID(const OIDtype& oid) {
  // An equal identifier returns here, so an object that does not change is not touched either.
  if (oid == OID) return;
  // Copied first: oid may be this object's own identifier field by field.
  const OIDtype wanted(oid);
  _set_oid1(wanted._get_oid1());
  _set_oid2(wanted._get_oid2());
  _set_oid1_family(wanted._get_oid1_family());
  _set_oid2_family(wanted._get_oid2_family());
}

void ADObject::_set_oid1(uint32_t value) {
  // The object is announced as touched before the field is written; the other three setters keep
  // the same order.
  os_touch(this);
  OID._set_oid1(value);
}

void ADObject::_set_oid2(uint32_t value) {
  os_touch(this);
  OID._set_oid2(value);
}

void ADObject::_set_oid1_family(uint16_t value) {
  os_touch(this);
  OID._set_oid1_family(value);
}

void ADObject::_set_oid2_family(uint16_t value) {
  os_touch(this);
  OID._set_oid2_family(value);
}

uint32_t ADObject::_get_oid1() const {
  return OID._get_oid1();
}

uint32_t ADObject::_get_oid2() const {
  return OID._get_oid2();
}

uint16_t ADObject::_get_oid1_family() const {
  return OID._get_oid1_family();
}

uint16_t ADObject::_get_oid2_family() const {
  return OID._get_oid2_family();
}

int ADObject::isA(const char* name) const {
  return named(name, "ADObject") ? 1 : 0;
}

const char* ADObject::classOf() const {
  const ADObject_metaData* record = classMetaData();
  return record ? record->name : nullptr;
}

// The controller decides where its objects live. Without one, the storage root for the object's
// class is asked, and the answer is null if that class has none.
QZCVSegment* ADObject::_segmentOf(int size) {
  ADViewRoot* controller = findController(nullptr);
  if (controller != nullptr) return controller->_segmentOf(size);
  QZCVRoot* root = QZCVRoot::check_unversionedRoot(classOf(), nullptr);
  return root != nullptr ? root->getSegment(size) : nullptr;
}

os_segment* ADObject::valueSegment() {
  QZCVSegment* record = _segmentOf(0);
  os_segment* segment = record != nullptr ? record->getSegment() : nullptr;
  // When neither the controller nor a storage root offers a segment, values go beside the object,
  // in the segment that holds it.
  return segment != nullptr ? segment : os_segment::of(this);
}

// What the pointer means depends on the member: "oid" gives an address inside the object, while
// "oid1" and "oid2" give the number itself in pointer form. An oid1 of 0 therefore looks the same
// as an unknown name.
void* ADObject::get(const char* name) const {
  if (named(name, "oid")) return const_cast<OIDtype*>(&OID);
  if (named(name, "oid1")) return numberAsPointer(OID._get_oid1());
  if (named(name, "oid2")) return numberAsPointer(OID._get_oid2());
  return nullptr;
}

void ADObject::set(const char* name, void* value) {
  assertNotFrozen(this, __LINE__);
  if (named(name, "oid")) _set_OID(static_cast<const OIDtype*>(value));
}

void ADObject::adRunCreateConstraints() {
  // Objects of these four classes are exempt from the identifier rules below.
  if (isA("QZCVRoot") || isA("QZCVSegment") || isA("QZCSequence") || isA("QZBTimeStamp")) return;
  if (OID._get_oid1() == 0 || OID._get_oid1() == 0xFFFFFFFFu) {
    const char* className = classOf();
    LogConstraint(2348, className ? className : "", OID.asString());
  }
  // An oid2 of 0 marks an object that is no dependent, so there is no controller to compare it
  // with.
  if (OID._get_oid2() == 0) return;
  // A dependent carries its controller's identifier with its own number.
  ADViewRoot* controller = calcController();
  OIDtype expected(OID._get_oid1(), 0, OID._get_oid1_family(), 0);
  // For an object with oid1 7, oid2 12 and oid1 family 3, the expected controller has oid1 7, oid2
  // 0 and family 3. The controller's own oid2 family is copied in, so that field cannot cause a
  // mismatch.
  if (controller != nullptr) expected._set_oid2_family(controller->_get_oid2_family());
  if (controller == nullptr || !(expected == *controller->_get_OID())) {
    ++constraintErrorCount;
    const char* className = classOf();
    LogConstraint(2349, className ? className : "");
  }
}

void ADObject::adRunUpdateConstraints(char*) {}

// The root has no member for annotation links, so setting one counts as a constraint error. The
// matching removal below does nothing.
void ADObject::_setrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const) {
  LogConstraint(2346, "pAnnotationText", "ADObject", "0");
  ++constraintErrorCount;
}

void ADObject::_delrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const) {}

ADObject_metaData* ADObject::classMetaData() const {
  return &ADObject_record;
}

void ADObject::setDeleteCallback(void (*callback)(ADObject*)) {
  deleteCallback = callback;
}

void (*ADObject::getDeleteCallback())(ADObject*) {
  return deleteCallback;
}

void ADObject::setDestructed() {
  if (isDestructed()) return;
  // The callback runs before the mark is set, while the identifier is still whole; the mark then
  // replaces its oid2 family. An object already marked returned above, so it is not announced
  // again.
  if (deleteCallback && !discarding) deleteCallback(this);
  _set_oid2_family(kDestructedMark);
}

int ADObject::isDestructed() const {
  return OID._get_oid2_family() == kDestructedMark ? 1 : 0;
}

// Uses the same field as the destructed mark, so whichever is set later replaces the other, and
// the real oid2 family is lost in both cases.
void ADObject::setDestroyFlag() {
  if (!getDestroyFlag()) _set_oid2_family(kDestroyMark);
}

int ADObject::getDestroyFlag() const {
  return OID._get_oid2_family() == kDestroyMark ? 1 : 0;
}

int32_t ADObject::classSize() const {
  const ADObject_metaData* record = classMetaData();
  return record ? record->objectSize : 0;
}

const ADObject_memberData* ADObject::attrMetaData(const char* member) const {
  return ky_registry::attrMetaData(classMetaData(), member);
}

uint32_t ADObject::attrMask(const char* member) const {
  return ky_registry::attrMask(classMetaData(), member);
}

// The caller must know the member's type, because get answers with an untyped pointer and nothing
// checks the cast. This holds for the accessors that follow as well.
ADObject* ADObject::getAsObject(const char* name) const {
  return static_cast<ADObject*>(get(name));
}

char* ADObject::getAsString(const char* name) const {
  return static_cast<char*>(get(name));
}

char ADObject::getAsChar(const char* name) const {
  return static_cast<char>(reinterpret_cast<uintptr_t>(get(name)));
}

// Unpacks a number that get stored in the pointer itself: an oid1 of 5 comes back as 5. On the
// usual platforms values above the int range turn negative, so 0xFFFFFFFF reads as -1.
int ADObject::getAsInt(const char* name) const {
  return static_cast<int>(reinterpret_cast<uintptr_t>(get(name)));
}

os_collection* ADObject::getAsCollection(const char* name) const {
  return static_cast<os_collection*>(get(name));
}

// Unlike whole numbers, a float is reached through its address. A null, as for an unknown name,
// reads as 0, which cannot be told from a stored 0.
float ADObject::getAsFloat(const char* name) const {
  const float* value = static_cast<const float*>(get(name));
  return value ? *value : 0.0f;
}

double ADObject::getAsDouble(const char* name) const {
  const double* value = static_cast<const double*>(get(name));
  return value ? *value : 0.0;
}

ADRelAttributeData* ADObject::getRelAttributeData(char*) {
  return nullptr;
}

// The class name plays no part: the answer is the context's current segment, or null when there is
// no context.
QZCVSegment* ADObject::segmentOf(const char*, int size) {
  return currentContext != nullptr ? currentContext->getCurrentSegment(size) : nullptr;
}

QZCVSegment* ADObject::collectorSegmentOf(const char* name, int size) {
  KY_TRACE("ADObject::collectorSegmentOf(%s,%d)", textOr(name), size);
  QZCVRoot* pVR = QZCVRoot::get_unversionedRoot(name, 0, nullptr);
  KY_ASSERT(pVR);
  QZCVSegment* segment = pVR != nullptr ? pVR->getSegment(size) : nullptr;
  KY_TRACE("Exiting collectorSegmentOf: segment=0x%08" PRIxPTR ")", address(segment));
  return segment;
}

ADObject* ADObject::create(const char* name, ADViewRoot* controller, int flag, OIDtype* oid) {
  KY_TRACE("ADObject::create(%s,0x%08" PRIxPTR ",%d)", textOr(name), address(controller), flag);
  const int32_t size = classSize(name);
  // A size of 0 is taken to mean that the class is not registered, and nothing is created.
  if (size == 0) return nullptr;
  QZCVSegment* seg = placementFor(name, controller, size);
  const ADObject_metaData* record = recordNamed(name);
  // The exact-name lookup may find no record even though the size was known, as with a version
  // class name. That, a missing segment or a record without a create function all leave the object
  // null.
  ADObject* object = seg != nullptr && record != nullptr && record->create != nullptr
                         ? record->create(seg)
                         : nullptr;
  // The dependent object joins the controller's copy in the current object version.
  if (controller != nullptr) {
    controller = static_cast<ADViewRoot*>(controller->materialize(nullptr, 0));
  }
  // Only flag 0 adds the object to the controller. With another flag it is returned unattached,
  // and the identifier passed in is not used.
  if (object != nullptr && controller != nullptr && flag == 0) {
    if (doAsserts() && controller->isFrozen(nullptr)) {
      assertReport("!controller->isFrozen()", __FILE__, __LINE__);
    }
    controller->addToPlasma(object, nullptr, oid);
  }
  KY_TRACE("Exiting ADObject::create()");
  return object;
}

// The two numbers are ignored. The result is not null even for a name without a storage root, and
// such callers share one empty set, so they must not insert into it.
os_set* ADObject::get_unversionedClassExtent(const char* name, int, int) {
  QZCVRoot* root = QZCVRoot::check_unversionedRoot(name, nullptr);
  // Nobody fills the shared empty set: emptySet() reports it when someone did.
  return root != nullptr ? &root->_get_value() : const_cast<os_set*>(QZCVRoot::emptySet());
}

os_set* ADObject::get_versionedClassExtent(const char* name, int keep, int mode) {
  // These two modes are answered by getExtent for the current version. The result stays null if
  // getExtent sets nothing.
  if (mode == '?' || mode == '>') {
    os_set* extent = nullptr;
    getExtent(mode, name, currentVersion(), &extent);
    return extent;
  }
  const ADObject_metaData* record = recordNamed(name);
  // A class without a record of that exact name is treated as unversioned. A record that exists
  // but has no extent function gives null instead, so callers must be ready for both.
  if (record == nullptr) return get_unversionedClassExtent(name, keep, mode);
  if (record->classExtent == nullptr) return nullptr;
  os_set* extent = record->classExtent();
  if (keep != 0 && currentContext != nullptr) currentContext->setExtentKeepFlag(name, nullptr, 1);
  return extent;
}

int32_t ADObject::ptrStorage() {
  int32_t bytes = 0;
  for (const ADObject_metaData* record = classMetaData(); record != nullptr;
       record = record->getSuperClass()) {
    // Adds up the member texts declared at each level, from the object's own class to the root.
    // The size of the object itself is not included.
    bytes += ownTextBytes(this, record);
  }
  KY_TRACE("ADObject::ptrStorage: %d bytes of storage in %s.", bytes, textOr(classOf()));
  return bytes;
}

int ADObject::getConstraintCheckingFlag() {
  const char* flag = std::getenv("KY_CONSTRAINT_CHECKING_FLAG");
  // Checking is on unless the variable is exactly "0"; an unset variable or a value such as "00"
  // leaves it on.
  return flag != nullptr && strcmp(flag, "0") == 0 ? 0 : 1;
}

void* ADObject::getanchor() {
  return ky_registry::getanchor();
}

void ADObject::setanchor(void* anchor) {
  ky_registry::setanchor(anchor);
}

ADObject_metaData* ADObject::classMetaData(const char* name) {
  return ky_registry::classMetaData(name);
}

const ADObject_memberData* ADObject::attrMetaData(const ADObject_metaData* record,
                                                  const char* member) {
  return ky_registry::attrMetaData(record, member);
}

const ADObject_memberData* ADObject::attrMetaData(const char* name, const char* member) {
  return ky_registry::attrMetaData(name, member);
}

const char* ADObject::classOf(const char* name) {
  return ky_registry::classOf(name);
}

int32_t ADObject::classSize(const char* name) {
  return ky_registry::classSize(name);
}

int ADObject::isA(const char* name, const char* baseName) {
  return ky_registry::isA(name, baseName);
}

char* ADObject::OIDasString(OIDtype* oid) {
  return ky_oid::OIDasString(oid);
}

char* ADObject::OIDasString(uint32_t oid1, uint32_t oid2, uint16_t oid1_family,
                            uint16_t oid2_family) {
  return ky_oid::OIDasString(oid1, oid2, oid1_family, oid2_family);
}

char* ADObject::OIDasString(uint32_t oid1, uint32_t oid2) {
  return ky_oid::OIDasString(oid1, oid2);
}

// The result belongs to the caller, who must delete it as the text form of _set_OID does.
OIDtype* ADObject::stringAsOID(const char* text) {
  return ky_oid::stringAsOID(text);
}

// A part keeps its annotation links in the version the current object version owns.
void _setrel_ADObject_pAnnotationText(ADObject* object, ADLinkADAnnotObj2AnnotTxt* link) {
  if (object == nullptr) return;
  if (object->isA("KYPart")) {
    return _setrel_KYPart_pAnnotationText(static_cast<KYPart*>(object), link);
  }
  object->_setrel_pAnnotationText(link);
}

void _delrel_ADObject_pAnnotationText(ADObject* object, ADLinkADAnnotObj2AnnotTxt* link) {
  if (object == nullptr) return;
  if (object->isA("KYPart")) {
    return _delrel_KYPart_pAnnotationText(static_cast<KYPart*>(object), link);
  }
  object->_delrel_pAnnotationText(link);
}

// Library opening and the version context

namespace {

// How many times the libraries were opened and not yet closed.
int32_t openCount = 0;
// The count of a database that the server opened before the first adInit: never closed here.
constexpr int32_t kOpenedElsewhere = 999999;
// The family database holds users' password blocks: only its owner may read it.
constexpr int kFamilyMode = 0600;
const char kContextTransaction[] = "adobject:721:ctxtTxn0";

const char kNoCatalog[] =
    "The Quovara catalog file, quomsgs.cat, could not be opened.\n"
    "check that the file quomsgs.cat exists and your NLSPATH is set to that location.\n";
// Why the last adInit opened no family database, for the caller to report.
std::string initFailure;

using VersionReference = os_Reference<QZCOVersion>;

// The entry's user data: a block of its own that the version list frees with the entry.
void* referenceBlock(QZCOVersion* version) {
  void* block = std::malloc(sizeof(VersionReference));
  if (block == nullptr) throw std::bad_alloc();
  // Until the block is returned no entry owns it, so a reference whose constructor throws must
  // give the memory back here.
  try {
    return new (block) VersionReference(version);
  } catch (...) {
    std::free(block);
    throw;
  }
}

// Makes entry i the context: 0, or the code of setVersionContext for its refusal.
int setEntry(int i) {
  const char* release = ADObject::versions.getRelease(i);
  const char* workArea = ADObject::versions.getWorkarea(i);
  int result = 0;
  int called;
  // A colon in the work area selects a version context instead of a writable one: "wa1" goes to
  // dbSetContextWrite and "wa1:3" to dbSetContextVersion.
  if (workArea != nullptr && mcstrchr(workArea, ':') != nullptr) {
    called = dbSetContextVersion(release, workArea);
  } else {
    called = dbSetContextWrite(release, workArea);
    // The semaphore is asked about only after the write context was set. Its refusal has its own
    // code, -2; failures of the context calls become -5.
    if (called == 0 && dbWorkAreaCheckSemaphore(release, workArea) != 0) result = -2;
  }
  if (result == 0 && called != 0) result = -5;
  if (result != 0) return result;
  QZCOVersion* version = currentVersion();
  // A context without a current version is refused as well, since the entry would have nothing to
  // refer to.
  if (version == nullptr) return -5;
  // The entry keeps an os_Reference and not a plain pointer, because it is used after this
  // transaction has ended, when a pointer into the database may no longer be valid.
  ADObject::versions.setUserData(i, referenceBlock(version));
  return 0;
}

}  // namespace

void ADObject::adInit() {
  processIsDistBuild = 1;
  errorInit("ADObject::adInit()");
  // Cleared at the start, so that after a successful call adInitReason gives an empty text instead
  // of an earlier failure.
  initFailure.clear();
  // The catalog is opened before the other steps because their errors are reported by message
  // number. Its own failure is therefore written to stderr as plain text.
  if (msgInit() != 0) {
    fputs(kNoCatalog, stderr);
    const char* path = std::getenv("NLSPATH");
    initFailure = std::string("the message catalog quomsgs.cat could not be opened (NLSPATH ") +
                  (path != nullptr ? std::string("is ") + path : std::string("is not set")) + ")";
    return;
  }
  const char* family = std::getenv("KY_FAMILY");
  // An empty value counts as not set.
  if (family == nullptr || *family == '\0') {
    draxin::error(1473);
    initFailure = "KY_FAMILY does not name a family database";
    return;
  }
  versions.setFamily(family);
  // The large count keeps adExit from reaching zero: it goes from 999999 to 1000000 with this
  // adInit and back to 999999 with the matching adExit, so the close is skipped.
  if (db != nullptr && openCount == 0) openCount = kOpenedElsewhere;
  // Only an open that succeeded is counted: adExit closes nothing that is not open.
  if (db == nullptr && dbInit(versions.getFamily(), kFamilyMode) != 0) {
    initFailure = dbInitReason();
    return;
  }
  ++openCount;
}

const char* ADObject::adInitReason() {
  // Points into the stored text, so it is good only until the next adInit changes that text.
  return initFailure.c_str();
}

void ADObject::adExit() {
  // The order of the two tests matters: with no open database the count is not lowered, so an
  // adExit after a failed first open leaves it as it was.
  if (db != nullptr && --openCount == 0) {
    // The context and its entries point into the databases that close.
    versions.clear();
    QZCContext::resetContext();
    os_database* local = QZCContext::getLocalDB();
    db->close();
    if (local != nullptr) local->close();
  }
  db = nullptr;
}

os_database* ADObject::adGetDB() {
  return db;
}

// Returns 0 on success, -1 without an open database, -4 inside a transaction, -3 when the context
// string is refused, and -2 or -5 when setEntry refuses an entry. The first two refusals change
// nothing; by the later ones the force option and remarks have already been replaced.
int ADObject::setVersionContext(char* context, int force, char* newRemarks) {
  if (db == nullptr) return -1;
  if (os_transaction::get_current() != nullptr) {
    ulvane::syslog(3, "Attempt to set context while within a transaction!");
    return -4;
  }
  forceOption = force;
  // Copied before the old remarks go: the caller may hand them back.
  char* copy = ky_text::copyOfNullEmpty(newRemarks);
  delete[] remarks;
  remarks = copy;
  if (versions.setVersions(context) != 0) return -3;
  int result = 0;
  // Entries are set from last to first, each in its own transaction, so with three entries the
  // order is 2, 1, 0 and entry 0 is the context left current. The first refusal ends the loop. A
  // list without entries gives 0.
  for (int i = versions.count() - 1; i >= 0 && result == 0; --i) {
    os_run_transaction(kContextTransaction, os_transaction::update, [&] { result = setEntry(i); });
  }
  if (result != 0) {
    versions.clear();
    // A refused entry must not leave the process in the context it refused.
    QZCContext::resetContext();
  }
  return result;
}

// Goes further than the cleanup after a refused entry: the force option and the remarks are
// dropped too.
void ADObject::resetVersionContext() {
  versions.clear();
  forceOption = 0;
  delete[] remarks;
  remarks = nullptr;
  QZCContext::resetContext();
}

// The caller owns the result and must release it with delete[]. A null part becomes empty but
// keeps its separator, so "a", null and "c" give "a||c".
char* ADObject::buildContextString(char* first, char* second, char* third) {
  const char* parts[] = {first ? first : "", second ? second : "", third ? third : ""};
  // The 2 stands for the separators. For "a||c" that makes 1 + 0 + 1 + 2 = 4, and the buffer takes
  // one more for the terminator.
  const size_t length = strlen(parts[0]) + strlen(parts[1]) + strlen(parts[2]) + 2;
  char* text = new char[length + 1];
  snprintf(text, length + 1, "%s|%s|%s", parts[0], parts[1], parts[2]);
  return text;
}

char* ADObject::getVersionContext() {
  return versions.getVersionString();
}

Versions* ADObject::getVersions() {
  return &versions;
}

char* ADObject::getFamily() {
  char* family = versions.getFamily();
  // The family that adInit gave the version list comes first; the context's name serves when that
  // is missing or empty. The latter is constant text behind the cast, so callers must not write to
  // the result.
  if (family != nullptr && *family != '\0') return family;
  return const_cast<char*>(QZCContext::getFamilyName());
}

int ADObject::getForceOption() {
  return forceOption;
}

char* ADObject::getRemarks() {
  // Without remarks, a copy is made once and kept. It stays the property of this class, and the
  // next setting or reset of the context deletes it, so callers must neither free it nor hold on
  // to it.
  if (remarks == nullptr) remarks = ky_text::copyOfNullEmpty(nullptr);
  return remarks;
}

QZCOVersion* ADObject::getOVersion(int i) {
  auto* reference = static_cast<VersionReference*>(versions.getUserData(i));
  // Null when the entry has no reference yet, as before setVersionContext has reached it or after
  // the list was cleared.
  return reference != nullptr ? reference->resolve() : nullptr;
}
