// Link objects and the link bookkeeping of the root class.
#include "adlink.h"

#include <cstring>
#include <vector>

#include "brisel/context.h"
#include "brisel/id_cache.h"
#include "constraints.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "objectstore/image.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// Implements link objects that join two objects by identifier rather than by pointer, and the
// root-class routines that delete or repair the links a member holds. Reading an end resolves its
// identifier in an object version and remembers the answer together with the cache generation it
// was found under. The member through which an end points back at its link is named by the class
// records, and reattach and undo use those names to swap one copy of a link for another.
// Deletions, the cascade and inverse repairs ask for a writable copy first, so that objects of a
// frozen version stay as they are.
const ADObject_memberData kADLinkMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};

ADObject_metaData ADLink_record(nullptr, nullptr, nullptr, "ADLink", nullptr, "ADObject",
                                sizeof(ADLink), kADLinkMembers);

// A null name matches nothing, so callers may pass an unset class or member name without testing
// it.
bool named(const char* name, const char* expected) {
  return name != nullptr && strcmp(name, expected) == 0;
}

// Storage decides, not the object's state: an object outside the transient segment is persistent,
// and only such objects are reported to the change log.
bool isPersistent(const void* object) {
  return !os_segment::of(object)->is_transient_segment();
}

bool isPart(const ADObject* object) {
  return object->isA("KYPart");
}

// The inverse member names that the link class gives its two ends.
const char* endMember(const ADLink* link, const char* end) {
  // Null when the link's class has no row for the end; reattachEnd and undo then skip the
  // re-attachment of that end.
  const ADObject_memberData* row = link->attrMetaData(end);
  return row != nullptr ? row->inverseName : nullptr;
}

bool isCollectionRow(const ADObject* object, const char* member) {
  return member != nullptr && (object->attrMask(member) & ky_mask::COLLECTION) != 0;
}

// The order and widths must stay in step with readIdentifier: two 32-bit numbers, then their two
// 16-bit families. A change on one side alone would misread stored images.
void writeIdentifier(const OIDtype& oid, os_image_writer& out) {
  out.write_u32(oid._get_oid1());
  out.write_u32(oid._get_oid2());
  out.write_u16(oid._get_oid1_family());
  out.write_u16(oid._get_oid2_family());
}

void readIdentifier(OIDtype& oid, os_image_reader& in) {
  oid._set_oid1(in.read_u32());
  oid._set_oid2(in.read_u32());
  oid._set_oid1_family(in.read_u16());
  oid._set_oid2_family(in.read_u16());
}

// The links a member holds, taken before any of them is deleted: links leave the member
// while they go.
std::vector<ADObject*> linksOf(const ADObject* object, const ADObject_memberData* row) {
  std::vector<ADObject*> links;
  void* value = object->get(row->memberName);
  if (value == nullptr) return links;
  // The mask decides how the untyped value is read: with COLLECTION set it is an os_collection,
  // otherwise it is the single link itself. The test has to come before either cast.
  if ((row->mask & ky_mask::COLLECTION) == 0) {
    links.push_back(static_cast<ADObject*>(value));
    return links;
  }
  for (void* element : static_cast<os_collection*>(value)->elements()) {
    links.push_back(static_cast<ADObject*>(element));
  }
  return links;
}

// Walks the records from the object's own class up through its bases and passes on the rows
// flagged RELOBJ. A class without a table is skipped. A table ends at the row with a null
// memberName, so one without that row would be read past its end.
template <class Visit>
void forEachLinkRow(const ADObject* object, Visit visit) {
  for (const ADObject_metaData* record = object->classMetaData(); record != nullptr;
       record = record->getSuperClass()) {
    if (record->memberTable == nullptr) continue;
    for (const ADObject_memberData* row = record->memberTable; row->memberName != nullptr; ++row) {
      if ((row->mask & ky_mask::RELOBJ) != 0) visit(row);
    }
  }
}

}  // namespace

ADLink::ADLink() {
  // The base constructor has already logged the creation under the same test, so logCreate
  // receives a persistent link twice, now with its ADLink part in place.
  if (constraintChangeLog && isPersistent(this)) constraintChangeLog->logCreate(this);
}

ADLink::~ADLink() {
  if (ADObject::isDiscarding()) return;
  // The create and update entries are withdrawn before the deletion is logged. The deletion is
  // logged by identifier, since the object's address means nothing once the destructor has
  // finished.
  if (constraintChangeLog && isPersistent(this)) {
    constraintChangeLog->unLogCreate(this);
    constraintChangeLog->unLogUpdate(this);
    constraintChangeLog->logDeletedOID(_get_OID());
  }
}

