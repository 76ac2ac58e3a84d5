// The up-to-date decision of a build event, the normal and the forced build, and the stamps of
// a good build. The decision reads only stored stamps: what an event remembers of each part
// against the part's own stamp, and its builder's stamp against the one it was built with.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "event_sets.h"
#include "graph_walk.h"
#include "kyparse.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbscope.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "ulvane/mbtext.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

namespace {

using ky_event::forEachInputInfo;
using ky_event::forEachOutputInfo;
using ky_event::inputOf;
using ky_event::membersOf;
using ky_event::newTransientSet;
using ky_event::orEmpty;
using ky_event::outputOf;
using ky_event::reportNoBuilder;
using ky_event::taken;
using Members = std::unordered_set<const void*>;

// The name lists of the build messages stay within this many characters, however many or long
// the names: a list that would not fit ends with "..." after the names that do.
constexpr size_t kNameListSize = 40000;
constexpr char kMore[] = "...";

bool isTemporary(KYPart* part) {
  const char* name = part->_get_tempName();
  return name != nullptr && std::strcmp(name, "yes") == 0;
}

// A part without a stamp matches nothing: the event that reads or makes it is built again.
bool sameStamp(const QZBTimeStamp* recorded, const QZBTimeStamp* current) {
  return recorded != nullptr && current != nullptr && *recorded == *current;
}

bool stampsEqual(const QZBTimeStamp* recorded, KYPart* part) {
  return sameStamp(recorded, part->_get_lastUpdateTimeStamp());
}

// An information object with the part it leads to and the part's version that the current
// object version sees, read once (part and version are null when the link or the part has
// gone). Without a version the part's own accessors answer, and report the missing version.
template <class Info>
struct End {
  Info* info;
  KYPart* part;
  QZCVersion* version;

  const QZBTimeStamp* stamp() const {
    return version != nullptr ? version->_get_lastUpdateTimeStamp()
                              : part->_get_lastUpdateTimeStamp();
  }
  const char* status() const {
    return version != nullptr ? version->_get_buildStatus() : part->_get_buildStatus();
  }
};

template <class Info>
End<Info> endOf(Info* info, KYPart* part) {
  return End<Info>{info, part, part != nullptr ? seenVersion(part, nullptr) : nullptr};
}

// What the decision reads of an event, gathered once: the event's version, each information
// object with its part, outputs and inputs (primary and dependencies).
struct Facts {
  QZBuildEvent_version* version = nullptr;
  std::vector<End<QZBGeneratesInfo>> outputs;
  std::vector<End<QZBTransformedByInfo>> inputs;

