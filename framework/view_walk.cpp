// The view walk and the retrieve record stream. A walk starts at an object with the list of a
// named view type and goes breadth first along the attributes the lists name; each object is
// visited once per view list. Collecting walks gather the objects and their viewed rows into a
// view list, which is then written as records of a retrieve stream.
#include "view_walk.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

#include "brisel/copies.h"
#include "moltrey/dscdf.h"
#include "moltrey/ky_exception.h"
#include "objectstore/collection.h"
#include "qzbtstamp.h"
#include "trace_values.h"
#include "ulvane/trace.h"
#include "yantic/view_definitions.h"

namespace {

constexpr uint32_t kText = DSCDF::kText;

// A null name matches nothing, so view elements and table rows without a name can be passed in
// unchecked; only the expected text must be non-null.
bool named(const char* name, const char* expected) {
  return name != nullptr && strcmp(name, expected) == 0;
}

int compareTexts(void* a, void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Rows that never leave the server through a view, whatever a view definition names.
bool keptOutOfViews(const ADObject_memberData* row) {
  return (row->mask & ky_mask::NOT_IN_VIEWS) != 0;
}

// Compares both low mask bits at once, a stricter test than the one in holdsObjects. Rows that
// pass it are skipped by writeAttributes and written by writeRelationships instead, so both must
// keep using this same test or a row is written twice or not at all.
bool isPlainRelationship(const ADObject_memberData* row) {
  return (row->mask & 3) == ky_mask::RELATIONSHIP;
}

// Only rows that hold persistent objects lead anywhere: following a text or a number as an
// object would read whatever its value points at.
bool holdsObjects(const ADObject_memberData* row) {
  return (row->mask & (ky_mask::RELATIONSHIP | ky_mask::RELOBJ)) != 0;
}

// A pending step of a walk.
struct SavedObj {
  // The list, name and direction are stored with the object because nextStep overwrites those
  // fields of the shared info; without them a queued object would be visited under whatever list
  // came last.
  ADObject* object;
  const DLLViewList* viewList;
  char* viewName;
  int direction;
};

// The steps already taken: one per object and view list.
class DoneObjs : public KYHashTable {
 public:
  // The table must be emptied here, while the overridden disposeOf can still be reached; in the
  // base destructor a virtual call no longer gets to it and the entries would leak.
  ~DoneObjs() override { removeAll(); }

  // Hashes the object alone, so steps for one object under different lists collide and equalsKey
  // separates them. Steps that compare equal have the same object and therefore the same hash,
  // which the table relies on.
  uint32_t hashOf(void* key) override {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<SavedObj*>(key)->object) /
                                 13);
  }
  // The view name and direction take no part in the comparison: a second arrival at the same
  // object with the same list counts as taken, even if it comes under another name.
  int equalsKey(void* a, void* b) override {
    const auto* left = static_cast<SavedObj*>(a);
    const auto* right = static_cast<SavedObj*>(b);
    return left->object == right->object && left->viewList == right->viewList ? 1 : 0;
  }
  void disposeOf(void* element) override { delete static_cast<SavedObj*>(element); }

  // 1 when the step is new, 0 when it was taken before.
  int take(const SavedObj& step) {
    // The table keeps a pointer, so the step is copied to the heap first. An accepted entry
    // belongs to the table, which frees it through disposeOf; a refused duplicate is still ours
    // and is deleted here.
    auto* entry = new SavedObj(step);
    if (add(entry)) return 1;
    delete entry;
    return 0;
  }
};

// The next list that an element gives the objects it reaches: its view type's, else its own.
const DLLViewList* nextListOf(const DLLViewElem* element) {
  // A view type wins even when it has no list: the result is then null and the element's own list
  // is not tried. Callers take null as "do not follow this attribute".
  if (const DLLViewType* type = element->_get_adViewType()) return type->_get_adViewList();
  return element->_get_adViewList();
}

char* viewNameOf(const DLLViewElem* element) {
  const DLLViewType* type = element->_get_adViewType();
  return type != nullptr ? const_cast<char*>(type->_get_adViewName()) : nullptr;
}

const DLLViewElem* elementAt(const RSCollection_Cursor& cursor) {
  return static_cast<const DLLViewElem*>(cursor.element());
}

