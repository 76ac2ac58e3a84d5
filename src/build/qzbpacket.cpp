// Build requests made from tickets: the record that tells a build agent everything about one
// handed-out build event, and the helpers that fill it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "brisel/context.h"
#include "event_sets.h"
#include "palvox_records.h"
#include "qzbconst.h"
#include "qzberror.h"
#include "qzbevinf.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "tavrix_records.h"
#include "ticket_work.h"
#include "ulvane/mbtext.h"
#include "ulvane/trace.h"
#include "wendrel/progress.h"

using ky_event::orEmpty;
using ky_ticket::Outputs;
using ky_ticket::Progress;

namespace {

constexpr size_t kTypeWordSize = 20;
constexpr size_t kParmsSize = 1026;

const char* typeWord(unsigned short indicator) {
  switch (indicator) {
    case 0:
      return "BIN";
    case 2:
      return "NONE";
    default:
      // Parts store every indicator beyond 2 as text.
      return "TEXT";
  }
}

std::string packed(const QZBTimeStamp& stamp) {
  std::unique_ptr<char[]> text(stamp.asString());
  return text.get();
}

// The builder's rebuild stamp as packed text; a builder that was never stamped gives none
// rather than a stamp of year 0.
std::string packedRebuildStamp(QZCBuilder* builder) {
  const char* display = builder->_get_rebuildTimeStamp();
  if (display == nullptr || *display == '\0') return "";
  return packed(QZBTimeStamp(display, static_cast<unsigned short>(0)));
}

using NodeMaker = void (*)(_tTranslateRequest*, const char*, const char*, const char*, const char*,
                           const char*);

// One node per part of the set, in the set's order, each with the part's type word, path,
// no mapped name, the stamp (the part's own unless told otherwise) and the collector's type.
void addNodes(QZBuildEventInfo& ticket, _tTranslateRequest* request, const os_set& parts,
              NodeMaker make, bool stamped) {
  for (auto* part : ky_sets::membersOf<KYPart>(parts)) {
    std::unique_ptr<char[]> type(ticket.answerFileTypeString(part));
    const std::string stamp = stamped ? packed(*part->_get_lastUpdateTimeStamp()) : "";
    make(request, type.get(), orEmpty(part->getNuPathName()), "", stamp.c_str(),
         orEmpty(part->_get_typeName()));
  }
}

void setBuilderFields(QZBuildEventInfo& ticket, _tTranslateRequest* request, QZBuildEvent* event,
                      QZCBuilder* builder) {
  setBuildScriptName(request, builder->_get_description());
  const char* outputParms = event->_get_outputFileParms();
  if (outputParms != nullptr && *outputParms != '\0') {
    std::unique_ptr<char[]> options(
        ticket.substituteParms(const_cast<char*>(outputParms), builder->_get_parameters()));
    if (options != nullptr) setOptions(request, options.get());
  } else {
    setOptions(request, builder->_get_parameters());
  }
  char goodRC[16];
  std::snprintf(goodRC, sizeof goodRC, "%ld", static_cast<long>(builder->getGoodRC()));
  setGoodRC(request, goodRC);
  char goodCond[8];
  setGoodCond(request,
              QZCBuilder::answerStringFromEvaluator(builder->getGoodRCComparison(), goodCond));
  const std::string stamp = packedRebuildStamp(builder);
  constructBuildScriptFileSpecFromPath(request, typeWord(builder->getTextFileIndicatorFlag()),
                                       builder->_get_buildScript(), "", "file", stamp.c_str());
}

void setProcessorOptionsOf(_tTranslateRequest* request, QZBuildScope* scope) {
  std::unique_ptr<char[]> options(scope->formatOptionsStringForPacket());
  setProcessorOptions(request, options != nullptr && options[0] != '\0' ? options.get() : "NONE");
}

}  // namespace

