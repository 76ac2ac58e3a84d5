// What the suites of the persistent classes share: a family database of their own, closing
// every database, commits that report their error, assertion reports, and a run of the test
// program itself in a new process.
#ifndef KY_TESTS_SUPPORT_FAMILY_H_
#define KY_TESTS_SUPPORT_FAMILY_H_

#include <gtest/gtest.h>

#include <string>

#include "constraints.h"
#include "objectstore/database.h"
#include "storage_roots.h"

namespace ky_test {

// A fresh family database path below KY_TEST_TMP, with no files left from an earlier run of
// it or of its local database.
std::string scratchFamily(const char* stem);

// Makes what the server makes in a new family and no library does: the root "NuVersions"
// with its empty list. Needs the family open in an update transaction.
void makeServerRoots();

// Closes every open database and forgets the family database.
void closeDatabases();

// Commits the current transaction; a failure names the error.
::testing::AssertionResult commits();

// Whether the last assertion report is the one of that expression.
bool lastReportIs(const char* expression);

// Runs this program again with only the tests that filter names, telling them the family in
// the environment variable `variable`. Returns what the child wrote; *status is its wait status.
std::string runChild(const std::string& filter, const char* variable, const std::string& family,
                     int* status);

// Runs the child tests that filter names (runChild); they pass when the child ends well with
// exactly one test passed and none skipped. A failure shows what the child wrote.
::testing::AssertionResult childPasses(const std::string& filter, const char* variable,
                                       const std::string& family);

// A test that only its parent runs, in a process of its own (runChild): it opens the family
// that the environment variable names, in an update transaction, and is skipped without it.
class ChildFamilyTest : public ::testing::Test {
 protected:
  explicit ChildFamilyTest(const char* variable) : variable_(variable) {}
  void SetUp() override;
  void TearDown() override;

  const char* family_ = nullptr;

 private:
  const char* variable_;
};

// An object made by one of its constructors (a record constructor, for one) in storage that
// its caller placed, as _create places it; the storage goes back when the constructor throws.
template <class T, class... Args>
T* build(Args... args) {
  os_segment* segment = T::segmentOf(static_cast<int>(sizeof(T)))->getSegment();
  T* object = new (segment, T::get_os_typespec()) T(args...);
  if (constraintChangeLog) constraintChangeLog->logCreate(object);
  return object;
}

// A new object in the segment its class root chooses for an object of its size.
template <class T>
T* make() {
  return T::_create(T::segmentOf(static_cast<int>(sizeof(T))));
}

// A version of no collector, outside any object version, in a segment of the versions' root:
// for the tests of what holds a version.
template <class T>
T* makeVersion() {
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("KYVersionClass", 0, nullptr);
  return T::_create(root->getSegment(static_cast<int>(sizeof(T))), nullptr, nullptr);
}

}  // namespace ky_test

#endif  // KY_TESTS_SUPPORT_FAMILY_H_
