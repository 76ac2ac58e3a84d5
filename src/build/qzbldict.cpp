// Entries of a build scope: an event to build, the events of the same scope it still waits
// for, and the time a build server took it.
#include <cstring>

#include "owned_sets.h"
#include "palvox_records.h"
#include "qzbscope.h"

using ky_build::deleteOwnedSet;
using ky_build::newOwnedSet;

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
  _set_startTimeStamp(&other.startTimeStamp);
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
  valueSet->insert(event);
}

void QZBuildDictionary::addValueSet(const os_set& events) {
  *valueSet |= events;
}

void QZBuildDictionary::deleteValue(QZBuildEvent* event) {
  valueSet->remove(event);
}

void QZBuildDictionary::setValueSet(const os_set& events) {
  valueSet->assign(events);
}

long QZBuildDictionary::valueCardinality() {
  return static_cast<long>(valueSet->cardinality());
}

QZBuildDictionary& QZBuildDictionary::setStartTimeStamp() {
  os_touch(this);
  startTimeStamp.updateTimeStamp();
  return *this;
}

QZBuildDictionary& QZBuildDictionary::setStartTimeStamp(const QZBTimeStamp& stamp) {
  _set_startTimeStamp(&stamp);
  return *this;
}

// An entry that no longer runs belongs to no server: whichever takes it next reports on it.
QZBuildDictionary& QZBuildDictionary::nullStartTimeStamp() {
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
