/*
 * Checks that error texts are kept in order and unformatted until cleared, a null text being kept
 * as an empty one.
 */
#include "wendrel/error_report.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorReportTest, KeepsEveryTextAsItStandsInOrder) {
  wendrelClearErrorReport();
  wendrel::error("first");
  wendrel::error("100% of %s and %n\n");
  wendrel::error(nullptr);
  const std::vector<std::string> expected = {"first", "100% of %s and %n\n", ""};
  EXPECT_EQ(wendrelErrorReport(), expected);
  wendrelClearErrorReport();
  EXPECT_TRUE(wendrelErrorReport().empty());
}

}  // namespace
