/*
 * Builds what the tests start from: a new database with its roots inside an open transaction, and
 * releases, work areas and versions stored in it. The makers link each object to its owner as they
 * go, and the fixture takes care of opening and closing. A release has to exist before its work
 * areas and versions, since these are attached to it.
 */
#include "operations_test.h"

#include <new>

namespace operations_test {

QZCRelease* newRelease(const char* name) {
  QZCRelease* release = make<QZCRelease>();
  release->_set_name(name);
  release->create_trunk();
  return release;
}

QZCWorkArea* newWorkArea(QZCRelease* release, const char* name, QZCOVersion* branchPoint) {
  QZCWorkArea* workArea = make<QZCWorkArea>();
  workArea->_set_name(name);
  release->addWorkArea(workArea);
  if (branchPoint != nullptr) workArea->setBranchPoint(*branchPoint);
  return workArea;
}

QZCOVersion* newVersion(QZCRelease* release, const char* sid, QZCOVersion* pred1,
                        QZCOVersion* pred2) {
  os_segment* segment = QZCOVersion::segmentOf(static_cast<int>(sizeof(QZCOVersion)))->getSegment();
  void* memory = segment->allocate(sizeof(QZCOVersion), QZCOVersion::get_os_typespec());
  return new (memory) QZCOVersion(release, sid, pred1, pred2);
}

QZCOVersion* firstVersionOf(QZCWorkArea* workArea) {
  char sid[kSIDSize];
  QZCOVersion::nextSIDValue(workArea, sid);
  QZCOVersion* version = newVersion(workArea->_get_osrelReleaseId(), sid, nullptr, nullptr);
  // The constructor takes no work area, so the link is made afterwards.
  version->_set_osrelWorkAreaId(workArea);
  return version;
}

std::vector<void*> elementsOf(const os_collection& collection) {
  return collection.elements();
}

void OperationsTest::SetUp() {
  os_set_write_checking(true);
  family_ = scratchFamily("operations");
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
  ky_test::makeServerRoots();
  QZCContext::resetContext();
  clearAssertReports();
  setDoAsserts(1);
}

void OperationsTest::TearDown() {
  // The context goes first, before the aborts undo the versions it may point to.
  QZCContext::resetContext();
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  closeDatabases();
}

}  // namespace operations_test
