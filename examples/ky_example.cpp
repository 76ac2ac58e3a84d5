// The example program: opens the family with adInit, makes the roots that the server makes in
// a new family, makes the release "example" from a client's Release record on its first run
// (finds it later), checks out and freezes one object version per run, selects that version as
// the context by its SID, and prints the release's version graph. On its first run it also
// makes the work area "dev" with two files from their File records, a source that depends on
// a header, and stores the source's contents; every run shows what the trunk and the work area
// see of those parts.
//
// The family database is named by KY_FAMILY; without it the program uses local/family.db
// under the current folder. The message catalog is found through NLSPATH. The views that the
// server walks for parts and build events, among them those along which parts are merged
// between contexts, are the shipped view definitions of the build tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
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
  std::printf("Made work area %s at %s with its object version %s.\n", kWorkAreaName,
              branchPoint->getSID(), first->getSID());
  return first;
}

// A file of the work area as a client asks for it: the file record names the release and the
// path, and the file makes its part and the part's first version.
KYPart* make_file(QZCRelease* release, const char* pathName) {
  QZCPath* path = QZCPath::_create(QZCPath::segmentOf(static_cast<int>(sizeof(QZCPath))));
  path->_set_name(pathName);
  auto request = std::make_unique<File>();
  put_text(request->typeName, "KYPart");
  put_text(request->type, "text");
  put_text(request->remarks, "made by the example program");
  request->osrelReleaseId = *release->_get_id();
  request->osrelPathId = *path->_get_id();
  request->osrelNuPathId = *path->_get_id();
  os_segment* segment = QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile)))->getSegment();
  auto* file = new (segment, QZCFile::get_os_typespec()) QZCFile(request.get());
  std::printf("Made file %s with its part %s.\n", pathName,
              ADObject::OIDasString(file->_get_osrelPartId()->_get_OID()));
  return file->_get_osrelPartId();
}

// Stores a text as the part's contents, through a file as the server receives contents.
void store_contents(KYPart* part, const char* text) {
  char path[] = "/tmp/ky-example-XXXXXX";
  const int descriptor = mkstemp(path);
  if (descriptor < 0) throw err_objectstore("no temporary file for the contents");
  const ssize_t written = write(descriptor, text, std::strlen(text));
  close(descriptor);
  const int code =
      written == static_cast<ssize_t>(std::strlen(text)) ? part->putBulkContents(path, 1) : -1;
  unlink(path);
  if (code != 0) throw err_objectstore("the contents could not be stored");
}

// The work area and its parts, made once: a source that includes a header.
void make_parts(QZCRelease* release, QZCOVersion* branchPoint) {
  QZCOVersion* first = make_work_area(release, branchPoint);
  QZCContext::setContext(release, first->_get_osrelWorkAreaId(), first);
  KYPart* source = make_file(release, kPartPaths[0]);
  KYPart* header = make_file(release, kPartPaths[1]);
  store_contents(source, "#include \"util.h\"\nint main() { return 0; }\n");
  if (source->addDependsOnRelationship(header) == nullptr) {
    throw err_objectstore("the dependency could not be made");
  }
  std::printf("%s depends on %s.\n", kPartPaths[0], kPartPaths[1]);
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
  std::printf("Checked out and froze %s after %s.\n", version->getSID(), latest->getSID());
  if (QZCWorkArea::getByNameAndRelease(kWorkAreaName, release) == nullptr) {
    make_parts(release, version);
  }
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

// The part at the path as the object version sees it, and what that version holds.
void print_part(const char* pathName, QZCOVersion* context) {
  QZCContext::setContext(context->_get_osrelReleaseId(), context->_get_osrelWorkAreaId(), context);
  KYPart* part = KYPart::getByNuPath(pathName, "KYPart", context);
  auto* version =
      part != nullptr ? static_cast<QZCVersion*>(part->latestVersion(context)) : nullptr;
  if (version == nullptr) {
    std::printf("  %-12s %-10s -\n", context->getSID(), pathName);
    return;
  }
  std::string dependencies;
  os_set& included = part->answerDependsOnBuildObjects();
  for (void* element : included.elements()) {
    dependencies += std::string(dependencies.empty() ? "" : " ") +
                    text_or_dash(static_cast<KYPart*>(element)->getNuPathName());
  }
  delete &included;
  std::printf("  %-12s %-10s version of %s, %s, %s, depends on %s\n", context->getSID(), pathName,
              version->getSID(), text_or_dash(version->_get_buildStatus()),
              version->_get_pBulk() != nullptr ? "with contents" : "no contents",
              text_or_dash(dependencies.c_str()));
}

void print_parts() {
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  QZCWorkArea* workArea = QZCWorkArea::getByNameAndRelease(kWorkAreaName, release);
  if (workArea == nullptr) return;
  std::printf("Parts as the trunk and work area %s see them:\n", kWorkAreaName);
  for (const char* pathName : kPartPaths) {
    for (QZCOVersion* context : {release->getLatestOVersion(), workArea->getLatestOVersion()}) {
      print_part(pathName, context);
    }
  }
  QZCContext::resetContext();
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
  if (!load_views()) return 1;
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
    os_run_transaction("ky_example:133:PRINT_GRAPH", os_transaction::read_only, [] {
      print_graph();
      print_parts();
    });
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "ky_example: %s\n", e.get_report());
    status = 1;
  }
  ADObject::resetVersionContext();
  ADObject::adExit();
  return status;
}
