/*
 * Checks the message catalog and the formatting built on it: every number in the table must exist
 * with the conversions its callers pass, msgGet must fill them in at any length, and msgLoad and
 * os2vsprintf must cut to the buffer. msgInit opens the catalog named through NLSPATH; without it,
 * or for an unknown number, a fallback text takes the message's place.
 */
#include "ulvane/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utf8_locale.h"

namespace {

// The conversions of a format, in order: "ssd" for "%s ... %s ... %d".
std::string conversionsOf(const char* format) {
  // Keeps only the conversion letters, skipping flags, widths and length modifiers: "%-5ld of %s"
  // gives "ds", and "%%" gives nothing.
  std::string conversions;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0123456789.lhzjt", *p)) ++p;
    if (*p) conversions += *p;
  }
  return conversions;
}

// Every message number the system uses, with the conversions its callers' arguments need.
struct Signature {
  int32_t number;
  const char* conversions;
};

const Signature kSignatures[] = {
    {90, "ss"},    {116, "ss"},   {347, "ss"},   {1473, ""},    {1610, "s"},    {1611, "sss"},
    {1661, "s"},   {1674, "ss"},  {1688, "ss"},  {1846, "sss"}, {1861, "ssds"}, {2049, ""},
    {2050, "ss"},  {2051, "ssd"}, {2052, "sd"},  {2054, ""},    {2055, "s"},    {2056, "s"},
    {2057, "p"},   {2058, "p"},   {2061, "sss"}, {2063, ""},    {2069, "s"},    {2070, "ssss"},
    {2071, "s"},   {2072, "s"},   {2073, "s"},   {2074, "sss"}, {2075, "d"},    {2077, ""},
    {2078, ""},    {2080, ""},    {2087, "s"},   {2088, "s"},   {2089, ""},     {2090, ""},
    {2097, "s"},   {2098, "ss"},  {2102, "s"},   {2118, "s"},   {2120, "ss"},   {2134, "sss"},
    {2135, "sss"}, {2138, "ss"},  {2139, "s"},   {2144, ""},    {2184, "s"},    {2188, "sss"},
    {2189, "sss"}, {2190, "s"},   {2192, ""},    {2204, "s"},   {2338, "s"},    {2346, "sss"},
    {2348, "ss"},  {2349, "s"},   {2357, "s"},   {2358, "s"},   {2363, "ssd"},
};

// Recognises the fallback by a fragment, since its beginning varies with the number.
bool isFallback(const char* text) {
  return strstr(text, "is not in the message catalog") != nullptr;
}

TEST(Messages, CatalogHoldsEveryMessageWithItsArguments) {
  ASSERT_EQ(msgInit(), 0) << "NLSPATH must name the built catalog";
  for (const Signature& signature : kSignatures) {
    const char* format = msgFormat(signature.number);
    // Checked on its own because the fallback has no conversions and would pass for a message that
    // takes no arguments.
    EXPECT_FALSE(isFallback(format)) << "message " << signature.number;
    EXPECT_EQ(conversionsOf(format), signature.conversions) << "message " << signature.number;
  }
}

TEST(Messages, FillsInTheArgumentsInOrder) {
  EXPECT_STREQ(msgGet(1846, "src/a.c", "wa1", "rel1"),
               "The object src/a.c was not found in work area wa1 of release rel1.");
  EXPECT_STREQ(msgGet(2075, 3), "Build jobs planned: 3.");
  EXPECT_STREQ(msgGet(1861, "qzbfile", "__FUNCTION__", 301, "boom"),
               "Internal database error in qzbfile, __FUNCTION__, line 301: boom");
  EXPECT_STREQ(msgGet(2346, "pAnnotatedObject", "ADAnnotationText", "1"),
               "The relationship pAnnotatedObject of class ADAnnotationText allows at most 1 "
               "related objects.\n");
}

// The second call must not overwrite the text of the first, so two results can be used in one
// expression.
TEST(Messages, SeveralTextsStayValidTogether) {
  const char* first = msgGet(2075, 1);
  const char* second = msgGet(2075, 2);
  EXPECT_STREQ(first, "Build jobs planned: 1.");
  EXPECT_STREQ(second, "Build jobs planned: 2.");
}

