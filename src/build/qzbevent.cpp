// Build events: the hand-written members of the event and of its versions. The record layer
// comes from the record generator.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "brisel/clock.h"
#include "brisel/context.h"
#include "constraints.h"
#include "event_sets.h"
#include "gorvik/bulk.h"
#include "graph_walk.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "transient_sets.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

namespace {

using ky_text::putField;
using ky_trace::textOr;

using ky_event::inputOf;
using ky_event::newTransientSet;
using ky_event::outputOf;
using ky_event::taken;

// The input information objects of the set with the flag; the set is deleted.
os_set& withIncludeFlag(os_set& infos, int32_t flag) {
  os_set& kept = newTransientSet();
  for (auto* info : taken<QZBTransformedByInfo>(infos)) {
    if (info->_get_includeFlag() == flag) kept.insert(info);
  }
  return kept;
}

// The parts the input information objects lead to; the set is deleted.
os_set& inputsOf(os_set& infos) {
  os_set& parts = newTransientSet();
  for (auto* info : taken<QZBTransformedByInfo>(infos)) {
    if (KYPart* part = inputOf(info, nullptr)) parts.insert(part);
  }
  return parts;
}

QZBTransformedByInfo* firstLeadingTo(os_set& infos, KYPart* part, QZCOVersion* ov) {
  QZBTransformedByInfo* found = nullptr;
  for (auto* info : taken<QZBTransformedByInfo>(infos)) {
    if (found == nullptr && part != nullptr && inputOf(info, ov) == part) found = info;
  }
  return found;
}

// The events that read the outputs of the event, in the order of its outputs.
std::vector<QZBuildEvent*> consumersOf(QZBuildEvent* event) {
  std::vector<QZBuildEvent*> consumers;
  for (auto* output : taken<KYPart>(event->answerOutputBuildObjects())) {
    for (auto* consumer : taken<QZBuildEvent>(output->answerTransformedByBuildEvents())) {
      consumers.push_back(consumer);
    }
  }
  return consumers;
}

std::vector<QZBuildEvent*> ancestorsOf(QZBuildEvent* event) {
  return taken<QZBuildEvent>(event->immediateAncestors());
}

void deleteInCurrentVersion(ADObject* object) {
  delete object->materialize(nullptr, 0);
}

const OIDstructure& idOf(ADObject* object) {
  return object->_get_OID()->OID;
}

// A new persistent object of class T made from its transfer record.
template <class T, class Record>
T* fromRecord(Record* record) {
  os_segment* segment = T::segmentOf(static_cast<int>(sizeof(T)))->getSegment();
  return new (segment, T::get_os_typespec()) T(record);
}

// The file record of a new event: the owner and component of the part it is made for, and the
// current release and work area.
void fillEventFile(File* record, KYPart* part, QZCOVersion* ov) {
  std::memset(record, 0, sizeof *record);
  QZCRelease* release = ov->_get_osrelReleaseId();
  QZCFile* partFile = part != nullptr && release != nullptr ? part->getFile(release) : nullptr;
  if (QZCComp* component = partFile != nullptr ? partFile->_get_osrelCompId() : nullptr) {
    record->osrelCompId = idOf(component);
  }
  if (release != nullptr) record->osrelReleaseId = idOf(release);
  if (QZCUser* owner = part != nullptr ? part->_get_osrelUserId() : nullptr) {
    record->osrelUserId = idOf(owner);
  }
  if (QZCWorkArea* workArea = ov->_get_osrelWorkAreaId()) record->osrelWorkAreaId = idOf(workArea);
  const std::string date = now();
  putField(record->addDate, date.c_str());
  putField(record->lastUpdate, date.c_str());
  putField(record->changeDate, date.c_str());
  putField(record->nuAddDate, date.c_str());
  putField(record->type, "none");
  putField(record->typeName, "QZBuildEvent");
}

// The path of that name, made when there is none.
QZCPath* pathNamed(const char* name) {
  if (QZCPath* path = QZCPath::getByName(name)) return path;
  KY_TRACE("Path object does not exist, create a new object");
  Path record;
  std::memset(&record, 0, sizeof record);
  record.id.oid1 = 0xffffffffu;
  putField(record.name, name);
  return fromRecord<QZCPath>(&record);
}

}  // namespace

QZBuildEvent::QZBuildEvent() {
  _set_typeName("QZBuildEvent");
  QZBuildEventInit();
}