  QZCBuilder* builder(QZBuildEvent* event) const {
    return version != nullptr ? version->_get_osrelBuilderId()
                              : event->answerAssociatedTranslateDefinition();
  }
  const char* builtStamp(QZBuildEvent* event) const {
    return version != nullptr ? version->_get_beTS() : event->_get_beTS();
  }
  int32_t staleFlag(QZBuildEvent* event) const {
    return version != nullptr ? version->_get_staleIndicatorFlag()
                              : event->_get_staleIndicatorFlag();
  }
};

QZBuildEvent_version* versionOf(QZBuildEvent* event) {
  return static_cast<QZBuildEvent_version*>(event->latestVersion(nullptr));
}

Facts factsOf(QZBuildEvent* event) {
  Facts facts;
  facts.version = versionOf(event);
  forEachOutputInfo(event, facts.version, [&](QZBGeneratesInfo* info) {
    facts.outputs.push_back(endOf(info, outputOf(info)));
  });
  if (facts.version != nullptr)
    facts.inputs.reserve(facts.version->_get_translates().cardinality());
  forEachInputInfo(facts.version, nullptr, [&](QZBTransformedByInfo* info) {
    facts.inputs.push_back(endOf(info, inputOf(info, nullptr)));
  });
  return facts;
}

// The versions read again, after persistent changes that may have made new ones.
void refreshVersions(QZBuildEvent* event, Facts* facts) {
  facts->version = versionOf(event);
  for (auto& output : facts->outputs) output = endOf(output.info, output.part);
  for (auto& input : facts->inputs) input = endOf(input.info, input.part);
}

template <class Ends>
bool stampsMatch(const Ends& ends) {
  for (const auto& end : ends) {
    if (end.part == nullptr || !sameStamp(end.info->_get_PartTimeStamp(), end.stamp())) {
      return false;
    }
  }
  return true;
}

bool isOutOfDateStatus(const char* status) {
  return status != nullptr &&
         (std::strcmp(status, "out_of_date") == 0 || std::strcmp(status, "copy_in_progress") == 0);
}

// The stamps of the decision: outputs, inputs, the outputs' status, the builder's stamp.
unsigned short stampsHold(QZBuildEvent* event, const Facts& facts) {
  if (!stampsMatch(facts.outputs) || !stampsMatch(facts.inputs)) return 0;
  for (const auto& output : facts.outputs) {
    if (isOutOfDateStatus(output.status())) return 0;
  }
  if (QZCBuilder* builder = facts.builder(event)) {
    const char* rebuilt = builder->_get_rebuildTimeStamp();
    const char* built = facts.builtStamp(event);
    if (rebuilt == nullptr || built == nullptr || std::strcmp(rebuilt, built) != 0) return 0;
  }
  return 1;
}

// The names, each after a blank and the last followed by one (framed: " a b "), or only
// parted by blanks ("a b").
std::string nameList(const std::vector<KYPart*>& parts, bool framed) {
  std::string list = framed ? " " : "";
  for (KYPart* part : parts) {
    std::string word = orEmpty(part->getNuPathName());
    if (framed) {
      word += ' ';
    } else if (!list.empty()) {
      word.insert(0, " ");
    }
    if (list.size() + word.size() + sizeof kMore > kNameListSize) {
      list += kMore;
      break;
    }
    list += word;
  }
  return list;
}

// Fails with the catalog message of that number, naming the list, also in the error report.
void failWithMessage(int32_t number, const std::string& list) {
  failWith(msgGet(number, list.c_str()), 1);
}

bool hasColon(const char* name) {
  for (const char* at = name; *at != '\0';) {
    if (*at == ':') return true;
    const int step = singleByteCP != 0 ? 1 : mclen(at);
    at += step > 0 ? step : 1;
  }
  return false;
}

bool isOffending(KYPart* output, QZCVersion* version) {
  if (version == nullptr) {
    const char* name = output->getNuPathName();
    return output->_get_textFileIndicator() <= 1 && name != nullptr && hasColon(name);
  }
  if (version->_get_textFileIndicator() > 1) return false;
  QZCPath* path = version->_get_osrelNuPathId();
  const char* name = path != nullptr ? path->_get_name() : nullptr;
  return name != nullptr && hasColon(name);
}

// A colon in the name of a text or binary output cannot stand in the file systems the build
// servers write; such names are reported, and the decision stays as it is. Each output comes
// with its version that the current object version sees, or null to have it looked up.
void checkOutputNames(const std::vector<std::pair<KYPart*, QZCVersion*>>& outputs) {
  std::vector<KYPart*> offending;
  for (const auto& output : outputs) {
    if (isOffending(output.first, output.second)) offending.push_back(output.first);
  }
  if (!offending.empty()) failWithMessage(2190, nameList(offending, false));
}

void checkOutputNames(const std::vector<KYPart*>& outputs) {
  std::vector<std::pair<KYPart*, QZCVersion*>> unread;
  for (KYPart* output : outputs) unread.emplace_back(output, nullptr);
  checkOutputNames(unread);
}

// The event's inputs with everything they depend on; logically deleted parts are left out
// when asked. Each part's dependencies are followed once, however many inputs share them.
os_set& partsToParse(QZBuildEvent* event, bool withDeleted) {
  std::unique_ptr<os_set> parts(&newTransientSet());
  for (KYPart* input : taken<KYPart>(event->answerAllInputs())) parts->insert(input);
  for (KYPart* input : membersOf<KYPart>(*parts)) {
    for (void* part : taken<void>(input->answerAllDependsOnBuildObjects(parts.get()))) {
      parts->insert(part);
    }
  }
  if (withDeleted) return *parts.release();
  return event->getUnLogicallyDeletedObjects(*parts);
}

QZBuildScope* currentScope() {
  return QZBuildScope::getCurrentBuildScope();
}

bool hasInputs(QZBuildEvent* event) {
  return !event->_get_translates().empty();
}

// The event with its outputs into the scope, after the producers of its temporaries.
void enterWithOutputs(QZBuildScope* scope, QZBuildEvent* event, long temporary) {
  scope->addOutputObjectSet(*std::unique_ptr<os_set>(&event->answerOutputBuildObjects()));
  scope->addScopeEvent(event, temporary);
}

// One decision from an event over everything upstream of it: each event is decided once, after
// the events that make its inputs, however many paths lead to it.
class Decision {
 public:
  long decide(QZBuildEvent* event) {
    ky_graph::Seen seen;
    ky_graph::walkDepthFirst(
        event, &seen, [this](QZBuildEvent* next) { return before(next); }, [](QZBuildEvent*) {},
        [this](QZBuildEvent* done) { after(done); });
    return verdicts_[event].result;
  }

