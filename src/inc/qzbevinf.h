// The two transient objects that carry queued build work across to the dispatcher: the
// descriptor of a build server (its pool, family, the one environment it supports and its
// remote port) and the ticket of one build event handed to a server. Both own their texts; the
// ticket owns its start stamp.
#ifndef KY_QZBEVINF_H_
#define KY_QZBEVINF_H_

#include <string>

#include "oid.h"
#include "qzbtstamp.h"

class QZBuildEvent;

class QZBServerInfo {
 public:
  QZBServerInfo(const char* pool, const char* family, const char* environment,
                const char* remotePort);
  ~QZBServerInfo();
  QZBServerInfo(const QZBServerInfo&) = delete;
  QZBServerInfo& operator=(const QZBServerInfo&) = delete;

  char* getPool() { return pool_; }
  char* getFamily() { return family_; }
  char* getEnvironment() { return environment_; }
  char* getRemotePort() { return remotePort_; }

  QZBServerInfo& setPoolName(const char* pool);
  QZBServerInfo& setFamily(const char* family);
  QZBServerInfo& setEnvironment(const char* environment);
  QZBServerInfo& setRemotePort(const char* remotePort);

  // 1 when the name is the server's environment, else 0.
  int supportsEnvironment(const char* name);

  // The name under which an entry records the server that took it: pool, family and remote
  // port, which together tell the servers of a database apart.
  std::string identity() const;

 private:
  char* pool_ = nullptr;
  char* family_ = nullptr;
  char* environment_ = nullptr;
  char* remotePort_ = nullptr;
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
  QZBTimeStamp& getStartTime() { return startTime_; }
  char* getReleaseName() { return releaseName_; }
  char* getWorkAreaName() { return workAreaName_; }
  int getInfoContextType() const { return infoContextType_; }
  // The scope that issued the ticket.
  const OIDtype& getScope() const { return scope_; }

 private:
  OIDstructure buildEventID_{};
  OIDstructure builderID_{};
  QZBTimeStamp startTime_;
  char* releaseName_ = nullptr;
  char* workAreaName_ = nullptr;
  int infoContextType_ = 0;
  OIDtype scope_;
};

#endif  // KY_QZBEVINF_H_
