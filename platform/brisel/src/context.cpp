/*
 * Keeps the one context object of the process: the release, work area and object version that
 * current work applies to. setContext fills it and publishes it through currentContext, and
 * resetContext clears it and withdraws it again. Questions about the version go to the installed
 * hooks. When the database layer reports an invalidation, pointers to objects that are gone become
 * null.
 */
#include "brisel/context.h"

#include "brisel/database.h"
#include "brisel/hooks.h"
#include "database_state.h"
#include "objectstore/ostore.h"

QZCContext* currentContext = nullptr;

namespace {

// Whether a pointer still names a persistent object; memory the layer took back no longer
// lies in any of its segments.
template <class T>
void forgetIfGone(T*& object) {
  if (object != nullptr && os_segment::of(object)->is_transient_segment()) object = nullptr;
}

}  // namespace

QZCContext* QZCContext::setContext(QZCRelease* release, QZCWorkArea* workArea,
                                   QZCOVersion* version) {
  // Made once and never destroyed: the database layer may report an invalidation while the
  // process is shutting down.
  static QZCContext* process = [] {
    QZCContext* context = new QZCContext;
    // The initializer runs once, so repeated setContext calls do not add further listeners.
    os_transaction::add_invalidation_listener([context] { context->dropVanished(); });
    return context;
  }();
  process->release_ = release;
  process->workArea_ = workArea;
  process->version_ = version;
  currentContext = process;
  return process;
}

void QZCContext::resetContext() {
  if (currentContext == nullptr) return;
  currentContext->release_ = nullptr;
  currentContext->workArea_ = nullptr;
  currentContext->version_ = nullptr;
  currentContext = nullptr;
}

// Each pointer is tested by itself, so a context can lose its version and still keep its release.
void QZCContext::dropVanished() {
  forgetIfGone(release_);
  forgetIfGone(workArea_);
  forgetIfGone(version_);
}

int QZCContext::setContextVersion(QZCOVersion* version) {
  version_ = version;
  return 0;
}

int QZCContext::setContextWrite(QZCWorkArea* workArea) {
  workArea_ = workArea;
  if (const BriselHooks* hooks = briselHooks()) {
    release_ = hooks->releaseOf(workArea);
    version_ = hooks->writeVersionOf(workArea);
  }
  return 0;
}

// Null without hooks or without a version; the hook is not asked about a null version.
QZCVSegment* QZCContext::getCurrentSegment(int size) const {
  const BriselHooks* hooks = briselHooks();
  return hooks && version_ ? hooks->segmentOf(version_, size) : nullptr;
}

int QZCContext::isFrozen() const {
  const BriselHooks* hooks = briselHooks();
  return hooks && version_ && hooks->isFrozen(version_) ? 1 : 0;
}

os_database* QZCContext::getFamilyDB() {
  return db;
}

os_database* QZCContext::getLocalDB() {
  return brisel::localDatabase();
}

const char* QZCContext::getFamilyName() {
  return brisel::familyName();
}
