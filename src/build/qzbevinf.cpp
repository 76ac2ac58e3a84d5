// The build server descriptor and the ticket of a build event handed to a server: its
// accessors, and the results that the dispatcher reports through it.
#include "qzbevinf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brisel/context.h"
#include "draxin/families.h"
#include "entry_trace.h"
#include "event_sets.h"
#include "nimsol/build_log.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbscope.h"
#include "tavrix_records.h"
#include "ticket_work.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"
#include "wendrel/error_report.h"
#include "wendrel/progress.h"

using ky_ticket::Outputs;
using ky_ticket::Progress;
using ky_trace::textOr;

namespace {

constexpr int kFamilyNotFoundStatus = 10;
// The two values go to appendMsg as its toLog argument: with 0 an out-of-memory message stays in
// the handler's buffer, with 1 it is also sent to the error report.
constexpr int kTicketsLogged = 0;
constexpr int kDescriptorsLogged = 1;
// The build states that a result gives to the outputs of its event.
constexpr unsigned short kSuccess = 0;
constexpr unsigned short kFailure = 3;
constexpr unsigned short kQueued = 4;
// What reQueue reports in the place where markComplete reports its caller's status, so progress
// can tell a returned job from a finished one.
constexpr int kHandedBack = 2;

// A heap copy of the text, or null: for a null text, or (with the build error handler failed
// and message 2049 appended) when no memory can be had.
char* copyOrFail(const char* text, int toLog) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy == nullptr) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2049), toLog);
    return nullptr;
  }
  std::memcpy(copy, text, size);
  return copy;
}

// The old text is freed before the new one is copied, so text must not point into field. After a
// failed allocation the field is null and the old text is gone.
void replace(char*& field, const char* text, int toLog) {
  delete[] field;
  field = nullptr;
  field = copyOrFail(text, toLog);
}

// Nothing when the stored and the new text are both present and equal.
void replaceUnlessEqual(char*& field, const char* text, int toLog) {
  // Equal text leaves the stored pointer valid for whoever holds it. This also covers text being
  // the field itself, which replace would free before reading. Two nulls go on to replace, which
  // does no harm to a null field.
  if (field != nullptr && text != nullptr && std::strcmp(field, text) == 0) return;
  replace(field, text, toLog);
}

// The descriptor's exit traces have two blanks after the colon, the ticket's one.
constexpr const char* kDescriptorExit = "Exiting:  ";
constexpr const char* kTicketExit = "Exiting: ";

// The server library ends the process when it cannot resolve a family: a descriptor of an
// unknown family would hand work to a server of no database.
std::string resolvedFamily(const char* name) {
  // This one name is taken as it is, without a lookup; any other is replaced by what dbFind puts
  // in the buffer. The name must not be null.
  if (std::strcmp(name, "UnNamed") == 0) return name;
  char buffer[kFamilyNameSize];
  if (dbFind(name, buffer) != 0) std::exit(kFamilyNotFoundStatus);
  return buffer;
}

}  // namespace

// The setters free the text they replace, so the fields have to be null before this body runs. An
// unknown family ends the process here, and the outputs list is not set.
QZBServerInfo::QZBServerInfo(const char* pool, const char* family, const char* environment,
                             const char* remotePort) {
  KY_ENTRY_TRACE("QZBServerInfo::QZBServerInfo()", kDescriptorExit);
  setPoolName(pool);
  setFamily(family);
  setEnvironment(environment);
  setRemotePort(remotePort);
}

QZBServerInfo::~QZBServerInfo() {
  KY_ENTRY_TRACE("QZBServerInfo::~QZBServerInfo()", kDescriptorExit);
  for (char* text : {pool_, family_, environment_, remotePort_, outputsList_}) delete[] text;
}

// The descriptor keeps ownership of the text, here and in the getters below: a caller must not
// free it, and must not hold it past a setter that replaces it or past the descriptor's end.
char* QZBServerInfo::getPool() {
  KY_TRACE("Entering: QZBServerInfo::getPool()");
  return pool_;
}

