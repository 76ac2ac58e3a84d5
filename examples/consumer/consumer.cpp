// A program outside the tree, built against the installed libraries: it opens the family
// database named on its command line, makes a release, a work area and in it a file with its
// part and contents, then reads the part back in a transaction of its own, by its path as the
// work area sees it, with its contents.
//
// The message catalog and the view definitions are the installed ones (NLSPATH, when set,
// overrides the catalog's place).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "tavrix_records.h"
#include "transfer_records.h"
#include "yantic/view_definitions.h"

namespace {

const char kReleaseName[] = "consumer";
const char kWorkAreaName[] = "work";
const char kPathName[] = "doc/readme.txt";
const char kContents[] = "made by the consumer of the installed libraries\n";

template <size_t N>
void put_text(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

template <class T>
os_segment* segment_for() {
  return T::segmentOf(static_cast<int>(sizeof(T)))->getSegment();
}

// A text in a temporary file, as the server hands contents over; the file goes with the object.
class TemporaryFile {
 public:
  TemporaryFile() {
    const int descriptor = mkstemp(path_);
    if (descriptor < 0) throw err_objectstore("no temporary file");
    close(descriptor);
  }
  ~TemporaryFile() { unlink(path_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  char* path() { return path_; }

 private:
  char path_[32] = "/tmp/ky-consumer-XXXXXX";
};

// The release from a client's record, with a work area branched at its trunk version.
QZCOVersion* make_work_area() {
  if (QZCRelease::getByName(kReleaseName) != nullptr) {
    throw err_objectstore("the family already holds the consumer's release");
  }
  if (db->find_root("NuVersions") == nullptr) dbCreateNuVersions();
  Release releaseRecord{};
  put_text(releaseRecord.name, kReleaseName);
  put_text(releaseRecord.developmentMode, "serial");
  auto* release =
      new (segment_for<QZCRelease>(), QZCRelease::get_os_typespec()) QZCRelease(&releaseRecord);
  QZCOVersion* trunk = release->getLatestOVersion();

  WorkArea workAreaRecord{};
  put_text(workAreaRecord.name, kWorkAreaName);
  put_text(workAreaRecord.branchPointSID, trunk->getSID());
  auto* workArea = new (segment_for<QZCWorkArea>(), QZCWorkArea::get_os_typespec())
      QZCWorkArea(&workAreaRecord, release);
  release->addWorkArea(workArea);
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(workArea, sid);
  auto* version = new (segment_for<QZCOVersion>(), QZCOVersion::get_os_typespec())
      QZCOVersion(release, sid, trunk, nullptr);
  version->_set_osrelWorkAreaId(workArea);
  QZCContext::setContext(release, workArea, version);
  return version;
}

// The file from a client's record, which makes its part and the part's first version, and the
// contents stored in that version.
void make_part() {
  QZCOVersion* version = make_work_area();
  QZCRelease* release = version->_get_osrelReleaseId();
  QZCPath* path = QZCPath::_create(QZCPath::segmentOf(static_cast<int>(sizeof(QZCPath))));
  path->_set_name(kPathName);
  auto fileRecord = std::make_unique<File>();
  put_text(fileRecord->typeName, "KYPart");
  put_text(fileRecord->type, "text");
  fileRecord->osrelReleaseId = *release->_get_id();
  fileRecord->osrelPathId = *path->_get_id();
  fileRecord->osrelNuPathId = *path->_get_id();
  auto* file = new (segment_for<QZCFile>(), QZCFile::get_os_typespec()) QZCFile(fileRecord.get());
  KYPart* part = file->_get_osrelPartId();

  TemporaryFile contents;
  std::ofstream(contents.path()) << kContents;
  if (part->putBulkContents(contents.path(), 1) != 0) {
    throw err_objectstore("the contents could not be stored");
  }
  std::printf("Made part %s (%s) in work area %s at %s.\n", kPathName,
              ADObject::OIDasString(part->_get_OID()), kWorkAreaName, version->getSID());
  QZCContext::resetContext();
}

// The part as the work area sees it, found by its path, with its contents.
void read_part() {
  QZCRelease* release = QZCRelease::getByName(kReleaseName);
  QZCWorkArea* workArea = QZCWorkArea::getByNameAndRelease(kWorkAreaName, release);
  if (workArea == nullptr) throw err_objectstore("the work area is not there");
  QZCOVersion* version = workArea->getLatestOVersion();
  QZCContext::setContext(release, workArea, version);
  KYPart* part = KYPart::getByNuPath(kPathName, "KYPart", version);
  if (part == nullptr) throw err_objectstore("the part is not found by its path");
  TemporaryFile contents;
  if (part->getBulkContents(contents.path(), nullptr) != 0) {
    throw err_objectstore("the contents could not be read");
  }
  std::stringstream text;
  text << std::ifstream(contents.path()).rdbuf();
  if (text.str() != kContents) throw err_objectstore("the contents read back differ");
  std::printf("Read part %s (%s) back with its contents: %s", part->getNuPathName(),
              ADObject::OIDasString(part->_get_OID()), text.str().c_str());
  QZCContext::resetContext();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <new family database>\n", argv[0]);
    return 2;
  }
  setenv("NLSPATH", QUOVARA_NLSPATH, 0);
  setenv("KY_FAMILY", argv[1], 1);
  std::string error;
  if (!DLLViewType::loadFile(QUOVARA_PART_VIEWS, &error)) {
    std::fprintf(stderr, "consumer: %s\n", error.c_str());
    return 1;
  }
  ADObject::adInit();
  if (ADObject::adGetDB() == nullptr) {
    std::fprintf(stderr, "consumer: cannot open the family database %s: %s\n", argv[1],
                 ADObject::adInitReason());
    return 1;
  }
  std::printf("Opened family database %s.\n", argv[1]);
  int status = 0;
  try {
    os_run_transaction("consumer:MAKE", os_transaction::update, [] { make_part(); });
    os_run_transaction("consumer:READ", os_transaction::read_only, [] { read_part(); });
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "consumer: %s\n", e.get_report());
    status = 1;
  }
  ADObject::adExit();
  return status;
}
