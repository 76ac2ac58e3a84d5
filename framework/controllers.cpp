// Controllers, copy-on-write and the release of texts shared between object versions.
//
// Only the dependents of collectors are versioned: a collector keeps one version object per
// object version in which it changed, and its dependents live in the plasma of the version
// that an object version sees. The collector's version for an object version is what its
// resolve() gives; the version graph is read by member name, since the version classes live
// in the domain library.
#include <algorithm>
#include <cstring>
#include <vector>

#include "adlink.h"
#include "adobject.h"
#include "brisel/context.h"
#include "brisel/copies.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"
#include "version_switch.h"

namespace {

using ky_trace::textOr;

// The versions made after owner, a version of a collector: its own member, which a lookup by
// the member's name would find only after the names of every member of its class.
const os_set& successorsOf(const ADObject* owner) {
  // The cast is unchecked, so owner must already be known to be a KYVersionClass; deleteStrField
  // and propagateStrField both test this before they call.
  return static_cast<const KYVersionClass*>(owner)->_get_osrelSuccessors();
}

// The kind of a field decides how freeField releases its value: kSequenceField goes to
// freeSequence, anything else to freeString. STR_MAX_FIELDS is the exclusive upper bound that
// deleteStrField asserts.
constexpr int kTextField = 0;
constexpr int kSequenceField = 1;
constexpr int STR_MAX_FIELDS = 2;

// A null name matches nothing, but expected must not be null.
bool named(const char* name, const char* expected) {
  return name != nullptr && strcmp(name, expected) == 0;
}

// The object versions are view roots of the domain library: the framework reads them by name.
ADObject* asObject(QZCOVersion* version) {
  return reinterpret_cast<ADObject*>(version);
}

QZCOVersion* asVersion(void* object) {
  return static_cast<QZCOVersion*>(object);
}

const char* sidOf(QZCOVersion* version) {
  return version != nullptr ? textOr(asObject(version)->getAsString("SID")) : "*NULL*";
}

// Null answers false, so the result of findController can be passed in without a test of its own.
bool isCollector(const ADObject* object) {
  return object != nullptr && object->isA("KYCollectorClass");
}

// The version of a collector (see isCollector) that version sees: its latest up to version.
ADObject* latestVersion(ADViewRoot* collector, QZCOVersion* version) {
  return static_cast<KYCollectorClass*>(collector)->latestVersion(version);
}

ADObject* previousVersion(ADObject* versionObject) {
  // Null passes through, so the predecessor of a missing version is simply missing as well.
  return versionObject != nullptr ? versionObject->getAsObject("osrelPreviousId") : nullptr;
}

// The object version a collector's version belongs to.
QZCOVersion* objectVersionOf(ADObject* versionObject) {
  return asVersion(versionObject->getAsObject("osrelOVersionId"));
}

bool plasmaHolds(ADObject* root, const ADObject* object) {
  // Root may be null or an object without a plasma; both hold nothing. The isA test has to come
  // before the cast.
  return root != nullptr && root->isA("ADViewRoot") &&
         static_cast<ADViewRoot*>(root)->_get_plasma().contains(object);
}

// The objects the outermost controller computation has visited; released at unload.
std::vector<const ADObject*> visitedList;

bool wasVisited(const ADObject* object) {
  return std::find(visitedList.begin(), visitedList.end(), object) != visitedList.end();
}

// Empties the visited list when the outermost computation ends, however it ends.
class VisitScope {
 public:
  explicit VisitScope(const ADObject* object) {
    // This must be read before the push: afterwards the list is never empty, no scope would count
    // as outermost, and the entries would outlive the computation.
    outermost_ = visitedList.empty();
    visitedList.push_back(object);
  }
  ~VisitScope() {
    // Nested scopes leave their entries in place, so an object visited on one branch stays visited
    // for the sibling branches until the outermost computation ends.
    if (outermost_) visitedList.clear();
  }
  VisitScope(const VisitScope&) = delete;
  VisitScope& operator=(const VisitScope&) = delete;

