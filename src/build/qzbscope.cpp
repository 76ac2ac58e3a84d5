// Build scopes: the events a build request must run, each an entry that waits for the entries
// of the events it reads from; starting a scope, its in-process run, completion and failure of
// its events, and what the dispatch side reads of it.
#include "qzbscope.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "framework_records.h"
#include "owned_sets.h"
#include "qzberror.h"
#include "qzbtrreq.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/mbtext.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_build::deleteOwnedSet;
using ky_build::newOwnedSet;
using ky_build::newTransientSet;
using ky_sets::membersOf;
using ky_sets::taken;
using ky_text::copyBounded;
using ky_trace::textOr;

namespace {

constexpr long kAlreadyPlanned = 8;
constexpr long kNothingToBuild = 4;
constexpr long kKeptGoing = 8;
constexpr int kKeepGoingMode = 2;
constexpr int kInProcessMode = 3;
constexpr unsigned short kOutOfDate = 1;
constexpr unsigned short kQueued = 4;
constexpr uint32_t kExpectedScopeSize = 25;

void toClient(char* text) {
  if (processIsDistBuild == 0) xferTextBuff(kRequestingClient, text, 0, 1);
}

// Gives the event's outputs the status, through a copy: the parts' status upkeep may change
// what the event answers.
void setOutputStatus(QZBuildEvent* event, unsigned short status, unsigned short flag) {
  const std::unique_ptr<os_set> outputs(&event->answerOutputBuildObjects());
  const std::unique_ptr<os_set> copy(&ky_sets::transientCopyOf(*outputs));
  event->setBuildStatusForManyBuildObjects(*copy, status, flag);
}

// A new entry of the event in the scope's set, or null (the build fails) when none could be
// made.
// Requires: event is not null (an entry is found by its event).
QZBuildDictionary* newEntry(os_set& entries, QZBuildEvent* event, long temporary) {
  assert(event != nullptr);
  QZBuildDictionary* entry = QZBuildDictionary::_create(
      QZBuildDictionary::segmentOf(static_cast<int>(sizeof(QZBuildDictionary))));
  if (entry == nullptr) {
    failWith(msgGet(2049), 1);
    return nullptr;
  }
  entry->setKey(event, temporary);
  entries.insert(entry);
  return entry;
}

// Requires: entry is one of entries; the set owns its entries, so any other would be another
// scope's.
void removeEntry(os_set& entries, QZBuildDictionary* entry) {
  assert(entries.contains(entry));
  entries.remove(entry);
  delete entry;
}

os_backptr* backptrOf(void* element) {
  return static_cast<ADObject*>(element)->_get_backptr();
}

// The scope's entries are indexed by their event and by their state, so that finding an
// event's entry, the ready and the running entries, and the entries that may wait for an event
// costs what is found, however large the scope. The event's key is its address: keys live in
// memory only and are rebuilt with the collections.
int64_t eventKey(const void* element) {
  auto* entry = static_cast<QZBuildDictionary*>(const_cast<void*>(element));
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(entry->_get_key()));
}

int64_t stateKey(const void* element) {
  return static_cast<int64_t>(
      entryState(static_cast<QZBuildDictionary*>(const_cast<void*>(element))));
}

const os_index_path eventPath("QZBuildDictionary*", "key", eventKey, backptrOf);
const os_index_path statePath("QZBuildDictionary*", "startTimeStamp,valueSet", stateKey, backptrOf);

void indexEntries(os_set& entries) {
  if (!entries.has_index(eventPath)) entries.add_index(eventPath);
  if (!entries.has_index(statePath)) entries.add_index(statePath);
}

}  // namespace

QZBuildScope::QZBuildScope()
    : QZBuildScope(nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr, 0) {}