const DLLViewElem* firstElementNamed(const DLLViewList* list, const char* name) {
  RSCollection_Cursor cursor(list->_get_adViewElem());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    if (named(elementAt(cursor)->_get_adAttribName(), name)) return elementAt(cursor);
  }
  return nullptr;
}

// The callbacks take the row as a plain pointer; nothing writes to a member table through it,
// the tables stay read-only.
ADObject_memberData* memberRow(ADObject* object, const char* name) {
  return const_cast<ADObject_memberData*>(object->attrMetaData(name));
}

// Gives 1 for a row marked LINK_TARGET and 0 for other rows, a missing one included. The value
// travels with the queued step and decides in run which end of a link is the far one.
int directionOf(const ADObject_memberData* row) {
  return row != nullptr && (row->mask & ky_mask::LINK_TARGET) != 0 ? 1 : 0;
}

// One traversal from start to end. Callbacks see its state through info_, whose list, name and
// direction describe the step in hand; the queues and the record of steps taken live only as long
// as this object, so a new Walk remembers nothing of an earlier one.
class Walk {
 public:
  explicit Walk(ViewWalkerInfo* info) : info_(info) {}

  KYException* run(ADObject* start);

 private:
  // A link is followed to its ends before it is visited as an object itself.
  void queueLinkEnds(ADObject* link, const char* far, const char* near);
  // Visits the object; false when a callback stopped the walk.
  bool visit(ADObject* object, bool isLink, const char* far, const char* near);
  void queueValue(const ADObject_memberData* row, void* value, const DLLViewList* next);
  bool nextStep();

  ViewWalkerInfo* info_;
  ADObject* current_ = nullptr;
  // Tells a link met for the first time from one that comes back out of links_. Without it a
  // returning link would have its ends queued again and never be visited.
  bool fromLinkList_ = false;
  std::deque<SavedObj> main_;
  std::deque<SavedObj> links_;
  DoneObjs done_;
};

// Links pass through the loop twice: first queueLinkEnds puts them aside, then, once they return
// from links_, they are visited like other objects. A link may be put aside several times when it
// is reached by several paths; take then lets only the first visit per list through, which also
// ends walks over cyclic data.
KYException* Walk::run(ADObject* start) {
  current_ = start;
  do {
    const bool isLink = current_->isA("ADLink") != 0;
    // With direction 1 the far end is adTarget, with 0 it is adSource. The step put aside for a
    // link keeps the direction, so the same ends come out when the link returns.
    const char* far = info_->direction != 0 ? "adTarget" : "adSource";
    const char* near = info_->direction != 0 ? "adSource" : "adTarget";
    if (isLink && !fromLinkList_) {
      queueLinkEnds(current_, far, near);
    } else if (done_.take(SavedObj{current_, info_->currentViewList, nullptr, 0}) &&
               !visit(current_, isLink, far, near)) {
      KY_TRACE("Exit: ViewWalker1(w/error)");
      // The walk never sets the result itself. A callback that returns 0 has to leave its
      // exception in info_->result beforehand, as that is all the caller gets to see.
      return info_->result;
    }
  } while (nextStep());
  KY_TRACE("Exit: ViewWalker1(NULL)");
  return nullptr;
}

void Walk::queueLinkEnds(ADObject* link, const char* far, const char* near) {
  const DLLViewList* list = info_->currentViewList;
  auto* farEnd = static_cast<ADObject*>(link->get(far));
  if (farEnd != nullptr) {
    // A list that names the far end also filters links: if that end leads to no list, or is not of
    // the class the list is for, the link is dropped with both its ends. A link whose far end is
    // null or unnamed in the list is kept.
    if (const DLLViewElem* element = firstElementNamed(list, far)) {
      const DLLViewList* next = nextListOf(element);
      if (next == nullptr || !farEnd->isA(next->_get_adClassName())) return;
    }
  }
  // Put at the front, so the link set aside last is the first to return. It keeps the current
  // list, because its own attributes are read under that list and not under those of its ends.
  links_.push_front(SavedObj{link, list, nullptr, info_->direction});
  RSCollection_Cursor cursor(list->_get_adViewElem());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const DLLViewElem* element = elementAt(cursor);
    const char* name = element->_get_adAttribName();
    if (!named(name, far) && !named(name, near)) continue;
    auto* end = static_cast<ADObject*>(link->get(name));
    if (end == nullptr) continue;
    const DLLViewList* next = nextListOf(element);
    if (next == nullptr) {
      fputs("AHHHHHHHHHHH!\n", stdout);
      continue;
    }
    main_.push_back(
        SavedObj{end, next, viewNameOf(element), directionOf(link->attrMetaData(name))});
  }
}

