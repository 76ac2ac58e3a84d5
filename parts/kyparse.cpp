// Dependency parsing: a part's parser runs over a copy of its contents and names what they
// include; the part keeps those names as depends-on links (the parser-made ones, flag 1) and
// parses each newly found dependency in turn.
#include "kyparse.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "framework_records.h"
#include "gorvik/bulk.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbldobj.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "transient_sets.h"
#include "ulvane/asserts.h"
#include "ulvane/mbtext.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// Parsing starts in the two KYPart entry points, which join or open the current ParseRun through a
// RunScope. The run writes the part's contents to a temporary file, runs the parser command, reads
// the names it left, resolves them along the include path and compares them with the links the
// part already has. Differences become link changes, except in mode 3, and newly found parts go
// through the same steps by recursion. State shared by the whole recursion is the set of parts
// already parsed and the set of parts reachable from the root. Errors travel through
// pErrorHandler, so its state is asked after each stage before the next one relies on the result.
constexpr int kInProcessMode = 3;
constexpr uint16_t kNoContents = 2;
constexpr uint16_t kReparse = 1;
// Held only while a part's forced parse is under way; ParseRun::parse replaces it with 0 or 1
// before it returns.
constexpr uint16_t kForcedRun = 2;

using ky_sets::newTransientSet;
using ky_sets::taken;

void toClient(char* text) {
  xferTextBuff(kRequestingClient, text, 0, 1);
}

// Backslashes become slashes, one character at a time.
void forwardSlashes(char* text) {
  // The step is a whole character because the second byte of a double-byte character can have the
  // value of a backslash and must stay as it is. A length of 0 or less counts as one byte, so the
  // loop always moves on.
  for (char* p = text; *p != '\0';) {
    if (*p == '\\') *p = '/';
    const int length = singleByteCP ? 1 : mclen(p);
    p += length > 0 ? length : 1;
  }
}

// A line of a dependency file holds a name: no NUL, no control character but tabs and the line
// end, and not longer than a path can be.
bool isNameLine(const char* line, size_t length) {
  // The 2 extra bytes leave room for a line end of carriage return and newline, which the caller
  // has not stripped yet.
  if (length > ky_parse::kMaxDependencyName + 2) return false;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, because bytes from 0x80 up, as in multibyte names, would be negative in a signed
    // char and fail the test against 0x20.
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
  }
  return true;
}

// The outermost parse of the moment. It parses each part at most once, and it knows what the
// root depends on from one walk, kept up to date as the run adds links and walked again only
// after the run has removed one.
class ParseRun {
 public:
  ParseRun(KYPart* root, int mode) : root_(root), mode_(mode) {}
  ~ParseRun() {
    if (dependents_ != nullptr) delete dependents_;
  }
  ParseRun(const ParseRun&) = delete;
  ParseRun& operator=(const ParseRun&) = delete;

  int mode() const { return mode_; }
  bool inProcess() const { return mode_ == kInProcessMode; }

  long parse(KYPart* part, unsigned short force, const os_set& scopeSet);
  void compare(KYPart* part, const os_set& names, const QZCParser& parser, unsigned short force,
               const os_set& scopeSet);

 private:
  long runParser(KYPart* part, QZCParser* parser, unsigned short force, const os_set& scopeSet);
  void dropParsedLinks(KYPart* part);
  // Walks from the root on the first question only; later questions are answered from the kept
  // set. The root itself is in the set only when a cycle leads back to it.
  bool isDependentOfRoot(KYPart* part);
  void linked(KYPart* from, KYPart* to);
  void unlinked();

  KYPart* const root_;
  const int mode_;
  // Parts whose parse has begun in this run, not only finished ones, which is what ends a cycle
  // such as A includes B includes A.
  std::unordered_set<const void*> parsed_;
  // Owned by the run. Null means not walked yet, or dropped after a removal. While it is set, it
  // is closed: whatever a member depends on is a member too.
  os_set* dependents_ = nullptr;
};

// The run that the outermost parse made; null outside a parse.
ParseRun* currentRun = nullptr;

