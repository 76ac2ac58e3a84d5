// The dispatcher's side of a queued build scope: handing ready entries to build servers,
// finding running entries that have timed out, taking the servers' results, planning a stale
// scope again, and copying outputs from an object version where the same build was made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/copy_context.h"
#include "event_sets.h"
#include "framework_records.h"
#include "moltrey/ky_exception.h"
#include "oid_hash_table.h"
#include "owned_sets.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbldobj.h"
#include "qzbscope.h"
#include "qzbtstamp.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"
#include "wendrel/progress.h"

using ky_build::newTransientSet;
using ky_sets::membersOf;
using ky_sets::taken;
using ky_text::copyBounded;
using ky_text::sameTextNullEmpty;
using ky_trace::textOr;

namespace {

constexpr int kTicketContextType = 2;
constexpr size_t kSidSize = 100;

// A job taken over keeps the time of its first hand-out, from which its age still counts, but
// gets a new random part: the ticket of this hand-out is told from those of the earlier ones,
// even from one that the same server had before.
void renewHandOut(QZBuildDictionary* entry) {
  QZBTimeStamp stamp(*entry->_get_startTimeStamp());
  const uint32_t earlier = stamp._get_random();
  do {
    stamp._set_random(ky_stamp::randomPart());
  } while (stamp._get_random() == earlier);
  entry->setStartTimeStamp(stamp);
}

// An event's builder decides how long its jobs may run. The comparison is made on unsigned
// 32-bit values, so that a timeout of -1 lets each running job of the builder go again at once.
bool hasTimedOut(QZBuildDictionary* entry, const QZBTimeStamp& now) {
  QZCBuilder* builder = entry->_get_key()->answerAssociatedTranslateDefinition();
  if (builder == nullptr) return true;
  const auto minutes = static_cast<uint32_t>(now.diff(*entry->_get_startTimeStamp()));
  const auto limit = static_cast<uint32_t>(builder->_get_timeout()) + 1u;
  return minutes >= limit;
}

// The output parts' names joined with one blank, in the order of the event's outputs.
std::string outputNames(QZBuildEvent* event) {
  std::string names;
  for (auto* info : taken<QZBGeneratesInfo>(event->getGeneratesInfo())) {
    KYPart* output = ky_event::outputOf(info);
    if (output == nullptr) continue;
    if (!names.empty()) names += ' ';
    const char* name = output->_get_adName();
    names += name != nullptr ? name : "";
  }
  return names;
}

std::vector<KYPart*> outputParts(QZBuildEvent* event) {
  std::vector<KYPart*> parts;
  for (auto* info : taken<QZBGeneratesInfo>(event->getGeneratesInfo())) {
    if (KYPart* output = ky_event::outputOf(info)) parts.push_back(output);
  }
  return parts;
}

std::vector<KYPart*> inputParts(QZBuildEvent* event) {
  std::vector<KYPart*> parts;
  for (auto* info : taken<QZBTransformedByInfo>(event->getTransformedByInfo())) {
    if (KYPart* input = ky_event::inputOf(info, nullptr)) parts.push_back(input);
  }
  return parts;
}

// Puts the process's context back on the object version it had, however the walk is left.
class ContextRestorer {
 public:
  explicit ContextRestorer(QZCOVersion* version) : version_(version) {}
  ~ContextRestorer() {
    if (currentContext->getCurrentOVer() != version_) currentContext->setContextVersion(version_);
  }
  ContextRestorer(const ContextRestorer&) = delete;
  ContextRestorer& operator=(const ContextRestorer&) = delete;

 private:
  QZCOVersion* version_;
};

}  // namespace