 private:
  struct Verdict {
    long result = 1;
    bool hasBuilder = true;
    std::vector<QZBuildEvent*> ancestors;
    Facts facts;
    // How many events had entered the scope when the facts were read.
    size_t enteredBefore = 0;
  };

  // The checks that come before the ancestors: the part links, the builder, the output names.
  // An ancestor reached by several inputs is listed as often; the walk follows it once.
  std::vector<QZBuildEvent*> before(QZBuildEvent* event) {
    Verdict& verdict = verdicts_[event];
    verdict.facts = factsOf(event);
    verdict.enteredBefore = entered_;
    for (const auto& output : verdict.facts.outputs) {
      if (output.info->_get_pOutput() == nullptr) verdict.result = 0;
    }
    for (const auto& input : verdict.facts.inputs) {
      if (input.info->_get_pInput() == nullptr) verdict.result = 0;
    }
    if (verdict.facts.builder(event) == nullptr) {
      verdict.hasBuilder = false;
      reportNoBuilder(event);
      return {};
    }
    std::vector<std::pair<KYPart*, QZCVersion*>> outputs;
    for (const auto& output : verdict.facts.outputs) {
      if (output.part != nullptr) outputs.emplace_back(output.part, output.version);
    }
    checkOutputNames(outputs);
    for (const auto& input : verdict.facts.inputs) {
      if (input.part == nullptr) continue;
      if (QZBuildEvent* generating = generatingEventIn(input.part, input.version)) {
        verdict.ancestors.push_back(generating);
      }
    }
    return verdict.ancestors;
  }

  void after(QZBuildEvent* event) {
    Verdict& verdict = verdicts_[event];
    if (verdict.hasBuilder) {
      for (QZBuildEvent* ancestor : verdict.ancestors) {
        if (verdicts_[ancestor].result == 0) verdict.result = 0;
      }
      // Parsing an ancestor may have made new versions; otherwise those read before hold.
      if (entered_ != verdict.enteredBefore) refreshVersions(event, &verdict.facts);
      if (verdict.result == 1 && verdict.facts.staleFlag(event) != 0) verdict.result = 0;
      if (verdict.result == 1) verdict.result = stampsHold(event, verdict.facts);
      if (verdict.result == 0) verdict.result = enter(event);
    }
    verdict.facts = Facts();
    KY_TRACE("Exiting: answerAmIUpToDate with rc=%d", static_cast<int>(verdict.result));
  }

  // An out-of-date event is parsed and joins the scope; one whose parse fails counts as up to
  // date. Without a scope nothing can join, and the event stays out of date.
  long enter(QZBuildEvent* event) {
    QZBuildScope* scope = currentScope();
    if (scope == nullptr) return 0;
    ++entered_;
    const std::unique_ptr<os_set> parts(&partsToParse(event, false));
    const long parsed = event->parseTranslatedBuildObjects(*parts, 0);
    if (parsed != 0) return 1;
    event->addTemporariesToBuildScope();
    enterWithOutputs(scope, event, 0);
    return 0;
  }

  std::unordered_map<const QZBuildEvent*, Verdict> verdicts_;
  size_t entered_ = 0;
};

// Parses the event's parts with force and answers the parse result.
long parseForced(QZBuildEvent* event, const os_set& parts) {
  return event->parseTranslatedBuildObjects(parts, 1);
}

}  // namespace

void ky_event::reportNoBuilder(QZBuildEvent* event) {
  failWithMessage(2073, nameList(taken<KYPart>(event->answerOutputBuildObjects()), true));
}

long QZBuildEvent::answerAmIUpToDate() {
  Decision decision;
  return decision.decide(this);
}

long QZBuildEvent::build() {
  answerAmIUpToDate();
  if (pErrorHandler->getErrorState() == kHandlerFailed) return kBuildFailed;
  QZBuildScope* scope = currentScope();
  if (scope == nullptr) {
    pErrorHandler->fail();
    return kBuildFailed;
  }
  return scope->startQZBuildScope();
}