// Joins the current run, or makes one for the outermost call that is gone whatever way the call
// ends.
class RunScope {
 public:
  // Only the outermost call's part and mode shape the run. A nested call joins it and its own mode
  // argument goes unused.
  RunScope(KYPart* part, int mode) {
    if (currentRun == nullptr) {
      own_.reset(new ParseRun(part, mode));
      currentRun = own_.get();
    }
    run_ = currentRun;
  }
  // A run that was forgotten meanwhile (clearRunRoot) is not the current one any more.
  ~RunScope() {
    if (own_ != nullptr && currentRun == own_.get()) currentRun = nullptr;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ParseRun& run() { return *run_; }

 private:
  std::unique_ptr<ParseRun> own_;
  ParseRun* run_ = nullptr;
};

bool ParseRun::isDependentOfRoot(KYPart* part) {
  if (dependents_ == nullptr) {
    dependents_ = &newTransientSet();
    collectAllDependents(root_, dependents_);
  }
  return dependents_->contains(part) ? true : false;
}

void ParseRun::linked(KYPart* from, KYPart* to) {
  // With no set there is nothing to keep up to date, since the next question walks the links as
  // they then are. A target already in the set brought its own dependents with it.
  if (dependents_ == nullptr || dependents_->contains(to)) return;
  // A link from a part the root does not reach adds nothing to what the root depends on.
  if (from != root_ && !dependents_->contains(from)) return;
  dependents_->insert(to);
  // Example: the root reaches B, and B gains a link to C, which depends on D. C is inserted above
  // and this walk adds D; parts already in the set are not walked again.
  collectAllDependents(to, dependents_);
}

// After a removal a part may still be reachable by another route, which the set cannot tell, so
// the whole set is dropped. The null pointer makes the next question walk again and keeps the
// destructor from deleting twice.
void ParseRun::unlinked() {
  if (dependents_ != nullptr) delete dependents_;
  dependents_ = nullptr;
}

// Used for a part that has no parser: links with flag 1 go, links with another flag stay.
void ParseRun::dropParsedLinks(KYPart* part) {
  for (KYPart* included : taken<KYPart>(part->answerDependsOnBuildObjects())) {
    if (part->deleteAutomaticDependency(included)) unlinked();
  }
}

// Removes the run's temporary files. Every removal that fails is a warning, in the order
// dependency file, messages file, source file; the messages file is removed only when it is
// there to be read.
void removeRunFiles(const char* source, const char* dependency, const char* messages) {
  const bool dependencyGone = std::remove(dependency) == 0;
  const bool sourceGone = std::remove(source) == 0;
  bool messagesGone = true;
  if (FILE* stream = std::fopen(messages, "r")) {
    std::fclose(stream);
    messagesGone = std::remove(messages) == 0;
  }
  const std::pair<bool, const char*> removals[] = {
      {dependencyGone, dependency}, {messagesGone, messages}, {sourceGone, source}};
  for (const auto& removal : removals) {
    if (removal.first) continue;
    pErrorHandler->warn();
    pErrorHandler->appendMsg(msgGet(2055, removal.second), 1);
  }
}

long ParseRun::runParser(KYPart* part, QZCParser* parser, unsigned short force,
                         const os_set& scopeSet) {
  char* source = generateUniqueFileName();
  char* dependency = generateUniqueFileName();
  char* messages = generateUniqueFileName();
  // Stays 8 whenever the parser was not run, so the caller sees a failure and leaves the part
  // marked for a reparse.
  long result = 8;
  if (pErrorHandler->getErrorState() <= kHandlerWarning) {
    char* command = part->formatParserCommand(parser, source, dependency, messages);
    if (pErrorHandler->getErrorState() <= kHandlerWarning) {
      char* description = parser->_get_description();
      result = part->invokeParser(command, description, source);
      // A dependency that leads back here finds this part parsed already.
      part->setReparseFlag(force != 0 ? kForcedRun : 0);
      part->_set_parserRC(static_cast<int32_t>(result));
      // Done before the result is looked at, so that the messages of a failed parser are kept as
      // well.
      part->setParserMsgs(messages);
      if (result != 0) {
        pErrorHandler->fail();
        char* text = msgGet(2051, textOr(description), textOr(part->getNuPathName()),
                            static_cast<int>(result));
        if (processIsDistBuild) {
          pErrorHandler->appendMsg(text, 1);
        } else {
          toClient(text);
        }
      } else {
        if (!processIsDistBuild) toClient(msgGet(2052, textOr(description), 0));
        // The names are texts made with new[], which go with the set.
        const std::unique_ptr<os_set> names(&part->extractDependencies(dependency));
        std::vector<std::unique_ptr<char[]>> texts;
        // Reserved up front so that adding a text never has to grow the vector, which could throw
        // between taking a raw pointer and owning it.
        texts.reserve(names->cardinality());
        for (void* name : names->elements()) texts.emplace_back(static_cast<char*>(name));
        // A dependency file that could not be read or held a bad line gives an empty set.
        // Comparing that would remove every parser-made link of the part, so the comparison is
        // skipped and the result becomes 8.
        if (pErrorHandler->getErrorState() > kHandlerWarning) {
          result = 8;
        } else {
          compare(part, *names, *parser, force, scopeSet);
          if (pErrorHandler->getErrorState() > kHandlerWarning) result = 8;
        }
      }
    }
    removeRunFiles(source, dependency, messages);
    delete[] command;
  }
  delete[] source;
  delete[] dependency;
  delete[] messages;
  return result;
}

// A part is due when it has contents and its flag is 1, or the mode is in-process, or the call is
// forced and no forced parse of it is under way. Example: with force 1 in mode 0, a part with flag
// 0 is parsed and one with flag 2 is not.
long ParseRun::parse(KYPart* part, unsigned short force, const os_set& scopeSet) {
  // Read before anything runs, because runParser overwrites the flag and the decision at the end
  // needs the value from entry.
  const uint16_t entryFlag = part->_get_reparseFlag();
  const bool due =
      part->_get_textFileIndicator() != kNoContents &&
      (entryFlag == kReparse || inProcess() || (force != 0 && entryFlag != kForcedRun));
  long result = 0;
  // The part is recorded before its parser runs, and only when due: a part skipped here can still
  // be parsed later in the same run.
  if (due && parsed_.insert(part).second) {
    QZCParser* parser = part->_get_osrelParserId();
    if (parser != nullptr) {
      result = runParser(part, parser, force, scopeSet);
    } else if (!inProcess()) {
      dropParsedLinks(part);
    }
  }
  // An in-process build never takes away a pending reparse.
  const bool again = (inProcess() && entryFlag != 0) || result != 0;
  // Any result other than 0 leaves the flag at 1, so the part is due again next time. Outside the
  // in-process mode, a result of 0 clears it, also for a part that was not due.
  part->setReparseFlag(again ? kReparse : 0);
  return result;
}

void ParseRun::compare(KYPart* part, const os_set& names, const QZCParser& parser,
                       unsigned short force, const os_set& scopeSet) {
  // Owns the copied path names. The resolved set and the differences made from it hold bare
  // pointers into these copies, so the vector must outlive them.
  std::vector<std::unique_ptr<char[]>> copies;
  const std::unique_ptr<os_set> resolved(&newTransientSet());
  for (void* element : names.elements()) {
    auto* name = static_cast<char*>(element);
    KYPart* found =
        part->answerFirstBuildObjectInPath(parser._get_parserIncludes(), name, "KYPart");
    const char* path = found != nullptr ? found->getNuPathName() : nullptr;
    if (path != nullptr) {
      copies.emplace_back(ky_text::copyOfNullEmpty(path));
      name = copies.back().get();
    }
    // A name that no part answers to goes in as the parser wrote it; the lookup of the added names
    // below then traces it and passes over it.
    resolved->insert(name);
  }
  const std::unique_ptr<os_set> current(&newTransientSet());
  for (KYPart* included : taken<KYPart>(part->answerDependsOnBuildObjects())) {
    // A linked part without a path name is left out, so it can never turn up among the removed
    // ones and its link stays.
    if (char* path = included->getNuPathName()) current->insert(path);
  }
  const std::unique_ptr<os_set> added(&part->dependencyDifference(*resolved, *current));
  const std::unique_ptr<os_set> removed(&part->dependencyDifference(*current, *resolved));

  for (void* element : added->elements()) {
    KYPart* dependency = KYPart::getByNuPath(static_cast<char*>(element), "KYPart", nullptr);
    if (dependency == nullptr || dependency->_get_logicallyDeletedFlag() != 0) {
      KY_TRACE("Dependency not found in library or file was renamed");
      continue;
    }
    // Asked before the link is made: linked() may put the dependency into the root's set, and it
    // would then look known and never be parsed.
    const bool known = isDependentOfRoot(dependency);
    if (!inProcess()) {
      part->addDependency(dependency, 1);
      linked(part, dependency);
    }
    const bool chosen = force != 0 && scopeSet.contains(dependency);
    // The recursion takes only parts that are new to the root, not yet parsed in this run, and not
    // in the scope set of a forced call.
    if (!known && !chosen && parsed_.count(dependency) == 0) parse(dependency, force, scopeSet);
  }
  if (!inProcess()) {
    for (void* element : removed->elements()) {
      KYPart* dependency = KYPart::getByNuPath(static_cast<char*>(element), "KYPart", nullptr);
      // Links with a flag other than 1 survive even when the parser no longer names the part, and
      // a name that finds no part is passed as null and removes nothing. Only a real removal drops
      // the root's set.
      if (part->deleteAutomaticDependency(dependency)) unlinked();
    }
  }
}

}  // namespace

