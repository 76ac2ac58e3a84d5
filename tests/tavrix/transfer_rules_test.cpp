// The rules every record copy shares: texts cut to their fields, request texts read within
// them, related identifiers taken over by rule A or rule B, refusals.
#include <cstring>
#include <string>

#include "objectstore/exceptions.h"
#include "tavrix_test.h"
#include "transfer.h"
#include "ulvane/utf8_locale.h"

namespace {

using namespace tavrix_test;
using ky_transfer::FieldText;
using ky_transfer::putText;
using ky_transfer::Rule;

TEST(TransferTextTest, AStoredTextIsCutToTheFieldAndNothingPastItIsWritten) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {{"abc", "abc"},
               {"abcdefg", "abcdefg"},
               {"abcdefgh", "abcdefg"},
               {"abcdefghijk", "abcdefg"},
               {"", ""}};
  for (const auto& c : cases) {
    char buffer[10];
    std::memset(buffer, '#', sizeof(buffer));
    // The field is the middle 8 bytes of a 10-byte buffer, with one guard byte on each side. It
    // has to be an array reference, since this form of putText takes the width from the type.
    // "abcdefgh" has 8 characters, so 7 and the NUL remain.
    char(&field)[8] = *reinterpret_cast<char(*)[8]>(buffer + 1);
    putText(field, c.text);
    EXPECT_STREQ(field, c.expected) << c.text;
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[9], '#');
  }
  char untouched[4] = {'a', 'b', 'c', '\0'};
  // A null text is not the same as an empty one: it leaves the field as it is, so a field that
  // should be empty must have been cleared before.
  putText(untouched, nullptr);
  EXPECT_STREQ(untouched, "abc");
}

class TransferMultibyteTextTest : public Utf8LocaleTest {};

// "gr\u00f6\u00dfe": two of its characters take two bytes each.
TEST_F(TransferMultibyteTextTest, AStoredTextIsCutBeforeACharacterThatDoesNotFitWhole) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and "\x9fe" would be read as one character code.
  const char* text =
      "gr\xc3\xb6\xc3\x9f"
      "e";
  // The text has 7 bytes. Width 6 leaves room for 5: "gr" and the first two-byte character take 4,
  // the second would end at 6, so it is dropped whole and one byte stays unused.
  struct {
    size_t width;
    const char* expected;
  } cases[] = {
      {4, "gr"}, {5, "gr\xc3\xb6"}, {6, "gr\xc3\xb6"}, {7, "gr\xc3\xb6\xc3\x9f"}, {8, text}};
  for (const auto& c : cases) {
    char field[8];
    std::memset(field, '#', sizeof(field));
    putText(field, c.width, text);
    EXPECT_STREQ(field, c.expected) << c.width;
  }
  // With this flag set the cut goes by bytes alone. Four bytes hold three and the NUL, so the
  // first half of the two-byte character is kept.
  singleByteCP = 1;
  char field[4];
  putText(field, text);
  EXPECT_STREQ(field, "gr\xc3") << "every byte a character";
}

TEST(TransferTextTest, ARequestTextIsReadUpToItsNulOrItsWidth) {
  struct {
    char bytes[6];
    const char* expected;
  } cases[] = {{{'a', 'b', '\0', 'z', 'z', 'z'}, "ab"},
               {{'a', 'b', 'c', 'd', 'e', 'f'}, "abcdef"},
               {{'\0', 'z', 'z', 'z', 'z', 'z'}, nullptr}};
  for (const auto& c : cases) {
    // In the second case the bytes contain no NUL, yet value() gives a terminated string. In the
    // third, the first byte decides: the text is empty and value() is null, whatever follows.
    FieldText<6> text(c.bytes);
    if (c.expected == nullptr) {
      EXPECT_EQ(text.value(), nullptr);
      EXPECT_TRUE(text.empty());
    } else {
      EXPECT_STREQ(text.value(), c.expected);
    }
  }
}

class TransferRuleTest : public FamilyTest {};

// What the record gives, seen from the track's current release. kSameOtherOid2 is that release's
// identifier with different values in the two oid2 parts.
enum class Given { kZero, kSame, kSameOtherOid2, kUnknown, kOther };

