// Build time stamps: the texts they are read from (and refused), the clock, comparison and
// distance, the texts they show, and a stamp stored in the database and read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "brisel/collections.h"
#include "brisel/database.h"
#include "handler_fixture.h"
#include "objectstore/ostore.h"
#include "qzbtstamp.h"
#include "storage_roots.h"
#include "support/family.h"

namespace {

// The seven members in table order.
struct Fields {
  uint32_t year, month, dayOfMonth, hour, min, sec, random;
  // Comparing bytes is correct here because the seven members share one type and leave no padding
  // between them. A member of another size could break that.
  bool operator==(const Fields& other) const {
    return std::memcmp(this, &other, sizeof *this) == 0;
  }
};

constexpr Fields kUnset = {0, 0, 0, 0, 0, 0, 0};

Fields fieldsOf(const QZBTimeStamp& stamp) {
  return {stamp._get_year(), stamp._get_month(), stamp._get_dayOfMonth(), stamp._get_hour(),
          stamp._get_min(),  stamp._get_sec(),   stamp._get_random()};
}

// Lets a failed comparison print the fields as a readable moment instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << f.year << "/" << f.month << "/" << f.dayOfMonth << " " << f.hour << ":" << f.min
             << ":" << f.sec << " r" << f.random;
}

void setFields(QZBTimeStamp& stamp, const Fields& f) {
  stamp._set_year(f.year);
  stamp._set_month(f.month);
  stamp._set_dayOfMonth(f.dayOfMonth);
  stamp._set_hour(f.hour);
  stamp._set_min(f.min);
  stamp._set_sec(f.sec);
  stamp._set_random(f.random);
}

std::string displayOf(const QZBTimeStamp& stamp) {
  char buffer[kTimeStampDisplaySize];
  stamp.showToBuffer(buffer);
  return buffer;
}

// asString returns an array that the caller owns, so it is copied and then released with delete[].
std::string packedOf(const QZBTimeStamp& stamp) {
  char* text = stamp.asString();
  std::string result = text;
  delete[] text;
  return result;
}

// The typed parameter makes a literal 0 arrive as a number. Written directly in a constructor
// call, 0 could also be read as a null pointer.
QZBTimeStamp displayStamp(const char* text, unsigned short withRandom) {
  return QZBTimeStamp(text, withRandom);
}

// As a second argument of pointer type it selects the constructor that reads packed texts, while a
// number there selects the one for display texts.
const char* const kPackedForm = "packed";

// Seconds since 1970 of a stamp's calendar fields.
time_t clockOf(const QZBTimeStamp& stamp) {
  // struct tm counts years from 1900 and months from 0, so January 1998 becomes year 98 and month
  // 0. timegm takes the fields as UTC; mktime would shift them by the local zone.
  struct tm fields = {};
  fields.tm_year = static_cast<int>(stamp._get_year()) - 1900;
  fields.tm_mon = static_cast<int>(stamp._get_month()) - 1;
  fields.tm_mday = static_cast<int>(stamp._get_dayOfMonth());
  fields.tm_hour = static_cast<int>(stamp._get_hour());
  fields.tm_min = static_cast<int>(stamp._get_min());
  fields.tm_sec = static_cast<int>(stamp._get_sec());
  return timegm(&fields);
}

struct TextCase {
  const char* what;
  const char* text;
  Fields expected;  // kUnset for a text that names no moment
};