namespace ky_parse {

long parse(KYPart* part, int scopeMode, unsigned short force, const os_set& scopeSet) {
  RunScope scope(part, scopeMode);
  return scope.run().parse(part, force, scopeSet);
}

void compareDependencies(KYPart* part, int scopeMode, const os_set& names, const QZCParser& parser,
                         unsigned short force, const os_set& scopeSet) {
  RunScope scope(part, scopeMode);
  scope.run().compare(part, names, parser, force, scopeSet);
}

// Only the pointer is cleared. The run still belongs to the RunScope that made it and serves the
// calls already inside it, while the next call from outside starts a new run with an empty parsed
// set.
void clearRunRoot() {
  currentRun = nullptr;
}

}  // namespace ky_parse

namespace {

// The mode of the build scope that the parse belongs to. Parsing runs only while a scope is
// planned; without one it parses as for a queued build.
int currentScopeMode() {
  QZBuildScope* buildScope = QZBuildScope::getCurrentBuildScope();
  KY_ASSERT(buildScope);
  return buildScope != nullptr ? buildScope->_get_unconditional() : 0;
}

}  // namespace

long KYPart::parse(unsigned short force, const os_set& scopeSet) {
  return ky_parse::parse(this, currentScopeMode(), force, scopeSet);
}

void KYPart::compareDependencies(const os_set& names, const QZCParser& parser, unsigned short force,
                                 const os_set& scopeSet) {
  ky_parse::compareDependencies(this, currentScopeMode(), names, parser, force, scopeSet);
}

