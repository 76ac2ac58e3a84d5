// The operation object keeping the build graph in step with a file the server creates,
// recreates, renames, checks in, deletes or modifies: the part's text kind, temporary flag and
// parser, the build that makes it with its builder and output parameters, its logical deletion
// and the out-of-date marks of what is built from it.
#include <cstring>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "draxin/server_state.h"
#include "event_sets.h"
#include "object_model_rules.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbobjmd.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_event::orEmpty;
using ky_event::taken;
using namespace ky_objmodel;

namespace {

// The joined names of message 2139 fit this many bytes with their terminator; a name that would
// not fit whole is left out with those after it.
constexpr size_t kOtherOutputsSize = 520;

using ky_text::sameTextNullMatchesNone;

bool hasText(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// New output parameters hold for every output of the build: the other outputs are named.
void noteOtherOutputs(QZBuildEvent* event, KYPart* part) {
  std::string names;
  bool any = false;
  for (KYPart* output : taken<KYPart>(event->answerOutputBuildObjects())) {
    if (output == part) continue;
    any = true;
    const std::string name = orEmpty(output->getNuPathName());
    const size_t joined = names.size() + (names.empty() ? 0 : 1) + name.size();
    if (joined >= kOtherOutputsSize) break;
    if (!names.empty()) names += ' ';
    names += name;
  }
  if (any) noteWith(msgGet(2139, names.c_str()));
}

// A part that a queued build reads or writes stays as it is until that build is done.
bool refusedInUse(KYPart* part, const char* fileName) {
  if (!isInUse(part)) return false;
  failWith(msgGet(2118, orEmpty(fileName)), 0);
  return true;
}

bool hasPrimaryInputs(QZBuildEvent* event) {
  return !std::unique_ptr<os_set>(&event->getTransformedByInfo())->empty();
}

void retireIfEmpty(QZBuildEvent* event, KYPart* part) {
  if (isEmptyEvent(event, part, hasPrimaryInputs(event))) retireEvent(event);
}

bool usesParser(KYPart* part, const OIDstructure& parserId) {
  QZCParser* parser = part->_get_osrelParserId();
  return parser != nullptr && sameId(*parser->_get_id(), parserId);
}

}  // namespace

void QZBuildObjectModel::serverAdditem(OIDstructure builderId, OIDstructure parserId,
                                       const char* outputFileParms) {
  KY_TRACE("Entering: QZBuildObjectModel::serverAdditem()");
  KYPart* part = KYPart::getById(&fileId);
  if (part == nullptr) {
    failWith(msgGet(2049), 1);
    return;
  }
  part->_set_textFileIndicator(textKind);
  part->setTemporaryFlag(tempFlag);
  if (isPresent(builderId)) {
    if (QZBuildEvent* event = part->addGeneratedByBuildEvent(part)) {
      event->setBuilder(QZCBuilder::getById(&builderId));
    }
  }
  if (isPresent(parserId)) part->setParserID(QZCParser::getById(&parserId));
  if (hasText(outputFileParms)) {
    if (QZBuildEvent* event = part->addGeneratedByBuildEvent(part)) {
      event->setOutputFileParms(outputFileParms);
      noteOtherOutputs(event, part);
    }
  }
  if (hasText(parentName)) serverConnect(kNullId);
}

void QZBuildObjectModel::serverRecreateFile() {
  KY_TRACE("Entering: QZBuildObjectModel::serverRecreateFile()");
  KYPart* part = findPart(fileId, fileName);
  if (part == nullptr || refusedInUse(part, fileName)) return;
  part->undoLogicalDeletion();
  if (processIsDistBuild == 0) updateBuildTreeOf(part);
}

// A rename leaves the build graph as it is: the build side knows the part, not its name.
void QZBuildObjectModel::serverRenameFile(const char* newName) {
  KY_TRACE("Entering: QZBuildObjectModel::serverRenameFile(%s)", ky_trace::textOr(newName));
  findPart(fileId, fileName);
}

void QZBuildObjectModel::serverCheckIn() {
  KY_TRACE("Entering: QZBuildObjectModel::serverCheckIn()");
  KYPart* part = findPart(fileId, fileName);
  if (part == nullptr) return;
  const bool reparse = processIsDistBuild == 0 && part->_get_osrelParserId() != nullptr;
  part->update(reparse ? 1 : 0);
  if (textKind != 99) part->setTextFileIndicator(textKind);
  part->deleteParserMsgs();
  part->_set_parserRC(0);
  updateBuildTreeOf(part);
}

void QZBuildObjectModel::serverDelete() {
  KY_TRACE("Entering: QZBuildObjectModel::serverDelete()");
  KYPart* part = findPart(fileId, fileName);
  if (part == nullptr || refusedInUse(part, fileName)) return;
  part->logicallyDelete();
  part->setBuildStatus(0, 0);
  part->_set_osrelParserId(nullptr);
}

void QZBuildObjectModel::serverDestroy() {
  KY_TRACE("Entering: QZBuildObjectModel::serverDestroy()");
  KYPart* part = KYPart::getById(&fileId);
  if (part == nullptr) {
    failWith(msgGet(90, orEmpty(fileName), contextNames().release.c_str()), 0);
    return;
  }
  if (refusedInUse(part, fileName)) return;
  if (processIsDistBuild == 0) updateBuildTreeOf(part);
}

// Only a temporary part becoming a normal one counts as a change of the temporary flag: what
// was built from a temporary part must be built again once it is kept.
void QZBuildObjectModel::serverModify(OIDstructure builderId, OIDstructure parserId,
                                      int changeBuilder, int changeParser,
                                      const char* outputFileParms, const char* newTempFlag,
                                      int changeOutputFileParms, int changeTempFlag) {
  KY_TRACE("Entering: QZBuildObjectModel::serverModify()");
  KYPart* part = findPart(fileId, fileName);
  if (part == nullptr) return;
  bool changed = false;
  if (textKind != 99) {
    serverUpdateBulkContentsType(part);
    changed = true;
  }
  if (changeTempFlag != 0) {
    if (sameTextNullMatchesNone(part->_get_tempName(), "yes") &&
        sameTextNullMatchesNone(newTempFlag, "no"))
      changed = true;
    serverUpdateTempFlag(part);
  }
  if (changeOutputFileParms != 0) {
    if (QZBuildEvent* event = part->addGeneratedByBuildEvent(part)) {
      event->setOutputFileParms(outputFileParms);
      noteOtherOutputs(event, part);
      retireIfEmpty(event, part);
    }
    changed = true;
  }
  if (changeBuilder != 0) {
    if (QZBuildEvent* event = part->addGeneratedByBuildEvent(part)) {
      event->setBuilder(QZCBuilder::getById(&builderId));
      retireIfEmpty(event, part);
    }
    changed = true;
  }
  if (changeParser != 0) {
    QZCParser* parser = QZCParser::getById(&parserId);
    part->setParserID(parser);
    if (QZBuildEvent* event = part->answerGeneratedByBuildEvent()) {
      for (KYPart* output : taken<KYPart>(event->answerOutputBuildObjects())) {
        if (usesParser(output, parserId)) continue;
        output->_set_osrelParserId(parser);
        if (output != part) noteWith(msgGet(2204, orEmpty(output->safeGetName())));
      }
    }
    changed = true;
  }
  if (changed && processIsDistBuild == 0) {
    part->update(1);
    updateBuildTreeOf(part);
  }
}

void QZBuildObjectModel::serverUpdateBulkContentsType(KYPart* part) {
  part->setTextFileIndicator(textKind);
}
