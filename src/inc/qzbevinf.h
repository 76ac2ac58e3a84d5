// The two transient objects that carry queued build work across to the dispatcher: the
// descriptor of a build server (its pool, family, the one environment it supports, its remote
// port and the outputs of the request last prepared for it) and the ticket of one build event
// handed to a server. Both own their texts; the ticket owns its start stamp. The dispatcher
// owns the descriptor; the caller of QZBuildScope::getWork owns the ticket.
//
// A ticket's members each run in a named transaction of their own (nested in the caller's
// when one is open) and first check that the scope that issued the ticket is still its work
// area's first scope: a stale ticket changes nothing and reports nothing. A request, a copy of
// outputs built elsewhere or a result (complete, optimised, handed back) further counts only for
// the hand-out that gave the ticket: its entry while it runs (for the server that took it, when
// the member names a server), since the ticket's start time.
// Single-threaded, as the whole build library.
#ifndef KY_QZBEVINF_H_
#define KY_QZBEVINF_H_

#include <cstddef>
#include <string>

#include "oid.h"
#include "qzbtstamp.h"

class KYPart;
class QZBuildEvent;
class QZBuildScope;
struct _tTranslateRequest;

// The buffer of QZBuildEventInfo::getUserID, terminator included.
constexpr size_t kTicketUserIDSize = 33;

class QZBServerInfo {
 public:
  // A family other than "UnNamed" is resolved by the server library; one it cannot resolve
  // ends the process with exit status 10.
  QZBServerInfo(const char* pool, const char* family, const char* environment,
                const char* remotePort);
  ~QZBServerInfo();
  QZBServerInfo(const QZBServerInfo&) = delete;
  QZBServerInfo& operator=(const QZBServerInfo&) = delete;

  // The fields, still the descriptor's; null when unset or when no copy could be made.
  char* getPool();
  char* getFamily();
  char* getEnvironment();
  char* getRemotePort();
  // The path names of the outputs of the request last prepared for this server, separated by
  // one blank; null until set.
  char* getOutputsList();

  // Each frees the old text and stores a copy. When no copy can be made the build error
  // handler fails with message 2049 and the field stays null.
  QZBServerInfo& setPoolName(const char* pool);
  QZBServerInfo& setFamily(const char* family);
  QZBServerInfo& setEnvironment(const char* environment);
  QZBServerInfo& setRemotePort(const char* remotePort);
  // Nothing when both texts are present and equal; null clears the list.
  QZBServerInfo& setOutputsList(const char* outputs);
  QZBServerInfo& appendToOutputsList(const char* path);

  // 1 when the name is the server's environment (compared exactly), else 0. No server
  // supports a missing environment.
  int supportsEnvironment(const char* name);

  void printEnvironments();
  void printself();

  // The name under which an entry records the server that took it: pool, family and remote
  // port, which together tell the servers of a database apart.
  std::string identity() const;

 private:
  char* pool_ = nullptr;
  char* family_ = nullptr;
  char* environment_ = nullptr;
  char* remotePort_ = nullptr;
  char* outputsList_ = nullptr;
};

class QZBuildEventInfo {
 public:
  QZBuildEventInfo(QZBuildEvent* event, QZBTimeStamp startTime, char* releaseName,
                   char* workAreaName, int contextType, OIDtype* scope);
  ~QZBuildEventInfo();
  QZBuildEventInfo(const QZBuildEventInfo&) = delete;
  QZBuildEventInfo& operator=(const QZBuildEventInfo&) = delete;

  OIDstructure getBuildEventID() const { return buildEventID_; }
  OIDstructure getBuilderID() const { return builderID_; }
  QZBuildEventInfo& setBuildEventID(OIDstructure id);
  QZBuildEventInfo& setBuilderID(OIDstructure id);
  QZBTimeStamp& getStartTime();
  // Now, or a copy of the stamp.
  QZBuildEventInfo& setStartTime();
  QZBuildEventInfo& setStartTime(QZBTimeStamp stamp);
  char* getReleaseName() { return releaseName_; }
  char* getWorkAreaName() { return workAreaName_; }
  // As QZBServerInfo::setOutputsList; on a failed copy the handler fails with message 2049.
  QZBuildEventInfo& setReleaseName(char* name);
  QZBuildEventInfo& setWorkAreaName(char* name);
  int getInfoContextType() const { return infoContextType_; }
  QZBuildEventInfo& setInfoContextType(int type);
  // The scope that issued the ticket.
  const OIDtype& getScope() const { return scope_; }

  // The agent's result: status 0 the build failed, else it succeeded; builderMsgsFile names
  // the file of the builder's messages. The scope, the event and the build status of its
  // outputs change and the progress library is told; in a frozen object version nothing is
  // stored, the scope goes and message 2120 is reported. Always 0.
  int markComplete(unsigned short status, char* builderMsgsFile, QZBServerInfo* server);
  // The outputs were copied from an equal build named by copiedFrom. Always 0.
  int markOptimized(char* copiedFrom, char* builderMsgsFile, QZBServerInfo* server);
  // The entry goes back to be handed out again. Always 0.
  int reQueue(QZBServerInfo* server);
  // The login of the user who asked for the build into buffer (kTicketUserIDSize bytes), and
  // buffer; for a stale ticket the empty text and null.
  char* getUserID(char* buffer);
  // The object version whose outputs were copied for this event (a static text of the scope,
  // valid until its next call), or null; null, with nothing copied, unless the entry still runs
  // from the hand-out that gave this ticket.
  char* wasBuiltElsewhere();

  // The build request record of the event (qzbpacket.cpp). flag 0 asks for the request that
  // starts the job; any other value only for a request whose outputs changed since the last.
  // 0 with *out a new record that the caller frees with freeTranslateRequest; 1 with *out
  // null when no request is made, as for a ticket whose hand-out no longer runs for the server.
  int asPacket(_tTranslateRequest** out, QZBServerInfo* server, int flag);
  int returnNewOutputsInPacket(_tTranslateRequest** out, QZBServerInfo* server);
  // "BIN", "TEXT" or "NONE" for the part's text indicator, in a new text of 20 characters
  // that the caller deletes (delete[]).
  char* answerFileTypeString(KYPart* part);
  // The template with every "$(BUILDERPARMS)", in any letter case, replaced by the builder's
  // parameters, in at most 1,025 characters: a new text of 1,026 that the caller deletes
  // (delete[]), or null when none can be had.
  char* substituteParms(char* parmsTemplate, char* builderParms);

 private:
  // The issuing scope while it is its work area's first one, else null.
  QZBuildScope* currentScope();
  // The ticket's event, null when it is gone.
  QZBuildEvent* event();
  // Whether the event's entry in the scope still runs from the hand-out that gave this ticket,
  // for the server when one is named. Anything else is a late, repeated or foreign ticket.
  bool isCurrentHandOut(QZBuildScope* scope, QZBuildEvent* event, const QZBServerInfo* server);
  // As isCurrentHandOut for a report, which names the server that makes it: none is no one's.
  bool isOwnHandOut(QZBuildScope* scope, QZBuildEvent* event, QZBServerInfo* server);

  OIDstructure buildEventID_{};
  OIDstructure builderID_{};
  QZBTimeStamp startTime_;
  char* releaseName_ = nullptr;
  char* workAreaName_ = nullptr;
  int infoContextType_ = 0;
  OIDtype scope_;
};

#endif  // KY_QZBEVINF_H_
