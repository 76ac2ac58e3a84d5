// The build file functions: the plain functions (C linkage, found by their plain names) through
// which the server's request handlers change the build graph and ask it questions. Each runs
// inside the caller's database transaction and opens none of its own.
//
// The file operations (the functions that take msgBuf) share one frame: they make sure the
// build error handler exists, build one QZBuildObjectModel from the request and run one of its
// operations (the touch stamps the part's version itself), then hand over what the handler
// collected: the messages are appended to msgBuf and the result is 0 done, 1 failed, or
// (QZBFileBuild only) 4 done with warnings.
//
// A file operation other than QZBFileBuild that answers 1 has changed nothing: its work runs
// nested in the caller's transaction and is rolled back when it fails (also when the handler
// still held a failure of an earlier request), so the caller may commit whatever it does next.
// A failed build keeps what it recorded of the failure (the parser's messages and return code,
// the parts marked for parsing again) for the client to look at; its refusals make nothing.
//
// The file operations and the builder, output and job functions run under the handlers of the
// database's failures: a restartable failure leaves as "Forced restartable", for the server to
// run its transaction again; an internal one sets the server's result globals, is reported
// (message 1861) and leaves as "Error internal"; any other sets the globals, is reported and
// answers 1. After a failure the handler is neither read nor cleared: the failed request's
// messages wait for the next caller of getErrorHandlerContents.
//
// Texts are the caller's and are only borrowed for the call. msgBuf is the server's message
// buffer of kGMsgSize bytes (draxin/server_state.h) holding a terminated text; the messages go
// after that text and are cut where the buffer ends. A null msgBuf receives nothing.
//
// Paths given to the bulk-content functions are opened with the server's rights as they stand:
// the server must not pass a client's path through unchecked.
#ifndef KY_QZBFUNC_H_
#define KY_QZBFUNC_H_

#include <cstddef>
#include <cstdint>

#include "draxin/oid_structure.h"
#include "qzbfile.h"

struct QZV_KWV;

// The reason buffer that QZBWhyBuildStatus fills: the reason, its line end and the terminator.
constexpr size_t kWhyBuildStatusSize = 256;

