// Copy contexts: the source and target object versions are found through the hooks, by name.
#include "brisel/copy_context.h"

#include "brisel/context.h"
#include "brisel/hooks.h"

namespace {

// Keeps null apart from empty: null means no work area was named, while "" counts as a name and is
// looked up as one.
std::optional<std::string> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// For releases and the SID, null and empty mean the same: no name given.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

// A non-null result also proves that hooks is not null, and the callers rely on this when they go
// on using hooks after testing only the release.
QZCRelease* releaseNamed(const BriselHooks* hooks, const std::string& name) {
  return hooks != nullptr && !name.empty() ? hooks->releaseNamed(name.c_str()) : nullptr;
}

}  // namespace

QZCContextData::QZCContextData(const char* sourceWorkArea, const char* targetWorkArea,
                               const char* sourceRelease, const char* targetRelease,
                               const char* sourceSID)
    : sourceWorkArea_(optionalText(sourceWorkArea)),
      targetWorkArea_(optionalText(targetWorkArea)),
      sourceRelease_(textOf(sourceRelease)),
      targetRelease_(textOf(targetRelease)),
      sourceSID_(textOf(sourceSID)) {}

// A SID picks the version directly within the source release, and the source work area is then
// ignored.
QZCOVersion* QZCContextData::getSourceOVer() const {
  if (sourceSID_.empty()) return latestOf(sourceRelease_, sourceWorkArea_);
  const BriselHooks* hooks = briselHooks();
  QZCRelease* release = releaseNamed(hooks, sourceRelease_);
  return release != nullptr ? hooks->versionNamed(release, sourceSID_.c_str()) : nullptr;
}

QZCOVersion* QZCContextData::getTargetOVer() const {
  return latestOf(targetRelease_, targetWorkArea_);
}

QZCRelease* QZCContextData::getSourceRelease() const {
  return releaseNamed(briselHooks(), sourceRelease_);
}

QZCRelease* QZCContextData::getTargetRelease() const {
  return releaseNamed(briselHooks(), targetRelease_);
}

int QZCContextData::dbSetContextReadSource() const {
  QZCOVersion* source = getSourceOVer();
  // Answers 8 before anything is changed, so a failed lookup leaves the current context as it was.
  if (source == nullptr) return 8;
  if (currentContext == nullptr) {
    // The hooks are present here, since a source version can only have been found through them.
    QZCContext::setContext(getSourceRelease(), briselHooks()->workAreaOf(source), source);
  } else {
    // A context already in place changes its version alone; its release and work area stay.
    currentContext->setContextVersion(source);
  }
  return 0;
}

int QZCContextData::dbSetContextWriteTarget() const {
  return dbSetContextWrite(targetRelease_.c_str(),
                           targetWorkArea_ ? targetWorkArea_->c_str() : nullptr);
}

// Without a work area name this is the latest trunk version, with one the version that writes into
// that work area go to. A named work area that is not found gives null and does not fall back to
// the trunk.
QZCOVersion* QZCContextData::latestOf(const std::string& releaseName,
                                      const std::optional<std::string>& workAreaName) {
  const BriselHooks* hooks = briselHooks();
  QZCRelease* release = releaseNamed(hooks, releaseName);
  if (release == nullptr) return nullptr;
  if (!workAreaName.has_value()) return hooks->latestVersionOf(release);
  QZCWorkArea* workArea = hooks->workAreaNamed(release, workAreaName->c_str());
  return workArea != nullptr ? hooks->writeVersionOf(workArea) : nullptr;
}
