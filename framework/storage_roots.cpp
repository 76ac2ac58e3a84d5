// Storage roots and segments: the hand-written members of QZCVSegment, QZCVRoot and
// QZCVRootAnchor, the segment budget and the free-space mode.
#include "storage_roots.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

// The free space of an unlimited segment, which keeps no account.
constexpr int32_t kUnlimited = 8388607;
constexpr int kDefaultPresize = 256000;
// What a sized segment keeps back of its budget, besides its anchor text.
constexpr int32_t kKeptBack = 8000;
// A segment comment holds at most 31 characters.
constexpr size_t kCommentSize = 32;
constexpr int kCommentRoom = 30;

enum FreeSpaceMode { kUndecided = -1, kDatabaseFigures = 0, kOwnAccount = 1 };

// Both are decided once per process, at first use.
int presize = 0;
int freeSpaceMode = kUndecided;

// The extent of every class without a storage root. Transient; nobody may fill it.
os_set _emptySet;

using ky_trace::address;
using ky_trace::textOr;

void assertNotFrozen(ADObject* object, int line) {
  if (doAsserts() && object->isFrozen(nullptr)) assertReport("!this->isFrozen()", __FILE__, line);
}

// A persistent object of class T in segment; the database's exception when there is no room.
template <class T, class... Arguments>
T* newIn(os_segment* segment, Arguments... arguments) {
  return new (segment, T::get_os_typespec()) T(arguments...);
}

int currentFreeSpaceMode() {
  if (freeSpaceMode != kUndecided) return freeSpaceMode;
  if (std::getenv("KY_SEGMENT_OSCALC") != nullptr) {
    freeSpaceMode = kDatabaseFigures;
    KY_TRACE("We will use ObjectStore's segment size calculations.");
  } else {
    freeSpaceMode = kOwnAccount;
    KY_TRACE("We will use our own segment size calculations.");
  }
  return freeSpaceMode;
}

// A sized segment starts with the budget less what it keeps back and its anchor text with the
// terminator.
int32_t initialFreeSpace(const char* anchor, int sized) {
  if (sized == 0) return kUnlimited;
  const int32_t anchorBytes = static_cast<int32_t>((anchor != nullptr ? strlen(anchor) : 0) + 1);
  return getPresize() - kKeptBack - anchorBytes;
}

// The reference lives beside the record that holds it.
os_reference* referenceTo(const char* anchor, const void* record) {
  return new (os_segment::of(record), os_reference::get_os_typespec()) os_reference(anchor);
}

const char* nameOfRoot(const QZCVRoot* root) {
  return root != nullptr ? textOr(root->_get_name()) : "*NULL*";
}

// The first segment of the root, other than the current one, with room for size bytes.
QZCVSegment* segmentWithRoom(QZCVRoot* root, int size) {
  os_cursor cursor(root->_get_osrelVSegments());
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* segment = static_cast<QZCVSegment*>(element);
    if (segment != root->_get_currentSegment() && segment->getFreeSpace() >= size) return segment;
  }
  return nullptr;
}

// A class root: one segment, both extent and current one, and with sized != 0 a second,
// sized segment that becomes the current one.
QZCVRoot* newClassRoot(os_database* database, const char* name, int sized) {
  KY_TRACE("Creating new root");
  const int budget = sized * getPresize();
  char* anchor = _createSegment(database, 1, budget);
  if (anchor == nullptr) return nullptr;
  os_segment* segment = os_segment::of(anchor);
  QZCVSegment* first = newIn<QZCVSegment>(segment, static_cast<const char*>(anchor), budget);
  QZCVRoot* root = newIn<QZCVRoot>(segment, name, first, sized);
  database->create_root(name)->set_value(root, QZCVRoot::get_os_typespec());
  if (sized != 0) root->_set_currentSegment(newIn<QZCVSegment>(segment, root, getPresize()));
  return root;
}

bool isNamed(const void* element, const void* tmp_name) {
  const char* name = static_cast<const QZCVRoot*>(element)->_get_name();
  return name != nullptr && strcmp(name, static_cast<const char*>(tmp_name)) == 0;
}

QZCVRoot* rootNamed(const os_set& roots, const char* name) {
  static const os_coll_query& query =
      os_coll_query::create("QZCVRoot*", "!strcmp(name,(char*)tmp_name)", isNamed);
  try {
    return static_cast<QZCVRoot*>(roots.query_pick(query, name));
  } catch (const err_coll_empty&) {
    return nullptr;
  }
}

// A root kept by an anchor lives in the local database, over one unlimited segment of its own.
QZCVRoot* newAnchoredRoot(const char* name) {
  KY_TRACE("Creating a new root %s", name);
  char* anchor = _createSegment(QZCContext::getLocalDB(), 1, 0);
  if (anchor == nullptr) return nullptr;
  os_segment* segment = os_segment::of(anchor);
  QZCVSegment* first = newIn<QZCVSegment>(segment, static_cast<const char*>(anchor), 0);
  QZCVRoot* root = newIn<QZCVRoot>(segment, name, first, 0);
  // A release keeps few roots: a small, unbounded representation.
  root->_get_value().change_rep(8, os_rep(13, static_cast<uint32_t>(-1)));
  return root;
}