 private:
  bool outermost_ = false;
};

// The member rows of a class and its bases, the class's own first.
template <class Visit>
void forEachRow(const ADObject_metaData* record, Visit visit) {
  // Visit returns true to go on and false to end the whole walk, bases included. A member that is
  // declared again in a derived class is visited once for each row, and a null memberName ends a
  // table.
  for (; record != nullptr; record = record->getSuperClass()) {
    if (record->memberTable == nullptr) continue;
    for (const ADObject_memberData* row = record->memberTable; row->memberName != nullptr; ++row) {
      if (!visit(row)) return;
    }
  }
}

bool has(const ADObject_memberData* row, uint32_t bits) {
  // One common bit is enough, so a mask of several flags asks whether the row has at least one of
  // them.
  return (row->mask & bits) != 0;
}

}  // namespace

// Answers null without creating anything when there is no collector, no class record, or no
// version factory in the record. The factory gets a segment chosen by the class name and the
// collector's size.
ADObject* ADObject::createVersion(KYCollectorClass* collector, KYVersionClass* previous) {
  if (collector == nullptr) return nullptr;
  const ADObject_metaData* record = collector->classMetaData();
  if (record == nullptr || record->versionCreate == nullptr) return nullptr;
  QZCVSegment* segment = segmentOf(record->name, collector->classSize());
  return record->versionCreate(segment, collector, previous);
}

ADObject* ADObject::findByOID(OIDtype* oid) {
  if (oid == nullptr) return nullptr;
  // The identifier is used twice: first to find the collector, then to find the object itself in
  // that collector's plasma.
  ADViewRoot* collector = KYCollectorClass::getById(oid);
  return collector != nullptr ? collector->findPlasma(oid, nullptr) : nullptr;
}

// Tries the cheapest source first: a version object names its collector directly, then an
// identifier (the one passed in, else the object's own valid one) is looked up, and only an object
// without either has its relationships searched by calcController.
ADViewRoot* ADObject::findController(const OIDtype* oid) const {
  if (isA("KYVersionClass")) return static_cast<ADViewRoot*>(getAsObject("osrelCollectorId"));
  if (oid == nullptr && OID.isValid()) oid = &OID;
  if (oid == nullptr) return calcController();
  ADViewRoot* pVR = KYCollectorClass::getById(oid);
  // A dependent shares oid1 with its collector and differs in oid2, so looking up 7.3 must give a
  // collector whose oid1 is 7.
  KY_ASSERT((pVR && oid) ? oid->OID.oid1 == pVR->_get_OID()->OID.oid1 : 1);
  return pVR;
}

// A view root is its own controller and a link asks its source. Other objects follow their
// relationship rows, derived class first, to a related object whose inverse member is marked
// CONTROLLING, and take that object's answer.
ADViewRoot* ADObject::calcController() const {
  if (isA("ADViewRoot")) return static_cast<ADViewRoot*>(const_cast<ADObject*>(this));
  if (isA("ADLink")) {
    KY_TRACE("calcController: (%s *) %d.%d -> adSource", textOr(classOf()), OID._get_oid1(),
             OID._get_oid2());
    ADObject* source = static_cast<const ADLink*>(this)->_get_adSource(nullptr);
    return source != nullptr ? source->findController(nullptr) : nullptr;
  }
  // Relationships can lead back to where the search began; answering null for an object already on
  // the list ends such a cycle.
  if (wasVisited(this)) return nullptr;
  const VisitScope scope(this);
  ADViewRoot* controller = nullptr;
  forEachRow(classMetaData(), [&](const ADObject_memberData* row) {
    if (!has(row, ky_mask::RELATIONSHIP)) return true;
    void* value = get(row->memberName);
    if (value != nullptr && has(row, ky_mask::COLLECTION)) {
      void* taken = nullptr;
      // One element stands for the whole collection: the first not yet visited. When all have been
      // visited, taken stays null and the search moves on to the next row.
      for (void* element : static_cast<os_collection*>(value)->elements()) {
        const auto* object = static_cast<const ADObject*>(element);
        if (!wasVisited(object)) {
          taken = element;
          break;
        }
        KY_TRACE("calcController: skipping (%s *) %d.%d", textOr(object->classOf()),
                 object->_get_oid1(), object->_get_oid2());
      }
      if (taken != nullptr) visitedList.push_back(static_cast<const ADObject*>(taken));
      value = taken;
    }
    if (value == nullptr) return true;
    auto* related = static_cast<ADObject*>(value);
    // The value of a RELOBJ row is a link object, not the related object, so one more step leads
    // to the link's other end.
    if (has(row, ky_mask::RELOBJ)) {
      related = related->getAsObject(has(row, ky_mask::LINK_TARGET) ? "adTarget" : "adSource");
      if (related == nullptr) return true;
    }
    // Control is recorded on the other side: the related object's inverse member carries the flag,
    // not this row.
    if ((related->attrMask(row->inverseName) & ky_mask::CONTROLLING) == 0) return true;
    KY_TRACE("calcController: (%s *) %d.%d -> %s", textOr(classOf()), OID._get_oid1(),
             OID._get_oid2(), row->memberName);
    controller = related->calcController();
    // The first controlling relationship settles the search, even when the related object finds no
    // controller and the answer is null.
    return false;
  });
  return controller;
}

