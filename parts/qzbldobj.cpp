#include "qzbldobj.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_set>

#include "brisel/clock.h"
#include "brisel/context.h"
#include "draxin/server_state.h"
#include "framework_records.h"
#include "gorvik/private_dir.h"
#include "kyparse.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbscope.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "transient_sets.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

// Names in a private folder of the process, made on first use and removed at exit: no other
// user can predict a name there or put a file or a link in its place. A forked child shares
// the parent's statics, its exit work among them: it makes a folder of its own at its first
// name and removes only that one, so that parent and child never give out the same name and
// neither takes away the other's folder.
namespace {

class PrivateFolder {
 public:
  PrivateFolder() { ::pthread_atfork(lockAll, unlockAll, unlockAll); }
  ~PrivateFolder() {
    if (!path_.empty() && maker_ == ::getpid()) ::rmdir(path_.c_str());
  }

  // The folder of the calling process; empty when none can be made.
  std::string current() {
    std::lock_guard<std::mutex> hold(guard());
    struct stat status;
    const pid_t self = ::getpid();
    if (maker_ != self || path_.empty() || ::lstat(path_.c_str(), &status) != 0) {
      path_ = gorvik::makePrivateFolder("qzb-");
      maker_ = self;
    }
    return path_;
  }

 private:
  // A fork while another thread holds the lock would leave the child's copy held for ever.
  static std::mutex& guard() {
    static std::mutex lock;
    return lock;
  }
  static void lockAll() { guard().lock(); }
  static void unlockAll() { guard().unlock(); }

  std::string path_;
  pid_t maker_ = 0;
};

}  // namespace

char* generateUniqueFileName() {
  KY_TRACE("Entering: generateUniqueFileName");
  static PrivateFolder folder;
  static std::atomic<uint32_t> sequence{0};
  const std::string path = folder.current();
  char* name = nullptr;
  if (path.empty()) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2054), 1);
  } else {
    const std::string file = path + "/t" + std::to_string(++sequence);
    name = new char[file.size() + 1];
    std::memcpy(name, file.c_str(), file.size() + 1);
  }
  KY_TRACE("Exiting: generateUniqueFileName");
  return name;
}

void bCloseFile(FILE* stream) {
  KY_TRACE("Entering: bCloseFile");
  if (stream == nullptr || std::fclose(stream) != 0) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2057, static_cast<void*>(stream)), 1);
  }
  KY_TRACE("Exiting: bCloseFile");
}

char* readLine(FILE* stream) {
  KY_TRACE("Entering: readLine");
  char* line = new char[kReadLineSize];
  if (stream == nullptr || std::fgets(line, kReadLineSize, stream) == nullptr) {
    delete[] line;
    line = nullptr;
    if (stream == nullptr || !std::feof(stream)) {
      if (stream != nullptr) std::clearerr(stream);
      pErrorHandler->fail();
      pErrorHandler->appendMsg(msgGet(2058, static_cast<void*>(stream)), 1);
    }
  }
  KY_TRACE("Exiting: readLine");
  return line;
}

// The depends-on relations of parts: links from the including part (its dependsOn) to the
// included part (its referencedBy), kept in the part's versions.

namespace {

using ky_trace::textOr;

using ky_sets::membersOf;
using ky_sets::newTransientSet;
using ky_sets::taken;

// A link's end as the current object version sees it; null when that object version has none.
using LinkEnd = ADObject* (ADLink::*)(QZCOVersion*) const;

// The links' ends in a new set; the set of links, which the caller made, is deleted.
os_set& endsOf(os_set& links, LinkEnd end) {
  std::unique_ptr<os_set> parts(&newTransientSet());
  for (ADLink* link : taken<ADLink>(links)) {
    if (ADObject* part = (link->*end)(nullptr)) parts->insert(part);
  }
  return *parts.release();
}

void reportNoBuildObject() {
  pErrorHandler->fail();
  pErrorHandler->appendMsg(msgGet(2049), 1);
}

long reportNotBuildable() {
  pErrorHandler->fail();
  pErrorHandler->appendMsg(msgGet(2063), 1);
  return kBuildFailed;
}

}  // namespace

