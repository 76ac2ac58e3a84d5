// View roots: the hand-written members of ADViewRoot. A view root is a managed object and the
// controller of its dependent objects, its plasma, which carry its oid1 and family and a
// number of their own in oid2.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "storage_roots.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"
#include "version_switch.h"

namespace {

// The member path of the identifier index that every view-root class keeps on its extent.
constexpr const char* kIdPath = "OID.OID.oid1";
// The identifier cache's kind for dependent objects, kept per object version.
constexpr int kPlasmaKind = 1;

using ky_trace::address;
using ky_trace::textOr;

const char* nameOf(const ADObject* object) {
  return object != nullptr ? textOr(object->classOf()) : "*NULL*";
}

int oid1Of(const ADObject* object) {
  return object != nullptr ? static_cast<int>(object->_get_oid1()) : 0;
}

int oid2Of(const ADObject* object) {
  return object != nullptr ? static_cast<int>(object->_get_oid2()) : 0;
}

// Object versions are view roots of a class defined above this library; their SID is a
// member like any other.
const char* sidOf(QZCOVersion* version) {
  if (version == nullptr) return "*NULL*";
  return textOr(reinterpret_cast<ADObject*>(version)->getAsString("SID"));
}

std::string hexAddress(const void* object) {
  char text[2 * sizeof(uintptr_t) + 1];
  snprintf(text, sizeof text, "%" PRIxPTR, address(object));
  return text;
}

// The versions of a collector share their collector's sequence.
ADViewRoot* counterOwner(ADViewRoot* root) {
  if (!root->isA("KYVersionClass")) return root;
  auto* collector = static_cast<ADViewRoot*>(root->getAsObject("osrelCollectorId"));
  return collector != nullptr ? collector : root;
}

struct IdProbe {
  uint32_t oid1;
  uint16_t family;
};

bool hasId(const void* element, const void* bound) {
  const auto* object = static_cast<const ADObject*>(element);
  const auto* probe = static_cast<const IdProbe*>(bound);
  return object->_get_oid1() == probe->oid1 && object->_get_oid1_family() == probe->family;
}

// Each class registers the identifier path for its own element type, so the index of an
// extent is the one of its elements' class or of a base class of it. The path of each class
// is looked up once.
const os_index_path* idPathOf(const ADObject_metaData* record) {
  static std::unordered_map<const ADObject_metaData*, const os_index_path*> paths;
  // Lookups by identifier come in runs on one class: its path is at hand.
  static const ADObject_metaData* lastRecord = nullptr;
  static const os_index_path* lastPath = nullptr;
  if (record == lastRecord) return lastPath;
  auto known = paths.find(record);
  if (known == paths.end()) {
    const std::string elementType = std::string(record->name) + "*";
    known = paths.emplace(record, os_index_path::find(elementType.c_str(), kIdPath)).first;
  }
  lastRecord = record;
  lastPath = known->second;
  return lastPath;
}

const os_index_path* idIndexOf(const os_collection& extent) {
  const auto* element = static_cast<const ADObject*>(extent.first());
  if (element == nullptr) return nullptr;
  for (const ADObject_metaData* record = element->classMetaData(); record != nullptr;
       record = record->getSuperClass()) {
    const os_index_path* path = idPathOf(record);
    if (path != nullptr && extent.has_index(*path)) return path;
  }
  return nullptr;
}

// The element with the identifier, or null. Null is the common answer (a version made for no
// user asks for one), so no exception says so: each costs microseconds.
ADViewRoot* elementWithId(const os_collection& extent, const OIDtype& oid) {
  static const os_coll_query& query = os_coll_query::create(
      "ADViewRoot*", "OID.OID.oid1 == (long) tmpOID1 && OID.OID.oid1_family == (short) tmpFam1",
      hasId);
  const IdProbe probe{oid._get_oid1(), oid._get_oid1_family()};
  const os_index_path* index = idIndexOf(extent);
  if (index == nullptr) return static_cast<ADViewRoot*>(extent.query_first(query, &probe));
  // The identifier index keys oid1 as a number; the family decides between equal numbers,
  // which are rare, so the first element of the key is tried before the whole key is asked.
  const int64_t key = probe.oid1;
  void* first = extent.lookup_first(*index, key);
  if (first == nullptr || hasId(first, &probe)) return static_cast<ADViewRoot*>(first);
  std::unique_ptr<os_collection> sameOid1(extent.lookup(*index, key));
  return static_cast<ADViewRoot*>(sameOid1->query_first(query, &probe));
}

// The oid2 and the element of each element that walks over a plasma met, in the plasma's
// order, so that the query for an oid2 among them reads this dense array instead of the
// elements. Lookups in one plasma come in runs (the information objects of one event version),
// and a plasma is met again after a while: each lookup that the cache misses would walk the
// plasma up to its element again, and each element read is a memory miss of its own. The
// walks hold while no object changed since (os_change_count); they are kept for up to
// kMaxElements elements, plasmas beyond that walk as before.
class PlasmaWalks {
 public:
  static PlasmaWalks& get() {
    static PlasmaWalks* walks = new PlasmaWalks;
    return *walks;
  }