QZBuildEventInfo* QZBuildScope::getWork(QZBServerInfo& server, int* recomputed, int* timedOut) {
  QZBuildDictionary* late = checkForTimeout();
  if (recomputed != nullptr) *recomputed = 0;
  if (timedOut != nullptr) *timedOut = 0;
  QZBuildDictionary* taken = nullptr;
  if (late != nullptr) {
    // The server that asks now owns the job: the one that let it time out is no longer heard.
    late->setTakenBy(server.identity().c_str());
    renewHandOut(late);
    if (timedOut != nullptr) *timedOut = 1;
    taken = late;
  } else if (recomputeFlag == kMustRecompute) {
    return nullptr;
  } else if (haltFlag != 0) {
    long found = 0;
    haltScopeEvents(nullptr, 1, nullptr, &found);
    // Nothing else would ever delete the emptied scope, which would block its work area.
    if (areYouComplete() != 0) delete this;
    return nullptr;
  } else if (!sameTextNullEmpty(server.getPool(), pool)) {
    return nullptr;
  } else {
    taken = findScopeEventForBuildServer(server);
    if (taken == nullptr) {
      if (recomputeFlag == kMustRecompute && recomputed != nullptr) *recomputed = 1;
      return nullptr;
    }
  }
  // The context's texts live until its next call: each is copied before the other is asked.
  const std::string release = textOr(currentContext->getReleaseName());
  const std::string workArea = textOr(currentContext->getWorkAreaName());
  return new QZBuildEventInfo(taken->_get_key(), *taken->_get_startTimeStamp(),
                              const_cast<char*>(release.c_str()),
                              const_cast<char*>(workArea.c_str()), kTicketContextType, _get_OID());
}

namespace {

bool fits(QZBuildDictionary* entry, QZBServerInfo& server) {
  QZCBuilder* builder = entry->_get_key()->answerAssociatedTranslateDefinition();
  return builder != nullptr && entry->isRunning() == 0 &&
         server.supportsEnvironment(builder->_get_environment()) != 0;
}

}  // namespace

// Which ready entry is taken is not fixed: one that waits for nothing is tried before the set of
// all the ready entries is made, so that a hand-out costs the same in a scope of any size.
QZBuildDictionary* QZBuildScope::findScopeEventForBuildServer(QZBServerInfo& server) {
  QZBuildDictionary* taken = anyEntryIn(kEntryIdle);
  const bool staleMatters = recomputeFlag == kStaleSinceQueued;
  if (taken == nullptr || staleMatters || !fits(taken, server)) {
    taken = nullptr;
    const std::unique_ptr<os_set> ready(&answerReadyJobs());
    if (ready->empty()) {
      if (staleMatters && std::unique_ptr<os_set>(&answerRunningJobs())->empty()) {
        setRecomputeFlag(kMustRecompute);
      }
      return nullptr;
    }
    for (auto* entry : membersOf<QZBuildDictionary>(*ready)) {
      if (fits(entry, server)) {
        taken = entry;
        break;
      }
    }
    if (taken == nullptr) return nullptr;
  }
  taken->setStartTimeStamp();
  taken->setTakenBy(server.identity().c_str());
  return taken;
}

QZBuildDictionary* QZBuildScope::checkForTimeout() {
  QZBTimeStamp now;
  now.updateTimeStamp();
  for (auto* entry : taken<QZBuildDictionary>(answerRunningJobs())) {
    if (hasTimedOut(entry, now)) return entry;
  }
  return nullptr;
}

os_set& QZBuildScope::answerReadyJobs() {
  if (scopeEvents == nullptr) return newTransientSet();
  std::unique_ptr<os_set> ready(&entriesIn(kEntryIdle));
  if (recomputeFlag == kStaleSinceQueued) {
    for (auto* entry : membersOf<QZBuildDictionary>(*ready)) {
      if (entry->_get_key()->isStaleSinceQueued() != 0) ready->remove(entry);
    }
  }
  return *ready.release();
}

os_set& QZBuildScope::answerRunningJobs() {
  if (scopeEvents == nullptr) return newTransientSet();
  return entriesIn(kEntryRuns);
}

