// The build file functions (qzbfunc.h, and createErrorHandler of qzbfile.h): the frame that the
// file operations share, the hand-over of the build error handler's messages, and the thin wrappers
// around one operation of a part, a part version, a builder or the job queue.
#include "qzbfunc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "brisel/database.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "event_sets.h"
#include "failure_handlers.h"
#include "object_model_rules.h"
#include "objectstore/exceptions.h"
#include "objectstore/transaction.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbobjmd.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "ulvane/messages.h"

namespace {

using ky_event::orEmpty;

// Message 1861 names the source as the server's error reports know it.
constexpr const char* kSourceName = "qzbfile";

// The line that message 1861 carries for each guarded function.
constexpr int kCreateLine = 148;
constexpr int kRecreateLine = 180;
constexpr int kRenameLine = 213;
constexpr int kCheckInLine = 267;
constexpr int kDeleteLine = 301;
constexpr int kConnectLine = 359;
constexpr int kDisconnectLine = 395;
constexpr int kTouchLine = 429;
constexpr int kUncoupleLine = 463;
constexpr int kBuildLine = 539;
constexpr int kCancelBuildLine = 571;
constexpr int kViewmsgLine = 603;
constexpr int kModifyLine = 670;
constexpr int kMaterializeScriptLine = 682;
constexpr int kPutBuilderContentsLine = 694;
constexpr int kGetBuilderContentsLine = 706;
constexpr int kIsOutputLine = 750;
constexpr int kDoesJobExistLine = 766;

constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kDoneWithWarnings = 4;

// The caller's text kinds and the part's text indicators.
constexpr unsigned short kIndicatorBinary = 0;
constexpr unsigned short kIndicatorText = 1;
constexpr unsigned short kIndicatorNoContents = 2;
constexpr unsigned short kIndicatorUnchanged = 99;

// The relation kinds of the operation object.
constexpr unsigned short kRelationNone = 0;
constexpr unsigned short kRelationInput = 2;
constexpr unsigned short kRelationDependent = 3;
constexpr unsigned short kRelationAssociate = 4;
constexpr unsigned short kRelationOutput = 5;

// The modes of serverBuild.
constexpr unsigned short kBuildNormal = 0;
constexpr unsigned short kBuildForced = 1;
constexpr unsigned short kBuildQueued = 2;
constexpr unsigned short kBuildInProcess = 3;

// The caller's codes and what the operation object takes for them; a code that no row names
// takes the value its function gives.
struct CodeMapping {
  int32_t given;
  unsigned short taken;
};

constexpr CodeMapping kTextKinds[] = {
    {0, kIndicatorNoContents}, {1, kIndicatorText}, {2, kIndicatorBinary}};
constexpr CodeMapping kRelations[] = {
    {1, kRelationInput}, {2, kRelationOutput}, {3, kRelationDependent}, {4, kRelationAssociate}};
constexpr CodeMapping kBuildModes[] = {
    {1, kBuildForced}, {2, kBuildNormal}, {3, kBuildQueued}, {4, kBuildInProcess}};

template <size_t N>
unsigned short mapped(int32_t code, const CodeMapping (&table)[N], unsigned short otherwise) {
  for (const CodeMapping& row : table) {
    if (row.given == code) return row.taken;
  }
  return otherwise;
}

qzb_file_functions::FailureProbe failureProbe = nullptr;

// Runs work under the handlers of the database's failures (failure_handlers.h), reported to
// the build progress library; a failure that does not leave answers 1.
template <class Work>
int32_t guardedWork(int line, Work&& work) {
  int32_t result = kFailed;
  const bool failed = ky_failures::failedUnderHandlers(
      ky_failures::FailureSite(kSourceName, line, ky_failures::ReportTo::kBuildProgress,
                               ky_failures::PassOn::kWithReason, failureProbe),
      [&] { result = work(); });
  return failed ? kFailed : result;
}

// A change that fails is undone. A build that fails keeps what it recorded of the failure (the
// parser's messages and return code, the parts marked for parsing again) for the client to look
// at, and its warnings count in its result; its refusals come before it makes anything.
enum class Kind { kChange, kBuild };

// The work of one change, nested in the caller's transaction so that a refusal can take it
// back: a refused change leaves nothing that the caller's commit could store. A change log of
// the caller gets a bracket of the change's own, which a rollback abandons with what was logged
// in it, so that the caller's constraint checks never meet what was undone. Outside a
// transaction the change runs as it is.
class ChangeWork {
 public:
  explicit ChangeWork(int line) {
    os_transaction* caller = os_transaction::get_current();
    if (caller == nullptr) return;
    char name[48];
    std::snprintf(name, sizeof name, "src/build/qzbfile.cpp:%d:REQUEST", line);
    nested_ = os_transaction::begin(caller->get_type(), name);
    serial_ = nested_->serial();
    bracketed_ = constraintChangeLog != nullptr;
    if (bracketed_) initConstraintChecks();
  }

