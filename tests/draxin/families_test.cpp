/*
 * Checks that dbFind gives one name for a family file however its path is spelled, and that it
 * fails with an emptied buffer when there is no such file. It works on real files in a temporary
 * folder made anew for each test.
 */
#include "draxin/families.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class FamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/dbfindXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ + "/fam") << "family";
  }
  void TearDown() override {
    // rmdir removes only empty folders, so the entries go first. Names a test never made simply
    // fail to unlink, which is ignored.
    unlink((folder_ + "/link").c_str());
    unlink((folder_ + "/fam").c_str());
    rmdir((folder_ + "/sub").c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_;
};

TEST_F(FamiliesTest, AFamilyResolvesToItsDatabasesOneName) {
  ASSERT_EQ(symlink((folder_ + "/fam").c_str(), (folder_ + "/link").c_str()), 0);
  // The folder must exist for "/sub/../fam" to resolve.
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  char buffer[kFamilyNameSize];
  for (const std::string& name : {folder_ + "/fam", folder_ + "/link", folder_ + "/sub/../fam"}) {
    ASSERT_EQ(dbFind(name.c_str(), buffer), 0) << name;
    EXPECT_EQ(std::string(buffer), folder_ + "/fam") << name;
  }
}

TEST_F(FamiliesTest, NoFamilyOrOneThatDoesNotFitIsNotFound) {
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  // The old content shows that a failed search empties the buffer.
  char buffer[kFamilyNameSize] = "old";
  for (const std::string& name : {folder_ + "/none", folder_ + "/sub", std::string()}) {
    EXPECT_NE(dbFind(name.c_str(), buffer), 0) << name;
    EXPECT_STREQ(buffer, "") << name;
  }
  EXPECT_NE(dbFind(nullptr, buffer), 0);
  // This name alone is as long as the buffer, leaving no room for the folder or the NUL.
  const std::string tooLong = std::string(kFamilyNameSize, 'f');
  std::ofstream(folder_ + "/" + tooLong) << "family";
  EXPECT_NE(dbFind((folder_ + "/" + tooLong).c_str(), buffer), 0);
  unlink((folder_ + "/" + tooLong).c_str());
}

}  // namespace
