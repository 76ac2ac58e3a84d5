// Relating two parts of the build graph through the operation object: the object becomes an
// input of the build of its parent, another output of it, or a part the parent includes; such
// a relation is removed again; or the builds on the way from one part to another are removed.
#include <memory>
#include <vector>

#include "brisel/context.h"
#include "draxin/server_state.h"
#include "event_sets.h"
#include "graph_walk.h"
#include "object_model_rules.h"
#include "palvox_records.h"
#include "qzbconst.h"
#include "qzberror.h"
#include "qzbobjmd.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_event::newTransientSet;
using ky_event::orEmpty;
using ky_event::taken;
using namespace ky_objmodel;

namespace {

bool failed() {
  return pErrorHandler->getErrorState() > kHandlerWarning;
}

QZBuildEvent* eventOf(QZBTransformedByInfo* info) {
  BuildEvent2TransByInfo* link = info->_get_pBE();
  return link != nullptr ? static_cast<QZBuildEvent*>(link->_get_adSource(nullptr)) : nullptr;
}

// The parts that would close a cycle if the object joined the parent's build: everything
// built from any output of that build (the parent's siblings feed it as much as the parent
// does), the outputs themselves and, for a new output, everything the build is made from.
// A new transient set that the caller deletes.
os_set& partsRelatedThroughTheBuild(KYPart* parent, bool withAncestors) {
  os_set& related = newTransientSet();
  std::vector<KYPart*> outputs = taken<KYPart>(parent->siblings());
  outputs.push_back(parent);
  for (KYPart* output : outputs) {
    related.insert(output);
    related |= *std::unique_ptr<os_set>(&output->descendents());
  }
  if (withAncestors) related |= *std::unique_ptr<os_set>(&parent->ancestors());
  return related;
}

// Whether the build reads the part, directly or through other builds. The ancestors of the
// build's outputs come from what each event lists as its inputs; this walk goes the other way,
// from what the part's version lists as the builds it feeds, so a part whose version got back
// relations that an event's version no longer holds (a deletion undone by dropping the part's
// version) is still found upstream of the build.
bool feedsTheBuild(KYPart* part, QZBuildEvent* build) {
  bool feeds = false;
  // Once the build is found the walk is left to run out: no part leads anywhere any more.
  auto outputsOfWhatReads = [&](KYPart* reached) {
    std::vector<KYPart*> outputs;
    if (feeds) return outputs;
    for (QZBuildEvent* reader : taken<QZBuildEvent>(reached->answerTransformedByBuildEvents())) {
      if (reader == build) {
        feeds = true;
        return std::vector<KYPart*>();
      }
      for (KYPart* output : taken<KYPart>(reader->answerOutputBuildObjects())) {
        outputs.push_back(output);
      }
    }
    return outputs;
  };
  ky_graph::Seen seen;
  ky_graph::walkDepthFirst(
      part, &seen, outputsOfWhatReads, [](KYPart*) {}, [](KYPart*) {});
  return feeds;
}

// Whether relating the object to the parent's build would let the object reach itself: for an
// input, when the build's outputs already lead to it; for an output, also when it already leads
// to the build.
bool wouldCloseACycle(KYPart* object, KYPart* parent, bool asOutput) {
  const bool cycle =
      std::unique_ptr<os_set>(&partsRelatedThroughTheBuild(parent, asOutput))->contains(object);
  if (cycle || !asOutput) return cycle;
  QZBuildEvent* build = parent->answerGeneratedByBuildEvent();
  return build != nullptr && feedsTheBuild(object, build);
}

void touchVersionOf(KYPart* part) {
  if (auto* version = static_cast<QZCVersion*>(part->latestVersion(nullptr))) version->touch();
}

// Whether the event is left empty once the part is taken from it: no input or included part
// remains.
bool leftEmpty(QZBuildEvent* event, KYPart* parent) {
  const bool hasInputs = !std::unique_ptr<os_set>(&event->answerTranslatedBuildObjects())->empty();
  return isEmptyEvent(event, parent, hasInputs);
}

bool includes(KYPart* parent, KYPart* part) {
  return std::unique_ptr<os_set>(&parent->answerDependsOnBuildObjects())->contains(part);
}

}  // namespace

