// The operation object of a build file request: the class itself, the rules its operations
// share, and the operations that build, cancel a build, show a part's messages and relate a
// part to its parent.
#include "qzbobjmd.h"

#include <cstdio>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "event_sets.h"
#include "object_model_rules.h"
#include "palvox_records.h"
#include "qzbconst.h"
#include "qzberror.h"
#include "qzbldobj.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_event::orEmpty;
using ky_event::taken;

namespace ky_objmodel {

ContextNames contextNames() {
  ContextNames names{"", "", false};
  if (currentContext == nullptr) return names;
  names.hasWorkArea = currentContext->getCurrentWorkArea() != nullptr;
  names.workArea = orEmpty(currentContext->getWorkAreaName());
  names.release = orEmpty(currentContext->getReleaseName());
  return names;
}

void noteWith(const char* text) {
  pErrorHandler->appendMsg(const_cast<char*>(text), 0);
}

KYPart* findPart(const OIDstructure& id, const char* name, bool missingOutsideWorkArea) {
  if (KYPart* part = KYPart::getById(&id)) return part;
  const ContextNames names = contextNames();
  if (missingOutsideWorkArea && !names.hasWorkArea) {
    failWith(msgGet(90, orEmpty(name), names.release.c_str()), 0);
  } else {
    failWith(msgGet(1846, orEmpty(name), names.workArea.c_str(), names.release.c_str()), 0);
  }
  return nullptr;
}

const char* relationWord(unsigned short kind) {
  switch (kind) {
    case 2:
      return INPUT_STRING;
    case 3:
      return DEPENDENT_STRING;
    case 4:
      return ASSOCIATE_STRING;
    case 5:
      return OUTPUT_STRING;
    default:
      return NULLSTRING;
  }
}

bool isInUse(KYPart* part) {
  if (processIsDistBuild != 0) return false;
  QZBJobQ* queue = QZBJobQ::getJobQ();
  if (queue == nullptr) return false;
  const ContextNames names = contextNames();
  return queue->isFileInUse(names.release.c_str(), names.workArea.c_str(), part) != 0;
}

void updateBuildTreeOf(KYPart* part) {
  const std::unique_ptr<os_set> affected(&ky_event::newTransientSet());
  affected->change_rep(50, os_rep(7, 50), 0);
  part->updateBuildTree(affected.get());
}

bool isEmptyEvent(QZBuildEvent* event, KYPart* part, bool hasInputs) {
  if (hasInputs || event->_get_osrelBuilderId() != nullptr) return false;
  const char* parms = event->_get_outputFileParms();
  if (parms != nullptr && parms[0] != '\0') return false;
  const std::vector<KYPart*> outputs = taken<KYPart>(event->answerOutputBuildObjects());
  return outputs.empty() || (outputs.size() == 1 && outputs.front() == part);
}

void retireEvent(QZBuildEvent* event) {
  event->setBuildStatusForManyBuildObjects(
      *std::unique_ptr<os_set>(&event->answerOutputBuildObjects()), 0, 0);
  event->logicallyDelete();
}

}  // namespace ky_objmodel

using namespace ky_objmodel;

