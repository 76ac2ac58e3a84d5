// Reading a text file line by line for the build side.
#include <cstdio>
#include <string>

#include "handler_fixture.h"
#include "qzbldobj.h"
#include "ulvane/messages.h"

namespace build_test {
namespace {

using ReadLineTest = HandlerTest;

// The lines of stream as readLine gives them, every buffer released.
std::vector<std::string> linesOf(FILE* stream) {
  std::vector<std::string> lines;
  while (char* line = readLine(stream)) {
    lines.emplace_back(line);
    delete[] line;
  }
  return lines;
}

TEST_F(ReadLineTest, GivesEachLineWithItsEndAndLongLinesInPieces) {
  const std::string file = path("lines");
  writeFile(file, "one\n\n" + std::string(300, 'y') + "\nno end");
  FILE* stream = std::fopen(file.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  const std::vector<std::string> expected = {"one\n", "\n", std::string(255, 'y'),
                                             std::string(45, 'y') + "\n", "no end"};
  EXPECT_EQ(linesOf(stream), expected);
  EXPECT_EQ(readLine(stream), nullptr);
  std::fclose(stream);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "");
}

TEST_F(ReadLineTest, ReadsAndTracesThroughTheUtilitiesSource) {
  catchTrace();
  const std::string file = path("one");
  writeFile(file, "x\n");
  FILE* stream = std::fopen(file.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  linesOf(stream);
  std::fclose(stream);
  const std::string traced = trace();
  EXPECT_NE(traced.find("qzbldobj.cpp:"), std::string::npos) << traced;
  EXPECT_NE(traced.find(": Entering: readLine\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(": Exiting: readLine\n"), std::string::npos) << traced;
}

TEST_F(ReadLineTest, AReadErrorFailsTheHandlerWithMessage2058) {
  const std::string file = path("write-only");
  FILE* stream = std::fopen(file.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readLine(stream), nullptr);
  EXPECT_EQ(std::ferror(stream), 0);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  const std::string expected = msgGet(2058, static_cast<void*>(stream));
  EXPECT_EQ(pErrorHandler->getMsgBuffer(), expected);
  EXPECT_EQ(wendrelErrorReport(), std::vector<std::string>{expected});
  std::fclose(stream);
}

}  // namespace
}  // namespace build_test
