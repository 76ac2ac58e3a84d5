// The information objects of the build graph, and the links between them and their parts,
// whose destruction recomputes the outputs of the event that used them.
#include "objectstore/database.h"
#include "palvox_records.h"
#include "ulvane/asserts.h"

namespace {

void assertPersistent(const void* object, int line) {
  if (doAsserts() && os_segment::of(object) == os_segment::get_transient_segment()) {
    assertReport("os_segment::of(this) != os_segment::get_transient_segment()", __FILE__, line);
  }
}

// The event at the source of the information object's pBE link, found before the link's
// clean-up clears the identifiers that lead to it.
QZBuildEvent* eventOf(ADLink* partLink) {
  ADObject* info = partLink->_get_adSource(nullptr);
  if (info == nullptr) return nullptr;
  if (doAsserts() && !info->isA("QZBuildInfo")) {
    assertReport("pBI->isA(\"QZBuildInfo\")", __FILE__, __LINE__);
  }
  auto* fromEvent = static_cast<ADLink*>(info->get("pBE"));
  return fromEvent != nullptr ? static_cast<QZBuildEvent*>(fromEvent->_get_adSource(nullptr))
                              : nullptr;
}

}  // namespace

// A new object starts at the time of its creation, not at its part's stamp.
QZBuildInfo::QZBuildInfo() {
  assertPersistent(this, __LINE__);
  updatePartTimeStamp();
}

QZBuildInfo& QZBuildInfo::setPartTimeStamp(const QZBTimeStamp& stamp) {
  os_touch(this);
  PartTimeStamp = stamp;
  return *this;
}

void QZBuildInfo::updatePartTimeStamp() {
  os_touch(this);
  PartTimeStamp.updateTimeStamp();
}

TransByInfo2Input::~TransByInfo2Input() {
  QZBuildEvent* event = ADObject::isDiscarding() ? nullptr : eventOf(this);
  TransByInfo2InputTerm();
  if (event != nullptr) event->recalcOutputs();
}

GenInfo2Output::~GenInfo2Output() {
  QZBuildEvent* event = ADObject::isDiscarding() ? nullptr : eventOf(this);
  GenInfo2OutputTerm();
  if (event != nullptr) event->recalcOutputs();
}