bool currentVersionIsFrozen() {
  return currentContext != nullptr && currentContext->isFrozen() != 0;
}

}  // namespace

int getPresize() {
  if (presize != 0) return presize;
  const char* text = std::getenv("KY_SEGMENT_PRESIZE");
  if (text == nullptr || sscanf(text, "%d", &presize) != 1 || presize == 0)
    presize = kDefaultPresize;
  KY_TRACE("Presize value set to %d.", presize);
  return presize;
}

char* _createSegment(os_database* database, int number, int size) {
  KY_TRACE("Entering _createSegment(db,%d,%d)", number, size);
  os_segment* segment = database != nullptr ? database->create_segment() : nullptr;
  if (segment == nullptr) {
    KY_TRACE("Warning: Could not create segment");
    return nullptr;
  }
  char digits[16];
  const uint32_t length = static_cast<uint32_t>(snprintf(digits, sizeof digits, "%d", number)) + 1;
  char* anchor = new (segment, os_typespec::get_char(), length) char[length];
  memcpy(anchor, digits, length);
  KY_TRACE("New segment is %s.", anchor);
  return anchor;
}

// QZCVSegment

QZCVSegment::QZCVSegment(const char* segStr, int sized) {
  KY_ASSERT(segStr);
  freeSpace = initialFreeSpace(segStr, sized);
  segPtr = referenceTo(segStr, this);
}

QZCVSegment::QZCVSegment(QZCVRoot* root, int sized) {
  // Joined first, so that the new segment counts in the root's number of segments.
  if (root != nullptr) _set_osrelVRootId(root);
  const int number =
      root != nullptr ? static_cast<int>(root->_get_osrelVSegments().cardinality()) : 1;
  const char* segStr = _createSegment(os_database::of(this), number, sized);
  KY_ASSERT(segStr);
  freeSpace = initialFreeSpace(segStr, sized);
  segPtr = referenceTo(segStr, this);
  if (root != nullptr) _set_comment(root->_get_name());
}

QZCVSegment::~QZCVSegment() {
  // A record of an aborted transaction: its segment and anchor text go with that transaction.
  if (ADObject::isDiscarding()) return;
  char* anchor = segPtr != nullptr ? static_cast<char*>(segPtr->resolve()) : nullptr;
  os_segment* segment = anchor != nullptr ? os_segment::of(anchor) : nullptr;
  // The clean-up runs while the reference still holds: leaving the root may ask this record
  // for its database segment.
  QZCVSegmentTerm();
  delete segPtr;
  KY_TRACE("About to destroy the segment");
  os_free(anchor);
  if (segment != nullptr) segment->destroy();
  KY_TRACE("Exiting QZCVSegment destructor");
}

QZCVSegment* QZCVSegment::createSegment(os_segment* seg, os_database* database, int, int sized) {
  KY_ASSERT(seg);
  if (seg == nullptr) return nullptr;
  const char* anchor =
      _createSegment(database != nullptr ? database : seg->database_of(), 1, sized);
  return anchor != nullptr ? newIn<QZCVSegment>(seg, anchor, sized) : nullptr;
}

int32_t QZCVSegment::reserve(int size) {
  if (freeSpace != kUnlimited) _set_freeSpace(freeSpace - size);
  KY_TRACE("QZCVSegment::reserve(%d) for %s.", size, nameOfRoot(osrelVRootId));
  KY_TRACE("   size remaining: %d", freeSpace);
  return freeSpace;
}

int32_t QZCVSegment::reclaim(int size) {
  if (freeSpace != kUnlimited) _set_freeSpace(freeSpace + size);
  KY_TRACE("QZCVSegment::reclaim(%d) for %s.", size, nameOfRoot(osrelVRootId));
  KY_TRACE("   size remaining: %d", freeSpace);
  return freeSpace;
}

int32_t QZCVSegment::getFreeSpace() {
  if (freeSpace == kUnlimited) return kUnlimited;
  const bool ownAccount = currentFreeSpaceMode() == kOwnAccount;
  const bool current = osrelVRootId == nullptr || osrelVRootId->_get_currentSegment() == this;
  if (ownAccount || freeSpace <= 0 || !current) return freeSpace;
  const os_segment* segment = getSegment();
  if (segment == nullptr) return freeSpace;
  const int32_t used = static_cast<int32_t>(segment->size() - segment->unused_space());
  KY_TRACE("Current segment has %d bytes.", used);
  const int32_t left = getPresize() - used;
  if (left != freeSpace) _set_freeSpace(left);
  return freeSpace;
}

os_segment* QZCVSegment::getSegment() const {
  const char* tmpStr = segPtr != nullptr ? static_cast<const char*>(segPtr->resolve()) : nullptr;
  KY_ASSERT(tmpStr);
  return tmpStr != nullptr ? os_segment::of(tmpStr) : nullptr;
}

QZCVSegment* QZCVSegment::_segmentOf(int) {
  return this;
}

