/*
 * Puts each test in a new database with an open transaction and with context and error logs reset,
 * then aborts whatever transactions are still open before closing the databases.
 */
#include "tavrix_test.h"

namespace tavrix_test {

void FamilyTest::SetUp() {
  os_set_write_checking(true);
  family_ = scratchFamily("tavrix");
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
  QZCContext::setContext(nullptr, nullptr, nullptr);
  ClearLoggedObjects(0);
  ClearConstraintErrorLog();
  clearAssertReports();
  setDoAsserts(1);
}

void FamilyTest::TearDown() {
  ClearLoggedObjects(0);
  ADObject::setDeleteCallback(nullptr);
  QZCContext::resetContext();
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  closeDatabases();
}

}  // namespace tavrix_test