ADLinkKYPartDependsOnKYPart* KYPart::addDependsOnRelationship(KYPart* part) {
  if (std::unique_ptr<os_set>(&answerDependsOnBuildObjects())->contains(part)) return nullptr;
  auto* link = static_cast<ADLinkKYPartDependsOnKYPart*>(_set_dependsOn(part));
  if (link == nullptr) {
    reportNoBuildObject();
    return nullptr;
  }
  link->setManualIncludeFlag(1);
  KY_TRACE("KYPart(%d,%s) depends on KYPart(%d,%s)", _get_oid1(), textOr(safeGetName()),
           part->_get_oid1(), textOr(part->safeGetName()));
  update(1);
  return link;
}

// A link the parser made is one the parser would find again: the part is parsed anew.
void KYPart::deleteDependsOnRelationship(ADLinkKYPartDependsOnKYPart* link) {
  if (link == nullptr) return;
  update(link->_get_manualIncludeFlag() == 1 ? 1 : 0);
  delete link->materialize(nullptr, 0);
}

os_set& KYPart::getIncludesRelationships(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = seenVersion(this, ov)) links |= version->_get_dependsOn();
  return links;
}

os_set& KYPart::getIncludedByRelationships(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = seenVersion(this, ov)) links |= version->_get_referencedBy();
  return links;
}

os_set& KYPart::getDependsOnRelationships(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = seenVersion(this, ov)) {
    links |= version->_get_dependsOn();
    links |= version->_get_referencedBy();
  }
  return links;
}

os_set& KYPart::answerDependsOnBuildObjects() {
  return endsOf(getIncludesRelationships(nullptr), &ADLink::_get_adTarget);
}

os_set& KYPart::answerIncludedByBuildObjects() {
  return endsOf(getIncludedByRelationships(nullptr), &ADLink::_get_adSource);
}

// Every part reachable over dependsOn, once, without this part. Each part is followed once for
// the whole walk, so cycles end and a part shared by many includers costs one visit. The parts
// of visited are listed where they are included but never followed; visited stays as it is.
os_set& KYPart::answerAllDependsOnBuildObjects(os_set* visited) {
  std::unique_ptr<os_set> found(&newTransientSet());
  std::unordered_set<const void*> followed{this};
  std::deque<KYPart*> pending{this};
  while (!pending.empty()) {
    KYPart* next = pending.front();
    pending.pop_front();
    for (KYPart* direct : taken<KYPart>(next->answerDependsOnBuildObjects())) {
      found->insert(direct);
      if (visited != nullptr && visited->contains(direct)) continue;
      if (followed.insert(direct).second) pending.push_back(direct);
    }
  }
  found->remove(this);
  return *found.release();
}

void KYPart::display(std::ostream& out) {
  out << safeGetName() << std::endl;
}

// The part's relations to build events: information objects of the event, linked to the event
// by its translates or generates and to the part by its transformedBy or generatedBy.

