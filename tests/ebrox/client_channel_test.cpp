/*
 * Checks the in-memory list of texts sent to the client. An accepted xferTextBuff call returns 0
 * and adds one entry; a refused one returns 8 and adds nothing. The fixture empties the shared
 * list around each test.
 */
#include "ebrox/client_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ClientChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ebroxClearClientChannel(); }
  void TearDown() override { ebroxClearClientChannel(); }
};

TEST_F(ClientChannelTest, TextsArriveWholeAndInOrder) {
  // Length 0 sends the text up to its NUL, and an empty text still makes an entry.
  EXPECT_EQ(xferTextBuff(0, "2 jobs were planned.\n", 0, 1), 0);
  EXPECT_EQ(xferTextBuff(0, "", 0, 1), 0);
  EXPECT_EQ(xferTextBuff(0, "cc -c a.c", 0, 1), 0);
  EXPECT_EQ(ebroxClientChannel(),
            (std::vector<std::string>{"2 jobs were planned.\n", "", "cc -c a.c"}));

  ebroxClearClientChannel();
  EXPECT_TRUE(ebroxClientChannel().empty());
  EXPECT_EQ(xferTextBuff(0, "after", 0, 1), 0);
  EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{"after"});
}

TEST_F(ClientChannelTest, LengthSendsThatManyBytes) {
  // The block has no NUL at its end, so only the length bounds it: 3 keeps a, the NUL and b, and
  // leaves out c.
  const char block[] = {'a', '\0', 'b', 'c'};
  EXPECT_EQ(xferTextBuff(0, block, 3, 1), 0);
  ASSERT_EQ(ebroxClientChannel().size(), 1u);
  EXPECT_EQ(ebroxClientChannel()[0], std::string(block, 3));
}

TEST_F(ClientChannelTest, NullTextAndUnknownClientAreRefused) {
  EXPECT_EQ(xferTextBuff(0, nullptr, 0, 1), 8);
  EXPECT_EQ(xferTextBuff(1, "to nobody", 0, 1), 8);
  EXPECT_TRUE(ebroxClientChannel().empty());
}

}  // namespace