void QZCVSegment::_set_comment(const char* text) {
  assertNotFrozen(this, __LINE__);
  os_segment* segment = getSegment();
  if (segment == nullptr) return;
  const char* anchor = static_cast<const char*>(segPtr->resolve());
  const size_t room =
      static_cast<size_t>(std::max(0, kCommentRoom - static_cast<int>(strlen(anchor))));
  const size_t taken = std::min(text != nullptr ? strlen(text) : 0, room);
  char comment[kCommentSize];
  snprintf(comment, sizeof comment, "%.*s %s", static_cast<int>(taken), text != nullptr ? text : "",
           anchor);
  segment->set_comment(comment);
}

char* QZCVSegment::_get_comment() const {
  const os_segment* segment = getSegment();
  return segment != nullptr ? const_cast<char*>(segment->get_comment()) : nullptr;
}

int QZCVSegment::collSizeOf(os_collection* pSet) {
  KY_ASSERT(pSet);
  if (pSet == nullptr) return 0;
  return static_cast<int>(pSet->cardinality() * 12u / 47u + 56u);
}

// QZCVRoot

QZCVRoot::QZCVRoot(const char* rootName, QZCVSegment* first, int) {
  // The current segment first: the name is copied into it.
  _set_currentSegment(first);
  _set_extentSegment(first);
  _set_name(rootName);
  if (first == nullptr) return;
  _set_osrelVSegments(first);
  first->_set_comment(rootName);
}

QZCVSegment* QZCVRoot::getSegment(int size) {
  KY_TRACE("QZCVRoot::getSegment(%d) for %s.", size, textOr(name));
  int32_t free = currentSegment != nullptr ? currentSegment->getFreeSpace() : INT32_MIN;
  KY_TRACE("%d bytes left in the segment.", free);
  if (free < size) {
    if (QZCVSegment* reused = segmentWithRoom(this, size)) {
      _set_currentSegment(reused);
      free = reused->getFreeSpace();
      KY_TRACE("Reusing existing segment at 0x%08" PRIxPTR " with %d bytes free.", address(reused),
               free);
    }
  }
  if (free < size) {
    // A fresh budget, used even when size is larger than the whole of it.
    _set_currentSegment(newIn<QZCVSegment>(os_segment::of(this), this, getPresize()));
    KY_TRACE("Current VRoot now has %d segments.", static_cast<int>(osrelVSegments.cardinality()));
  }
  currentSegment->reserve(size);
  KY_TRACE("Exiting getSegment");
  return currentSegment;
}

QZCVSegment* QZCVRoot::_segmentOf(int) {
  return currentSegment;
}

QZCVRoot* QZCVRoot::check_unversionedRoot(const char* rootName, os_database* database) {
  KY_TRACE("QZCVRoot::check_unversionedRoot(%s)", textOr(rootName));
  os_database* where = database != nullptr ? database : db;
  os_database_root* root = where != nullptr ? where->find_root(rootName) : nullptr;
  auto* result =
      root != nullptr ? static_cast<QZCVRoot*>(root->get_value(get_os_typespec())) : nullptr;
  KY_TRACE("Exiting check_unversionedRoot with root=0x%08" PRIxPTR, address(result));
  return result;
}

QZCVRoot* QZCVRoot::get_unversionedRoot(const char* rootName, int sized, os_database* database) {
  KY_TRACE("QZCVRoot::get_unversionedRoot(%s,%d)", textOr(rootName), sized);
  os_database* where = database != nullptr ? database : db;
  QZCVRoot* result = nullptr;
  if (where != nullptr && rootName != nullptr && *rootName != '\0') {
    os_database_root* root = where->find_root(rootName);
    result = root != nullptr ? static_cast<QZCVRoot*>(root->get_value(get_os_typespec()))
                             : newClassRoot(where, rootName, sized);
  }
  KY_TRACE("Exiting get_unversionedRoot with root=0x%08" PRIxPTR, address(result));
  return result;
}

const os_set* QZCVRoot::emptySet() {
  KY_ASSERT(_emptySet.empty());
  return &_emptySet;
}

// QZCVRootAnchor

QZCVRoot* QZCVRootAnchor::check_root(const char* name) {
  KY_ASSERT(name);
  KY_TRACE("QZCVRootAnchor::check_root(%s)", textOr(name));
  QZCVRoot* result = name != nullptr ? rootNamed(roots, name) : nullptr;
  KY_TRACE("Exiting check_root with result=0x%08" PRIxPTR, address(result));
  return result;
}

QZCVRoot* QZCVRootAnchor::find_root(const char* name, int number) {
  KY_ASSERT(name);
  KY_TRACE("QZCVRootAnchor::find_root(%s,%d)", textOr(name), number);
  QZCVRoot* result = name != nullptr ? check_root(name) : nullptr;
  // A frozen object version may read roots but not make them.
  if (result == nullptr && name != nullptr && !currentVersionIsFrozen()) {
    result = newAnchoredRoot(name);
    _set_roots(result);
  }
  KY_TRACE("Exiting find_root with result=0x%08" PRIxPTR, address(result));
  return result;
}