// The new scope is kept only when the rebuild queued it: one that is neither queued nor
// deleted would stay tied to the work area and refuse every later build there.
QZBuildScope* QZBuildScope::recompute(QZBuildScope* old, char* clientHostId, char* portId,
                                      char* detailFile, int* remaining, int* done,
                                      char* buildFilePath) {
  copyBounded(clientHostId, kScopeHostSize, "");
  copyBounded(portId, kScopePortSize, "");
  copyBounded(detailFile, kScopeDetailSize, "");
  copyBounded(buildFilePath, kScopePathSize, "");
  if (remaining != nullptr) *remaining = 0;
  if (done != nullptr) *done = 0;
  if (old == nullptr) return nullptr;

  QZBuildScope* scope = newBuildScope(old->pool, old->clientHostId, old->detailFile, old->portId,
                                      old->buildFileId, old->buildParms, old->type);
  if (scope == nullptr) return nullptr;
  scope->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
  KYPart* part = KYPart::getById(&old->buildFileId);
  const int forced = old->forcedFlag;
  const int mode = old->unconditional;
  delete old;

  // The requested part can have gone while the scope waited: there is nothing to plan again.
  QZBuildEvent* generator = part != nullptr ? part->answerGeneratedByBuildEvent() : nullptr;
  if (part == nullptr || generator == nullptr) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2192), 1);
    delete scope;
    return nullptr;
  }
  if (mode != 0) scope->setUnconditionalMode(static_cast<unsigned short>(mode));
  // A forced build stays forced however often it is planned again.
  scope->_set_forcedFlag(forced);
  if (forced != 0) {
    part->forceBuild();
  } else {
    part->build();
  }
  copyBounded(buildFilePath, kScopePathSize, part->getNuPathName());
  if (pErrorHandler->getErrorState() == kHandlerFailed) {
    pErrorHandler->appendMsg(msgGet(2192), 1);
    if (char* file = generateUniqueFileName()) {
      if (pErrorHandler->asFile(file) == 0) generator->setBuilderMsgs(file);
      std::remove(file);
      delete[] file;
    }
  }
  if (scope->_get_osrelJobQueue() == nullptr) {
    delete scope;
    return nullptr;
  }
  scope->getProgressInfo(clientHostId, portId, detailFile, remaining, done);
  return scope;
}

void QZBuildScope::markBuildDictComplete(QZBuildDictionary* entry, int ok, KYException* exception) {
  markBuildDictComplete(entry, ok, exception, nullptr);
}

void QZBuildScope::markBuildDictOptimized(QZBuildDictionary* entry, char* copiedFrom) {
  markBuildDictOptimized(entry, copiedFrom, nullptr);
}

// A result counts only for an entry that is still in the scope and running, and, when the
// reporting server is known, only from the server that took it. Anything else is a late,
// repeated or foreign report: it changes nothing and reports nothing.
unsigned short QZBuildScope::acceptsResult(QZBuildDictionary* entry, const QZBServerInfo* server) {
  if (entry == nullptr || scopeEvents == nullptr || !scopeEvents->contains(entry)) return 0;
  if (entry->isRunning() == 0) return 0;
  return server == nullptr || entry->isTakenBy(server->identity().c_str()) != 0 ? 1 : 0;
}

// Each hand-out stamps the entry anew (a job taken over in its random part alone), so the stamp
// that the ticket carries tells its hand-out from a later one.
unsigned short QZBuildScope::acceptsResult(QZBuildDictionary* entry, const QZBServerInfo* server,
                                           const QZBTimeStamp& handedOut) {
  if (acceptsResult(entry, server) == 0) return 0;
  return *entry->_get_startTimeStamp() == handedOut ? 1 : 0;
}

namespace {

struct Report {
  std::string port;
  std::string host;
  std::string outputs;
  std::string path;
};

}  // namespace

