// A part's file requests to the server: each registers the tracks of the request's version
// context, hands the operation with the part's name and the request's release and options to
// one of the server's file transactions or checks, and gives the server's messages back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "draxin/file_transactions.h"
#include "draxin/server_state.h"
#include "tavrix_records.h"
#include "ulvane/lists.h"
#include "ulvane/trace.h"
#include "ulvane/versions.h"

namespace {

constexpr long kRefused = 8;
// verifyAction's own answers: the server knows no common data of the file, or its check of
// the common releases refused the action.
constexpr long kNoCommonData = 99;
constexpr long kCommonCheckRefused = 98;
// The server's check kind of each action verifyAction knows.
constexpr long kCheckKindOfAction[] = {2, 4, 7};
constexpr int kKnownActions = 3;
// A check-out message that starts with this byte is for the server only.
constexpr char kServerOnlyMessage = '\1';

// The messages the server writes for one request. A text the server left unterminated still
// ends at the buffer's end when it is handed on.
class ServerMessages {
 public:
  ServerMessages() { buffer_[0] = '\0'; }
  ServerMessages(const ServerMessages&) = delete;
  ServerMessages& operator=(const ServerMessages&) = delete;

  char* buffer() { return buffer_; }
  void clear() { buffer_[0] = '\0'; }

  // A new text (new[]) for the caller.
  char* copy() const {
    const size_t length = strnlen(buffer_, sizeof buffer_);
    char* text = new char[length + 1];
    std::memcpy(text, buffer_, length);
    text[length] = '\0';
    return text;
  }

 private:
  char buffer_[kFileMessageSize];
};

const char* requestRelease() {
  return ADObject::getVersions()->getRelease(0);
}

const char* requestWorkArea() {
  return ADObject::getVersions()->getWorkarea(0);
}

// One track, counted when the server took it.
long addTrack(long* tracks, const char* release, const char* workArea, char* buffer) {
  const long result = txFileTrackAdd(*tracks, release, workArea, 1, buffer);
  if (result == 0) ++*tracks;
  return result;
}

// Registers the tracks with `registerTracks(&tracks, buffer)`; when they all went in, runs
// `request(tracks, buffer)`. The messages go to *msg either way.
template <class Tracks, class Request>
long runRequest(const char* name, char** msg, Tracks registerTracks, Request request) {
  KY_TRACE("Entering: %s", name);
  ServerMessages messages;
  long tracks = 0;
  long result = registerTracks(&tracks, messages.buffer());
  if (result == 0) result = request(tracks, messages);
  if (msg != nullptr) *msg = messages.copy();
  KY_TRACE("Exiting: %s", name);
  return result;
}

// The same with the tracks of the version context: every entry, or only the first.
template <class Request>
long runContextRequest(const char* name, char** msg, long all, Request request) {
  return runRequest(
      name, msg,
      [all](long* tracks, char* buffer) { return KYPart::sendTracks(all, tracks, buffer); },
      request);
}

QZCFile* fileIn(KYPart* part, QZCRelease* release) {
  return release != nullptr ? part->getFile(release) : nullptr;
}

QZCFile* fileInRequestRelease(KYPart* part) {
  const char* release = requestRelease();
  return fileIn(part, release != nullptr ? QZCRelease::getByName(release) : nullptr);
}

}  // namespace

long KYPart::sendTracks(long all, long* tracks, char* buffer) {
  *tracks = 0;
  Versions* versions = ADObject::getVersions();
  for (int i = 0; i < versions->count(); ++i) {
    const long result = addTrack(tracks, versions->getRelease(i), versions->getWorkarea(i), buffer);
    if (result != 0) return result;
    if (all == 0) break;
  }
  return 0;
}

long KYPart::sendTracks(long /*all*/, long* tracks, const char* release, const char* workArea,
                        char* buffer) {
  *tracks = 0;
  if (release == nullptr || workArea == nullptr) return 0;
  return addTrack(tracks, release, workArea, buffer);
}

long KYPart::create(char** msg, const char* name, const char* text2, const char* text3) {
  return runContextRequest("KYPart::create", msg, 0, [&](long tracks, ServerMessages& messages) {
    return txFileAdd(name, 0, 0, name, requestRelease(), text3, 0, ADObject::getRemarks(), tracks,
                     0, 0, 0, 0, 1, 0, text2, 0, "no", messages.buffer());
  });
}