long QZBuildEvent::forceBuild() {
  QZBuildScope* scope = currentScope();
  if (scope == nullptr) {
    pErrorHandler->fail();
    return 0;
  }
  bool ok = true;
  const std::unique_ptr<os_set> parsed(&newTransientSet());
  std::vector<QZBuildEvent*> chosen;
  for (QZBuildEvent* ancestor : taken<QZBuildEvent>(ancestorBuildEvents())) {
    if (ancestor->answerAssociatedTranslateDefinition() == nullptr) {
      ok = false;
      reportNoBuilder(ancestor);
      continue;
    }
    checkOutputNames(taken<KYPart>(ancestor->answerOutputBuildObjects()));
    if (!hasInputs(ancestor)) continue;
    const std::unique_ptr<os_set> parts(&partsToParse(ancestor, false));
    for (void* part : parts->elements()) parsed->insert(part);
    if (parseForced(ancestor, *parts) == 0) {
      ancestor->addTemporariesToBuildScope();
      chosen.push_back(ancestor);
    }
  }
  if (answerAssociatedTranslateDefinition() == nullptr) {
    ok = false;
    reportNoBuilder(this);
  } else {
    checkOutputNames(taken<KYPart>(answerOutputBuildObjects()));
    if (!hasInputs(this)) {
      scope->addScopeEvent(this, 0);
    } else {
      const std::unique_ptr<os_set> all(&partsToParse(this, false));
      const std::unique_ptr<os_set> parts(&compareSets(*all, *parsed));
      if (parseForced(this, *parts) == 0) {
        addTemporariesToBuildScope();
        for (QZBuildEvent* ancestor : chosen) scope->addScopeEvent(ancestor, 0);
        scope->addScopeEvent(this, 0);
      }
    }
  }
  if (!ok || pErrorHandler->getErrorState() == kHandlerFailed) return 0;
  return scope->startQZBuildScope();
}

unsigned short QZBuildEvent::compareRelAndBuildObjectTimestamps() {
  return stampsHold(this, factsOf(this));
}

unsigned short QZBuildEvent::compareTimeStamps(const os_set& infos) {
  std::vector<End<QZBuildInfo>> ends;
  for (auto* info : membersOf<QZBuildInfo>(infos)) {
    ends.push_back(endOf(info, info->isA("QZBTransformedByInfo")
                                   ? inputOf(static_cast<QZBTransformedByInfo*>(info), nullptr)
                                   : outputOf(static_cast<QZBGeneratesInfo*>(info))));
  }
  return stampsMatch(ends) ? 1 : 0;
}

unsigned short QZBuildEvent::deepCopyCompareTimeStamps() {
  if (compareTimeStamps(*std::unique_ptr<os_set>(&getGeneratesInfo())) == 0) return 0;
  return compareTimeStamps(*std::unique_ptr<os_set>(&getAllTransformedByInfo(nullptr)));
}

long QZBuildEvent::parseTranslatedBuildObjects(const os_set& parts, unsigned short force) {
  QZBuildScope* scope = currentScope();
  const int mode = scope != nullptr ? scope->_get_unconditional() : 0;
  Members dependencies;
  for (KYPart* part : taken<KYPart>(answerDependentInputs())) dependencies.insert(part);
  const std::unique_ptr<os_set> seen(&newTransientSet());
  long result = 0;
  for (KYPart* part : membersOf<KYPart>(parts)) {
    result = ky_parse::parse(part, mode, force, parts);
    if (result != 0) break;
    KY_TRACE("Successful parse");
    // What an earlier part brought along is linked already: it is not followed again.
    for (KYPart* found : taken<KYPart>(part->answerAllDependsOnBuildObjects(seen.get()))) {
      seen->insert(found);
      if (dependencies.insert(found).second) found->addParticipatesInInfo(this);
    }
  }
  if (result == 0) {
    for (KYPart* dependency : taken<KYPart>(answerDependentInputs())) {
      if (seen->contains(dependency)) continue;
      if (QZBTransformedByInfo* info = answerTransformedByRelTo(dependency, nullptr)) {
        dependency->deleteParticipatesInRelationship(info);
      }
    }
  }
  KY_TRACE("Exiting: parseTranslatedBuildObjects with rc=%d", static_cast<int>(result));
  return result;
}

