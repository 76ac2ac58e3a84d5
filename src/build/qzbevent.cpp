// Build events: the hand-written members of the event and of its versions. The record layer
// comes from the record generator.
#include <unordered_set>

#include "brisel/context.h"
#include "constraints.h"
#include "gorvik/bulk.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "tavrix_records.h"

namespace {

os_set& newTransientSet() {
  return os_set::create(os_database::get_transient_database());
}

}  // namespace

QZBuildEvent::QZBuildEvent() {
  _set_typeName("QZBuildEvent");
  QZBuildEventInit();
}

os_set& QZBuildEvent::getGeneratesInfo() {
  os_set& infos = newTransientSet();
  for (void* element : _get_generates().elements()) {
    if (ADObject* info = static_cast<ADLink*>(element)->_get_adTarget(nullptr)) infos.insert(info);
  }
  return infos;
}

os_set& QZBuildEvent::answerOutputBuildObjects() {
  os_set& outputs = newTransientSet();
  os_set& infos = getGeneratesInfo();
  for (void* element : infos.elements()) {
    GenInfo2Output* link = static_cast<QZBGeneratesInfo*>(element)->_get_pOutput();
    if (ADObject* part = link != nullptr ? link->_get_adTarget(nullptr) : nullptr) {
      outputs.insert(part);
    }
  }
  delete &infos;
  return outputs;
}

void QZBuildEvent::recalcOutputs() {
  os_set& outputs = answerOutputBuildObjects();
  for (void* element : outputs.elements()) {
    KYVersionClass* version = static_cast<KYPart*>(element)->latestVersion(nullptr);
    if (version != nullptr) static_cast<QZCVersion*>(version)->recalcBuildStatus();
  }
  delete &outputs;
}

// A stale event runs at its next build whatever the stamps say; its outputs are marked changed
// so that what they feed is built after it.
void QZBuildEvent::makeMeStale() {
  _set_staleIndicatorFlag(1);
  os_set& outputs = answerOutputBuildObjects();
  for (void* element : outputs.elements()) static_cast<KYPart*>(element)->update(1);
  delete &outputs;
}

char* QZBuildEvent::getTimeStamp() {
  return _get_beTS();
}

char* QZBuildEvent_version::_get_builder() const {
  return osrelBuilderId != nullptr ? osrelBuilderId->_get_description() : nullptr;
}

// An unknown description keeps the builder the version has.
void QZBuildEvent_version::_set_builder(const char* description) {
  if (description == nullptr || *description == '\0') {
    _set_osrelBuilderId(nullptr);
    return;
  }
  QZCRelease* release = currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr;
  QZCBuilder* builder =
      release != nullptr ? QZCBuilder::getByDescriptionAndRelease(description, release) : nullptr;
  if (builder == nullptr) {
    LogConstraint(1674, description, release != nullptr ? release->_get_name() : "");
    ++constraintErrorCount;
    return;
  }
  _set_osrelBuilderId(builder);
}

// Valid until the next call: the previous block is freed then.
ADObject_sequence* QZBuildEvent_version::_get_builderMsgs() const {
  static ADObject_sequence messages = {0, nullptr};
  if (messages.length != 0) delete[] static_cast<char*>(messages.data);
  messages.length = 0;
  messages.data = &messages;
  if (pBuilderMsgs == nullptr) return &messages;
  int32_t length = 0;
  char* block = pBuilderMsgs->asMemory(&length, nullptr, 0);
  if (block != nullptr && length > 0) {
    messages.length = length;
    messages.data = block;
  } else {
    delete[] block;
  }
  return &messages;
}

// The messages a predecessor shares stay with it: only a listing of this version's own goes.
void QZBuildEvent_version::_set_builderMsgs(const ADObject_sequence* sequence) {
  QzvBulk* old = pBuilderMsgs;
  auto* previous = static_cast<QZBuildEvent_version*>(_get_osrelPreviousId());
  _set_pBuilderMsgs(nullptr);
  if (old != nullptr && (previous == nullptr || previous->pBuilderMsgs != old)) {
    QzvBulk::release(old);
  }
  if (sequence == nullptr || sequence->length <= 0) return;
  QzvBulk* fresh = QzvBulk::create();
  if (fresh == nullptr) return;
  if (fresh->fromMemory(sequence->length, static_cast<const char*>(sequence->data)) != 0) {
    QzvBulk::release(fresh);
    return;
  }
  _set_pBuilderMsgs(fresh);
}

// The dictionary entry's key names the event; the event keeps nothing of it.
QZBuildDictionary* QZBuildEvent_version::_get_osrelBuildDict() const {
  return nullptr;
}

void QZBuildEvent_version::_set_osrelBuildDict(QZBuildDictionary*) {}
