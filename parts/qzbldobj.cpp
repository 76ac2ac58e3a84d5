#include "qzbldobj.h"

#include <cstring>
#include <deque>
#include <ostream>
#include <unordered_set>

#include "brisel/clock.h"
#include "draxin/server_state.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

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

os_set& newTransientSet() {
  return os_set::create(os_database::get_transient_database());
}

// A link's end as the current object version sees it; null when that object version has none.
using LinkEnd = ADObject* (ADLink::*)(QZCOVersion*) const;

os_set& endsOf(os_set& links, LinkEnd end) {
  os_set& parts = newTransientSet();
  for (void* element : links.elements()) {
    if (ADObject* part = (static_cast<ADLink*>(element)->*end)(nullptr)) parts.insert(part);
  }
  delete &links;
  return parts;
}

void reportNoBuildObject() {
  pErrorHandler->fail();
  pErrorHandler->appendMsg(msgGet(2049), 1);
}

}  // namespace

ADLinkKYPartDependsOnKYPart* KYPart::addDependsOnRelationship(KYPart* part) {
  os_set& included = answerDependsOnBuildObjects();
  const bool already = included.contains(part);
  delete &included;
  if (already) return nullptr;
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
  os_set& found = newTransientSet();
  std::unordered_set<const void*> followed{this};
  std::deque<KYPart*> pending{this};
  while (!pending.empty()) {
    os_set& direct = pending.front()->answerDependsOnBuildObjects();
    pending.pop_front();
    for (void* element : direct.elements()) {
      found.insert(element);
      if (visited != nullptr && visited->contains(element)) continue;
      if (followed.insert(element).second) pending.push_back(static_cast<KYPart*>(element));
    }
    delete &direct;
  }
  found.remove(this);
  return found;
}

void KYPart::display(std::ostream& out) {
  out << safeGetName() << std::endl;
}

// Build status and logical deletion of parts.

namespace {

// The build status texts by number.
constexpr const char* kBuildStatuses[] = {"success", "out_of_date", "in_progress",
                                          "failure", "queued",      nullptr};
constexpr uint16_t kOutOfDate = 1;
constexpr uint16_t kQueued = 4;
constexpr uint16_t kLastStatus = kQueued;

// Asks the current work area's build scope to plan its queued builds again. No build scope is
// kept yet, so there is none to ask and the answer is false: a part may hold "queued" where no
// scope exists (a copy or merge brings the status along), and that part still only records
// that it went stale.
bool recomputeCurrentBuildScope() {
  return false;
}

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
    if (recomputeCurrentBuildScope()) KY_TRACE("Set recompute flag of build scope");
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

// A deleted part keeps no parser and no relations, and its status is worked out again.
KYPart& KYPart::setLogicallyDeletedFlag(uint16_t flag) {
  if (flag == 0) {
    _set_nuDropDate(nullptr);
    return update(0);
  }
  _set_nuDropDate(now());
  setParserID(nullptr);
  deletePlasma(nullptr);
  deleteInverseRels();
  if (!isA("QZBuildEvent")) _set_buildStatus(kBuildStatuses[0]);
  return update(0);
}