// The object callback runs before any attribute callback, and collectAttribute depends on this: it
// can add a row only to an object that collectObject has already entered in the list.
bool Walk::visit(ADObject* object, bool isLink, const char* far, const char* near) {
  const DLLViewList* list = info_->currentViewList;
  info_->listHasElements = list->_get_adViewElem().isEmpty() ? 0 : 1;
  if (info_->objectCallback != nullptr && info_->objectCallback(object, info_) == 0) return false;
  RSCollection_Cursor cursor(list->_get_adViewElem());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const DLLViewElem* element = elementAt(cursor);
    const char* name = element->_get_adAttribName();
    ADObject_memberData* row = memberRow(object, name);
    // A list may name attributes that this object's class does not have; these are passed over
    // without a callback.
    if (row == nullptr) continue;
    if (info_->attributeCallback != nullptr && info_->attributeCallback(object, row, info_) == 0) {
      return false;
    }
    // queueLinkEnds has already queued the ends of a link. The attribute callback above still gets
    // their rows, so a collecting walk records them.
    if (isLink && (named(name, far) || named(name, near))) continue;
    const DLLViewList* next = nextListOf(element);
    if (next == nullptr) continue;
    // The name stays in info_ for the following elements too: one that has its own list but no
    // view type queues its objects under the name set last.
    if (char* viewName = viewNameOf(element)) info_->currentViewName = viewName;
    if (holdsObjects(row)) queueValue(row, object->get(name), next);
  }
  return true;
}

// The elements of a collection are queued from its last to its first.
void Walk::queueValue(const ADObject_memberData* row, void* value, const DLLViewList* next) {
  // For a single-valued row the value is the object itself; for a COLLECTION row it is the
  // os_collection that holds the objects. The mask has to be tested before the cast, since the
  // pointer does not show which one it is.
  if (value == nullptr) return;
  const int direction = directionOf(row);
  if ((row->mask & ky_mask::COLLECTION) == 0) {
    main_.push_back(
        SavedObj{static_cast<ADObject*>(value), next, info_->currentViewName, direction});
    return;
  }
  os_cursor cursor(*static_cast<os_collection*>(value));
  for (void* element = cursor.last(); cursor.more(); element = cursor.previous()) {
    main_.push_back(
        SavedObj{static_cast<ADObject*>(element), next, info_->currentViewName, direction});
  }
}

// Links wait until main_ is empty, so a link is visited only after its ends and everything reached
// from them. An object queued by a link's visit again goes ahead of the links still waiting.
// Returns false once both queues are empty.
bool Walk::nextStep() {
  std::deque<SavedObj>* queue = !main_.empty() ? &main_ : &links_;
  if (queue->empty()) return false;
  fromLinkList_ = queue == &links_;
  // Copied rather than referenced, because pop_front destroys the front entry before its fields
  // are read.
  const SavedObj step = queue->front();
  queue->pop_front();
  current_ = step.object;
  info_->currentViewList = step.viewList;
  info_->currentViewName = step.viewName;
  info_->direction = step.direction;
  return true;
}

// The collecting callbacks of a view list; the user data is where the list goes.
int collectObject(ADObject* object, ViewWalkerInfo* info) {
  KY_TRACE("Processing object '%s'", ky_trace::textOr(object->classOf()));
  auto** list = static_cast<ViewList**>(info->userData);
  if (*list == nullptr) *list = new ViewList;
  ViewObject* viewObject = (*list)->AddObject(object);
  if (info->currentViewName != nullptr) viewObject->AddViewType(info->currentViewName);
  return 1;
}

