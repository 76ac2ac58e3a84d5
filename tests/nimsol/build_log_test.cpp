#include "nimsol/build_log.h"

#include <gtest/gtest.h>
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
    path_ = std::string(folder ? folder : "/tmp") + "/nimsol-" + test->name() + "-" +
            std::to_string(::getpid()) + ".log";
    std::remove(path_.c_str());
    ::setenv("NIMSOL_BUILD_LOG_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NIMSOL_BUILD_LOG");
    ::unsetenv("NIMSOL_BUILD_LOG_FILE");
    buildLogInit();
  }

  void switchLog(const char* value) {
    ::setenv("NIMSOL_BUILD_LOG", value, 1);
    buildLogInit();
  }
  std::string logged() {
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
  const int line = __LINE__ + 1;
  KY_BUILD_LOG("%s", "one line");
  KY_BUILD_LOG("%s", "\nBANNER...\n");
  KY_BUILD_LOG("%d%%", 50);
  const std::string at = "build_log_test.cpp:";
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

}  // namespace