ADViewRoot* ADObject::getCollector() const {
  // An oid2 other than 0 marks a dependent, which must ask for its controller; with 0 the object
  // is itself the collector or has none.
  if (OID._get_oid2() != 0) return findController(nullptr);
  return isA("ADViewRoot") ? static_cast<ADViewRoot*>(const_cast<ADObject*>(this)) : nullptr;
}

// A dependent counts as frozen when its collector's version is frozen or when the version before
// still shares it. If versions 1 and 2 both hold the object, it is frozen as seen from 2 although
// 2 is open, and materialize then makes a copy for 2 instead of changing what 1 shows.
int ADObject::isFrozen(QZCOVersion* version) {
  ADViewRoot* controller = findController(nullptr);
  if (controller == nullptr) return 0;
  // The class name is compared exactly, not with isA, so classes derived from ADViewRoot go on to
  // the collector test below.
  if (named(controller->classOf(), "ADViewRoot")) return 1;
  if (!isCollector(controller)) return 0;
  ADObject* pLatestVer = latestVersion(controller, version);
  KY_ASSERT(pLatestVer);
  if (pLatestVer == nullptr) return 0;
  if (pLatestVer->isFrozen(version)) return 1;
  return plasmaHolds(previousVersion(pLatestVer), this) ? 1 : 0;
}

int ADObject::isVisible() const {
  ADViewRoot* controller = findController(nullptr);
  return controller != nullptr ? controller->isVisible() : 0;
}

// Looks back from the current object version: one direct predecessor whose collector version holds
// this same object is enough for 0. Without a collector, a current version or predecessors there
// is nothing to share with, and the answer is 1.
int ADObject::onlyInOnePlasma() {
  ADViewRoot* controller = findController(nullptr);
  QZCOVersion* current = currentVersion();
  if (!isCollector(controller) || current == nullptr) return 1;
  os_collection* predecessors = asObject(current)->getAsCollection("osrelPredecessors");
  if (predecessors == nullptr) return 1;
  for (void* predecessor : predecessors->elements()) {
    if (plasmaHolds(latestVersion(controller, asVersion(predecessor)), this)) return 0;
  }
  return 1;
}

// The controller is resolved first, and its copy's plasma is then searched for this object's
// identifier. A null version gives the object itself, with no lookup.
ADObject* ADObject::resolve(QZCOVersion* version) {
  if (version == nullptr) return this;
  ADViewRoot* pController = findController(nullptr);
  KY_ASSERT(pController);
  if (pController == nullptr) return nullptr;
  auto* copy = static_cast<ADViewRoot*>(pController->resolve(version));
  return copy != nullptr ? copy->findPlasma(&OID, version) : nullptr;
}