// Rows kept out of views are left out here, not by the walk: a walker with callbacks of its
// own still sees them, while no retrieve stream ever carries them.
bool collected(ADObject* object, const ADObject_memberData* row) {
  const uint32_t mask = row->mask;
  if (keptOutOfViews(row) || (mask & ky_mask::RELOBJ) != 0) return false;
  // Of the rows with OWN_DATA, only texts and octets are collected. The comparison is exact, so
  // "char*" without the blank would not pass.
  if ((mask & ky_mask::OWN_DATA) != 0 && !named(row->typeName, "char *") &&
      !named(row->typeName, "octet")) {
    return false;
  }
  // A part's adName is left out because BuildCDFKeys already writes it as "fullName".
  return !(object->isA("KYPart") && named(row->memberName, "adName"));
}

// Returns 1 for rows it leaves out as well: 0 would stop the whole walk, while such a row, a
// RELOBJ one for instance, may still lead to further objects.
int collectAttribute(ADObject* object, ADObject_memberData* row, ViewWalkerInfo* info) {
  KY_TRACE("    Attribute '%s'", ky_trace::textOr(row->memberName));
  auto** list = static_cast<ViewList**>(info->userData);
  if (*list != nullptr && collected(object, row)) (*list)->AddAttribute(object, row);
  return 1;
}

char* identifierText(ADObject* object) {
  return ADObject::OIDasString(object->_get_OID());
}

void buildText(DSCDF* stream, char type, char flag, const char* name, const char* value) {
  stream->Build(type, flag, name, value, kText);
}

// The conversions' buffers: process-wide, overwritten by the next conversion.
char valueBuffer[256];
// Separate from valueBuffer, so converting a sequence element does not overwrite a text that
// ValueToString has just returned.
char sequenceBuffer[256];
char noText[] = "";

template <typename... Args>
char* formatted(char* buffer, size_t size, const char* format, Args... args) {
  snprintf(buffer, size, format, args...);
  return buffer;
}

// Small values travel inside the pointer instead of behind it: a pointer holding 7 gives 7. The
// pointer must not be dereferenced for these types, and a null one simply means 0.
int32_t numberOf(void* value) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
}

}  // namespace

// View objects and lists

ViewObject::ViewObject(ADObject* object) : object_(object), viewTypes_(compareTexts) {}

void ViewObject::AddAttribute(ADObject_memberData* row) {
  if (attributes_.add(row) && isPlainRelationship(row)) {
    hasRelationships_ = 1;
  }
}

// Removes the first row of that name and returns at once, so the cursor is not moved on after its
// element has gone.
void ViewObject::RemoveAttribute(char* name) {
  RSCollection_Cursor cursor(attributes_);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    if (named(static_cast<ADObject_memberData*>(cursor.element())->memberName, name)) {
      attributes_.removeAt(&cursor);
      return;
    }
  }
}

void ViewObject::AddViewType(char* name) {
  if (name != nullptr) viewTypes_.add(name);
}

DSCDF* ViewObject::GenerateCDF(DSCDF*) {
  return nullptr;
}

ViewList::~ViewList() {
  removeAll();
}

void* ViewList::keyOf(void* element) {
  return static_cast<ViewObject*>(element)->object();
}

void ViewList::disposeOf(void* element) {
  delete static_cast<ViewObject*>(element);
}

// Adding an object twice gives the ViewObject of the first time, with its rows and view names
// intact. The list owns it and deletes it through disposeOf, so callers must not.
ViewObject* ViewList::AddObject(ADObject* object) {
  if (ViewObject* found = FindObject(object)) return found;
  auto* viewObject = new ViewObject(object);
  add(viewObject);
  return viewObject;
}

// Null means the object is not in the view; the writers below use this as their test of what the
// client receives.
ViewObject* ViewList::FindObject(ADObject* object) {
  return static_cast<ViewObject*>(findByKey(object));
}

// The ViewObject is deleted along with its entry, so pointers obtained earlier from AddObject or
// FindObject must not be used afterwards.
void ViewList::RemoveObject(ADObject* object) {
  delete static_cast<ViewObject*>(removeByKey(object));
}

void ViewList::RemoveObject(ViewObject* viewObject) {
  delete static_cast<ViewObject*>(removeByValue(viewObject));
}

// Never enters a new object: the row is dropped and null returned when the object has not been
// added first.
ViewObject* ViewList::AddAttribute(ADObject* object, ADObject_memberData* row) {
  ViewObject* viewObject = FindObject(object);
  if (viewObject != nullptr) viewObject->AddAttribute(row);
  return viewObject;
}