TEST_F(TransferRuleTest, RelatedIdentifiersFollowRuleAAlwaysAndRuleBWhenGiven) {
  struct {
    Given given;
    Rule rule;
    bool keeps;  // otherwise the expected release follows from the identifier
  } cases[] = {
      {Given::kZero, Rule::kA, false},         {Given::kZero, Rule::kB, true},
      {Given::kSame, Rule::kA, true},          {Given::kSame, Rule::kB, true},
      {Given::kSameOtherOid2, Rule::kA, true}, {Given::kSameOtherOid2, Rule::kB, true},
      {Given::kUnknown, Rule::kA, false},      {Given::kUnknown, Rule::kB, false},
      {Given::kOther, Rule::kA, false},        {Given::kOther, Rule::kB, false},
  };
  QZCRelease* current = make<QZCRelease>();
  QZCRelease* other = make<QZCRelease>();
  for (const auto& c : cases) {
    // The number equals the index of the case in the table, for example 3 * 2 + 1 = 7 for kUnknown
    // with rule B. Keep the table in this order so that a failure still points to its row.
    SCOPED_TRACE(static_cast<int>(c.given) * 2 + (c.rule == Rule::kB ? 1 : 0));
    QZCTrack* track = make<QZCTrack>();
    track->_set_osrelReleaseId(current);
    OIDstructure id{0, 0, 0, 0};
    // Null stays the expected result for a zero or unknown identifier unless the case keeps the
    // release. The rules differ only for zero: A clears the link and B leaves it. An unknown
    // identifier clears under both.
    QZCRelease* expected = nullptr;
    switch (c.given) {
      case Given::kZero:
        break;
      case Given::kSame:
        id = *current->_get_id();
        break;
      case Given::kSameOtherOid2:
        id = *current->_get_id();
        // The changed parts play no role in finding the object, so the track stays with its
        // release and is not treated as pointing elsewhere.
        id.oid2 = 7;
        id.oid2_family = 3;
        break;
      case Given::kUnknown:
        id = OIDstructure{0x7FFFFFF0u, 0, 0, 0};
        break;
      case Given::kOther:
        id = *other->_get_id();
        expected = other;
        break;
    }
    ky_transfer::relink(c.rule, track, &QZCTrack::_get_osrelReleaseId,
                        &QZCTrack::_set_osrelReleaseId, id);
    EXPECT_EQ(track->_get_osrelReleaseId(), c.keeps ? current : expected);
    // The other side must agree: the current release lists the track exactly when the link was
    // kept.
    EXPECT_EQ(holds(current->_get_osrelTracks(), track), c.keeps);
  }
  EXPECT_TRUE(commits());
}

TEST(TransferConstructionTest, AFailedStepIsUndoneAndTheExceptionGoesOn) {
  std::string steps;
  // The second function runs only on failure, so after a success the text holds just the first
  // function's words.
  ky_transfer::constructFromRecord([&] { steps += "copy init "; }, [&] { steps += "undo "; });
  EXPECT_EQ(steps, "copy init ");
  steps.clear();
  EXPECT_THROW(ky_transfer::constructFromRecord(
                   [&] {
                     steps += "copy ";
                     // The exception is of a different kind than a refusal, which shows that the
                     // undo step runs for it too and that the caller receives the type that was
                     // thrown.
                     throw err_restartable("lost");
                   },
                   [&] { steps += "undo"; }),
               err_restartable);
  EXPECT_EQ(steps, "copy undo");
}

TEST(TransferRefusalTest, ARefusalNamesTheRecordAndTheField) {
  try {
    ky_transfer::refuse("Release", "name", "a release needs a name");
    FAIL() << "not refused";
  } catch (const err_objectstore& refused) {
    // Catching by reference would also accept a derived type, so the kind is compared by name as
    // well.
    EXPECT_STREQ(refused.kind_name(), "err_objectstore");
    // The report has the form record, dot, field, colon, reason. The tests of refused records rely
    // on this beginning.
    EXPECT_EQ(std::string(refused.get_report()), "Release.name: a release needs a name");
  }
}

}  // namespace
