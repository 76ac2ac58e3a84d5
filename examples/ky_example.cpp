// The example program: opens the family with adInit, makes the roots that the server makes in
// a new family, makes the release "example" from a client's Release record on its first run
// (finds it later), checks out and freezes one object version per run, selects that version as
// the context by its SID, and prints the release's version graph. On its first run it also
// makes the work area "dev" with two files from their File records, a source that depends on
// a header, and stores the source's contents; every run shows what the trunk and the work area
// see of those parts.
//
// Then it walks the road of a build. The first run makes a user, the compiler "cc" from a
// Builder record, and the object file "src/main.o" that a build event with that builder
// generates from the source, through the build file functions as the server does. Every run
// asks for a queued build of the object file (QZBFileBuild); when a job was planned the program
// acts as the dispatcher and one build agent: it takes the work from the job queue for a build
// server descriptor (getWork), prints the build request record of the ticket (asPacket),
// reports success (markComplete; no compiler runs) and asks again, which finds the object file
// up to date. A later run finds it up to date at once.
//
// Each transaction's report is printed once the transaction has committed. Runs started at once
// on a new family make the release once: the run whose commit comes second runs its work again
// on what the first left, and says only what that second run did. A run that finds another's
// build of the work area in progress waits for it to end before it asks.
//
// The family database is named by KY_FAMILY; without it the program uses local/family.db
// under the current folder. The message catalog is found through NLSPATH. The views that the
// server walks for parts and build events, among them those along which parts are merged
// between contexts, are the shipped view definitions of the build tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "draxin/server_state.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "qzbevinf.h"
#include "qzbfunc.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "tavrix_records.h"
#include "transfer_records.h"
#include "yantic/view_definitions.h"

namespace {

const char kDefaultFamily[] = "local/family.db";
const char kReleaseName[] = "example";
const char kWorkAreaName[] = "dev";
const char* const kPartPaths[] = {"src/main.c", "src/util.h"};

void name_the_family() {
  const char* named = std::getenv("KY_FAMILY");
  if (named != nullptr && *named != '\0') return;
  ::mkdir("local", 0700);
  setenv("KY_FAMILY", kDefaultFamily, 1);
}

std::string now_text() {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  return when;
}

// What the work of a transaction says, held until the transaction has committed: when another
// process commits first, the work is rolled back and runs again on what that process left, and
// what the rolled-back run did never happened.
std::string held_report;

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    const size_t start = held_report.size();
    held_report.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(&held_report[start], static_cast<size_t>(length) + 1, format, arguments);
    held_report.resize(start + static_cast<size_t>(length));
  }
  va_end(arguments);
}

// Runs work in a transaction and prints what its committed run said.
template <class Work>
void run_and_say(const char* name, os_transaction::transaction_type type, Work&& work) {
  os_run_transaction(name, type, [&] {
    held_report.clear();
    work();
  });
  std::fputs(held_report.c_str(), stdout);
  held_report.clear();
}

// The release as a client asks for it: a request record, which gets the new identifier back.
QZCRelease* make_release() {
  Release request{};
  std::snprintf(request.name, sizeof request.name, "%s", kReleaseName);
  std::snprintf(request.description, sizeof request.description,
                "the release of the example program's runs");
  std::snprintf(request.developmentMode, sizeof request.developmentMode, "serial");
  os_segment* segment = QZCRelease::segmentOf(static_cast<int>(sizeof(QZCRelease)))->getSegment();
  auto* release = new (segment, QZCRelease::get_os_typespec()) QZCRelease(&request);
  say("This is the first run: made release %s (%s) with its trunk version %s.\n", kReleaseName,
      ADObject::OIDasString(release->_get_OID()), release->_get_pTipOVer()->getSID());
  return release;
}

// What the server makes in a new family and no library makes: the root of the newest part
// versions.
void make_server_roots() {
  if (db->find_root("NuVersions") != nullptr) return;
  dbCreateNuVersions();
  say("Made the root NuVersions of the new family.\n");
}

