/*
 * Builds the versioned family that the part tests work on and hands it to a child process when a
 * test asks for that. SetUp opens the database, begins a transaction and fills the fixture's
 * pointers with a release, its trunk and two work areas. Parts and build events get their first
 * version in whichever object version the context holds, so enter comes before newPart and
 * newBuildEvent. passesReopened commits and closes everything before the child starts, and the
 * child finds the kept object version by its SID, since a pointer of the parent's would mean
 * nothing there.
 */
#include "parts_test.h"

#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "brisel/database.h"
#include "oversion.h"
#include "yantic/view_definitions.h"

namespace parts_test {

namespace {

// The first object version of a work area follows its branch point.
QZCOVersion* firstVersionOf(QZCWorkArea* workArea, QZCOVersion* branchPoint) {
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(workArea, sid);
  os_segment* segment = QZCOVersion::segmentOf(static_cast<int>(sizeof(QZCOVersion)))->getSegment();
  void* memory = segment->allocate(sizeof(QZCOVersion), QZCOVersion::get_os_typespec());
  auto* version =
      new (memory) QZCOVersion(workArea->_get_osrelReleaseId(), sid, branchPoint, nullptr);
  version->_set_osrelWorkAreaId(workArea);
  return version;
}

QZCWorkArea* newWorkArea(QZCRelease* release, const char* name, QZCOVersion* branchPoint) {
  QZCWorkArea* workArea = make<QZCWorkArea>();
  workArea->_set_name(name);
  release->addWorkArea(workArea);
  workArea->setBranchPoint(*branchPoint);
  return workArea;
}

// Where passesReopened keeps the SID of the object version for its child.
std::string keptVersionPath(const std::string& family) {
  return family + ".sid";
}

}  // namespace

void PartsTest::SetUp() {
  os_set_write_checking(true);
  family_ = ky_test::scratchFamily("parts");
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
  ky_test::makeServerRoots();
  QZCContext::resetContext();
  // Starts the count at zero, so that the check at the end of SetUp sees only reports raised while
  // the family was built.
  clearAssertReports();
  setDoAsserts(1);
  release_ = make<QZCRelease>();
  release_->_set_name("R");
  release_->create_trunk();
  // The trunk's first object version is frozen: the part is made in the next one.
  r1_ = release_->_get_pTipOVer()->checkOutNewVersion(0, nullptr);
  // The part must be made before r2_ is checked out, because that freezes r1_. The context still
  // stands in r1_ when SetUp ends, so a test enters another version before it makes parts.
  enter(r1_);
  part_ = newPart("src");
  w1_ = newWorkArea(release_, "W1", r1_);
  w2_ = newWorkArea(release_, "W2", r1_);
  r2_ = r1_->checkOutNewVersion(1, nullptr);
  w1a_ = firstVersionOf(w1_, r1_);
  w1b_ = w1a_->checkOutNewVersion(1, nullptr);
  w2a_ = firstVersionOf(w2_, r1_);
  ASSERT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// Also runs when an assertion in SetUp has failed. Transactions are aborted one after another
// until none is current, and only then are the databases closed.
void PartsTest::TearDown() {
  QZCContext::resetContext();
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  ky_test::closeDatabases();
}

void PartsTest::enter(QZCOVersion* version) {
  QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(), version);
}

KYPart* PartsTest::newPart(const char* typeName, int changeType) {
  KYPart* part = KYPart::_create(KYPart::segmentOf(static_cast<int>(sizeof(KYPart))));
  part->_set_typeName(typeName);
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(release_);
  part->_set_osrelFiles(file);
  part->materialize(nullptr, changeType);
  return part;
}

QZBuildEvent* PartsTest::newBuildEvent() {
  auto* event =
      QZBuildEvent::_create(QZBuildEvent::segmentOf(static_cast<int>(sizeof(QZBuildEvent))));
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(release_);
  event->_set_osrelFiles(file);
  event->materialize(nullptr, 3);
  return event;
}

::testing::AssertionResult PartsTest::passesReopened(const char* filter, const char* variable,
                                                     QZCOVersion* kept) {
  // The temporary stream is destroyed at the end of this statement, so the SID is on disk before
  // the child reads it. It is read here because kept lives in the database that is closed below.
  if (kept != nullptr) std::ofstream(keptVersionPath(family_)) << kept->getSID();
  ::testing::AssertionResult committed = commits();
  // On a failed commit the databases stay open for TearDown to close, and no child is run.
  if (!committed) return committed;
  QZCContext::resetContext();
  ky_test::closeDatabases();
  return ky_test::childPasses(filter, variable, family_);
}

// Treats each collector in the extent as a KYPart, so the extent must hold only parts. The map
// sorts the lines as text and merges equal ones.
std::string seenByEveryContext() {
  std::map<std::string, std::string> lines;
  const os_set* collectors = ADObject::get_unversionedClassExtent("KYCollectorClass", 0, 0);
  for (void* collector : collectors->elements()) {
    auto* part = static_cast<KYPart*>(collector);
    for (void* element : QZCOVersion::get_classExtent()->elements()) {
      auto* version = static_cast<QZCOVersion*>(element);
      KYVersionClass* seen = KYVersionClass::latestVersion(part, version);
      std::ostringstream line;
      line << part->_get_typeName() << " " << version->getSID() << " -> ";
      if (seen == nullptr) {
        line << "none";
      } else {
        // _get_type takes no version and answers for the context, so the context has to move to
        // the version being listed first.
        QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                               version);
        const char* type = part->_get_type();
        line << seen->getSID() << " " << (type != nullptr ? type : "*NULL*")
             << (seen->getCollector() == part ? "" : " (other collector)");
      }
      lines[line.str()] = line.str();
    }
  }
  std::string all;
  for (const auto& line : lines) all += line.second + "\n";
  return all;
}

void enterKeptVersion(const std::string& family) {
  std::ifstream in(keptVersionPath(family));
  std::string sid;
  in >> sid;
  for (void* element : QZCOVersion::get_classExtent()->elements()) {
    auto* version = static_cast<QZCOVersion*>(element);
    // Compares the characters, not the pointers. If no version has the kept SID, the context stays
    // as it was.
    if (sid != version->getSID()) continue;
    QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                           version);
  }
}

void loadViewFile(const std::string& path) {
  std::string error;
  // A failed load ends only this function; the calling test goes on with the failure recorded.
  ASSERT_TRUE(DLLViewType::loadFile(path.c_str(), &error)) << error;
}

void loadPartViews() {
  loadViewFile(KY_PART_VIEWS);
}

std::string testViewFile(const char* name) {
  const std::string here = __FILE__;
  // Cuts the source path at its last slash: tests/parts/parts_test.cpp and the name a.txt give
  // tests/parts/views/a.txt.
  return here.substr(0, here.rfind('/')) + "/views/" + name;
}

QZCOVersion* PartsTest::newWorkAreaVersion(const char* name, QZCOVersion* branchPoint) {
  return firstVersionOf(newWorkArea(release_, name, branchPoint), branchPoint);
}

}  // namespace parts_test
