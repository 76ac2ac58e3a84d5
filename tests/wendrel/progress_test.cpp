/*
 * Checks that each progress call both writes one line to stderr and keeps a record of its
 * arguments until the records are cleared. The calls stand between starting and reading the
 * capture, so the captured text is theirs alone.
 */
#include "wendrel/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgressTest, KeepsEachReportWithItsArgumentsInOrderAndSendsItAsALine) {
  wendrelClearProgressReports();
  testing::internal::CaptureStderr();
  pkbProgressJobStarted("4711", "client", "detail", "a.o b.o", "12:00", 0);
  // The numbers are passed as status 1, remaining 2, done 3, but the line prints done before
  // remaining. The file text holds percent signs to show that it is not used as a format.
  pkbProgressJobCompleted("4711", "client", nullptr, "100% %s", 1, "12:01", 2, 3, "app", nullptr);
  // A null job number prints as nothing, which leaves "client::" in the line.
  pkbProgressJobOptimized(nullptr, "client", nullptr, "c.o", "W2.3", "12:02", 1, 4, "", "m");
  const std::string sent = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sent,
            "Job started for client:4711: a.o b.o at 12:00\n"
            "Job completed for client:4711: 100% %s status 1, 3 done, 2 remaining at 12:01\n"
            "Job optimized for client:: c.o copied from W2.3, 4 done, 1 remaining at 12:02\n");
  const auto& reports = wendrelProgressReports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, WendrelProgressKind::kStarted);
  EXPECT_EQ(reports[0].detailFile, "detail");
  EXPECT_EQ(reports[1].kind, WendrelProgressKind::kCompleted);
  EXPECT_EQ(reports[1].status, 1);
  EXPECT_EQ(reports[1].remaining, 2);
  EXPECT_EQ(reports[1].done, 3);
  EXPECT_EQ(reports[1].buildFilePath, "app");
  EXPECT_EQ(reports[1].detailFile, "") << "null counts as empty";
  EXPECT_EQ(reports[2].kind, WendrelProgressKind::kOptimized);
  EXPECT_EQ(reports[2].copiedFrom, "W2.3");
  EXPECT_EQ(reports[2].port, "");
  EXPECT_EQ(reports[2].messagesFile, "m");
  wendrelClearProgressReports();
  EXPECT_TRUE(wendrelProgressReports().empty());
}

}  // namespace