QZBuildScope::QZBuildScope(const char* pool, const char* clientHostId, const char* detailFile,
                           const char* portId, OIDstructure buildFileId, const char* buildParms,
                           const char* type, unsigned short noKeys) {
  scopeEvents = newOwnedSet(this, kExpectedScopeSize);
  indexEntries(*scopeEvents);
  intermediateScopeEvents = newOwnedSet(this, kExpectedScopeSize);
  _set_unconditional(0);
  _set_pool(pool);
  _set_userID(&effectiveUser);
  _set_initialJobNum(0);
  _set_haltFlag(0);
  _set_recomputeFlag(kNothingChanged);
  _set_forcedFlag(0);
  _set_clientHostId(clientHostId);
  _set_detailFile(detailFile);
  _set_portId(portId);
  _set_buildFileId(&buildFileId);
  _set_buildParms(buildParms);
  _set_type(type);
  _set_noKeys(noKeys);
  QZBuildScopeInit();
}

// Temporaries made for this build lose their contents, except the part the client asked for.
// The entries still planned go with the scope: nothing else could reach them.
QZBuildScope::~QZBuildScope() {
  if (!ADObject::isDiscarding()) {
    for (auto* part : membersOf<KYPart>(*intermediateScopeEvents)) {
      const char* temporary = part->_get_tempName();
      if (temporary == nullptr || std::strcmp(temporary, "yes") != 0) continue;
      if (*part->_get_OID() == OIDtype(buildFileId)) continue;
      if (KYPart* found = KYPart::getById(&part->_get_OID()->OID)) found->deleteBulkContents();
    }
    for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) removeEntry(*scopeEvents, entry);
    deleteOwnedSet(this, scopeEvents);
    deleteOwnedSet(this, intermediateScopeEvents);
    os_touch(this);
    scopeEvents = nullptr;
    intermediateScopeEvents = nullptr;
  }
  QZBuildScopeTerm();
}

// An event first planned for a temporary input of another and then needed for itself counts
// as needed for itself.
long QZBuildScope::addScopeEvent(QZBuildEvent* event, long temporary) {
  if (QZBuildDictionary* entry = getMatchingDictionaryObject(event)) {
    if (temporary == 0 && entry->_get_buildForTemporaryPurposes() != 0) {
      entry->_set_buildForTemporaryPurposes(0);
    }
    return kAlreadyPlanned;
  }
  if (newEntry(*scopeEvents, event, temporary) == nullptr) return kAlreadyPlanned;
  if (unconditional != kInProcessMode) event->_set_buildParms(buildParms);
  return 0;
}

void QZBuildScope::addOutputObjectSet(const os_set& parts) {
  *intermediateScopeEvents |= parts;
}

void QZBuildScope::setScopeEvents(QZBuildEvent* event, const os_set& waitSet, long temporary) {
  if (!scopeEvents->empty()) return;
  if (QZBuildDictionary* entry = newEntry(*scopeEvents, event, temporary)) {
    entry->setValueSet(waitSet);
  }
}

long QZBuildScope::contains(QZBuildEvent* event) {
  return getMatchingDictionaryObject(event) != nullptr ? 1 : 0;
}

QZBuildDictionary* QZBuildScope::getMatchingDictionaryObject(QZBuildEvent* event) {
  indexEntries(*scopeEvents);
  return static_cast<QZBuildDictionary*>(scopeEvents->lookup_first(
      eventPath, static_cast<int64_t>(reinterpret_cast<intptr_t>(event))));
}

// Requires: state is one of the entry states of qzbscope.h.
QZBuildDictionary* QZBuildScope::anyEntryIn(unsigned short state) {
  assert(state <= kEntryRuns);
  indexEntries(*scopeEvents);
  // Any one answers in constant time, where the first in the set's order is a walk over all.
  return static_cast<QZBuildDictionary*>(
      scopeEvents->lookup_any(statePath, static_cast<int64_t>(state)));
}