// Each class answers for its own name and passes other names to its base. The chain ends in
// ADObject, which answers 0 for a name it does not know.
int ADLink::isA(const char* name) const {
  return named(name, "ADLink") ? 1 : ADObject::isA(name);
}

ADObject_metaData* ADLink::classMetaData() const {
  // Joined to the base record on first use, so the result does not depend on the order in which
  // static records of different source files are constructed.
  if (ADLink_record.baseRecord == nullptr) ADLink_record.baseRecord = ADObject::classMetaData();
  return &ADLink_record;
}

void ADLink::adRunCreateConstraints() {
  ADObject::adRunCreateConstraints();
}

void ADLink::adRunUpdateConstraints(char* name) {
  ADObject::adRunUpdateConstraints(name);
}

ADObject* ADLink::remembered(const ResolvedEnd& resolved, const OIDtype& end,
                             const QZCOVersion* version) const {
  // The version and generation are tested before the object is looked at. A generation that has
  // moved on means the pointer may be stale, so it must not be followed.
  if (resolved.object == nullptr || resolved.version != version ||
      resolved.generation != idCacheGeneration()) {
    return nullptr;
  }
  // Assigning a new end does not reset what was remembered for the old one; this comparison is
  // what rejects it afterwards.
  return *resolved.object->_get_OID() == end ? resolved.object : nullptr;
}

void ADLink::remember(ResolvedEnd& resolved, const QZCOVersion* version, ADObject* object,
                      uint64_t generation) {
  // A failed lookup is not remembered, so an end that appears later is found by the next call. A
  // generation of 0 also keeps the answer from being stored.
  if (object != nullptr && generation != 0) resolved = ResolvedEnd{version, object, generation};
}

// The controller of an end is what the link's findController answers for its identifier (a
// link class may answer its own way); only an end not remembered is looked up.
ADObject* ADLink::endSeenIn(const OIDtype& end, QZCOVersion* version) const {
  if (!end.isValid()) return nullptr;
  // A null version stands for the current one. The remembered answer is filed under the real
  // version, because an answer filed under null would still match after the current version had
  // changed.
  const QZCOVersion* in = version != nullptr ? version : currentVersion();
  // The slot is chosen by the address of the identifier, not its value. Callers must pass the
  // member itself: a copy of adTarget would be filed as the source.
  ResolvedEnd& resolved = &end == &adTarget ? resolvedTarget_ : resolvedSource_;
  if (ADObject* known = remembered(resolved, end, in)) return known;
  // Read before the lookups, which may move it on themselves.
  const uint64_t generation = idCacheGeneration();
  ADViewRoot* controller = findController(&end);
  ADObject* found = controller != nullptr ? controller->findPlasma(&end, version) : nullptr;
  remember(resolved, in, found, generation);
  return found;
}

ADObject* ADLink::_get_adSource(QZCOVersion* version) const {
  return endSeenIn(adSource, version);
}

ADObject* ADLink::_get_adTarget(QZCOVersion* version) const {
  return endSeenIn(adTarget, version);
}

// A collector is known by oid1 and its family alone; the dependent identifier picks the
// object in the collector's version.
ADObject* ADLink::targetSeenIn(KYVersionClass* seen, QZCOVersion* version) const {
  // A shortcut for a target that belongs to the collector whose version is at hand: the lookup
  // goes straight to that version instead of through findController. Without a collector, or when
  // the target is itself a managed object, the general way is taken.
  const KYCollectorClass* controller = seen != nullptr ? seen->_get_osrelCollectorId() : nullptr;
  if (controller == nullptr || adTarget.isManagedObject()) return endSeenIn(adTarget, version);
  const OIDstructure& owner = controller->_get_OID()->OID;
  // With a collector of oid1 7 and family 3, a target of oid1 7, oid2 12 and family 3 passes on to
  // the shortcut, while a target of oid1 8 goes to endSeenIn.
  if (adTarget.OID.oid1 != owner.oid1 || adTarget.OID.oid1_family != owner.oid1_family) {
    return endSeenIn(adTarget, version);
  }
  const QZCOVersion* in = version != nullptr ? version : currentVersion();
  if (ADObject* known = remembered(resolvedTarget_, adTarget, in)) return known;
  const uint64_t generation = idCacheGeneration();
  // The qualified name calls ADViewRoot's own lookup and bypasses any override in the version
  // class. The answer goes into the same slot that endSeenIn uses, so either way can profit from
  // the other.
  ADObject* found = seen->ADViewRoot::findPlasma(&adTarget, version);
  remember(resolvedTarget_, in, found, generation);
  return found;
}