// changedId names the part whose version is marked as changed whatever happens.
void QZBuildObjectModel::serverConnect(OIDstructure changedId) {
  KY_TRACE("Entering: QZBuildObjectModel::serverConnect(%d)", changedId.oid1);
  const unsigned short kind = returnRelationshipToParent();
  if (kind != 0) {
    failWith(msgGet(2188, orEmpty(parentName), orEmpty(fileName), relationWord(kind)), 0);
    return;
  }
  if (failed()) return;
  KYPart* object = KYPart::getById(&fileId);
  parentClass = parentClassOr(parentClass);
  KYPart* parent = KYPart::getById(&parentId);
  if (parent == nullptr) {
    const ContextNames names = contextNames();
    failWith(msgGet(2061, orEmpty(parentName), parentClass, names.release.c_str()), 0);
  } else {
    if (connectKind == 2 || connectKind == 5) {
      if (wouldCloseACycle(object, parent, connectKind == 5)) {
        failWith(msgGet(2097, orEmpty(object->getNuPathName())), 0);
      } else if (connectKind == 2) {
        serverConnectInputItem(object, parent);
      } else {
        serverConnectOutputItem(object, parent);
      }
    } else if (connectKind == 3) {
      serverConnectDependentItem(object, parent);
    }
    if (!failed() && processIsDistBuild == 0) {
      touchVersionOf(parent);
      updateBuildTreeOf(connectKind == 5 ? object : parent);
    }
  }
  if (isPresent(changedId)) {
    if (KYPart* marked = KYPart::getById(&changedId)) marked->addAttrChangeType();
  }
}

void QZBuildObjectModel::serverConnectInputItem(KYPart* object, KYPart* parent) {
  QZBuildEvent* event = object->addGeneratedByBuildEvent(parent);
  if (event == nullptr) {
    failWith(msgGet(2049), 1);
    return;
  }
  if (object->answerAmIaBuildEventInput(event) == 0) object->addTransformedByInfo(event);
}

// The outputs of one build share one parser.
void QZBuildObjectModel::serverConnectOutputItem(KYPart* object, KYPart* parent) {
  QZBuildEvent* event = object->addGeneratedByBuildEvent(parent);
  if (event == nullptr) {
    failWith(msgGet(2049), 1);
    return;
  }
  if (object->answerAmIaBuildEventOutput(event) != 0) return;
  event->addOutputBuildObject(object);
  QZCParser* shared = parent->_get_osrelParserId();
  if (pErrorHandler->getErrorState() < kHandlerWarning && object->_get_osrelParserId() != shared) {
    object->_set_osrelParserId(shared);
  }
}

// A dependency made here is kept when the parent is parsed again: only parsed ones go then.
void QZBuildObjectModel::serverConnectDependentItem(KYPart* object, KYPart* parent) {
  if (object == parent) {
    failWith(msgGet(2144), 0);
    return;
  }
  if (!includes(parent, object)) parent->addDependency(object, 0);
}

void QZBuildObjectModel::serverDisConnect() {
  KY_TRACE("Entering: QZBuildObjectModel::serverDisConnect()");
  connectKind = returnRelationshipToParent();
  if (connectKind == 0) {
    failWith(msgGet(2189, orEmpty(parentName), orEmpty(fileName), NULLSTRING), 0);
    return;
  }
  if (failed()) return;
  KYPart* object = KYPart::getById(&fileId);
  parentClass = parentClassOr(parentClass);
  KYPart* parent = KYPart::getById(&parentId);
  if (connectKind == 2) serverDisConnectInputItem(object, parent);
  if (connectKind == 5) serverDisConnectOutputItem(object, parent);
  if (connectKind == 3) serverDisConnectDependentItem(object, parent);
  if (processIsDistBuild == 0) updateBuildTreeOf(parent);
}

void QZBuildObjectModel::serverDisConnectInputItem(KYPart* object, KYPart* parent) {
  QZBuildEvent* event = parent->answerGeneratedByBuildEvent();
  if (event == nullptr) {
    failWith(msgGet(2074, orEmpty(parentName), orEmpty(fileName), INPUT_STRING), 0);
  } else if (object->answerAmIaBuildEventInput(event) != 0) {
    event->removeInputBuildObject(object);
    if (leftEmpty(event, parent)) retireEvent(event);
  }
  parent->update(1);
  if (QZCVersion* version = seenVersion(parent, nullptr)) version->recalcBuildStatus();
}

void QZBuildObjectModel::serverDisConnectOutputItem(KYPart* object, KYPart* parent) {
  QZBuildEvent* event = parent->answerGeneratedByBuildEvent();
  if (event == nullptr) {
    failWith(msgGet(2074, orEmpty(parentName), orEmpty(fileName), OUTPUT_STRING), 0);
    return;
  }
  if (object->answerAmIaBuildEventOutput(event) == 0) return;
  event->removeOutputBuildObject(object);
  bool deleted = false;
  if (!failed() && leftEmpty(event, parent)) {
    retireEvent(event);
    deleted = true;
  }
  if (deleted || object->answerAmIanOutputBuildObject(nullptr) == 0) {
    object->setBuildStatus(0, 0);
  } else if (object->getBuildStatus() == 4) {
    object->setBuildStatus(1, 0);
  }
}