// Requires: state is one of the entry states of qzbscope.h.
os_set& QZBuildScope::entriesIn(unsigned short state) {
  assert(state <= kEntryRuns);
  indexEntries(*scopeEvents);
  return *static_cast<os_set*>(scopeEvents->lookup(statePath, static_cast<int64_t>(state)));
}

os_set& QZBuildScope::setOfKeys() {
  std::unique_ptr<os_set> keys(&newTransientSet());
  for (void* element : scopeEvents->elements()) {
    keys->insert(static_cast<QZBuildDictionary*>(element)->_get_key());
  }
  return *keys.release();
}

os_set& QZBuildScope::filesInUse() {
  std::unique_ptr<os_set> parts(&newTransientSet());
  const uint32_t expected = 4 * scopeEvents->cardinality();
  parts->change_rep(expected, os_rep(7, expected), 0);
  for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
    QZBuildEvent* event = entry->_get_key();
    *parts |= *std::unique_ptr<os_set>(&event->answerAllInputs());
    *parts |= *std::unique_ptr<os_set>(&event->answerOutputBuildObjects());
  }
  return *parts.release();
}

QZBuildScope& QZBuildScope::setUnconditionalMode(unsigned short mode) {
  _set_unconditional(mode == kKeepGoingMode || mode == kInProcessMode ? mode : 0);
  return *this;
}

long QZBuildScope::startQZBuildScope() {
  if (scopeEvents->empty()) {
    pErrorHandler->warn();
    toClient(msgGet(2080));
    return kNothingToBuild;
  }
  buildScopeEvents();
  const long planned = static_cast<long>(scopeEvents->cardinality());
  _set_initialJobNum(static_cast<int32_t>(planned));
  if (unconditional != kInProcessMode) {
    for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
      markFilesAsQueued(entry->_get_key());
    }
    if (QZBJobQ* queue = QZBJobQ::getJobQ()) queue->queue(*this);
    if (osrelJobQueue == nullptr) {
      // Refused: nothing will build the outputs, which stay as out of date as they were found.
      for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
        setOutputStatus(entry->_get_key(), kOutOfDate, 1);
      }
    }
    if (pErrorHandler->getErrorState() != kHandlerFailed) toClient(msgGet(2075, planned));
    return 0;
  }
  toClient(msgGet(2075, planned));
  while (!scopeEvents->empty()) {
    if (QZBuildEvent* ran = scheduleBuildEvents()) updateScopeEvents(ran, nullptr);
  }
  return 0;
}

// An ancestor outside the scope is taken as built: nothing waits for it.
void QZBuildScope::buildScopeEvents() {
  const std::unique_ptr<os_set> keys(&setOfKeys());
  for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
    const std::unique_ptr<os_set> ancestors(&entry->_get_key()->immediateAncestors());
    *ancestors &= *keys;
    entry->addValueSet(*ancestors);
  }
}

void QZBuildScope::markFilesAsQueued(QZBuildEvent* event) {
  setOutputStatus(event, kQueued, 0);
}

// The in-process run takes the first entry that waits for nothing. When every remaining entry
// waits for another, none can ever run: the build fails and the entries go, so that the run
// ends.
QZBuildEvent* QZBuildScope::scheduleBuildEvents() {
  long found = 0;
  for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
    if (entry->valueCardinality() != 0) continue;
    QZBuildEvent* event = entry->_get_key();
    if (event->execute() == 0) return event;
    haltScopeEvents(event, 0, nullptr, &found);
    return nullptr;
  }
  failWith(msgGet(2081, static_cast<int>(scopeEvents->cardinality())), 1);
  haltScopeEvents(nullptr, 0, nullptr, &found);
  return nullptr;
}

long QZBuildScope::updateScopeEvents(QZBuildEvent* event, const char*) {
  long temporary = 0;
  const long found = deleteScopeEvent(event, &temporary);
  if (found == 0) return 0;
  // Only an entry that waits for something can wait for the event.
  for (auto* entry : taken<QZBuildDictionary>(entriesIn(kEntryWaits))) entry->deleteValue(event);
  if (unconditional != kInProcessMode) event->updateTimeStamps(temporary);
  return found;
}