template <size_t N>
void put_text(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// The work area as a client asks for it, branched at the given trunk version, with the first
// object version of its own that the server makes with it.
QZCOVersion* make_work_area(QZCRelease* release, QZCOVersion* branchPoint) {
  WorkArea request{};
  put_text(request.name, kWorkAreaName);
  put_text(request.branchPointSID, branchPoint->getSID());
  os_segment* segment = QZCWorkArea::segmentOf(static_cast<int>(sizeof(QZCWorkArea)))->getSegment();
  auto* workArea = new (segment, QZCWorkArea::get_os_typespec()) QZCWorkArea(&request, release);
  release->addWorkArea(workArea);
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(workArea, sid);
  segment = QZCOVersion::segmentOf(static_cast<int>(sizeof(QZCOVersion)))->getSegment();
  auto* first =
      new (segment, QZCOVersion::get_os_typespec()) QZCOVersion(release, sid, branchPoint, nullptr);
  first->_set_osrelWorkAreaId(workArea);
  say("Made work area %s at %s with its object version %s.\n", kWorkAreaName, branchPoint->getSID(),
      first->getSID());
  return first;
}

// The caller's codes of the build file functions.
constexpr int32_t kText = 1;
constexpr int32_t kBinary = 2;
constexpr int32_t kAsInput = 1;
constexpr int32_t kAsDependent = 3;
constexpr int32_t kQueuedBuild = 3;
constexpr int32_t kRequestFailed = 1;

OIDstructure id_of(const ADObject* object) {
  return object->_get_OID()->OID;
}

// The server's message buffer of one request, which the build file functions append to.
class RequestMessages {
 public:
  RequestMessages() : text_(kGMsgSize, '\0') {}
  char* buffer() { return text_.data(); }
  const char* text() const { return text_.data(); }
  bool empty() const { return text_[0] == '\0'; }

 private:
  std::vector<char> text_;
};

// A failed request aborts the transaction that it ran in, so nothing of it stays.
void require_done(const char* request, int32_t code, const RequestMessages& messages) {
  if (code != kRequestFailed) return;
  throw err_objectstore(std::string(request) + " failed: " + messages.text());
}

// A file of the work area as a client asks for it: the file record names the release and the
// path, and the file makes its part and the part's first version. The server then gives the
// new file its build side through the build file functions: its text kind, and its builder
// when it is generated (which gives it the build event that generates it).
KYPart* make_file(QZCRelease* release, const char* pathName, int32_t textKind,
                  OIDstructure builderId) {
  QZCPath* path = QZCPath::_create(QZCPath::segmentOf(static_cast<int>(sizeof(QZCPath))));
  path->_set_name(pathName);
  auto request = std::make_unique<File>();
  put_text(request->typeName, "KYPart");
  put_text(request->type, textKind == kBinary ? "binary" : "text");
  put_text(request->remarks, "made by the example program");
  request->osrelReleaseId = *release->_get_id();
  request->osrelPathId = *path->_get_id();
  request->osrelNuPathId = *path->_get_id();
  os_segment* segment = QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile)))->getSegment();
  auto* file = new (segment, QZCFile::get_os_typespec()) QZCFile(request.get());
  KYPart* part = file->_get_osrelPartId();
  RequestMessages messages;
  require_done("QZBCreateFile",
               QZBCreateFile(pathName, id_of(part), "", OIDstructure{}, textKind, kAsInput,
                             builderId, OIDstructure{}, "", "", "KYPart", "no", messages.buffer()),
               messages);
  say("Made file %s with its part %s.\n", pathName, ADObject::OIDasString(part->_get_OID()));
  return part;
}

