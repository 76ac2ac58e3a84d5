// What the tests of the domain operations share: a family database of their own, open in an
// update transaction, and releases, work areas and object versions made as the server makes
// them.
#ifndef KY_TESTS_OPERATIONS_OPERATIONS_TEST_H_
#define KY_TESTS_OPERATIONS_OPERATIONS_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "oversion.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace operations_test {

using ky_test::closeDatabases;
using ky_test::commits;
using ky_test::lastReportIs;
using ky_test::make;
using ky_test::scratchFamily;

// A release made by its plain constructor, named, with its trunk.
QZCRelease* newRelease(const char* name);
// A work area of the release, branching off branchPoint (none when null).
QZCWorkArea* newWorkArea(QZCRelease* release, const char* name, QZCOVersion* branchPoint);
// An object version made by the four-argument constructor.
QZCOVersion* newVersion(QZCRelease* release, const char* sid, QZCOVersion* pred1,
                        QZCOVersion* pred2);
// The first version of a work area's chain: no previous version, SID from the work area.
QZCOVersion* firstVersionOf(QZCWorkArea* workArea);

std::vector<void*> elementsOf(const os_collection& collection);

// Every test has a family database of its own, open in an update transaction with write
// checking and assertions on.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string family_;
};

}  // namespace operations_test

#endif  // KY_TESTS_OPERATIONS_OPERATIONS_TEST_H_