long QZBuildScope::deleteScopeEvent(QZBuildEvent* event, long* temporary) {
  QZBuildDictionary* entry = getMatchingDictionaryObject(event);
  if (entry == nullptr) return 0;
  if (temporary != nullptr) *temporary = entry->_get_buildForTemporaryPurposes();
  removeEntry(*scopeEvents, entry);
  return 1;
}

long QZBuildScope::haltScopeEvents(QZBuildEvent* event, unsigned short ok, const char*,
                                   long* found) {
  long removed = 0;
  if (unconditional == kKeepGoingMode && ok == 0) {
    removed = removeDependentScopeEvents(event) != 0 ? 1 : 0;
    if (found != nullptr) *found = removed;
    return kKeptGoing;
  }
  long temporary = 0;
  removed = event == nullptr || deleteScopeEvent(event, &temporary) != 0 ? 1 : 0;
  if (removed != 0) {
    for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
      if (entry->isRunning() != 0) continue;
      setOutputStatus(entry->_get_key(), kOutOfDate, 1);
      removeEntry(*scopeEvents, entry);
    }
  }
  if (found != nullptr) *found = removed;
  return 0;
}

// The event's own entry goes first, so that entries waiting for each other cannot make the
// removal go round for ever.
long QZBuildScope::removeDependentScopeEvents(QZBuildEvent* event) {
  if (event == nullptr) return 0;
  long temporary = 0;
  const long found = deleteScopeEvent(event, &temporary);
  for (auto* entry : membersOf<QZBuildDictionary>(*scopeEvents)) {
    if (scopeEvents->contains(entry) && entry->_get_valueSet()->contains(event)) {
      removeDependentScopeEvents(entry->_get_key());
    }
  }
  setOutputStatus(event, kOutOfDate, 1);
  return found;
}

void QZBuildScope::cancelBuild() {
  _set_haltFlag(1);
  long found = 0;
  haltScopeEvents(nullptr, 1, nullptr, &found);
}

unsigned short QZBuildScope::areYouComplete() {
  return scopeEvents->empty() ? 1 : 0;
}

void QZBuildScope::requeueScopeEvent(QZBuildEvent* event) {
  if (QZBuildDictionary* entry = getMatchingDictionaryObject(event)) entry->nullStartTimeStamp();
}

// A scope that must be planned again stays so until it is: a later change while it waits
// adds nothing.
QZBuildScope& QZBuildScope::setRecomputeFlag(unsigned short value) {
  if (value == recomputeFlag || (value == kStaleSinceQueued && recomputeFlag == kMustRecompute)) {
    return *this;
  }
  _set_recomputeFlag(value);
  return *this;
}

void QZBuildScope::getProgressInfo(char* clientHostId, char* portId, char* detailFile,
                                   int* remaining, int* done) {
  copyBounded(clientHostId, kScopeHostSize, this->clientHostId);
  copyBounded(portId, kScopePortSize, this->portId);
  copyBounded(detailFile, kScopeDetailSize, this->detailFile);
  const int left = static_cast<int>(scopeEvents->cardinality());
  if (remaining != nullptr) *remaining = left;
  if (done != nullptr) *done = initialJobNum - left;
}

std::string packetOptionsOf(const char* buildParms, std::string* leftOut) {
  std::string options;
  leftOut->clear();
  if (buildParms == nullptr || *buildParms == '\0') return options;
  std::string copy(buildParms);
  char* token = skipWhiteSpace(copy.data());
  bool full = false;
  for (bool more = true; more;) {
    char* blank = mcstrchr(token, ' ');
    more = blank != nullptr;
    if (more) *blank = '\0';
    char* name = skipWhiteSpace(token);
    token = more ? blank + 1 : nullptr;
    char* equals = mcstrchr(name, '=');
    if (equals == nullptr) continue;
    const std::string given(name);
    *equals = '\0';
    const char* value = skipWhiteSpace(equals + 1);
    const std::string pair = std::string(name) + "|" + value + " ";
    const bool separated = mcstrchr(name, '|') != nullptr || mcstrchr(value, '|') != nullptr;
    if (!separated) full = full || options.size() + pair.size() >= kReqProcessorOptionsSize;
    if (separated || full) {
      *leftOut += given + " ";
      continue;
    }
    options += pair;
  }
  return options;
}

