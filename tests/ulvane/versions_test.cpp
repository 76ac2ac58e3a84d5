/*
 * Checks a list of release and workarea pairs parsed from one text, with the family as its first
 * field, and the user data attached to each entry. A text that does not fit is refused as a whole,
 * leaving the earlier list in place. The constructor's second argument decides who owns the user
 * data: with 1 the list releases it, so it must come from malloc; with 0 it stays with the caller,
 * so addresses of locals will do.
 */
#include "ulvane/versions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string repeat(char c, size_t n) {
  return std::string(n, c);
}

TEST(Versions, ParsesAndPrintsTheSameText) {
  Versions versions(nullptr, 1);
  EXPECT_EQ(versions.count(), 0);
  EXPECT_EQ(versions.getFamily(), nullptr);

  // After the family the fields are read in pairs: rel1 with wa1, rel2 with an empty workarea,
  // rel3 with wa3:12. That makes three entries.
  const char* text = "fam|rel1|wa1|rel2||rel3|wa3:12";
  ASSERT_EQ(versions.setVersions(text), 0);
  EXPECT_STREQ(versions.getVersionString(), text);
  EXPECT_STREQ(versions.getFamily(), "fam");
  ASSERT_EQ(versions.count(), 3);
  EXPECT_STREQ(versions.getRelease(0), "rel1");
  EXPECT_STREQ(versions.getWorkarea(0), "wa1");
  EXPECT_STREQ(versions.getRelease(1), "rel2");
  EXPECT_STREQ(versions.getWorkarea(1), "") << "the release itself";
  EXPECT_STREQ(versions.getWorkarea(2), "wa3:12") << "a SID";

  Versions again(versions.getVersionString(), 0);
  EXPECT_STREQ(again.getVersionString(), text);
}

TEST(Versions, EmptyFamilyFieldKeepsTheFamily) {
  Versions versions(nullptr, 1);
  versions.setFamily("fromEnvironment");
  // The empty field before the first bar leaves the family alone, and the one after the last bar
  // is an empty workarea. That last bar is needed: without it the release has no partner and the
  // text is refused.
  ASSERT_EQ(versions.setVersions("|rel|"), 0) << "the form that (null, rel, null) builds";
  EXPECT_STREQ(versions.getFamily(), "fromEnvironment");
  EXPECT_EQ(versions.count(), 1);
  EXPECT_STREQ(versions.getVersionString(), "fromEnvironment|rel|");
}

TEST(Versions, AcceptsFieldsUpToTheirBounds) {
  Versions versions(nullptr, 1);
  // Each field is exactly as long as allowed. The SID's bound covers the whole field, so
  // kMaxSIDLength - 2 letters plus the two characters of ":1" just fit; one letter more is refused
  // in the next test.
  std::string text = repeat('f', Versions::kMaxFamilyLength) + "|" +
                     repeat('r', Versions::kMaxNameLength) + "|" +
                     repeat('w', Versions::kMaxNameLength) + "|r|" +
                     repeat('s', Versions::kMaxSIDLength - 2) + ":1";
  EXPECT_EQ(versions.setVersions(text.c_str()), 0);
  EXPECT_EQ(versions.count(), 2);

  std::string many = "f";
  for (size_t i = 0; i < Versions::kMaxEntries; ++i) many += "|r|w";
  EXPECT_EQ(versions.setVersions(many.c_str()), 0);
  EXPECT_EQ(static_cast<size_t>(versions.count()), Versions::kMaxEntries);
}

TEST(Versions, RefusesWhatDoesNotFitAndKeepsTheList) {
  std::string tooManyEntries = "f";
  // The <= adds one pair more than kMaxEntries.
  for (size_t i = 0; i <= Versions::kMaxEntries; ++i) tooManyEntries += "|r|w";
  // Besides fields one character too long, these are texts without a complete pair and one with an
  // empty release; only the workarea may be empty.
  const std::string refused[] = {
      "",
      "fam",
      "fam|rel",
      "fam|rel|wa|rel2",
      "fam||wa",
      repeat('f', Versions::kMaxFamilyLength + 1) + "|r|w",
      "f|" + repeat('r', Versions::kMaxNameLength + 1) + "|w",
      "f|r|" + repeat('w', Versions::kMaxNameLength + 1),
      "f|r|" + repeat('s', Versions::kMaxSIDLength - 1) + ":1",
      tooManyEntries,
  };
  Versions versions("fam|rel|wa", 1);
  // User data shows whether the entry itself survived: a list rebuilt with the same text would
  // have lost it.
  versions.setUserData(0, malloc(8));
  for (const std::string& text : refused) {
    EXPECT_NE(versions.setVersions(text.c_str()), 0) << "text: " << text;
    EXPECT_STREQ(versions.getVersionString(), "fam|rel|wa");
    EXPECT_NE(versions.getUserData(0), nullptr);
  }
  EXPECT_NE(versions.setVersions(nullptr), 0);

  // A constructor has no result to return, so a refused text shows as an empty list.
  Versions refusedAtConstruction("fam|rel", 1);
  EXPECT_EQ(refusedAtConstruction.count(), 0);
}

TEST(Versions, UserDataOnlyInsideTheList) {
  Versions versions("fam|r1|w1|r2|w2", 0);
  int first = 1, second = 2;
  versions.setUserData(0, &first);
  versions.setUserData(1, &second);
  // Two entries give the indexes 0 and 1; setting at 2 or -1 does nothing, and reading there gives
  // null.
  versions.setUserData(2, &second);
  versions.setUserData(-1, &second);
  EXPECT_EQ(versions.getUserData(0), &first);
  EXPECT_EQ(versions.getUserData(1), &second);
  EXPECT_EQ(versions.getUserData(2), nullptr);
  EXPECT_EQ(versions.getUserData(-1), nullptr);
  EXPECT_EQ(versions.getRelease(2), nullptr);
  EXPECT_EQ(versions.getWorkarea(-1), nullptr);

  // Clearing drops the entries with their user data but keeps the family.
  versions.clear();
  EXPECT_EQ(versions.count(), 0);
  EXPECT_EQ(versions.getUserData(0), nullptr);
  EXPECT_STREQ(versions.getFamily(), "fam");
}

TEST(Versions, OwnedUserDataIsReleasedWithItsEntry) {
  // Run under the sanitizer build, a leak or a double free here fails the test.
  Versions versions("fam|r1|w1|r2|w2", 1);
  versions.setUserData(0, malloc(16));
  // Replacing the first block has to free it, as nothing else points to it any more.
  versions.setUserData(0, malloc(16));
  void* kept = malloc(16);
  versions.setUserData(1, kept);
  // Setting the pointer already held must not free it, or the entry would be left with a dead
  // block.
  versions.setUserData(1, kept);
  EXPECT_EQ(versions.getUserData(1), kept);
  EXPECT_EQ(versions.setVersions("fam|r3|w3"), 0);
  EXPECT_EQ(versions.getUserData(0), nullptr);
  // This block is left for the destructor to release.
  versions.setUserData(0, malloc(16));
}

TEST(Versions, SetFamilyCopies) {
  Versions versions(nullptr, 1);
  std::string family = "one";
  versions.setFamily(family.c_str());
  // Changing the caller's string must not show through in the stored family.
  family = "two";
  EXPECT_STREQ(versions.getFamily(), "one");
  versions.setFamily(nullptr);
  EXPECT_EQ(versions.getFamily(), nullptr);
}

}  // namespace