// The object, and what it includes, leave the builds that took them in through the parent; a
// part the parent includes itself, or another part still includes, stays in them.
void QZBuildObjectModel::serverDisConnectDependentItem(KYPart* object, KYPart* parent) {
  if (!includes(parent, object)) return;
  parent->deleteDependency(object);
  if (failed()) return;
  const std::vector<QZBTransformedByInfo*> participations =
      taken<QZBTransformedByInfo>(object->getParticipatesInInfo(nullptr));

  bool otherIncluder = false;
  for (auto* link : taken<ADLink>(object->getDependsOnRelationships(nullptr))) {
    if (link->_get_adTarget(nullptr) == object && link->_get_adSource(nullptr) != parent) {
      otherIncluder = true;
    }
  }

  std::unique_ptr<os_set> affected(&newTransientSet());
  const std::vector<QZBTransformedByInfo*> parentInputs =
      taken<QZBTransformedByInfo>(parent->getTransformedByInfo(nullptr));
  for (auto* info : parentInputs.empty() ? participations : parentInputs) {
    if (QZBuildEvent* event = eventOf(info)) affected->insert(event);
  }

  std::unique_ptr<os_set> candidates(&newTransientSet());
  for (auto* included : taken<KYPart>(object->answerAllDependsOnBuildObjects(nullptr))) {
    if (parent->answerDependsOnRelTo(included, nullptr) != nullptr) continue;
    *candidates |= *std::unique_ptr<os_set>(&included->getParticipatesInInfo(nullptr));
  }
  if (!otherIncluder) {
    for (auto* info : participations) candidates->insert(info);
  }

  for (auto* info : ky_event::membersOf<QZBTransformedByInfo>(*candidates)) {
    QZBuildEvent* event = eventOf(info);
    if (event == nullptr || !affected->contains(event)) continue;
    event->makeMeStale();
    delete info->materialize(nullptr, 0);
  }
}

// Here the object is the part further down the builds (the ancestor, as a dependency tree
// sees it) and the descendant the one further up.
void QZBuildObjectModel::serverUncouple(OIDstructure descendantId) {
  KY_TRACE("Entering: QZBuildObjectModel::serverUncouple()");
  KY_TRACE("Getting the ancestor build object");
  KYPart* ancestor = findPart(fileId, fileName);
  if (ancestor == nullptr) return;
  KY_TRACE("Getting the descendant build object");
  KYPart* descendant = findPart(descendantId, parentName);
  if (descendant == nullptr) return;
  QZBuildEvent* ancestorEvent = ancestor->answerGeneratedByBuildEvent();
  if (ancestorEvent == nullptr) {
    failWith(msgGet(2138, orEmpty(ancestor->getNuPathName()), orEmpty(descendant->getNuPathName())),
             0);
    return;
  }

  std::unique_ptr<os_set> upstream(&ancestorEvent->ancestorBuildEvents());
  upstream->insert(ancestorEvent);
  std::unique_ptr<os_set> downstream(&newTransientSet());
  for (auto* event : taken<QZBuildEvent>(descendant->answerTransformedByBuildEvents())) {
    *downstream |= *std::unique_ptr<os_set>(&event->descendentBuildEvents());
  }

  const bool downstreamWalked = downstream->cardinality() > upstream->cardinality();
  const os_set& walked = downstreamWalked ? *downstream : *upstream;
  const os_set& other = downstreamWalked ? *upstream : *downstream;
  std::vector<QZBuildEvent*> doomed;
  std::unique_ptr<os_set> kept(&newTransientSet());
  for (auto* event : ky_event::membersOf<QZBuildEvent>(walked)) {
    if (other.contains(event)) {
      doomed.push_back(event);
    } else {
      kept->insert(event);
    }
  }
  for (QZBuildEvent* event : doomed) {
    KY_TRACE("Deleting a build event");
    event->deleteUncoupleEvent(*kept, descendant);
  }
  if (doomed.empty()) {
    KY_TRACE("Nothing was deleted");
    failWith(msgGet(2138, orEmpty(ancestor->getNuPathName()), orEmpty(descendant->getNuPathName())),
             0);
  }
}
