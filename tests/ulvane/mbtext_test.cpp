/*
 * Checks text helpers that walk by character instead of by byte: searching, measuring, stripping,
 * upper-casing and finding the last part of a path. The first tests use plain ASCII, the last one
 * a UTF-8 locale. Results are compared as pointers into the argument, which shows that nothing is
 * copied.
 */
#include "ulvane/mbtext.h"

#include <gtest/gtest.h>

#include <string>

#include "utf8_locale.h"

namespace {

TEST(MbText, SingleByteWalks) {
  const char* path = "a/b:c";
  EXPECT_EQ(mcstrchr(path, ':'), path + 3);
  EXPECT_EQ(mcstrchr(path, '|'), nullptr);
  // The terminator can be searched for, as with strchr, and lies at the text's length.
  EXPECT_EQ(mcstrchr(path, '\0'), path + 5);
  EXPECT_EQ(mcstrchr(nullptr, ':'), nullptr);
  EXPECT_EQ(mclen("x"), 1);
  EXPECT_EQ(mclen(""), 0);
  EXPECT_EQ(mclen(nullptr), 0);

  const char* text = "Entering $(builderParms) here";
  EXPECT_EQ(mcstristr(text, "$(BUILDERPARMS)"), text + 9);
  EXPECT_EQ(mcstristr(text, "missing"), nullptr);
  EXPECT_EQ(mcstristr(text, ""), text);
  EXPECT_EQ(mcstristr("ab", "abc"), nullptr);
}

TEST(MbText, StripsSpacesByMode) {
  struct Case {
    const char* text;
    int mode;
    const char* expected;
  };
  // Mode 3 strips both ends, 0 neither; spaces inside the text stay.
  const Case cases[] = {
      {"  name.h \r\n", 3, "name.h"},
      {"  name.h \r\n", kStripLeading, "name.h \r\n"},
      {"  name.h \r\n", kStripTrailing, "  name.h"},
      {"\t\n", 3, ""},
      {"", 3, ""},
      {"a b", 3, "a b"},
      {" a ", 0, " a "},
  };
  for (const Case& c : cases) {
    // Stripping may change the buffer, so each case works on a copy of its literal.
    std::string text = c.text;
    EXPECT_STREQ(mcStripSpaces(&text[0], c.mode), c.expected) << "mode " << c.mode;
  }
  EXPECT_EQ(mcStripSpaces(nullptr, 3), nullptr);
}

TEST(MbText, UpperCasesInPlace) {
  std::string text = "src/Main.c";
  EXPECT_EQ(allUpper(&text[0]), &text[0]);
  EXPECT_EQ(text, "SRC/MAIN.C");
  EXPECT_EQ(allUpper(nullptr), nullptr);
}

TEST(MbText, BasePathPointsIntoThePath) {
  const char* nested = "src/build/qzbfile.cpp";
  EXPECT_EQ(basePathPtr(nested), nested + 10);
  const char* windows = "c:\\work\\x.c";
  EXPECT_EQ(basePathPtr(windows), windows + 8);
  const char* directory = "src/";
  EXPECT_STREQ(basePathPtr(directory), "");
  // Null means there is no separator at all; a path that ends in one gives an empty name instead.
  EXPECT_EQ(basePathPtr("plain.c"), nullptr);
  EXPECT_EQ(basePathPtr(""), nullptr);
  EXPECT_EQ(basePathPtr(nullptr), nullptr);
}

using MbTextMultibyte = Utf8LocaleTest;

// 0xA9 is the second byte of U+00E9 in UTF-8: as a byte it is there, as a character not.
TEST_F(MbTextMultibyte, WalksWholeCharacters) {
  // Byte offsets: d at 0, the first accented letter at 1 and 2, j at 3, the second at 4 and 5, the
  // colon at 6.
  const char* text = "d\xc3\xa9j\xc3\xa0:1";
  EXPECT_EQ(mclen(text + 1), 2);
  EXPECT_EQ(mclen("\xff"), 1) << "an invalid byte counts as one";
  EXPECT_EQ(mcstrchr(text, '\xa9'), nullptr);
  EXPECT_EQ(mcstrchr(text, ':'), text + 6);
  EXPECT_EQ(mcstristr(text, "\xa9j"), nullptr);
  EXPECT_EQ(mcstristr(text, "J\xc3\xa0"), text + 3);
  const char* path = "d\xc3\xa9/x";
  EXPECT_EQ(basePathPtr(path), path + 4);

  std::string upper = "\xc3\xa9t\xc3\xa9";
  allUpper(&upper[0]);
  EXPECT_EQ(upper, "\xc3\xa9T\xc3\xa9") << "multibyte characters stay as they are";

  std::string spaced = " \xc3\xa9 ";
  EXPECT_STREQ(mcStripSpaces(&spaced[0], 3), "\xc3\xa9");
}

}  // namespace
