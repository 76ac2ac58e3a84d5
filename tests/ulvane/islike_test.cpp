/*
 * Checks isLike, which matches a whole text against a pattern with a character for any run, one
 * for a single character and an escape that makes the next character literal. The caller chooses
 * all three, and case counts.
 */
#include "ulvane/islike.h"

#include <gtest/gtest.h>

#include <string>

#include "utf8_locale.h"

namespace {

struct Case {
  const char* text;
  const char* pattern;
  int expected;
};

int like(const char* text, const char* pattern) {
  return isLike(text, pattern, '*', '?', '\\');
}

TEST(IsLike, MatchesTheWildcardTable) {
  // In "aba" against "*ab*ab" the two pieces would have to share the b, so it fails, while "abab"
  // has room for both. A run may be empty and may cross slashes. An escape at the very end of the
  // pattern stands for itself.
  const Case cases[] = {
      {"", "", 1},
      {"", "*", 1},
      {"", "?", 0},
      {"abc", "abc", 1},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"abc", "a?c", 1},
      {"ac", "a?c", 0},
      {"abc", "*", 1},
      {"abc", "a*", 1},
      {"abc", "*c", 1},
      {"abc", "*b*", 1},
      {"abc", "*d*", 0},
      {"src/main/x.c", "src/*.c", 1},
      {"src/main/x.h", "src/*.c", 0},
      {"aXbXc", "a*b*c", 1},
      {"abcbc", "a*bc", 1},
      {"abab", "*ab*ab", 1},
      {"aba", "*ab*ab", 0},
      {"abc", "a**c", 1},
      {"abc", "???", 1},
      {"abc", "????", 0},
      {"Abc", "abc", 0},
      {"a*c", "a\\*c", 1},
      {"abc", "a\\*c", 0},
      {"a?c", "a\\?c", 1},
      {"abc", "a\\?c", 0},
      {"a\\c", "a\\\\c", 1},
      {"ab\\", "ab\\", 1},
      {"mississippi", "m*iss*ppi", 1},
      {"mississippi", "m*iss*iss*ppi", 1},
      {"mississippi", "m*iss*iss*iss*", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(like(c.text, c.pattern), c.expected) << c.text << " against " << c.pattern;
  }
}

// A backtracking matcher takes exponential time on these; this one answers at once.
TEST(IsLike, PathologicalPatternsOnLongRuns) {
  const std::string run(20000, 'a');
  EXPECT_EQ(like(run.c_str(), "a*a*a*a*a*b"), 0);
  EXPECT_EQ(like(run.c_str(), "*a*a*a*a*a*a*a*a*a*a*b*"), 0);
  EXPECT_EQ(like(run.c_str(), "a*a*a*a*a*a"), 1);
  EXPECT_EQ(like(run.c_str(), "*?*?*?*?*?*?*"), 1);
  EXPECT_EQ(like((run + "b").c_str(), "a*a*a*a*a*b"), 1);
}

TEST(IsLike, OtherWildcardCharactersAndNoEscape) {
  EXPECT_EQ(isLike("abc", "a%", '%', '_', '\0'), 1);
  EXPECT_EQ(isLike("abc", "a_c", '%', '_', '\0'), 1);
  EXPECT_EQ(isLike("a*c", "a*c", '%', '_', '\0'), 1);
  EXPECT_EQ(isLike("a\\c", "a\\c", '*', '?', '\0'), 1);
  // A null text or pattern never matches, not even against a lone "*".
  EXPECT_EQ(isLike(nullptr, "*", '*', '?', '\\'), 0);
  EXPECT_EQ(isLike("a", nullptr, '*', '?', '\\'), 0);
}

using IsLikeMultibyte = Utf8LocaleTest;

TEST_F(IsLikeMultibyte, OneMatchesAWholeCharacter) {
  EXPECT_EQ(like("d\xc3\xa9j\xc3\xa0", "d?j?"), 1);
  EXPECT_EQ(like("d\xc3\xa9j\xc3\xa0", "d??j??"), 0);
  EXPECT_EQ(like("\xc3\xa9t\xc3\xa9", "*t\xc3\xa9"), 1);
}

}  // namespace