// A display text has 19 characters in fixed places, and anything else gives the unset stamp. The
// dates follow the calendar: 2000 has a 29 February because 400 divides it, while 1900, divisible
// by 100 only, has none.
TEST(TimeStampTexts, DisplayTextsGiveTheirMomentOrTheUnsetStamp) {
  const TextCase cases[] = {
      {"valid", "1998/01/29 10:56:34", {1998, 1, 29, 10, 56, 34, 0}},
      {"first moment", "1000/01/01 00:00:00", {1000, 1, 1, 0, 0, 0, 0}},
      {"last moment", "9999/12/31 23:59:59", {9999, 12, 31, 23, 59, 59, 0}},
      {"leap day", "2000/02/29 12:00:00", {2000, 2, 29, 12, 0, 0, 0}},
      {"null", nullptr, kUnset},
      {"empty", "", kUnset},
      {"cut short", "1998/01/29 10:56", kUnset},
      {"trailing text", "1998/01/29 10:56:34x", kUnset},
      {"trailing blank", "1998/01/29 10:56:34 ", kUnset},
      {"leading blank", " 1998/01/29 10:56:34", kUnset},
      {"other separator", "1998-01-29 10:56:34", kUnset},
      {"two-digit year", "98/01/29 10:56:34", kUnset},
      {"one-digit month", "1998/1/29 10:56:34", kUnset},
      {"sign", "1998/+1/29 10:56:34", kUnset},
      {"letter", "1998/01/29 10:56:3a", kUnset},
      {"packed form", "199801291056340000000123", kUnset},
      {"year below 1000", "0999/12/31 23:59:59", kUnset},
      {"the unset text", "0000/00/00 00:00:00", kUnset},
      {"month 0", "1998/00/29 10:56:34", kUnset},
      {"month 13", "1998/13/29 10:56:34", kUnset},
      {"day 0", "1998/01/00 10:56:34", kUnset},
      {"day 32", "1998/01/32 10:56:34", kUnset},
      {"31 April", "1998/04/31 10:56:34", kUnset},
      {"29 February of a common year", "1999/02/29 10:56:34", kUnset},
      {"29 February of 1900", "1900/02/29 10:56:34", kUnset},
      {"hour 24", "1998/01/29 24:00:00", kUnset},
      {"minute 60", "1998/01/29 10:60:34", kUnset},
      {"second 60", "1998/01/29 10:56:60", kUnset},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Read without a random number, so that all seven members can be compared with the table.
    const QZBTimeStamp plain = displayStamp(c.text, 0);
    EXPECT_EQ(fieldsOf(plain), c.expected);
    if (c.expected == kUnset) {
      // Not even a random number: the stamp is the unset one.
      EXPECT_EQ(fieldsOf(displayStamp(c.text, 1)), kUnset);
      EXPECT_EQ(fieldsOf(QZBTimeStamp(c.text)), kUnset);
      EXPECT_EQ(displayOf(plain), "0000/00/00 00:00:00");
    } else {
      // A valid text must come back from the display exactly as it was read.
      EXPECT_EQ(displayOf(plain), c.text);
    }
  }
}

// A packed text has 24 digits: four for the year, two each for month, day, hour, minute and
// second, and ten for the random number. So "199801050708090000000123" is 1998, 01, 05, 07, 08, 09
// and 123. The largest random number is 4294967295; one more no longer fits 32 bits and makes the
// whole text unset.
TEST(TimeStampTexts, PackedTextsGiveTheirMomentOrTheUnsetStamp) {
  const TextCase cases[] = {
      {"valid", "199801050708090000000123", {1998, 1, 5, 7, 8, 9, 123}},
      {"largest random", "999912312359594294967295", {9999, 12, 31, 23, 59, 59, 4294967295u}},
      {"first moment", "100001010000000000000000", {1000, 1, 1, 0, 0, 0, 0}},
      {"null", nullptr, kUnset},
      {"empty", "", kUnset},
      {"the unset text", "000000000000000000000", kUnset},
      {"random beyond 32 bits", "199801050708094294967296", kUnset},
      {"random cut short", "19980105070809000000012", kUnset},
      {"trailing digit", "1998010507080900000001234", kUnset},
      {"letter", "19980105070809000000012x", kUnset},
      {"blank", "1998010507080 0000000123", kUnset},
      {"display form", "1998/01/05 07:08:09", kUnset},
      {"year below 1000", "099912312359590000000000", kUnset},
      {"month 13", "199813050708090000000123", kUnset},
      {"30 February", "200002300708090000000123", kUnset},
      {"hour 24", "199801052408090000000123", kUnset},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    const QZBTimeStamp stamp(c.text, kPackedForm);
    EXPECT_EQ(fieldsOf(stamp), c.expected);
    if (c.expected == kUnset) {
      // Shorter than a valid text: the year 0 is written as one digit, followed by ten digits for
      // the five date and time members and ten for the random number, 21 in all. Reading it back
      // gives the unset stamp again because its length does not match.
      EXPECT_EQ(packedOf(stamp), "000000000000000000000");
    } else {
      EXPECT_EQ(packedOf(stamp), c.text);
    }
  }
}