long KYPart::checkin(char** msg) {
  return runContextRequest("KYPart::checkin", msg, 1, [&](long tracks, ServerMessages& messages) {
    return txFileCheckIn(_get_adName(), 99, 0, 0, requestRelease(), ADObject::getForceOption(),
                         ADObject::getRemarks(), tracks, 0, 99, classOf(), 0, messages.buffer());
  });
}

// A refused check-out is tried once more with the request's force option.
long KYPart::checkout(char** msg) {
  return runContextRequest("KYPart::checkout", msg, 0, [&](long tracks, ServerMessages& messages) {
    long version = 0;
    long lock = 0;
    long result = txFileCheckOut(_get_adName(), 0, requestRelease(), 0, 0, tracks, &version, &lock,
                                 classOf(), messages.buffer());
    if (result != 0) {
      messages.clear();
      result = txFileCheckOut(_get_adName(), 0, requestRelease(), ADObject::getForceOption(), 0,
                              tracks, &version, &lock, classOf(), messages.buffer());
    }
    if (result == 0 && messages.buffer()[0] == kServerOnlyMessage) messages.clear();
    return result;
  });
}

long KYPart::touch(char** msg) {
  return runContextRequest("KYPart::touch", msg, 0, [&](long tracks, ServerMessages& messages) {
    return txFileTouch(_get_adName(), requestRelease(), ADObject::getForceOption(), tracks, 0,
                       classOf(), 1, messages.buffer());
  });
}

long KYPart::unlock(char** msg) {
  return runContextRequest("KYPart::unlock", msg, 0, [&](long tracks, ServerMessages& messages) {
    return txFileUnlock(_get_adName(), tracks, requestRelease(), classOf(), messages.buffer());
  });
}

long KYPart::remove(char** msg) {
  return runContextRequest("KYPart::remove", msg, 1, [&](long tracks, ServerMessages& messages) {
    return txFileDelete(_get_adName(), requestRelease(), ADObject::getForceOption(), tracks, 0,
                        classOf(), messages.buffer());
  });
}

long KYPart::recreate(char** msg, const char* name, const char* text2) {
  return runContextRequest("KYPart::recreate", msg, 0, [&](long tracks, ServerMessages& messages) {
    return txFileRecreate(name, requestRelease(), 1, tracks, 0, text2, messages.buffer());
  });
}

long KYPart::rename(const char* newName, char** msg) {
  return runContextRequest("KYPart::rename", msg, 1, [&](long tracks, ServerMessages& messages) {
    return txFileRename(_get_adName(), requestRelease(), newName, ADObject::getForceOption(),
                        tracks, 0, classOf(), messages.buffer());
  });
}

long KYPart::modify(const char* m1, const char* m2, const char* m3, const char* m4, const char* m5,
                    const char* m6, char** msg) {
  return runContextRequest("KYPart::modify", msg, 1, [&](long tracks, ServerMessages& messages) {
    return txFileModify(_get_adName(), requestRelease(), m1, m2, 0, 0, tracks, 99, m3, m4, m5,
                        classOf(), m6, messages.buffer());
  });
}

long KYPart::connect(const KYPart* other, char** msg) {
  return runContextRequest("KYPart::connect", msg, 0, [&](long tracks, ServerMessages& messages) {
    return txFileConnect(_get_adName(), requestRelease(), tracks,
                         other != nullptr ? other->_get_adName() : nullptr, 3, classOf(),
                         other != nullptr ? other->classOf() : nullptr, messages.buffer());
  });
}

long KYPart::disconnect(const KYPart* other, char** msg) {
  return runContextRequest(
      "KYPart::disconnect", msg, 0, [&](long tracks, ServerMessages& messages) {
        return txFileDisconnect(_get_adName(), requestRelease(), tracks,
                                other != nullptr ? other->_get_adName() : nullptr, classOf(),
                                other != nullptr ? other->classOf() : nullptr, messages.buffer());
      });
}