ViewObject* ViewList::AddViewType(ADObject* object, char* name) {
  ViewObject* viewObject = FindObject(object);
  if (viewObject != nullptr) viewObject->AddViewType(name);
  return viewObject;
}

namespace {

// The ordered collection of the link's source (or else its target) that holds the link.
os_collection* orderedHolderOf(ADObject* link) {
  // The inverse name in the link's end row says which attribute of the holder lists the link. The
  // first end with an ORDERED inverse decides: if its collection is missing or lacks the link, the
  // result is null and the other end is not tried.
  for (const char* end : {"adSource", "adTarget"}) {
    const ADObject_memberData* endRow = link->attrMetaData(end);
    auto* holder = static_cast<ADObject*>(link->get(end));
    if (endRow == nullptr || holder == nullptr) continue;
    const ADObject_memberData* row = holder->attrMetaData(endRow->inverseName);
    if (row == nullptr || (row->mask & ky_mask::ORDERED) == 0) continue;
    auto* collection = static_cast<os_collection*>(holder->get(endRow->inverseName));
    return collection != nullptr && collection->contains(link) ? collection : nullptr;
  }
  return nullptr;
}

// Where the link stands among the links the client already has: the earlier links it does
// not have, then the nearest one it has ("0" at the start).
void writePosition(DSCDF* stream, ViewList* list, ADObject* link) {
  os_collection* holder = orderedHolderOf(link);
  if (holder == nullptr) return;
  // Goes backwards from the link. With links A, B, C, D in order, D being written and only A in
  // the view, the records are C, B, A and the loop stops there. If A were missing too, "0" would
  // follow; a link at position 0 gets "0" alone.
  for (int32_t position = holder->position_of(link) - 1; position >= 0; --position) {
    auto* earlier = static_cast<ADObject*>(holder->retrieve(static_cast<uint32_t>(position)));
    buildText(stream, 5, 0, "relPosn", identifierText(earlier));
    if (list->FindObject(earlier) != nullptr) return;
  }
  buildText(stream, 5, 0, "relPosn", "0");
}

void writeSequence(DSCDF* stream, char flag, ADObject* object, const ADObject_memberData* row) {
  auto* sequence = static_cast<ADObject_sequence*>(object->get(row->memberName));
  // A missing or empty sequence writes nothing at all, not even the BEGIN_SEQUENCE and
  // END_SEQUENCE pair.
  if (sequence == nullptr || sequence->length <= 0) return;
  auto** elements = static_cast<char**>(sequence->data);
  buildText(stream, 6, flag, "BEGIN_SEQUENCE", row->memberName);
  for (int32_t i = 0; i < sequence->length; ++i) {
    unsigned long length = kText;
    char* text = SequenceValueToString(&elements[i], const_cast<char*>(row->typeName), &length);
    stream->Build(6, flag, row->memberName, text, static_cast<uint32_t>(length));
  }
  buildText(stream, 6, flag, "END_SEQUENCE", row->memberName);
}

void writeAttributes(DSCDF* stream, ViewObject* viewObject, int keyMode, char flag) {
  ADObject* object = viewObject->object();
  RSCollection_Cursor cursor(viewObject->attributes());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const auto* row = static_cast<const ADObject_memberData*>(cursor.element());
    if (isPlainRelationship(row)) continue;
    if (keyMode == 2 && named(row->memberName, "commonVersions")) continue;
    // Octet sequences are the exception: they go out below as a single record whose length is the
    // byte count, not as one record per element.
    if ((row->mask & ky_mask::SEQUENCE) != 0 && !named(row->typeName, "octet")) {
      writeSequence(stream, flag, object, row);
      continue;
    }
    unsigned long length = kText;
    char* text = object->GetAttributeAsStr(const_cast<char*>(row->memberName), &length);
    stream->Build(6, flag, row->memberName, text, static_cast<uint32_t>(length));
  }
}

