/*
 * Checks that KYString joins, compares and converts text, that a null pointer counts as empty text
 * on construction and assignment, and that changing a copy leaves its source alone.
 */
#include "ulvane/kystring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KYString, BuildsComparesAndConverts) {
  KYString empty;
  EXPECT_TRUE(empty == "");
  KYString fromNull(nullptr);
  EXPECT_TRUE(fromNull == "");

  KYString text("src");
  text += "/";
  text += KYString("main");
  KYString joined = text + ".c";
  EXPECT_TRUE(joined == "src/main.c");
  EXPECT_TRUE(joined != "src/main");
  EXPECT_TRUE(text + KYString("!") == "src/main!");
  EXPECT_TRUE(text == "src/main") << "+ leaves its operands";

  KYString copy = joined;
  copy = "other";
  EXPECT_TRUE(joined == "src/main.c");
  copy = joined;
  EXPECT_TRUE(copy == "src/main.c");
  copy = nullptr;
  EXPECT_TRUE(copy == "");

  // Converts implicitly to char*; a const string gives only a const char*.
  char* raw = joined;
  EXPECT_STREQ(raw, "src/main.c");
  const KYString constant("fixed");
  const char* view = constant;
  EXPECT_EQ(strlen(view), 5u);
}

}  // namespace
