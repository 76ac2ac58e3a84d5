// The build tree around a part: what lies upstream and downstream of it, how two parts relate,
// the lists of related parts for the server's views, and the spread of a change to every part
// built from it. Also the bookkeeping of the server's tree listings and the case conversions
// of names.
#include "build_tree.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework_records.h"
#include "graph_walk.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzcversn.h"
#include "trace_values.h"
#include "transient_sets.h"
#include "ulvane/asserts.h"
#include "ulvane/mbtext.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// The texts that the children-seen set owns go with it.
class ChildrenSeen {
 public:
  ~ChildrenSeen() {
    for (void* entry : set.elements()) delete[] static_cast<char*>(entry);
  }
  os_set set;
};

// Process-wide: the number of updateBuildTree calls in progress, the includers the outermost
// one has visited, the tree listings' seen nodes, and the level of the last listing question.
int updateDepth = 0;
os_set updateVisited;
ChildrenSeen childrenSeen;
int lastLevel = 0;

char kDependentOf[] = "DependentOf";
char kInputTo[] = "InputTo";
char kSiblingOutput[] = "SiblingOutput";
char kDependsOn[] = "DependsOn";
char kOutputOf[] = "OutputOf";

using ky_sets::newTransientSet;
using ky_sets::taken;

template <class Link>
KYPart* targetOf(Link* link) {
  return link != nullptr ? static_cast<KYPart*>(link->_get_adTarget(nullptr)) : nullptr;
}

KYPart* sourceOf(void* link) {
  return static_cast<KYPart*>(static_cast<ADLink*>(link)->_get_adSource(nullptr));
}

// The outputs of every event that reads the part.
std::vector<KYPart*> downstreamOf(KYPart* part) {
  std::vector<KYPart*> outputs;
  for (auto* event : taken<QZBuildEvent>(part->answerTransformedByBuildEvents())) {
    for (auto* output : taken<KYPart>(event->answerOutputBuildObjects())) {
      outputs.push_back(output);
    }
  }
  return outputs;
}

// Whether one of the part's referencedBy links comes from the other part.
bool includedBy(KYPart* part, KYPart* other) {
  for (void* link : taken<void>(part->getIncludedByRelationships(nullptr))) {
    if (sourceOf(link) == other) return true;
  }
  return false;
}

void addInfo(os_set* list, KYPart* part, char* relType) {
  list->insert(newPartViewInfo(part, relType));
}

// The records of a list of related parts, each now holding the version of its part that ov
// sees (null: the current object version), in a new set the caller owns. A record whose part
// has no version there, or whose object is no part, is freed; the list of parts goes.
os_set* versionsOf(os_set* parts, QZCOVersion* ov) {
  auto* versions = &newTransientSet();
  for (void* element : parts->elements()) {
    auto* pv = static_cast<PartViewInfoStruct*>(element);
    KY_ASSERT(pv->pObj->isA("KYPart"));
    KYVersionClass* version =
        pv->pObj->isA("KYPart") ? static_cast<KYPart*>(pv->pObj)->latestVersion(ov) : nullptr;
    if (version == nullptr) {
      delete pv;
      continue;
    }
    pv->pObj = version;
    versions->insert(pv);
  }
  delete parts;
  return versions;
}

// The updateBuildTree calls in progress; the outermost one leaves no visited includer behind,
// whichever way it ends.
class UpdateDepth {
 public:
  UpdateDepth() { ++updateDepth; }
  ~UpdateDepth() {
    if (--updateDepth == 0) {
      KY_TRACE("end of recursion for updateBuildTree");
      updateVisited.clear();
    }
    KY_TRACE("Exiting: KYPart::updateBuildTree - updateTop=%d", updateDepth);
  }
  UpdateDepth(const UpdateDepth&) = delete;
  UpdateDepth& operator=(const UpdateDepth&) = delete;
};

// One spread of a change. Every part's downstream is walked once and every part set out of
// date once, however many changed parts, siblings and includers lead to it: setting a status
// twice gives what setting it once gave, so the second walk is left out.
class TreeUpdate {
 public:
  explicit TreeUpdate(os_set* affected) : affected_(affected) {}

  void run(KYPart* changed) {
    std::vector<KYPart*> pending{changed};
    while (!pending.empty()) {
      KYPart* part = pending.back();
      pending.pop_back();
      spread(part, &pending);
    }
  }