// A producer's own temporaries come before it, so that the scope builds them first.
void QZBuildEvent::addTemporariesToBuildScope() {
  QZBuildScope* scope = currentScope();
  if (scope == nullptr || scope->contains(this) != 0 || !hasInputs(this)) return;
  os_set& parts = partsToParse(this, true);
  for (KYPart* part : taken<KYPart>(parts)) {
    if (!isTemporary(part)) continue;
    QZBGeneratesInfo* info = part->getGeneratedByInfo(nullptr);
    BuildEvent2GenInfo* link = info != nullptr ? info->_get_pBE() : nullptr;
    auto* producer =
        link != nullptr ? static_cast<QZBuildEvent*>(link->_get_adSource(nullptr)) : nullptr;
    if (producer == nullptr || scope->contains(producer) != 0) continue;
    producer->addTemporariesToBuildScope();
    enterWithOutputs(scope, producer, 1);
  }
}

os_set& QZBuildEvent::getUnLogicallyDeletedObjects(const os_set& parts) {
  os_set& kept = newTransientSet();
  for (KYPart* part : membersOf<KYPart>(parts)) {
    if (part->_get_logicallyDeletedFlag() != 1) kept.insert(part);
  }
  return kept;
}

os_set& QZBuildEvent::compareSets(const os_set& a, const os_set& b) {
  os_set& missing = newTransientSet();
  for (void* member : a.elements()) {
    if (!b.contains(member)) missing.insert(member);
  }
  return missing;
}

// A rebuild made only for another event's temporary input does not count as a change of a
// temporary output: its consumers stay up to date. Every other output takes its new stamp.
void QZBuildEvent::updateTimeStamps(long temporary) {
  for (auto* info : taken<QZBGeneratesInfo>(getGeneratesInfo())) {
    auto* current = static_cast<QZBGeneratesInfo*>(info->materialize(nullptr, 0));
    KYPart* output = outputOf(current);
    if (output == nullptr || output->_get_lastUpdateTimeStamp() == nullptr ||
        stampsEqual(current->_get_PartTimeStamp(), output)) {
      continue;
    }
    if (temporary != 0 && isTemporary(output)) {
      output->setLastUpdateTimeStamp(*current->_get_PartTimeStamp());
      output->setReparseFlag(0);
    } else {
      current->setPartTimeStamp(*output->_get_lastUpdateTimeStamp());
    }
  }
  std::vector<QZBTransformedByInfo*> inputs =
      taken<QZBTransformedByInfo>(getAllTransformedByInfo(nullptr));
  os_set& gathered = newTransientSet();
  for (QZBTransformedByInfo* info : inputs) {
    if (KYPart* input = inputOf(info, nullptr)) {
      for (void* part : taken<void>(input->answerAllDependsOnBuildObjects(&gathered))) {
        gathered.insert(part);
      }
    }
  }
  for (KYPart* part : taken<KYPart>(gathered)) {
    if (QZBTransformedByInfo* made = part->addParticipatesInInfo(this)) inputs.push_back(made);
  }
  for (QZBTransformedByInfo* info : inputs) {
    KYPart* input = inputOf(info, nullptr);
    if (input == nullptr || input->_get_lastUpdateTimeStamp() == nullptr ||
        stampsEqual(info->_get_PartTimeStamp(), input)) {
      continue;
    }
    static_cast<QZBuildInfo*>(info->materialize(nullptr, 0))
        ->setPartTimeStamp(*input->_get_lastUpdateTimeStamp());
  }
  copyUpdateTimeStamps();
}

void QZBuildEvent::copyUpdateTimeStamps() {
  if (QZCBuilder* builder = answerAssociatedTranslateDefinition()) {
    const char* rebuilt = builder->_get_rebuildTimeStamp();
    const char* built = _get_beTS();
    if (rebuilt == nullptr || built == nullptr || std::strcmp(rebuilt, built) != 0) {
      _set_beTS(rebuilt);
    }
  }
  _set_staleIndicatorFlag(0);
}

int QZBuildEvent::isStaleSinceQueued() {
  for (KYPart* output : taken<KYPart>(answerOutputBuildObjects())) {
    if (output->_get_staleSinceQueuedFlag() != 0) return 1;
  }
  return 0;
}

void QZBuildEvent::removeStaleRels() {
  for (auto* info : taken<QZBGeneratesInfo>(getGeneratesInfo())) {
    if (info->_get_pOutput() == nullptr) delete info->materialize(nullptr, 0);
  }
  for (auto* info : taken<QZBTransformedByInfo>(getAllTransformedByInfo(nullptr))) {
    if (info->_get_pInput() == nullptr) delete info->materialize(nullptr, 0);
  }
}

QZCBuilder* QZBuildEvent::answerAssociatedTranslateDefinition() {
  return _get_osrelBuilderId();
}

QZBuildEvent& QZBuildEvent::setTimeStamp(const char* text) {
  _set_beTS(text);
  return *this;
}
