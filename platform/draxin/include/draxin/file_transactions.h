// The server's file transactions and its checks on files, as the parts hand requests to them.
//
// Each function runs one file operation of the request (add, check-in, check-out and the rest)
// for the tracks registered with txFileTrackAdd, and answers 0 when it was done, any other
// value when it was refused. Its messages are appended to the caller's message buffer, which
// holds kFileMessageSize bytes and a terminated text: a message never runs past the buffer,
// a longer one is cut. Every function takes its texts as given (null for none) and keeps none
// of them.
//
// This library keeps no files of its own. It writes down every call with its arguments, in
// the order they were passed, and answers each call with what the process set for that
// function beforehand (draxinAnswerFileCall); a function with nothing set answers 0 and writes
// no message. The server's records (a file's, a work area's, a release's) begin with the
// record's object identifier, which is how the call log names them.
#ifndef DRAXIN_FILE_TRANSACTIONS_H_
#define DRAXIN_FILE_TRANSACTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "draxin/oid_structure.h"

class RSCollection;

// Size of the message buffer that callers of these functions give them.
constexpr std::size_t kFileMessageSize = 31000;

// Registers the work area of the release as track `index` of the request.
long txFileTrackAdd(long index, const char* release, const char* workArea, long kind, char* buffer);

long txFileAdd(const char* name, long sourceId, long size, const char* pathName,
               const char* release, const char* component, long mode, const char* remarks,
               long tracks, long lock, long keepDates, long quiet, long overwrite, long create,
               long temporary, const char* type, long buildOutput, const char* binary,
               char* buffer);
long txFileCheckIn(const char* name, long level, long keepLock, long sourceId, const char* release,
                   long force, const char* remarks, long tracks, long quiet, long changeKind,
                   const char* className, long temporary, char* buffer);
// Fills *version and *lock with the checked-out version and the lock that this layer keeps,
// which is none: both 0.
long txFileCheckOut(const char* name, long sourceId, const char* release, long force, long quiet,
                    long tracks, long* version, long* lock, const char* className, char* buffer);
long txFileTouch(const char* name, const char* release, long force, long tracks, long quiet,
                 const char* className, long setDate, char* buffer);
long txFileUnlock(const char* name, long tracks, const char* release, const char* className,
                  char* buffer);
long txFileDelete(const char* name, const char* release, long force, long tracks, long quiet,
                  const char* className, char* buffer);
long txFileRecreate(const char* name, const char* release, long create, long tracks, long quiet,
                    const char* type, char* buffer);
long txFileRename(const char* name, const char* release, const char* newName, long force,
                  long tracks, long quiet, const char* className, char* buffer);
long txFileModify(const char* name, const char* release, const char* attribute, const char* value,
                  long force, long quiet, long tracks, long changeKind, const char* component,
                  const char* type, const char* mode, const char* className, const char* remarks,
                  char* buffer);
long txFileConnect(const char* name, const char* release, long tracks, const char* otherName,
                   long kind, const char* className, const char* otherClassName, char* buffer);
long txFileDisconnect(const char* name, const char* release, long tracks, const char* otherName,
                      const char* className, const char* otherClassName, char* buffer);
long txFileLink(const char* name, const char* fromRelease, const char* release,
                const char* component, long quiet, const char* type, long tracks, char* buffer);

// Finds the file of that name and class as the release sees it through `rest`, and fills the
// server's file record *found with it.
long fileFindInContext(const char* name, const char* className, const char* release,
                       const char* rest, long quiet, void* found, char* buffer);
// Makes the file *found the common file of *file in the work area *workArea.
long fileUpdateCommon(const void* workArea, const void* found, const void* file, long quiet,
                      char* buffer);
// Collects into `common` the releases that share the file *file (elements the caller releases
// with free()); non-zero when there are any.
long fileGetCommon(const void* file, RSCollection* common, long quiet);
// Checks that a change of kind `kind` to *file may go to the releases of `common`.
long fileCommonCheck(const void* file, RSCollection* common, long force, long kind, long binding,
                     char* buffer);
// Whether the user may do the action to files of the component.
long fileAccess(OIDstructure user, OIDstructure component, long action, char* buffer);
// The binding of the release whose server record is *release.
long releaseBindingOn(const void* release);

// One call as the library received it: the function's name and its arguments in order. A
// text argument stands as it was ("(null)" for none), a number in decimal, a server record
// by its identifier ("oid1.oid2.family1.family2"), a list by its size ("list of 2") and an
// output argument as "out". The message buffer is not an argument here.
struct DraxinFileCall {
  std::string function;
  std::vector<std::string> arguments;
};

// The calls since the log was last cleared, oldest first. Valid until the next call.
const std::vector<DraxinFileCall>& draxinFileCalls();

// What the next call of `function` answers: `result`, with `text` (null for none) appended to
// its message buffer, and for fileFindInContext the identifier it puts into the found record.
// Answers of one function are used in the order they were set, each once.
void draxinAnswerFileCall(const char* function, long result, const char* text,
                          OIDstructure found = {});

// Forgets the calls and the answers not yet used.
void draxinClearFileCalls();

#endif  // DRAXIN_FILE_TRANSACTIONS_H_
