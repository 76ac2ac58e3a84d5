// The shared text helpers: what each makes of a null text, and how the copies cut to fit.
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The two comparisons differ only where a null takes part. The first treats null as the empty
// text, so null and "" are equal; the second lets null match nothing, not even another null.
TEST(TextHelpersTest, EachComparisonKeepsItsNullRule) {
  const struct {
    const char* one;
    const char* other;
    bool nullEmpty;
    bool nullMatchesNone;
  } cases[] = {
      {nullptr, nullptr, true, false}, {nullptr, "", true, false}, {"", nullptr, true, false},
      {nullptr, "a", false, false},    {"", "", true, true},       {"a", "a", true, true},
      {"a", "b", false, false},        {"a", "ab", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.one ? c.one : "(null)") << " / " << (c.other ? c.other : "(null)"));
    EXPECT_EQ(ky_text::sameTextNullEmpty(c.one, c.other), c.nullEmpty);
    EXPECT_EQ(ky_text::sameTextNullMatchesNone(c.one, c.other), c.nullMatchesNone);
  }
}

TEST(TextHelpersTest, NullIsEmptyToTheCopies) {
  EXPECT_STREQ(ky_text::orEmpty(nullptr), "");
  EXPECT_STREQ(ky_text::orEmpty("a"), "a");
  for (const char* text : {static_cast<const char*>(nullptr), "", "abc"}) {
    const std::unique_ptr<char[]> copy(ky_text::copyOfNullEmpty(text));
    EXPECT_STREQ(copy.get(), text != nullptr ? text : "");
    // The copy must have storage of its own even for an empty text, since the caller releases it
    // with delete[].
    EXPECT_NE(copy.get(), text);
  }
}

TEST(TextHelpersTest, BoundedCopiesCutToFitAndLeaveTheRest) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {{nullptr, ""}, {"ab", "ab"}, {"abc", "abc"}, {"abcdef", "abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    char field[4];
    // The fill shows which bytes putField wrote. In four bytes "ab" and its terminator leave the
    // last 'x' standing, as 2 is less than 3. "abc" takes all four, and "abcdef" is cut to the
    // same three characters and terminator.
    std::memset(field, 'x', sizeof field);
    ky_text::putField(field, c.text);
    EXPECT_STREQ(field, c.expected);
    // Bytes past the terminator keep what they held.
    EXPECT_EQ(std::memchr(field, 'x', sizeof field) != nullptr,
              std::strlen(c.expected) < sizeof field - 1);
  }
  // A null buffer takes nothing, and is no error.
  ky_text::copyBounded(nullptr, 4, "abc");
}

}  // namespace
