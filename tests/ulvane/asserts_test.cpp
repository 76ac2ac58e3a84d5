/*
 * Checks that a failed KY_ASSERT writes its report to stderr, counts it and keeps it as the last
 * report without ending the program, and that switched-off assertions do nothing. The switch and
 * the reports are global, so the fixture resets them around each test.
 */
#include "ulvane/asserts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class AssertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDoAsserts(1);
    clearAssertReports();
  }
  void TearDown() override {
    setDoAsserts(1);
    clearAssertReports();
  }
};

// Gives the assertions a method call and a field to test, so the reported text is a real
// expression.
struct Part {
  bool frozen;
  bool isFrozen() const { return frozen; }
};

TEST_F(AssertsTest, FailedAssertionIsReportedAndTheProgramGoesOn) {
  Part part{true};
  const Part* self = &part;
  ::testing::internal::CaptureStderr();
  // The assertion must stay on the very next line, or the expected line number is wrong.
  const int line = __LINE__ + 1;
  KY_ASSERT(!self->isFrozen());
  const std::string written = ::testing::internal::GetCapturedStderr();

  const std::string expected = std::string("Assertion failed: !self->isFrozen(), file ") +
                               __FILE__ + ", line " + std::to_string(line);
  EXPECT_EQ(assertReportCount(), 1);
  EXPECT_EQ(lastAssertReport(), expected);
  EXPECT_EQ(written, expected + "\n");
}

TEST_F(AssertsTest, PassingAssertionReportsNothing) {
  Part part{false};
  KY_ASSERT(!part.isFrozen());
  KY_ASSERT(part.frozen == false);
  EXPECT_EQ(assertReportCount(), 0);
  EXPECT_STREQ(lastAssertReport(), "");
}

TEST_F(AssertsTest, SwitchedOffAssertionsAreNotEvaluated) {
  setDoAsserts(0);
  EXPECT_EQ(doAsserts(), 0);
  int evaluations = 0;
  // The increment would show in the counter if the condition were evaluated.
  KY_ASSERT(++evaluations == 0);
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(assertReportCount(), 0);
}

}  // namespace