// Two stamps of one text are told apart by their random numbers, unless asked for none.
TEST(TimeStampTexts, TheDisplayTextTakesARandomNumberUnlessAskedNot) {
  const char* text = "1998/01/29 10:56:34";
  EXPECT_NE(QZBTimeStamp(text)._get_random(), QZBTimeStamp(text)._get_random());
  // Any value but 0 asks for a random number, here 3; the one-argument constructor draws one
  // without being asked.
  EXPECT_NE(displayStamp(text, 3)._get_random(), displayStamp(text, 3)._get_random());
  EXPECT_EQ(displayStamp(text, 0)._get_random(), 0u);
}

TEST(TimeStampClock, AStampOfTheClockHoldsNowInUtcAndANewRandomNumber) {
  // The clock is read before and after, and the stamp must lie between the two. This holds even
  // when a second passes during the test, where a comparison with one reading could fail.
  const time_t before = std::time(nullptr);
  QZBTimeStamp stamp;
  const time_t after = std::time(nullptr);
  EXPECT_GE(clockOf(stamp), before);
  EXPECT_LE(clockOf(stamp), after);
  EXPECT_NE(stamp._get_random(), QZBTimeStamp()._get_random());

  // Kept as a copy, because updateTimeStamp changes the stamp in place.
  const QZBTimeStamp older = stamp;
  stamp.updateTimeStamp();
  EXPECT_GE(clockOf(stamp), clockOf(older));
  EXPECT_LE(clockOf(stamp), std::time(nullptr));
  EXPECT_NE(stamp._get_random(), older._get_random());
  // The random numbers tell the two apart even within one second.
  EXPECT_EQ(stamp != older, 1);

  stamp.zeroTimeStamp();
  EXPECT_EQ(fieldsOf(stamp), kUnset);
  EXPECT_EQ(packedOf(stamp), "000000000000000000000");
}

// The random number that a child forked now draws in the given way; -1 when it tells none.
int64_t drawnInAChild(uint32_t (*draw)()) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  // Empties the output buffers before the fork, since the child would otherwise hold a copy of the
  // pending output.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const uint32_t random = draw();
    // _exit ends the child without exit handlers or test reporting, which belong to the parent.
    _exit(write(ends[1], &random, sizeof random) == sizeof random ? 0 : 1);
  }
  // The parent has to close its writing end before it reads. Otherwise, if the child ended without
  // writing, the read would wait for ever instead of seeing the end of the pipe.
  close(ends[1]);
  uint32_t random = 0;
  const bool told = child > 0 && read(ends[0], &random, sizeof random) == sizeof random;
  close(ends[0]);
  // Collects the child, so that no ended process is left behind.
  if (child > 0) waitpid(child, nullptr, 0);
  return told ? int64_t{random} : -1;
}

struct Draw {
  const char* what;
  uint32_t (*draw)();
};

// Two dispatchers forked from one server, which stamped before, stamp their hand-outs with
// numbers of their own: equal ones would let the ticket of one hand-out pass for another's.
TEST(TimeStampClock, ProcessesForkedFromOneParentDrawRandomNumbersOfTheirOwn) {
  const Draw draws[] = {
      {"clock", [] { return QZBTimeStamp()._get_random(); }},
      {"display text", [] { return QZBTimeStamp("1998/01/29 10:56:34")._get_random(); }},
      {"updated",
       [] {
         QZBTimeStamp stamp;
         stamp.updateTimeStamp();
         return stamp._get_random();
       }},
  };
  for (const Draw& d : draws) {
    SCOPED_TRACE(d.what);
    // Draws once in the parent, so that a generator already in use is what both children inherit.
    d.draw();
    const int64_t first = drawnInAChild(d.draw);
    // The parent draws nothing between the two forks, so both children start from the same
    // inherited state. Numbers that came from that state alone would be equal.
    const int64_t second = drawnInAChild(d.draw);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    EXPECT_NE(first, second);
    // The parent's next number is compared as well, as it continues from the state that the first
    // child was given.
    EXPECT_NE(first, int64_t{d.draw()}) << "the parent's next";
  }
}

TEST(TimeStampClock, TheLocalTimeIsADisplayText) {
  char buffer[100];
  std::memset(buffer, '#', sizeof buffer);
  QZBTimeStamp::showLocalTimeToBuffer(buffer);
  // The length fits the display form, and reading the text back gives a year other than 0 only
  // when it names a real moment.
  EXPECT_EQ(std::strlen(buffer), 19u);
  EXPECT_NE(displayStamp(buffer, 0)._get_year(), 0u) << buffer;
}