// A build request refuses parameters that would not reach the agent whole, so what is left out
// here comes from a scope whose parameters were never checked; the trace names it.
char* QZBuildScope::formatOptionsStringForPacket() {
  std::string leftOut;
  const std::string options = packetOptionsOf(buildParms, &leftOut);
  if (!leftOut.empty()) KY_TRACE("Build parameters left out of the options: %s", leftOut.c_str());
  char* result = new char[options.size() + 1];
  std::memcpy(result, options.c_str(), options.size() + 1);
  return result;
}

void QZBuildScope::setContext() {
  currentContext->setContextWrite(osrelWorkAreaId);
}

// The queue keeps its list itself; this only records that the scope is in it.
void QZBuildScope::setosrelJobQueue(QZBJobQ* queue) {
  os_touch(this);
  osrelJobQueue = queue;
}

void QZBuildScope::printself() {
  std::cout << "Number of build events: " << scopeEvents->cardinality() << "\n"
            << "Pool name: " << (pool != nullptr ? pool : "") << "\n"
            << std::flush;
}

QZBuildScope* newBuildScope(const char* pool, const char* clientHostId, const char* detailFile,
                            const char* portId, OIDstructure buildFileId, const char* buildParms,
                            const char* type) {
  QZCVSegment* segment = QZBuildScope::segmentOf(static_cast<int>(sizeof(QZBuildScope)));
  os_segment* storage = segment != nullptr ? segment->getSegment() : nullptr;
  void* memory = storage != nullptr
                     ? storage->allocate(sizeof(QZBuildScope), QZBuildScope::get_os_typespec())
                     : nullptr;
  if (memory == nullptr) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2049), 1);
    return nullptr;
  }
  auto* scope = new (memory)
      QZBuildScope(pool, clientHostId, detailFile, portId, buildFileId, buildParms, type, 0);
  if (constraintChangeLog) constraintChangeLog->logCreate(scope);
  return scope;
}

QZBuildScope* QZBuildScope::getCurrentBuildScope() {
  QZCWorkArea* workArea =
      currentContext != nullptr ? currentContext->getCurrentWorkArea() : nullptr;
  if (workArea == nullptr) return nullptr;
  return static_cast<QZBuildScope*>(workArea->_get_osrelBuildScopes().first());
}

QZBuildScope* QZBuildScope::getByWorkAreaId(OIDstructure workArea, const OIDtype* scope) {
  QZBuildScope* queued = QZBJobQ::answerJob(workArea);
  if (queued == nullptr || scope == nullptr) return queued;
  return *queued->_get_OID() == *scope ? queued : nullptr;
}

void QZBuildScope::dumpList() {
  if (!(TRACEFLAG && QZGCRIT())) return;
  const os_set* extent = get_classExtent();
  const std::vector<QZBuildScope*> scopes =
      extent != nullptr ? membersOf<QZBuildScope>(*extent) : std::vector<QZBuildScope*>{};
  KY_TRACE("Found %d BuildScope entries", static_cast<int>(scopes.size()));
  for (QZBuildScope* scope : scopes) {
    KY_TRACE(" %d scopeEvents, pool=%s, initialJobNum=%d, clientHostId=%s",
             static_cast<int>(scope->scopeEvents->cardinality()), textOr(scope->pool),
             scope->initialJobNum, textOr(scope->clientHostId));
  }
}

char* skipWhiteSpace(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}