  // The first element of plasma in its order whose oid2 is sel_oid2, or null: what the query
  // "OID.OID.oid2==(long)sel_oid2" over plasma answers.
  ADObject* firstWithOid2(const os_collection& plasma, uint32_t sel_oid2) {
    if (os_change_count() != changes_) forget();
    Walk& walk = walkOf(plasma);
    for (uint32_t at = walk.begin; at < walk.begin + walk.walked; ++at) {
      if (oid2s_[at] == sel_oid2) return elements_[at];
    }
    if (walk.whole) return nullptr;
    return walkOn(plasma, walk, sel_oid2);
  }

 private:
  // A plasma's elements met so far, at begin in the arrays, room for up to room of them.
  struct Walk {
    uint32_t begin;
    uint32_t room;
    uint32_t walked;
    // Every element was met: an oid2 not among them is in no element.
    bool whole;
  };
  // A walk that goes on from where the last one stopped: the elements met before are passed
  // without reading them.
  struct Step {
    PlasmaWalks* walks;
    Walk* walk;
    uint32_t sel_oid2;
    uint32_t met;
  };
  static constexpr uint32_t kMaxElements = 1 << 15;

  static bool entersUntilOid2(const void* element, const void* bound) {
    auto* step = static_cast<Step*>(const_cast<void*>(bound));
    Walk& walk = *step->walk;
    if (step->met++ < walk.walked) return false;
    const uint32_t oid2 = static_cast<const ADObject*>(element)->_get_oid2();
    if (walk.walked < walk.room) {
      step->walks->oid2s_[walk.begin + walk.walked] = oid2;
      step->walks->elements_[walk.begin + walk.walked] =
          static_cast<ADObject*>(const_cast<void*>(element));
      ++walk.walked;
    }
    return oid2 == step->sel_oid2;
  }

  ADObject* walkOn(const os_collection& plasma, Walk& walk, uint32_t sel_oid2) {
    static const os_coll_query& query =
        os_coll_query::create("ADObject*", "OID.OID.oid2==(long)sel_oid2", entersUntilOid2);
    Step step{this, &walk, sel_oid2, 0};
    auto* found = static_cast<ADObject*>(plasma.query_first(query, &step));
    if (found == nullptr && step.met == walk.walked) walk.whole = true;
    return found;
  }

  Walk& walkOf(const os_collection& plasma) {
    auto known = walks_.find(&plasma);
    if (known != walks_.end()) return known->second;
    const uint32_t room = std::min(plasma.cardinality(), kMaxElements);
    if (oid2s_.size() + room > kMaxElements) forget();
    const auto begin = static_cast<uint32_t>(oid2s_.size());
    oid2s_.resize(begin + room);
    elements_.resize(begin + room);
    return walks_.emplace(&plasma, Walk{begin, room, 0, false}).first->second;
  }

