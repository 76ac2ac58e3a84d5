// A database on a full or read-only file system: every refusal names its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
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
  return refusal_in_child([&] { os_database::open(path.c_str(), read_only, create_mode); });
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

// SQLite's own file system with a memory of the writes not yet synced, per file: what a crash
// of the machine or of its file system may still lose. Made SQLite's default in the process
// that registers it.
class unsynced_writes {
 public:
  static void install() {
    real_ = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs shim = *real_;
    shim.zName = "unsynced-writes";
    shim.szOsFile = static_cast<int>(sizeof(tracked)) + real_->szOsFile;
    shim.xOpen = &open;
    sqlite3_vfs_register(&shim, 1);
  }
  // The files, by name, that hold writes no sync has reached.
  static std::vector<std::string> unsynced() {
    std::lock_guard<std::mutex> hold(guard());
    std::vector<std::string> names;
    for (const auto& file : dirty()) {
      if (file.second) names.push_back(file.first);
    }
    return names;
  }

 private:
  struct tracked {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name;
  };
  static sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<tracked*>(file)->real;
  }
  static void mark(sqlite3_file* file, bool unsynced) {
    std::lock_guard<std::mutex> hold(guard());
    dirty()[reinterpret_cast<tracked*>(file)->name] = unsynced;
  }

  // Only the database and its log are followed.
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) == 0) {
      return real_->xOpen(real_, name, file, flags, out);
    }
    tracked* own = reinterpret_cast<tracked*>(file);
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->name = name != nullptr ? name : "";
    const int rc = real_->xOpen(real_, name, own->real, flags, out);
    if (own->real->pMethods == nullptr) {
      own->base.pMethods = nullptr;
      return rc;
    }
    static sqlite3_io_methods methods = forwarding(own->real->pMethods);
    own->base.pMethods = &methods;
    return rc;
  }

  static sqlite3_io_methods forwarding(const sqlite3_io_methods* real) {
    static const sqlite3_io_methods* inner = real;
    sqlite3_io_methods m = *real;
    m.xClose = [](sqlite3_file* f) { return inner->xClose(real_of(f)); };
    m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return inner->xRead(real_of(f), b, n, o);
    };
    m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      mark(f, true);
      return inner->xWrite(real_of(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      mark(f, true);
      return inner->xTruncate(real_of(f), size);
    };
    m.xSync = [](sqlite3_file* f, int flags) {
      const int rc = inner->xSync(real_of(f), flags);
      if (rc == SQLITE_OK) mark(f, false);
      return rc;
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return inner->xFileSize(real_of(f), size);
    };
    m.xLock = [](sqlite3_file* f, int level) { return inner->xLock(real_of(f), level); };
    m.xUnlock = [](sqlite3_file* f, int level) { return inner->xUnlock(real_of(f), level); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return inner->xCheckReservedLock(real_of(f), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return inner->xFileControl(real_of(f), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) { return inner->xSectorSize(real_of(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
      return inner->xDeviceCharacteristics(real_of(f));
    };
    m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return inner->xShmMap(real_of(f), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return inner->xShmLock(real_of(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { inner->xShmBarrier(real_of(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int remove) { return inner->xShmUnmap(real_of(f), remove); };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
      return inner->xFetch(real_of(f), o, n, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return inner->xUnfetch(real_of(f), o, p);
    };
    return m;
  }

  static std::mutex& guard() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
  }
  static std::map<std::string, bool>& dirty() {
    static auto* files = new std::map<std::string, bool>;
    return *files;
  }
  static sqlite3_vfs* real_;
};
sqlite3_vfs* unsynced_writes::real_ = nullptr;

// The files that hold writes a crash could still lose, the log's index aside (it lives in shared
// memory, which no crash of the disk can lose), as "name; name; ".
std::string unsynced_files() {
  std::string found;
  for (const std::string& name : unsynced_writes::unsynced()) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, "-shm") != 0) found += name + "; ";
  }
  return found;
}

// What steps(db) tells of the database at path, opened in a child process with the setting
// (null: unset) that follows the writes not yet synced.
template <class Steps>
std::string in_child_following_syncs(const std::string& path, const char* setting, Steps steps) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int status = run_in_child([&] {
    if (setting != nullptr) ::setenv("OS_SYNC", setting, 1);
    unsynced_writes::install();
    const std::string found = steps(os_database::open(path.c_str(), false, 0600));
    if (::write(ends[1], found.data(), found.size()) < 0) ::_exit(2);
  });
  ::close(ends[1]);
  std::string found;
  char buffer[512];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) found.append(buffer, n);
  ::close(ends[0]);
  return status == 0 ? found : "the child failed: " + std::to_string(status);
}

// The files of a commit of one database that returned with writes a crash could still lose, as
// a process with the setting (null: unset) finds them.
std::string unsynced_after_commits(const std::string& path, const char* setting) {
  return in_child_following_syncs(path, setting, [](os_database* db) {
    std::string found;
    for (int round = 0; round < 3; ++round) {
      os_transaction* txn = os_transaction::begin();
      TNode::create(db->get_default_segment())->set_number(round);
      txn->commit();
      const std::string left = unsynced_files();
      if (!left.empty()) found += left + "after commit " + std::to_string(round) + "; ";
    }
    return found;
  });
}

// Every commit that returned is on the disk, unless the setting chose the faster mode.
TEST(DiskTest, ACommitThatReturnedHasNothingLeftUnsynced) {
  const std::string path = scratch_path("synced");
  EXPECT_EQ(unsynced_after_commits(path, nullptr), "");
  const std::string faster = unsynced_after_commits(path, "normal");
  EXPECT_NE(faster.find(path + "-wal"), std::string::npos) << faster;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// The row that registers a reader at the open and the reservation of identities for new
// objects are bookkeeping that no crash can make a commit depend on: they wait in the log for
// the next commit's sync, which takes them along.
TEST(DiskTest, BookkeepingWaitsForTheNextCommitToSyncIt) {
  const std::string path = scratch_path("bookkeeping");
  // Made, with a commit, so that the open below writes nothing but its reader's row.
  EXPECT_EQ(unsynced_after_commits(path, nullptr), "");
  const std::string found = in_child_following_syncs(path, nullptr, [](os_database* db) {
    std::string said = "open: " + unsynced_files();
    os_transaction* txn = os_transaction::begin();
    TNode::create(db->get_default_segment())->set_number(7);
    said += "| made: " + unsynced_files();
    txn->commit();
    return said + "| committed: " + unsynced_files();
  });
  const std::string wal = path + "-wal; ";
  EXPECT_EQ(found, "open: " + wal + "| made: " + wal + "| committed: ");
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// The bytes of a file, empty when it is missing.
std::string bytes_of(const std::string& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// A digest of the bytes of the database file and its log, read by another process: closing a
// descriptor of the file here would drop the locks of this process's connection.
std::string bytes_apart(const std::string& path) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int status = run_in_child([&] {
    // A digest, which fits the pipe whatever the size of the files.
    const std::string bytes = std::to_string(std::hash<std::string>()(bytes_of(path))) + "|" +
                              std::to_string(std::hash<std::string>()(bytes_of(path + "-wal")));
    if (::write(ends[1], bytes.data(), bytes.size()) < 0) ::_exit(2);
  });
  ::close(ends[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(ends[0]);
  return status == 0 ? bytes : "the child failed";
}

// Copies the log into the database file and empties it, as a connection of its own.
void checkpoint_fully(const std::string& path) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
}

void bump_counter(os_database* db) {
  os_transaction* txn = os_transaction::begin();
  TNode* counter = static_cast<TNode*>(db->find_root("counter")->get_value());
  counter->set_number(counter->number() + 1);
  txn->commit();
}

// What an outside hand does to the files of a database that a process has open, between two of
// its transactions; the next one refuses, names the cause and writes nothing.
TEST(DiskTest, FilesReplacedUnderAnOpenDatabaseStopItsWrites) {
  struct outside_hand {
    const char* name;
    std::function<void(const std::string& path, const std::string& backup)> act;
    const char* expected;
  };
  const outside_hand cases[] = {
      {"log removed",
       [](const std::string& path, const std::string&) { ::unlink((path + "-wal").c_str()); },
       "its write-ahead log"},
      {"log index removed",
       [](const std::string& path, const std::string&) { ::unlink((path + "-shm").c_str()); },
       "its log index"},
      {"backup renamed over",
       [](const std::string& path, const std::string& backup) {
         std::filesystem::copy_file(backup, path + ".restored");
         ::rename((path + ".restored").c_str(), path.c_str());
       },
       "the database file was removed or another file put in its place"},
      {"backup copied over",
       [](const std::string& path, const std::string& backup) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes_of(backup);
       },
       "the database file went back to generation"},
  };
  for (const outside_hand& hand : cases) {
    SCOPED_TRACE(hand.name);
    const std::string path = scratch_path("replaced");
    const std::string backup = path + ".backup";
    make_counter(path);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int status = run_in_child([&] {
      os_database* db = os_database::open(path.c_str());
      bump_counter(db);
      checkpoint_fully(path);
      std::filesystem::copy_file(path, backup);
      bump_counter(db);
      bump_counter(db);
      checkpoint_fully(path);
      // Reads the checkpointed file, so that only what the hand does is new to this process.
      os_transaction::begin(os_transaction::read_only)->commit();
      // Another process's hand: a descriptor of the file closed here would drop this one's locks.
      if (run_in_child([&] { hand.act(path, backup); }) != 0) std::abort();
      const std::string before = bytes_apart(path);
      std::string reports;
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          bump_counter(db);
          reports += "committed;";
        } catch (const err_objectstore& e) {
          reports += std::string(e.get_report()) + ";";
        }
      }
      if (bytes_apart(path) != before) reports += "FILES CHANGED;";
      if (::write(ends[1], reports.data(), reports.size()) < 0) std::abort();
      db->close();
    });
    ::close(ends[1]);
    std::string reports;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) reports.append(buffer, n);
    ::close(ends[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reports.find("committed"), std::string::npos) << reports;
    EXPECT_EQ(reports.find("FILES CHANGED"), std::string::npos) << reports;
    const std::string refusal = "database " + path + ": " + hand.expected;
    const size_t first = reports.find(refusal);
    EXPECT_NE(first, std::string::npos) << reports;
    EXPECT_NE(reports.find(refusal, first + 1), std::string::npos) << reports;
    EXPECT_TRUE(names(reports, "close the database and open it again")) << reports;
    for (const std::string& file : {path, backup}) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    }
  }
}

}  // namespace