namespace {

// The event at the source of an information object's pBE link, as version sees it.
QZBuildEvent* eventOfInfo(ADObject* info, QZCOVersion* version) {
  auto* fromEvent = info != nullptr ? static_cast<ADLink*>(info->getAsObject("pBE")) : nullptr;
  return fromEvent != nullptr ? static_cast<QZBuildEvent*>(fromEvent->_get_adSource(version))
                              : nullptr;
}

// The information object must still lead back to the part: a stale generatedBy link of an
// older version answers nothing.
QZBGeneratesInfo* generatedByInfoIn(const KYPart* part, QZCVersion* version, QZCOVersion* ov) {
  GenInfo2Output* link = version != nullptr ? version->_get_generatedBy() : nullptr;
  auto* info = link != nullptr ? static_cast<QZBGeneratesInfo*>(link->_get_adSource(ov)) : nullptr;
  GenInfo2Output* output = info != nullptr ? info->_get_pOutput() : nullptr;
  if (output == nullptr || output->_get_adTarget(ov) != part) return nullptr;
  return info;
}

// The information objects at the sources of the version's transformedBy links with the flag
// (-1: any).
os_set& transformedByInfos(KYPart* part, QZCOVersion* ov, int flag) {
  os_set& infos = newTransientSet();
  QZCVersion* version = seenVersion(part, ov);
  if (version == nullptr) return infos;
  for (void* element : version->_get_transformedBy().elements()) {
    auto* info =
        static_cast<QZBTransformedByInfo*>(static_cast<ADLink*>(element)->_get_adSource(ov));
    if (info != nullptr && (flag < 0 || info->_get_includeFlag() == flag)) infos.insert(info);
  }
  return infos;
}

QZBTransformedByInfo* addInput(KYPart* part, QZBuildEvent* event, int32_t includeFlag) {
  if (part->answerAmIaBuildEventInput(event)) return nullptr;
  auto* info = static_cast<QZBTransformedByInfo*>(
      ADObject::create("QZBTransformedByInfo", event, 0, nullptr));
  if (info == nullptr) {
    reportNoBuildObject();
    return nullptr;
  }
  event->_set_translates(info);
  part->_set_transformedBy(info);
  info->_set_includeFlag(includeFlag);
  return info;
}

void deleteInfo(ADObject* info) {
  delete info->materialize(nullptr, 0);
}

}  // namespace

QZBTransformedByInfo* KYPart::addTransformedByInfo(QZBuildEvent* event) {
  return addInput(this, event, 0);
}

QZBTransformedByInfo* KYPart::addParticipatesInInfo(QZBuildEvent* event) {
  return addInput(this, event, 1);
}

QZBGeneratesInfo* KYPart::addGeneratesInfo(QZBuildEvent* event) {
  if (answerAmIaBuildEventOutput(event)) return nullptr;
  auto* info =
      static_cast<QZBGeneratesInfo*>(ADObject::create("QZBGeneratesInfo", event, 0, nullptr));
  if (info == nullptr) {
    reportNoBuildObject();
    return nullptr;
  }
  _set_generatedBy(info);
  event->_set_generates(info);
  return info;
}

void KYPart::deleteGeneratesInfo(QZBGeneratesInfo* info) {
  if (info == nullptr) return;
  QZBuildEvent* event = eventOfInfo(info, nullptr);
  deleteInfo(info);
  if (event != nullptr) event->makeMeStale();
}

void KYPart::deleteTransformedByInfo(QZBTransformedByInfo* info) {
  if (info == nullptr) return;
  if (QZBuildEvent* event = eventOfInfo(info, nullptr)) event->makeMeStale();
  deleteInfo(info);
}

void KYPart::deleteParticipatesInRelationship(QZBTransformedByInfo* info) {
  deleteTransformedByInfo(info);
}

QZBuildEvent* KYPart::answerGeneratedByBuildEvent() {
  return generatingEventIn(this, seenVersion(this, nullptr));
}

QZBGeneratesInfo* KYPart::getGeneratedByInfo(QZCOVersion* ov) {
  return generatedByInfoIn(this, seenVersion(this, ov), ov);
}

int KYPart::answerAmIanOutputBuildObject(QZCOVersion* ov) {
  return getGeneratedByInfo(ov) != nullptr ? 1 : 0;
}

int KYPart::answerAmIaBuildEventOutput(QZBuildEvent* event) {
  return event != nullptr && answerGeneratedByBuildEvent() == event ? 1 : 0;
}