  void forget() {
    walks_.clear();
    oid2s_.clear();
    elements_.clear();
    changes_ = os_change_count();
  }

  std::unordered_map<const os_collection*, Walk> walks_;
  std::vector<uint32_t> oid2s_;
  std::vector<ADObject*> elements_;
  uint64_t changes_ = 0;
};

// Destroys each element as the current object version sees it (an element without controller
// is the same in every version). The destructor takes the element out of the set; an element
// whose destructor did not, or that has no copy in this object version, is taken out here, so
// that the walk comes to an end.
void destroyElements(os_collection& plasma) {
  while (void* first = plasma.first()) {
    delete static_cast<ADObject*>(first)->writable();
    plasma.remove(first);
  }
}

}  // namespace

ADViewRoot::ADViewRoot() {
  _set_oid1(static_cast<uint32_t>(getNextId("advroot", 1)));
  _set_oid2(0);
  KY_ASSERT(os_segment::of(this) != os_segment::get_transient_segment());
}

os_collection& ADViewRoot::_get_plasma() const {
  return const_cast<os_set&>(plasma);
}

void ADViewRoot::_set_plasma(void* object) {
  if (object == nullptr) return;
  QZCVSegment* segment = _segmentOf(0);
  collInsert(plasma, object, segment != nullptr ? segment->getSegment() : os_segment::of(this));
}

void ADViewRoot::_assign_plasma(void* value) {
  if (value != nullptr) plasma.assign(*static_cast<const os_collection*>(value));
}

OIDstructure* ADViewRoot::_get_id() const {
  return const_cast<OIDstructure*>(&_get_OID()->OID);
}

const os_set* ADViewRoot::get_classExtent() {
  return nullptr;
}

ADViewRoot* ADViewRoot::getById(const OIDtype* oid, const os_set* extent) {
  KY_TRACE("Enter: ADViewRoot::getById()");
  KY_ASSERT(extent);
  ADViewRoot* pObj = oid != nullptr && extent != nullptr ? elementWithId(*extent, *oid) : nullptr;
  KY_TRACE("Exiting ADViewRoot::GetById. pObj=0x%08" PRIxPTR " of type %s", address(pObj),
           pObj != nullptr ? textOr(pObj->classOf()) : "*NONE*");
  return pObj;
}

void ADViewRoot::createIdIndex(os_set* extent, const char* elementType) {
  // Built with the first element only: the check costs one count per initialisation.
  if (extent == nullptr || extent->cardinality() != 0) return;
  KY_TRACE("Setting index of %s across the %s extent.", kIdPath, textOr(elementType));
  createIndex(*extent, elementType, kIdPath, 0, 0, 0);
}

int ADViewRoot::isFrozen(QZCOVersion*) {
  return 0;
}

ADObject* ADViewRoot::resolve(QZCOVersion*) {
  return this;
}

ADObject* ADViewRoot::materialize(QZCOVersion*, int) {
  return this;
}

QZCVSegment* ADViewRoot::_segmentOf(int size) {
  KY_TRACE("ADViewRoot::_segmentOf(%d) for %s", size, nameOf(this));
  QZCVRoot* root = QZCVRoot::check_unversionedRoot(classOf(), nullptr);
  QZCVSegment* segment = root != nullptr ? root->getSegment(size) : nullptr;
  KY_TRACE("Exiting segmentOf: segment=0x%08" PRIxPTR, address(segment));
  return segment;
}

int ADViewRoot::isVisible() {
  return 1;
}

int ADViewRoot::inRelease(QZCRelease*) {
  return 1;
}