void writeViewObject(DSCDF* stream, ViewList* list, ViewObject* viewObject, int keyMode,
                     char flag) {
  ADObject* object = viewObject->object();
  object->BuildCDFKeys(stream, keyMode, flag);
  const bool isLink = object->isA("ADLink") != 0;
  if (isLink) writePosition(stream, list, object);
  RSCollection_Cursor names(viewObject->viewTypes());
  for (names.setToFirst(); names.isValid(); names.setToNext()) {
    buildText(stream, 5, 0, "viewType", static_cast<const char*>(names.element()));
  }
  if (isLink) {
    for (const char* end : {"adSource", "adTarget"}) {
      if (auto* endObject = static_cast<ADObject*>(object->get(end))) {
        // Adding 1 sets the low bit of the key mode (0 becomes 1, 2 becomes 3), by which
        // BuildCDFKeys knows a link's end: it then writes record type 9 and omits the component.
        endObject->BuildCDFKeys(stream, keyMode + 1, 0);
      }
    }
  }
  writeAttributes(stream, viewObject, keyMode, flag);
}

// The relationships among the objects of the view, named by identifier.
void writeRelationships(DSCDF* stream, ViewList* list, ViewObject* viewObject, int keyMode) {
  ADObject* object = viewObject->object();
  object->BuildCDFKeys(stream, keyMode, 2);
  RSCollection_Cursor cursor(viewObject->attributes());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const auto* row = static_cast<const ADObject_memberData*>(cursor.element());
    if (!isPlainRelationship(row)) continue;
    void* value = object->get(row->memberName);
    if (value == nullptr) continue;
    // Rows of these two kinds hold the related object directly, all others a collection. In both
    // cases a related object outside the view list is left out, so the stream names no identifier
    // whose object it does not carry.
    if ((row->mask & (ky_mask::MANY_TO_ONE | ky_mask::ONE_TO_ONE)) != 0) {
      auto* related = static_cast<ADObject*>(value);
      if (list->FindObject(related))
        buildText(stream, 6, 2, row->memberName, identifierText(related));
      continue;
    }
    os_cursor elements(*static_cast<os_collection*>(value));
    for (void* element = elements.first(); elements.more(); element = elements.next()) {
      auto* related = static_cast<ADObject*>(element);
      if (list->FindObject(related))
        buildText(stream, 6, 2, row->memberName, identifierText(related));
    }
  }
}

}  // namespace

// An empty list returns the stream untouched, which may be null. Mode 0 gives key mode 0 and flag
// 2, mode 1 gives key mode 2 and flag 1, any other mode key mode 0 and flag 1. Key modes stay even
// here because the low bit is reserved for link ends.
DSCDF* ViewList::GenerateCDF(DSCDF* stream, int mode) {
  if (isEmpty()) return stream;
  const int keyMode = mode == 1 ? 2 : 0;
  const char flag = mode == 0 ? 2 : 1;
  // The header is written only for a stream created here, which the caller then owns. A stream
  // passed in gets just another type 2 record, so several view lists can share one header.
  if (stream == nullptr) {
    stream = new DSCDF;
    stream->BuildFunctionCall("retrieve", 0);
    buildText(stream, 11, 0, "Version", ADObject::getVersionContext());
    buildText(stream, 16, 0, nullptr, nullptr);
    buildText(stream, 17, 2, nullptr, nullptr);
  }
  buildText(stream, 2, 2, nullptr, nullptr);
  for (void* element = first(); element != nullptr; element = next()) {
    writeViewObject(stream, this, static_cast<ViewObject*>(element), keyMode, flag);
  }
  // A second pass, so that the record of each object a relationship names is already in the stream
  // before the relationship refers to it.
  for (void* element = first(); element != nullptr; element = next()) {
    auto* viewObject = static_cast<ViewObject*>(element);
    if (viewObject->hasRelationships()) writeRelationships(stream, this, viewObject, keyMode);
  }
  return stream;
}

// The walk

KYException* ADObject::ViewWalker(char* viewName, int (*objectCallback)(ADObject*, ViewWalkerInfo*),
                                  int (*attributeCallback)(ADObject*, ADObject_memberData*,
                                                           ViewWalkerInfo*),
                                  void* userData) {
  KY_TRACE("Enter: ViewWalker");
  const DLLViewType* type = DLLViewType::find(viewName);
  if (type == nullptr || type->_get_adViewList() == nullptr) {
    KY_TRACE("Bad Viewtype!!! %s", ky_trace::textOr(viewName));
    // The exception is returned, not thrown, and the caller has to delete it, as BuildCDF does.
    return new KYException("ViewWalker", 2338, viewName != nullptr ? viewName : "");
  }
  // The info lives in this frame, so a callback may read and change it during the walk but must
  // not keep its address.
  ViewWalkerInfo info{userData, nullptr, objectCallback,   type->_get_adViewList(), viewName,
                      1,        1,       attributeCallback};
  KY_TRACE("Exit: ViewWalker");
  return ViewWalker1(&info);
}