TEST(TimeStampOrder, EqualityTakesEveryMemberRandomIncluded) {
  const Fields base = {1998, 1, 5, 7, 8, 9, 123};
  QZBTimeStamp stamp("199801050708090000000123", kPackedForm);
  QZBTimeStamp copy(stamp);
  EXPECT_EQ(copy == stamp, 1);
  EXPECT_EQ(copy != stamp, 0);
  // Pointers to the members let the loop change one field at a time, so a comparison that left a
  // member out would fail with exactly that one.
  uint32_t Fields::*const members[] = {&Fields::year,  &Fields::month, &Fields::dayOfMonth,
                                       &Fields::hour,  &Fields::min,   &Fields::sec,
                                       &Fields::random};
  for (uint32_t Fields::*member : members) {
    Fields changed = base;
    // The changed value need not be a real moment, as the setters take it as given. The assignment
    // at the end of each round restores the stamp for the next member.
    changed.*member += 1;
    setFields(copy, changed);
    EXPECT_EQ(copy == stamp, 0) << changed;
    EXPECT_EQ(copy != stamp, 1) << changed;
    copy = stamp;
    EXPECT_EQ(fieldsOf(copy), base);
  }
  // Assigns the stamp to itself through a const reference, which must leave all members as they
  // were.
  copy = std::as_const(copy);
  EXPECT_EQ(fieldsOf(copy), base);
}

// The difference in seconds is divided by 60 and the rest dropped: from 07:08:00 to 07:09:59 are
// 119 seconds, which give 1. From 28 February 23:59 to 1 March 00:00 are 1441 minutes in 2000,
// with the leap day between, but 1 in 2100. The largest distance, 4733542079, exceeds 32 bits and
// so needs a wider unsigned long.
TEST(TimeStampOrder, DiffGivesWholeMinutesEitherWay) {
  const struct {
    const char* earlier;
    const char* later;
    unsigned long minutes;
  } cases[] = {
      {"1998/01/05 07:08:09", "1998/01/05 07:08:09", 0},
      {"1998/01/05 07:08:00", "1998/01/05 07:08:59", 0},
      {"1998/01/05 07:08:00", "1998/01/05 07:09:00", 1},
      {"1998/01/05 07:08:00", "1998/01/05 07:09:59", 1},
      {"1998/01/05 07:08:00", "1998/01/05 07:10:00", 2},
      {"1998/01/31 23:59:00", "1998/02/01 00:01:00", 2},
      {"1999/12/31 23:59:30", "2000/01/01 00:00:30", 1},
      {"2000/02/28 23:59:00", "2000/03/01 00:00:00", 1441},
      {"2100/02/28 23:59:00", "2100/03/01 00:00:00", 1},
      {"1000/01/01 00:00:00", "9999/12/31 23:59:59", 4733542079ul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + " to " + c.later);
    // Different random numbers play no part.
    const QZBTimeStamp earlier = displayStamp(c.earlier, 1);
    const QZBTimeStamp later = displayStamp(c.later, 1);
    // Asked both ways round, because the result is unsigned and must not wrap when the other stamp
    // is the earlier one.
    EXPECT_EQ(earlier.diff(later), c.minutes);
    EXPECT_EQ(later.diff(earlier), c.minutes);
  }
}

class TimeStampTraceTest : public build_test::HandlerTest {};