// A text in a new temporary file, as the server and the build agents hand texts over; the file
// goes with the object.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& text, const char* what) {
    const int descriptor = mkstemp(path_);
    if (descriptor < 0) throw err_objectstore(std::string("no temporary file for ") + what);
    const ssize_t written = write(descriptor, text.data(), text.size());
    close(descriptor);
    if (written != static_cast<ssize_t>(text.size())) {
      unlink(path_);
      throw err_objectstore(std::string("the temporary file for ") + what + " was not written");
    }
  }
  ~TemporaryFile() { unlink(path_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  char* path() { return path_; }

 private:
  char path_[32] = "/tmp/ky-example-XXXXXX";
};

// Stores a text as the part's contents, through a file as the server receives contents.
void store_contents(KYPart* part, const char* text) {
  TemporaryFile file(text, "the contents");
  if (part->putBulkContents(file.path(), 1) != 0) {
    throw err_objectstore("the contents could not be stored");
  }
}

// The work area and its parts, made once: a source that includes a header.
void make_parts(QZCRelease* release, QZCOVersion* branchPoint) {
  QZCOVersion* first = make_work_area(release, branchPoint);
  QZCContext::setContext(release, first->_get_osrelWorkAreaId(), first);
  KYPart* source = make_file(release, kPartPaths[0], kText, OIDstructure{});
  KYPart* header = make_file(release, kPartPaths[1], kText, OIDstructure{});
  store_contents(source, "#include \"util.h\"\nint main() { return 0; }\n");
  RequestMessages messages;
  require_done("QZBFileConnect",
               QZBFileConnect(kPartPaths[1], id_of(header), kPartPaths[0], id_of(source),
                              kAsDependent, "", "KYPart", messages.buffer()),
               messages);
  say("%s depends on %s.\n", kPartPaths[0], kPartPaths[1]);
  QZCContext::resetContext();
}

// --- The build road: a builder, an object file built from the source, a build planned, handed
// to a build agent, completed, and found up to date the next time ---

const char kObjectPath[] = "src/main.o";
const char kBuilderName[] = "cc";
const char kUserLogin[] = "example";
// Who asks for the builds and where the one build server of the example stands: the scope's
// pool, the server's pool and the builder's environment must meet for the work to be handed out.
const char kPool[] = "example";
const char kEnvironment[] = "linux";
const char kClientHost[] = "localhost";
const char kClientPort[] = "4711";
const char kServerPort[] = "9001";
// The client's file for the build's details, named in the build's progress reports.
const char kDetailFile[] = "build-detail.txt";
const char kBuildType[] = "example";

QZCWorkArea* example_work_area() {
  return QZCWorkArea::getByNameAndRelease(kWorkAreaName, QZCRelease::getByName(kReleaseName));
}

// The requests of a work area run in its latest object version.
QZCOVersion* enter_work_area(QZCWorkArea* workArea) {
  QZCOVersion* version = workArea->getLatestOVersion();
  QZCContext::setContext(workArea->_get_osrelReleaseId(), workArea, version);
  return version;
}

KYPart* part_at(const char* pathName) {
  return KYPart::getByNuPath(pathName, "KYPart", currentContext->getCurrentOVer());
}

// The user on whose behalf the example asks for its builds, as a client's User record makes it.
QZCUser* make_user() {
  auto request = std::make_unique<User>();
  put_text(request->login, kUserLogin);
  put_text(request->name, "the user of the example program");
  os_segment* segment = QZCUser::segmentOf(static_cast<int>(sizeof(QZCUser)))->getSegment();
  auto* user = new (segment, QZCUser::get_os_typespec()) QZCUser(request.get());
  say("Made user %s.\n", kUserLogin);
  return user;
}

// The compiler as a client's Builder record describes it: its script, parameters, the
// environment a build server must support, the return codes that count as good and the stamp
// whose change makes everything it built out of date.
QZCBuilder* make_builder(QZCRelease* release) {
  auto request = std::make_unique<Builder>();
  request->osrelReleaseId = *release->_get_id();
  put_text(request->description, kBuilderName);
  put_text(request->environment, kEnvironment);
  put_text(request->parameters, "-c -O2");
  put_text(request->buildScript, "scripts/cc.sh");
  put_text(request->rebuildTimeStamp, now_text().c_str());
  put_text(request->goodRCEvaluator, "==");
  put_text(request->rcValue, "0");
  request->timeout = 10;
  os_segment* segment = QZCBuilder::segmentOf(static_cast<int>(sizeof(QZCBuilder)))->getSegment();
  auto* builder = new (segment, QZCBuilder::get_os_typespec()) QZCBuilder(request.get());
  say("Made builder %s for environment %s: script %s, parameters %s.\n", kBuilderName, kEnvironment,
      builder->_get_buildScript(), builder->_get_parameters());
  return builder;
}

// The object file, made once in the work area with its builder (made with it, as is the user
// who asks for its builds, unless they are there), and the source connected as the input of the
// build event that generates it.
void make_object_file(QZCRelease* release) {
  enter_work_area(example_work_area());
  if (part_at(kObjectPath) != nullptr) {
    QZCContext::resetContext();
    return;
  }
  if (QZCUser::getByLogin(kUserLogin) == nullptr) make_user();
  QZCBuilder* builder = QZCBuilder::getByDescriptionAndRelease(kBuilderName, release);
  if (builder == nullptr) builder = make_builder(release);
  KYPart* source = part_at(kPartPaths[0]);
  if (source == nullptr) throw err_objectstore("the work area has no source to build from");
  KYPart* object = make_file(release, kObjectPath, kBinary, id_of(builder));
  QZBuildEvent* event = object->answerGeneratedByBuildEvent();
  say("%s is generated by build event %s with builder %s.\n", kObjectPath,
      event != nullptr ? ADObject::OIDasString(event->_get_OID()) : "-",
      event != nullptr && event->answerAssociatedTranslateDefinition() != nullptr
          ? event->answerAssociatedTranslateDefinition()->_get_description()
          : "-");
  RequestMessages messages;
  require_done("QZBFileConnect",
               QZBFileConnect(kPartPaths[0], id_of(source), kObjectPath, id_of(object), kAsInput,
                              "", "KYPart", messages.buffer()),
               messages);
  say("Connected %s as the input of the build of %s.\n", kPartPaths[0], kObjectPath);
  QZCContext::resetContext();
}

// A new trunk version after the release's latest, frozen at once; returns its SID.
std::string record_run() {
  make_server_roots();
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  if (release == nullptr) release = make_release();
  QZCOVersion* latest = release->getLatestOVersion();
  if (latest == nullptr) throw err_objectstore("the release has no trunk version");
  const std::string remarks = "run at " + now_text();
  QZCOVersion* version = latest->checkOutNewVersion(1, remarks.c_str());
  if (version == nullptr) throw err_objectstore("no new version could be checked out");
  version->freeze();
  say("Checked out and froze %s after %s.\n", version->getSID(), latest->getSID());
  if (QZCWorkArea::getByNameAndRelease(kWorkAreaName, release) == nullptr) {
    make_parts(release, version);
  }
  make_object_file(release);
  return version->getSID();
}

const char* text_or_dash(const char* text) {
  return text != nullptr && *text != '\0' ? text : "-";
}

void print_graph() {
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  say("Version graph of release %s (latest %s):\n", kReleaseName,
      release->getLatestOVersion()->getSID());
  os_cursor versions(release->_get_osrelOVersions());
  for (void* element = versions.first(); versions.more(); element = versions.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    const QZCOVersion* previous = version->_get_osrelPreviousId();
    say("  %-12s sequence %-4d %-7s previous %-12s %s\n", version->getSID(),
        version->_get_sidSequence(), version->isFrozen(nullptr) ? "frozen" : "open",
        previous != nullptr ? previous->getSID() : "-", text_or_dash(version->_get_remarks()));
  }
}

// The part at the path as the object version sees it, and what that version holds.
void print_part(const char* pathName, QZCOVersion* context) {
  QZCContext::setContext(context->_get_osrelReleaseId(), context->_get_osrelWorkAreaId(), context);
  KYPart* part = KYPart::getByNuPath(pathName, "KYPart", context);
  auto* version =
      part != nullptr ? static_cast<QZCVersion*>(part->latestVersion(context)) : nullptr;
  if (version == nullptr) {
    say("  %-12s %-10s -\n", context->getSID(), pathName);
    return;
  }
  std::string dependencies;
  os_set& included = part->answerDependsOnBuildObjects();
  for (void* element : included.elements()) {
    dependencies += std::string(dependencies.empty() ? "" : " ") +
                    text_or_dash(static_cast<KYPart*>(element)->getNuPathName());
  }
  delete &included;
  say("  %-12s %-10s version of %s, %s, %s, depends on %s\n", context->getSID(), pathName,
      version->getSID(), text_or_dash(version->_get_buildStatus()),
      version->_get_pBulk() != nullptr ? "with contents" : "no contents",
      text_or_dash(dependencies.c_str()));
}

void print_parts() {
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  QZCWorkArea* workArea = QZCWorkArea::getByNameAndRelease(kWorkAreaName, release);
  if (workArea == nullptr) return;
  say("Parts as the trunk and work area %s see them:\n", kWorkAreaName);
  for (const char* pathName : kPartPaths) {
    for (QZCOVersion* context : {release->getLatestOVersion(), workArea->getLatestOVersion()}) {
      print_part(pathName, context);
    }
  }
  QZCContext::resetContext();
}

// What ask_for_build answers while another run's build of the work area is in progress, which
// the server would refuse a new request for.
constexpr int kBuildInProgress = -1;

// Asks for a queued build of the object file in the work area, as the server does for its
// user; answers how many jobs the build has planned and waiting on the job queue.
int ask_for_build() {
  QZCOVersion* version = enter_work_area(example_work_area());
  if (QZBuildScope::getCurrentBuildScope() != nullptr) return kBuildInProgress;
  if (QZCUser* user = QZCUser::getByLogin(kUserLogin)) effectiveUser = *user->_get_id();
  KYPart* object = part_at(kObjectPath);
  if (object == nullptr) throw err_objectstore("the work area has no object file to build");
  RequestMessages messages;
  const int32_t code = QZBFileBuild(kObjectPath, id_of(object), kQueuedBuild, kPool, kClientHost,
                                    kClientPort, kDetailFile, "", kBuildType, messages.buffer());
  require_done("QZBFileBuild", code, messages);
  if (!messages.empty()) say("The build request reported: %s\n", messages.text());
  int remaining = 0;
  if (QZBuildScope* scope = QZBuildScope::getCurrentBuildScope()) {
    char host[kScopeHostSize];
    char port[kScopePortSize];
    char detail[kScopeDetailSize];
    int done = 0;
    scope->getProgressInfo(host, port, detail, &remaining, &done);
  }
  if (remaining == 0) {
    say("Asked for a build of %s in %s (%s): it is up to date, nothing was planned.\n", kObjectPath,
        kWorkAreaName, version->getSID());
  } else {
    say("Asked for a build of %s in %s (%s): %d job%s planned and queued.\n", kObjectPath,
        kWorkAreaName, version->getSID(), remaining, remaining == 1 ? "" : "s");
  }
  return remaining;
}

// The ticket of the scope's next ready job for the server, asked in the scope's work area.
QZBuildEventInfo* work_of(QZBuildScope* scope, QZBServerInfo& server) {
  if (scope->_get_osrelWorkAreaId() == nullptr) return nullptr;
  enter_work_area(scope->_get_osrelWorkAreaId());
  int recomputed = 0;
  int timedOut = 0;
  return scope->getWork(server, &recomputed, &timedOut);
}

// What the dispatcher does: walks the job queue and asks each scope for work for the server.
// The ticket is the caller's; null when no scope has work for it.
QZBuildEventInfo* take_work(QZBServerInfo& server) {
  QZBJobQ* queue = QZBJobQ::getJobQ();
  if (queue == nullptr) return nullptr;
  QZBuildEventInfo* ticket = nullptr;
  // A halted scope that getWork empties deletes itself; the walk skips what left the queue.
  os_cursor* cursor = queue->createJobQIterator();
  for (QZBuildScope* scope = queue->getFirstBuildScope(cursor);
       scope != nullptr && ticket == nullptr; scope = queue->getNextBuildScope(cursor)) {
    ticket = work_of(scope, server);
  }
  queue->deleteJobQIterator(cursor);
  return ticket;
}

void print_files(const char* title, _tTranslateRequest* request,
                 _tFileSpec* (*next)(_tTranslateRequest*)) {
  std::string paths;
  char path[kSpecPathSize];
  while (_tFileSpec* file = next(request)) {
    getFileAsPath(file, path);
    paths += std::string(paths.empty() ? "" : " ") + path + " (" + file->dataType + ")";
  }
  std::printf("    %-9s %s\n", title, text_or_dash(paths.c_str()));
}

void print_request(_tTranslateRequest* request) {
  char script[kSpecPathSize];
  getBuildScriptFileAsPath(request, script);
  std::printf("  The build request record (%s):\n", getPackageFormatReq(request));
  std::printf("    release   %s\n", text_or_dash(getRelease(request)));
  std::printf("    work area %s\n", text_or_dash(getContext(request)));
  std::printf("    user      %s\n", text_or_dash(getUserID(request)));
  std::printf("    script    %s, file %s, options %s, good when rc %s %s\n",
              text_or_dash(getBuildScriptName(request)), text_or_dash(script),
              text_or_dash(getOptions(request)), getGoodCond(request), getGoodRC(request));
  print_files("inputs", request, nextInput);
  print_files("includes", request, nextInclude);
  print_files("outputs", request, nextOutput);
}

// One build agent's part: the request record of the ticket, the build (which the example
// does not run: it reports success), and the result handed back. The ticket's members run in
// transactions of their own.
void run_agent(QZBuildEventInfo& ticket, QZBServerInfo& server) {
  _tTranslateRequest* request = nullptr;
  if (ticket.asPacket(&request, &server, 0) != 0) {
    ticket.reQueue(&server);
    throw err_objectstore("no build request record could be made of the ticket");
  }
  print_request(request);
  freeTranslateRequest(request);
  // The builder's messages, which the ticket stores with the build event.
  TemporaryFile messages(std::string("compiled ") + kPartPaths[0] + " into " + kObjectPath + "\n",
                         "the builder's messages");
  ticket.markComplete(1, messages.path(), &server);
  std::printf("  The agent reported success for %s.\n", text_or_dash(server.getOutputsList()));
}

// Hands out the queued work, one ticket at a time, to the example's one build server.
void dispatch() {
  QZBServerInfo server(kPool, "UnNamed", kEnvironment, kServerPort);
  for (;;) {
    std::unique_ptr<QZBuildEventInfo> ticket;
    os_run_transaction("ky_example:DISPATCH", os_transaction::update,
                       [&] { ticket.reset(take_work(server)); });
    if (ticket == nullptr) return;
    OIDtype event(ticket->getBuildEventID());
    std::printf("The dispatcher handed build event %s of %s to build server %s:%s of pool %s.\n",
                ADObject::OIDasString(&event), ticket->getWorkAreaName(), kEnvironment, kServerPort,
                kPool);
    run_agent(*ticket, server);
  }
}

// Runs started at once share the work area, and a request made while another run's build of it
// is in progress would be refused: this run waits for that build to end (its run dispatches it)
// and asks again. Answers how many jobs the request planned.
int ask_when_no_build_runs(const char* transactionName) {
  constexpr int kPollMicroseconds = 50 * 1000;
  constexpr int kLongestWaitPolls = 1200;
  for (int polls = 0;; ++polls) {
    int planned = 0;
    run_and_say(transactionName, os_transaction::update, [&] { planned = ask_for_build(); });
    if (planned != kBuildInProgress) return planned;
    if (polls == 0)
      std::printf("Another run's build in %s is in progress: waiting for it.\n", kWorkAreaName);
    if (polls == kLongestWaitPolls) {
      throw err_objectstore("another run's build of the work area did not end within a minute");
    }
    ::usleep(kPollMicroseconds);
  }
}

void build_road() {
  if (ask_when_no_build_runs("ky_example:BUILD") == 0) return;
  dispatch();
  run_and_say("ky_example:BUILT", os_transaction::read_only, [] {
    say("The build is done:\n");
    print_part(kObjectPath, enter_work_area(example_work_area()));
  });
  if (ask_when_no_build_runs("ky_example:BUILD_AGAIN") != 0) {
    throw err_objectstore("the object file is still out of date after its build");
  }
}

// The shipped views; a part and a build event are merged along the view named after their class.
bool load_views() {
  std::string error;
  if (!DLLViewType::loadFile(KY_PART_VIEWS, &error)) {
    std::fprintf(stderr, "ky_example: %s\n", error.c_str());
    return false;
  }
  for (const char* name : {"KYPart", "QZBuildEvent"}) {
    const DLLViewType* view = DLLViewType::find(name);
    std::printf("View %s: %u elements for class %s.\n", name,
                view->_get_adViewList()->_get_adViewElem().numberOfElements(),
                view->_get_adViewList()->_get_adClassName());
  }
  return true;
}

int select_context(const std::string& sid) {
  const std::string context = std::string("|") + kReleaseName + "|" + sid;
  char remarks[] = "example run";
  const int code = ADObject::setVersionContext(const_cast<char*>(context.c_str()), 0, remarks);
  if (code == 0) {
    std::printf("Selected the context %s: object version %s.\n", context.c_str(),
                ADObject::getOVersion(0)->getSID());
  } else {
    std::printf("The context %s was refused with code %d.\n", context.c_str(), code);
  }
  return code;
}

}  // namespace

int main() {
  // The build progress reports go to the standard error stream: lines keep their order.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!load_views()) return 1;
  name_the_family();
  const char* family = std::getenv("KY_FAMILY");
  ADObject::adInit();
  if (ADObject::adGetDB() == nullptr) {
    const char* reason = ADObject::adInitReason();
    std::fprintf(stderr, "ky_example: cannot open the family database %s%s%s\n", family,
                 *reason != '\0' ? ": " : "", reason);
    return 1;
  }
  std::printf("Opened family database %s (generation %llu).\n", family,
              static_cast<unsigned long long>(db->get_generation()));
  int status = 0;
  try {
    std::string sid;
    run_and_say("ky_example:130:RECORD_RUN", os_transaction::update, [&] { sid = record_run(); });
    if (select_context(sid) != 0) status = 1;
    run_and_say("ky_example:133:PRINT_GRAPH", os_transaction::read_only, [] {
      print_graph();
      print_parts();
    });
    build_road();
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "ky_example: %s\n", e.get_report());
    status = 1;
  }
  ADObject::resetVersionContext();
  ADObject::adExit();
  return status;
}