// The controller is materialized first, since the dependent's copy belongs in the plasma of that
// result. An object found there unfrozen is returned as it is; a frozen one is replaced in the
// plasma by a new copy, which is then filled from it. Null means that there is no controller or
// that the plasma lacks the object.
ADObject* ADObject::materialize(QZCOVersion* version, int flag) {
  KY_ASSERT(!this->isA("ADViewRoot"));
  ADViewRoot* pVR = findController(nullptr);
  KY_ASSERT(pVR);
  if (pVR == nullptr) return nullptr;
  auto* controller = static_cast<ADViewRoot*>(pVR->materialize(version, flag));
  if (controller == nullptr) return nullptr;
  ADObject* seen = controller->findPlasma(&OID, version);
  if (seen == nullptr || !seen->isFrozen(nullptr)) return seen;
  ADObject* copy = create(seen->classOf(), controller, 1, nullptr);
  if (copy == nullptr) return nullptr;
  controller->replacePlasma(seen, copy, version);
  seen->copyObject(copy, version);
  if (copy->isA("ADLink")) static_cast<ADLink*>(copy)->reattach(static_cast<ADLink*>(seen));
  return copy;
}

ADObject* ADObject::writable() {
  // Without a controller the object is not versioned, so there is no copy to make and the object
  // itself is the one to change.
  return findController(nullptr) != nullptr ? materialize(nullptr, 0) : this;
}

ADObject* ADObject::replicate(QZCOVersion* version) {
  KY_TRACE("Replicating '%s'(%d.%d) into version %s.", textOr(classOf()), OID._get_oid1(),
           OID._get_oid2(), sidOf(version));
  const VersionSwitch seenIn(version);
  // A view root gets null here, which skips the replacePlasma call further down.
  ADViewRoot* controller = isA("ADViewRoot") ? nullptr : findController(nullptr);
  KY_TRACE("Replicate: materializing object in the target context.");
  ADObject* result = materialize(version, 0);
  if (result == nullptr) {
    KY_TRACE("Replicate created a new object %s (%d.%d)", textOr(classOf()), OID._get_oid1(),
             OID._get_oid2());
    const ADObject_metaData* record = classMetaData();
    QZCVSegment* segment = _segmentOf(classSize());
    // A class without a create function leaves result null, and the caller gets null back.
    if (record != nullptr && record->create != nullptr && segment != nullptr) {
      result = record->create(segment);
    }
  }
  // When materialize returns this very object, it already serves the target version, and there is
  // nothing to replace or copy.
  if (result != nullptr && result != this) {
    if (controller != nullptr) controller->replacePlasma(this, result, version);
    if (copiedByMaterialize(result, version)) {
      KY_TRACE("Replicate: skipping second copyObject because already done during materialize.");
    } else {
      KY_TRACE("Replicate: now copying from the source context to the target.");
      copyObject(result, version);
    }
  }
  KY_TRACE("Exiting ADObject::replicate");
  return result;
}

// Materialising a collector or a version already copied its attributes into its successor.
bool ADObject::copiedByMaterialize(ADObject* result, QZCOVersion* version) {
  if (isCollector(this)) {
    auto* self = static_cast<ADViewRoot*>(this);
    ADObject* target = latestVersion(self, version);
    return target != nullptr && previousVersion(target) == latestVersion(self, nullptr);
  }
  return isA("KYVersionClass") && previousVersion(result) == this;
}

// Answers 1 only when target directly follows this object in the version chain. Where object
// version 3 has 2 as its predecessor, a copy from 2 into 3 is a successor, but a copy from 1 into
// 3 is not. copyRow uses the mark to choose between handing on values and making separate ones.
int ADObject::successorMark(const ADObject* target, QZCOVersion* version) const {
  auto* source = const_cast<ADObject*>(this);
  auto* into = const_cast<ADObject*>(target);
  if (isCollector(this)) {
    ADObject* sourceVersion = latestVersion(static_cast<ADViewRoot*>(source), nullptr);
    ADObject* targetVersion = latestVersion(static_cast<ADViewRoot*>(into), version);
    return targetVersion != nullptr && previousVersion(targetVersion) == sourceVersion ? 1 : 0;
  }
  if (isA("KYVersionClass")) return previousVersion(into) == source ? 1 : 0;
  QZCOVersion* seenIn = version != nullptr ? version : currentVersion();
  if (seenIn == nullptr) return 0;
  auto* previous = asVersion(asObject(seenIn)->getAsObject("osrelPreviousId"));
  // A dependent has no predecessor link of its own, so the target is resolved in the previous
  // object version and must lead back to this object.
  return previous != nullptr && into->resolve(previous) == source ? 1 : 0;
}

