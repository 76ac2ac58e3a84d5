/*
 * Records every file request and replies with what was queued for it beforehand; no file is
 * touched. An operation turns its arguments into strings with the small helpers and hands them to
 * answer, which logs the call, takes the oldest reply queued under the function's name and appends
 * its text to the caller's buffer. The log and the queues are shared by the whole process without
 * locking, and a reply must be queued before the call it is meant for.
 */
#include "draxin/file_transactions.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>

#include "ulvane/rscollection.h"

namespace {

// One queued reply; fileFindInContext alone uses found, which is all zero when none was given.
struct Answer {
  long result;
  std::string text;
  OIDstructure found;
};

// Held in functions so that a call made while other libraries are still being loaded finds
// them constructed.
std::vector<DraxinFileCall>& calls() {
  static std::vector<DraxinFileCall> log;
  return log;
}

// Keyed by function name, so replies to one function do not disturb the order of another's. A
// used-up queue stays in the map, empty.
std::map<std::string, std::deque<Answer>>& answers() {
  static std::map<std::string, std::deque<Answer>> pending;
  return pending;
}

std::string text(const char* value) {
  return value != nullptr ? value : "(null)";
}

std::string number(long value) {
  return std::to_string(value);
}

std::string identifier(const OIDstructure& id) {
  char form[64];
  std::snprintf(form, sizeof form, "%u.%u.%u.%u", id.oid1, id.oid2, unsigned{id.oid1_family},
                unsigned{id.oid2_family});
  return form;
}

// Every server record starts with its identifier.
std::string record(const void* value) {
  if (value == nullptr) return "(null)";
  // The record's type is unknown here, so its first 12 bytes are copied out instead of being read
  // through a cast pointer, which would assume a type and an alignment. A non-null record must
  // hold at least those bytes.
  OIDstructure id;
  std::memcpy(&id, value, sizeof id);
  return identifier(id);
}

std::string list(const RSCollection* value) {
  if (value == nullptr) return "(null)";
  return "list of " + std::to_string(value->numberOfElements());
}

// Looks only at whether the pointer is null, since the caller may not have set the variable behind
// it yet.
std::string out(const void* value) {
  return value != nullptr ? "out" : "(null)";
}

// The buffer may already hold the messages of earlier calls of the request: the new text goes
// after them, cut where the buffer ends.
void appendMessage(char* buffer, const std::string& message) {
  if (buffer == nullptr || message.empty()) return;
  // The search stops before the last byte, so a buffer without a NUL is not read past its end.
  // With 30990 bytes used, room is 9: a 20-byte message loses its last 11 bytes and the NUL lands
  // at index 30999. A full buffer has room 0 and keeps its text.
  const std::size_t used = strnlen(buffer, kFileMessageSize - 1);
  const std::size_t room = kFileMessageSize - 1 - used;
  const std::size_t length = message.size() < room ? message.size() : room;
  std::memcpy(buffer + used, message.data(), length);
  buffer[used + length] = '\0';
}

// Logs the call and gives the answer set for it, its message appended to the buffer.
Answer answer(const char* function, char* buffer, std::initializer_list<std::string> arguments) {
  calls().push_back(DraxinFileCall{function, arguments});
  Answer given{0, "", {}};
  // Unlike operator[], find adds no empty queue for a function without replies; the result then
  // stays 0.
  auto pending = answers().find(function);
  if (pending != answers().end() && !pending->second.empty()) {
    // Copied before pop_front destroys the element. With 4 and then 0 queued for fileAccess, its
    // calls answer 4, then 0, then the default 0.
    given = pending->second.front();
    pending->second.pop_front();
  }
  appendMessage(buffer, given.text);
  return given;
}

}  // namespace

long txFileTrackAdd(long index, const char* release, const char* workArea, long kind,
                    char* buffer) {
  // The list has to be kept in parameter order by hand: once converted, all arguments are strings,
  // so the compiler does not notice two that are swapped or one left out.
  return answer("txFileTrackAdd", buffer,
                {number(index), text(release), text(workArea), number(kind)})
      .result;
}

long txFileAdd(const char* name, long sourceId, long size, const char* pathName,
               const char* release, const char* component, long mode, const char* remarks,
               long tracks, long lock, long keepDates, long quiet, long overwrite, long create,
               long temporary, const char* type, long buildOutput, const char* binary,
               char* buffer) {
  return answer("txFileAdd", buffer,
                {text(name), number(sourceId), number(size), text(pathName), text(release),
                 text(component), number(mode), text(remarks), number(tracks), number(lock),
                 number(keepDates), number(quiet), number(overwrite), number(create),
                 number(temporary), text(type), number(buildOutput), text(binary)})
      .result;
}

long txFileCheckIn(const char* name, long level, long keepLock, long sourceId, const char* release,
                   long force, const char* remarks, long tracks, long quiet, long changeKind,
                   const char* className, long temporary, char* buffer) {
  return answer("txFileCheckIn", buffer,
                {text(name), number(level), number(keepLock), number(sourceId), text(release),
                 number(force), text(remarks), number(tracks), number(quiet), number(changeKind),
                 text(className), number(temporary)})
      .result;
}

