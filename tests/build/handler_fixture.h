// What the build suites share: the process's error handler emptied for each test, the build
// progress error report emptied, files in a folder of the test's own, and the trace and build
// log of the test caught in files.
#ifndef TESTS_BUILD_HANDLER_FIXTURE_H_
#define TESTS_BUILD_HANDLER_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nimsol/build_log.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "support/files.h"
#include "ulvane/trace.h"
#include "wendrel/error_report.h"

namespace build_test {

using ky_test::readFile;
using ky_test::writeFile;

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createErrorHandler();
    ASSERT_NE(pErrorHandler, nullptr);
    pErrorHandler->clear();
    wendrelClearErrorReport();
    const char* root = std::getenv("KY_TEST_TMP");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(root ? root : "/tmp") + "/build-" + test->test_suite_name() + "-" +
              test->name() + "-" + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0700);
  }
  void TearDown() override {
    for (const char* name :
         {"ULVANE_TRACE", "ULVANE_TRACE_FILE", "NIMSOL_BUILD_LOG", "NIMSOL_BUILD_LOG_FILE"}) {
      ::unsetenv(name);
    }
    traceInit();
    buildLogInit();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const char* name) const { return folder_ + "/" + name; }
  // The trace and the build log go to these files from now on.
  void catchTrace() {
    ::setenv("ULVANE_TRACE", "1", 1);
    ::setenv("ULVANE_TRACE_FILE", path("trace").c_str(), 1);
    traceInit();
  }
  void catchBuildLog() {
    ::setenv("NIMSOL_BUILD_LOG", "1", 1);
    ::setenv("NIMSOL_BUILD_LOG_FILE", path("build.log").c_str(), 1);
    buildLogInit();
  }
  std::string trace() const { return readFile(path("trace")); }
  std::string buildLog() const { return readFile(path("build.log")); }

  std::string folder_;
};

}  // namespace build_test

#endif  // TESTS_BUILD_HANDLER_FIXTURE_H_