// Builds the command text followed by the quoted source and dependency names, then " > " and the
// quoted messages name. The text is made with new[] and the caller deletes it; null means that a
// failure was already reported.
char* KYPart::formatParserCommand(QZCParser* parser, const char* sourceFile,
                                  const char* dependencyFile, const char* messagesFile) {
  const char* command = parser != nullptr ? parser->_get_parserCommand() : nullptr;
  // strspn counts the leading spaces and tabs. For a command of two spaces it gives 2, where the
  // closing NUL stands, so a blank command is refused like a missing one.
  if (command == nullptr || command[std::strspn(command, " \t")] == '\0') {
    failWith(msgGet(2053, textOr(parser != nullptr ? parser->_get_description() : nullptr)), 1);
    return nullptr;
  }
  const std::string text = std::string(command) + " " + ky_parse::quoteWord(sourceFile) + " " +
                           ky_parse::quoteWord(dependencyFile) + " > " +
                           ky_parse::quoteWord(messagesFile);
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy == nullptr) {
    failWith(msgGet(2049), 1);
    return nullptr;
  }
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Returns the parser's own result or one of the ky_parse codes in the switch. Those codes get a
// message here; other results are returned without one and runParser reports them if they are not
// 0.
long KYPart::invokeParser(const char* command, const char* parserDescription,
                          const char* sourceFile) {
  if (_get_textFileIndicator() == kNoContents) return 0;
  const char* description = textOr(parserDescription);
  const char* name = textOr(safeGetName());
  if (!processIsDistBuild) toClient(msgGet(2050, description, name));
  // The contents must be on disk before the command starts, since the command line names this file
  // as the parser's input.
  materializeFile(sourceFile);
  ky_parse::CommandLine line;
  // Preset for a command line that cannot be split: runCommandLine is then never called to fill in
  // the error, and the message takes its text from this value.
  int error = EINVAL;
  const long result = ky_parse::splitCommandLine(command, &line)
                          ? ky_parse::runCommandLine(line, &error)
                          : ky_parse::kNotStarted;
  KY_TRACE("return code from parse is %d", static_cast<int>(result));
  char* text = nullptr;
  switch (result) {
    case ky_parse::kNotStarted:
      if (const char* setting = ky_parse::badParserSetting()) {
        text = msgGet(2068, setting, std::getenv(setting));
        break;
      }
      text = msgGet(116, error >= 1 ? std::strerror(error) : "invalid errno", "system");
      KY_TRACE("system error detected, could not invoke command.  Command was '%s'",
               textOr(command));
      KY_TRACE("errno was set to %d", error);
      break;
    case ky_parse::kTimedOut:
      text = msgGet(2059, description, name, ky_parse::parserTimeLimitMs());
      break;
    case ky_parse::kOutputTooLarge:
      text = msgGet(2060, description, name, ky_parse::parserOutputLimit());
      break;
    case ky_parse::kKilledBySignal:
      text = msgGet(2062, description, name, error);
      break;
  }
  if (text != nullptr) pErrorHandler->appendMsg(text, 1);
  return result;
}

