// A database on a full or read-only file system: every refusal names its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// A small tmpfs of its own, so that a test fills it or turns it read-only without touching
// anything else. Mounting needs privilege: without it, mounted() is false.
class small_mount {
 public:
  explicit small_mount(size_t bytes) : folder_(scratch_folder("mount")) {
    options_ = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
  }
  ~small_mount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(folder_);
  }
  small_mount(const small_mount&) = delete;
  small_mount& operator=(const small_mount&) = delete;

  bool mounted() const { return mounted_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // A filler file takes whatever space is left but about leave bytes.
  void fill(off_t leave = 0) {
    const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes that fit, block by block to a single byte.
    while (::write(fd, block.data(), 1) > 0) {
    }
    struct stat filled;
    ASSERT_EQ(::fstat(fd, &filled), 0);
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, filled.st_size - leave)), 0);
    ::close(fd);
  }
  void free_space() { std::remove(path("filler").c_str()); }
  void make_read_only() {
    ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()),
              0)
        << std::strerror(errno);
  }

 private:
  std::string folder_;
  std::string options_;
  bool mounted_ = false;
};

#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).mounted())          \
  GTEST_SKIP() << "mounting a tmpfs needs privilege: " << std::strerror(errno)

// Made and closed in a child, so that the log and its index are gone and this process has
// opened nothing.
void make_counter(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              TNode* counter = TNode::create(db->get_default_segment());
              db->create_root("counter")->set_value(counter, TNode::get_os_typespec());
              txn->commit();
              db->close();
            }),
            0);
}

// The report of opening path in a fresh process, or "opened".
std::string refusal_of_open(const std::string& path, bool read_only, int create_mode) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int status = run_in_child([&] {
    std::string report = "opened";
    try {
      os_database::open(path.c_str(), read_only, create_mode);
    } catch (const err_objectstore& e) {
      report = e.get_report();
    }
    if (::write(ends[1], report.data(), report.size()) < 0) ::_exit(2);
  });
  ::close(ends[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(ends[0]);
  return status == 0 ? report : "the child failed";
}

bool names(const std::string& report, const std::string& cause) {
  return report.find(cause) != std::string::npos;
}

TEST(DiskTest, AFullDiskIsNamedAsSuchAndNeverAsAForeignFile) {
  small_mount disk(512 * 1024);
  SKIP_UNLESS_MOUNTED(disk);
  const std::string existing = disk.path("family.db");
  make_counter(existing);
  disk.fill();
  // The log index that SQLite makes beside the file finds no room.
  const std::string opening = refusal_of_open(existing, false, 0);
  EXPECT_FALSE(names(opening, "not a database of this system")) << opening;
  EXPECT_TRUE(names(opening, "cannot be opened: ") && names(opening, "No space left on device"))
      << opening;
  const std::string creating = refusal_of_open(disk.path("new.db"), false, 0600);
  EXPECT_TRUE(names(creating, "cannot be created") &&
              (names(creating, "No space left on device") || names(creating, "disk is full")))
      << creating;
  disk.free_space();
  EXPECT_EQ(refusal_of_open(existing, false, 0), "opened");
}

// With a little room left, a creation may fail at any of its steps, the growth of the log's
// index among them; what succeeds opens.
TEST(DiskTest, CreationsOnANearlyFullDiskFailWithTheirCause) {
  small_mount disk(256 * 1024);
  SKIP_UNLESS_MOUNTED(disk);
  for (off_t leave = 0; leave <= 96 * 1024; leave += 2048) {
    SCOPED_TRACE(leave);
    disk.fill(leave);
    const std::string path = disk.path("new-" + std::to_string(leave) + ".db");
    const std::string report = refusal_of_open(path, false, 0600);
    EXPECT_TRUE(report == "opened" || names(report, "No space left on device") ||
                names(report, "disk is full"))
        << report;
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    disk.free_space();
  }
}

TEST(DiskTest, AReadOnlyFileSystemIsNamedAsSuch) {
  small_mount disk(512 * 1024);
  SKIP_UNLESS_MOUNTED(disk);
  const std::string existing = disk.path("family.db");
  make_counter(existing);
  disk.make_read_only();
  const std::string update = refusal_of_open(existing, false, 0);
  EXPECT_EQ(update,
            "database " + existing + " cannot be opened for update: the file system is read-only")
      << update;
  const std::string reading = refusal_of_open(existing, true, 0);
  EXPECT_TRUE(reading == "opened" ||
              names(reading, "cannot be opened: the file system is read-only"))
      << reading;
  const std::string creating = refusal_of_open(disk.path("new.db"), false, 0600);
  EXPECT_TRUE(names(creating, "cannot be created: Read-only file system")) << creating;
}

}  // namespace
