// Contents loaded from files and written as files: each kind read back exactly, loads that
// fail leaving the old contents, and files written without following links, mode 0600.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "bulk_fixture.h"

namespace gorvik_test {
namespace {

// The cases use sizes just under, exactly at and just over multiples of this, where splitting
// contents into chunks can go wrong.
constexpr size_t kChunk = QzvBulk::kChunkSize;

using BulkFileTest = BulkTest;

TEST_F(BulkFileTest, FilesOfEachKindComeBackExactly) {
  struct Case {
    int32_t kind;
    std::string bytes;
  };
  // Text ending in a partial chunk, no bytes, two chunks exactly, one byte short of a chunk and
  // one byte past it. The empty case follows the longest one and writes to the same out file, so
  // it also needs the earlier bytes cut off.
  const Case cases[] = {{1, textBytes(3 * kChunk + 7)},
                        {1, ""},
                        {2, binaryBytes(2 * kChunk, 8)},
                        {2, binaryBytes(kChunk - 1, 9)},
                        {4, binaryBytes(kChunk + 1, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.bytes.size() << " bytes");
    writeFile(path("in"), c.bytes);
    QzvBulk* bulk = QzvBulk::create();
    ASSERT_EQ(bulk->fromFile(path("in").c_str(), nullptr, c.kind), QZV_OK);
    EXPECT_EQ(bulk->size(), c.bytes.size());
    EXPECT_EQ(contentsOf(*bulk), c.bytes);
    ASSERT_EQ(bulk->asFile(path("out").c_str(), nullptr), QZV_OK);
    EXPECT_EQ(readFile(path("out")), c.bytes);
  }
}

TEST_F(BulkFileTest, AFailedLoadLeavesTheOldContents) {
  writeFile(path("good"), "good bytes");
  ASSERT_EQ(::symlink(path("good").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  // Two bytes past a chunk, so a load that replaced just part of the old contents would show.
  const std::string old = binaryBytes(kChunk + 2, 11);
  QzvBulk* bulk = bulkHolding(old);
  // The link leads to a file that could be loaded, so it fails just because links are refused. The
  // fifo has no writer, so an ordinary blocking open would hang here instead of returning an
  // error.
  for (const char* name : {"missing", "link", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bulk->fromFile(path(name).c_str(), nullptr, 1), QZV_OPEN_FAILED);
    EXPECT_EQ(contentsOf(*bulk), old);
  }
  // A regular file whose first read fails: the memory of this process at address 0.
  EXPECT_EQ(bulk->fromFile("/proc/self/mem", nullptr, 2), QZV_READ_FAILED);
  EXPECT_EQ(bulk->fromFile(nullptr, nullptr, 1), QZV_OPEN_FAILED);
  EXPECT_EQ(bulk->fromFile("", nullptr, 2), QZV_OPEN_FAILED);
  EXPECT_EQ(contentsOf(*bulk), old);
}

TEST_F(BulkFileTest, WrittenFilesAreNewWithMode0600AndNeverLinks) {
  QzvBulk* bulk = bulkHolding("script");
  // With no mask, the permission bits are those asFile itself asks for; a mask of 077 would make
  // even 0666 come out as 0600. The mask is put back before the ASSERT, which leaves the function
  // on failure.
  const mode_t mask = ::umask(0);
  const int result = bulk->asFile(path("new").c_str(), nullptr);
  ::umask(mask);
  ASSERT_EQ(result, QZV_OK);
  struct stat status;
  ASSERT_EQ(::stat(path("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Six bytes replace 5000, so the rest of the old file has to be cut off.
  writeFile(path("longer"), textBytes(5000));
  ASSERT_EQ(bulk->asFile(path("longer").c_str(), nullptr), QZV_OK);
  EXPECT_EQ(readFile(path("longer")), "script");

  writeFile(path("victim"), "keep me");
  ASSERT_EQ(::symlink(path("victim").c_str(), path("trap").c_str()), 0);
  EXPECT_EQ(bulk->asFile(path("trap").c_str(), nullptr), QZV_OPEN_FAILED);
  EXPECT_EQ(readFile(path("victim")), "keep me");
  EXPECT_EQ(bulk->asFile(path("no-folder/out").c_str(), nullptr), QZV_OPEN_FAILED);
}

// The write fails once the file would pass the size limit of the writing process.
TEST_F(BulkFileTest, AWriteThatFailsIsReported) {
  QzvBulk* bulk = bulkHolding(binaryBytes(3 * kChunk, 12));
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // The child alone takes the one-chunk limit, and writes three chunks. Ignoring SIGXFSZ turns the
  // signal that would kill it into a failed write, and _exit hands the result back without running
  // the parent's cleanup twice.
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {kChunk, kChunk};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(bulk->asFile(path("limited").c_str(), nullptr));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), QZV_WRITE_FAILED);
}

}  // namespace
}  // namespace gorvik_test
