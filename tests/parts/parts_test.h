// What the tests of collectors, parts and their versions share: a family database of their
// own in an update transaction, one release with a trunk and two work areas, as the server
// makes them, and the family reopened in a child process.
#ifndef KY_TESTS_PARTS_PARTS_TEST_H_
#define KY_TESTS_PARTS_PARTS_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "brisel/context.h"
#include "objectstore/ostore.h"
#include "palvox_records.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace parts_test {

using ky_test::commits;
using ky_test::lastReportIs;
using ky_test::make;

// Release R: trunk r1 (frozen, the part's first version) and r2 after it; work area W1
// branching off r1 with w1a (frozen) and w1b; work area W2 branching off r1 with w2a.
class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the object version current, with its release and work area.
  void enter(QZCOVersion* version);
  // A part of the release (its file bound to it) with its first version in the current
  // object version, made with the change type.
  KYPart* newPart(const char* typeName, int changeType = 3);
  // A build event whose file belongs to the release, with its first version in the current
  // object version.
  QZBuildEvent* newBuildEvent();
  // The first object version of a new work area of the release that branches off the frozen
  // object version.
  QZCOVersion* newWorkAreaVersion(const char* name, QZCOVersion* branchPoint);
  // Commits and closes every database, keeping the SID of the object version beside the
  // family when one is given, and runs the child tests that filter names
  // (ky_test::childPasses), which come back to it with enterKeptVersion.
  ::testing::AssertionResult passesReopened(const char* filter, const char* variable,
                                            QZCOVersion* kept = nullptr);

  QZCRelease* release_ = nullptr;
  QZCOVersion* r1_ = nullptr;
  QZCOVersion* r2_ = nullptr;
  QZCWorkArea* w1_ = nullptr;
  QZCOVersion* w1a_ = nullptr;
  QZCOVersion* w1b_ = nullptr;
  QZCWorkArea* w2_ = nullptr;
  QZCOVersion* w2a_ = nullptr;
  KYPart* part_ = nullptr;
  std::string family_;
};

// Every object version's SID with the SID of the part version it sees and that version's type,
// one line each per collector, in SID order. Leaves the context in the last object version.
std::string seenByEveryContext();

// In a child of passesReopened, makes current the object version it kept beside the family.
void enterKeptVersion(const std::string& family);

// Loads the view definitions of the file in place of those loaded before.
void loadViewFile(const std::string& path);
// Loads the shipped view definitions that merging parts walks.
void loadPartViews();
// The path of a view file of the tests' own (tests/parts/views).
std::string testViewFile(const char* name);

}  // namespace parts_test

#endif  // KY_TESTS_PARTS_PARTS_TEST_H_