 private:
  // A changed part makes what is built from it out of date, an output its siblings and itself
  // too; a changed include changes every part that includes it.
  void spread(KYPart* part, std::vector<KYPart*>* pending) {
    const bool output = part->answerAmIanOutputBuildObject(nullptr) != 0;
    const bool input = part->answerAmIanInput() != 0;
    if (output || input) markDownstreamOf(part);
    if (output) {
      for (auto* sibling : taken<KYPart>(part->siblings())) {
        markDownstreamOf(sibling);
        markOutOfDate(sibling);
      }
      markOutOfDate(part);
    }
    if (part->answerAmIAnInclude() == 0) return;
    record(part);
    for (auto* includer : taken<KYPart>(part->answerIncludedByBuildObjects())) {
      if (updateVisited.contains(includer)) continue;
      updateVisited.insert(includer);
      pending->push_back(includer);
    }
  }

  void markDownstreamOf(KYPart* part) {
    ky_graph::walkDepthFirst(
        part, &walked_, downstreamOf, [this](KYPart* reached) { markOutOfDate(reached); },
        [](KYPart*) {});
  }

  void markOutOfDate(KYPart* part) {
    if (marked_.insert(part).second) part->setBuildStatus(1, 0);
    record(part);
  }

  void record(KYPart* part) {
    if (affected_ != nullptr) affected_->insert(part);
  }

  os_set* affected_;
  ky_graph::Seen walked_;
  ky_graph::Seen marked_;
};

// The level of an entry is what follows its last separator, so a name may hold the separator.
const char* separatorOf(const char* entry) {
  const char* separator = std::strrchr(entry, '|');
  KY_ASSERT(separator);
  return separator;
}

int levelOf(const char* entry) {
  const char* separator = separatorOf(entry);
  return separator != nullptr ? std::atoi(separator + 1) : 0;
}

std::string nameOf(const char* entry) {
  const char* separator = separatorOf(entry);
  return separator != nullptr ? std::string(entry, separator) : std::string(entry);
}

void changeCase(char* text, int (*convert)(int)) {
  if (text == nullptr) return;
  for (char* at = text; *at != '\0';) {
    const int length = singleByteCP ? 1 : mclen(at);
    *at = static_cast<char>(convert(static_cast<unsigned char>(*at)));
    at += length > 0 ? length : 1;
  }
}

}  // namespace

os_set& KYPart::ancestors() {
  os_set& inputs = newTransientSet();
  QZBuildEvent* generating = answerGeneratedByBuildEvent();
  if (generating == nullptr) return inputs;
  for (auto* event : taken<QZBuildEvent>(generating->ancestorBuildEvents())) {
    for (auto* input : taken<KYPart>(event->answerAllInputs())) inputs.insert(input);
  }
  return inputs;
}

// Every part built from this one, each once; the part itself is not listed, also where a cycle
// of the graph leads back to it.
os_set& KYPart::descendents() {
  os_set& found = newTransientSet();
  ky_graph::Seen seen;
  ky_graph::walkDepthFirst(
      this, &seen, downstreamOf, [&found](KYPart* part) { found.insert(part); }, [](KYPart*) {});
  return found;
}

os_set& KYPart::siblings() {
  os_set& outputs = newTransientSet();
  QZBuildEvent* generating = answerGeneratedByBuildEvent();
  if (generating == nullptr) return outputs;
  for (auto* output : taken<KYPart>(generating->answerOutputBuildObjects())) {
    if (output != this) outputs.insert(output);
  }
  return outputs;
}

// The includers are visited from one list rather than by recursion, so that a long chain of
// includes needs no stack; the visited set still keeps each to one visit per outermost call.
void KYPart::updateBuildTree(os_set* affected) {
  KY_TRACE("Entering: KYPart::updateBuildTree - updateTop=%d", updateDepth);
  const UpdateDepth depth;
  TreeUpdate(affected).run(this);
}

long KYPart::answerAmIanInput() {
  for (auto* info : taken<QZBTransformedByInfo>(getTransformedByInfo(nullptr))) {
    if (targetOf(info->_get_pInput()) == this) return 1;
  }
  return 0;
}

void KYPart::setBuildStatusForManyBuildObjects(const os_set& parts, unsigned short status,
                                               unsigned short flag) {
  for (void* element : parts.elements())
    static_cast<KYPart*>(element)->setBuildStatus(status, flag);
}

