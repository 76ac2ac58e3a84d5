// Context selection by release, work-area and SID names, the work areas' semaphores, the
// storage roots of releases and the records the server fills from releases. What the names
// stand for is the domain layer's, asked through the hooks.
#include <set>
#include <string>
#include <utility>

#include "brisel/context.h"
#include "brisel/hooks.h"

namespace {

constexpr int kRefused = 8;

bool hasText(const char* text) {
  return text != nullptr && *text != '\0';
}

std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

using WorkAreaKey = std::pair<std::string, std::string>;

// Made on first use and never destroyed, so it can still be used while the process shuts down. It
// lives in ordinary memory: a hold is seen by this process alone.
std::set<WorkAreaKey>& heldSemaphores() {
  static auto* held = new std::set<WorkAreaKey>;
  return *held;
}

// Holds the text that getReleaseName or getWorkAreaName gave last.
std::string& nameBuffer() {
  static auto* buffer = new std::string;
  return *buffer;
}

// Copies the name so that the caller gets writable text. The next non-null name overwrites it, and
// may move it, so earlier results must be copied before another call. An empty name gives an empty
// string, not null.
char* bufferedName(const char* name) {
  if (name == nullptr) return nullptr;
  nameBuffer() = name;
  return &nameBuffer()[0];
}

// A result other than null implies that hooks is not null: the callers rely on this and use hooks
// without a test of their own.
QZCRelease* releaseNamed(const BriselHooks* hooks, const char* release) {
  return hooks != nullptr && hasText(release) ? hooks->releaseNamed(release) : nullptr;
}

}  // namespace

// Both names are resolved before the context is touched, so a refusal leaves the current one as it
// was.
int dbSetContextVersion(const char* release, const char* sid) {
  const BriselHooks* hooks = briselHooks();
  QZCRelease* found = releaseNamed(hooks, release);
  QZCOVersion* version =
      found != nullptr && hasText(sid) ? hooks->versionNamed(found, sid) : nullptr;
  if (version == nullptr) return kRefused;
  QZCContext::setContext(found, hooks->workAreaOf(version), version);
  return 0;
}

int dbSetContextWrite(const char* release, const char* workArea) {
  const BriselHooks* hooks = briselHooks();
  QZCRelease* found = releaseNamed(hooks, release);
  if (found == nullptr) return kRefused;
  // A null or empty work area is no error: it selects the release at its latest version, with no
  // work area.
  if (!hasText(workArea)) {
    QZCContext::setContext(found, nullptr, hooks->latestVersionOf(found));
    return 0;
  }
  QZCWorkArea* area = hooks->workAreaNamed(found, workArea);
  if (area == nullptr) return kRefused;
  // The write area is set on the context that setContext returns, so the release has to be
  // selected first.
  QZCContext::setContext(found, nullptr, nullptr)->setContextWrite(area);
  return 0;
}

int dbWorkAreaCheckSemaphore(const char* release, const char* workArea) {
  return heldSemaphores().count(WorkAreaKey(textOf(release), textOf(workArea))) != 0 ? 1 : 0;
}

// Holds are not counted: after two holds of the same pair, one call with hold 0 frees it, and
// freeing a pair not held does nothing. A null name counts as an empty one.
void dbWorkAreaHoldSemaphore(const char* release, const char* workArea, int hold) {
  const WorkAreaKey key(textOf(release), textOf(workArea));
  if (hold != 0) {
    heldSemaphores().insert(key);
  } else {
    heldSemaphores().erase(key);
  }
}

int dbWorkAreaDeleteFreshForSID(QZCOVersion* version) {
  const BriselHooks* hooks = briselHooks();
  if (hooks != nullptr && version != nullptr) hooks->deleteFreshRecordsOf(version);
  return 0;
}

// Gives kRefused when the release is not found or record is null, otherwise whatever the hook
// returns.
int dbgReleaseGetByName(void* record, const char* name) {
  const BriselHooks* hooks = briselHooks();
  QZCRelease* found = releaseNamed(hooks, name);
  if (found == nullptr || record == nullptr) return kRefused;
  return hooks->fillReleaseRecord(found, record);
}

// The release given goes before the context's own, which serves only when the argument is null.
QZCVRoot* QZCContext::findRoot(const char* name, QZCRelease* release) {
  const BriselHooks* hooks = briselHooks();
  QZCRelease* owner = release != nullptr ? release : release_;
  return hooks != nullptr && owner != nullptr && name != nullptr ? hooks->rootOf(owner, name)
                                                                 : nullptr;
}

char* QZCContext::getReleaseName() {
  const BriselHooks* hooks = briselHooks();
  return hooks != nullptr && release_ != nullptr ? bufferedName(hooks->nameOf(release_)) : nullptr;
}

char* QZCContext::getWorkAreaName() {
  const BriselHooks* hooks = briselHooks();
  return hooks != nullptr && workArea_ != nullptr ? bufferedName(hooks->nameOf(workArea_))
                                                  : nullptr;
}
