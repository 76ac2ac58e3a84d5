// Contents committed in one process and read back in another: tens of megabytes, a chunk
// boundary exactly, text and empty contents, with their kinds, users and times of storing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

#include "brisel/context.h"
#include "bulk_fixture.h"
#include "objectstore/ostore.h"
#include "support/family.h"

namespace gorvik_test {
namespace {

constexpr char kChildVariable[] = "GORVIK_REOPEN_FAMILY";
constexpr size_t kLarge = 24u * 1024 * 1024 + 5;

struct Stored {
  const char* root;
  std::string bytes;
  int32_t kind;
  uint32_t users;
};

std::vector<Stored> storedContents() {
  return {{"large", binaryBytes(kLarge, 13), QzvBulk::kBinary, 1},
          {"boundary", binaryBytes(2 * QzvBulk::kChunkSize, 14), QzvBulk::kVessmark, 2},
          {"text", textBytes(1000), QzvBulk::kText, 3},
          {"empty", "", QzvBulk::kText, 1}};
}

// The time of storing as a text, written by the parent beside the family for the child.
std::string storedTimeOf(const QzvBulk& bulk) {
  struct stat status;
  if (bulk.getFstat(&status) != QZV_OK) return "<none>";
  return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

using BulkReopenTest = BulkTest;

TEST_F(BulkReopenTest, ContentsComeBackIdenticalInANewProcess) {
  os_database* local = QZCContext::getLocalDB();
  for (const Stored& stored : storedContents()) {
    writeFile(path(stored.root), stored.bytes);
    QzvBulk* bulk = QzvBulk::create();
    ASSERT_EQ(bulk->fromFile(path(stored.root).c_str(), nullptr, stored.kind), QZV_OK);
    for (uint32_t user = 1; user < stored.users; ++user) bulk->addUser();
    local->create_root(stored.root)->set_value(bulk, QzvBulk::get_os_typespec());
    writeFile(path(stored.root) + ".stored", storedTimeOf(*bulk));
  }
  ASSERT_TRUE(ky_test::commits());
  ky_test::closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("BulkReopenChild.*", kChildVariable, family_));
}

// Run only by ContentsComeBackIdenticalInANewProcess, in a process of its own.
class BulkReopenChild : public ky_test::ChildFamilyTest {
 protected:
  BulkReopenChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(BulkReopenChild, ReadsTheCommittedContents) {
  os_database* local = QZCContext::getLocalDB();
  const std::string out = std::string(family_) + ".files/out";
  for (const Stored& stored : storedContents()) {
    SCOPED_TRACE(stored.root);
    os_database_root* root = local->find_root(stored.root);
    ASSERT_NE(root, nullptr);
    QzvBulk* bulk = static_cast<QzvBulk*>(root->get_value(QzvBulk::get_os_typespec()));
    EXPECT_EQ(bulk->size(), stored.bytes.size());
    EXPECT_EQ(bulk->kind(), stored.kind);
    EXPECT_EQ(bulk->users(), stored.users);
    EXPECT_EQ(storedTimeOf(*bulk),
              readFile(std::string(family_) + ".files/" + stored.root + ".stored"));
    EXPECT_TRUE(contentsOf(*bulk) == stored.bytes);
    ASSERT_EQ(bulk->asFile(out.c_str(), nullptr), QZV_OK);
    EXPECT_TRUE(readFile(out) == stored.bytes);
  }
}

}  // namespace
}  // namespace gorvik_test
