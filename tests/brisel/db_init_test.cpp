// dbInit says why a family cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"

namespace {

// Leaves 8192 bytes of the letter x at the path, so the file exists and has a size but no database
// structure.
void writeJunk(const std::string& path) {
  std::ofstream(path) << std::string(8192, 'x');
}

class DbInitTest : public ::testing::Test {
 protected:
  void TearDown() override { closeAllDatabases(); }
};

TEST_F(DbInitTest, AFailureKeepsTheLayersReason) {
  struct failure {
    const char* name;
    // Arranges the family's files and returns the name dbInit is given.
    std::function<std::string(const std::string& family)> arrange;
    const char* reason;
  };
  // Each row pairs a way to spoil the files with a fragment of the text expected from
  // dbInitReason().
  const failure cases[] = {
      {"no name", [](const std::string&) { return std::string(); }, "needs a name"},
      {"missing folder", [](const std::string& family) { return family + "-missing/family.db"; },
       "cannot be created: No such file or directory"},
      {"foreign family file",
       [](const std::string& family) {
         writeJunk(family);
         return family;
       },
       "is damaged or not a database file"},
      {"foreign local file",
       [](const std::string& family) {
         writeJunk(family + ".local");
         return family;
       },
       ".local is damaged or not a database file"},
      {"read-only family",
       [](const std::string& family) {
         // The family has to be made and closed first: only then is there a valid file whose write
         // permission can be taken away, and the dbInit under test has to open it afresh.
         EXPECT_EQ(dbInit(family.c_str(), 0600), 0);
         closeAllDatabases();
         ::chmod(family.c_str(), 0400);
         return family;
       },
       "cannot be opened for update: permission denied"},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one stem, yet each call yields a new name, so a junk or read-only file never
    // reaches the next case.
    const std::string family = c.arrange(scratchFamily("reason"));
    EXPECT_EQ(dbInit(family.c_str(), 0600), -1);
    EXPECT_EQ(db, nullptr);
    // A substring match, because the reason may also hold the path, which differs on each run.
    EXPECT_NE(std::string(dbInitReason()).find(c.reason), std::string::npos) << dbInitReason();
    EXPECT_EQ(os_database::get_all_databases().size(), 0u) << "left open";
  }
  // Runs after the failures, so a reason left over from the last case would show here.
  ASSERT_EQ(dbInit(scratchFamily("reason").c_str(), 0600), 0);
  EXPECT_STREQ(dbInitReason(), "");
}

}  // namespace
