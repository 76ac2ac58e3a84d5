/*
 * Checks a trace that environment variables switch on and direct to a file. traceInit() reads
 * those variables, so each change to them takes effect only with the next call to it. The fixture
 * gives each test a path with no file behind it and ends with tracing off.
 */
#include "ulvane/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// CTest runs the cases as parallel processes: each gets a file of its own.
std::string tempPath(const char* name) {
  const char* directory = getenv("KY_TEST_TMP");
  std::string base = directory ? std::string(directory) + "/" : ::testing::TempDir();
  return base + std::to_string(getpid()) + "-" + name;
}

std::string contentsOf(const std::string& path) {
  // A file that does not exist reads as empty text, so a trace that was never created compares
  // equal to "".
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tempPath("ulvane_trace.txt");
    remove(path_.c_str());
  }
  void TearDown() override {
    // The variables must go before traceInit() runs, or tracing would stay on for the next test in
    // this process.
    unsetenv("ULVANE_TRACE");
    unsetenv("ULVANE_TRACE_FILE");
    traceInit();
    remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(TraceTest, OffUnlessTheEnvironmentSwitchesItOn) {
  unsetenv("ULVANE_TRACE");
  traceInit();
  EXPECT_EQ(TRACEFLAG, 0);
  EXPECT_EQ(QZGCRIT(), 0);

  setenv("ULVANE_TRACE", "0", 1);
  traceInit();
  EXPECT_EQ(TRACEFLAG, 0);

  setenv("ULVANE_TRACE", "1", 1);
  traceInit();
  EXPECT_EQ(TRACEFLAG, 1);
  EXPECT_NE(QZGCRIT(), 0);
}

TEST_F(TraceTest, WritesFileLineAndTextToTheTraceFile) {
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path_.c_str(), 1);
  traceInit();
  if (TRACEFLAG && QZGCRIT()) {
    // QZGTRACE takes its line and file name from these two variables, so they are set before it;
    // only the last part of the path is printed.
    TRACELINE = 42;
    TRACEFILENAME = "/somewhere/framework/adobject.cpp";
    QZGTRACE("Entering: %s", "adInit");
  }
  // KY_TRACE records the line it stands on, so it must stay directly below this one for the + 1 to
  // hold.
  const int macroLine = __LINE__ + 1;
  KY_TRACE("Exiting: %s with %d", "adInit", 0);

  const std::string expected =
      "adobject.cpp:42: Entering: adInit\ntrace_test.cpp:" + std::to_string(macroLine) +
      ": Exiting: adInit with 0\n";
  EXPECT_EQ(contentsOf(path_), expected);
}

TEST_F(TraceTest, NothingIsWrittenWhileOff) {
  setenv("ULVANE_TRACE_FILE", path_.c_str(), 1);
  unsetenv("ULVANE_TRACE");
  traceInit();
  QZGTRACE("never %d", 1);
  KY_TRACE("never %d", 2);
  EXPECT_EQ(contentsOf(path_), "");
}

// The trace tells what the server does: only its own user reads it, and a link put in its place
// is not followed into another file.
TEST_F(TraceTest, TheTraceFileIsTheServersOwnAndNeverALink) {
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path_.c_str(), 1);
  // Under umask 022 a file asked for with mode 0666 would end up as 0644, so 0600 shows that the
  // narrower mode is really requested.
  const mode_t before = umask(022);
  traceInit();
  umask(before);
  KY_TRACE("%s", "first");
  struct stat status;
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const std::string target = tempPath("ulvane_trace_target.txt");
  { std::ofstream(target) << "kept\n"; }
  remove(path_.c_str());
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  // Runs again with the link in place. The target must be neither appended to nor emptied, hence
  // the text it holds beforehand.
  traceInit();
  KY_TRACE("%s", "not through the link");
  EXPECT_EQ(contentsOf(target), "kept\n");
  remove(target.c_str());
}

}  // namespace