char* QZBServerInfo::getFamily() {
  KY_TRACE("Entering: QZBServerInfo::getFamily()");
  return family_;
}

char* QZBServerInfo::getEnvironment() {
  KY_TRACE("Entering: QZBServerInfo::getEnvironment()");
  return environment_;
}

char* QZBServerInfo::getRemotePort() {
  KY_TRACE("Entering: QZBServerInfo::getRemotePort()");
  return remotePort_;
}

char* QZBServerInfo::getOutputsList() {
  KY_TRACE("Entering: QZBServerInfo::getOutputsList()");
  return outputsList_;
}

QZBServerInfo& QZBServerInfo::setPoolName(const char* pool) {
  KY_ENTRY_TRACE("QZBServerInfo::setPoolName()", kDescriptorExit);
  replace(pool_, pool, kDescriptorsLogged);
  return *this;
}

// The stored name is the resolved one, which may differ from the argument. The old name is freed
// before the lookup reads the argument, so family must not be the pointer that getFamily returned.
QZBServerInfo& QZBServerInfo::setFamily(const char* family) {
  KY_ENTRY_TRACE("QZBServerInfo::setFamily()", kDescriptorExit);
  delete[] family_;
  family_ = nullptr;
  family_ = copyOrFail(resolvedFamily(family).c_str(), kDescriptorsLogged);
  return *this;
}

QZBServerInfo& QZBServerInfo::setEnvironment(const char* environment) {
  KY_ENTRY_TRACE("QZBServerInfo::setEnvironment()", kDescriptorExit);
  replace(environment_, environment, kDescriptorsLogged);
  return *this;
}

QZBServerInfo& QZBServerInfo::setRemotePort(const char* remotePort) {
  KY_ENTRY_TRACE("QZBServerInfo::setRemotePort()", kDescriptorExit);
  replace(remotePort_, remotePort, kDescriptorsLogged);
  return *this;
}

QZBServerInfo& QZBServerInfo::setOutputsList(const char* outputs) {
  KY_ENTRY_TRACE("QZBServerInfo::setOutputsList()", kDescriptorExit);
  replaceUnlessEqual(outputsList_, outputs, kDescriptorsLogged);
  return *this;
}

// Builds a list separated by blanks: "a.o" and then "b.o" gives "a.o b.o". A path that holds a
// blank cannot be told from two paths afterwards.
QZBServerInfo& QZBServerInfo::appendToOutputsList(const char* path) {
  KY_ENTRY_TRACE("QZBServerInfo::appendToOutputsList()", kDescriptorExit);
  if (outputsList_ == nullptr) return setOutputsList(path);
  // Joined in a separate string, because setOutputsList frees the old list before it copies the
  // new one.
  const std::string joined = std::string(outputsList_) + " " + path;
  return setOutputsList(joined.c_str());
}

// The match is exact, case included. A null on either side counts as not supported, so two nulls
// do not match.
int QZBServerInfo::supportsEnvironment(const char* name) {
  KY_TRACE("Entering: QZBServerInfo::supportsEnvironment()");
  return name != nullptr && environment_ != nullptr && std::strcmp(name, environment_) == 0 ? 1 : 0;
}

void QZBServerInfo::printEnvironments() {
  std::printf("\t\tAt %s is %s\n", textOr(environment_), textOr(environment_));
}

void QZBServerInfo::printself() {
  std::printf("QZBServerInfo::printself\t **** QZBServerInfo Instance at %p ****\n",
              static_cast<void*>(this));
  std::printf("\t  Pool Name:  \t%s\n", textOr(pool_));
  std::printf("\t  Family:\t%s\n", textOr(family_));
  std::printf("\t  Environments Supported:\t\n");
  printEnvironments();
  std::printf("\t  Remote Port: %s\n", textOr(remotePort_));
  std::printf("QZBServerInfo::printself\t **** End of QZBServerInfo Instance at %p ****\n",
              static_cast<void*>(this));
}