// Walks the shorter of the two sides.
int KYPart::answerAmIaBuildEventInput(QZBuildEvent* event) {
  if (event == nullptr) return 0;
  QZCVersion* version = seenVersion(this, nullptr);
  os_collection& translates = event->_get_translates();
  if (version != nullptr &&
      version->_get_transformedBy().cardinality() < translates.cardinality()) {
    for (void* element : version->_get_transformedBy().elements()) {
      if (static_cast<ADLink*>(element)->getCollector() == event) return 1;
    }
    return 0;
  }
  for (void* element : translates.elements()) {
    auto* info =
        static_cast<QZBTransformedByInfo*>(static_cast<ADLink*>(element)->_get_adTarget(nullptr));
    TransByInfo2Input* input = info != nullptr ? info->_get_pInput() : nullptr;
    if (input != nullptr && input->_get_adTarget(nullptr) == this) return 1;
  }
  return 0;
}

int KYPart::answerAmIaDependentBuildObject() {
  int found = 0;
  for (auto* info : taken<QZBTransformedByInfo>(getParticipatesInInfo(nullptr))) {
    TransByInfo2Input* input = info->_get_pInput();
    if (input != nullptr && input->_get_adTarget(nullptr) == this) found = 1;
  }
  return found;
}

os_set& KYPart::getTransformedByInfo(QZCOVersion* ov) {
  return transformedByInfos(this, ov, 0);
}

os_set& KYPart::getParticipatesInInfo(QZCOVersion* ov) {
  return transformedByInfos(this, ov, 1);
}

os_set& KYPart::getAllTransformedByInfos(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = seenVersion(this, ov)) links |= version->_get_transformedBy();
  return links;
}

os_set& KYPart::answerTransformedByBuildEvents() {
  std::unique_ptr<os_set> events(&newTransientSet());
  for (ADLink* link : taken<ADLink>(getAllTransformedByInfos(nullptr))) {
    if (QZBuildEvent* event = eventOfInfo(link->_get_adSource(nullptr), nullptr)) {
      events->insert(event);
    }
  }
  return *events.release();
}

os_set& KYPart::answerBuildEvents() {
  os_set& events = answerTransformedByBuildEvents();
  if (QZBuildEvent* generating = answerGeneratedByBuildEvent()) events.insert(generating);
  return events;
}

// The event is made on behalf of this part, which lends it its owner and component.
QZBuildEvent* KYPart::addGeneratedByBuildEvent(KYPart* outputPart) {
  if (outputPart == nullptr) return nullptr;
  if (QZBuildEvent* generating = outputPart->answerGeneratedByBuildEvent()) return generating;
  QZBuildEvent* event = QZBuildEvent::createNewBuildEvent(this);
  if (event == nullptr) {
    reportNoBuildObject();
    return nullptr;
  }
  event->addOutputBuildObject(outputPart);
  return event;
}

void KYPart::materializeFile(const char* path) {
  getBulkContents(path, nullptr);
}

// A build request starts no parse of its own: a run left by an earlier request must not make
// this one's parts count as parsed already.
long KYPart::build() {
  ky_parse::clearRunRoot();
  QZBuildEvent* event = answerGeneratedByBuildEvent();
  if (event == nullptr) return reportNotBuildable();
  return event->build();
}

long KYPart::forceBuild() {
  QZBuildEvent* event = answerGeneratedByBuildEvent();
  if (event == nullptr) return reportNotBuildable();
  return event->forceBuild();
}

// Build status and logical deletion of parts.

namespace {

// The build status texts by number.
constexpr const char* kBuildStatuses[] = {"success", "out_of_date", "in_progress",
                                          "failure", "queued",      nullptr};
constexpr uint16_t kOutOfDate = 1;
constexpr uint16_t kQueued = 4;
constexpr uint16_t kLastStatus = kQueued;

}  // namespace

