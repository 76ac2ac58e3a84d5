#include "qzbldobj.h"

#include <deque>
#include <ostream>
#include <unordered_set>

#include "framework_records.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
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

QZCVersion* versionSeenIn(const KYPart* part, QZCOVersion* ov) {
  return static_cast<QZCVersion*>(part->latestVersion(ov));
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
  if (QZCVersion* version = versionSeenIn(this, ov)) links |= version->_get_dependsOn();
  return links;
}

os_set& KYPart::getIncludedByRelationships(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = versionSeenIn(this, ov)) links |= version->_get_referencedBy();
  return links;
}

os_set& KYPart::getDependsOnRelationships(QZCOVersion* ov) {
  os_set& links = newTransientSet();
  if (QZCVersion* version = versionSeenIn(this, ov)) {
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