void QZBuildScope::markBuildDictComplete(QZBuildDictionary* entry, int ok, KYException* exception,
                                         const QZBServerInfo* server) {
  if (acceptsResult(entry, server) == 0) {
    KY_TRACE("markBuildDictComplete: result for an entry not running here refused");
    return;
  }
  setContext();
  const int good = exception != nullptr ? 0 : ok;
  QZBuildEvent* event = entry->_get_key();
  KYPart* requested = KYPart::getById(&buildFileId);
  const Report report{textOr(portId), textOr(clientHostId), outputNames(event),
                      requested != nullptr ? textOr(requested->getNuPathName()) : ""};
  long found = 0;
  if (good != 0) {
    found = updateScopeEvents(event, nullptr);
  } else {
    haltScopeEvents(event, 0, nullptr, &found);
  }
  const int left = static_cast<int>(scopeEvents->cardinality());
  const int finished = initialJobNum - left;
  if (good != 0 && found != 0) {
    event->removeStaleRels();
    event->updateTimeStamps(0);
    event->recalcOutputs();
  } else if (good == 0) {
    for (KYPart* output : outputParts(event)) {
      if (exception != nullptr) {
        KYException copy(*exception);
        copy.convertMsg();
        const char* message = copy.getMessage();
        ADObject_sequence sequence{static_cast<int32_t>(std::strlen(message) + 1),
                                   const_cast<char*>(message)};
        event->_set_builderMsgs(&sequence);
      }
      output->_set_buildStatus("failure");
    }
  }
  char now[kScopeLocalTimeSize];
  QZBTimeStamp::showLocalTimeToBuffer(now);
  pkbProgressJobCompleted(report.port.c_str(), report.host.c_str(), nullptr, report.outputs.c_str(),
                          good != 0 ? 1 : 0, now, left, finished, report.path.c_str(), nullptr);
  if (found != 0 && areYouComplete() != 0) delete this;
}

void QZBuildScope::markBuildDictOptimized(QZBuildDictionary* entry, char* copiedFrom,
                                          const QZBServerInfo* server) {
  if (acceptsResult(entry, server) == 0) {
    KY_TRACE("markBuildDictOptimized: result for an entry not running here refused");
    return;
  }
  setContext();
  QZBuildEvent* event = entry->_get_key();
  KYPart* requested = KYPart::getById(&buildFileId);
  const Report report{textOr(portId), textOr(clientHostId), outputNames(event),
                      requested != nullptr ? textOr(requested->getNuPathName()) : ""};
  const long found = updateScopeEvents(event, nullptr);
  const int left = static_cast<int>(scopeEvents->cardinality());
  const int finished = initialJobNum - left;
  if (found != 0) {
    event->removeStaleRels();
    event->updateTimeStamps(0);
    event->recalcOutputs();
  }
  char now[kScopeLocalTimeSize];
  QZBTimeStamp::showLocalTimeToBuffer(now);
  pkbProgressJobOptimized(report.port.c_str(), report.host.c_str(), nullptr, report.outputs.c_str(),
                          copiedFrom, now, left, finished, report.path.c_str(), nullptr);
  if (found != 0 && areYouComplete() != 0) delete this;
}

namespace {

// The object versions in which the version is the one seen: the one it was made in, then each
// first successor of its work area that still sees it.
std::vector<QZCOVersion*> versionsSeeing(KYVersionClass* version) {
  std::vector<QZCOVersion*> seen;
  QZCWorkArea* workArea = version->getWorkArea();
  for (QZCOVersion* at = version->getCurrentOVer(); at != nullptr;) {
    seen.push_back(at);
    QZCOVersion* next = nullptr;
    for (auto* successor : membersOf<QZCOVersion>(at->_get_osrelSuccessors())) {
      if (successor->_get_osrelWorkAreaId() == workArea && version->resolve(successor) == version) {
        next = successor;
        break;
      }
    }
    at = next;
  }
  return seen;
}

bool inTable(OIDHashTable& table, KYPart* part) {
  OIDtype key(part->_get_OID());
  return table.findByKey(&key) != nullptr;
}

// What makes two builds of the event equal besides their inputs: the builder with its stamp and
// the parameters of the build and of its outputs.
struct BuildRecipe {
  QZCBuilder* builder;
  std::string beTS, outputFileParms, buildParms;

  explicit BuildRecipe(QZBuildEvent* event)
      : builder(event->_get_osrelBuilderId()),
        beTS(textOr(event->_get_beTS())),
        outputFileParms(textOr(event->_get_outputFileParms())),
        buildParms(textOr(event->_get_buildParms())) {}

