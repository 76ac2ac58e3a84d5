// The build error handler: its state, its collected text, the copy of the text to the build
// progress error report, its files, the build log listing and the alarm banner.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <vector>

#include "handler_fixture.h"
#include "ulvane/messages.h"
#include "ulvane/system.h"

namespace build_test {
namespace {

using ErrorHandlerTest = HandlerTest;

TEST_F(ErrorHandlerTest, ANewHandlerIsGoodAndEmpty) {
  QZBErrorHandler handler;
  EXPECT_EQ(handler.getErrorState(), 0);
  EXPECT_STREQ(handler.getMsgBuffer(), "");
}

// A warning gives 4 and a failure 8, and a lower value does not replace a higher one. The steps
// warn, fail, warn therefore give 4, 8, 8. Only reset and clear bring the state back to 0, after
// which a warning gives 4 again.
TEST_F(ErrorHandlerTest, TheStateOnlyRisesUntilResetOrClear) {
  enum Step { kWarn, kFail, kReset, kClear };
  struct Case {
    std::vector<Step> steps;
    std::vector<unsigned short> results;
  };
  const Case cases[] = {
      {{kWarn, kWarn}, {4, 4}},  {{kWarn, kFail, kWarn}, {4, 8, 8}},
      {{kFail, kFail}, {8, 8}},  {{kFail, kReset, kWarn}, {8, 0, 4}},
      {{kFail, kClear}, {8, 0}},
  };
  for (const Case& c : cases) {
    QZBErrorHandler handler;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "case of " << c.steps.size() << " steps, step " << i);
      unsigned short result = 0;
      switch (c.steps[i]) {
        case kWarn:
          result = handler.warn();
          break;
        case kFail:
          result = handler.fail();
          break;
        case kReset:
          result = handler.reset();
          break;
        case kClear:
          result = handler.clear();
          break;
      }
      EXPECT_EQ(result, c.results[i]);
      // Each call must return the state it leaves behind, so callers may use either the result or
      // getErrorState.
      EXPECT_EQ(handler.getErrorState(), result);
    }
  }
}

// The two ways back to state 0 differ in the text: reset leaves what was collected, clear drops it
// too.
TEST_F(ErrorHandlerTest, ResetKeepsTheTextAndClearEmptiesIt) {
  QZBErrorHandler handler;
  char text[] = "kept";
  handler.fail();
  handler.appendMsg(text, 0);
  EXPECT_EQ(handler.reset(), 0);
  EXPECT_STREQ(handler.getMsgBuffer(), "kept");
  EXPECT_EQ(handler.clear(), 0);
  EXPECT_STREQ(handler.getMsgBuffer(), "");
}

// The second argument of appendMsg decides whether the text is also copied to the error report.
// Both texts join in the buffer without a separator, but only the one passed with 1 is reported.
TEST_F(ErrorHandlerTest, MessagesJoinAndOnlyLoggedOnesReachTheErrorReport) {
  catchTrace();
  char a[] = "a";
  // The "%s" has to come out unchanged in the buffer, the report and the trace, which shows that a
  // message is taken as plain text and not as a format.
  char b[] = "b%s";
  pErrorHandler->appendMsg(a, 0);
  pErrorHandler->appendMsg(b, 1);
  pErrorHandler->fail();
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "ab%s");
  EXPECT_EQ(wendrelErrorReport(), std::vector<std::string>{"b%s"});
  const std::string traced = trace();
  EXPECT_NE(traced.find("appendMsg: a\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("appendMsg: b%s\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("QZBErrorHandler::fail(8)\n"), std::string::npos) << traced;
}

TEST_F(ErrorHandlerTest, AppendingTheHandlersOwnTextDoublesIt) {
  char text[] = "twice ";
  pErrorHandler->appendMsg(text, 1);
  // The source is the handler's own buffer, which the append itself extends. The text must be
  // taken before that buffer is replaced or overwritten; only then does "twice " become "twice
  // twice ". The report receives the text as passed, so its second entry is again a single "twice
  // ".
  pErrorHandler->appendMsg(pErrorHandler->getMsgBuffer(), 1);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "twice twice ");
  EXPECT_EQ(wendrelErrorReport(), (std::vector<std::string>{"twice ", "twice "}));
  // A null text adds nothing to the buffer and is no error.
  pErrorHandler->appendMsg(nullptr, 1);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "twice twice ");
}

// SetUp has already made the handler, so this second call must keep it. A new one would lose the
// collected text and leave older pointers to it behind.
TEST_F(ErrorHandlerTest, CreateErrorHandlerMakesOneHandlerOnly) {
  QZBErrorHandler* first = pErrorHandler;
  createErrorHandler();
  EXPECT_EQ(pErrorHandler, first);
}

