// The date text: the 26-byte ctime form.
#include "brisel/clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {

// Checks the text that now() returns against ctime_r, for its length, its layout and its moment,
// and that a record field of kDateTextSize bytes takes it whole.
std::string ctimeOf(std::time_t seconds) {
  char text[kDateTextSize];
  return ctime_r(&seconds, text) ? text : "";
}

TEST(Now, IsTheCtimeTextOf26BytesWithItsTerminator) {
  // The clock is read on both sides of now(), because the second may turn between the calls; the
  // text has to equal one of the two readings.
  const std::time_t before = std::time(nullptr);
  const std::string text = now();
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(text.size() + 1, static_cast<size_t>(kDateTextSize));
  EXPECT_TRUE(std::regex_match(
      text, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                       "Nov|Dec) [ 123][0-9] [012][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n")))
      << text;
  EXPECT_TRUE(text == ctimeOf(before) || text == ctimeOf(after)) << text;
}

TEST(Now, FitsTheRecordsDateFields) {
  char field[kDateTextSize];
  std::memcpy(field, now(), sizeof field);
  EXPECT_EQ(field[kDateTextSize - 1], '\0');
}

}  // namespace
