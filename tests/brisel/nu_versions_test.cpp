// The root of the newest part versions: missing until the server makes it, then found with
// its list in every later process.
#include <gtest/gtest.h>

#include <string>

#include "brisel/copies.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"

namespace {

class NuVersionsTest : public ::testing::Test {
 protected:
  void TearDown() override { closeAllDatabases(); }
};

// The report of what dbGetNuVersions raised; empty when it answered.
std::string refusal() {
  // Turns the exception into text, so a test can search it; an err_objectstore is caught here,
  // while other exceptions still fail the test.
  try {
    dbGetNuVersions();
    return "";
  } catch (const err_objectstore& e) {
    return e.get_report();
  }
}

TEST_F(NuVersionsTest, AFamilyWithoutTheRootIsAClearError) {
  // Asked before dbInit, while no family is open. The later checks need the family and a
  // transaction, so this one has to come first.
  EXPECT_NE(refusal().find("no family database is open"), std::string::npos) << refusal();
  const std::string family = scratchFamily("nu-versions-missing");
  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  os_transaction* txn = os_transaction::begin();
  const std::string report = refusal();
  EXPECT_NE(report.find("\"NuVersions\" is missing from the family database"), std::string::npos)
      << report;
  EXPECT_NE(report.find(family), std::string::npos) << report;
  EXPECT_EQ(db->find_root("NuVersions"), nullptr) << "asking makes nothing";

  // Puts a string typed as char under the root's name, so the root exists but its value is not a
  // list. This separates the wrong-type report from the missing-root one.
  char* other = dupString("not a list", db->get_default_segment());
  db->create_root("NuVersions")->set_value(other, os_typespec::get_char());
  EXPECT_NE(refusal().find("holds no list"), std::string::npos) << refusal();
  EXPECT_NE(refusal().find(family), std::string::npos) << refusal();
  // The abort discards the root made above along with its string.
  txn->abort();
}

TEST_F(NuVersionsTest, TheServersRootIsFoundInALaterProcess) {
  const std::string family = scratchFamily("nu-versions");
  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  os_transaction* txn = os_transaction::begin();
  os_list* list = dbCreateNuVersions();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->empty());
  list->insert(dupString("7", db->get_default_segment()));
  // Compared by pointer after an insert: a second call that built a new list would lose the entry.
  EXPECT_EQ(dbCreateNuVersions(), list) << "a second call keeps the root";
  EXPECT_EQ(dbGetNuVersions(), list);
  txn->commit();
  // Closed before the fork, so the child inherits no open database and has to find the root in the
  // file. The list pointer is not used after this.
  closeAllDatabases();

  const std::vector<int32_t> seen = numbersFromChild([&] {
    dbInit(family.c_str(), 0600);
    os_transaction* read = os_transaction::begin(os_transaction::read_only);
    os_list* found = dbGetNuVersions();
    // Copied out as plain numbers while the transaction is open, since pointers would mean nothing
    // to the parent. One element holding "7" gives {1, 7}.
    std::vector<int32_t> numbers = {static_cast<int32_t>(found->cardinality()),
                                    std::stoi(static_cast<char*>(found->retrieve(0)))};
    read->commit();
    return numbers;
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 7}));
}

}  // namespace