// The event is named after its own identifier: it has no name a user chose.
QZBuildEvent* QZBuildEvent::createNewBuildEvent(KYPart* part) {
  QZCOVersion* ov = currentVersion();
  // A frozen object version takes no new part, so no event can be made there.
  if (ov == nullptr || ov->_get_frozen() != 0) return nullptr;
  File record;
  fillEventFile(&record, part, ov);
  QZCFile* file = fromRecord<QZCFile>(&record);
  auto* event = static_cast<QZBuildEvent*>(file->_get_osrelPartId());
  const std::string name = ADObject::OIDasString(event->_get_OID());
  KY_TRACE("New OID for build event is %s", name.c_str());
  QZCPath* pathObj = pathNamed(name.c_str());
  KY_ASSERT(pathObj);
  event->_set_osrelNuPathId(pathObj);
  file->_set_osrelPathId(pathObj);
  return event;
}

os_set& QZBuildEvent::getGeneratesInfo() {
  os_set& infos = newTransientSet();
  ky_event::forEachOutputInfo(this, static_cast<QZBuildEvent_version*>(latestVersion(nullptr)),
                              [&](QZBGeneratesInfo* info) { infos.insert(info); });
  return infos;
}

os_set& QZBuildEvent::getAllTransformedByInfo(QZCOVersion* ov) {
  os_set& infos = newTransientSet();
  ky_event::forEachInputInfo(static_cast<QZBuildEvent_version*>(latestVersion(ov)), ov,
                             [&](QZBTransformedByInfo* info) { infos.insert(info); });
  return infos;
}

os_set& QZBuildEvent::getTransformedByInfo() {
  return withIncludeFlag(getAllTransformedByInfo(nullptr), 0);
}

os_set& QZBuildEvent::getHasParticipantsInfo() {
  return withIncludeFlag(getAllTransformedByInfo(nullptr), 1);
}

os_set& QZBuildEvent::answerOutputBuildObjects() {
  os_set& outputs = newTransientSet();
  for (auto* info : taken<QZBGeneratesInfo>(getGeneratesInfo())) {
    if (KYPart* part = outputOf(info)) outputs.insert(part);
  }
  return outputs;
}

os_set& QZBuildEvent::answerTranslatedBuildObjects() {
  return inputsOf(getTransformedByInfo());
}

os_set& QZBuildEvent::answerDependentInputs() {
  return inputsOf(getHasParticipantsInfo());
}

os_set& QZBuildEvent::answerAllInputs() {
  return inputsOf(getAllTransformedByInfo(nullptr));
}

os_set& QZBuildEvent::immediateAncestors() {
  os_set& ancestors = newTransientSet();
  for (auto* input : taken<KYPart>(answerAllInputs())) {
    if (QZBuildEvent* generating = input->answerGeneratedByBuildEvent()) {
      ancestors.insert(generating);
    }
  }
  return ancestors;
}

// Each ancestor comes after its own ancestors. An event upstream of itself (a cycle) is not
// its own ancestor.
os_set& QZBuildEvent::ancestorBuildEvents() {
  os_set& ancestors = newTransientSet();
  ky_graph::Seen seen;
  ky_graph::walkDepthFirst(
      this, &seen, ancestorsOf, [](QZBuildEvent*) {},
      [&](QZBuildEvent* event) {
        if (event != this) ancestors.insert(event);
      });
  return ancestors;
}

// The event first, then each event downstream before those downstream of it.
os_set& QZBuildEvent::descendentBuildEvents() {
  os_set& descendents = newTransientSet();
  descendents.insert(this);
  ky_graph::Seen seen;
  ky_graph::walkDepthFirst(
      this, &seen, consumersOf, [&](QZBuildEvent* event) { descendents.insert(event); },
      [](QZBuildEvent*) {});
  KY_TRACE("Number of descendents = %d", static_cast<int>(descendents.cardinality()));
  return descendents;
}

QZBTransformedByInfo* QZBuildEvent::answerParticipatesInRelTo(KYPart* part) {
  return firstLeadingTo(getHasParticipantsInfo(), part, nullptr);
}

QZBTransformedByInfo* QZBuildEvent::answerTransformedByRelTo(KYPart* part, QZCOVersion* ov) {
  return firstLeadingTo(getAllTransformedByInfo(ov), part, ov);
}

// The part layer makes the information object; it starts as a primary input.
void QZBuildEvent::addInputBuildObject(KYPart* part) {
  if (part != nullptr) part->addTransformedByInfo(this);
}

// A part has one generating event: a part another event makes is refused.
void QZBuildEvent::addOutputBuildObject(KYPart* part) {
  if (part == nullptr) return;
  if (part->getGeneratedByInfo(nullptr) == nullptr) {
    part->addGeneratesInfo(this);
    _set_dynamicBuildIndicatorFlag(1);
    part->_set_buildStatus("out_of_date");
    return;
  }
  if (part->answerAmIaBuildEventOutput(this)) return;
  pErrorHandler->fail();
  pErrorHandler->appendMsg(msgGet(2072, textOr(part->safeGetName())), 1);
}

