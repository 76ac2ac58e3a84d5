// The example program: opens the family with adInit, makes the roots that the server makes in
// a new family, makes the release "example" from a client's Release record on its first run
// (finds it later), checks out and freezes one
// object version per run, selects that version as the context by its SID, and prints the
// release's version graph.
//
// The family database is named by KY_FAMILY; without it the program uses local/family.db
// under the current folder. The message catalog is found through NLSPATH.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "tavrix_records.h"
#include "transfer_records.h"

namespace {

const char kDefaultFamily[] = "local/family.db";
const char kReleaseName[] = "example";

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

// The release as a client asks for it: a request record, which gets the new identifier back.
QZCRelease* make_release() {
  Release request{};
  std::snprintf(request.name, sizeof request.name, "%s", kReleaseName);
  std::snprintf(request.description, sizeof request.description,
                "the release of the example program's runs");
  std::snprintf(request.developmentMode, sizeof request.developmentMode, "serial");
  os_segment* segment = QZCRelease::segmentOf(static_cast<int>(sizeof(QZCRelease)))->getSegment();
  auto* release = new (segment, QZCRelease::get_os_typespec()) QZCRelease(&request);
  std::printf("This is the first run: made release %s (%s) with its trunk version %s.\n",
              kReleaseName, ADObject::OIDasString(release->_get_OID()),
              release->_get_pTipOVer()->getSID());
  return release;
}

// What the server makes in a new family and no library makes: the root of the newest part
// versions.
void make_server_roots() {
  if (db->find_root("NuVersions") != nullptr) return;
  dbCreateNuVersions();
  std::printf("Made the root NuVersions of the new family.\n");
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
  std::printf("Checked out and froze %s after %s.\n", version->getSID(), latest->getSID());
  return version->getSID();
}

const char* text_or_dash(const char* text) {
  return text != nullptr && *text != '\0' ? text : "-";
}

void print_graph() {
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  std::printf("Version graph of release %s (latest %s):\n", kReleaseName,
              release->getLatestOVersion()->getSID());
  os_cursor versions(release->_get_osrelOVersions());
  for (void* element = versions.first(); versions.more(); element = versions.next()) {
    auto* version = static_cast<QZCOVersion*>(element);
    const QZCOVersion* previous = version->_get_osrelPreviousId();
    std::printf("  %-12s sequence %-4d %-7s previous %-12s %s\n", version->getSID(),
                version->_get_sidSequence(), version->isFrozen(nullptr) ? "frozen" : "open",
                previous != nullptr ? previous->getSID() : "-",
                text_or_dash(version->_get_remarks()));
  }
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
  name_the_family();
  const char* family = std::getenv("KY_FAMILY");
  ADObject::adInit();
  if (ADObject::adGetDB() == nullptr) {
    // Empty when adInit stopped before opening anything; it said why itself.
    const char* reason = dbInitReason();
    std::fprintf(stderr, "ky_example: cannot open the family database %s%s%s\n", family,
                 *reason != '\0' ? ": " : "", reason);
    return 1;
  }
  std::printf("Opened family database %s (generation %llu).\n", family,
              static_cast<unsigned long long>(db->get_generation()));
  int status = 0;
  try {
    std::string sid;
    os_run_transaction("ky_example:130:RECORD_RUN", os_transaction::update,
                       [&] { sid = record_run(); });
    if (select_context(sid) != 0) status = 1;
    os_run_transaction("ky_example:133:PRINT_GRAPH", os_transaction::read_only,
                       [] { print_graph(); });
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "ky_example: %s\n", e.get_report());
    status = 1;
  }
  ADObject::resetVersionContext();
  ADObject::adExit();
  return status;
}