TEST_F(ErrorHandlerTest, AsFileWritesTheTextUnchangedAndTouchesNothingElse) {
  char text[] = "line one\nline two";
  pErrorHandler->warn();
  pErrorHandler->appendMsg(text, 0);
  std::string file = path("messages");
  // Longer than the new text, so that any rest of the old content would show if the file were
  // overwritten without being emptied first.
  writeFile(file, "an older and longer text");
  // With an empty mask the mode 0600 checked below can only come from the way asFile creates the
  // file, not from the mask of the process.
  const mode_t mask = ::umask(0);
  std::string fresh = path("fresh");
  const int freshResult = pErrorHandler->asFile(&fresh[0]);
  ::umask(mask);
  EXPECT_EQ(freshResult, 0);
  struct stat status;
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(pErrorHandler->asFile(&file[0]), 0);
  EXPECT_EQ(readFile(file), text);

  std::string missingFolder = path("missing/messages");
  // The link points to the file written above. asFile must refuse it with 8 and leave the target
  // as it is, just as it refuses a folder that does not exist and a null name.
  std::string link = path("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(pErrorHandler->asFile(&missingFolder[0]), 8);
  EXPECT_EQ(pErrorHandler->asFile(&link[0]), 8);
  EXPECT_EQ(pErrorHandler->asFile(nullptr), 8);
  EXPECT_EQ(readFile(file), text);
  // The refused writes change neither state nor text: the 4 is still that of the warning at the
  // start.
  EXPECT_EQ(pErrorHandler->getErrorState(), 4);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), text);
}

TEST_F(ErrorHandlerTest, AListingGoesIntoTheBuildLogBetweenBanners) {
  catchBuildLog();
  std::string listing = path("listing");
  // Covers a short line, a line longer than one piece and a last line without an end. The 300
  // characters arrive as 255 and then 45 with the newline, each piece as an entry of its own.
  writeFile(listing, "first\n" + std::string(300, 'x') + "\nlast");
  pErrorHandler->writeFileToLog(&listing[0]);
  const std::string log = buildLog();
  const std::string lines[] = {"\nBEGIN LISTING FILE...\n", "first\n", std::string(255, 'x'),
                               std::string(45, 'x') + "\n", "last",    "\nEND LISTING FILE...\n"};
  size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts where the previous piece was found, so the order is checked as well. The
    // leading ": " ties a match to the start of an entry; without it the 45 characters would also
    // be found at the tail of a longer run.
    at = log.find(": " + line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << log;
  }
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "");
}

TEST_F(ErrorHandlerTest, AnEmptyListingGivesTheBannersOnly) {
  catchBuildLog();
  std::string listing = path("empty");
  writeFile(listing, "");
  pErrorHandler->writeFileToLog(&listing[0]);
  const std::string log = buildLog();
  const std::regex twoBanners(
      "qzberror\\.cpp:[0-9]+: \nBEGIN LISTING FILE\\.\\.\\.\n"
      "qzberror\\.cpp:[0-9]+: \nEND LISTING FILE\\.\\.\\.\n");
  // regex_match has to cover the whole log, so anything between or around the two banners fails
  // the test.
  EXPECT_TRUE(std::regex_match(log, twoBanners)) << log;
}

// The listing is opened before the first banner is written, as the empty log shows. The message
// names the file and reaches both the buffer and the error report.
TEST_F(ErrorHandlerTest, AMissingListingFailsWithMessage2056AndLogsNothing) {
  catchBuildLog();
  std::string missing = path("no-such-listing");
  pErrorHandler->writeFileToLog(&missing[0]);
  const std::string expected = msgGet(2056, missing.c_str());
  EXPECT_NE(expected.find(missing), std::string::npos);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_EQ(pErrorHandler->getMsgBuffer(), expected);
  EXPECT_EQ(wendrelErrorReport(), std::vector<std::string>{expected});
  EXPECT_EQ(buildLog(), "");
}

// Without catchBuildLog no log file comes into being, and reading the listing still counts as
// success.
TEST_F(ErrorHandlerTest, AListingIsReadThroughWhileTheBuildLogIsOff) {
  std::string listing = path("listing");
  writeFile(listing, "a\nb\n");
  pErrorHandler->writeFileToLog(&listing[0]);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_EQ(buildLog(), "<missing>");
}

// The banner goes to the system log only: one entry at level 1, with neither the state nor the
// text of the handler touched.
TEST_F(ErrorHandlerTest, PaintBombWritesOneBannerToTheSystemLog) {
  ulvane::clearSyslogRecord();
  const std::string stars(56, '*');
  pErrorHandler->QZBPaintBomb(40, 0);
  EXPECT_EQ(ulvane::syslogCount(), 1);
  EXPECT_EQ(ulvane::lastSyslogLevel(), 1);
  EXPECT_EQ(std::string(ulvane::lastSyslogText()),
            "\n" + stars + "\nUnexpected Error detected at location 40, code 0\n" + stars + "\n");
  // The smallest int is written as a difference because 2147483648 does not fit an int, so the
  // plain negative literal would have a wider type. Both numbers must appear in full with their
  // signs.
  pErrorHandler->QZBPaintBomb(-2147483647 - 1, -1);
  EXPECT_NE(
      std::string(ulvane::lastSyslogText()).find("location -2147483648, code -1\n" + stars + "\n"),
      std::string::npos);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "");
}

}  // namespace
}  // namespace build_test