TEST(Messages, LongArgumentsAreNotCutByMsgGet) {
  const std::string names(50000, 'n');
  const char* text = msgGet(2073, names.c_str());
  // The two characters of the format's "%s" give way to the 50000 of the argument.
  EXPECT_EQ(strlen(text), strlen(msgFormat(2073)) - 2 + names.size());
}

TEST(Messages, MissingNumberNamesIt) {
  EXPECT_STREQ(msgGet(9999, "ignored"), "Message 9999 is not in the message catalog quomsgs.cat.");
  EXPECT_STREQ(msgFormat(9999), msgGet(9999));
}

TEST(Messages, MsgLoadCutsTextToItsBuffer) {
  const std::string full = msgGet(1846, "src/a.c", "wa1", "rel1");
  char buffer[64];
  // The filling shows any write past the given size: with size 16 there are 15 characters and a
  // NUL, and bytes 16 to 63 must keep their X.
  memset(buffer, 'X', sizeof buffer);
  const size_t size = 16;
  EXPECT_EQ(msgLoad(buffer, size, 1846, "src/a.c", "wa1", "rel1"), buffer);
  EXPECT_EQ(strlen(buffer), size - 1);
  EXPECT_EQ(std::string(buffer), full.substr(0, size - 1));
  for (size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'X') << "byte " << i;

  // One byte more than the text is just enough for its NUL, so nothing is cut.
  std::string exact(full.size() + 1, 'X');
  msgLoad(&exact[0], exact.size(), 1846, "src/a.c", "wa1", "rel1");
  EXPECT_STREQ(exact.c_str(), full.c_str());

  EXPECT_EQ(msgLoad(buffer, 0, 1846, "a", "b", "c"), buffer);
  EXPECT_EQ(buffer[0], full[0]) << "a zero size writes nothing";
}

// Gives os2vsprintf, which takes a va_list, a call with ordinary arguments.
int format(char* buffer, size_t size, const char* fmt, ...) {
  va_list arguments;
  va_start(arguments, fmt);
  int length = os2vsprintf(buffer, size, fmt, arguments);
  va_end(arguments);
  return length;
}

TEST(Messages, Os2vsprintfCutsAtTheBufferSize) {
  char buffer[1024];
  const std::string label(2000, 'l');
  // The result is the length written, 1023 for a buffer of 1024, and not the 2006 the full text
  // would need, as vsnprintf would give.
  EXPECT_EQ(format(buffer, sizeof buffer, "label %s", label.c_str()), 1023);
  EXPECT_EQ(strlen(buffer), 1023u);
  EXPECT_EQ(format(buffer, sizeof buffer, "%d-%s", 7, "x"), 3);
  EXPECT_STREQ(buffer, "7-x");
}

using MessagesMultibyte = Utf8LocaleTest;

TEST_F(MessagesMultibyte, CutNeverSplitsACharacter) {
  char buffer[8];
  // Three bytes fit beside the NUL, but the third would be half a character, so the cut falls back
  // to 2. With a size of 5 the whole character fits and the length is 4.
  EXPECT_EQ(format(buffer, 4, "%s", "ab\xc3\xa9\xc3\xa9"), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(format(buffer, 5, "%s", "ab\xc3\xa9\xc3\xa9"), 4);
  EXPECT_STREQ(buffer, "ab\xc3\xa9");
}

// Points NLSPATH at a directory that does not exist, to see the messages work without a catalog.
class UnopenableCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("NLSPATH");
    saved_ = path ? path : "";
    setenv("NLSPATH", "/nonexistent/ulvane/%N", 1);
  }
  void TearDown() override {
    setenv("NLSPATH", saved_.c_str(), 1);
    // Opens the catalog again once the path is restored, so that later tests do not get fallback
    // texts.
    msgInit();
  }

 private:
  std::string saved_;
};

TEST_F(UnopenableCatalog, MsgInitFailsAndTextsFallBack) {
  EXPECT_NE(msgInit(), 0);
  EXPECT_STREQ(msgGet(2049), "Message 2049 is not in the message catalog quomsgs.cat.");
  char buffer[16];
  msgLoad(buffer, sizeof buffer, 1846, "a", "b", "c");
  // The fallback is cut like any other text: 15 characters and the NUL fill the 16 bytes.
  EXPECT_STREQ(buffer, "Message 1846 is");
}

}  // namespace
