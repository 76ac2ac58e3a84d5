// The build server descriptor and the ticket of a build event handed to a server.
#include "qzbevinf.h"

#include <cstring>

#include "palvox_records.h"
#include "tavrix_records.h"

namespace {

char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

void replace(char*& field, const char* text) {
  char* copy = copyOf(text);
  delete[] field;
  field = copy;
}

}  // namespace

QZBServerInfo::QZBServerInfo(const char* pool, const char* family, const char* environment,
                             const char* remotePort) {
  setPoolName(pool);
  setFamily(family);
  setEnvironment(environment);
  setRemotePort(remotePort);
}

QZBServerInfo::~QZBServerInfo() {
  for (char* text : {pool_, family_, environment_, remotePort_}) delete[] text;
}

QZBServerInfo& QZBServerInfo::setPoolName(const char* pool) {
  replace(pool_, pool);
  return *this;
}

QZBServerInfo& QZBServerInfo::setFamily(const char* family) {
  replace(family_, family);
  return *this;
}

QZBServerInfo& QZBServerInfo::setEnvironment(const char* environment) {
  replace(environment_, environment);
  return *this;
}

QZBServerInfo& QZBServerInfo::setRemotePort(const char* remotePort) {
  replace(remotePort_, remotePort);
  return *this;
}

int QZBServerInfo::supportsEnvironment(const char* name) {
  return name != nullptr && environment_ != nullptr && std::strcmp(name, environment_) == 0 ? 1 : 0;
}

// The parts are joined with a byte no name holds, so that no two servers share a name.
std::string QZBServerInfo::identity() const {
  std::string name;
  for (const char* part : {pool_, family_, remotePort_}) {
    name += part != nullptr ? part : "";
    name += '\x1f';
  }
  return name;
}

QZBuildEventInfo::QZBuildEventInfo(QZBuildEvent* event, QZBTimeStamp startTime, char* releaseName,
                                   char* workAreaName, int contextType, OIDtype* scope)
    : buildEventID_(*event->_get_id()), startTime_(startTime), scope_(*scope) {
  if (QZCBuilder* builder = event->answerAssociatedTranslateDefinition()) {
    builderID_ = *builder->_get_id();
  }
  releaseName_ = copyOf(releaseName);
  workAreaName_ = copyOf(workAreaName);
  infoContextType_ = contextType;
}

QZBuildEventInfo::~QZBuildEventInfo() {
  delete[] releaseName_;
  delete[] workAreaName_;
}