// The parts are joined with a byte no name holds, so that no two servers share a name.
std::string QZBServerInfo::identity() const {
  std::string name;
  // Only these three fields make the identity: descriptors that differ just in environment or
  // outputs list get the same one. A null field counts as an empty one, and the separator also
  // follows the last part.
  for (const char* part : {pool_, family_, remotePort_}) {
    name += part != nullptr ? part : "";
    name += '\x1f';
  }
  return name;
}

// Event and scope are kept by identifier, not by pointer, so the ticket can outlive both objects;
// currentScope and event look them up again for each call. Both pointers must be valid here. An
// event without a builder leaves builderID_ as it was initialized.
QZBuildEventInfo::QZBuildEventInfo(QZBuildEvent* event, QZBTimeStamp startTime, char* releaseName,
                                   char* workAreaName, int contextType, OIDtype* scope)
    : buildEventID_(*event->_get_id()), scope_(*scope) {
  KY_ENTRY_TRACE("QZBuildEventInfo::QZBuildEventInfo(BE,ts,rel,wa,ct)", kTicketExit);
  if (QZCBuilder* builder = event->answerAssociatedTranslateDefinition()) {
    builderID_ = *builder->_get_id();
  }
  setStartTime(startTime);
  setReleaseName(releaseName);
  setWorkAreaName(workAreaName);
  setInfoContextType(contextType);
}

QZBuildEventInfo::~QZBuildEventInfo() {
  KY_ENTRY_TRACE("QZBuildEventInfo::~QZBuildEventInfo()", kTicketExit);
  buildEventID_ = {};
  builderID_ = {};
  delete[] releaseName_;
  delete[] workAreaName_;
  infoContextType_ = 0;
}

QZBuildEventInfo& QZBuildEventInfo::setBuildEventID(OIDstructure id) {
  buildEventID_ = id;
  return *this;
}

QZBuildEventInfo& QZBuildEventInfo::setBuilderID(OIDstructure id) {
  builderID_ = id;
  return *this;
}

QZBTimeStamp& QZBuildEventInfo::getStartTime() {
  KY_TRACE("Entering: getStartTime");
  return startTime_;
}

// The stamp is what ties the ticket to its hand-out when a result comes in, so changing it on a
// ticket already given out changes which hand-out the ticket stands for.
QZBuildEventInfo& QZBuildEventInfo::setStartTime() {
  KY_ENTRY_TRACE("setStartTime", kTicketExit);
  startTime_.updateTimeStamp();
  return *this;
}

QZBuildEventInfo& QZBuildEventInfo::setStartTime(QZBTimeStamp stamp) {
  KY_ENTRY_TRACE("setStartTime(ts)", kTicketExit);
  startTime_ = stamp;
  return *this;
}

QZBuildEventInfo& QZBuildEventInfo::setReleaseName(char* name) {
  KY_ENTRY_TRACE("setReleaseName", kTicketExit);
  replaceUnlessEqual(releaseName_, name, kTicketsLogged);
  return *this;
}

QZBuildEventInfo& QZBuildEventInfo::setWorkAreaName(char* name) {
  KY_ENTRY_TRACE("setWorkAreaName", kTicketExit);
  replaceUnlessEqual(workAreaName_, name, kTicketsLogged);
  return *this;
}

QZBuildEventInfo& QZBuildEventInfo::setInfoContextType(int type) {
  KY_ENTRY_TRACE("setInfoContextType", kTicketExit);
  infoContextType_ = type;
  return *this;
}

// Null when there is no current scope or when another scope has taken the place of the ticket's
// own. Callers treat both cases alike and leave the newer scope untouched.
QZBuildScope* QZBuildEventInfo::currentScope() {
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  return scope != nullptr && *scope->_get_OID() == scope_ ? scope : nullptr;
}