void ADViewRoot::addToPlasma(ADObject* pObject, QZCOVersion* version, OIDtype* newOID) {
  KY_TRACE("adding '%s'(%d.%d) to plasma of '%s'(%d.%d) ver=%s", nameOf(pObject), oid1Of(pObject),
           oid2Of(pObject), nameOf(this), oid1Of(this), oid2Of(this), sidOf(version));
  if (version == nullptr) version = currentVersion();
  if (newOID == nullptr && pObject != nullptr && pObject->_get_OID()->isValid()) {
    newOID = pObject->_get_OID();
  }
  auto* root = static_cast<ADViewRoot*>(resolve(version));
  if (pObject == nullptr || root == nullptr || root->_get_plasma().contains(pObject)) return;
  if (newOID != nullptr) {
    KY_ASSERT(pObject->findController(newOID) != this);
    pObject->_set_OID(static_cast<const OIDtype*>(newOID));
    // An adopted number is never handed out again.
    ADViewRoot* owner = counterOwner(root);
    if (pObject->_get_oid2() >= static_cast<uint32_t>(owner->_get_idSequence())) {
      owner->_set_idSequence(static_cast<int32_t>(pObject->_get_oid2()));
    }
  } else {
    pObject->_set_oid1(root->_get_oid1());
    pObject->_set_oid1_family(root->_get_oid1_family());
    pObject->_set_oid2(static_cast<uint32_t>(root->nextIDSequence()));
  }
  root->_set_plasma(pObject);
  idCacheStore(kPlasmaKind, pObject, version);
}

void ADViewRoot::removeFromPlasma(ADObject* object, QZCOVersion* version) {
  KY_TRACE("removing '%s'(%d.%d) from plasma of '%s'(%d.%d)", nameOf(object), oid1Of(object),
           oid2Of(object), nameOf(this), oid1Of(this), oid2Of(this));
  auto* root = static_cast<ADViewRoot*>(resolve(version));
  if (object == nullptr || root == nullptr || !root->_get_plasma().remove(object)) return;
  idCacheRemove(object, kPlasmaKind);
}

void ADViewRoot::replacePlasma(ADObject* oldObject, ADObject* newObject, QZCOVersion* version) {
  KY_TRACE("replacing '%s'(%d.%d) from plasma of '%s'(%d.%d) with (%d.%d)", nameOf(oldObject),
           oid1Of(oldObject), oid2Of(oldObject), nameOf(this), oid1Of(this), oid2Of(this),
           oid1Of(newObject), oid2Of(newObject));
  if (version == nullptr) version = currentVersion();
  auto* root = static_cast<ADViewRoot*>(resolve(version));
  if (oldObject == nullptr || newObject == nullptr || root == nullptr) return;
  newObject->_set_OID(static_cast<const OIDtype*>(oldObject->_get_OID()));
  root->_get_plasma().remove(oldObject);
  root->_set_plasma(newObject);
  idCacheStore(kPlasmaKind, newObject, version);
}

ADObject* ADViewRoot::findPlasma(const OIDtype* oid, QZCOVersion* version) {
  QZCOVersion* seenIn = version != nullptr ? version : currentVersion();
  if (oid != nullptr) {
    if (ADObject* cached = idCacheRetrieve(kPlasmaKind, &oid->OID, seenIn)) return cached;
  }
  auto* root = static_cast<ADViewRoot*>(resolve(version));
  if (oid != nullptr && oid->isManagedObject()) return this;
  if (root == nullptr || oid == nullptr) return nullptr;
  ADObject* found = PlasmaWalks::get().firstWithOid2(root->_get_plasma(), oid->_get_oid2());
  idCacheStore(kPlasmaKind, found, seenIn);
  return found;
}

void ADViewRoot::deletePlasma(QZCOVersion* version) {
  auto* root = static_cast<ADViewRoot*>(resolve(version));
  const VersionSwitch seenIn(version);
  if (root != nullptr) destroyElements(root->_get_plasma());
}

int32_t ADViewRoot::nextIDSequence() {
  _set_idSequence(idSequence + 1);
  return idSequence;
}

void ADViewRoot::printContents() {
  std::cout << "Plasma contents (" << plasma.cardinality() << " elements) for "
            << _get_OID()->asString() << " (0x" << hexAddress(this) << ")" << std::endl;
  os_cursor cursor(plasma);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    const auto* object = static_cast<const ADObject*>(element);
    std::cout << "   " << object->_get_OID()->asString() << " (0x" << hexAddress(object) << ")"
              << std::endl;
  }
}