void ADObject::copyObject(const ADObject* tgtObj, QZCOVersion* version) {
  KY_TRACE("Entering ADObject::copyObject()");
  KY_ASSERT(this->isA(tgtObj->classOf()));
  auto* target = const_cast<ADObject*>(tgtObj);
  if (target != this) {
    // Worked out once, before the first row is stored, so that every row of the copy is treated
    // alike.
    const int successor = successorMark(target, version);
    const bool versionCopy = isA("KYVersionClass");
    forEachRow(classMetaData(), [&](const ADObject_memberData* row) {
      copyRow(row, target, version, successor, versionCopy);
      return true;
    });
  }
  KY_TRACE("Exiting ADObject::copyObject");
}

// Decides for one member whether and how it is copied. Version objects pass on only PER_VERSION
// rows; computed, read-only and NOT_COPIED rows are skipped; link relationships and collections go
// to a direct successor only.
void ADObject::copyRow(const ADObject_memberData* row, ADObject* target, QZCOVersion* version,
                       int successor, bool versionCopy) const {
  if (versionCopy && !has(row, ky_mask::PER_VERSION)) return;
  if (has(row, ky_mask::COMPUTED | ky_mask::READ_ONLY | ky_mask::NOT_COPIED)) return;
  if (has(row, ky_mask::RELOBJ | ky_mask::COLLECTION) && successor == 0) return;
  void* value = get(row->memberName);
  // Each store is made with version current, the current version restored after it.
  const VersionSwitch storeIn(version);
  if (has(row, ky_mask::SEQUENCE) && !named(row->typeName, "octet")) {
    // A separate copy needs its own sequence in the target's segment. A successor is handed the
    // source's pointer, and deleteStrField later recognises this sharing by comparing pointers.
    if (successor == 0 && value != nullptr) {
      value = dupStrSequence(static_cast<ADObject_sequence*>(value), target->valueSegment());
    }
    target->assign(row->memberName, value);
  } else if (has(row, ky_mask::COLLECTION)) {
    auto* into = target->getAsCollection(row->memberName);
    // The elements are assigned into the target's existing collection, so the two objects do not
    // end up with one collection between them.
    if (value != nullptr && into != nullptr) into->assign(*static_cast<os_collection*>(value));
  } else if (successor == 0 || (has(row, ky_mask::RELATIONSHIP) && !has(row, ky_mask::RELOBJ))) {
    target->set(row->memberName, value);
  } else {
    target->assign(row->memberName, value);
  }
}

// The object that owns the texts of this object's copies: the collector's version that the
// current object version sees for a dependent of a collector, else the object itself.
ADObject* ADObject::textOwner() {
  // With an oid2 of 0 the object is its own owner, the case that copyIn recognises by owner ==
  // this.
  if (OID._get_oid2() == 0) return this;
  ADViewRoot* controller = findController(nullptr);
  if (!isCollector(controller)) return this;
  ADObject* latest = latestVersion(controller, nullptr);
  return latest != nullptr ? latest : this;
}

// The copy of this object in a version object's plasma; the version itself when it owns.
ADObject* ADObject::copyIn(ADObject* owner, ADObject* versionObject, QZCOVersion* seenIn) {
  if (owner == this) return versionObject;
  return plasmaCopy(versionObject, seenIn);
}

ADObject* ADObject::plasmaCopy(ADObject* versionObject, QZCOVersion* seenIn) {
  // Copies of a dependent are found under the same identifier in each version's plasma; null means
  // that the version has no such object.
  if (versionObject == nullptr || !versionObject->isA("ADViewRoot")) return nullptr;
  return static_cast<ADViewRoot*>(versionObject)->findPlasma(&OID, seenIn);
}

