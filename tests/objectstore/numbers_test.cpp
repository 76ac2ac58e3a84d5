// The whole numbers that the soaks, the corruption campaign and the benchmarks take from their
// arguments and the environment: only plain decimal digits in range count, and a bad setting
// stops the program with a message instead of running 0 rounds.
#include "support/numbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>

namespace {

TEST(WholeNumberTest, OnlyPlainDigitsInRangeAreANumber) {
  const struct {
    const char* text;
    unsigned long long lowest, highest;
    std::optional<unsigned long long> expected;
  } cases[] = {
      {"200", 1, 1000, 200},
      {"1", 1, 1000, 1},
      {"1000", 1, 1000, 1000},
      {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
      {"0", 1, 1000, std::nullopt},
      {"1001", 1, 1000, std::nullopt},
      {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
      {"abc", 0, 1000, std::nullopt},
      {"12abc", 0, 1000, std::nullopt},
      {"-5", 0, 1000, std::nullopt},
      {"+5", 0, 1000, std::nullopt},
      {" 5", 0, 1000, std::nullopt},
      {"5 ", 0, 1000, std::nullopt},
      {"", 0, 1000, std::nullopt},
      {nullptr, 0, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ky_test::wholeNumber(c.text, c.lowest, c.highest), c.expected)
        << (c.text ? c.text : "(null)");
  }
}

TEST(CountSettingTest, AnUnsetCountFallsBackAndAGivenOneIsRead) {
  unsetenv("KY_NUMBERS_TEST_ROUNDS");
  EXPECT_EQ(ky_test::countSetting("KY_NUMBERS_TEST_ROUNDS", 8), 8);
  setenv("KY_NUMBERS_TEST_ROUNDS", "1000", 1);
  EXPECT_EQ(ky_test::countSetting("KY_NUMBERS_TEST_ROUNDS", 8), 1000);
  unsetenv("KY_NUMBERS_TEST_ROUNDS");
}

TEST(CountSettingTest, ABadCountStopsTheProgramAndSaysWhy) {
  for (const char* bad : {"abc", "0", "12abc", ""}) {
    setenv("KY_NUMBERS_TEST_ROUNDS", bad, 1);
    EXPECT_EXIT(ky_test::countSetting("KY_NUMBERS_TEST_ROUNDS", 8), ::testing::ExitedWithCode(2),
                "KY_NUMBERS_TEST_ROUNDS must be a whole number from 1 to")
        << bad;
  }
  unsetenv("KY_NUMBERS_TEST_ROUNDS");
}

}  // namespace