  bool operator==(const BuildRecipe& other) const {
    return builder == other.builder && beTS == other.beTS &&
           outputFileParms == other.outputFileParms && buildParms == other.buildParms;
  }
};

// Whether x's version of the event was built from the same inputs, by the same recipe, into
// outputs that are all current in x: the context is already on x.
bool builtAlike(QZBuildEvent* event, size_t inputs, size_t outputs, OIDHashTable& I,
                OIDHashTable& O, const BuildRecipe& recipe) {
  if (event->latestVersion(nullptr) == nullptr) return false;
  const std::unique_ptr<os_set> generates(&event->getGeneratesInfo());
  const std::unique_ptr<os_set> translates(&event->getTransformedByInfo());
  bool alike = generates->cardinality() == outputs && translates->cardinality() == inputs &&
               BuildRecipe(event) == recipe;
  for (auto* info : membersOf<QZBTransformedByInfo>(*translates)) {
    if (!alike) break;
    if (KYPart* input = ky_event::inputOf(info, nullptr)) alike = inTable(I, input);
  }
  for (auto* info : membersOf<QZBGeneratesInfo>(*generates)) {
    if (!alike) break;
    KYPart* output = ky_event::outputOf(info);
    alike = output != nullptr && inTable(O, output);
    if (alike) {
      auto* version = static_cast<QZCVersion*>(output->latestVersion(nullptr));
      alike = version != nullptr && version->upToDate(nullptr) == 1;
    }
  }
  return alike;
}

}  // namespace

// The context goes back to the present object version on every way out, exceptions included.
char* QZBuildScope::wasBuiltElsewhere(QZBuildEvent* event) {
  static char copiedFrom[kSidSize];
  QZCOVersion* present = currentContext->getCurrentOVer();
  ContextRestorer restorer(present);
  const size_t inputs = std::unique_ptr<os_set>(&event->getTransformedByInfo())->cardinality();
  if (inputs == 0) return nullptr;
  const size_t outputs = std::unique_ptr<os_set>(&event->getGeneratesInfo())->cardinality();
  const BuildRecipe recipe(event);

  OIDHashTable I;
  OIDHashTable O;
  std::vector<QZCOVersion*> candidates;
  bool first = true;
  for (KYPart* input : inputParts(event)) {
    auto* seen = static_cast<QZCVersion*>(input->latestVersion(nullptr));
    if (seen == nullptr) return nullptr;
    const std::unique_ptr<os_collection> commons(QZCVersion::getCommons(seen));
    std::vector<QZCOVersion*> where;
    if (commons != nullptr) {
      for (auto* common : membersOf<KYVersionClass>(*commons)) {
        if (common == seen) continue;
        for (QZCOVersion* at : versionsSeeing(common)) where.push_back(at);
      }
    }
    if (where.empty()) return nullptr;
    I.add(new OIDtype(input->_get_OID()));
    if (first) {
      candidates = where;
      first = false;
    } else {
      std::vector<QZCOVersion*> both;
      for (QZCOVersion* at : candidates) {
        if (std::find(where.begin(), where.end(), at) != where.end()) both.push_back(at);
      }
      candidates.swap(both);
    }
    if (candidates.empty()) return nullptr;
  }
  if (candidates.empty()) return nullptr;
  for (KYPart* output : outputParts(event)) O.add(new OIDtype(output->_get_OID()));

  for (QZCOVersion* x : candidates) {
    currentContext->setContextVersion(x);
    if (!builtAlike(event, inputs, outputs, I, O, recipe)) continue;
    std::printf("Do optimization - Copy from '%s'!!!\n", textOr(x->getSID()));
    copyBounded(copiedFrom, sizeof copiedFrom, x->getSID());
    const std::string sourceArea = textOr(
        x->_get_osrelWorkAreaId() != nullptr ? x->_get_osrelWorkAreaId()->_get_name() : nullptr);
    const std::string targetArea = textOr(present->_get_osrelWorkAreaId() != nullptr
                                              ? present->_get_osrelWorkAreaId()->_get_name()
                                              : nullptr);
    const std::string sourceRelease = textOr(x->_get_osrelReleaseId()->_get_name());
    const std::string targetRelease = textOr(present->_get_osrelReleaseId()->_get_name());
    QZCContextData data(x->_get_osrelWorkAreaId() != nullptr ? sourceArea.c_str() : nullptr,
                        present->_get_osrelWorkAreaId() != nullptr ? targetArea.c_str() : nullptr,
                        sourceRelease.c_str(), targetRelease.c_str(), copiedFrom);
    for (KYPart* output : outputParts(event)) output->deepCopySingle(&data);
    return copiedFrom;
  }
  return nullptr;
}