void QZBuildEvent::removeInputBuildObject(KYPart* part) {
  if (part == nullptr) return;
  for (auto* info : taken<QZBTransformedByInfo>(getAllTransformedByInfo(nullptr))) {
    if (inputOf(info, nullptr) == part) deleteInCurrentVersion(info);
  }
}

// An event that makes nothing has nothing left to do.
void QZBuildEvent::removeOutputBuildObject(KYPart* part) {
  if (part == nullptr) return;
  for (auto* info : taken<QZBGeneratesInfo>(getGeneratesInfo())) {
    if (outputOf(info) == part) deleteInCurrentVersion(info);
  }
  _set_dynamicBuildIndicatorFlag(1);
  if (_get_generates().empty()) logicallyDelete();
}

void QZBuildEvent::setBuilder(QZCBuilder* builder) {
  _set_osrelBuilderId(builder);
  makeMeStale();
  conditionalDelete();
}

void QZBuildEvent::setOutputFileParms(const char* parms) {
  _set_outputFileParms(parms != nullptr && *parms != '\0' ? parms : nullptr);
  makeMeStale();
  conditionalDelete();
}

// An event with no builder, no parameters and no input does nothing that its one output (if
// any) could not stand for.
int QZBuildEvent::conditionalDelete() {
  KY_TRACE("QZBuildEvent::conditionalDelete - %s", textOr(getNuPathName()));
  const char* parms = _get_outputFileParms();
  if ((parms == nullptr || *parms == '\0') && _get_osrelBuilderId() == nullptr &&
      _get_translates().empty() && _get_generates().cardinality() <= 1) {
    KY_TRACE("Deleting the buildEvent");
    logicallyDelete();
    return 1;
  }
  KY_TRACE("Do NOT delete the buildEvent");
  return 0;
}

void QZBuildEvent::recalcOutputs() {
  for (auto* output : taken<KYPart>(answerOutputBuildObjects())) {
    KYVersionClass* version = output->latestVersion(nullptr);
    if (version != nullptr) static_cast<QZCVersion*>(version)->recalcBuildStatus();
  }
}

// The event's inputs that no kept event reads or writes go; its outputs go too when none of
// its inputs is still used by a kept event.
void QZBuildEvent::deleteUncoupleEvent(const os_set& keptEvents, KYPart* part) {
  std::unordered_set<const void*> used;
  for (void* element : keptEvents.elements()) {
    auto* kept = static_cast<QZBuildEvent*>(element);
    for (auto* input : taken<KYPart>(kept->answerTranslatedBuildObjects())) used.insert(input);
    for (auto* output : taken<KYPart>(kept->answerOutputBuildObjects())) used.insert(output);
  }
  used.erase(part);
  bool inputStillUsed = false;
  for (auto* info : taken<QZBTransformedByInfo>(getAllTransformedByInfo(nullptr))) {
    if (info->_get_pInput() == nullptr) continue;
    KYPart* input = inputOf(info, nullptr);
    if (used.count(input) != 0) {
      inputStillUsed = true;
    } else {
      deleteInCurrentVersion(info);
    }
  }
  if (inputStillUsed) return;
  for (auto* info : taken<QZBGeneratesInfo>(getGeneratesInfo())) {
    if (info->_get_pOutput() != nullptr) deleteInCurrentVersion(info);
  }
}

// A stale event runs at its next build whatever the stamps say; its outputs are marked changed
// so that what they feed is built after it.
void QZBuildEvent::makeMeStale() {
  _set_staleIndicatorFlag(1);
  for (KYPart* output : taken<KYPart>(answerOutputBuildObjects())) output->update(1);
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

// The messages another version shares stay with it: only a listing of this version's own goes.
void QZBuildEvent_version::_set_builderMsgs(const ADObject_sequence* sequence) {
  QzvBulk* old = pBuilderMsgs;
  _set_pBuilderMsgs(nullptr);
  if (old != nullptr && ky_event::otherHolders(getPart(), this, old) == 0) QzvBulk::release(old);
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

// A version that goes lets its builder messages go with it, unless another version of the
// event still names them.
QZBuildEvent_version::~QZBuildEvent_version() {
  QzvBulk* bulk = ADObject::isDiscarding() ? nullptr : pBuilderMsgs;
  const bool shared = bulk != nullptr && ky_event::otherHolders(getPart(), this, bulk) != 0;
  QZBuildEvent_versionTerm();
  if (bulk != nullptr && !shared) QzvBulk::release(bulk);
}