// The identifier may lead to no part, or to one that is not a build event; the type is checked
// before the cast, and both cases give null.
QZBuildEvent* QZBuildEventInfo::event() {
  KYPart* part = KYPart::getById(&buildEventID_);
  return part != nullptr && part->isA("QZBuildEvent") ? static_cast<QZBuildEvent*>(part) : nullptr;
}

// Starts from a null list, so calling it again for the same server does not add the outputs twice.
void ky_ticket::rebuildOutputsList(QZBServerInfo* server, const os_set& outputs) {
  server->setOutputsList(nullptr);
  for (auto* part : ky_sets::membersOf<KYPart>(outputs)) {
    server->appendToOutputsList(ky_event::orEmpty(part->getNuPathName()));
  }
}

std::string ky_ticket::localTime() {
  char now[kScopeLocalTimeSize];
  QZBTimeStamp::showLocalTimeToBuffer(now);
  return now;
}

// An unknown user leaves the record as it was made: an empty login.
void ky_ticket::copyLogin(QZBuildScope* scope, char* buffer) {
  User user{};
  dbgUserGetById(&user, scope->_get_userID());
  // The login field may fill its whole array without a terminator, so strnlen bounds the read and
  // the precision stops the copy there. The buffer must hold kTicketUserIDSize bytes; a longer
  // login is cut to fit.
  std::snprintf(buffer, kTicketUserIDSize, "%.*s",
                static_cast<int>(strnlen(user.login, sizeof user.login)), user.login);
}

namespace {

// What one attempt of a result found, for the report that follows the transaction.
struct Outcome {
  bool report = false;
  unsigned short status = 0;
  Progress progress;
  char path[kScopePathSize] = "";
};

// Gives an empty path when the part or its path name is missing, and cuts a path that exceeds the
// buffer. It reads the scope, so it has to run before the scope is deleted.
void takeBuildFilePath(QZBuildScope* scope, char* path) {
  KYPart* requested = KYPart::getById(scope->_get_buildFileId());
  std::snprintf(path, kScopePathSize, "%s",
                requested != nullptr && requested->getNuPathName() != nullptr
                    ? requested->getNuPathName()
                    : "");
}

// A result in a frozen object version cannot be stored: the scope goes with all its entries.
void dropFrozenScope(QZBuildScope* scope, Outcome& outcome) {
  // The figures and the path are copied out first, because the report is sent after the scope is
  // gone.
  outcome.progress.takeFrom(scope);
  // The entries go with the scope, so no work is left, whatever the scope counted before.
  outcome.progress.remaining = 0;
  takeBuildFilePath(scope, outcome.path);
  delete scope;
  const std::string workArea = ky_event::orEmpty(currentContext->getWorkAreaName());
  const std::string release = ky_event::orEmpty(currentContext->getReleaseName());
  const char* text = msgGet(2120, release.c_str(), workArea.c_str());
  wendrel::error(text);
  KY_BUILD_LOG("%s", text);
}

// The event's builder messages, the scope's figures, and the scope gone once nothing is left.
void recordResult(QZBuildScope* scope, QZBuildEvent* event, const char* builderMsgsFile,
                  Outcome& outcome) {
  event->setBuilderMsgs(builderMsgsFile);
  // Taken after the scope was updated, so the figures include this result, and before the scope
  // may be deleted below.
  outcome.progress.takeFrom(scope);
  if (scope->areYouComplete() != 0) {
    takeBuildFilePath(scope, outcome.path);
    delete scope;
  }
}

}  // namespace

// The start time is what the ticket keeps of its hand-out: a copy of the entry's stamp, whole
// with its random part, which the packed text keeps as well when the ticket is written down.
bool QZBuildEventInfo::isCurrentHandOut(QZBuildScope* scope, QZBuildEvent* event,
                                        const QZBServerInfo* server) {
  if (scope == nullptr || event == nullptr) return false;
  // The entry found for the event, the server and the ticket's start time go together to the
  // scope, which decides. The same event handed out a second time has an entry with another stamp,
  // so the first ticket no longer fits.
  QZBuildDictionary* entry = scope->getMatchingDictionaryObject(event);
  if (scope->acceptsResult(entry, server, startTime_) != 0) return true;
  KY_TRACE("Ticket of a hand-out that no longer runs%s: nothing done",
           server != nullptr ? " for this server" : "");
  return false;
}