unsigned short KYPart::answerAmIAnInclude() {
  return std::unique_ptr<os_set>(&getIncludedByRelationships(nullptr))->empty() ? 0 : 1;
}

// A part without a version here has no stamp that could match.
unsigned short KYPart::compareTimeStamps(const os_set& infos) {
  if (infos.empty()) return 1;
  QZCVersion* version = seenVersion(this, nullptr);
  if (version == nullptr) return 0;
  const QZBTimeStamp& stamp = *version->_get_lastUpdateTimeStamp();
  for (void* element : infos.elements()) {
    if (*static_cast<QZBuildInfo*>(element)->_get_PartTimeStamp() != stamp) return 0;
  }
  return 1;
}

KYPart& KYPart::setTemporaryFlag(const char* text) {
  const char* value = text != nullptr ? text : "no";
  const char* stored = _get_tempName();
  if (stored == nullptr || std::strcmp(stored, value) != 0) _set_tempName(value);
  return *this;
}

os_set* KYPart::getChildParts() {
  auto* children = &newTransientSet();
  for (void* link : taken<void>(getIncludesRelationships(nullptr))) {
    if (KYPart* included = targetOf(static_cast<ADLink*>(link))) {
      addInfo(children, included, kDependentOf);
    }
  }
  if (QZBuildEvent* generating = answerGeneratedByBuildEvent()) {
    for (auto* info : taken<QZBTransformedByInfo>(generating->getTransformedByInfo())) {
      if (KYPart* input = targetOf(info->_get_pInput())) addInfo(children, input, kInputTo);
    }
    for (auto* info : taken<QZBGeneratesInfo>(generating->getGeneratesInfo())) {
      KYPart* output = targetOf(info->_get_pOutput());
      if (output != nullptr && output != this) addInfo(children, output, kSiblingOutput);
    }
  }
  KY_TRACE("Exiting KYPart::getChildParts with %d elements.",
           static_cast<int>(children->cardinality()));
  return children;
}

os_set* KYPart::getParentParts() {
  auto* parents = &newTransientSet();
  for (void* link : taken<void>(getIncludedByRelationships(nullptr))) {
    if (KYPart* includer = sourceOf(link)) addInfo(parents, includer, kDependsOn);
  }
  for (void* link : taken<void>(getAllTransformedByInfos(nullptr))) {
    auto* info =
        static_cast<QZBTransformedByInfo*>(static_cast<ADLink*>(link)->_get_adSource(nullptr));
    BuildEvent2TransByInfo* fromEvent = info != nullptr ? info->_get_pBE() : nullptr;
    if (fromEvent == nullptr || info->_get_includeFlag() != 0) continue;
    auto* event = static_cast<QZBuildEvent*>(fromEvent->_get_adSource(nullptr));
    if (event == nullptr) continue;
    for (auto* generated : taken<QZBGeneratesInfo>(event->getGeneratesInfo())) {
      if (KYPart* output = targetOf(generated->_get_pOutput())) {
        addInfo(parents, output, kOutputOf);
      }
    }
  }
  KY_TRACE("Exiting KYPart::getParentParts with %d elements.",
           static_cast<int>(parents->cardinality()));
  return parents;
}

os_set* KYPart::getChildVersions(QZCOVersion* ov) {
  KY_TRACE("Entering KYPart::getChildVersions(QZCOVersion*)");
  os_set* versions = versionsOf(getChildParts(), ov);
  KY_TRACE("Exiting KYPart::getChildVersions.  Set cardinality=%d.",
           static_cast<int>(versions->cardinality()));
  return versions;
}

os_set* KYPart::getParentVersions() {
  KY_TRACE("Entering KYPart::getParentVersions()");
  os_set* versions = versionsOf(getParentParts(), nullptr);
  KY_TRACE("Exiting KYPart::getParentVersions.  Set cardinality=%d.",
           static_cast<int>(versions->cardinality()));
  return versions;
}

void KYPart::cleanupInfoList(os_set* pList) {
  KY_ASSERT(pList);
  if (pList == nullptr) return;
  for (void* element : pList->elements()) {
    pList->remove(element);
    delete static_cast<PartViewInfoStruct*>(element);
  }
}

