#include "qzbldobj.h"

#include <cstring>

#include "brisel/clock.h"
#include "draxin/server_state.h"
#include "qzberror.h"
#include "tavrix_records.h"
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