// A result has to name its server. Callers set their report flag only after this check has passed,
// which is why they can use server without a null test once the transaction is over.
bool QZBuildEventInfo::isOwnHandOut(QZBuildScope* scope, QZBuildEvent* event,
                                    QZBServerInfo* server) {
  return server != nullptr && isCurrentHandOut(scope, event, server);
}

// A nonzero status means the build succeeded, zero that it failed. The return value is 0 in every
// case, even when the ticket was refused and nothing was stored.
int QZBuildEventInfo::markComplete(unsigned short status, char* builderMsgsFile,
                                   QZBServerInfo* server) {
  KY_ENTRY_TRACE("QZBuildEventInfo::markComplete", kTicketExit);
  Outcome outcome;
  ky_ticket::runTransaction(224, "MARKCOMPLETE", {true, true, true}, [&] {
    // Cleared inside the body, so that an attempt that is run again does not report what an
    // earlier one found.
    outcome = Outcome{};
    QZBuildScope* scope = currentScope();
    QZBuildEvent* built = event();
    if (!isOwnHandOut(scope, built, server)) return;
    Outputs outputs(built);
    // In a frozen version the outcome is still reported, with status 0 whatever the caller passed,
    // because the result was not stored.
    if (currentContext->isFrozen() != 0) {
      dropFrozenScope(scope, outcome);
      outcome.report = true;
      return;
    }
    long changed = 0;
    // On success the scope is updated, and then stale relations go and the outputs become
    // successful. On failure the scope halts events instead, relations stay as they are, and the
    // outputs become failed. Both branches leave in changed whether the scope took the result.
    if (status != 0) {
      changed = scope->updateScopeEvents(built, builderMsgsFile);
      if (changed != 0) {
        built->removeStaleRels();
        built->setBuildStatusForManyBuildObjects(outputs.set(), kSuccess, 0);
      }
    } else {
      scope->haltScopeEvents(built, 0, builderMsgsFile, &changed);
      if (changed != 0) built->setBuildStatusForManyBuildObjects(outputs.set(), kFailure, 0);
    }
    // When the scope changed nothing, the builder messages stay as they are and no progress is
    // sent.
    if (changed == 0) return;
    recordResult(scope, built, builderMsgsFile, outcome);
    outcome.report = true;
    outcome.status = status;
  });
  // Sent after the transaction, from copies only: by now the scope may have been deleted by
  // recordResult or dropFrozenScope.
  if (outcome.report) {
    const Progress& p = outcome.progress;
    pkbProgressJobCompleted(p.port, p.host, p.detail, server->getOutputsList(), outcome.status,
                            ky_ticket::localTime().c_str(), p.remaining, p.done, outcome.path,
                            builderMsgsFile);
  }
  return 0;
}

