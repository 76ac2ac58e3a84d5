/*
 * Checks that a system log call is recorded with its level and exact text, and that a time value
 * is split into UTC calendar fields.
 */
#include "ulvane/system.h"

#include <gtest/gtest.h>

namespace {

TEST(Syslog, WritesTheTextAtTheLevelGiven) {
  ulvane::clearSyslogRecord();
  EXPECT_EQ(ulvane::lastSyslogLevel(), -1);
  ulvane::syslog(3, "Attempt to set context while within a transaction!");
  // The text is not a format string: %s must come through as written.
  ulvane::syslog(6, "100% of a name with %s in it");
  EXPECT_EQ(ulvane::syslogCount(), 2);
  EXPECT_EQ(ulvane::lastSyslogLevel(), 6);
  EXPECT_STREQ(ulvane::lastSyslogText(), "100% of a name with %s in it");
  ulvane::clearSyslogRecord();
  EXPECT_EQ(ulvane::syslogCount(), 0);
  EXPECT_STREQ(ulvane::lastSyslogText(), "");
}

TEST(KyGmtime, GivesUtcCalendarFields) {
  const time_t leapDay = 951827405;  // 2000-02-29 12:30:05 UTC
  struct tm* fields = kyGmtime(&leapDay);
  ASSERT_NE(fields, nullptr);
  // struct tm counts years from 1900 and months from 0, so 100 and 1 stand for February 2000.
  EXPECT_EQ(fields->tm_year, 100);
  EXPECT_EQ(fields->tm_mon, 1);
  EXPECT_EQ(fields->tm_mday, 29);
  EXPECT_EQ(fields->tm_hour, 12);
  EXPECT_EQ(fields->tm_min, 30);
  EXPECT_EQ(fields->tm_sec, 5);
  EXPECT_EQ(kyGmtime(nullptr), nullptr);
}

}  // namespace
