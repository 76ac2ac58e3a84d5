// Entries of a build scope: an event to build, the events of the same scope it still waits
// for, and the time a build server took it.
#include <cstring>

#include "owned_sets.h"
#include "palvox_records.h"
#include "qzbscope.h"

using ky_build::deleteOwnedSet;
using ky_build::newOwnedSet;

namespace {

// The scope's index of its entries by state: an entry leaves it before its state changes and
// comes back under its new state after.
class StateChange {
 public:
  explicit StateChange(QZBuildDictionary* entry) : entry_(entry) {
    entry_->_get_backptr()->break_link(entry_, entry_, 0);
  }
  ~StateChange() { entry_->_get_backptr()->make_link(entry_, entry_, 0); }
  StateChange(const StateChange&) = delete;
  StateChange& operator=(const StateChange&) = delete;

 private:
  QZBuildDictionary* entry_;
};

}  // namespace

QZBuildDictionary::QZBuildDictionary() {
  valueSet = newOwnedSet(this, 0);
  buildForTemporaryPurposes = 0;
  key = nullptr;
  takenBy = nullptr;
  startTimeStamp.zeroTimeStamp();
  QZBuildDictionaryInit();
}

QZBuildDictionary::QZBuildDictionary(const QZBuildDictionary& other) : QZBuildDictionary() {
  *this = other;
}

QZBuildDictionary& QZBuildDictionary::operator=(const QZBuildDictionary& other) {
  if (&other == this) return *this;
  setValueSet(*other.valueSet);
  setStartTimeStamp(other.startTimeStamp);
  _set_buildForTemporaryPurposes(other.buildForTemporaryPurposes);
  setTakenBy(other.takenBy);
  _set_key(other.key);
  return *this;
}

QZBuildDictionary::~QZBuildDictionary() {
  if (!ADObject::isDiscarding()) {
    nullStartTimeStamp();
    deleteOwnedSet(this, valueSet);
    os_touch(this);
    valueSet = nullptr;
  }
  QZBuildDictionaryTerm();
}

// An entry keeps its temporary flag while its event stays the same: the scope alone decides
// when an event needed for a temporary input is needed for itself.
QZBuildDictionary& QZBuildDictionary::setKey(QZBuildEvent* event, long temporary) {
  if (key == event) return *this;
  _set_key(event);
  _set_buildForTemporaryPurposes(static_cast<int32_t>(temporary));
  return *this;
}

void QZBuildDictionary::addValue(QZBuildEvent* event) {
  StateChange change(this);
  valueSet->insert(event);
}

void QZBuildDictionary::addValueSet(const os_set& events) {
  StateChange change(this);
  *valueSet |= events;
}

void QZBuildDictionary::deleteValue(QZBuildEvent* event) {
  StateChange change(this);
  valueSet->remove(event);
}

void QZBuildDictionary::setValueSet(const os_set& events) {
  StateChange change(this);
  valueSet->assign(events);
}

long QZBuildDictionary::valueCardinality() {
  return static_cast<long>(valueSet->cardinality());
}

QZBuildDictionary& QZBuildDictionary::setStartTimeStamp() {
  StateChange change(this);
  os_touch(this);
  startTimeStamp.updateTimeStamp();
  return *this;
}

QZBuildDictionary& QZBuildDictionary::setStartTimeStamp(const QZBTimeStamp& stamp) {
  StateChange change(this);
  _set_startTimeStamp(&stamp);
  return *this;
}

// An entry that no longer runs belongs to no server: whichever takes it next reports on it.
QZBuildDictionary& QZBuildDictionary::nullStartTimeStamp() {
  StateChange change(this);
  os_touch(this);
  startTimeStamp.zeroTimeStamp();
  setTakenBy(nullptr);
  return *this;
}

unsigned short QZBuildDictionary::isRunning() {
  return startTimeStamp._get_year() != 0 ? 1 : 0;
}

long QZBuildDictionary::operator==(const QZBuildDictionary& other) const {
  return key == other.key ? 1 : 0;
}

long QZBuildDictionary::operator!=(const QZBuildDictionary& other) const {
  return key != other.key ? 1 : 0;
}

QZBuildDictionary& QZBuildDictionary::setTakenBy(const char* server) {
  _set_takenBy(server);
  return *this;
}

unsigned short QZBuildDictionary::isTakenBy(const char* server) {
  return takenBy != nullptr && server != nullptr && std::strcmp(takenBy, server) == 0 ? 1 : 0;
}

unsigned short entryState(QZBuildDictionary* entry) {
  if (entry->isRunning() != 0) return kEntryRuns;
  return entry->valueCardinality() != 0 ? kEntryWaits : kEntryIdle;
}