extern "C" {

// Hands over the build error handler's messages and clears it: the text is appended to msgBuf
// (cut where the server's message buffer ends); 1 when the handler had failed, else 0 (also
// when there is no handler, which leaves msgBuf as it is).
int32_t getErrorHandlerContents(char* msgBuf);

int32_t QZBCreateFile(const char* fileName, OIDstructure fileId, const char* parentName,
                      OIDstructure parentId, int32_t textKind, int32_t connectKind,
                      OIDstructure builderId, OIDstructure parserId, const char* outputFileParms,
                      const char* ctx, const char* parentClass, const char* tempFlag, char* msgBuf);
int32_t QZBRecreateFile(const char* fileName, OIDstructure fileId, const char* ctx, char* msgBuf);
int32_t QZBRenameFile(const char* fileName, const char* newName, OIDstructure fileId,
                      const char* ctx, char* msgBuf);
int32_t QZBCheckinFile(const char* fileName, OIDstructure fileId, int32_t textKind, const char* ctx,
                       char* msgBuf);
int32_t QZBDeleteFile(const char* fileName, OIDstructure fileId, const char* ctx, char* msgBuf);
int32_t QZBFileConnect(const char* fileName, OIDstructure fileId, const char* parentName,
                       OIDstructure parentId, int32_t connectKind, const char* ctx,
                       const char* parentClass, char* msgBuf);
int32_t QZBFileDisconnect(const char* fileName, OIDstructure fileId, const char* parentName,
                          OIDstructure parentId, const char* ctx, const char* parentClass,
                          char* msgBuf);
// Stamps the part's version anew, so that what is built from it becomes out of date. A part
// that the current object version does not see fails with message 1846.
int32_t QZBFileTouch(const char* fileName, OIDstructure fileId, const char* ctx, char* msgBuf);
int32_t QZBFileUncouple(const char* fileName, OIDstructure fileId, const char* parentName,
                        OIDstructure parentId, const char* ctx, const char* parentClass,
                        char* msgBuf);
// mode: 1 forced, 3 queued where a failure stops only what waits on it, 4 in this process,
// anything else a normal build. The build scope takes its type from `type`.
int32_t QZBFileBuild(const char* fileName, OIDstructure fileId, int32_t mode, const char* pool,
                     const char* clientHostId, const char* portId, const char* detailFile,
                     const char* buildParms, const char* type, char* msgBuf);
int32_t QZBFileCancelBuild(const char* fileName, OIDstructure fileId, const char* ctx,
                           char* msgBuf);
int32_t QZBFileViewmsg(const char* fileName, OIDstructure fileId, const char* ctx, char* msgBuf);
int32_t QZBModifyFile(const char* fileName, OIDstructure fileId, int32_t textKind,
                      OIDstructure builderId, OIDstructure parserId, int32_t changeBuilder,
                      int32_t changeParser, int32_t changeOutputFileParms, int32_t changeTempFlag,
                      const char* outputFileParms, const char* ctx, const char* tempFlag,
                      char* msgBuf);

// The builder's stored build script written to targetFile: the bulk store's result, 0 when the
// builder has no script; 1 when no builder has the identifier.
int32_t QZBMaterializeBuildScript(char* targetFile, OIDstructure builderId);
// Stores the file as the builder's build script (kind 1 text, 2 binary, anything else drops
// the script): 0 when stored, the bulk store's result when the file could not be loaded (the
// old script then stays), 1 when no builder has the identifier.
int32_t putBuilderBulkContents(OIDstructure builderId, char* file, int32_t kind);
// As QZBMaterializeBuildScript.
int32_t getBuilderBulkContents(OIDstructure builderId, char* file);
// 1 when a build event generates the part in the current object version; 0 when it does not or
// no part has the identifier.
int32_t QZBIsOutputObject(OIDstructure fileId);
// 1 when the job queue holds a build scope of that work area of that release, else 0.
int32_t QZBDoesJobExist(char* releaseName, char* workAreaName);

// Not guarded: database failures of these reach the caller.
// 0 when the part's version in the current object version took the next "source" id; 1 when
// there is no such part or version, or no id could be drawn (then nothing changes).
int32_t QZBNewSourceId(OIDstructure fileId);
// The file becomes the contents of the part's version (kind 1 text, 2 binary): the version's
// result, 1 when no part has the identifier.
int32_t QZBPutBulkContentsToFile(OIDstructure fileId, char* file, int32_t kind);
// The contents that the current object version sees, written to the file with the keywords
// expanded: the version's result, 1 when no part has the identifier.
int32_t QZBGetBulkContentsFromFile(OIDstructure fileId, char* file, QZV_KWV* keywords);
// 0 once the part's version holds no contents; 1 when no part has the identifier.
int32_t QZBDeleteBulkContentsFromFile(OIDstructure fileId);
// The up-to-date test of the part's version in the current object version (1 up to date or
// not an output, 0 out of date, 2 another status), its reason and a line end written into
// reasonBuf, which holds kWhyBuildStatusSize bytes (null for no reason). 0 when there is no
// such part or version; reasonBuf is then left as it is.
int32_t QZBWhyBuildStatus(OIDstructure fileId, char* reasonBuf);

}  // extern "C"

namespace qzb_file_functions {

// The caller's codes as the operation object takes them. The text kinds: 0 no contents, 1
// text, 2 binary; a creation takes any other as text, a check-in or change as "leave it".
unsigned short createTextKind(int32_t textKind);
unsigned short changeTextKind(int32_t textKind);
// 1 input, 2 output, 3 dependent, 4 associate; any other is an input.
unsigned short relationKind(int32_t connectKind);
// The caller's build mode as serverBuild takes it.
unsigned short buildMode(int32_t mode);

// A probe into the guarded functions: each calls it first thing under the handlers of the
// database's failures, so that a test can raise each kind of failure where a real one would
// arise. No probe is installed in a server. Null removes it.
using FailureProbe = void (*)();
void setFailureProbe(FailureProbe probe);

}  // namespace qzb_file_functions

#endif  // KY_QZBFUNC_H_