long KYPart::link(const char* l1, const char* l2, const char* l3, const char* l4,
                  const char* release, const char* workArea, char** msg) {
  return runRequest(
      "KYPart::link", msg,
      [&](long* tracks, char* buffer) { return sendTracks(0, tracks, release, workArea, buffer); },
      [&](long tracks, ServerMessages& messages) {
        return txFileLink(l1, l3, release, l4, 0, l2, tracks, messages.buffer());
      });
}

// The spec is "<release>|<rest>": the file as that release sees it through the rest becomes
// the common file of this part's file in the request's work area. A spec without '|', or a
// part without a file in the request's release, names nothing to relink and is refused.
long KYPart::relink(const char* spec, char** msg) {
  return runContextRequest("KYPart::relink", msg, 0, [&](long, ServerMessages& messages) {
    const char* bar = spec != nullptr ? std::strchr(spec, '|') : nullptr;
    QZCFile* file = fileInRequestRelease(this);
    if (bar == nullptr || file == nullptr) return kRefused;
    const std::string release(spec, bar);
    const std::string rest(bar + 1);
    auto workAreaRecord = std::make_unique<WorkArea>();
    const char* workAreaName = requestWorkArea();
    QZCWorkArea* workArea = workAreaName != nullptr
                                ? QZCWorkArea::getByNameAndRelease(workAreaName, requestRelease())
                                : nullptr;
    if (workArea != nullptr) workArea->copyToStruct(workAreaRecord.get());
    auto fileRecord = std::make_unique<File>();
    file->copyToStruct(fileRecord.get(), nullptr);
    auto found = std::make_unique<File>();
    const long result = fileFindInContext(_get_adName(), classOf(), release.c_str(), rest.c_str(),
                                          0, found.get(), messages.buffer());
    if (result != 0) return result;
    return fileUpdateCommon(workAreaRecord.get(), found.get(), fileRecord.get(), 0,
                            messages.buffer());
  });
}

// Asks the server whether the action may go to every release that shares this part's file.
// A part without a file in the request's release has no common data (99); an action the
// server's check knows no kind for is refused (98) without asking it.
long KYPart::verifyAction(int action, char** msg) {
  return runContextRequest("KYPart::verifyAction", msg, 1, [&](long, ServerMessages& messages) {
    QZCFile* file = fileInRequestRelease(this);
    if (file == nullptr) return kNoCommonData;
    auto fileRecord = std::make_unique<File>();
    file->copyToStruct(fileRecord.get(), nullptr);
    Release releaseRecord{};
    dbgReleaseGetByName(&releaseRecord, requestRelease());
    const long binding = releaseBindingOn(&releaseRecord);
    RSCollection* common = listNew();
    long result = 0;
    if (fileGetCommon(fileRecord.get(), common, 0) == 0) result = kNoCommonData;
    const bool known = action >= 0 && action < kKnownActions;
    if (result == 0 && !known) result = kCommonCheckRefused;
    if (result == 0 &&
        fileCommonCheck(fileRecord.get(), common, ADObject::getForceOption(),
                        kCheckKindOfAction[action], binding, messages.buffer()) != 0) {
      result = kCommonCheckRefused;
    }
    listFree(common, free);
    return result;
  });
}

// Whether the request's user may do the current action to this part's file: the server
// checks the user on whose behalf the request runs against the component of the file in the
// current release. A part without a file there, or a file without a component, is refused.
int KYPart::checkAccess(char** msg) {
  QZCFile* file =
      fileIn(this, currentContext != nullptr ? currentContext->getCurrentRelease() : nullptr);
  QZCComp* component = file != nullptr ? file->_get_osrelCompId() : nullptr;
  const auto noTracks = [](long*, char*) { return 0L; };
  return static_cast<int>(
      runRequest("KYPart::checkAccess", msg, noTracks, [&](long, ServerMessages& messages) {
        if (component == nullptr) return kRefused;
        return fileAccess(effectiveUser, *component->_get_id(), actionInfo.code, messages.buffer());
      }));
}

char* KYPart::getCommonReleases() {
  Versions* versions = ADObject::getVersions();
  if (versions->count() <= 1) return nullptr;
  std::string names;
  for (int i = 1; i < versions->count(); ++i) {
    if (i > 1) names += ' ';
    names += versions->getRelease(i);
  }
  char* text = new char[names.size() + 1];
  std::memcpy(text, names.c_str(), names.size() + 1);
  return text;
}
