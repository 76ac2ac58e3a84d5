/*
 * Exercises file transaction calls that record themselves and answer as told. A call adds its
 * function name and its arguments, as text, to a shared list, then uses the next answer set for
 * that function, or returns 0 when none is left. An answer can carry a return code, a message
 * appended to the caller's buffer and an identifier for the record being filled. The fixture
 * clears the shared list around each test.
 */
#include "draxin/file_transactions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulvane/lists.h"

namespace {

using Arguments = std::vector<std::string>;

class FileTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override { draxinClearFileCalls(); }
  void TearDown() override { draxinClearFileCalls(); }

  char buffer_[kFileMessageSize] = "";
};

TEST_F(FileTransactionsTest, EachCallIsKeptWithItsArgumentsInOrder) {
  // Nonzero starting values make it visible that the call sets both to 0.
  long version = 5;
  long lock = 6;
  EXPECT_EQ(txFileCheckOut("src/a.c", 0, "R", 2, 0, 1, &version, &lock, "KYPart", buffer_), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(lock, 0);
  EXPECT_EQ(txFileUnlock(nullptr, 3, "R", "KYPart", buffer_), 0);
  const OIDstructure user = {7, 0, 1, 0};
  const OIDstructure component = {9, 2, 1, 1};
  EXPECT_EQ(fileAccess(user, component, 12, buffer_), 0);

  const std::vector<DraxinFileCall>& calls = draxinFileCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, "txFileCheckOut");
  // Pointers the call writes through are recorded as "out", and the message buffer is not recorded
  // at all: ten arguments give nine texts.
  EXPECT_EQ(calls[0].arguments,
            (Arguments{"src/a.c", "0", "R", "2", "0", "1", "out", "out", "KYPart"}));
  EXPECT_EQ(calls[1].function, "txFileUnlock");
  EXPECT_EQ(calls[1].arguments, (Arguments{"(null)", "3", "R", "KYPart"}));
  EXPECT_EQ(calls[2].arguments, (Arguments{"7.0.1.0", "9.2.1.1", "12"}));
  EXPECT_STREQ(buffer_, "");
}

TEST_F(FileTransactionsTest, RecordsAreNamedByTheirIdentifierAndListsByTheirSize) {
  struct Record {
    // With the identifier as first member, the record's address is also the address of its
    // identifier.
    OIDstructure id;
    char rest[20];
  };
  Record file = {{11, 0, 3, 0}, "x"};
  Record found = {};
  EXPECT_EQ(fileFindInContext("a.c", "KYPart", "R2", "W", 0, &found, buffer_), 0);
  EXPECT_EQ(found.id.oid1, 0u);
  const OIDstructure given = {21, 4, 3, 3};
  draxinAnswerFileCall("fileFindInContext", 0, nullptr, given);
  EXPECT_EQ(fileFindInContext("a.c", "KYPart", "R2", "W", 0, &found, buffer_), 0);
  EXPECT_EQ(std::memcmp(&found.id, &given, sizeof given), 0);
  EXPECT_EQ(fileUpdateCommon(nullptr, &found, &file, 0, buffer_), 0);
  RSCollection* common = listNew();
  common->add(&file);
  common->add(&found);
  EXPECT_EQ(fileCommonCheck(&file, common, 1, 4, 0, buffer_), 0);
  // The call was recorded as text, "list of 2", so the list can go before the recorded arguments
  // are read.
  listFree(common, nullptr);

  const std::vector<DraxinFileCall>& calls = draxinFileCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].arguments, (Arguments{"a.c", "KYPart", "R2", "W", "0", "out"}));
  EXPECT_EQ(calls[2].arguments, (Arguments{"(null)", "21.4.3.3", "11.0.3.0", "0"}));
  EXPECT_EQ(calls[3].arguments, (Arguments{"11.0.3.0", "list of 2", "1", "4", "0"}));
}

TEST_F(FileTransactionsTest, AnswersAreUsedInTheOrderSetAndMessagesFollowEachOther) {
  // Answers queue up per function: txFileTrackAdd returns 0, then 4, then 0 again with no text
  // added, while the answer for txFileDelete waits for its own call.
  draxinAnswerFileCall("txFileTrackAdd", 0, "first. ");
  draxinAnswerFileCall("txFileTrackAdd", 4, "second.");
  draxinAnswerFileCall("txFileDelete", 8, "refused");
  EXPECT_EQ(txFileTrackAdd(0, "R", "W", 1, buffer_), 0);
  EXPECT_EQ(txFileTrackAdd(1, "R", "V", 1, buffer_), 4);
  EXPECT_EQ(txFileTrackAdd(2, "R", "U", 1, buffer_), 0);
  EXPECT_STREQ(buffer_, "first. second.");
  EXPECT_EQ(txFileDelete("a.c", "R", 0, 3, 0, "KYPart", buffer_), 8);
  EXPECT_STREQ(buffer_, "first. second.refused");
  EXPECT_EQ(txFileDelete("a.c", "R", 0, 3, 0, "KYPart", buffer_), 0);
  draxinClearFileCalls();
  EXPECT_TRUE(draxinFileCalls().empty());
  EXPECT_EQ(releaseBindingOn(nullptr), 0);
}

// The server's text never runs past the caller's buffer, whatever it held before.
TEST_F(FileTransactionsTest, AMessageIsCutAtTheEndOfTheBuffer) {
  struct Guarded {
    char buffer[kFileMessageSize];
    // It directly follows the buffer, so a write past the end would change these bytes.
    char guard[64];
  };
  const std::string longText(kFileMessageSize + 5000, 'm');
  struct Case {
    std::string before;
  };
  // The three cases leave the whole buffer, all but 8 characters, or no room at all for the
  // message; in the last one nothing of it is added.
  for (const Case& c : {Case{""}, Case{"earlier "}, Case{std::string(kFileMessageSize - 1, 'e')}}) {
    SCOPED_TRACE(c.before.size());
    Guarded area;
    std::memset(area.guard, 'g', sizeof area.guard);
    // The extra byte copies the NUL, which marks where the message is to be appended.
    std::memcpy(area.buffer, c.before.c_str(), c.before.size() + 1);
    draxinAnswerFileCall("txFileTouch", 8, longText.c_str());
    EXPECT_EQ(txFileTouch("a.c", "R", 0, 1, 0, "KYPart", 1, area.buffer), 8);
    EXPECT_EQ(std::strlen(area.buffer), kFileMessageSize - 1);
    EXPECT_EQ(std::string(area.buffer, c.before.size()), c.before);
    EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(sizeof area.guard, 'g'));
  }
}

}  // namespace