  // Whatever ends the change without keep (a refusal, a failure of the database) undoes it.
  ~ChangeWork() {
    if (isOpen()) nested_->abort();
  }

  ChangeWork(const ChangeWork&) = delete;
  ChangeWork& operator=(const ChangeWork&) = delete;

  // The change becomes part of the caller's transaction.
  void keep() {
    if (!isOpen()) return;
    if (bracketed_) runConstraintChecks(0);
    nested_->commit();
    nested_ = nullptr;
  }

 private:
  // A failure of the database may have ended the nested transaction already.
  bool isOpen() const {
    os_transaction* current = os_transaction::get_current();
    return nested_ != nullptr && current != nullptr && current->serial() == serial_;
  }

  os_transaction* nested_ = nullptr;
  uint64_t serial_ = 0;
  bool bracketed_ = false;
};

template <class Request>
void runChange(int line, Request&& request) {
  ChangeWork work(line);
  request();
  if (pErrorHandler->getErrorState() != kHandlerFailed) work.keep();
}

// The frame of a file operation: request applies the change and reports only through the
// error handler, whose state becomes the result. Without a handler (no memory for one) the
// request could report nothing, so it is not run and the operation fails.
template <class Request>
int32_t fileOperation(int line, char* msgBuf, Request&& request, Kind kind = Kind::kChange) {
  return guardedWork(line, [&]() -> int32_t {
    createErrorHandler();
    if (pErrorHandler == nullptr) return kFailed;
    if (kind == Kind::kBuild) {
      request();
    } else {
      runChange(line, request);
    }
    const bool warned = pErrorHandler->getErrorState() == kHandlerWarning;
    const int32_t result = getErrorHandlerContents(msgBuf);
    if (result == kDone && warned && kind == Kind::kBuild) return kDoneWithWarnings;
    return result;
  });
}

// Appends text to the terminated text in buffer, cut at a character boundary where the
// buffer's size ends. A buffer whose size holds no terminator is left as it is.
void appendBounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void appendBounded(char* buffer, size_t size, const char* format, ...) {
  const size_t held = strnlen(buffer, size);
  if (held >= size) return;
  va_list arguments;
  va_start(arguments, format);
  os2vsprintf(buffer + held, size - held, format, arguments);
  va_end(arguments);
}

// The parent of a request about one part alone: an empty name and the null identifier.
constexpr char kNoParentName[] = "";
constexpr char kPartClass[] = "KYPart";

// The model of a request about one part alone, with the parent class that the requests of
// the file's own life cycle name.
QZBuildObjectModel fileModel(const char* fileName, OIDstructure fileId, const char* ctx,
                             const char* parentClass, const char* tempFlag = "") {
  return QZBuildObjectModel(fileName, fileId, kNoParentName, ky_objmodel::kNullId, ctx, parentClass,
                            tempFlag, kIndicatorText, kRelationInput, 0);
}

KYPart* partWithId(OIDstructure fileId) {
  return KYPart::getById(&fileId);
}

// The version of the part that the current object version sees; null without either.
QZCVersion* seenVersionOf(OIDstructure fileId) {
  KYPart* part = partWithId(fileId);
  return part != nullptr ? seenVersion(part, nullptr) : nullptr;
}

// No builder, no script to write: that is a failure, not an empty script.
int32_t buildScriptTo(OIDstructure builderId, const char* file) {
  QZCBuilder* builder = QZCBuilder::getById(&builderId);
  return builder != nullptr ? builder->getBulkContents(file) : kFailed;
}

// The touch needs a version to stamp: a part that the context does not see is as missing as
// one that does not exist.
void touchPart(const char* fileName, OIDstructure fileId) {
  KYPart* part = ky_objmodel::findPart(fileId, fileName);
  if (part == nullptr) return;
  if (QZCVersion* version = seenVersion(part, nullptr)) {
    version->touch();
    return;
  }
  const ky_objmodel::ContextNames names = ky_objmodel::contextNames();
  failWith(msgGet(1846, orEmpty(fileName), names.workArea.c_str(), names.release.c_str()), 0);
}

}  // namespace

namespace qzb_file_functions {

unsigned short createTextKind(int32_t textKind) {
  return mapped(textKind, kTextKinds, kIndicatorText);
}

unsigned short changeTextKind(int32_t textKind) {
  return mapped(textKind, kTextKinds, kIndicatorUnchanged);
}

unsigned short relationKind(int32_t connectKind) {
  return mapped(connectKind, kRelations, kRelationInput);
}

unsigned short buildMode(int32_t mode) {
  return mapped(mode, kBuildModes, kBuildNormal);
}

void setFailureProbe(FailureProbe probe) {
  failureProbe = probe;
}

}  // namespace qzb_file_functions