// A part queued for a build that goes out of date meanwhile keeps "queued": the build will
// run, and the scope decides again what it must build.
KYPart& KYPart::setBuildStatus(uint16_t status, uint16_t flag) {
  if (status > kLastStatus) {
    KY_TRACE("KYPart::setBuildStatus(%d,%d): no such build status, nothing stored", status, flag);
    return *this;
  }
  if (getBuildStatus() == kQueued && status == kOutOfDate && flag == 0 && processIsDistBuild == 0) {
    setStaleSinceQueuedFlag(1);
    KY_TRACE("can't set status to STALE, build status was QUEUED, set staleSinceQueuedFlag");
    // A part holds "queued" only while its work area's scope waits to build it.
    QZBuildScope* buildScope = QZBuildScope::getCurrentBuildScope();
    KY_ASSERT(buildScope);
    if (buildScope != nullptr) {
      buildScope->setRecomputeFlag(kStaleSinceQueued);
      KY_TRACE("Set recompute flag of build scope");
    }
    return *this;
  }
  _set_buildStatus(kBuildStatuses[status]);
  if (status == kQueued) setStaleSinceQueuedFlag(0);
  return *this;
}

// A status of no version, or a text outside the table, counts as "success".
uint16_t KYPart::getBuildStatus() {
  const KYVersionClass* seen = latestVersion(nullptr);
  const char* text = seen != nullptr ? _get_buildStatus() : nullptr;
  for (uint16_t number = 0; text != nullptr && kBuildStatuses[number] != nullptr; ++number) {
    if (std::strcmp(text, kBuildStatuses[number]) == 0) return number;
  }
  return 0;
}

KYPart& KYPart::setParserID(QZCParser* parser) {
  if (parser == _get_osrelParserId()) return *this;
  _set_osrelParserId(parser);
  return update(1);
}

KYPart& KYPart::logicallyDelete() {
  return setLogicallyDeletedFlag(1);
}

KYPart& KYPart::undoLogicalDeletion() {
  return setLogicallyDeletedFlag(0);
}

namespace {

void setStatusOfAll(const os_set& parts, const char* status) {
  for (void* element : parts.elements()) static_cast<KYPart*>(element)->_set_buildStatus(status);
}

}  // namespace

// A deleted part keeps no parser and no relations; what it fed is out of date. Its generating
// event goes with it once it makes nothing any more (its information objects outlive their
// part links until the event removes them, so it is the outputs that are counted), and a
// deleted event's former outputs are worked out again.
KYPart& KYPart::setLogicallyDeletedFlag(uint16_t flag) {
  if (flag == 0) {
    _set_nuDropDate(nullptr);
    return update(0);
  }
  _set_nuDropDate(now());
  setParserID(nullptr);
  QZBuildEvent* generating = answerGeneratedByBuildEvent();
  const std::unique_ptr<os_set> fed(&answerTransformedByBuildEvents());
  const bool event = isA("QZBuildEvent") != 0;
  const std::unique_ptr<os_set> outputs(
      event ? &static_cast<QZBuildEvent*>(this)->answerOutputBuildObjects() : nullptr);
  deletePlasma(nullptr);
  deleteInverseRels();
  if (generating != nullptr &&
      std::unique_ptr<os_set>(&generating->answerOutputBuildObjects())->empty()) {
    generating->logicallyDelete();
  }
  if (!event) {
    _set_buildStatus(kBuildStatuses[0]);
    for (auto* consumer : membersOf<QZBuildEvent>(*fed)) {
      setStatusOfAll(*std::unique_ptr<os_set>(&consumer->answerOutputBuildObjects()),
                     kBuildStatuses[kOutOfDate]);
    }
  }
  update(0);
  if (outputs != nullptr) setStatusOfAll(*outputs, kBuildStatuses[0]);
  return *this;
}

QZBuildEvent* generatingEventIn(const KYPart* part, QZCVersion* version) {
  return eventOfInfo(generatedByInfoIn(part, version, nullptr), nullptr);
}