// Stores the identifier only; the member of the source that points back at this link is not
// changed here. A null source clears the end to four zeros.
void ADLink::assign_adSource(ADObject* const source) {
  os_touch(this);
  adSource = source != nullptr ? *source->_get_OID() : OIDtype(0, 0, 0, 0);
}

void ADLink::assign_adTarget(ADObject* const target) {
  os_touch(this);
  adTarget = target != nullptr ? *target->_get_OID() : OIDtype(0, 0, 0, 0);
}

// Identifiers are compared, not addresses, so copies of one object in different versions match. A
// null argument gives 0 even when that end of the link is cleared.
int ADLink::matches(ADObject* source, ADObject* target) const {
  if (source == nullptr || target == nullptr) return 0;
  return adSource == *source->_get_OID() && adTarget == *target->_get_OID() ? 1 : 0;
}

ADLink* ADLink::findMatch(os_collection& links, ADObject* source, ADObject* target) {
  ADLink* found = nullptr;
  for (void* element : links.elements()) {
    auto* link = static_cast<ADLink*>(static_cast<ADObject*>(element));
    // The loop does not stop at a match, so among duplicates the last one in iteration order is
    // returned.
    if (link->matches(source, target)) found = link;
  }
  return found;
}

void ADLink::replaceLink(os_collection& links, ADLink* const link) {
  for (void* element : links.elements()) {
    // The element to replace may be another version's copy of the link, at another address, so it
    // is recognized by identifier. If none is found, the call is a plain insertion.
    if (*static_cast<ADObject*>(element)->_get_OID() == *link->_get_OID()) {
      links.remove(element);
      // Leaves the loop at once, because the collection has just changed under it.
      break;
    }
  }
  links.insert(static_cast<ADObject*>(link));
}

ADLink* ADLink::_create(const char* className, ADViewRoot* controller) {
  // Flag 0 makes ADObject::create add the link to the controller, if there is one. The null
  // identifier is handed on to addToPlasma.
  ADObject* obj = ADObject::create(className, controller, 0, nullptr);
  KY_ASSERT(obj->isA("ADLink"));
  return obj != nullptr && obj->isA("ADLink") ? static_cast<ADLink*>(obj) : nullptr;
}

void ADLink::delete_link(ADLink* link) {
  QZCOVersion* version = currentVersion();
  if (doAsserts() && version != nullptr &&
      reinterpret_cast<ADObject*>(version)->isFrozen(nullptr)) {
    assertReport("!currentContext->getCurrentOVer()->isFrozen()", __FILE__, __LINE__);
  }
  if (link == nullptr) return;
  // Deleting the writable copy leaves a link shared with a frozen version in place there. If there
  // is no such copy, the delete of null does nothing.
  delete link->writable();
}

ADObject* ADLink::materialize(QZCOVersion* version, int flag) {
  ADObject* seen = version != nullptr ? resolve(version) : this;
  if (seen == nullptr) return nullptr;
  auto* link = static_cast<ADLink*>(seen);
  if (ADObject* source = link->_get_adSource(nullptr)) source->materialize(version, 0);
  if (ADObject* target = link->_get_adTarget(nullptr)) target->materialize(version, 0);
  // The base method must be named here. A plain materialize call on the link would come back to
  // this method and recurse.
  return link->ADObject::materialize(version, flag);
}

// Called on the new copy of a link, to make both ends point at it instead of at the frozen copy.
void ADLink::reattach(ADLink* frozen) {
  reattachEnd(_get_adSource(nullptr), endMember(this, "adSource"), frozen, "adSource");
  reattachEnd(_get_adTarget(nullptr), endMember(this, "adTarget"), frozen, "adTarget");
}