// Settles an event whose outputs were copied from elsewhere instead of built. It follows the
// success path of markComplete, but has no failure branch and reports copiedFrom in place of a
// status.
int QZBuildEventInfo::markOptimized(char* copiedFrom, char* builderMsgsFile,
                                    QZBServerInfo* server) {
  KY_ENTRY_TRACE("QZBuildEventInfo::markOptimized", kTicketExit);
  Outcome outcome;
  ky_ticket::runTransaction(383, "MARKOPTIMIZED", {true, true, true}, [&] {
    outcome = Outcome{};
    QZBuildScope* scope = currentScope();
    QZBuildEvent* built = event();
    if (!isOwnHandOut(scope, built, server)) return;
    Outputs outputs(built);
    // Done before the frozen check, because the report reads this list in both cases.
    ky_ticket::rebuildOutputsList(server, outputs.set());
    if (currentContext->isFrozen() != 0) {
      dropFrozenScope(scope, outcome);
      outcome.report = true;
      return;
    }
    if (scope->updateScopeEvents(built, builderMsgsFile) == 0) return;
    built->removeStaleRels();
    built->setBuildStatusForManyBuildObjects(outputs.set(), kSuccess, 0);
    recordResult(scope, built, builderMsgsFile, outcome);
    outcome.report = true;
  });
  if (outcome.report) {
    const Progress& p = outcome.progress;
    pkbProgressJobOptimized(p.port, p.host, p.detail, server->getOutputsList(), copiedFrom,
                            ky_ticket::localTime().c_str(), p.remaining, p.done, outcome.path,
                            builderMsgsFile);
  }
  return 0;
}

// Gives the job back without a result: the event returns to the queue and its outputs are marked
// queued. No builder messages are stored or reported.
int QZBuildEventInfo::reQueue(QZBServerInfo* server) {
  KY_ENTRY_TRACE("QZBuildEventInfo::reQueue", kTicketExit);
  Outcome outcome;
  ky_ticket::runTransaction(1355, "REQUEUE", {false, true, false}, [&] {
    outcome = Outcome{};
    QZBuildScope* scope = currentScope();
    if (scope == nullptr) {
      KY_TRACE("reQueue: the scope of the ticket is no longer current");
      return;
    }
    QZBuildEvent* built = event();
    if (!isOwnHandOut(scope, built, server)) return;
    Outputs outputs(built);
    // Set before the frozen check, so a dropped scope is reported as well; the report then shows 0
    // remaining.
    outcome.report = true;
    if (currentContext->isFrozen() != 0) {
      dropFrozenScope(scope, outcome);
      return;
    }
    scope->requeueScopeEvent(built);
    built->setBuildStatusForManyBuildObjects(outputs.set(), kQueued, 0);
    // The scope is not checked for completion here, since an event has just gone back into it. The
    // path in the report therefore stays empty unless the scope was dropped.
    outcome.progress.takeFrom(scope);
  });
  if (outcome.report) {
    const Progress& p = outcome.progress;
    pkbProgressJobCompleted(p.port, p.host, p.detail, server->getOutputsList(), kHandedBack,
                            ky_ticket::localTime().c_str(), p.remaining, p.done, outcome.path,
                            nullptr);
  }
  return 0;
}

// The buffer belongs to the caller and must hold kTicketUserIDSize bytes. The result is that
// buffer, or null when the ticket's scope is no longer current; the buffer is then an empty
// string. An unknown user gives an empty login, not null.
char* QZBuildEventInfo::getUserID(char* buffer) {
  KY_TRACE("Entering: getUserID");
  char* login = nullptr;
  ky_ticket::runTransaction(535, "GETUSERID", {false, true, false}, [&] {
    login = nullptr;
    buffer[0] = '\0';
    QZBuildScope* scope = currentScope();
    if (scope == nullptr) return;
    ky_ticket::copyLogin(scope, buffer);
    login = buffer;
  });
  return login;
}

// The outputs are copied only for the hand-out that gave the ticket: a late ticket would put
// them in place under a hand-out that another result settles, or after the entry was done.
char* QZBuildEventInfo::wasBuiltElsewhere() {
  char* copiedFrom = nullptr;
  ky_ticket::runTransaction(569, "WASBUILTELSEWHERE", {false, false, false}, [&] {
    copiedFrom = nullptr;
    QZBuildScope* scope = currentScope();
    QZBuildEvent* built = event();
    // No server is named here, so isCurrentHandOut is called directly; isOwnHandOut would refuse
    // the null. A ticket that is not current gives null.
    if (isCurrentHandOut(scope, built, nullptr)) copiedFrom = scope->wasBuiltElsewhere(built);
  });
  return copiedFrom;
}