extern "C" void createErrorHandler() {
  if (pErrorHandler != nullptr) return;
  try {
    pErrorHandler = new QZBErrorHandler();
  } catch (const std::bad_alloc&) {
    // Callers find no handler; nothing can be reported without one.
  }
}

extern "C" int32_t getErrorHandlerContents(char* msgBuf) {
  if (pErrorHandler == nullptr) return kDone;
  if (msgBuf != nullptr) appendBounded(msgBuf, kGMsgSize, "%s", pErrorHandler->getMsgBuffer());
  const int32_t result = pErrorHandler->getErrorState() == kHandlerFailed ? kFailed : kDone;
  pErrorHandler->clear();
  return result;
}

extern "C" int32_t QZBCreateFile(const char* fileName, OIDstructure fileId, const char* parentName,
                                 OIDstructure parentId, int32_t textKind, int32_t connectKind,
                                 OIDstructure builderId, OIDstructure parserId,
                                 const char* outputFileParms, const char* ctx,
                                 const char* parentClass, const char* tempFlag, char* msgBuf) {
  return fileOperation(kCreateLine, msgBuf, [&] {
    QZBuildObjectModel(fileName, fileId, parentName, parentId, ctx, parentClass, tempFlag,
                       qzb_file_functions::createTextKind(textKind),
                       qzb_file_functions::relationKind(connectKind), 0)
        .serverAdditem(builderId, parserId, outputFileParms);
  });
}

extern "C" int32_t QZBRecreateFile(const char* fileName, OIDstructure fileId, const char* ctx,
                                   char* msgBuf) {
  return fileOperation(kRecreateLine, msgBuf,
                       [&] { fileModel(fileName, fileId, ctx, kPartClass).serverRecreateFile(); });
}

extern "C" int32_t QZBRenameFile(const char* fileName, const char* newName, OIDstructure fileId,
                                 const char* ctx, char* msgBuf) {
  return fileOperation(kRenameLine, msgBuf, [&] {
    fileModel(fileName, fileId, ctx, kPartClass).serverRenameFile(newName);
  });
}

extern "C" int32_t QZBCheckinFile(const char* fileName, OIDstructure fileId, int32_t textKind,
                                  const char* ctx, char* msgBuf) {
  return fileOperation(kCheckInLine, msgBuf, [&] {
    fileModel(fileName, fileId, ctx, kPartClass)
        .setTextKind(qzb_file_functions::changeTextKind(textKind))
        .serverCheckIn();
  });
}

extern "C" int32_t QZBDeleteFile(const char* fileName, OIDstructure fileId, const char* ctx,
                                 char* msgBuf) {
  return fileOperation(kDeleteLine, msgBuf,
                       [&] { fileModel(fileName, fileId, ctx, kPartClass).serverDelete(); });
}

extern "C" int32_t QZBFileConnect(const char* fileName, OIDstructure fileId, const char* parentName,
                                  OIDstructure parentId, int32_t connectKind, const char* ctx,
                                  const char* parentClass, char* msgBuf) {
  return fileOperation(kConnectLine, msgBuf, [&] {
    QZBuildObjectModel(fileName, fileId, parentName, parentId, ctx, parentClass, "",
                       kIndicatorBinary, qzb_file_functions::relationKind(connectKind), 0)
        .serverConnect(parentId);
  });
}

extern "C" int32_t QZBFileDisconnect(const char* fileName, OIDstructure fileId,
                                     const char* parentName, OIDstructure parentId, const char* ctx,
                                     const char* parentClass, char* msgBuf) {
  return fileOperation(kDisconnectLine, msgBuf, [&] {
    QZBuildObjectModel(fileName, fileId, parentName, parentId, ctx, parentClass, "",
                       kIndicatorBinary, kRelationNone, 0)
        .serverDisConnect();
  });
}

extern "C" int32_t QZBFileTouch(const char* fileName, OIDstructure fileId, const char*,
                                char* msgBuf) {
  return fileOperation(kTouchLine, msgBuf, [&] { touchPart(fileName, fileId); });
}

extern "C" int32_t QZBFileUncouple(const char* fileName, OIDstructure fileId,
                                   const char* parentName, OIDstructure parentId, const char* ctx,
                                   const char* parentClass, char* msgBuf) {
  return fileOperation(kUncoupleLine, msgBuf, [&] {
    QZBuildObjectModel(fileName, fileId, parentName, parentId, ctx, parentClass, "", kIndicatorText,
                       kRelationInput, 0)
        .serverUncouple(parentId);
  });
}

