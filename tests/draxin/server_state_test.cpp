/*
 * Checks the globals that carry a request's outcome: their clear starting values, the room in the
 * built-in message buffer, and that _g_msg can be pointed at a caller's buffer. The tests share
 * these globals, so those that change them restore them before ending.
 */
#include "draxin/server_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ServerStateTest, RequestStateStartsClear) {
  EXPECT_EQ(_g_rc, 0);
  EXPECT_EQ(_g_ret, 0);
  EXPECT_EQ(_g_abort_trans, 0);
  EXPECT_EQ(processIsDistBuild, 0);
  EXPECT_EQ(actionInfo.code, 0);
  EXPECT_EQ(effectiveUser.oid1, 0u);
  EXPECT_EQ(effectiveUser.oid2, 0u);
  EXPECT_EQ(effectiveUser.oid1_family, 0u);
  EXPECT_EQ(effectiveUser.oid2_family, 0u);
  ASSERT_NE(_g_msg, nullptr);
  EXPECT_STREQ(_g_msg, "");
}

TEST(ServerStateTest, OwnMessageBufferHoldsAFullSizeText) {
  const std::string longest(kGMsgSize - 1, 'm');
  // The longest text plus its NUL fills the buffer exactly, so " and more" is cut off.
  std::snprintf(_g_msg, kGMsgSize, "%s and more", longest.c_str());
  EXPECT_EQ(std::string(_g_msg), longest);
  _g_msg[0] = '\0';
}

TEST(ServerStateTest, MessagePointerCanTakeTheCallersBuffer) {
  char* own = _g_msg;
  char callers[kGMsgSize] = "earlier text";
  _g_msg = callers;
  std::snprintf(_g_msg, kGMsgSize, "message %d", 347);
  _g_rc = 347;
  _g_abort_trans = 1;
  _g_ret = _g_abort_trans;
  EXPECT_STREQ(callers, "message 347");
  EXPECT_STREQ(own, "");
  // The caller's buffer is a local, so the pointer would dangle after the test if it were not put
  // back.
  _g_msg = own;
  _g_rc = _g_ret = _g_abort_trans = 0;
}

}  // namespace
