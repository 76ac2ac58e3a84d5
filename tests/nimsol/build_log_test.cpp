/*
 * Checks the build log as its environment variables steer it: one switches it on or off, the other
 * names its file. A change to either counts only after buildLogInit() has run again, which is why
 * switchLog() does both steps. Each test writes through the logging macros and then reads the file
 * back.
 */
#include "nimsol/build_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class BuildLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("KY_TEST_TMP");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep tests that run at the same time out of each other's
    // files.
    path_ = std::string(folder ? folder : "/tmp") + "/nimsol-" + test->name() + "-" +
            std::to_string(::getpid()) + ".log";
    std::remove(path_.c_str());
    ::setenv("NIMSOL_BUILD_LOG_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NIMSOL_BUILD_LOG");
    ::unsetenv("NIMSOL_BUILD_LOG_FILE");
    // Runs after the variables are cleared, so that this test's switch and path do not carry over
    // into the next one.
    buildLogInit();
    std::remove(path_.c_str());
  }

  void switchLog(const char* value) {
    ::setenv("NIMSOL_BUILD_LOG", value, 1);
    buildLogInit();
  }
  std::string logged() {
    // A file that does not exist reads as empty text, so the result is "" whether the log was
    // never created or has no entries.
    std::ifstream in(path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path_;
};

TEST_F(BuildLogTest, EachEntryNamesItsWriterAndKeepsTheTextsLineEnds) {
  switchLog("1");
  ASSERT_EQ(B_LOGFLAG, 1);
  // The number of the first logging line below. The three calls must stay on consecutive lines,
  // since the expected text counts on from it.
  const int line = __LINE__ + 1;
  KY_BUILD_LOG("%s", "one line");
  KY_BUILD_LOG("%s", "\nBANNER...\n");
  KY_BUILD_LOG("%d%%", 50);
  const std::string at = "build_log_test.cpp:";
  // A line end is added only where the text lacks one: "one line" gains it, while the banner keeps
  // the one it has.
  EXPECT_EQ(logged(), at + std::to_string(line) + ": one line\n" + at + std::to_string(line + 1) +
                          ": \nBANNER...\n" + at + std::to_string(line + 2) + ": 50%\n");
}

TEST_F(BuildLogTest, NothingIsWrittenWhileTheLogIsOff) {
  for (const char* value : {"0", ""}) {
    switchLog(value);
    EXPECT_EQ(B_LOGFLAG, 0);
    KY_BUILD_LOG("%s", "dropped");
    QZBTRACE("%s", "dropped");
  }
  EXPECT_EQ(logged(), "");
}

// The build log shows the server's builds: only its own user reads it, and a link put in its
// place is not followed into another file.
TEST_F(BuildLogTest, TheLogFileIsTheServersOwnAndNeverALink) {
  // With this mask a file created with mode 0666 would come out as 0644, so 0600 has to be the
  // log's own doing.
  const mode_t before = ::umask(022);
  switchLog("1");
  ::umask(before);
  KY_BUILD_LOG("%s", "first");
  struct stat status;
  // lstat() looks at the path itself and would not follow a link.
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const std::string target = path_ + ".target";
  { std::ofstream(target) << "kept\n"; }
  std::remove(path_.c_str());
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  // The log is opened afresh while the link stands at its path, and the entry must not reach the
  // target.
  buildLogInit();
  KY_BUILD_LOG("%s", "not through the link");
  std::ifstream in(target);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "kept\n");
  std::remove(target.c_str());
}

}  // namespace