namespace {

// Sends one text to the client of the request; a lost text is not the request's failure.
void toClient(const char* text) {
  xferTextBuff(kRequestingClient, text, 0, 1);
}

// A warning about showing messages is news for the client alone: the state says that something
// went wrong, and the caller's messages get no text of it.
void warnClient(const char* text) {
  pErrorHandler->warn();
  toClient(text);
}

// The stored messages of one holder (a part's parser or an event's builder), written to a
// temporary file by write and sent line by line after the heading. Without a name for the
// file the messages cannot be shown: its maker has reported that already.
template <class Write>
void sendStoredMessages(int heading, Write write) {
  std::unique_ptr<char[]> name(generateUniqueFileName());
  if (name == nullptr) return;
  write(name.get());
  if (FILE* file = std::fopen(name.get(), "r")) {
    toClient(msgGet(heading));
    while (char* line = readLine(file)) {
      toClient(line);
      delete[] line;
    }
    bCloseFile(file);
  } else {
    warnClient(msgGet(2056, name.get()));
  }
  if (std::remove(name.get()) != 0) warnClient(msgGet(2055, name.get()));
}

void sendParserMessages(KYPart* part) {
  QZCParser* parser = part->_get_osrelParserId();
  if (parser == nullptr) {
    toClient(msgGet(2089));
  } else if (part->areThereParserMsgs() != 0) {
    sendStoredMessages(2077, [part](const char* file) { part->getParserMsgs(file); });
  } else {
    toClient(msgGet(2087, orEmpty(parser->_get_description())));
  }
}

void sendBuilderMessages(KYPart* part) {
  QZBuildEvent* event = part->answerGeneratedByBuildEvent();
  QZCBuilder* builder = event != nullptr ? event->answerAssociatedTranslateDefinition() : nullptr;
  if (builder == nullptr) {
    toClient(msgGet(2090));
  } else if (event->areThereBuilderMsgs() != 0) {
    sendStoredMessages(2078, [event](const char* file) { event->getBuilderMsgs(file); });
  } else {
    toClient(msgGet(2088, orEmpty(builder->_get_description())));
  }
}

// A queued build hands its parameters to the agents in the options of each request, which hold
// only so many whole pairs: an agent that got some of them would build what nobody asked for,
// so such parameters are refused before anything is planned. An in-process build hands its
// events no parameters.
bool reachAgentsWhole(const char* buildParms) {
  std::string leftOut;
  packetOptionsOf(buildParms, &leftOut);
  if (leftOut.empty()) return true;
  KY_TRACE("Build refused: these build parameters would not reach the agents whole: %s",
           leftOut.c_str());
  failWith(msgGet(2191, static_cast<int>(kReqProcessorOptionsSize - 1), leftOut.c_str()), 0);
  return false;
}

}  // namespace

QZBuildObjectModel::QZBuildObjectModel()
    : QZBuildObjectModel(nullptr, kNullId, nullptr, kNullId, nullptr, nullptr, nullptr, 1, 2, 0) {}

QZBuildObjectModel::QZBuildObjectModel(const char* fileName, OIDstructure fileId,
                                       const char* parentName, OIDstructure parentId,
                                       const char* ctx, const char* parentClass,
                                       const char* tempFlag, unsigned short textKind,
                                       unsigned short connectKind, unsigned short reservedKind)
    : fileId(fileId),
      fileName(fileName),
      ctx(ctx),
      parentId(parentId),
      parentName(parentName),
      parentClass(parentClass),
      textKind(textKind),
      connectKind(connectKind),
      reservedKind(reservedKind),
      tempFlag(tempFlag) {}

QZBuildObjectModel::QZBuildObjectModel(const char* fileName, const char* parentName,
                                       OIDstructure parentId, const char* ctx,
                                       const char* parentClass, const char* tempFlag,
                                       unsigned short textKind, unsigned short connectKind,
                                       unsigned short reservedKind)
    : QZBuildObjectModel(fileName, kNullId, parentName, parentId, ctx, parentClass, tempFlag,
                         textKind, connectKind, reservedKind) {}

QZBuildObjectModel::QZBuildObjectModel(const char* fileName, const char* parentName,
                                       OIDstructure parentId, const char* ctx,
                                       const char* parentClass, const char* tempFlag,
                                       unsigned short connectKind)
    : QZBuildObjectModel(fileName, kNullId, parentName, parentId, ctx, parentClass, tempFlag, 1,
                         connectKind, 0) {}

QZBuildObjectModel::QZBuildObjectModel(const char* fileName, const char* parentName,
                                       OIDstructure parentId, const char* ctx,
                                       const char* parentClass, const char* tempFlag)
    : QZBuildObjectModel(fileName, kNullId, parentName, parentId, ctx, parentClass, tempFlag, 1, 2,
                         0) {}