// Releases a text that neighbouring versions may still point to. Say versions 1, 2 and 3 share one
// text. Deleting it in 2 gives 3 a value through set, and the text stays because 1 holds it.
// Deleting it in 1 instead serves 2 through set and 3 through propagateStrField; with no earlier
// version, the text is then freed.
void ADObject::deleteStrField(const char* name, void** field, int fieldType) {
  KY_ASSERT(fieldType < STR_MAX_FIELDS);
  KY_TRACE("ADObject::deleteStrField(%s,void**,%s)", textOr(name),
           fieldType == kTextField ? "(char*)" : "(struct ADObject_sequence*)");
  // The field's own value: a computed member of the same name may answer another text.
  void* value = field != nullptr ? *field : get(name);
  if (value == nullptr) return;
  ADObject* owner = textOwner();
  // Only texts owned by a version object can be shared along the version chain; others are freed
  // at once.
  if (!owner->isA("KYVersionClass")) {
    freeField(value, fieldType);
    clearField(name, field);
    return;
  }
  for (void* successor : successorsOf(owner).elements()) {
    // The successor's copy is changed as its own object version sees it.
    QZCOVersion* seenIn = objectVersionOf(static_cast<ADObject*>(successor));
    const VersionSwitch in(seenIn);
    ADObject* later = copyIn(owner, static_cast<ADObject*>(successor), seenIn);
    // This compares pointers, not contents: a successor with another pointer does not share the
    // text and is left alone.
    if (later == nullptr || later->get(name) != value) continue;
    // The field is emptied first so that set finds no old value there while the same text is still
    // needed as its source.
    later->assign(name, nullptr);
    later->set(name, value);
    later->propagateStrField(name, value);
  }
  ADObject* previous = previousVersion(owner);
  ADObject* earlier = nullptr;
  if (previous != nullptr) {
    QZCOVersion* seenIn = objectVersionOf(previous);
    earlier = owner == this ? previous : plasmaCopy(previous, seenIn);
  }
  // The free comes after the loop, because set still reads the text there. The predecessor is not
  // moved off the text, so the text must survive if it is still in use there.
  if (earlier == nullptr || earlier->get(name) != value) freeField(value, fieldType);
  clearField(name, field);
}

void ADObject::freeField(void* value, int fieldType) {
  // The segment is taken from the address of the value itself, so the caller need not know where
  // the value was allocated.
  if (fieldType == kSequenceField) {
    auto* sequence = static_cast<ADObject_sequence*>(value);
    freeSequence(sequence, os_segment::of(sequence));
  } else {
    auto* text = static_cast<char*>(value);
    freeString(text, os_segment::of(text));
  }
}

void ADObject::clearField(const char* name, void** field) {
  if (field == nullptr) {
    assign(name, nullptr);
    return;
  }
  os_touch(field);
  *field = nullptr;
}

// Moves later versions from the old pointer to the one this object now holds. If version 2 has
// changed from T to U, version 3 still holding T gets U, and so on down the chain until a version
// holds something else.
void ADObject::propagateStrField(const char* name, const void* value) {
  ADObject* owner = textOwner();
  if (!owner->isA("KYVersionClass")) return;
  // Read before the loop, because inside it another object version is current.
  void* current = get(name);
  for (void* successor : successorsOf(owner).elements()) {
    QZCOVersion* seenIn = objectVersionOf(static_cast<ADObject*>(successor));
    const VersionSwitch in(seenIn);
    ADObject* later = copyIn(owner, static_cast<ADObject*>(successor), seenIn);
    if (later == nullptr || later->get(name) != value) continue;
    later->assign(name, current);
    later->propagateStrField(name, value);
  }
}

void ADObject::deleteString(const char* name, char** field) {
  // A null field is allowed: the value is then read and cleared by member name.
  deleteStrField(name, reinterpret_cast<void**>(field), kTextField);
}

void ADObject::deleteSequence(const char* name, ADObject_sequence** field) {
  deleteStrField(name, reinterpret_cast<void**>(field), kSequenceField);
}
