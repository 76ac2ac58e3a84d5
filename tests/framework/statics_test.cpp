/*
 * Checks the trace lines that StaticFoo markers write when they are built and destroyed, both
 * inside the test process and over the whole life of a second process. The fixture gives each test
 * its own trace file, and the tests read that file back as plain texts and compare them or their
 * positions. In-process tests must call traceTo() before building a marker and let the marker go
 * out of scope before reading. Library start-up is over before a test body runs, so those tests
 * start this program again and read what the child left in the file.
 */
#include "statics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

std::string tempPath(const char* name) {
  const char* directory = getenv("KY_TEST_TMP");
  // TempDir() already ends in a separator, so only the folder from the environment gets a slash.
  std::string base = directory ? std::string(directory) + "/" : ::testing::TempDir();
  return base + name;
}

// The texts of the trace lines, without their "<file>:<line>: " heads, which must all name
// the shared header.
std::vector<std::string> tracedTexts(const std::string& path) {
  std::vector<std::string> texts;
  // A file that was never created reads as no lines, so the tests with tracing off pass whether
  // the file is missing or empty.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The colon after "statics" is followed by a digit, not a space, so the search stops at the
    // end of the head: in "statics:42: text" it finds 10 and the text starts at 12.
    const size_t head = line.find(": ");
    EXPECT_EQ(line.rfind("statics:", 0), 0u) << line;
    texts.push_back(head == std::string::npos ? line : line.substr(head + 2));
  }
  return texts;
}

// A missing text fails the test without stopping it, and the answer is then one past the last
// index.
size_t positionOf(const std::vector<std::string>& texts, const std::string& text) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  ADD_FAILURE() << "not traced: " << text;
  return texts.size();
}

class StaticFooTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests may run side by side, each in its own process.
    const std::string name = std::string("framework_statics_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid()) + ".txt";
    path_ = tempPath(name.c_str());
    // Process ids are reused, so an earlier run may have left a file of this name.
    remove(path_.c_str());
  }
  void TearDown() override {
    unsetenv("ULVANE_TRACE");
    unsetenv("ULVANE_TRACE_FILE");
    traceInit();
    remove(path_.c_str());
  }

  void traceTo(const char* on) {
    setenv("ULVANE_TRACE", on, 1);
    setenv("ULVANE_TRACE_FILE", path_.c_str(), 1);
    traceInit();
  }

  // Runs this program again, running none of its tests, so that only the libraries' start-up
  // and unload can trace.
  void runProgramWithTracing(const char* on) {
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // The prefix also matches ULVANE_TRACE_FILE, so neither setting of the parent stands beside
      // the ones added below.
      if (strncmp(*entry, "ULVANE_TRACE", strlen("ULVANE_TRACE")) != 0) settings.push_back(*entry);
    }
    settings.push_back(std::string("ULVANE_TRACE=") + on);
    settings.push_back("ULVANE_TRACE_FILE=" + path_);
    std::vector<char*> environment;
    // The pointers lead into the strings of settings, which must not change or grow until the
    // spawn is done.
    for (std::string& setting : settings) environment.push_back(&setting[0]);
    environment.push_back(nullptr);

    char program[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=-*";
    char* arguments[] = {program, filter, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, arguments, environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Unload traces are written as the child exits, so the file is complete only after this wait.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string path_;
};

TEST_F(StaticFooTest, TracesConstructionAndDestruction) {
  traceTo("1");
  { StaticFoo marker("first", "OSTREL"); }
  EXPECT_EQ(tracedTexts(path_), (std::vector<std::string>{"StaticFoo(first) initialized in OSTREL",
                                                          "StaticFoo(first) destroyed in OSTREL"}));
}

TEST_F(StaticFooTest, MissingNamesAreReplaced) {
  traceTo("1");
  { StaticFoo unnamed(nullptr, ""); }
  { StaticFoo noLibrary("last", nullptr); }
  EXPECT_EQ(tracedTexts(path_), (std::vector<std::string>{
                                    "StaticFoo(<unknown name>) initialized in <unknown file name>",
                                    "StaticFoo(<unknown name>) destroyed in <unknown file name>",
                                    "StaticFoo(last) initialized in <unknown file name>",
                                    "StaticFoo(last) destroyed in <unknown file name>"}));
}

TEST_F(StaticFooTest, OverlongNamesAreCutToTheirFields) {
  traceTo("1");
  const std::string longName(40, 'n');
  const std::string longLibrary(2000, 'L');
  { StaticFoo marker(longName.c_str(), longLibrary.c_str()); }
  const std::vector<std::string> texts = tracedTexts(path_);
  // Stops here on a wrong count, since the next check indexes the list.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "StaticFoo(" + std::string(27, 'n') + ") initialized in " + std::string(1023, 'L'));
}

TEST_F(StaticFooTest, TracesNothingWithTracingOff) {
  traceTo("0");
  { StaticFoo marker("first", "OSTREL"); }
  EXPECT_TRUE(tracedTexts(path_).empty());
}

// Every library's markers enclose its start-up and its unload. The probe library shows that
// they also enclose the library's other statics, whatever the order of its sources.
TEST_F(StaticFooTest, MarkersEncloseEachLibrarysStartUpAndUnload) {
  runProgramWithTracing("1");
  const std::vector<std::string> texts = tracedTexts(path_);
  for (const char* library : {"OSTREL", "TAVRIX", "PALVOX", "PROBE"}) {
    SCOPED_TRACE(library);
    const std::string in = std::string(" in ") + library;
    const size_t firstUp = positionOf(texts, "StaticFoo(first) initialized" + in);
    const size_t lastUp = positionOf(texts, "StaticFoo(last) initialized" + in);
    // Destruction runs in reverse order of construction, so the last marker goes down before the
    // first.
    const size_t lastDown = positionOf(texts, "StaticFoo(last) destroyed" + in);
    const size_t firstDown = positionOf(texts, "StaticFoo(first) destroyed" + in);
    EXPECT_LT(firstUp, lastUp);
    EXPECT_LT(lastUp, lastDown);
    EXPECT_LT(lastDown, firstDown);
  }
  const size_t middleUp = positionOf(texts, "StaticFoo(middle) initialized in PROBE");
  const size_t middleDown = positionOf(texts, "StaticFoo(middle) destroyed in PROBE");
  EXPECT_LT(positionOf(texts, "StaticFoo(first) initialized in PROBE"), middleUp);
  EXPECT_LT(middleUp, positionOf(texts, "StaticFoo(last) initialized in PROBE"));
  EXPECT_LT(positionOf(texts, "StaticFoo(last) destroyed in PROBE"), middleDown);
  EXPECT_LT(middleDown, positionOf(texts, "StaticFoo(first) destroyed in PROBE"));
  // Four libraries trace two markers twice each, and the probe's middle one adds two lines: 18 in
  // all, so a stray or repeated line fails here.
  EXPECT_EQ(texts.size(), 4u * 4u + 2u);
}

TEST_F(StaticFooTest, StartUpTracesNothingWithTracingOff) {
  runProgramWithTracing("0");
  EXPECT_TRUE(tracedTexts(path_).empty());
}

}  // namespace