extern "C" int32_t QZBFileBuild(const char* fileName, OIDstructure fileId, int32_t mode,
                                const char* pool, const char* clientHostId, const char* portId,
                                const char* detailFile, const char* buildParms, const char* type,
                                char* msgBuf) {
  return fileOperation(
      kBuildLine, msgBuf,
      [&] {
        fileModel(fileName, fileId, type, "")
            .serverBuild(qzb_file_functions::buildMode(mode), pool, clientHostId, portId,
                         detailFile, buildParms);
      },
      Kind::kBuild);
}

extern "C" int32_t QZBFileCancelBuild(const char* fileName, OIDstructure fileId, const char* ctx,
                                      char* msgBuf) {
  return fileOperation(kCancelBuildLine, msgBuf,
                       [&] { fileModel(fileName, fileId, ctx, "").serverCancelBuild(); });
}

extern "C" int32_t QZBFileViewmsg(const char* fileName, OIDstructure fileId, const char* ctx,
                                  char* msgBuf) {
  return fileOperation(kViewmsgLine, msgBuf,
                       [&] { fileModel(fileName, fileId, ctx, "").serverViewmsg(); });
}

extern "C" int32_t QZBModifyFile(const char* fileName, OIDstructure fileId, int32_t textKind,
                                 OIDstructure builderId, OIDstructure parserId,
                                 int32_t changeBuilder, int32_t changeParser,
                                 int32_t changeOutputFileParms, int32_t changeTempFlag,
                                 const char* outputFileParms, const char* ctx, const char* tempFlag,
                                 char* msgBuf) {
  return fileOperation(kModifyLine, msgBuf, [&] {
    fileModel(fileName, fileId, ctx, kPartClass, tempFlag)
        .setTextKind(qzb_file_functions::changeTextKind(textKind))
        .serverModify(builderId, parserId, changeBuilder, changeParser, outputFileParms, tempFlag,
                      changeOutputFileParms, changeTempFlag);
  });
}

extern "C" int32_t QZBMaterializeBuildScript(char* targetFile, OIDstructure builderId) {
  return guardedWork(kMaterializeScriptLine, [&] { return buildScriptTo(builderId, targetFile); });
}

extern "C" int32_t putBuilderBulkContents(OIDstructure builderId, char* file, int32_t kind) {
  return guardedWork(kPutBuilderContentsLine, [&]() -> int32_t {
    QZCBuilder* builder = QZCBuilder::getById(&builderId);
    return builder != nullptr ? builder->putBulkContents(file, kind) : kFailed;
  });
}

extern "C" int32_t getBuilderBulkContents(OIDstructure builderId, char* file) {
  return guardedWork(kGetBuilderContentsLine, [&] { return buildScriptTo(builderId, file); });
}

extern "C" int32_t QZBIsOutputObject(OIDstructure fileId) {
  return guardedWork(kIsOutputLine, [&]() -> int32_t {
    KYPart* part = partWithId(fileId);
    return part != nullptr ? part->answerAmIanOutputBuildObject(nullptr) : 0;
  });
}

extern "C" int32_t QZBDoesJobExist(char* releaseName, char* workAreaName) {
  return guardedWork(kDoesJobExistLine, [&]() -> int32_t {
    QZBJobQ* queue = QZBJobQ::getJobQ();
    return queue != nullptr ? queue->checkForDuplicate(releaseName, workAreaName) : 0;
  });
}

extern "C" int32_t QZBNewSourceId(OIDstructure fileId) {
  QZCVersion* version = seenVersionOf(fileId);
  if (version == nullptr) return kFailed;
  const int32_t source = getNextId("source", 1);
  if (source < 0) return kFailed;
  version->_set_sourceId(source);
  return kDone;
}

extern "C" int32_t QZBPutBulkContentsToFile(OIDstructure fileId, char* file, int32_t kind) {
  KYPart* part = partWithId(fileId);
  return part != nullptr ? part->putBulkContents(file, kind) : kFailed;
}

extern "C" int32_t QZBGetBulkContentsFromFile(OIDstructure fileId, char* file, QZV_KWV* keywords) {
  KYPart* part = partWithId(fileId);
  return part != nullptr ? part->getBulkContents(file, keywords) : kFailed;
}

extern "C" int32_t QZBDeleteBulkContentsFromFile(OIDstructure fileId) {
  KYPart* part = partWithId(fileId);
  if (part == nullptr) return kFailed;
  part->deleteBulkContents();
  return kDone;
}

// The reason is held one byte short of the buffer, so that its line end still fits.
extern "C" int32_t QZBWhyBuildStatus(OIDstructure fileId, char* reasonBuf) {
  QZCVersion* version = seenVersionOf(fileId);
  if (version == nullptr) return 0;
  const int32_t result = version->upToDate(reasonBuf, kWhyBuildStatusSize - 1);
  if (reasonBuf != nullptr && reasonBuf[0] != '\0') {
    appendBounded(reasonBuf, kWhyBuildStatusSize, "%s", "\n");
  }
  return result;
}