void ADLink::reattachEnd(ADObject* end, const char* member, ADLink* frozen, const char* role) {
  if (end == nullptr || member == nullptr) return;
  KY_ASSERT(!end->isFrozen(nullptr));
  if (isCollectionRow(end, member)) {
    os_collection* links = end->getAsCollection(member);
    if (links != nullptr) {
      links->remove(static_cast<ADObject*>(frozen));
      links->insert(static_cast<ADObject*>(this));
    }
    return;
  }
  ADObject* held = end->getAsObject(member);
  // The end still holds the frozen copy, so it is compared by identifier. If it holds another link
  // or none, it no longer belongs to this link, and the link's own side is cleared instead.
  if (held != nullptr && *held->_get_OID() == *_get_OID()) {
    end->assign(member, static_cast<ADObject*>(this));
  } else if (named(role, "adSource")) {
    assign_adSource(nullptr);
  } else {
    assign_adTarget(nullptr);
  }
}

// Gives up the current version's copy of a link and puts the previous version's copy in its place.
// Returns that older copy, or null when there is no previous version or the link is not found in
// it; the link is then simply deleted.
ADLink* ADLink::undo(ADLink* currLink) {
  KY_TRACE("ADLink::undo(%s)", textOr(currLink->classOf()));
  KY_ASSERT(!currLink->isFrozen(nullptr));
  QZCOVersion* current = currentVersion();
  auto* previous =
      current != nullptr
          ? static_cast<QZCOVersion*>(reinterpret_cast<ADObject*>(current)->get("osrelPreviousId"))
          : nullptr;
  auto* oldCopy = previous != nullptr ? static_cast<ADLink*>(currLink->resolve(previous)) : nullptr;
  // The ends and their member names are read now because currLink is gone by the time they are
  // re-attached.
  ADObject* source = currLink->_get_adSource(nullptr);
  ADObject* target = currLink->_get_adTarget(nullptr);
  const char* sourceMember = endMember(currLink, "adSource");
  const char* targetMember = endMember(currLink, "adTarget");
  KY_TRACE("Inverse atrributes are %s::%s (source) and %s::%s (target).",
           textOr(source != nullptr ? source->classOf() : nullptr), textOr(sourceMember),
           textOr(target != nullptr ? target->classOf() : nullptr), textOr(targetMember));
  if (source != nullptr && (source->attrMask(sourceMember) & ky_mask::CONTROLLING) != 0) {
    KY_TRACE("Source is a controlling rel.  Do not re-attach target.");
    target = nullptr;
  }
  // When the source was controlling, target is already null and this test fails. So the source
  // takes precedence if both ends are controlling.
  if (target != nullptr && (target->attrMask(targetMember) & ky_mask::CONTROLLING) != 0) {
    KY_TRACE("Target is a controlling rel.  Do not re-attach source.");
    source = nullptr;
  }
  if (oldCopy != nullptr) {
    ADViewRoot* controller = currLink->findController(nullptr);
    // The exchange has to happen before the delete, while currLink still exists.
    if (controller != nullptr) controller->replacePlasma(currLink, oldCopy, nullptr);
  }
  delete currLink;
  if (oldCopy != nullptr) {
    for (auto [end, member] : {std::pair{source, sourceMember}, std::pair{target, targetMember}}) {
      if (end == nullptr || member == nullptr) continue;
      if (isCollectionRow(end, member)) {
        if (os_collection* links = end->getAsCollection(member)) links->insert(oldCopy);
      } else {
        end->assign(member, static_cast<ADObject*>(oldCopy));
      }
    }
  }
  KY_TRACE("Exiting ADLink::undo");
  return oldCopy;
}

// A controlled end shared with a frozen version is materialised before it changes, and the
// copy is the one that goes.
void ADLink::cutControlled(ADObject*& end, const char* member) {
  if (end == nullptr || isPart(end) || end->isDestructed()) return;
  const uint32_t mask = end->attrMask(member);
  void* held = end->get(member);
  if ((mask & (ky_mask::ONE_TO_MANY | ky_mask::MANY_TO_MANY)) != 0) {
    auto* links = static_cast<os_collection*>(held);
    // The end is deleted only if it still holds this link; an end that has since been given other
    // links is left alone.
    if (links != nullptr && links->contains(static_cast<ADObject*>(this))) {
      ADObject* copy = end->writable();
      os_collection* own = copy != nullptr ? copy->getAsCollection(member) : links;
      // The link is taken out before the end is deleted, so a deleteLinks run while the end goes
      // cannot reach this link, which is itself being removed.
      if (own != nullptr) own->remove(static_cast<ADObject*>(this));
      delete copy;
    }
  } else if (held == static_cast<ADObject*>(this)) {
    ADObject* copy = end->writable();
    if (copy != nullptr) {
      copy->assign(member, nullptr);
      delete copy;
    }
  }
  // Cleared even when the end did not hold this link, so the caller keeps no pointer to an object
  // that may be gone. Parts and destructed objects returned earlier and keep theirs.
  end = nullptr;
}

