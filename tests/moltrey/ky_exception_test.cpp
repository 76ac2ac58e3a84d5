/*
 * Checks that a KYException carries its place, message number and formatted text, the text coming
 * from the message catalog or from a formatter set for the process.
 */
#include "moltrey/ky_exception.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "draxin/error.h"
#include "ulvane/messages.h"

namespace {

void formatNoSuchView(char* buffer, std::size_t size, int32_t, va_list args) {
  std::vsnprintf(buffer, size, "There is no view type %s.", args);
}

TEST(KYExceptionTest, TheMessageComesFromTheCatalog) {
  KYException exception("ViewWalker", 2338, "Release");
  EXPECT_STREQ(exception.getPlace(), "ViewWalker");
  EXPECT_EQ(exception.getMsgNum(), 2338);
  EXPECT_STREQ(exception.getMessage(), msgGet(2338, "Release"));
}

TEST(KYExceptionTest, MessageIsFormattedWithItsArguments) {
  draxinSetMessageFormatter(formatNoSuchView);
  KYException* exception = new KYException("ViewWalker", 2338, "Release");
  // The formatter is removed before the text is read, so the message must already have been
  // formatted during construction.
  draxinSetMessageFormatter(nullptr);

  const KYException copy(*exception);
  // The copy outlives the original, so it needs a message text of its own.
  delete exception;
  EXPECT_EQ(copy.getMsgNum(), 2338);
  EXPECT_STREQ(copy.convertMsg(), "There is no view type Release.");
  EXPECT_STREQ(copy.getMessage(), "There is no view type Release.");
}

TEST(KYExceptionTest, NullPlaceIsEmpty) {
  KYException exception(nullptr, 1);
  EXPECT_STREQ(exception.getPlace(), "");
}

}  // namespace
