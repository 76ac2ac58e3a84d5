// A build event in the in-process mode, where the client is told how to build it, and the
// messages its builder left, kept with the event as bulk contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "brisel/context.h"
#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "event_sets.h"
#include "gorvik/bulk.h"
#include "kyparse.h"
#include "palvox_records.h"
#include "qzbconst.h"
#include "qzberror.h"
#include "qzbldobj.h"
#include "tavrix_records.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

namespace {

using ky_event::membersOf;
using ky_event::newTransientSet;
using ky_event::orEmpty;
using ky_event::taken;

// Builder messages larger than this are not taken in.
constexpr off_t kBuilderMsgsLimit = 16 * 1024 * 1024;

void toClient(const char* text) {
  if (!processIsDistBuild) xferTextBuff(kRequestingClient, text, 0, 1);
}

char* copyText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::string realDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  char resolved[PATH_MAX];
  return ::realpath(directory.c_str(), resolved) != nullptr ? resolved : "";
}

// The folder the server makes its own temporary files in: builder messages are taken only from
// there, so that no peer can name another file of the server's to be stored and shown.
const std::string& ownFolder() {
  static const std::string folder = [] {
    std::unique_ptr<char[]> name(generateUniqueFileName());
    return name != nullptr ? realDirectory(name.get()) : std::string();
  }();
  return folder;
}

// Whether the file is one of the server's own: a regular file in its folder, not a link, made
// by this user and within the size bound; *empty tells whether it holds nothing.
bool ownFile(const char* path, bool* empty) {
  if (path == nullptr || ownFolder().empty() || realDirectory(path) != ownFolder()) return false;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  const bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                  status.st_uid == ::geteuid() && status.st_size <= kBuilderMsgsLimit;
  *empty = status.st_size == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// An event without a builder cannot be built: the run fails there and the scope halts.
long QZBuildEvent::execute() {
  const std::unique_ptr<os_set> inputs(&answerTranslatedBuildObjects());
  const std::unique_ptr<os_set> outputs(&answerOutputBuildObjects());
  QZCBuilder* builder = answerAssociatedTranslateDefinition();
  long result = 0;
  if (pErrorHandler->getErrorState() <= kHandlerWarning) {
    if (builder == nullptr) {
      ky_event::reportNoBuilder(this);
      result = 8;
    } else {
      toClient(msgGet(2071, orEmpty(builder->_get_description())));
      const std::unique_ptr<os_set> dependents(&newTransientSet());
      for (KYPart* input : membersOf<KYPart>(*inputs)) {
        for (void* part : taken<void>(input->answerDependsOnBuildObjects())) {
          dependents->insert(part);
        }
      }
      generateBuildScriptCommand(builder, *inputs, *outputs, *dependents);
    }
  }
  return result;
}

void QZBuildEvent::generateBuildScriptCommand(QZCBuilder* builder, const os_set& inputs,
                                              const os_set& outputs, const os_set& dependents) {
  const char* script = builder != nullptr ? builder->_get_buildScript() : nullptr;
  std::unique_ptr<char[]> inputList(formatKeywordString(inputs));
  std::unique_ptr<char[]> outputList(formatKeywordString(outputs));
  std::unique_ptr<char[]> dependentList(formatKeywordString(dependents));
  const bool complete = inputList != nullptr && outputList != nullptr && script != nullptr;
  if (complete || inputList == nullptr) {
    toClient(msgGet(2070, orEmpty(script), orEmpty(inputList.get()), orEmpty(outputList.get()),
                    orEmpty(dependentList.get())));
  }
}

// Each name stays one word of the command whatever blanks or shell characters it holds.
char* QZBuildEvent::formatKeywordString(const os_set& parts) {
  if (parts.empty()) return nullptr;
  std::string list;
  for (KYPart* part : membersOf<KYPart>(parts)) {
    list += ky_parse::quoteWord(orEmpty(part->getNuPathName()));
    list += SPACE;
  }
  return copyText(list);
}

char* QZBuildEvent::getFormattedBOMFile(const char* name) {
  char* text = copyText(std::string(BOMFILE) + orEmpty(name) + RPAREN + QUOTE);
  if (text == nullptr) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2049), 1);
  }
  return text;
}

os_set& QZBuildEvent::getStrSet(const os_set& parts) {
  os_set& names = newTransientSet();
  for (KYPart* part : membersOf<KYPart>(parts)) {
    char* name = copyText(orEmpty(part->getNuPathName()));
    if (name == nullptr) {
      pErrorHandler->fail();
      pErrorHandler->appendMsg(msgGet(2049), 1);
      continue;
    }
    names.insert(name);
  }
  return names;
}

os_set& QZBuildEvent::compareStrSets(const os_set& a, const os_set& b) {
  os_set& missing = newTransientSet();
  for (char* text : membersOf<char>(a)) {
    bool found = false;
    for (char* other : membersOf<char>(b)) found = found || std::strcmp(text, other) == 0;
    if (!found) missing.insert(text);
  }
  return missing;
}

QZBuildEvent& QZBuildEvent::setBuilderMsgs(const char* path) {
  if (areThereBuilderMsgs()) deleteBuilderMsgs();
  bool empty = true;
  const bool opened = ownFile(path, &empty);
  if (!opened) pErrorHandler->QZBPaintBomb(40, 0);
  if (!opened || empty) {
    pErrorHandler->QZBPaintBomb(43, 0);
    return *this;
  }
  QzvBulk* bulk = QzvBulk::create();
  if (bulk == nullptr) {
    pErrorHandler->QZBPaintBomb(42, 0);
    return *this;
  }
  if (bulk->fromFile(path, nullptr, 1) != 0) {
    QzvBulk::release(bulk);
    pErrorHandler->QZBPaintBomb(41, 0);
    return *this;
  }
  _set_pBuilderMsgs(bulk);
  return *this;
}

void QZBuildEvent::getBuilderMsgs(const char* path) {
  if (QzvBulk* bulk = _get_pBuilderMsgs()) bulk->asFile(path, nullptr);
}

// The version of the current object version lets the messages go first; they are deleted only
// when no other version of the event, a frozen predecessor's included, still names them.
void QZBuildEvent::deleteBuilderMsgs() {
  QzvBulk* bulk = _get_pBuilderMsgs();
  if (bulk == nullptr) return;
  KY_TRACE("Attempting to delete the listing");
  _set_pBuilderMsgs(nullptr);
  const int holders = ky_event::otherHolders(this, nullptr, bulk);
  KY_TRACE("The list of common build event versions has cardinality of %d.", holders);
  if (holders == 0) {
    QzvBulk::release(bulk);
    KY_TRACE("Bulk data deleted.");
  }
}

unsigned short QZBuildEvent::areThereBuilderMsgs() {
  return _get_pBuilderMsgs() != nullptr ? 1 : 0;
}

char* QZBuildEvent::retrieveUniqueRootName() {
  const char* release = currentContext != nullptr ? currentContext->getReleaseName() : nullptr;
  return copyText(std::string(BUILDEVENTROOT) + orEmpty(release));
}
