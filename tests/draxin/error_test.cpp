/*
 * Exercises the error reporter through its two visible results: the line on standard error, which
 * carries the prefix given to errorInit, and the log, which keeps the text without it. The
 * formatter, the log and the prefix outlive a single call, so the fixture resets all three around
 * each test. Some tests install a formatter of their own to control what a numbered message says
 * and how it ends.
 */
#include "draxin/error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "draxin/server_state.h"

namespace {

// A catalog of two messages, standing in for the process's message catalog.
void formatFromTestCatalog(char* buffer, std::size_t size, int32_t number, va_list args) {
  // Each format has to match the arguments its callers pass: 1861 reads two strings, an int and a
  // string, 1661 one string. For other numbers "?" reads none, so any arguments are harmless
  // there.
  const char* format = number == 1861 ? "%s %s %d %s" : number == 1661 ? "no contents for %s" : "?";
  std::vsnprintf(buffer, size, format, args);
}

// A formatter that fills its whole buffer and leaves no terminating NUL.
void formatWithoutTerminator(char* buffer, std::size_t size, int32_t, va_list) {
  std::memset(buffer, 'x', size);
}

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    draxinSetMessageFormatter(nullptr);
    draxinClearErrorLog();
    errorInit(nullptr);
  }

  static std::string formatted(int32_t number, ...) {
    // Sixteen bytes hold 15 characters and the NUL, so catalog message 1473 comes back as "The
    // environment", which is exactly 15 long.
    char buffer[16];
    va_list args;
    va_start(args, number);
    draxinFormatMessage(buffer, sizeof buffer, number, args);
    va_end(args);
    return buffer;
  }
};

TEST_F(ErrorTest, NumberedMessageComesFromTheCatalog) {
  errorInit("ADObject::adInit()");
  ::testing::internal::CaptureStderr();
  draxin::error(1473);
  const std::string text =
      "The environment variable KY_FAMILY is not set; it must name the family database.";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ADObject::adInit(): " + text + "\n");
  ASSERT_EQ(draxinErrorLog().size(), 1u);
  EXPECT_EQ(draxinErrorLog()[0], text);
}

TEST_F(ErrorTest, NumberedMessageGoesThroughInstalledFormatter) {
  draxinSetMessageFormatter(formatFromTestCatalog);
  ::testing::internal::CaptureStderr();
  draxin::error(1861, "qzcuser", "__FUNCTION__", 124, "database failure");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qzcuser __FUNCTION__ 124 database failure\n");
  ASSERT_EQ(draxinErrorLog().size(), 1u);
  EXPECT_EQ(draxinErrorLog()[0], "qzcuser __FUNCTION__ 124 database failure");

  // Passing null brings the built-in catalog back, which the next line shows by getting the text
  // of 1473 again.
  draxinSetMessageFormatter(nullptr);
  EXPECT_EQ(formatted(1473), "The environment");
}

TEST_F(ErrorTest, FormattedTextsAreKeptInOrderAndEndOneLine) {
  errorInit("server");
  ::testing::internal::CaptureStderr();
  // A text that already ends in a newline gets no second one on standard error, "second" gets one
  // added, and a null text counts as empty. The log keeps each text as given, newline included.
  draxin::error("no contents for a.c\n");
  draxin::error("second");
  draxin::error(static_cast<const char*>(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "server: no contents for a.c\nserver: second\nserver: \n");
  ASSERT_EQ(draxinErrorLog().size(), 3u);
  EXPECT_EQ(draxinErrorLog()[0], "no contents for a.c\n");
  EXPECT_EQ(draxinErrorLog()[1], "second");
  EXPECT_EQ(draxinErrorLog()[2], "");

  draxinClearErrorLog();
  EXPECT_TRUE(draxinErrorLog().empty());
}

TEST_F(ErrorTest, MessagesAreBoundedByTheBuffer) {
  draxinSetMessageFormatter(formatWithoutTerminator);
  EXPECT_EQ(formatted(1), std::string(15, 'x'));

  draxinSetMessageFormatter(formatFromTestCatalog);
  ::testing::internal::CaptureStderr();
  draxin::error(1661, std::string(10000, 'p').c_str());
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(draxinErrorLog().size(), 1u);
  // The full text would be 16 + 10000 = 10016 characters; 4095 are kept.
  EXPECT_EQ(draxinErrorLog()[0].size(), 4095u);
  EXPECT_EQ(draxinErrorLog()[0].rfind("no contents for ppp", 0), 0u);
}

TEST_F(ErrorTest, ReportLeavesTheResultGlobalsToTheCaller) {
  // Starting from 1 makes it visible if a report cleared any of these.
  _g_rc = 1;
  _g_ret = 1;
  _g_abort_trans = 1;
  ::testing::internal::CaptureStderr();
  draxin::error(1861, "qzbfile", "__FUNCTION__", 539, "internal");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(_g_rc, 1);
  EXPECT_EQ(_g_ret, 1);
  EXPECT_EQ(_g_abort_trans, 1);
  EXPECT_EQ(draxinErrorLog().size(), 1u);
  // The fixture's reset does not cover these globals, so the test puts them back itself.
  _g_rc = _g_ret = _g_abort_trans = 0;
}

}  // namespace
