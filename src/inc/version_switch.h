// Makes an object version the context's current one for as long as a scope lasts, and the
// earlier one current again when the scope ends, also when an exception leaves it. A null
// version, no context, or the version that is current already change nothing.
#ifndef KY_VERSION_SWITCH_H_
#define KY_VERSION_SWITCH_H_

#include "brisel/context.h"

class QZCOVersion;

class VersionSwitch {
 public:
  explicit VersionSwitch(QZCOVersion* version) {
    if (version == nullptr || currentContext == nullptr) return;
    remembered_ = currentContext->getCurrentOVer();
    if (remembered_ == version) return;
    active_ = true;
    currentContext->setContextVersion(version);
  }
  ~VersionSwitch() {
    if (active_ && currentContext != nullptr) currentContext->setContextVersion(remembered_);
  }
  VersionSwitch(const VersionSwitch&) = delete;
  VersionSwitch& operator=(const VersionSwitch&) = delete;

 private:
  bool active_ = false;
  QZCOVersion* remembered_ = nullptr;
};

#endif  // KY_VERSION_SWITCH_H_