// The returned set and the texts in it belong to the caller. The set compares pointers, so a name
// that stands on two lines is in it twice.
os_set& KYPart::extractDependencies(const char* dependencyFile) {
  KY_TRACE("Entering: extractDependencies(%s)", textOr(dependencyFile));
  os_set& names = newTransientSet();
  const int fd =
      dependencyFile != nullptr ? ::open(dependencyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  FILE* stream = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
  if (stream == nullptr) {
    // fdopen takes the descriptor over only when it succeeds, so after a failure it has to be
    // closed here.
    if (fd >= 0) ::close(fd);
    failWith(msgGet(2056, textOr(dependencyFile)), 1);
    return names;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  int number = 0;
  while ((length = ::getline(&line, &capacity, stream)) >= 0) {
    ++number;
    if (!isNameLine(line, static_cast<size_t>(length))) {
      failWith(msgGet(2064, textOr(getNuPathName()), number), 1);
      // One bad line discards the whole file. The texts are freed before the set is cleared,
      // because the set holds only pointers to them.
      for (void* name : names.elements()) delete[] static_cast<char*>(name);
      names.clear();
      break;
    }
    mcStripSpaces(line, kStripLeading | kStripTrailing);
    // Blank lines are not names, yet they count in the line number that message 2064 gives.
    if (*line == '\0') continue;
    forwardSlashes(line);
    names.insert(ky_text::copyOfNullEmpty(line));
  }
  std::free(line);
  // getline returns -1 at the end of the file and on a read error alike; only ferror tells them
  // apart.
  if (std::ferror(stream)) failWith(msgGet(2058, static_cast<void*>(stream)), 1);
  bCloseFile(stream);
  return names;
}

KYPart* KYPart::isDependencyInLibrary(const char* path, const char* className) {
  return getByNuPath(path, className, nullptr);
}

void KYPart::addDependency(KYPart* part, unsigned short manualIncludeFlag) {
  auto* link = static_cast<ADLinkKYPartDependsOnKYPart*>(_set_dependsOn(part));
  if (link == nullptr) {
    failWith(msgGet(2049), 1);
    return;
  }
  link->setManualIncludeFlag(manualIncludeFlag);
}

// Answers 1 only when a link was really removed, which is how the run learns that its set of
// dependents is out of date. A null part, no link, or a link with another flag gives 0.
long KYPart::deleteAutomaticDependency(KYPart* part) {
  ADLinkKYPartDependsOnKYPart* link =
      part != nullptr ? answerDependsOnRelTo(part, nullptr) : nullptr;
  if (link == nullptr || link->_get_manualIncludeFlag() != 1) return 0;
  deleteDependsOnRelationship(link);
  return 1;
}

// Removes the link whatever its flag is, unlike deleteAutomaticDependency.
void KYPart::deleteDependency(KYPart* part) {
  if (ADLinkKYPartDependsOnKYPart* link = answerDependsOnRelTo(part, nullptr)) {
    deleteDependsOnRelationship(link);
  }
}

ADLinkKYPartDependsOnKYPart* KYPart::answerDependsOnRelTo(KYPart* part,
                                                          QZCOVersion* objectVersion) {
  QZCVersion* version = seenVersion(this, objectVersion);
  if (version == nullptr) return nullptr;
  for (void* element : version->_get_dependsOn().elements()) {
    auto* link = static_cast<ADLinkKYPartDependsOnKYPart*>(element);
    if (link->_get_adTarget(objectVersion) == part) return link;
  }
  return nullptr;
}

// The texts of a that have no equal in b, ignoring case. With a holding src/A.h and src/b.h and b
// holding SRC/a.H, the result is src/b.h alone. The result points to a's own texts, so it must not
// outlive them or free them.
os_set& KYPart::dependencyDifference(const os_set& a, const os_set& b) {
  std::unordered_set<std::string> others;
  for (void* element : b.elements()) {
    // Upper case is made in a copy, so the texts in the sets keep their spelling for the path
    // lookups that follow.
    std::string name = static_cast<char*>(element);
    others.insert(allUpper(&name[0]));
  }
  os_set& difference = newTransientSet();
  for (void* element : a.elements()) {
    std::string name = static_cast<char*>(element);
    if (others.count(allUpper(&name[0])) == 0) difference.insert(element);
  }
  return difference;
}

// Tries the include entries in order, then the bare name. For a part at src/a.c, name x.h and
// includes ".;inc:lib/", the candidates are src/x.h, inc/x.h, lib/x.h and x.h; the first that
// names a part wins.
KYPart* KYPart::answerFirstBuildObjectInPath(const char* includes, const char* name,
                                             const char* className) {
  // "." stands for this part's own directory, the path name up to its last separator.
  auto ownDirectory = [&]() {
    const char* path = getNuPathName();
    const char* base = basePathPtr(path);
    return base != nullptr ? std::string(path, base) + name : std::string(name);
  };
  auto find = [&](const std::string& candidate) {
    return getByNuPath(candidate.c_str(), className, nullptr);
  };
  KYPart* found = nullptr;
  if (includes == nullptr || *includes == '\0' || std::strcmp(includes, "NULL") == 0) {
    found = find(ownDirectory());
  } else {
    const std::string list = includes;
    size_t start = 0;
    // The test is <= so that an empty entry after a closing separator is tried too: "inc;" also
    // gives /x.h. After the last entry, start is one past the size and the loop ends.
    while (found == nullptr && start <= list.size()) {
      size_t end = list.find_first_of(";:", start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      if (entry == ".") {
        found = find(ownDirectory());
      } else if (!entry.empty() && entry.back() == '/') {
        found = find(entry + name);
      } else {
        found = find(entry + "/" + name);
      }
      start = end + 1;
    }
  }
  return found != nullptr ? found : find(name);
}

KYPart& KYPart::setParserMsgs(const char* messagesFile) {
  // The old messages go first, so a run that wrote none, or whose file cannot be read, does not
  // leave those of an earlier run behind.
  deleteParserMsgs();
  char head[256];
  ssize_t got = -1;
  const int fd = ::open(messagesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The bytes read serve only to show that the file has something in it; fromFile below reads
    // the contents itself.
    got = ::read(fd, head, sizeof head);
    ::close(fd);
  }
  if (got <= 0) return *this;
  QzvBulk* bulk = QzvBulk::create();
  if (bulk == nullptr) return *this;
  if (bulk->fromFile(messagesFile, nullptr, QzvBulk::kText) == QZV_OK) _set_pParserMsgs(bulk);
  // The version holds the messages now, or nothing does.
  QzvBulk::release(bulk);
  return *this;
}

void KYPart::getParserMsgs(const char* fileName) const {
  if (QzvBulk* bulk = _get_pParserMsgs()) bulk->asFile(fileName, nullptr);
}

void KYPart::deleteParserMsgs() {
  if (_get_pParserMsgs() != nullptr) _set_pParserMsgs(nullptr);
}

unsigned short KYPart::areThereParserMsgs() {
  return _get_pParserMsgs() != nullptr ? 1 : 0;
}

// Each part is walked once, however many includers lead to it.
void collectAllDependents(KYPart* part, os_collection* found) {
  if (found == nullptr) return;
  std::vector<KYPart*> pending{part};
  while (!pending.empty()) {
    KYPart* next = pending.back();
    pending.pop_back();
    for (ADLink* link : taken<ADLink>(next->getIncludesRelationships(nullptr))) {
      auto* target = static_cast<KYPart*>(link->_get_adTarget(nullptr));
      if (target == nullptr || found->contains(target)) continue;
      found->insert(target);
      pending.push_back(target);
    }
  }
}

// Walks afresh on each call and keeps nothing, so it sees the links as they are now, whereas a run
// answers from its kept set.
int isDependent(KYPart* root, KYPart* part) {
  const std::unique_ptr<os_set> found(&newTransientSet());
  collectAllDependents(root, found.get());
  return found->contains(part) ? 1 : 0;
}