// The trace shows the fields as struct tm counts them, so 1998 appears as 98 and January as month
// 0. The two stamps are two minutes apart, hence the 120 seconds.
TEST_F(TimeStampTraceTest, DiffTracesTheFieldsAndWhichStampIsLater) {
  const QZBTimeStamp earlier = displayStamp("1998/01/31 23:59:00", 0);
  const QZBTimeStamp later = displayStamp("1998/02/01 00:01:00", 0);
  catchTrace();
  earlier.diff(later);
  later.diff(earlier);
  earlier.diff(earlier);
  const std::string text = trace();
  EXPECT_NE(text.find("This=year:98,month:0,day:31,hour:23,min:59,sec:0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("TS2=year:98,month:1,day:1,hour:0,min:1,sec:0"), std::string::npos);
  // Time1 is the stamp diff is called on and Time2 its argument. The first call therefore reports
  // Time2 as greater and the second Time1; equal stamps are reported as Time1 by 0 seconds. The
  // positions must follow the order of the calls.
  const size_t second = text.find("Time2 is greater by 120 seconds");
  const size_t first = text.find("Time1 is greater by 120 seconds");
  const size_t same = text.find("Time1 is greater by 0 seconds");
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(same, std::string::npos);
  EXPECT_LT(second, first);
  EXPECT_LT(first, same);
}

TEST(TimeStampShow, ShowWritesPlainNumbers) {
  const QZBTimeStamp stamp("199801050708090000000005", kPackedForm);
  testing::internal::CaptureStdout();
  stamp.show();
  // The numbers come without leading zeros, unlike in the display and packed forms, and the random
  // number stands last.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1998-1-5.7.8.9.5\n");
}

TEST(TimeStampShow, MembersOutOfRangeNeverOverrunTheTexts) {
  QZBTimeStamp stamp(displayStamp("1998/01/05 07:08:09", 0));
  // The setters accept values that no reader would, so the texts can become longer than for a real
  // moment.
  setFields(stamp, {4294967295u, 123, 45, 6, 7, 8, 4294967295u});
  char buffer[40];
  std::memset(buffer, '#', sizeof buffer);
  stamp.showToBuffer(buffer);
  // In full the text would be "4294967295/123/45 06:07:08". It is cut after 19 characters and
  // terminated, and the byte just past the display size still holds the fill.
  EXPECT_STREQ(buffer, "4294967295/123/45 0");
  EXPECT_EQ(buffer[kTimeStampDisplaySize], '#');
  // The packed text is not cut: its members take 10, 3, 2, 2, 2, 2 and 10 characters, 31 in all,
  // so the buffer behind asString must allow for more than 24.
  EXPECT_EQ(packedOf(stamp), "4294967295123450607084294967295");
}

// A stamp of its own in a segment: created, committed and found again after a reopen.
TEST(TimeStampStore, AStoredStampComesBackFromTheDatabase) {
  const std::string family = ky_test::scratchFamily("timestamps");
  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  os_transaction::begin();
  QZCVRoot* root = QZCVRoot::get_unversionedRoot("TimeStamps", 0, nullptr);
  ASSERT_NE(root, nullptr);
  QZCVSegment* segment = root->getSegment(static_cast<int>(sizeof(QZBTimeStamp)));
  const time_t before = std::time(nullptr);
  // Creates the stamp inside the segment and sets it from the clock, which the checks against
  // before and against another random number confirm.
  QZBTimeStamp* stamp = QZBTimeStamp::_create(segment);
  ASSERT_NE(stamp, nullptr);
  EXPECT_GE(clockOf(*stamp), before);
  EXPECT_NE(stamp->_get_random(), QZBTimeStamp()._get_random());
  EXPECT_TRUE(stamp->isA("QZBTimeStamp"));
  EXPECT_STREQ(stamp->classOf(), "QZBTimeStamp");
  // Puts the stamp into the collection of the named root. Without this nothing would lead to it
  // after the reopen.
  collInsert(root->_get_value(), stamp, segment->getSegment());
  ASSERT_TRUE(ky_test::commits());

  // Changed in a later transaction through the assignment and by name.
  os_transaction::begin();
  *stamp = QZBTimeStamp("199801050708090000000123", kPackedForm);
  // set takes the value itself in the pointer argument, not an address to read from. The 456
  // replaces the 123 that the assignment just stored.
  stamp->set("random", reinterpret_cast<void*>(uintptr_t{456}));
  ASSERT_TRUE(ky_test::commits());
  // Closing and opening the family again makes sure that the stamp found below was read from the
  // database and is not the object still in memory.
  ky_test::closeDatabases();

  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  os_transaction::begin();
  QZCVRoot* found = QZCVRoot::check_unversionedRoot("TimeStamps", nullptr);
  ASSERT_NE(found, nullptr);
  // Exactly one element is required before the first one is taken and cast, since the collection
  // hands out untyped pointers.
  ASSERT_EQ(found->_get_value().cardinality(), 1);
  auto* stored = static_cast<QZBTimeStamp*>(found->_get_value().elements().front());
  EXPECT_EQ(fieldsOf(*stored), (Fields{1998, 1, 5, 7, 8, 9, 456}));
  // get returns the number in the pointer itself, the counterpart of set above.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stored->get("dayOfMonth")), 5u);
  EXPECT_EQ(packedOf(*stored), "199801050708090000000456");
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  // Comes after the loop has aborted whatever transaction is still open, so that none is left when
  // the databases close.
  ky_test::closeDatabases();
}

}  // namespace