long txFileCheckOut(const char* name, long sourceId, const char* release, long force, long quiet,
                    long tracks, long* version, long* lock, const char* className, char* buffer) {
  // Set before the reply is known, so both are 0 even after a refusal.
  if (version != nullptr) *version = 0;
  if (lock != nullptr) *lock = 0;
  return answer("txFileCheckOut", buffer,
                {text(name), number(sourceId), text(release), number(force), number(quiet),
                 number(tracks), out(version), out(lock), text(className)})
      .result;
}

long txFileTouch(const char* name, const char* release, long force, long tracks, long quiet,
                 const char* className, long setDate, char* buffer) {
  return answer("txFileTouch", buffer,
                {text(name), text(release), number(force), number(tracks), number(quiet),
                 text(className), number(setDate)})
      .result;
}

long txFileUnlock(const char* name, long tracks, const char* release, const char* className,
                  char* buffer) {
  return answer("txFileUnlock", buffer,
                {text(name), number(tracks), text(release), text(className)})
      .result;
}

long txFileDelete(const char* name, const char* release, long force, long tracks, long quiet,
                  const char* className, char* buffer) {
  return answer("txFileDelete", buffer,
                {text(name), text(release), number(force), number(tracks), number(quiet),
                 text(className)})
      .result;
}

long txFileRecreate(const char* name, const char* release, long create, long tracks, long quiet,
                    const char* type, char* buffer) {
  return answer(
             "txFileRecreate", buffer,
             {text(name), text(release), number(create), number(tracks), number(quiet), text(type)})
      .result;
}

long txFileRename(const char* name, const char* release, const char* newName, long force,
                  long tracks, long quiet, const char* className, char* buffer) {
  return answer("txFileRename", buffer,
                {text(name), text(release), text(newName), number(force), number(tracks),
                 number(quiet), text(className)})
      .result;
}

long txFileModify(const char* name, const char* release, const char* attribute, const char* value,
                  long force, long quiet, long tracks, long changeKind, const char* component,
                  const char* type, const char* mode, const char* className, const char* remarks,
                  char* buffer) {
  // The mode is a text here but a number in txFileAdd, so a null one is logged as "(null)".
  return answer("txFileModify", buffer,
                {text(name), text(release), text(attribute), text(value), number(force),
                 number(quiet), number(tracks), number(changeKind), text(component), text(type),
                 text(mode), text(className), text(remarks)})
      .result;
}

long txFileConnect(const char* name, const char* release, long tracks, const char* otherName,
                   long kind, const char* className, const char* otherClassName, char* buffer) {
  return answer("txFileConnect", buffer,
                {text(name), text(release), number(tracks), text(otherName), number(kind),
                 text(className), text(otherClassName)})
      .result;
}

long txFileDisconnect(const char* name, const char* release, long tracks, const char* otherName,
                      const char* className, const char* otherClassName, char* buffer) {
  return answer("txFileDisconnect", buffer,
                {text(name), text(release), number(tracks), text(otherName), text(className),
                 text(otherClassName)})
      .result;
}

long txFileLink(const char* name, const char* fromRelease, const char* release,
                const char* component, long quiet, const char* type, long tracks, char* buffer) {
  return answer("txFileLink", buffer,
                {text(name), text(fromRelease), text(release), text(component), number(quiet),
                 text(type), number(tracks)})
      .result;
}

long fileFindInContext(const char* name, const char* className, const char* release,
                       const char* rest, long quiet, void* found, char* buffer) {
  const Answer given =
      answer("fileFindInContext", buffer,
             {text(name), text(className), text(release), text(rest), number(quiet), out(found)});
  // Writes only the 12 bytes at the front of the record; the rest keeps what it held. This happens
  // whatever the result, so without a queued reply the identifier becomes all zero.
  if (found != nullptr) std::memcpy(found, &given.found, sizeof given.found);
  return given.result;
}

long fileUpdateCommon(const void* workArea, const void* found, const void* file, long quiet,
                      char* buffer) {
  return answer("fileUpdateCommon", buffer,
                {record(workArea), record(found), record(file), number(quiet)})
      .result;
}

long fileGetCommon(const void* file, RSCollection* common, long quiet) {
  // There is no message buffer to pass, so a text queued for this function is used up without
  // being shown.
  return answer("fileGetCommon", nullptr, {record(file), list(common), number(quiet)}).result;
}

long fileCommonCheck(const void* file, RSCollection* common, long force, long kind, long binding,
                     char* buffer) {
  return answer("fileCommonCheck", buffer,
                {record(file), list(common), number(force), number(kind), number(binding)})
      .result;
}

long fileAccess(OIDstructure user, OIDstructure component, long action, char* buffer) {
  return answer("fileAccess", buffer, {identifier(user), identifier(component), number(action)})
      .result;
}

long releaseBindingOn(const void* release) {
  return answer("releaseBindingOn", nullptr, {record(release)}).result;
}

const std::vector<DraxinFileCall>& draxinFileCalls() {
  // This is the live log, not a copy: a later call adds to it and may move its elements.
  return calls();
}

void draxinAnswerFileCall(const char* function, long result, const char* text, OIDstructure found) {
  // The parameter hides the helper text(), and null becomes an empty text, which appendMessage
  // skips. The function name must match the one passed to answer exactly, or the reply is never
  // used.
  answers()[function].push_back(Answer{result, text != nullptr ? text : "", found});
}

void draxinClearFileCalls() {
  calls().clear();
  // Unused replies go too, or the next call of their function would receive one meant for earlier
  // work.
  answers().clear();
}