void ADLink::cascadeDelete(ADObject*& source, const char* sourceMember, ADObject*& target,
                           const char* targetMember) {
  const uint32_t sourceMask = source != nullptr ? source->attrMask(sourceMember) : 0;
  const uint32_t targetMask = target != nullptr ? target->attrMask(targetMember) : 0;
  // A controlling source takes the target with it, and a controlling target takes the source. At
  // most one end goes, and the source's claim is tested first. A null end has mask 0 and so
  // controls nothing.
  if ((sourceMask & ky_mask::CONTROLLING) != 0) {
    cutControlled(target, targetMember);
  } else if ((targetMask & ky_mask::CONTROLLING) != 0 && source != nullptr) {
    cutControlled(source, sourceMember);
  }
}

void ADLink::writeEnds(const ADLink* link, os_image_writer& out) {
  writeIdentifier(link->adSource, out);
  writeIdentifier(link->adTarget, out);
}

// Reads in the order of writeEnds, source before target. The remembered ends need no reset,
// because they are compared with the identifiers before use.
void ADLink::readEnds(ADLink* link, os_image_reader& in) {
  readIdentifier(link->adSource, in);
  readIdentifier(link->adTarget, in);
}

void ADObject::deleteLinks() {
  KY_ASSERT(!this->isFrozen(nullptr));
  forEachLinkRow(this, [&](const ADObject_memberData* row) {
    for (ADObject* link : linksOf(this, row)) {
      ADObject* pObj = link->writable();
      // A link that has no writable copy, or whose copy is still frozen, stays where it is.
      if (pObj == nullptr || pObj->isFrozen(nullptr)) continue;
      KY_ASSERT(pObj->isA("ADLink"));
      delete pObj;
    }
  });
}

// Makes the object at the far end of a link point back at it. Returns 1 after a repair and
// otherwise the result passed in, so a sound link visited later does not hide an earlier repair.
int ADObject::_rebuild_inverse(ADLink* link, const ADObject_memberData* m, int result) {
  KY_ASSERT(m->mask & ADObject::RELOBJ);
  const bool towardsTarget = (m->mask & ky_mask::LINK_TARGET) != 0;
  ADObject* other = towardsTarget ? link->_get_adTarget(nullptr) : link->_get_adSource(nullptr);
  if (other == nullptr) return result;
  const char* inverse = m->inverseName;
  const char* oidText = link->_get_OID()->asString();
  // The mask belongs to this side's member. ONE_TO_MANY therefore means a single pointer on the
  // far side: if this object holds five links, each of the five far objects holds one. In the
  // remaining cases the far member is a collection.
  if ((m->mask & (ky_mask::ONE_TO_MANY | ky_mask::ONE_TO_ONE)) != 0) {
    // An inverse that is already right returns before writable is called, so checking alone makes
    // no copies.
    if (other->getAsObject(inverse) == static_cast<ADObject*>(link)) return result;
    KY_TRACE("...rebuilding inverse link for %s rel %s.", textOr(inverse), oidText);
    // A frozen version's objects never change: the write goes into this version's copy.
    ADObject* copy = other->writable();
    if (copy == nullptr) return result;
    copy->assign(inverse, static_cast<ADObject*>(link));
    return 1;
  }
  os_collection* links = other->getAsCollection(inverse);
  if (links == nullptr || links->contains(static_cast<ADObject*>(link))) return result;
  KY_TRACE("...rebuilding inverse link for %s rel %s.", textOr(inverse), oidText);
  ADObject* copy = other->writable();
  os_collection* own = copy != nullptr ? copy->getAsCollection(inverse) : nullptr;
  if (own == nullptr) return result;
  own->insert(static_cast<ADObject*>(link));
  return 1;
}

int ADObject::_verifyOppositeRels() {
  KY_TRACE("ADObject::_verifyOppositeRels");
  KY_ASSERT(!this->isFrozen(nullptr));
  int result = 0;
  forEachLinkRow(this, [&](const ADObject_memberData* row) {
    for (ADObject* link : linksOf(this, row)) {
      // Tested before the cast, since the value of a row is known only as an ADObject.
      if (link->isA("ADLink")) result = _rebuild_inverse(static_cast<ADLink*>(link), row, result);
    }
  });
  KY_TRACE("Exiting _verifyOppositeRels with rc=%d.", result);
  return result;
}