// Each attempt starts from nothing: the record of an attempt that a restart ended is released
// and the server's outputs list made again, so a restart leaves no trace of the one before.
int QZBuildEventInfo::asPacket(_tTranslateRequest** out, QZBServerInfo* server, int flag) {
  KY_TRACE("Entering: QZBuildEventInfo::asPacket()");
  *out = nullptr;
  _tTranslateRequest* request = nullptr;
  bool made = false;
  bool noMemory = false;
  Progress progress;
  // A failure that leaves the transaction (a lost conflict inside the caller's) takes the
  // attempt's record with it.
  struct RecordGuard {
    _tTranslateRequest*& held;
    ~RecordGuard() {
      if (held != nullptr) freeTranslateRequest(held);
    }
  } guard{request};
  ky_ticket::runTransaction(686, "ASPACKET", {false, true, false}, [&] {
    made = false;
    noMemory = false;
    freeTranslateRequest(request);
    request = nullptr;
    // A request for a hand-out that went to another server, was handed back or is done would
    // mark outputs in progress that no result of this ticket will ever settle.
    QZBuildScope* scope = currentScope();
    QZBuildEvent* built = event();
    if (!isOwnHandOut(scope, built, server)) return;
    request = allocTranslateRequest();
    if (request == nullptr) {
      pErrorHandler->fail();
      noMemory = true;
      os_transaction::get_current()->abort();
      return;
    }
    setPackageFormatReq(request, kRequestFormat);
    // The request names the builder's script, parameters and return-code test: an event
    // without a builder cannot be sent, and nothing of it changes.
    QZCBuilder* builder = built->answerAssociatedTranslateDefinition();
    if (builder == nullptr) {
      ky_event::reportNoBuilder(built);
      return;
    }
    if (flag != 0 && built->_get_dynamicBuildIndicatorFlag() == 0) return;
    if (flag == 0) built->_set_dynamicBuildIndicatorFlag(0);

    const std::string workArea = orEmpty(currentContext->getWorkAreaName());
    setRelease(request, currentContext->getReleaseName());
    setContext(request, workArea.c_str());
    char login[kTicketUserIDSize];
    ky_ticket::copyLogin(scope, login);
    setUserID(request, login);
    QZBTimeStamp now;
    now.updateTimeStamp();
    setEventTimeStamp(request, packed(now).c_str());

    std::unique_ptr<os_set> inputs(&built->answerTranslatedBuildObjects());
    addNodes(*this, request, *inputs, constructInputNodeFromPath, true);
    std::unique_ptr<os_set> dependents(&built->answerDependentInputs());
    addNodes(*this, request, *dependents, constructIncludeNodeFromPath, true);
    Outputs outputs(built);
    built->setBuildStatusForManyBuildObjects(outputs.set(), 2, 0);
    ky_ticket::rebuildOutputsList(server, outputs.set());
    addNodes(*this, request, outputs.set(), constructOutputNodeFromPath, false);

    setBuilderFields(*this, request, built, builder);
    setProcessorOptionsOf(request, scope);
    progress.takeFrom(scope);
    made = true;
  });
  if (noMemory || !made) return 1;
  if (flag == 0) {
    pkbProgressJobStarted(progress.port, progress.host, progress.detail, server->getOutputsList(),
                          ky_ticket::localTime().c_str(), 0);
  }
  *out = request;
  request = nullptr;
  KY_TRACE("Exiting: QZBuildEventInfo::asPacket()");
  return 0;
}

int QZBuildEventInfo::returnNewOutputsInPacket(_tTranslateRequest** out, QZBServerInfo* server) {
  return asPacket(out, server, 1);
}

char* QZBuildEventInfo::answerFileTypeString(KYPart* part) {
  char* word = new char[kTypeWordSize];
  std::snprintf(word, kTypeWordSize, "%s", typeWord(part->_get_textFileIndicator()));
  return word;
}

// The template is copied piece by piece between the placeholders; the result stops at the
// first piece that does not fit whole, with as much of it as fits.
char* QZBuildEventInfo::substituteParms(char* parmsTemplate, char* builderParms) {
  char* result = new (std::nothrow) char[kParmsSize];
  if (result == nullptr) {
    KY_TRACE("Exiting: QZBuildEventInfo::substituteParms()");
    return nullptr;
  }
  KY_TRACE("Entering: QZBuildEventInfo::substituteParms()");
  size_t used = 0;
  result[0] = '\0';
  auto append = [&](const char* text, size_t length) {
    const size_t taken = std::min(length, kParmsSize - 1 - used);
    std::memcpy(result + used, text, taken);
    used += taken;
    result[used] = '\0';
    return taken == length;
  };
  const char* parms = orEmpty(builderParms);
  const size_t placeholder = std::strlen(BUILDERPARMSINDICATOR);
  for (const char* p = orEmpty(parmsTemplate); *p != '\0';) {
    const char* found = mcstristr(p, BUILDERPARMSINDICATOR);
    if (found == nullptr) {
      append(p, std::strlen(p));
      break;
    }
    if (!append(p, static_cast<size_t>(found - p)) || !append(parms, std::strlen(parms))) break;
    p = found + placeholder;
  }
  KY_TRACE("Exiting: QZBuildEventInfo::substituteParms()");
  return result;
}