// This part is A, the other B; the first rule that holds gives the word.
char* KYPart::getRelType(const KYPart* other) const {
  auto* a = const_cast<KYPart*>(this);
  auto* b = const_cast<KYPart*>(other);
  char* relation = nullptr;
  if (b != nullptr) {
    KY_TRACE("KYPart::getRelType() between %s and %s", textOr(a->safeGetName()),
             textOr(b->safeGetName()));
    QZBuildEvent* makesB = b->answerGeneratedByBuildEvent();
    QZBuildEvent* makesA = a->answerGeneratedByBuildEvent();
    if (makesB != nullptr && a->answerAmIaBuildEventInput(makesB)) {
      relation = kInputTo;
    } else if (makesB != nullptr && makesA == makesB) {
      relation = kSiblingOutput;
    } else if (makesB == nullptr && includedBy(a, b)) {
      relation = kDependentOf;
    } else if (makesA != nullptr && b->answerAmIaBuildEventInput(makesA)) {
      relation = kOutputOf;
    } else if (makesA == nullptr && includedBy(b, a)) {
      relation = kDependsOn;
    }
  }
  KY_TRACE("Exiting getRelType with rel=%s.", textOr(relation));
  return relation;
}

char* KYPart::getRelType(os_set* list) const {
  if (list == nullptr) return nullptr;
  for (void* element : list->elements()) {
    auto* info = static_cast<PartViewInfoStruct*>(element);
    if (info->pObj == this) return info->relType;
  }
  return nullptr;
}

int KYPart::hasChildren() const {
  auto* part = const_cast<KYPart*>(this);
  if (!std::unique_ptr<os_set>(&part->getIncludesRelationships(nullptr))->empty()) return 1;
  QZBuildEvent* generating = part->answerGeneratedByBuildEvent();
  return generating != nullptr && !generating->_get_translates().empty() ? 1 : 0;
}

PartViewInfoStruct* newPartViewInfo(ADObject* object, char* relType) {
  auto* info = new PartViewInfoStruct();
  info->pObj = object;
  std::snprintf(info->relType, sizeof info->relType, "%s", relType != nullptr ? relType : "");
  return info;
}

// Sized for the level as written, so that no level or name runs past the text.
char* formChildEntry(const char* name, int level) {
  if (doAsserts() && level > 9999) assertReport("indent<=9999", __FILE__, __LINE__);
  const char* text = name != nullptr ? name : "";
  const int length = std::snprintf(nullptr, 0, "%s%c%d", text, '|', level);
  char* entry = new char[length + 1];
  std::snprintf(entry, static_cast<size_t>(length) + 1, "%s%c%d", text, '|', level);
  return entry;
}

int hasChildBeenSeen(const char* name, int level) {
  KY_TRACE("hasChildBeenSeen(%s, %d)", textOr(name), level);
  if (lastLevel >= level) {
    KY_TRACE("all children at level %d have been seen", level);
    pruneChildrenSeen(level);
  }
  lastLevel = level;
  if (lookForChild(name, level)) {
    KY_TRACE("...yes");
    return 1;
  }
  char* entry = formChildEntry(name, level);
  KY_TRACE("insert %s into childSeenSet", entry);
  childrenSeen.set.insert(entry);
  KY_TRACE("...no");
  return 0;
}

int lookForChild(const char* name, int) {
  const char* wanted = name != nullptr ? name : "";
  KY_TRACE("lookForChild(%s)", wanted);
  for (void* element : childrenSeen.set.elements()) {
    const std::string seen = nameOf(static_cast<char*>(element));
    KY_TRACE("compare childName=%s to w=%s", wanted, seen.c_str());
    if (seen == wanted) {
      KY_TRACE("...found");
      return 1;
    }
  }
  KY_TRACE("...not found");
  return 0;
}

void pruneChildrenSeen(int level) {
  KY_TRACE("pruneChildrenSeen %d", level);
  for (void* element : childrenSeen.set.elements()) {
    auto* entry = static_cast<char*>(element);
    if (levelOf(entry) < level) continue;
    KY_TRACE("...prune %s", entry);
    childrenSeen.set.remove(entry);
    delete[] entry;
  }
  KY_TRACE("leave pruneChildrenSet");
}

void donttouchit(char*) {}

void changeAllLower(char* text) {
  changeCase(text, ::tolower);
}

void changeAllUpper(char* text) {
  changeCase(text, ::toupper);
}

KYCaseFunction casefuncts[3] = {donttouchit, changeAllLower, changeAllUpper};
