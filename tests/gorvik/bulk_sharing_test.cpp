// The kinds of contents, their users and the last user's free, their file status, new
// contents that a failed load leaves unused, and the store's temporary files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "brisel/context.h"
#include "bulk_fixture.h"
#include "gorvik/temp_file.h"
#include "objectstore/ostore.h"
#include "support/family.h"

namespace gorvik_test {
namespace {

using BulkSharingTest = BulkTest;

// Seconds are widened to 64 bits before multiplying; 1 s and 5 ns give 1000000005, so two times
// compare as single numbers.
int64_t nanosecondsOf(const struct timespec& time) {
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

// The real-time clock counts from the epoch, as st_mtim does, so the two can be compared.
int64_t nowInNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return nanosecondsOf(now);
}

TEST_F(BulkSharingTest, KindsFollowHowContentsAreMadeAndLoaded) {
  QzvBulk* base = QzvBulk::create();
  EXPECT_EQ(base->kind(), QzvBulk::kBinary);
  // The kind is not taken from the base: the base is binary, yet contents made with a base, even a
  // null one, start as text.
  QzvBulk* text = QzvBulk::create(base);
  EXPECT_EQ(text->kind(), QzvBulk::kText);
  EXPECT_EQ(QzvBulk::create(nullptr)->kind(), QzvBulk::kText);
  EXPECT_EQ(text->fromMemory(4, "text"), QZV_OK);
  EXPECT_TRUE(text->isText());

  writeFile(path("in"), "bytes");
  // Unlike fromMemory, a load from a file sets the kind, but just when it succeeds, as the failed
  // load below shows.
  ASSERT_EQ(text->fromFile(path("in").c_str(), nullptr, QzvBulk::kVessmark), QZV_OK);
  EXPECT_EQ(text->kind(), QzvBulk::kVessmark);
  EXPECT_EQ(text->fromFile(path("missing").c_str(), nullptr, QzvBulk::kText), QZV_OPEN_FAILED);
  EXPECT_EQ(text->kind(), QzvBulk::kVessmark);
  // Contents never depend on their base.
  delete base;
  EXPECT_EQ(contentsOf(*text), "bytes");
}

TEST_F(BulkSharingTest, SharedContentsGoWithTheirLastUser) {
  os_segment* segment = QZCContext::getLocalDB()->get_default_segment();
  ASSERT_TRUE(ky_test::commits());
  // The baseline is taken after a commit, before the shared contents exist, so later differences
  // come from them alone.
  const uint32_t allocations = segment->get_n_allocations();
  os_transaction::begin();
  QzvBulk* bulk = bulkHolding(textBytes(QzvBulk::kChunkSize + 1));
  EXPECT_EQ(bulk->users(), 1u);
  EXPECT_EQ(bulk->addUser(), bulk);
  EXPECT_EQ(bulk->addUser(), bulk);
  ASSERT_TRUE(ky_test::commits());

  // The user count is stored data like the bytes: the release takes it from 3 to 2, and the abort
  // brings back 3.
  os_transaction* change = os_transaction::begin();
  QzvBulk::release(bulk);
  EXPECT_EQ(bulk->users(), 2u);
  change->abort();
  os_transaction::begin();
  EXPECT_EQ(bulk->users(), 3u);

  // Two releases leave one user, and the bytes must still be whole.
  QzvBulk::release(bulk);
  QzvBulk::release(bulk);
  EXPECT_EQ(bulk->users(), 1u);
  EXPECT_EQ(contentsOf(*bulk), textBytes(QzvBulk::kChunkSize + 1));
  ASSERT_TRUE(ky_test::commits());
  // Contents of one chunk and one byte hold three allocations while a user is left. The last
  // release below gives all three back, and releasing null does nothing.
  EXPECT_EQ(segment->get_n_allocations(), allocations + 3);
  os_transaction::begin();
  QzvBulk::release(bulk);
  QzvBulk::release(nullptr);
  ASSERT_TRUE(ky_test::commits());
  EXPECT_EQ(segment->get_n_allocations(), allocations);
}

TEST_F(BulkSharingTest, TheStatusGivesTheTimeOfTheLastStore) {
  const int64_t beforeMade = nowInNanoseconds();
  QzvBulk* bulk = bulkHolding("first");
  struct stat made;
  ASSERT_EQ(bulk->getFstat(&made), QZV_OK);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(made.st_size, 5);
  EXPECT_EQ(made.st_nlink, 1u);
  // The time of storing must lie between the clock readings taken before and after it.
  EXPECT_GE(nanosecondsOf(made.st_mtim), beforeMade);
  EXPECT_LE(nanosecondsOf(made.st_mtim), nowInNanoseconds());

  // Stored again later: a failed load keeps the time, a store renews it.
  while (nowInNanoseconds() == nanosecondsOf(made.st_mtim)) {
  }
  EXPECT_EQ(bulk->fromFile(path("missing").c_str(), nullptr, 1), QZV_OPEN_FAILED);
  struct stat status;
  ASSERT_EQ(bulk->getFstat(&status), QZV_OK);
  EXPECT_EQ(nanosecondsOf(status.st_mtim), nanosecondsOf(made.st_mtim));
  ASSERT_EQ(bulk->fromMemory(7, "changed"), QZV_OK);
  ASSERT_EQ(bulk->getFstat(&status), QZV_OK);
  // Strictly later holds because the loop above waited until the clock had left the first time; on
  // a coarse clock both stores could otherwise carry the same one.
  EXPECT_GT(nanosecondsOf(status.st_mtim), nanosecondsOf(made.st_mtim));
  EXPECT_EQ(status.st_size, 7);
  EXPECT_EQ(bulk->getFstat(nullptr), QZV_BAD_ARGUMENT);
}

// What a new version of a file does: load into new contents, keep the old ones on failure.
TEST_F(BulkSharingTest, AFailedLoadIntoNewContentsLeavesNothingBehind) {
  QzvBulk* old = bulkHolding("old contents");
  ASSERT_TRUE(ky_test::commits());
  os_segment* segment = QZCContext::getLocalDB()->get_default_segment();
  // The count includes the old contents, so it comes out equal only if deleting the new ones frees
  // everything they took.
  const uint32_t allocations = segment->get_n_allocations();
  os_transaction::begin();
  QzvBulk* loaded = QzvBulk::create(old);
  ASSERT_EQ(loaded->fromFile(path("missing").c_str(), nullptr, 1), QZV_OPEN_FAILED);
  delete loaded;
  ASSERT_TRUE(ky_test::commits());
  EXPECT_EQ(segment->get_n_allocations(), allocations);
  EXPECT_EQ(contentsOf(*old), "old contents");
  EXPECT_EQ(old->users(), 1u);
}

TEST_F(BulkSharingTest, TemporaryFilesArePrivateAndGoWithTheirObject) {
  const std::string bytes = binaryBytes(3 * QzvBulk::kChunkSize, 31);
  std::string file;
  std::string folder;
  {
    // Two objects live at once to show that they share neither a file nor a folder.
    QzvTempFile first;
    QzvTempFile second;
    ASSERT_EQ(first.status(), QZV_OK);
    ASSERT_NE(first.path(), nullptr);
    EXPECT_STRNE(first.path(), second.path());
    // Copied, because the paths are needed after the object is gone.
    file = first.path();
    folder = file.substr(0, file.rfind('/'));
    struct stat status;
    // lstat looks at the name itself, so a link to a regular file would not pass.
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The start of the second path, cut to the length of the first folder, must differ from it.
    EXPECT_NE(folder, std::string(second.path()).substr(0, folder.size()));

    ASSERT_EQ(first.write(bytes.data(), bytes.size()), QZV_OK);
    // An object takes one successful write; another is refused, and the load below still finds
    // just the first bytes.
    EXPECT_EQ(first.write("x", 1), QZV_BAD_ARGUMENT);
    QzvBulk* bulk = QzvBulk::create(nullptr);
    ASSERT_EQ(bulk->fromFile(first.path(), nullptr, QzvBulk::kVessmark), QZV_OK);
    EXPECT_TRUE(contentsOf(*bulk) == bytes);
  }
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  EXPECT_NE(::access(folder.c_str(), F_OK), 0);
}

// The write fails once the file would pass the size limit of the writing process.
TEST_F(BulkSharingTest, AFailedWriteOfATemporaryFileIsReported) {
  const std::string bytes = binaryBytes(3 * QzvBulk::kChunkSize, 32);
  // Output still buffered would otherwise be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // With the signal ignored, passing the limit makes the write fail instead of ending the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {QzvBulk::kChunkSize, QzvBulk::kChunkSize};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Stays 100 when write and status disagree, so the parent sees a code other than the write
    // failure.
    int result = 100;
    {
      // The inner block ends the object's life before _exit, which runs no destructors and would
      // leave the temporary file behind.
      QzvTempFile file;
      const int written = file.write(bytes.data(), bytes.size());
      if (written == file.status()) result = written;
    }
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), QZV_WRITE_FAILED);
}

TEST_F(BulkSharingTest, TemporaryFilesNeedAWritableFolder) {
  const char* saved = std::getenv("TMPDIR");
  // The text is copied because setenv may change or move what getenv pointed to.
  const std::string kept = saved ? saved : "";
  setenv("TMPDIR", path("no-such-folder").c_str(), 1);
  // Has to be made while TMPDIR names the missing folder. The variable is restored before the
  // checks, and a TMPDIR that was unset is removed again rather than left empty.
  QzvTempFile file;
  if (saved) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(file.status(), QZV_OPEN_FAILED);
  EXPECT_EQ(file.path(), nullptr);
  // Without a file, write reports the failure to open, not a write error.
  EXPECT_EQ(file.write("x", 1), QZV_OPEN_FAILED);
}

}  // namespace
}  // namespace gorvik_test