// The info must come with a non-null currentViewList, which the walk reads without a check. The
// walk also moves the list, name and direction along, so they describe the last step afterwards
// and need resetting before the info is used again.
KYException* ADObject::ViewWalker1(ViewWalkerInfo* info) {
  KY_TRACE("Enter: ViewWalker1");
  return Walk(info).run(this);
}

// The pointer has to be null before the walk, since collectObject creates a list only then. The
// finished list belongs to the caller; after an unknown view type it stays null and the exception
// is returned.
KYException* ADObject::CalcViewList(char* viewName, ViewList** list) {
  *list = nullptr;
  return ViewWalker(viewName, collectObject, collectAttribute, list);
}

// Without a view type nothing is written and the stream comes back as it was given.
DSCDF* ADObject::BuildCDF(char* viewName, DSCDF* stream, int mode) {
  ViewList* list = nullptr;
  // The collecting callbacks never stop a walk, so the only exception possible here is that for a
  // bad view type. It is discarded, and the null list below stands for it.
  delete CalcViewList(viewName, &list);
  if (list == nullptr) return stream;
  stream = list->GenerateCDF(stream, mode);
  delete list;
  return stream;
}

// A part's keys also carry its name and component; what its latest version and its check-out
// record say is written by the parts library, which alone knows them.
DSCDF* ADObject::BuildCDFKeys(DSCDF* stream, int keyMode, int flag) {
  const bool isPart = isA("KYPart") != 0;
  // An odd key mode takes precedence over the class: an object written as a link's end gets 9 even
  // if it is itself a link. Otherwise links get 7 and other objects 3.
  const char type = (keyMode & 1) != 0 ? 9 : (isA("ADLink") ? 7 : 3);
  buildText(stream, type, static_cast<char>(flag), classOf(), nullptr);
  buildText(stream, 5, 0, "key", identifierText(this));
  if (isPart) buildText(stream, 5, 0, "fullName", static_cast<const char*>(get("adName")));
  if (isPart && (keyMode & 1) == 0) {
    buildText(stream, 5, 0, "component", static_cast<const char*>(get("component")));
  }
  return stream;
}

// Meant to be called once per object, passing the returned stream back in: the first call, with
// null, writes the header and later ones add only their object's records. The version text is
// therefore used in the first call alone.
DSCDF* ADObject::BuildCDFUpdateKeys(DSCDF* stream, char* versionText, char* tempKey, int flag) {
  if (stream == nullptr) {
    stream = new DSCDF;
    buildText(stream, 1, 0, "updateKeys", nullptr);
    buildText(stream, 11, 0, "Version", versionText);
    buildText(stream, 16, 0, nullptr, nullptr);
    buildText(stream, 17, 2, nullptr, nullptr);
    buildText(stream, 2, 2, "updateKeysCDF", nullptr);
  }
  buildText(stream, 3, static_cast<char>(flag), classOf(), nullptr);
  if (tempKey != nullptr && *tempKey != '\0') buildText(stream, 4, 0, "temp_key", tempKey);
  buildText(stream, 5, 0, "key", identifierText(this));
  return stream;
}

// Values as text

char* ADObject::GetAttributeAsStr(char* name, unsigned long* length) {
  *length = kText;
  const ADObject_memberData* row = attrMetaData(name);
  // An unknown name and a row kept out of views both give the empty text, so this check holds even
  // for callers that do not come through a collected view list.
  if (row == nullptr || keptOutOfViews(row)) return noText;
  char* typeName = const_cast<char*>(row->typeName);
  if (named(typeName, "octet") && (row->mask & ky_mask::SEQUENCE) != 0) {
    return SequenceValueToString(get(name), typeName, length);
  }
  return ValueToString(get(name), typeName, length);
}

