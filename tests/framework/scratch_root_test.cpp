// The scratch folder that every test program works in: a passing run leaves nothing of what its
// tests made, a failing run keeps all of it and says where.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "brisel/database.h"
#include "support/family.h"
#include "support/files.h"

namespace {

const char kOutcomeVariable[] = "KY_SCRATCH_ROOT_OUTCOME";
const char kRunFolder[] = "KY_TEST_RUN_FOLDER";

// Run by its parent in a program of its own: makes a family and a file of its own beside it in
// the program's scratch folder, then passes or fails as the parent asks.
TEST(ScratchRootChild, MakesAFamilyAndAFile) {
  const char* outcome = std::getenv(kOutcomeVariable);
  if (outcome == nullptr) GTEST_SKIP() << "run by its parent";
  const std::string family = ky_test::scratchFamily("scratch-root");
  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  ky_test::closeDatabases();
  ky_test::writeFile(family + ".notes", "made by the test");
  EXPECT_STREQ(outcome, "pass");
}

// The files below folder, as paths relative to it with the scratch folder's random name as
// "run-*" and every run of digits as "#".
std::set<std::string> filesBelow(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    std::string shape = "run-*";
    for (char c : name.substr(std::min(name.find('/'), name.size()))) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        shape += c;
      } else if (shape.back() != '#') {
        shape += '#';
      }
    }
    found.insert(shape);
  }
  return found;
}

// Runs the child test in a program whose scratch folder lies below folder, as when ctest starts
// it; answers its wait status and sets *output to what it wrote.
int runInFolder(const std::string& folder, const char* outcome, std::string* output) {
  const std::string kept = std::getenv("KY_TEST_TMP");
  const char* run = std::getenv(kRunFolder);
  const std::string runKept = run != nullptr ? run : "";
  setenv("KY_TEST_TMP", folder.c_str(), 1);
  unsetenv(kRunFolder);
  int status = -1;
  *output = ky_test::runChild("ScratchRootChild.*", kOutcomeVariable, outcome, &status);
  setenv("KY_TEST_TMP", kept.c_str(), 1);
  if (run != nullptr) setenv(kRunFolder, runKept.c_str(), 1);
  return status;
}

TEST(ScratchRootTest, APassingRunLeavesNothingAndAFailingRunKeepsWhatItMade) {
  const std::string below = std::string(std::getenv("KY_TEST_TMP")) + "/scratch-root";
  for (const char* outcome : {"pass", "fail"}) {
    SCOPED_TRACE(outcome);
    const std::string folder = below + "-" + outcome;
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string output;
    const int status = runInFolder(folder, outcome, &output);
    const bool passed = std::string(outcome) == "pass";
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, passed) << output;
    if (passed) {
      EXPECT_EQ(filesBelow(folder), std::set<std::string>{}) << output;
    } else {
      EXPECT_EQ(filesBelow(folder), (std::set<std::string>{"run-*/scratch-root-#-#.db",
                                                           "run-*/scratch-root-#-#.db.local",
                                                           "run-*/scratch-root-#-#.db.notes"}));
      EXPECT_NE(output.find("The files of the failed run are kept in " + folder + "/run-"),
                std::string::npos)
          << output;
    }
  }
}

}  // namespace
