// Reading a text file line by line, temporary names and closing streams for the build side.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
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
  // Null ends the loop both at the end of the file and after a read error, so a caller who must
  // tell them apart has to look at the handler's state.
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
  // A piece holds at most 255 characters, so the line of 300 comes as 255 and then 45 with its
  // newline. The empty line is "\n" and not an end, and the last line comes without a newline
  // because the file has none there.
  const std::vector<std::string> expected = {"one\n", "\n", std::string(255, 'y'),
                                             std::string(45, 'y') + "\n", "no end"};
  EXPECT_EQ(linesOf(stream), expected);
  // Asking again after the end gives null once more and is no error, as the state 0 below
  // confirms.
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
  // The source name in front of the trace text belongs to the file that holds readLine, not to its
  // caller.
  EXPECT_NE(traced.find("qzbldobj.cpp:"), std::string::npos) << traced;
  EXPECT_NE(traced.find(": Entering: readLine\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(": Exiting: readLine\n"), std::string::npos) << traced;
}

TEST_F(ReadLineTest, AReadErrorFailsTheHandlerWithMessage2058) {
  const std::string file = path("write-only");
  // A stream opened for writing only makes the read fail at once, without needing a damaged file.
  FILE* stream = std::fopen(file.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readLine(stream), nullptr);
  // readLine clears the stream's error mark after reporting, so the failure is afterwards known
  // only from the handler.
  EXPECT_EQ(std::ferror(stream), 0);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  // The message carries the stream pointer, so the expected text is built from the same pointer.
  const std::string expected = msgGet(2058, static_cast<void*>(stream));
  EXPECT_EQ(pErrorHandler->getMsgBuffer(), expected);
  EXPECT_EQ(wendrelErrorReport(), std::vector<std::string>{expected});
  std::fclose(stream);
}

using FileNamesTest = HandlerTest;

// Each name is new, nothing stands under it, and its folder is the process's own: no other
// user may list, read or write there.
TEST_F(FileNamesTest, NamesAreNewAndLieInAPrivateFolder) {
  // A set drops duplicates, so its size of 3 at the end proves that the three names differ.
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    char* name = generateUniqueFileName();
    ASSERT_NE(name, nullptr);
    names.insert(name);
    // The function hands out a name only. Creating the file is left to the caller, who also owns
    // the name and frees it with delete[].
    EXPECT_NE(::access(name, F_OK), 0) << "nothing is created under the name";
    const std::string folder = std::string(name).substr(0, std::string(name).rfind('/'));
    struct stat status = {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, ::getuid());
    delete[] name;
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
}

// A forked child that ends the usual way runs the process's exit work too; the folder stays
// with the process that made it, and the names that parent and child give out never meet.
TEST_F(FileNamesTest, AForkedChildLeavesItsParentsFolderAlone) {
  // Asked for before the fork, so that the child inherits whatever the parent has set up for its
  // names. Without this call both would start afresh and the case would not be tested.
  std::unique_ptr<char[]> before(generateUniqueFileName());
  ASSERT_NE(before, nullptr);
  int names[2];
  ASSERT_EQ(::pipe(names), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::unique_ptr<char[]> name(generateUniqueFileName());
    const std::string text = name != nullptr ? name.get() : "";
    // The child cannot report through the parent's assertions, so it sends its name through the
    // pipe and tells by its exit status whether the write went through.
    const bool written =
        ::write(names[1], text.c_str(), text.size()) == static_cast<ssize_t>(text.size());
    std::exit(written ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  ::close(names[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child sends no terminator. The zeros and the one byte held back from read keep the
  // received text terminated.
  char got[4096] = {};
  EXPECT_GT(::read(names[0], got, sizeof got - 1), 0);
  ::close(names[0]);

  std::unique_ptr<char[]> after(generateUniqueFileName());
  ASSERT_NE(after, nullptr);
  EXPECT_STRNE(after.get(), got) << "the child's name is not the parent's next one";
  // O_EXCL fails when something already stands under the name, and the open also fails when the
  // folder is gone. Success therefore shows that the child's exit left the parent's folder in
  // place.
  const int fd = ::open(after.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << after.get();
  if (fd >= 0) ::close(fd);
  ::unlink(after.get());
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
}

TEST_F(FileNamesTest, ClosingAStreamThatCannotBeClosedFailsWithMessage2057) {
  FILE* stream = std::fopen(path("closed").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  // The open stream closes without a trace in the state; the null one afterwards raises it to 8
  // with the message.
  bCloseFile(stream);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  bCloseFile(nullptr);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_EQ(pErrorHandler->getMsgBuffer(), std::string(msgGet(2057, static_cast<void*>(nullptr))));
}

}  // namespace
}  // namespace build_test