QZBuildObjectModel::QZBuildObjectModel(const char* fileName, const char* ctx, const char* tempFlag)
    : QZBuildObjectModel(fileName, kNullId, nullptr, kNullId, ctx, nullptr, tempFlag, 1, 2, 0) {}

QZBuildObjectModel::QZBuildObjectModel(const QZBuildObjectModel& other) = default;

QZBuildObjectModel& QZBuildObjectModel::operator=(const QZBuildObjectModel& other) = default;

QZBuildObjectModel::~QZBuildObjectModel() = default;

// A scope belongs to a work area: without one there is nothing to tie it to, and the request is
// refused before anything is made.
void QZBuildObjectModel::serverBuild(unsigned short mode, const char* pool,
                                     const char* clientHostId, const char* portId,
                                     const char* detailFile, const char* buildParms) {
  KY_TRACE("Entering: QZBuildObjectModel::serverBuild(%d)", mode);
  KYPart* part = findPart(fileId, fileName);
  if (part == nullptr) return;
  if (part->_get_logicallyDeletedFlag() != 0) {
    failWith(msgGet(2184, orEmpty(fileName)), 0);
    return;
  }
  const ContextNames names = contextNames();
  if (!names.hasWorkArea) {
    failWith(msgGet(90, orEmpty(fileName), names.release.c_str()), 0);
    return;
  }
  if (QZBuildScope::getCurrentBuildScope() != nullptr) {
    failWith(msgGet(2098, names.release.c_str(), names.workArea.c_str()), 0);
    return;
  }
  if (mode != 3 && !reachAgentsWhole(buildParms)) return;
  QZBuildScope* scope =
      newBuildScope(pool, clientHostId, detailFile, portId, fileId, buildParms, ctx);
  if (scope == nullptr) return;
  scope->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());

  long rc = 0;
  if (mode == 1) {
    scope->_set_forcedFlag(1);
    rc = part->forceBuild();
  } else {
    if (mode == 2 || mode == 3) scope->setUnconditionalMode(mode);
    rc = part->build();
  }
  if (pErrorHandler->getErrorState() == kHandlerFailed || rc != 0 || mode == 3) delete scope;
}

void QZBuildObjectModel::serverCancelBuild() {
  KY_TRACE("Entering: QZBuildObjectModel::serverCancelBuild()");
  QZBJobQ::getJobQ();
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  const ContextNames names = contextNames();
  if (scope == nullptr || scope->_get_haltFlag() != 0) {
    failWith(msgGet(scope == nullptr ? 2135 : 2134, orEmpty(fileName), names.workArea.c_str(),
                    names.release.c_str()),
             0);
    return;
  }
  scope->cancelBuild();
  if (scope->areYouComplete() != 0) delete scope;
}

void QZBuildObjectModel::serverViewmsg() {
  KY_TRACE("Entering: QZBuildObjectModel::serverViewmsg()");
  KYPart* part = findPart(fileId, fileName, true);
  if (part == nullptr) return;
  sendParserMessages(part);
  sendBuilderMessages(part);
}

void QZBuildObjectModel::serverUpdateTempFlag(KYPart* part) {
  part->setTemporaryFlag(tempFlag);
}

unsigned short QZBuildObjectModel::returnRelationshipToParent() {
  KY_TRACE("Entering: QZBuildObjectModel::returnRelationshipToParent()");
  KYPart* object = findPart(fileId, fileName, true);
  if (object == nullptr) return 0;
  parentClass = parentClassOr(parentClass);
  KYPart* parent = KYPart::getById(&parentId);
  if (parent == nullptr) return 0;
  if (std::unique_ptr<os_set>(&parent->answerDependsOnBuildObjects())->contains(object)) return 3;
  QZBuildEvent* event = parent->answerGeneratedByBuildEvent();
  if (event == nullptr) return 0;
  if (object->answerAmIaBuildEventInput(event) != 0) return 2;
  if (object->answerAmIaBuildEventOutput(event) != 0) return 5;
  return 0;
}