// Types the tables do not list (objects, identifiers) give the empty text, never the text of
// an earlier conversion.
char* ADObject::ValueToString(void* value, char* typeName, unsigned long* length) {
  // Texts built here last until the next conversion; "char *" values are instead returned as they
  // are, so the result can be null and belongs to the object.
  char* buffer = valueBuffer;
  const size_t size = sizeof(valueBuffer);
  *length = kText;
  if (named(typeName, "char")) {
    buffer[0] = static_cast<char>(numberOf(value));
    buffer[1] = '\0';
    *length = 1;
    return buffer;
  }
  if (named(typeName, "char *")) return static_cast<char*>(value);
  if (named(typeName, "int") || named(typeName, "long")) {
    return formatted(buffer, size, "%d", numberOf(value));
  }
  if (named(typeName, "short")) {
    // Only the low 16 bits count: 65535 in the pointer reads as -1 here, while "unsigned short"
    // below gives 65535. The octet case does the same with 8 bits, so 200 becomes -56.
    return formatted(buffer, size, "%d", static_cast<int>(static_cast<int16_t>(numberOf(value))));
  }
  if (named(typeName, "unsigned long")) {
    return formatted(buffer, size, "%u", static_cast<uint32_t>(numberOf(value)));
  }
  if (named(typeName, "unsigned short")) {
    return formatted(buffer, size, "%u", unsigned{static_cast<uint16_t>(numberOf(value))});
  }
  if (named(typeName, "octet")) {
    return formatted(buffer, size, "%d", static_cast<int>(static_cast<int8_t>(numberOf(value))));
  }
  // Floats, doubles and time stamps are passed by address, unlike the integers above, so null has
  // to be ruled out; it falls through to the empty text.
  if (named(typeName, "float") && value != nullptr) {
    return formatted(buffer, size, "%f", static_cast<double>(*static_cast<float*>(value)));
  }
  if (named(typeName, "double") && value != nullptr) {
    return formatted(buffer, size, " %lf", *static_cast<double*>(value));
  }
  if (named(typeName, "QZBTimeStamp") && value != nullptr) {
    // showToBuffer is given no size and cannot stop at the buffer's end, so the fit is enforced
    // when compiling.
    static_assert(sizeof(valueBuffer) >= kTimeStampDisplaySize, "a stamp's text must fit");
    static_cast<const QZBTimeStamp*>(value)->showToBuffer(buffer);
    return buffer;
  }
  return noText;
}

// Unlike ValueToString, this takes the address of an element, so integers are read through the
// pointer as well. Only for "octet" is the argument the whole sequence.
char* SequenceValueToString(void* element, char* typeName, unsigned long* length) {
  char* buffer = sequenceBuffer;
  const size_t size = sizeof(sequenceBuffer);
  *length = kText;
  if (named(typeName, "octet")) {
    const auto* block = static_cast<const ADObject_sequence*>(element);
    if (block == nullptr) {
      *length = 0;
      return nullptr;
    }
    *length = block->length > 0 ? static_cast<unsigned long>(block->length) : 0;
    return static_cast<char*>(block->data);
  }
  // Comes after the octet case on purpose, because a null octet block has to report length 0
  // instead of the text marker.
  if (element == nullptr) return noText;
  if (named(typeName, "char")) {
    buffer[0] = *static_cast<char*>(element);
    buffer[1] = '\0';
    *length = 1;
    return buffer;
  }
  if (named(typeName, "char *")) return *static_cast<char**>(element);
  if (named(typeName, "int") || named(typeName, "long")) {
    return formatted(buffer, size, "%d", *static_cast<int32_t*>(element));
  }
  if (named(typeName, "short")) {
    return formatted(buffer, size, "%d", int{*static_cast<int16_t*>(element)});
  }
  if (named(typeName, "unsigned long")) {
    return formatted(buffer, size, "%u", *static_cast<uint32_t*>(element));
  }
  if (named(typeName, "unsigned short")) {
    return formatted(buffer, size, "%u", unsigned{*static_cast<uint16_t*>(element)});
  }
  if (named(typeName, "float")) {
    return formatted(buffer, size, "%f", static_cast<double>(*static_cast<float*>(element)));
  }
  if (named(typeName, "double"))
    return formatted(buffer, size, "%lf", *static_cast<double*>(element));
  return noText;
}
