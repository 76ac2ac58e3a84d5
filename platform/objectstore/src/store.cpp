#include "store.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bulk.h"
#include "checkpointer.h"
#include "checksum.h"
#include "fault_points.h"
#include "image_copies.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "side_by_side.h"
#include "thread_annotations.h"
#include "varint.h"

namespace objectstore {

namespace {

const char kFormat[] = "quovara-objectstore";
// 3: every row carries a checksum. 4: an object's row is its identity and one blob, a header
// with the checksum and then the image (checksum.h); the log lists identities as varints; the
// rows of the log, the readers and the commits over several databases carry checksums too.
// 5: an entry of the log holds its checksum before its lists, so that it is read without them.
// 6: the undo data of a tentative change set lists the objects it made in one note.
// 7: large collections are stored in chunks of their own.
// 8: the checksums sum runs of bytes with XXH3.
const int64_t kFormatVersion = 8;

// Type ids are row numbers that SQLite hands out one after the other.
const int64_t kMaxTypeId = int64_t{1} << 20;

bool is_integer(sqlite3_stmt* query, int column) {
  return sqlite3_column_type(query, column) == SQLITE_INTEGER;
}

// The number of an integer column within [low, high]; false for any other column. The
// column's value is looked up once for its kind and its number: every call of SQLite's column
// interface costs about as much as the reading itself.
bool number_at(sqlite3_stmt* query, int column, int64_t low, int64_t high, int64_t& value) {
  sqlite3_value* held = sqlite3_column_value(query, column);
  if (sqlite3_value_type(held) != SQLITE_INTEGER) return false;
  value = sqlite3_value_int64(held);
  return value >= low && value <= high;
}

// The text of a text column; false for any other column (NULL among them).
bool text_at(sqlite3_stmt* query, int column, std::string& text) {
  if (sqlite3_column_type(query, column) != SQLITE_TEXT) return false;
  const unsigned char* bytes = sqlite3_column_text(query, column);
  text.assign(reinterpret_cast<const char*>(bytes),
              static_cast<size_t>(sqlite3_column_bytes(query, column)));
  return true;
}

// Hands a prepared statement back ready for its next use when the scope ends.
class statement_guard {
 public:
  explicit statement_guard(sqlite3_stmt* statement) : statement_(statement) {}
  // Every use binds all parameters anew, so resetting is enough.
  ~statement_guard() { sqlite3_reset(statement_); }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

// Row kinds in undo_new, the table of what a tentative change set inserted. A row of a made
// object has its key as the identity; the note of made objects has the identities of all the
// objects the change set made as its key, a list as the log writes one: a made object has no
// prior version to look up, and the identities of one commit take about a byte each.
enum undo_kind : int64_t { kUndoObject = 0, kUndoSegment = 1, kUndoRoot = 2, kUndoMadeObjects = 3 };

// How often a commit prunes the log, and how many generations the log keeps at most whatever
// the readers: a reader left further behind catches up by a full comparison.
const uint64_t kPruneEvery = 64;
const uint64_t kLogLimit = 1024;
// A refresh rewrites the process's row among the readers once it has moved this far.
const uint64_t kReaderSlack = 128;

// How long a connection waits for another's lock before it reports the database busy.
const int kBusyMilliseconds = 10000;

// How long a reader that cannot settle a commit itself (it may not write) waits for the
// committer or a writer to.
const auto kSettleWait = std::chrono::seconds(10);

// The start time of a process in clock ticks since boot (field 22 of its stat file), which
// tells it from a later process that got the same id; 0 when it cannot be read.
uint64_t process_start(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in parentheses may hold spaces; the fields after it do not.
  size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) fields >> field;
  uint64_t start = 0;
  fields >> start;
  return start;
}

struct process_identity {
  pid_t pid;
  uint64_t start;
};

// Looked up again in a forked child. The databases of a commit may ask at once.
process_identity this_process() {
  static std::mutex guard;
  static process_identity known{0, 0};  // under guard
  std::lock_guard<std::mutex> hold(guard);
  if (known.pid != ::getpid()) known = {::getpid(), process_start(::getpid())};
  return known;
}

bool process_alive(pid_t pid, uint64_t start) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return process_start(pid) == start;
}

uint64_t fresh_commit_id() {
  std::random_device random;
  uint64_t id = (static_cast<uint64_t>(random()) << 32 | random()) & INT64_MAX;
  return id == 0 ? 1 : id;
}

// SQLite counts the memory it takes under one lock of the whole process, on which the databases
// of a commit, written side by side, would wait at every allocation. Nothing here reads that
// count. A program that used SQLite before its first database keeps it: SQLite takes this
// setting only before its start.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// SQLite's message for the last failure of db, with the system's own word for it when the file
// system refused (a full disk, an I/O error, a read-only file system): SQLite says "disk I/O
// error" for all of them.
std::string failure_of(sqlite3* db) {
  std::string said = sqlite3_errmsg(db);
  switch (sqlite3_errcode(db) & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
      if (const int system = sqlite3_system_errno(db))
        said += std::string(": ") + std::strerror(system);
      break;
    default:
      break;
  }
  return said;
}

// Why the file at path could not be opened, as SQLite said it: a file system mounted read-only
// is named first, since SQLite then speaks of the log's index that it could not make, a file
// that does not exist.
std::string opening_failure(const std::string& path, const std::string& said) {
  struct statvfs mounted;
  if (::statvfs(path.c_str(), &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0) {
    return "the file system is read-only (" + said + ")";
  }
  return said;
}

// A commit that returned stays on the disk through a crash of the machine or of its file
// system: every commit syncs the log (SQLite's FULL). OS_SYNC=normal leaves the sync of a
// commit over one database to the next checkpoint (NORMAL), which keeps the file sound but may
// lose the last commits that returned; a commit over several databases syncs in any case.
constexpr char kFullSync[] = "PRAGMA synchronous=FULL";
constexpr char kNormalSync[] = "PRAGMA synchronous=NORMAL";

const char* sync_setting() {
  const char* setting = std::getenv("OS_SYNC");
  return setting != nullptr && std::strcmp(setting, "normal") == 0 ? kNormalSync : kFullSync;
}

bool file_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The file's own mode decides, also for a privileged process that access() would let
// through: a family database whose file was made read-only is not opened for update.
void check_access(const std::string& path, bool read_only) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw err_objectstore("database " + path + " is not a regular file");
  }
  // Creation never leaves an empty file, but an interrupted creation of an older version of
  // this program did. Another process may still be filling it, so it is not taken over.
  if (info.st_size == 0) {
    throw err_objectstore("database " + path +
                          " is an empty file, left by a creation that did not finish; remove it "
                          "to create the database anew");
  }
  const bool readable = ::access(path.c_str(), R_OK) == 0;
  bool writable = read_only || ::access(path.c_str(), W_OK) == 0;
  // Of a file system mounted read-only, the mode bits still say writable.
  const bool read_only_file_system = !writable && errno == EROFS;
  writable = writable && (read_only || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0);
  if (!readable || !writable) {
    throw err_objectstore(
        "database " + path + " cannot be opened " + (read_only ? "for reading" : "for update") +
        ": " + (read_only_file_system ? "the file system is read-only" : "permission denied"));
  }
}

// Removes a private file of a creation, with what SQLite may have left beside it.
class creation_file {
 public:
  explicit creation_file(std::string path) : path_(std::move(path)) {}
  creation_file(const creation_file&) = delete;
  creation_file& operator=(const creation_file&) = delete;
  ~creation_file() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      ::unlink((path_ + suffix).c_str());
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A link made into a folder lasts a crash only once the folder is written.
void sync_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

[[noreturn]] void refuse_creation(const std::string& path, int error) {
  throw err_objectstore("database " + path + " cannot be created: " + std::strerror(error));
}

}  // namespace

// The complete database is built in a private file beside path and then linked into place,
// which fails when the name is taken. So path never names a half-made database: a creation
// killed on the way leaves at most its private file, and of several processes creating one
// database at once, one links its file and the others open that one.
void store::create_file(const std::string& path, int create_mode) {
  std::string pattern = path + ".creating-XXXXXX";
  int fd = ::mkstemp(&pattern[0]);
  if (fd < 0) refuse_creation(path, errno);
  creation_file building(pattern);
  // The caller's mode exactly, not what the process umask leaves of it.
  if (::fchmod(fd, static_cast<mode_t>(create_mode)) != 0) {
    const int error = errno;
    ::close(fd);
    refuse_creation(path, error);
  }
  try {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(building.path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string reason = db ? failure_of(db) : "out of memory";
      sqlite3_close(db);
      throw err_objectstore("database " + path + " cannot be created: " + reason);
    }
    // Closed before fd: closing another descriptor of the file drops SQLite's locks on it.
    store schema(db, path, false);
    schema.create_schema();
    schema.run("PRAGMA journal_mode=WAL");
  } catch (const err_objectstore& e) {
    ::close(fd);
    // The statements of the schema say what failed, of the database at path.
    const std::string prefix = "database " + path + ": ";
    std::string reason = e.get_report();
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    throw err_objectstore("database " + path + " cannot be created: " + reason);
  } catch (...) {
    ::close(fd);
    throw;
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  ::close(fd);
  if (!synced) refuse_creation(path, sync_error);
  if (::link(building.path().c_str(), path.c_str()) != 0) {
    // Another process created it first: that one is opened.
    if (errno == EEXIST) return;
    refuse_creation(path, errno);
  }
  sync_folder_of(path);
}

std::unique_ptr<store> store::open(const std::string& path, bool read_only, int create_mode) {
  configure_sqlite_once();
  if (!file_exists(path)) {
    if (create_mode == 0 || read_only) {
      throw err_objectstore("database " + path + " does not exist");
    }
    create_file(path, create_mode);
  }
  check_access(path, read_only);

  sqlite3* db = nullptr;
  int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string reason = db ? opening_failure(path, failure_of(db)) : "out of memory";
    sqlite3_close(db);
    throw err_objectstore("database " + path + " cannot be opened: " + reason);
  }
  std::unique_ptr<store> opened(new store(db, path, read_only));
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  opened->check_format();
  if (!read_only) {
    opened->run("PRAGMA journal_mode=WAL");
    opened->run(opened->ordinary_sync_);
  }
  opened->note_files();
  return opened;
}

// The first read made the log and its index, so they are there unless SQLite does without them.
void store::note_files() {
  struct stat info;
  if (::stat((path_ + "-wal").c_str(), &info) == 0) log_ = {info.st_dev, info.st_ino};
  if (::stat((path_ + "-shm").c_str(), &info) == 0) log_index_ = {info.st_dev, info.st_ino};
  if (::stat(path_.c_str(), &info) == 0) {
    file_changed_ = info.st_ctim;
    file_size_ = info.st_size;
  }
}

void store::files_replaced(const std::string& what) const {
  throw err_objectstore("database " + path_ + ": " + what +
                        " since this process opened it; nothing more is written to it: close the "
                        "database and open it again");
}

void store::check_files() {
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) moved = 0;
  if (moved) files_replaced("the database file was removed or another file put in its place");
  struct stat info;
  const struct {
    const file_identity& opened;
    const char* suffix;
    const char* name;
  } companions[] = {{log_, "-wal", "write-ahead log"}, {log_index_, "-shm", "log index"}};
  for (const auto& companion : companions) {
    if (companion.opened.inode == 0) continue;
    const std::string path = path_ + companion.suffix;
    if (::stat(path.c_str(), &info) != 0 || info.st_dev != companion.opened.device ||
        info.st_ino != companion.opened.inode) {
      files_replaced(std::string("its ") + companion.name + " " + path +
                     " was removed or another file put in its place");
    }
  }
  if (::stat(path_.c_str(), &info) != 0) {
    files_replaced("the database file was removed or another file put in its place");
  }
  // Only a checkpoint writes the database file itself, and it moves no generation back; the
  // connection's cache may still hold what an outside hand wrote over.
  if (info.st_ctim.tv_sec == file_changed_.tv_sec &&
      info.st_ctim.tv_nsec == file_changed_.tv_nsec && info.st_size == file_size_) {
    return;
  }
  const uint64_t stored = generation_apart();
  if (stored < highest_generation_) {
    files_replaced("the database file went back to generation " + std::to_string(stored) +
                   " from generation " + std::to_string(highest_generation_) +
                   ", an older copy put in its place,");
  }
  file_changed_ = info.st_ctim;
  file_size_ = info.st_size;
}

// The stored generation as a connection of its own reads it, past this one's cache.
uint64_t store::generation_apart() {
  sqlite3* apart = nullptr;
  sqlite3_stmt* query = nullptr;
  int64_t stored = -1;
  if (sqlite3_open_v2(path_.c_str(), &apart, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
          SQLITE_OK &&
      sqlite3_busy_timeout(apart, kBusyMilliseconds) == SQLITE_OK &&
      sqlite3_prepare_v2(apart,
                         "SELECT max(coalesce((SELECT max(gen) FROM commits), 0),"
                         " (SELECT value FROM meta WHERE key='generation'))",
                         -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW && is_integer(query, 0)) {
    stored = sqlite3_column_int64(query, 0);
  }
  const std::string failure = apart != nullptr ? failure_of(apart) : "out of memory";
  sqlite3_finalize(query);
  sqlite3_close(apart);
  if (stored < 0) files_replaced("the database file no longer reads (" + failure + ")");
  return static_cast<uint64_t>(stored);
}

uint64_t store::seen_generation(uint64_t found) {
  if (found < highest_generation_) {
    files_replaced("the stored generation went back to " + std::to_string(found) + " from " +
                   std::to_string(highest_generation_) + ", its files replaced or cut,");
  }
  highest_generation_ = found;
  return found;
}

// Only the store of an open database has the gate: a store opened for a moment, to settle a
// commit, must not close a descriptor of a file whose fcntl locks another connection of this
// process holds.
void store::open_gate() {
  if (!read_only_ && gate_fd_ < 0) gate_fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
}

void store::checkpoint_apart() {
  if (!read_only_ && !checkpointer_)
    checkpointer_ = std::make_unique<wal_checkpointer>(db_, path_, kBusyMilliseconds);
}

store::store(sqlite3* db, std::string path, bool read_only)
    : db_(db),
      path_(std::move(path)),
      resolved_path_(path_),
      read_only_(read_only),
      ordinary_sync_(sync_setting()) {
  char resolved[PATH_MAX];
  if (::realpath(path_.c_str(), resolved) != nullptr) resolved_path_ = resolved;
}

store::~store() {
  checkpointer_.reset();
  if (registered_) {
    // Others need not keep the log for this process any more. Best effort: a row left behind
    // is dropped once the process is gone.
    sqlite3_busy_timeout(db_, 100);
    const process_identity self = this_process();
    sqlite3_stmt* drop = nullptr;
    if (sqlite3_prepare_v2(db_, "DELETE FROM readers WHERE pid=?1 AND start=?2", -1, &drop,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_int64(drop, 1, self.pid) == SQLITE_OK &&
        sqlite3_bind_int64(drop, 2, static_cast<int64_t>(self.start)) == SQLITE_OK) {
      sqlite3_step(drop);
    }
    sqlite3_finalize(drop);
  }
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
  if (gate_fd_ >= 0) ::close(gate_fd_);
}

namespace {

// A holder of the gate that hangs keeps nobody waiting for long.
const auto kGateWait = std::chrono::seconds(5);
const auto kGatePoll = std::chrono::microseconds(200);

bool lock_within_wait(int fd, int operation) {
  const auto deadline = std::chrono::steady_clock::now() + kGateWait;
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kGatePoll);
  }
  return true;
}

}  // namespace

void store::pass_gate() {
  if (gate_fd_ < 0 || gate_held_) return;
  if (lock_within_wait(gate_fd_, LOCK_SH)) ::flock(gate_fd_, LOCK_UN);
}

void store::hold_gate() {
  if (gate_fd_ >= 0 && !gate_held_) gate_held_ = lock_within_wait(gate_fd_, LOCK_EX);
}

void store::release_gate() {
  if (!gate_held_) return;
  ::flock(gate_fd_, LOCK_UN);
  gate_held_ = false;
}

void store::fail(const char* doing) {
  throw err_objectstore("database " + path_ + ": " + doing + ": " + failure_of(db_));
}

void store::run(const char* sql) {
  if (!try_run(sql)) throw err_objectstore("database " + path_ + ": " + failure_of(db_));
}

// A single statement (BEGIN, COMMIT, a pragma: those of every commit) is prepared once; a
// script goes through sqlite3_exec.
bool store::try_run(const char* sql) {
  if (std::strchr(sql, ';') != nullptr) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // Kept where sqlite3_errmsg finds it.
    sqlite3_free(message);
    return false;
  }
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
        SQLITE_OK) {
      return false;
    }
    found = statements_.emplace(sql, prepared).first;
  }
  statement_guard statement(found->second);
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

sqlite3_stmt* store::prepare(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    fail("preparing a statement");
  }
  statements_.emplace(sql, statement);
  return statement;
}

void store::create_schema() {
  run("BEGIN IMMEDIATE");
  try {
    run("CREATE TABLE meta(key TEXT PRIMARY KEY, value, checksum INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE types(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
        " fingerprint INTEGER NOT NULL, checksum INTEGER NOT NULL);"
        "CREATE TABLE segments(number INTEGER PRIMARY KEY, comment TEXT NOT NULL,"
        " checksum INTEGER NOT NULL);"
        "CREATE TABLE roots(name TEXT PRIMARY KEY, type TEXT NOT NULL, pid INTEGER NOT NULL,"
        " offset INTEGER NOT NULL, checksum INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE objects(pid INTEGER PRIMARY KEY, data BLOB NOT NULL);"
        // One row per commit naming the objects it wrote and removed, so that a process
        // catching up reads just those.
        // The checksum comes first: SQLite reaches a column behind a long list only through
        // the list's overflow pages.
        "CREATE TABLE commits(gen INTEGER PRIMARY KEY, checksum INTEGER NOT NULL,"
        " written BLOB NOT NULL, removed BLOB NOT NULL);"
        // The processes that may still need the log, and the generation each has loaded.
        "CREATE TABLE readers(pid INTEGER NOT NULL, start INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, checksum INTEGER NOT NULL, PRIMARY KEY(pid, start))"
        " WITHOUT ROWID;"
        // Commits over several databases (docs/object-database.md): the marker of a database's
        // tentative part with its undo data, and in the deciding database the commits decided. The
        // copies of prior rows keep the checksums of their tables.
        "CREATE TABLE tentative(id INTEGER PRIMARY KEY, decider TEXT NOT NULL,"
        " sole INTEGER NOT NULL, checksum INTEGER NOT NULL);"
        "CREATE TABLE decisions(id INTEGER PRIMARY KEY, checksum INTEGER NOT NULL);"
        "CREATE TABLE undo_objects AS SELECT * FROM objects WHERE 0;"
        "CREATE TABLE undo_segments AS SELECT * FROM segments WHERE 0;"
        "CREATE TABLE undo_roots AS SELECT * FROM roots WHERE 0;"
        "CREATE TABLE undo_new(kind INTEGER NOT NULL, key NOT NULL, checksum INTEGER NOT NULL);");
    {
      statement_guard segment(prepare("INSERT INTO segments VALUES(0, '', ?1)"));
      bind(segment.get(), 1, segment_checksum(0, std::string()));
      step_done(segment.get(), "creating the schema");
    }
    sqlite3_stmt* insert = prepare("INSERT INTO meta VALUES(?1, ?2, ?3)");
    auto put = [&](const char* key, auto value) {
      statement_guard guard(insert);
      bind_text(insert, 1, key);
      if constexpr (std::is_same_v<decltype(value), const char*>) {
        bind_text(insert, 2, value);
        bind(insert, 3, meta_checksum(key, std::string(value)));
      } else {
        bind(insert, 2, value);
        bind(insert, 3, meta_checksum(key, value));
      }
      step_done(insert, "creating the schema");
    };
    put("format", kFormat);
    put("version", kFormatVersion);
    put("generation", int64_t{0});
    put("pid", int64_t{1});
    put("segment", int64_t{1});
    OS_FAULT_SIGNAL(creation, SIGKILL);
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

namespace {

// The format word of a database, or why reading it failed. The first read of a file: it reads
// the schema and, for a file in WAL mode, makes the log and its index beside the file.
struct format_read {
  int rc;  // SQLITE_ROW when the word is there
  std::string word;
  std::string error;        // SQLite's message when rc says it failed
  bool unreadable = false;  // not even the schema reads: nothing is known of the file
};

// True when the schema of the file reads: a failure to prepare a statement on a table that is not
// there may also be one to read the schema at all.
bool schema_reads(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW;
}

format_read read_format(sqlite3* db) {
  format_read read{SQLITE_OK, std::string(), std::string(), false};
  sqlite3_stmt* statement = nullptr;
  read.rc =
      sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key='format'", -1, &statement, nullptr);
  if (read.rc == SQLITE_OK) read.rc = sqlite3_step(statement);
  if (read.rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text) read.word = reinterpret_cast<const char*>(text);
  } else if (read.rc != SQLITE_DONE) {
    read.error = failure_of(db);
  }
  sqlite3_finalize(statement);
  if ((read.rc & 0xff) == SQLITE_ERROR && !schema_reads(db)) {
    read.unreadable = true;
    read.error = failure_of(db);
  }
  return read;
}

}  // namespace

void store::check_format() {
  const format_read format = read_format(db_);
  switch (format.unreadable ? SQLITE_IOERR : format.rc & 0xff) {
    case SQLITE_ROW:
    case SQLITE_DONE:   // a table meta without the word
    case SQLITE_ERROR:  // no table meta: some other program's database
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      throw err_objectstore("database " + path_ + " is damaged or not a database file");
    default:
      // The file could not be read where it lies (its folder, the disk, the machine): that
      // says nothing of what it holds.
      throw err_objectstore("database " + path_ +
                            " cannot be opened: " + opening_failure(path_, format.error));
  }
  if (format.word != kFormat) {
    throw err_objectstore("database " + path_ + " is not a database of this system");
  }
  statement_guard version(prepare("SELECT value FROM meta WHERE key='version'"));
  if (sqlite3_step(version.get()) != SQLITE_ROW || !is_integer(version.get(), 0)) {
    throw err_objectstore("database " + path_ + " has no format version");
  }
  const int64_t found = sqlite3_column_int64(version.get(), 0);
  if (found != kFormatVersion) {
    throw err_objectstore("database " + path_ + " has format version " + std::to_string(found) +
                          ", which this program (format version " + std::to_string(kFormatVersion) +
                          ") cannot read");
  }
}

void store::damaged(const std::string& what) const {
  throw err_objectstore("database " + path_ + " is damaged: " + what);
}

uint64_t store::meta_number(const char* key) {
  statement_guard query(prepare("SELECT value, checksum FROM meta WHERE key=?1"));
  sqlite3_bind_text(query.get(), 1, key, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(query.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("reading the table meta");
  int64_t value = 0;
  if (rc == SQLITE_DONE || !number_at(query.get(), 0, 0, INT64_MAX, value) ||
      !is_integer(query.get(), 1) ||
      sqlite3_column_int64(query.get(), 1) != meta_checksum(key, value)) {
    damaged(std::string("its counter ") + key + " is missing or changed");
  }
  return static_cast<uint64_t>(value);
}

// A commit writes its generation as its entry in the log, which keeps the newest entry
// whatever it prunes, so that a commit writes no other row to say it. The counter in meta
// holds the generation of a log that has no entry yet.
//
// The newest entry lists every object of the last commit (a megabyte after a large one), and
// every transaction's start asks for the generation. So the entry is checked whole when it is
// first seen, and after that its number and checksum are compared with those checked: a
// changed number or checksum is an entry not seen yet, checked whole again. Its lists serve
// only a reader catching up, which checks every entry it reads.
uint64_t store::generation() {
  return seen_generation(stored_generation());
}

uint64_t store::stored_generation() {
  // One statement, so that a transaction's start, which asks this of every database, reads the
  // file in one read transaction of SQLite.
  statement_guard query(
      prepare("SELECT m.value, m.checksum, c.gen, c.checksum FROM meta AS m"
              " LEFT JOIN commits AS c ON c.gen=(SELECT max(gen) FROM commits)"
              " WHERE m.key='generation'"));
  sqlite3_stmt* q = query.get();
  const int rc = sqlite3_step(q);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("reading the generation");
  int64_t counted = 0;
  if (rc == SQLITE_DONE || !number_at(q, 0, 0, INT64_MAX, counted) || !is_integer(q, 1) ||
      sqlite3_column_int64(q, 1) != meta_checksum("generation", counted)) {
    damaged("its counter generation is missing or changed");
  }
  if (sqlite3_column_type(q, 2) == SQLITE_NULL) return static_cast<uint64_t>(counted);
  int64_t logged = 0;
  if (number_at(q, 2, 1, INT64_MAX - 1, logged) && is_integer(q, 3) &&
      static_cast<uint64_t>(logged) == checked_entry_.gen &&
      sqlite3_column_int64(q, 3) == checked_entry_.checksum) {
    return std::max(static_cast<uint64_t>(counted), static_cast<uint64_t>(logged));
  }
  return newest_entry_checked(static_cast<uint64_t>(counted));
}

// The counter and the newest entry at one read (the file may have moved on since the caller's),
// with the entry checked whole.
uint64_t store::newest_entry_checked(uint64_t counted) {
  statement_guard query(
      prepare("SELECT gen, checksum, written, removed FROM commits ORDER BY gen DESC LIMIT 1"));
  sqlite3_stmt* q = query.get();
  const int rc = sqlite3_step(q);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("reading the commit log");
  // Entries only go in a commit that also writes a newer one.
  if (rc == SQLITE_DONE) damaged("its commit log lost its newest entry");
  check_log_entry(q, 0);
  checked_entry_.gen = static_cast<uint64_t>(sqlite3_column_int64(q, 0));
  checked_entry_.checksum = sqlite3_column_int64(q, 1);
  return std::max(counted, checked_entry_.gen);
}

// The columns of a row of the objects table, as every read selects them.
#define KY_OBJECT_COLUMNS "SELECT pid, data FROM objects"

struct object_row {
  uint64_t pid;
  object_header header;
};

namespace {

// A row checked whole, handed over as store_reader::on_object takes it.
void hand_to(store_reader& reader, const object_row& row, const char* image, size_t image_size,
             const char* kept) {
  const object_header& header = row.header;
  reader.on_object(row.pid, header.segment, header.type, header.size, header.count, image,
                   image_size, kept);
}

}  // namespace

// Every column is what the layer writes, and the header's fields are in range. Of a full read,
// called on a thread that steps the rows, which also compares the checksum: with several
// stepping the rows, the thread that takes them in is the busier side.
object_row store::object_row_at(sqlite3_stmt* query, uint64_t pid_limit, const char*& image,
                                size_t& image_size) const {
  int64_t pid = 0;
  object_row row;
  size_t header_size = 0;
  const char* bad = nullptr;
  // The values are read on this thread only, while the row is the statement's current one.
  sqlite3_value* data = sqlite3_column_value(query, 1);
  if (!number_at(query, 0, 1, INT64_MAX, pid)) {
    bad = "its column pid missing, of the wrong kind or out of range";
  } else if (sqlite3_value_type(data) != SQLITE_BLOB ||
             (header_size = read_object_header(sqlite3_value_blob(data),
                                               static_cast<size_t>(sqlite3_value_bytes(data)),
                                               row.header)) == 0) {
    bad = "its column data missing, of the wrong kind or shorter than its header";
  } else if (row.header.type < 1 || row.header.type > kMaxTypeId) {
    bad = "a type id out of range";
  } else if (row.header.count < 1) {
    bad = "a count out of range";
  }
  if (bad != nullptr) {
    damaged("a row of objects (identity " + std::to_string(pid) + ") has " + bad);
  }
  if (static_cast<uint64_t>(pid) >= pid_limit) {
    damaged("object " + std::to_string(pid) + " has an identity that was never handed out");
  }
  row.pid = static_cast<uint64_t>(pid);
  image = static_cast<const char*>(sqlite3_value_blob(data)) + header_size;
  image_size = static_cast<size_t>(sqlite3_value_bytes(data)) - header_size;
  return row;
}

void store::check_intact(const object_row& row, const char* image, size_t image_size) const {
  if (!object_row_intact(row.pid, row.header, image, image_size)) {
    damaged("object " + std::to_string(row.pid) + " does not match its checksum");
  }
}

// Rows of a full read in the order SQLite steps them out, checked whole. Their images lie in the
// blocks of their stepper's image_copies.
struct row_batch {
  struct row {
    object_row object;
    const char* kept;
  };
  std::vector<row> rows;
  // The last batch of its span of identities (row_spans).
  bool span_end = false;
};

// The rows in spans of identities that the stepping connections take in turn: span k is
// stepped by connection k % steppers, and handed over in the order of the spans, which keeps
// the identity order of a read by one connection. The first and the last span are open-ended,
// so that every row is read whatever its identity: one out of range is damage to report.
struct row_spans {
  static constexpr uint64_t kFewestPids = 2 * 4096;
  // Sparse identities make wide spans, not many empty ones.
  static constexpr uint64_t kMost = 1024;

  explicit row_spans(uint64_t highest)
      : pids(std::max(kFewestPids, highest / kMost + 1)), count(highest / pids + 1) {}
  int64_t low(size_t span) const {
    return span == 0 ? INT64_MIN : static_cast<int64_t>(span * pids);
  }
  int64_t last(size_t span) const {
    return span + 1 == count ? INT64_MAX : static_cast<int64_t>((span + 1) * pids - 1);
  }

  uint64_t pids;
  size_t count;
  size_t steppers = 1;
};

// Hands batches of rows from the thread that steps the query to the one that takes them in,
// a few at a time so that a large read does not pile up in memory. A batch belongs to one side
// at a time: the one that took it from the pipe.
class row_pipe {
 public:
  static constexpr size_t kRows = 4096;
  static constexpr size_t kInFlight = 4;

  // The stepping side. Null when the taking side stopped.
  std::unique_ptr<row_batch> empty_batch() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || full_.size() < kInFlight; });
    if (stopped_) return nullptr;
    if (spare_.empty()) {
      auto made = std::make_unique<row_batch>();
      // At its full size at once, which malloc maps apart: grown in the stepping thread's arena
      // it would leave holes there that stay resident after the read.
      made->rows.reserve(kRows);
      return made;
    }
    std::unique_ptr<row_batch> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }
  void hand_over(std::unique_ptr<row_batch> batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(batch));
    changed_.notify_all();
  }
  // No more batches come; failure, when set, is what stopped the stepping.
  void close(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    failure_ = failure;
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  // The taking side. Null once every batch is taken.
  std::unique_ptr<row_batch> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    std::unique_ptr<row_batch> batch = std::move(full_.front());
    full_.pop_front();
    changed_.notify_all();
    return batch;
  }
  void recycle(std::unique_ptr<row_batch> batch) {
    batch->rows.clear();
    batch->span_end = false;
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(batch));
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<row_batch>> full_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<row_batch>> spare_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
};

void store::read_types(store_reader& reader) {
  statement_guard query(prepare("SELECT id, name, fingerprint, checksum FROM types"));
  sqlite3_stmt* q = query.get();
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    int64_t id = 0;
    std::string name;
    if (!number_at(q, 0, 1, kMaxTypeId, id) || !text_at(q, 1, name) || !is_integer(q, 2) ||
        !is_integer(q, 3)) {
      damaged("a row of types (id " + std::to_string(id) +
              ") has a column missing, of the wrong kind or out of range");
    }
    const uint64_t fingerprint = static_cast<uint64_t>(sqlite3_column_int64(q, 2));
    if (sqlite3_column_int64(q, 3) != type_checksum(id, name, fingerprint)) {
      damaged("type " + std::to_string(id) + " does not match its checksum");
    }
    type_ids_[name] = id;
    reader.on_type(id, name, fingerprint);
  }
  if (rc != SQLITE_DONE) fail("reading types");
}

void store::read_segments_and_roots(store_reader& reader, uint64_t pid_limit) {
  {
    statement_guard query(
        prepare("SELECT number, comment, checksum FROM segments ORDER BY number"));
    sqlite3_stmt* q = query.get();
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      int64_t number = 0;
      stored_segment segment;
      if (!number_at(q, 0, 0, UINT32_MAX, number) || !text_at(q, 1, segment.comment) ||
          !is_integer(q, 2)) {
        damaged("a row of segments (number " + std::to_string(number) +
                ") has a column missing, of the wrong kind or out of range");
      }
      segment.number = static_cast<uint32_t>(number);
      if (sqlite3_column_int64(q, 2) != segment_checksum(segment.number, segment.comment)) {
        damaged("segment " + std::to_string(number) + " does not match its checksum");
      }
      reader.on_segment(segment);
    }
    if (rc != SQLITE_DONE) fail("reading segments");
  }
  statement_guard query(
      prepare("SELECT name, type, pid, offset, checksum FROM roots ORDER BY name"));
  sqlite3_stmt* q = query.get();
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    stored_root root;
    int64_t pid = 0, offset = 0;
    if (!text_at(q, 0, root.name) || root.name.empty() || !text_at(q, 1, root.type) ||
        !number_at(q, 2, 0, INT64_MAX, pid) || !number_at(q, 3, 0, UINT32_MAX, offset) ||
        !is_integer(q, 4)) {
      damaged("a row of roots (" + root.name +
              ") has a column missing, of the wrong kind or out of range");
    }
    root.pid = static_cast<uint64_t>(pid);
    root.offset = static_cast<uint32_t>(offset);
    if (sqlite3_column_int64(q, 4) != root_checksum(root.name, root.type, root.pid, root.offset)) {
      damaged("root " + root.name + " does not match its checksum");
    }
    if (root.pid >= pid_limit) {
      damaged("root " + root.name + " names an identity that was never handed out");
    }
    reader.on_root(root);
  }
  if (rc != SQLITE_DONE) fail("reading roots");
}

uint64_t store::read_all(store_reader& reader) {
  return read_changes(0, reader);
}

uint64_t store::read_changes(uint64_t since, store_reader& reader) {
  // One read transaction, so that everything handed over belongs to one generation.
  begin_read();
  try {
    uint64_t as_of = generation();
    // Identities are only ever reserved from the counter: one at or above it is damage.
    const uint64_t pid_limit = meta_number("pid");
    reader.on_pid_limit(pid_limit);
    read_types(reader);
    read_segments_and_roots(reader, pid_limit);
    if (since != 0 && !log_reaches(since, as_of)) {
      reader.on_full_comparison();
      since = 0;
    }
    if (since == 0) {
      // The key's last entry: no scan.
      statement_guard highest(prepare("SELECT max(pid) FROM objects"));
      if (sqlite3_step(highest.get()) != SQLITE_ROW) fail("reading the highest identity");
      uint64_t highest_pid = 0;
      if (sqlite3_column_type(highest.get(), 0) != SQLITE_NULL) {
        const int64_t pid = sqlite3_column_int64(highest.get(), 0);
        // Checked again row by row; here before anything is sized by it.
        if (pid < 1 || static_cast<uint64_t>(pid) >= pid_limit) {
          damaged("object " + std::to_string(pid) + " has an identity that was never handed out");
        }
        highest_pid = static_cast<uint64_t>(pid);
        reader.on_highest_pid(highest_pid);
      }
      read_all_objects(highest_pid, as_of, pid_limit, reader);
    } else {
      std::vector<uint64_t> written, removed;
      changed_since(since, written, removed);
      if (!written.empty())
        reader.on_highest_pid(*std::max_element(written.begin(), written.end()));
      sqlite3_stmt* one = prepare(KY_OBJECT_COLUMNS " WHERE pid=?1");
      for (uint64_t pid : written) read_logged_object(one, pid, pid_limit, reader);
      for (uint64_t pid : removed) reader.on_removed_object(pid);
    }
    run("COMMIT");
    // A read of everything stepped the whole table through the page cache, which is left full
    // of pages that the reads of changes after it rarely want again: it gives them back.
    if (since == 0) sqlite3_db_release_memory(db_);
    return as_of;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The log names only objects that the generation it reaches holds: a row missing, or one that
// reads as another object, is damage (a redirected cell of a page, for one).
void store::read_logged_object(sqlite3_stmt* one, uint64_t pid, uint64_t pid_limit,
                               store_reader& reader) {
  statement_guard guard(one);
  bind_pid(one, 1, pid);
  const int rc = sqlite3_step(one);
  if (rc == SQLITE_DONE) {
    damaged("object " + std::to_string(pid) + " is logged as written but has no row");
  }
  if (rc != SQLITE_ROW) fail("reading objects");
  const char* image;
  size_t image_size;
  const object_row row = object_row_at(one, pid_limit, image, image_size);
  if (row.pid != pid) {
    damaged("the row of object " + std::to_string(pid) + " reads as object " +
            std::to_string(row.pid));
  }
  check_intact(row, image, image_size);
  hand_to(reader, row, image, image_size, nullptr);
}

namespace {

// Below this many spans of identities a read steps them on one connection.
constexpr size_t kSpansApart = 8;
// Of a large read, three stepping the rows (with their checksums and the copies of their
// images) keep ahead of the reader, which places the objects: more would wait for it.
constexpr size_t kMostSteppers = 3;

// A connection of its own for one more thread to step rows on, in a read transaction begun at
// the generation of the store's own (the only way two connections are known to read one
// state: every commit raises the generation). Closing it ends the transaction.
class stepping_connection {
 public:
  stepping_connection(const std::string& path, uint64_t generation) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_busy_timeout(db_, kBusyMilliseconds) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return;
    }
    sqlite3_stmt* query = nullptr;
    // The first read starts the transaction's snapshot.
    if (sqlite3_prepare_v2(db_,
                           "SELECT max(coalesce((SELECT max(gen) FROM commits), 0),"
                           " (SELECT value FROM meta WHERE key='generation'))",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW && is_integer(query, 0) &&
        static_cast<uint64_t>(sqlite3_column_int64(query, 0)) == generation) {
      sqlite3_finalize(query);
      query = nullptr;
      if (sqlite3_prepare_v2(db_, KY_OBJECT_COLUMNS " WHERE pid BETWEEN ?1 AND ?2 ORDER BY pid", -1,
                             &query, nullptr) == SQLITE_OK) {
        rows_ = query;
        return;
      }
    }
    sqlite3_finalize(query);
  }
  ~stepping_connection() {
    sqlite3_finalize(rows_);
    sqlite3_close(db_);
  }
  stepping_connection(const stepping_connection&) = delete;
  stepping_connection& operator=(const stepping_connection&) = delete;

  // Null when the connection could not be opened at the generation.
  sqlite3_stmt* rows() const { return rows_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* rows_ = nullptr;
};

}  // namespace

// SQLite steps the rows out on threads of their own while the reader takes in those before.
// Of a large read stepping is the larger part: other connections that read the same
// generation step spans of their own beside the store's. When one of them finds the file moved
// on, this connection steps every span. A connection is used by one thread at a time: this one
// waits until the stepping is over.
void store::read_all_objects(uint64_t highest, uint64_t generation, uint64_t pid_limit,
                             store_reader& reader) {
  row_spans spans(highest);
  std::vector<std::unique_ptr<stepping_connection>> apart;
  if (spans.count >= kSpansApart) {
    OS_FAULT_SIGNAL(stepping_apart, SIGSTOP);
    const size_t wanted = std::min(open_threads(), kMostSteppers);
    while (apart.size() + 1 < wanted) {
      apart.push_back(std::make_unique<stepping_connection>(path_, generation));
      if (apart.back()->rows() == nullptr) {
        apart.clear();
        break;
      }
    }
  }
  std::vector<sqlite3_stmt*> queries{
      prepare(KY_OBJECT_COLUMNS " WHERE pid BETWEEN ?1 AND ?2 ORDER BY pid")};
  statement_guard guard(queries.front());
  for (const auto& connection : apart) queries.push_back(connection->rows());
  spans.steppers = queries.size();
  // Each stepper's own until it is joined, then the reader's to take over.
  std::vector<image_copies> kept(spans.steppers);
  std::vector<row_pipe> pipes(spans.steppers);
  std::vector<std::thread> steppers;
  auto stop_stepping = [&pipes, &steppers] {
    for (row_pipe& pipe : pipes) pipe.stop();
    for (std::thread& stepper : steppers) {
      if (stepper.joinable()) stepper.join();
    }
  };
  try {
    for (size_t k = 0; k < spans.steppers; ++k) {
      steppers.emplace_back([this, &queries, &pipes, &kept, spans, k, pid_limit] {
        huge_page_scope huge_pages;
        step_rows(queries[k], spans, k, pid_limit, pipes[k], kept[k]);
      });
    }
    for (size_t span = 0; span < spans.count; ++span) {
      row_pipe& pipe = pipes[span % spans.steppers];
      if (take_span(pipe, reader)) continue;
      // Its stepper failed, the first to in the order of the spans: the failure a read on one
      // connection raises.
      stop_stepping();
      std::rethrow_exception(pipe.failure());
    }
  } catch (...) {
    stop_stepping();
    throw;
  }
  stop_stepping();
  for (image_copies& images : kept) reader.on_kept_images(images);
}

bool store::take_span(row_pipe& pipe, store_reader& reader) {
  while (std::unique_ptr<row_batch> batch = pipe.next()) {
    for (const row_batch::row& row : batch->rows) {
      hand_to(reader, row.object, image_copies::data_of(row.kept), image_copies::size_of(row.kept),
              row.kept);
    }
    const bool end = batch->span_end;
    pipe.recycle(std::move(batch));
    if (end) return true;
  }
  return false;
}

void store::step_rows(sqlite3_stmt* query, const row_spans& spans, size_t first, uint64_t pid_limit,
                      row_pipe& pipe, image_copies& kept) const {
  std::unique_ptr<row_batch> batch;
  std::exception_ptr failure;
  try {
    batch = pipe.empty_batch();
    uint64_t previous = 0;
    for (size_t span = first; batch && span < spans.count; span += spans.steppers) {
      statement_guard guard(query);
      const int64_t low = spans.low(span), last = spans.last(span);
      sqlite3_bind_int64(query, 1, low);
      sqlite3_bind_int64(query, 2, last);
      int rc = SQLITE_ROW;
      while (batch && (rc = sqlite3_step(query)) == SQLITE_ROW) {
        const char* image;
        size_t image_size;
        const object_row row = object_row_at(query, pid_limit, image, image_size);
        // The key is unique and read in its order, so identities rise strictly within the span;
        // one that does not comes from a damaged page, which steps one row twice and another
        // never.
        const auto pid = static_cast<int64_t>(row.pid);
        if (row.pid <= previous || pid < low || pid > last) {
          damaged("object " + std::to_string(row.pid) + " is read after object " +
                  std::to_string(previous) + ": its table is out of order");
        }
        previous = row.pid;
        check_intact(row, image, image_size);
        batch->rows.push_back({row, kept.keep(image, image_size)});
        if (batch->rows.size() < row_pipe::kRows) continue;
        pipe.hand_over(std::move(batch));
        batch = pipe.empty_batch();
      }
      if (!batch) break;
      if (rc != SQLITE_DONE) {
        throw err_objectstore("database " + path_ +
                              ": reading objects: " + failure_of(sqlite3_db_handle(query)));
      }
      batch->span_end = true;
      pipe.hand_over(std::move(batch));
      batch = pipe.empty_batch();
    }
  } catch (...) {
    failure = std::current_exception();
    // The rows before the failed one go first: a damage that the reader finds in one of them
    // comes first in the order read, and is the one raised.
    if (batch && !batch->rows.empty()) {
      try {
        pipe.hand_over(std::move(batch));
      } catch (...) {
        // Without memory to hand them over the failure goes alone.
      }
    }
  }
  pipe.close(failure);
}

namespace {

// A list of identities in the log: each as its distance from the one before (from 0 for the
// first), zigzag-encoded so that a step back stays short, in a base-128 varint. Identities of
// one commit mostly lie close together, so most take a byte.
void append_pids(std::string& out, const std::vector<uint64_t>& pids) {
  uint64_t before = 0;
  for (uint64_t pid : pids) {
    const int64_t step = static_cast<int64_t>(pid - before);
    append_varint(out, (static_cast<uint64_t>(step) << 1) ^ static_cast<uint64_t>(step >> 63));
    before = pid;
  }
}

// False when the list ends inside an identity or one runs longer than a 64-bit number.
template <class Visit>
bool each_pid(const void* data, int size, Visit visit) {
  const unsigned char* at = static_cast<const unsigned char*>(data);
  const unsigned char* end = at + (size > 0 ? size : 0);
  uint64_t before = 0;
  while (at < end) {
    uint64_t zigzag = 0;
    if (decode_varint(at, end, 64, varint_excess::drop, zigzag) != varint_read::ok) return false;
    before += (zigzag >> 1) ^ (~(zigzag & 1) + 1);
    visit(before);
  }
  return true;
}

}  // namespace

void store::check_log_entry(sqlite3_stmt* query, int first) const {
  int64_t gen = 0;
  if (!number_at(query, first, 1, INT64_MAX - 1, gen) || !is_integer(query, first + 1) ||
      sqlite3_column_type(query, first + 2) != SQLITE_BLOB ||
      sqlite3_column_type(query, first + 3) != SQLITE_BLOB) {
    damaged("an entry of its commit log has a column missing, of the wrong kind or out of range");
  }
  const int64_t sum =
      commit_checksum(static_cast<uint64_t>(gen), sqlite3_column_blob(query, first + 2),
                      static_cast<size_t>(sqlite3_column_bytes(query, first + 2)),
                      sqlite3_column_blob(query, first + 3),
                      static_cast<size_t>(sqlite3_column_bytes(query, first + 3)));
  if (sqlite3_column_int64(query, first + 1) != sum) {
    damaged("entry " + std::to_string(gen) + " of its commit log does not match its checksum");
  }
}

void store::changed_since(uint64_t since, std::vector<uint64_t>& written,
                          std::vector<uint64_t>& removed) {
  // Later commits win: an object written and then removed is removed, and the other way round.
  std::unordered_map<uint64_t, bool> alive;
  statement_guard query(
      prepare("SELECT gen, checksum, written, removed FROM commits WHERE gen > ?1 ORDER BY gen"));
  sqlite3_stmt* q = query.get();
  sqlite3_bind_int64(q, 1, static_cast<int64_t>(since));
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    check_log_entry(q, 0);
    if (!each_pid(sqlite3_column_blob(q, 2), sqlite3_column_bytes(q, 2),
                  [&](uint64_t pid) { alive[pid] = true; }) ||
        !each_pid(sqlite3_column_blob(q, 3), sqlite3_column_bytes(q, 3),
                  [&](uint64_t pid) { alive[pid] = false; })) {
      damaged("an entry of its commit log ends inside an identity");
    }
  }
  if (rc != SQLITE_DONE) fail("reading the commit log");
  for (const auto& entry : alive) (entry.second ? written : removed).push_back(entry.first);
}

// Every generation writes its entry and pruning takes the oldest ones, so the entries left are
// those after some generation: they reach since when the one right after it is among them.
bool store::log_reaches(uint64_t since, uint64_t as_of) {
  if (since == as_of) return true;
  if (since > as_of) return false;
  statement_guard oldest(prepare("SELECT min(gen) FROM commits"));
  if (sqlite3_step(oldest.get()) != SQLITE_ROW) fail("reading the commit log");
  return sqlite3_column_type(oldest.get(), 0) != SQLITE_NULL &&
         static_cast<uint64_t>(sqlite3_column_int64(oldest.get(), 0)) <= since + 1;
}

int64_t store::type_id(const char* name, uint64_t fingerprint,
                       std::map<std::string, int64_t>& added) {
  auto by_pointer = type_ids_by_name_pointer_.find(name);
  if (by_pointer != type_ids_by_name_pointer_.end()) return by_pointer->second;
  auto known = type_ids_.find(name);
  if (known != type_ids_.end()) {
    type_ids_by_name_pointer_.emplace(name, known->second);
    return known->second;
  }
  auto fresh = added.find(name);
  if (fresh != added.end()) return fresh->second;
  // The write holds the file's lock, so the next number stays free until the commit.
  int64_t id = 1;
  {
    statement_guard highest(prepare("SELECT max(id) FROM types"));
    if (sqlite3_step(highest.get()) != SQLITE_ROW) fail("recording a type");
    if (is_integer(highest.get(), 0)) id = sqlite3_column_int64(highest.get(), 0) + 1;
  }
  if (id > kMaxTypeId) damaged("it describes too many classes");
  statement_guard insert(prepare("INSERT INTO types VALUES(?1, ?2, ?3, ?4)"));
  bind(insert.get(), 1, id);
  bind_text(insert.get(), 2, name);
  bind(insert.get(), 3, static_cast<int64_t>(fingerprint));
  bind(insert.get(), 4, type_checksum(id, name, fingerprint));
  step_done(insert.get(), "recording a type");
  added.emplace(name, id);
  return id;
}

void store::bind(sqlite3_stmt* statement, int index, int64_t value) {
  if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) fail("binding a number");
}

void store::bind_pid(sqlite3_stmt* statement, int index, uint64_t pid) {
  if (pid > static_cast<uint64_t>(INT64_MAX)) {
    throw err_objectstore("database " + path_ + ": identity " + std::to_string(pid) +
                          " is too large to be stored");
  }
  bind(statement, index, static_cast<int64_t>(pid));
}

void store::bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    throw err_objectstore("database " + path_ + ": a name of " + std::to_string(text.size()) +
                          " bytes is too long to be stored");
  }
  if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail("binding a text");
  }
}

void store::bind_blob(sqlite3_stmt* statement, int index, const void* data, size_t size,
                      const char* what) {
  if (size > static_cast<size_t>(INT_MAX)) {
    throw err_objectstore("database " + path_ + ": " + what + " of " + std::to_string(size) +
                          " bytes is too large to be stored");
  }
  // SQLite takes a null pointer for a null value, not an empty one.
  if (sqlite3_bind_blob(statement, index, size == 0 ? "" : data, static_cast<int>(size),
                        SQLITE_STATIC) != SQLITE_OK) {
    fail("binding a value");
  }
}

void store::step_done(sqlite3_stmt* statement, const char* doing) {
  if (os_fault::take(os_fault::sqlite_write)) {
    throw err_objectstore("database " + path_ + ": " + doing + ": write failed (injected)");
  }
  if (sqlite3_step(statement) != SQLITE_DONE) fail(doing);
}

uint64_t store::write(const change_set& changes, uint64_t expected) {
  begin_write(expected, false);
  try {
    const uint64_t next = stage(changes, nullptr);
    if (os_fault::take(os_fault::commit)) {
      throw err_objectstore("database " + path_ + ": the commit could not be written (injected)");
    }
    end_write();
    return next;
  } catch (...) {
    abandon_write();
    throw;
  }
}

void store::commit(std::vector<commit_part>& parts) {
  if (parts.size() == 1) {
    parts[0].written = parts[0].target->write(*parts[0].changes, parts[0].expected);
  } else if (parts.size() > 1) {
    commit_together(parts);
  }
}

void store::commit_together(std::vector<commit_part>& parts) {
  std::sort(parts.begin(), parts.end(), [](const commit_part& a, const commit_part& b) {
    return a.target->resolved_path_ < b.target->resolved_path_;
  });
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].target->resolved_path_ == parts[i - 1].target->resolved_path_) {
      throw err_objectstore("databases " + parts[i - 1].target->path_ + " and " +
                            parts[i].target->path_ + " are one file");
    }
  }
  store* decider = parts.back().target;
  const size_t others = parts.size() - 1;
  // The markers name the deciding database by its file name alone, so that a family moved or
  // copied as a whole settles within itself.
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(decider->resolved_path_).parent_path();
  for (const commit_part& part : parts) {
    if (fs::path(part.target->resolved_path_).parent_path() != folder) {
      throw err_objectstore("databases " + part.target->path_ + " and " + decider->path_ +
                            " cannot be changed in one transaction: they lie in different "
                            "folders");
    }
  }
  tentative marker;
  marker.id = fresh_commit_id();
  marker.decider = fs::path(decider->resolved_path_).filename().string();
  marker.sole = others == 1;

  size_t begun = 0;
  try {
    for (commit_part& part : parts) {
      part.target->begin_write(part.expected, true);
      ++begun;
    }
    stage_all(parts, decider, marker);
  } catch (...) {
    for (size_t i = 0; i < begun; ++i) parts[i].target->abandon_write();
    throw;
  }

  size_t committed = 0;
  std::exception_ptr failure;
  try {
    for (; committed < others; ++committed) parts[committed].target->end_write();
    OS_FAULT_SIGNAL(between_databases, SIGSTOP);
    if (os_fault::take(os_fault::commit)) {
      throw err_objectstore("database " + decider->path_ +
                            ": the commit could not be written (injected)");
    }
    decider->end_write();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    for (size_t i = committed; i < parts.size(); ++i) parts[i].target->abandon_write();
    bool decided = false;
    // A commit that reports a failure may still have reached the file.
    if (committed == others) {
      try {
        decided = decider->holds_decision(marker.id);
      } catch (const err_objectstore&) {
      }
    }
    if (!decided) {
      for (size_t i = 0; i < committed; ++i) {
        try {
          parts[i].target->settle(marker);
        } catch (const err_objectstore&) {
          // Left to whoever next reads or writes the database: no decision, so it rolls back.
        }
      }
      std::rethrow_exception(failure);
    }
  }

  OS_FAULT_SIGNAL(before_settling, SIGSTOP);
  // The commit stands from here on: what fails now only leaves work for whoever comes next.
  bool cleared = true;
  for (size_t i = 0; i < others; ++i) {
    try {
      parts[i].target->clear_own_marker(marker.id);
    } catch (const err_objectstore&) {
      cleared = false;
    }
  }
  // A marker left in place still needs the decision.
  if (!cleared) return;
  try {
    decider->forget_decision(marker.id);
  } catch (const err_objectstore&) {
  }
}

// Each database has a file and a connection of its own, so the rows of a large commit go into
// them side by side: staging is most of such a commit. The databases commit one after the
// other, each synced before the next, and the rows of a large commit were mostly written to
// their logs already while staging: each staging thread syncs its log as it ends, so that those
// syncs overlap one another and the staging still going on, and the commits' own syncs find
// little left to do.
void store::stage_all(std::vector<commit_part>& parts, const store* decider,
                      const tentative& marker) {
  size_t objects = 0;
  for (const commit_part& part : parts) objects += part.changes->object_count();
  const auto stage_part = [&](size_t i) {
    share mine;
    mine.id = marker.id;
    mine.deciding = parts[i].target == decider;
    if (!mine.deciding) mine.marker = marker;
    for (const commit_part& other : parts) {
      if (mine.deciding && other.target != decider)
        mine.others.push_back(other.target->file_name());
    }
    parts[i].written = parts[i].target->stage(*parts[i].changes, &mine);
  };
  if (objects >= kObjectsStagedApart) {
    run_side_by_side(parts.size(), [&](size_t i) {
      stage_part(i);
      parts[i].target->sync_log_so_far();
    });
  } else {
    for (size_t i = 0; i < parts.size(); ++i) stage_part(i);
  }
}

void store::sync_log_so_far() {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return;
  }
  // A failed sync is not passed over: the file system may report a lost write only once, and
  // the commit's own sync would then find nothing wrong.
  const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) {
    throw err_objectstore("database " + path_ + ": syncing the log: " + sqlite3_errstr(rc));
  }
}

// SQLite's wait for a lock is not fair: other processes that commit over and over can keep a
// commit from the write lock for the whole wait. The commit has then lost to them as it loses a
// conflict, and restarts: a process that keeps losing holds back the others at its third
// restart (os_run_transaction).
void store::begin_immediate() {
  if (try_run("BEGIN IMMEDIATE")) return;
  if ((sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY) {
    throw err_restartable("database " + path_ +
                          " stayed locked by other writers: " + failure_of(db_));
  }
  throw err_objectstore("database " + path_ + ": " + failure_of(db_));
}

void store::begin_write(uint64_t expected, bool durable) {
  if (read_only_) throw err_objectstore("database " + path_ + " is open for reading only");
  // A commit over several databases has each of them on the disk before the next one goes:
  // a power loss must not keep a decision whose tentative part is lost.
  if (durable) set_synchronous(true);
  durable_write_ = durable;
  try {
    for (;;) {
      begin_immediate();
      writing_ = true;
      tentative marker;
      if (!find_tentative(marker)) break;
      run("ROLLBACK");
      writing_ = false;
      settle(marker);
    }
    write_generation_ = generation();
    if (write_generation_ != expected) {
      throw err_restartable("database " + path_ + " was changed by another process");
    }
  } catch (...) {
    abandon_write();
    throw;
  }
  added_types_.clear();
}

uint64_t store::stage(const change_set& changes, const share* part) {
  const uint64_t next = write_generation_ + 1;
  const bool keep_undo = part != nullptr && !part->deciding;
  std::vector<uint64_t> written;
  write_objects(changes, keep_undo, written);
  log_commit(next, written, changes.removed_objects);
  write_segments_and_roots(changes, keep_undo);
  if (part != nullptr && part->deciding) {
    statement_guard decide(prepare("INSERT INTO decisions VALUES(?1, ?2)"));
    bind(decide.get(), 1, static_cast<int64_t>(part->id));
    bind(decide.get(), 2, decision_checksum(static_cast<int64_t>(part->id)));
    step_done(decide.get(), "recording the decision of a commit over several databases");
    for (const std::string& other : part->others) record_commit_with(other, part->id);
  } else if (part != nullptr) {
    statement_guard mark(prepare("INSERT INTO tentative VALUES(?1, ?2, ?3, ?4)"));
    const int64_t id = static_cast<int64_t>(part->id);
    const int64_t sole = part->marker.sole ? 1 : 0;
    bind(mark.get(), 1, id);
    bind_text(mark.get(), 2, part->marker.decider);
    bind(mark.get(), 3, sole);
    bind(mark.get(), 4, tentative_checksum(id, part->marker.decider, sole));
    step_done(mark.get(), "marking a commit over several databases");
  }
  // The row may lag a little: that keeps only a few more entries of the log.
  reader_row_staged_ = !read_only_ && (!registered_ || next >= reader_generation_ + kReaderSlack);
  if (reader_row_staged_) keep_reader_row(next);
  if (next % kPruneEvery == 0) prune_log(next);
  return next;
}

void store::keep_prior(const char* copy_sql, int64_t kind, int64_t key) {
  {
    statement_guard copy(prepare(copy_sql));
    bind(copy.get(), 1, key);
    step_done(copy.get(), "keeping undo data");
  }
  if (sqlite3_changes(db_) != 0) return;
  statement_guard note(prepare("INSERT INTO undo_new VALUES(?1, ?2, ?3)"));
  bind(note.get(), 1, kind);
  bind(note.get(), 2, key);
  bind(note.get(), 3, undo_note_checksum(kind, key));
  step_done(note.get(), "keeping undo data");
}

void store::keep_prior_root(const std::string& name) {
  {
    statement_guard copy(prepare("INSERT INTO undo_roots SELECT * FROM roots WHERE name=?1"));
    bind_text(copy.get(), 1, name);
    step_done(copy.get(), "keeping undo data");
  }
  if (sqlite3_changes(db_) != 0) return;
  statement_guard note(prepare("INSERT INTO undo_new VALUES(?1, ?2, ?3)"));
  bind(note.get(), 1, kUndoRoot);
  bind_text(note.get(), 2, name);
  bind(note.get(), 3, undo_note_checksum(kUndoRoot, name));
  step_done(note.get(), "keeping undo data");
}

namespace {

// Starts the disk on the log's pages written so far, without waiting for them, every so many
// rows: SQLite writes most rows of a large commit to the log before the commit, whose sync then
// finds little left to write. Through a descriptor of its own, which claims nothing about what
// reached the disk: a failed write-out is still reported to the connection's own sync. SQLite
// locks the database and its log index, never the log, so closing it drops no lock.
class log_writeback {
 public:
  explicit log_writeback(sqlite3* db) : db_(db) {}
  ~log_writeback() {
    if (fd_ >= 0) ::close(fd_);
  }
  log_writeback(const log_writeback&) = delete;
  log_writeback& operator=(const log_writeback&) = delete;

  void row_written() {
    if (++rows_ % kRowsPerStart != 0) return;
    if (!opened_) open_log();
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  // A few megabytes of rows: enough to keep the disk busy, few enough calls to cost nothing.
  static constexpr uint64_t kRowsPerStart = 16384;

  void open_log() {
    opened_ = true;
    const char* log = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
    if (log != nullptr) fd_ = ::open(log, O_RDONLY | O_CLOEXEC);
  }

  sqlite3* const db_;
  int fd_ = -1;
  bool opened_ = false;
  uint64_t rows_ = 0;
};

constexpr char kKeepObjectSql[] = "INSERT INTO undo_objects SELECT * FROM objects WHERE pid=?1";

// A statement costs SQLite about as much to run as a row costs to insert: the rows of new
// objects go in this many to a statement.
constexpr size_t kRowsPerInsert = 32;

constexpr char kInsertRowSql[] = "INSERT INTO objects VALUES(?1, ?2)";

const char* insert_rows_sql() {
  static const std::string sql = [] {
    std::string text = kInsertRowSql;
    for (size_t row = 1; row < kRowsPerInsert; ++row) {
      text += ", (?" + std::to_string(2 * row + 1) + ", ?" + std::to_string(2 * row + 2) + ")";
    }
    return text;
  }();
  return sql.c_str();
}

}  // namespace

bool store::type_known(const char* name) const {
  return type_ids_by_name_pointer_.count(name) != 0 || type_ids_.count(name) != 0 ||
         added_types_.count(name) != 0;
}

void store::insert_pending_rows() {
  const char* blob = pending_bytes_.data();
  for (size_t next = 0; next < pending_rows_.size();) {
    const size_t rows = pending_rows_.size() - next >= kRowsPerInsert ? kRowsPerInsert : 1;
    statement_guard put(prepare(rows == 1 ? kInsertRowSql : insert_rows_sql()));
    for (size_t row = 0; row < rows; ++row, ++next) {
      const pending_row& pending = pending_rows_[next];
      bind_pid(put.get(), static_cast<int>(2 * row + 1), pending.pid);
      bind_blob(put.get(), static_cast<int>(2 * row + 2), blob, pending.size, "an image");
      blob += pending.size;
    }
    step_done(put.get(), "writing an object");
  }
  pending_rows_.clear();
  pending_bytes_.clear();
}

struct store::object_writing {
  object_writing(sqlite3* db, bool keep_undo, std::vector<uint64_t>& written)
      : keep_undo(keep_undo), written(written), writeback(db) {}
  const bool keep_undo;
  std::vector<uint64_t>& written;
  std::vector<uint64_t> made;
  // The objects of a change set are mostly of a few classes, one after the other.
  const char* last_type_name = nullptr;
  uint32_t last_type = 0;
  log_writeback writeback;
};

// The rows of new objects are held back until a statement's worth of them are there. Every
// other statement waits for those held, so that the file changes as it would with a statement
// for each row: the undo copy and update of an object already stored, and a new class's row.
void store::write_objects(const change_set& changes, bool keep_undo,
                          std::vector<uint64_t>& written) {
  written.reserve(changes.object_count());
  object_writing writing(db_, keep_undo, written);
  // Left behind by a write that failed.
  pending_rows_.clear();
  pending_bytes_.clear();
  for (const stored_object& object : changes.objects) write_object(object, writing);
  const stored_object* run = nullptr;
  size_t run_size = 0;
  while (changes.runs != nullptr && changes.runs->next(run, run_size)) {
    for (size_t i = 0; i < run_size; ++i) write_object(run[i], writing);
  }
  insert_pending_rows();
  for (uint64_t pid : changes.removed_objects) {
    if (keep_undo) keep_prior(kKeepObjectSql, kUndoObject, static_cast<int64_t>(pid));
    statement_guard drop(prepare("DELETE FROM objects WHERE pid=?1"));
    bind_pid(drop.get(), 1, pid);
    step_done(drop.get(), "removing an object");
  }
  if (writing.made.empty()) return;
  std::string listed;
  append_pids(listed, writing.made);
  statement_guard note(prepare("INSERT INTO undo_new VALUES(?1, ?2, ?3)"));
  bind(note.get(), 1, kUndoMadeObjects);
  bind_blob(note.get(), 2, listed.data(), listed.size(), "the list of objects made");
  bind(note.get(), 3, undo_note_checksum(kUndoMadeObjects, listed));
  step_done(note.get(), "keeping undo data");
}

void store::write_object(const stored_object& object, object_writing& writing) {
  if (!object.is_new) insert_pending_rows();
  if (writing.keep_undo && object.is_new) {
    writing.made.push_back(object.pid);
  } else if (writing.keep_undo) {
    keep_prior(kKeepObjectSql, kUndoObject, static_cast<int64_t>(object.pid));
  }
  if (object.type_name != writing.last_type_name) {
    if (!type_known(object.type_name)) insert_pending_rows();
    writing.last_type =
        static_cast<uint32_t>(type_id(object.type_name, object.fingerprint, added_types_));
    writing.last_type_name = object.type_name;
  }
  object_header header;
  header.segment = object.segment;
  header.type = writing.last_type;
  header.size = object.size;
  header.count = object.count;
  if (object.is_new) {
    const size_t start = pending_bytes_.size();
    append_object_row(pending_bytes_, object.pid, header, object.image, object.image_size);
    pending_rows_.push_back({object.pid, pending_bytes_.size() - start});
    if (pending_rows_.size() == kRowsPerInsert) insert_pending_rows();
  } else {
    make_object_row(row_buffer_, object.pid, header, object.image, object.image_size);
    // Class, size and count of an object never change, so the row is written whole.
    statement_guard put(prepare("UPDATE objects SET data=?2 WHERE pid=?1"));
    bind_pid(put.get(), 1, object.pid);
    bind_blob(put.get(), 2, row_buffer_.data(), row_buffer_.size(), "an image");
    step_done(put.get(), "writing an object");
    if (sqlite3_changes(db_) != 1) {
      throw err_objectstore("database " + path_ + ": object " + std::to_string(object.pid) +
                            " is missing from the file");
    }
  }
  writing.written.push_back(object.pid);
  writing.writeback.row_written();
}

void store::write_segments_and_roots(const change_set& changes, bool keep_undo) {
  const char* const keep_segment =
      "INSERT INTO undo_segments SELECT * FROM segments WHERE number=?1";
  for (const stored_segment& segment : changes.segments) {
    if (keep_undo) keep_prior(keep_segment, kUndoSegment, segment.number);
    statement_guard put(prepare("INSERT OR REPLACE INTO segments VALUES(?1, ?2, ?3)"));
    bind(put.get(), 1, segment.number);
    bind_text(put.get(), 2, segment.comment);
    bind(put.get(), 3, segment_checksum(segment.number, segment.comment));
    step_done(put.get(), "writing a segment");
  }
  for (uint32_t number : changes.removed_segments) {
    if (keep_undo) keep_prior(keep_segment, kUndoSegment, number);
    statement_guard drop(prepare("DELETE FROM segments WHERE number=?1"));
    bind(drop.get(), 1, number);
    step_done(drop.get(), "removing a segment");
  }
  for (const stored_root& root : changes.roots) {
    if (keep_undo) keep_prior_root(root.name);
    statement_guard put(prepare("INSERT OR REPLACE INTO roots VALUES(?1, ?2, ?3, ?4, ?5)"));
    bind_text(put.get(), 1, root.name);
    bind_text(put.get(), 2, root.type);
    bind_pid(put.get(), 3, root.pid);
    bind(put.get(), 4, root.offset);
    bind(put.get(), 5, root_checksum(root.name, root.type, root.pid, root.offset));
    step_done(put.get(), "writing a root");
  }
  for (const std::string& name : changes.removed_roots) {
    if (keep_undo) keep_prior_root(name);
    statement_guard drop(prepare("DELETE FROM roots WHERE name=?1"));
    bind_text(drop.get(), 1, name);
    step_done(drop.get(), "removing a root");
  }
}

void store::log_commit(uint64_t gen, const std::vector<uint64_t>& written,
                       const std::vector<uint64_t>& removed) {
  std::string written_pids, removed_pids;
  append_pids(written_pids, written);
  append_pids(removed_pids, removed);
  statement_guard log(prepare("INSERT INTO commits VALUES(?1, ?2, ?3, ?4)"));
  bind(log.get(), 1, static_cast<int64_t>(gen));
  bind(log.get(), 2,
       commit_checksum(gen, written_pids.data(), written_pids.size(), removed_pids.data(),
                       removed_pids.size()));
  bind_blob(log.get(), 3, written_pids.data(), written_pids.size(), "the list of objects written");
  bind_blob(log.get(), 4, removed_pids.data(), removed_pids.size(), "the list of objects removed");
  step_done(log.get(), "recording the commit");
}

void store::end_write() {
  if (!try_run("COMMIT")) {
    std::string reason = failure_of(db_);
    abandon_write();
    throw err_objectstore("database " + path_ + ": committing: " + reason);
  }
  writing_ = false;
  type_ids_.insert(added_types_.begin(), added_types_.end());
  added_types_.clear();
  if (reader_row_staged_) {
    reader_generation_ = write_generation_ + 1;
    registered_ = true;
  }
  if (durable_write_) {
    durable_write_ = false;
    set_synchronous(false);
  }
}

void store::abandon_write() {
  if (writing_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  writing_ = false;
  added_types_.clear();
  if (durable_write_) {
    durable_write_ = false;
    sqlite3_exec(db_, ordinary_sync_, nullptr, nullptr, nullptr);
  }
}

// Outside a transaction only. Not full: as the setting says for a commit over one database.
void store::set_synchronous(bool full) {
  run(full ? kFullSync : ordinary_sync_);
}

// Bookkeeping is what no durable state needs by itself: a live process's row among the readers
// (no process outlives a crash of the machine to need it) and a counter's reservation (a commit
// that stores any of the numbers comes after it in the log, and a sync of the log takes all that
// precedes). Its commit leaves the sync to the next commit that syncs: a crash before then loses
// only numbers that nothing stored, never a commit that returned.
template <class Work>
void store::write_bookkeeping(Work work) {
  const bool relaxed = !durable_write_ && std::strcmp(ordinary_sync_, kFullSync) == 0;
  if (relaxed) run(kNormalSync);
  std::exception_ptr failure;
  try {
    run("BEGIN IMMEDIATE");
    try {
      work();
      run("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // An err_internal, which note_reader passes on: the commits after this one would not sync.
  if (relaxed && !try_run(ordinary_sync_)) {
    throw err_internal("database " + path_ + ": cannot sync commits again: " + failure_of(db_));
  }
  if (failure) std::rethrow_exception(failure);
}

// A marker is settled before anything is read, so that no process loads a tentative state
// whose commit has not been decided.
void store::begin_read() {
  for (;;) {
    run("BEGIN");
    tentative marker;
    bool found;
    try {
      found = find_tentative(marker);
      // A reader that may not write reads the decided state with the marker still there.
      if (found && read_only_ && decision_recorded(marker)) found = false;
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    if (!found) return;
    run("COMMIT");
    settle(marker);
  }
}

bool store::find_tentative(tentative& found) {
  statement_guard query(prepare("SELECT id, decider, sole, checksum FROM tentative LIMIT 1"));
  sqlite3_stmt* q = query.get();
  int rc = sqlite3_step(q);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail("reading the marker of a commit over several databases");
  int64_t id = 0, sole = 0;
  std::string name;
  if (!number_at(q, 0, 1, INT64_MAX, id) || !text_at(q, 1, name) || !number_at(q, 2, 0, 1, sole) ||
      !is_integer(q, 3) || sqlite3_column_int64(q, 3) != tentative_checksum(id, name, sole)) {
    damaged(
        "the marker of a commit over several databases is missing a column or does not match"
        " its checksum");
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw err_objectstore("database " + path_ +
                          " is damaged: a commit marker names no database of its folder");
  }
  found.id = static_cast<uint64_t>(id);
  found.decider = name;
  found.sole = sole != 0;
  return true;
}

std::unique_ptr<store> store::open_decider(const tentative& marker) {
  namespace fs = std::filesystem;
  const std::string where = (fs::path(path_).parent_path() / marker.decider).string();
  std::unique_ptr<store> decider;
  try {
    decider = open(where, read_only_, 0);
  } catch (const err_objectstore& e) {
    throw err_objectstore("database " + path_ + " holds part of a commit that " + where +
                          " decides, which cannot be read: " + e.get_report());
  }
  if (decider->resolved_path_ == resolved_path_) {
    throw err_objectstore("database " + path_ + " is damaged: a commit marker names itself");
  }
  return decider;
}

bool store::decision_recorded(const tentative& marker) {
  return open_decider(marker)->holds_decision(marker.id);
}

bool store::decided(const tentative& marker) {
  std::unique_ptr<store> decider = open_decider(marker);
  if (decider->holds_decision(marker.id)) return true;
  // Once the lock is had, the committer is done with the deciding database.
  decider->run("BEGIN IMMEDIATE");
  bool recorded;
  try {
    recorded = decider->holds_decision(marker.id);
  } catch (...) {
    sqlite3_exec(decider->db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  decider->run("ROLLBACK");
  return recorded;
}

void store::settle(const tentative& marker) {
  if (read_only_) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleWait;
    for (;;) {
      tentative now;
      if (!find_tentative(now) || now.id != marker.id || decision_recorded(marker)) return;
      if (std::chrono::steady_clock::now() > deadline) {
        throw err_objectstore("database " + path_ +
                              " holds part of an unfinished commit over several databases; "
                              "opening it for update settles it");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const bool committed = decided(marker);
  bool decision_done = false;
  // The clearing reaches the disk before the decision goes.
  set_synchronous(true);
  run("BEGIN IMMEDIATE");
  try {
    tentative now;
    if (find_tentative(now) && now.id == marker.id) {
      if (committed) {
        clear_tentative();
        record_commit_with(marker.decider, marker.id);
        decision_done = marker.sole;
      } else {
        roll_back_tentative();
      }
    }
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    set_synchronous(durable_write_);
    throw;
  }
  set_synchronous(durable_write_);
  if (decision_done) forget_decision_of(marker);
}

// Best effort: a decision left behind is one small row.
void store::forget_decision_of(const tentative& marker) {
  try {
    open_decider(marker)->forget_decision(marker.id);
  } catch (const err_objectstore&) {
  }
}

void store::clear_tentative() {
  run("DELETE FROM tentative; DELETE FROM undo_objects; DELETE FROM undo_segments;"
      " DELETE FROM undo_roots; DELETE FROM undo_new;");
}

// The rows the rollback takes back come with their own tables' checksums, which every later
// read compares; the notes of rows that had no prior version are checked here, before they
// remove anything. made gets the identities of the note of made objects.
void store::check_undo_notes(std::vector<uint64_t>& made) {
  statement_guard query(prepare("SELECT kind, key, checksum FROM undo_new"));
  sqlite3_stmt* q = query.get();
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    int64_t kind = 0;
    std::string name;
    bool intact = number_at(q, 0, kUndoObject, kUndoMadeObjects, kind) && is_integer(q, 2);
    if (intact && kind == kUndoRoot) {
      intact = text_at(q, 1, name) && sqlite3_column_int64(q, 2) == undo_note_checksum(kind, name);
    } else if (intact && kind == kUndoMadeObjects) {
      const void* listed = sqlite3_column_blob(q, 1);
      const int size = sqlite3_column_bytes(q, 1);
      intact = sqlite3_column_type(q, 1) == SQLITE_BLOB &&
               sqlite3_column_int64(q, 2) ==
                   undo_note_checksum(kind, std::string(static_cast<const char*>(listed),
                                                        static_cast<size_t>(size))) &&
               each_pid(listed, size, [&made](uint64_t pid) { made.push_back(pid); });
    } else if (intact) {
      intact = is_integer(q, 1) &&
               sqlite3_column_int64(q, 2) == undo_note_checksum(kind, sqlite3_column_int64(q, 1));
    }
    if (!intact) damaged("a note of its undo data does not match its checksum");
  }
  if (rc != SQLITE_DONE) fail("reading undo data");
}

void store::roll_back_tentative() {
  const uint64_t next = generation() + 1;
  auto pids_of = [this](sqlite3_stmt* query, std::vector<uint64_t>& out) {
    statement_guard guard(query);
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
      out.push_back(static_cast<uint64_t>(sqlite3_column_int64(query, 0)));
    }
    if (rc != SQLITE_DONE) fail("reading undo data");
  };
  std::vector<uint64_t> restored, dropped;
  check_undo_notes(dropped);
  for (uint64_t pid : dropped) {
    statement_guard drop(prepare("DELETE FROM objects WHERE pid=?1"));
    bind_pid(drop.get(), 1, pid);
    step_done(drop.get(), "rolling back a made object");
  }
  pids_of(prepare("SELECT pid FROM undo_objects"), restored);
  pids_of(prepare("SELECT key FROM undo_new WHERE kind=0"), dropped);
  run("DELETE FROM objects WHERE pid IN (SELECT key FROM undo_new WHERE kind=0);"
      " INSERT OR REPLACE INTO objects SELECT * FROM undo_objects;"
      " DELETE FROM segments WHERE number IN (SELECT key FROM undo_new WHERE kind=1);"
      " INSERT OR REPLACE INTO segments SELECT * FROM undo_segments;"
      " DELETE FROM roots WHERE name IN (SELECT key FROM undo_new WHERE kind=2);"
      " INSERT OR REPLACE INTO roots SELECT * FROM undo_roots;");
  // Processes that loaded the tentative state load these again; the entry is the new
  // generation.
  log_commit(next, restored, dropped);
  clear_tentative();
}

// Synced, since the decision goes next.
void store::clear_own_marker(uint64_t id) {
  set_synchronous(true);
  run("BEGIN IMMEDIATE");
  try {
    tentative now;
    if (find_tentative(now) && now.id == id) {
      clear_tentative();
      record_commit_with(now.decider, id);
    }
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    set_synchronous(false);
    throw;
  }
  set_synchronous(false);
}

// Every decision is checked, not just one of this id: a damaged row must not read as a commit
// that was never decided. There are only those of commits still being settled.
bool store::holds_decision(uint64_t id) {
  statement_guard query(prepare("SELECT id, checksum FROM decisions"));
  sqlite3_stmt* q = query.get();
  bool found = false;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    int64_t held = 0;
    if (!number_at(q, 0, 1, INT64_MAX, held) || !is_integer(q, 1) ||
        sqlite3_column_int64(q, 1) != decision_checksum(held)) {
      damaged("a decision of a commit over several databases does not match its checksum");
    }
    found = found || static_cast<uint64_t>(held) == id;
  }
  if (rc != SQLITE_DONE) fail("reading the decision of a commit");
  return found;
}

void store::forget_decision(uint64_t id) {
  run("BEGIN IMMEDIATE");
  try {
    statement_guard drop(prepare("DELETE FROM decisions WHERE id=?1"));
    bind(drop.get(), 1, static_cast<int64_t>(id));
    step_done(drop.get(), "removing the decision of a commit");
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string store::file_name() const {
  return std::filesystem::path(resolved_path_).filename().string();
}

namespace {

std::string together_key(const std::string& other_name) {
  return "together:" + other_name;
}

}  // namespace

void store::record_commit_with(const std::string& other_name, uint64_t id) {
  const std::string key = together_key(other_name);
  statement_guard put(prepare("INSERT OR REPLACE INTO meta VALUES(?1, ?2, ?3)"));
  bind_text(put.get(), 1, key);
  bind(put.get(), 2, static_cast<int64_t>(id));
  bind(put.get(), 3, meta_checksum(key, static_cast<int64_t>(id)));
  step_done(put.get(), "recording a commit over several databases");
}

// One statement, so that a marker cleared meanwhile is read either as the marker or as the
// number recorded in its place.
store::last_together store::last_commit_with(const std::string& other_name) {
  const std::string key = together_key(other_name);
  statement_guard query(prepare(
      "SELECT (SELECT value FROM meta WHERE key=?1), (SELECT checksum FROM meta WHERE key=?1),"
      " (SELECT id FROM tentative WHERE decider=?2)"));
  bind_text(query.get(), 1, key);
  bind_text(query.get(), 2, other_name);
  sqlite3_stmt* q = query.get();
  if (sqlite3_step(q) != SQLITE_ROW) fail("reading the last commit over several databases");
  last_together last;
  int64_t value = 0;
  if (sqlite3_column_type(q, 0) != SQLITE_NULL) {
    if (!number_at(q, 0, 1, INT64_MAX, value) || !is_integer(q, 1) ||
        sqlite3_column_int64(q, 1) != meta_checksum(key, value)) {
      damaged("its record of the last commit together with " + other_name + " is changed");
    }
    last.recorded = static_cast<uint64_t>(value);
  }
  if (number_at(q, 2, 1, INT64_MAX, value)) last.marked = static_cast<uint64_t>(value);
  return last;
}

void store::check_agreement(store& one, store& other) {
  namespace fs = std::filesystem;
  if (fs::path(one.resolved_path_).parent_path() != fs::path(other.resolved_path_).parent_path() ||
      one.resolved_path_ == other.resolved_path_) {
    return;
  }
  // A commit over both between the reads would show one of them moved.
  for (int attempt = 0;; ++attempt) {
    const uint64_t one_before = one.generation(), other_before = other.generation();
    const last_together in_one = one.last_commit_with(other.file_name());
    const last_together in_other = other.last_commit_with(one.file_name());
    if (one.generation() != one_before || other.generation() != other_before) {
      if (attempt < 100) continue;
    }
    const auto holds = [](const last_together& last, uint64_t id) {
      return id != 0 && (last.recorded == id || last.marked == id);
    };
    // A marker alone may be of a commit that is not decided: it counts only where the other
    // database recorded its number.
    const bool neither = in_one.recorded == 0 && in_other.recorded == 0;
    if (neither || holds(in_one, in_other.recorded) || holds(in_one, in_other.marked) ||
        holds(in_other, in_one.recorded)) {
      return;
    }
    const auto said = [](const last_together& last) {
      const uint64_t id = last.recorded != 0 ? last.recorded : last.marked;
      return id == 0 ? std::string("none") : std::to_string(id);
    };
    throw err_objectstore("databases " + one.path_ + " and " + other.path_ +
                          " do not stand at one commit: the last commit over both was " +
                          said(in_one) + " as " + one.path_ + " holds it and " + said(in_other) +
                          " as " + other.path_ +
                          " does, so one of them lost commits that had returned (a log cut short "
                          "or an older copy put back); the family is not opened");
  }
}

void store::keep_reader_row(uint64_t generation) {
  if (read_only_) return;
  const process_identity self = this_process();
  statement_guard put(prepare("INSERT OR REPLACE INTO readers VALUES(?1, ?2, ?3, ?4)"));
  bind(put.get(), 1, self.pid);
  bind(put.get(), 2, static_cast<int64_t>(self.start));
  bind(put.get(), 3, static_cast<int64_t>(generation));
  bind(put.get(), 4,
       reader_checksum(self.pid, static_cast<int64_t>(self.start),
                       static_cast<int64_t>(generation)));
  step_done(put.get(), "recording a reader");
}

void store::note_reader(uint64_t generation) {
  if (read_only_ || (registered_ && generation < reader_generation_ + kReaderSlack)) return;
  try {
    write_bookkeeping([&] { keep_reader_row(generation); });
    reader_generation_ = generation;
    registered_ = true;
  } catch (const err_internal&) {
    throw;
  } catch (const err_objectstore&) {
  }
}

void store::prune_log(uint64_t generation) {
  // This process needs nothing before the generation it writes, whatever its row says. The
  // entry of that generation stays: it is the stored generation.
  const process_identity self = this_process();
  uint64_t horizon = generation - 1;
  std::vector<std::pair<int64_t, int64_t>> gone;
  {
    statement_guard query(prepare("SELECT pid, start, generation, checksum FROM readers"));
    sqlite3_stmt* q = query.get();
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      const int64_t pid = sqlite3_column_int64(q, 0);
      const int64_t start = sqlite3_column_int64(q, 1);
      const int64_t reached = sqlite3_column_int64(q, 2);
      // A row that does not match its checksum is dropped like that of a process gone: its
      // process, if it lives, catches up by a full comparison.
      const bool intact = is_integer(q, 0) && is_integer(q, 1) && is_integer(q, 2) &&
                          is_integer(q, 3) && reached >= 0 &&
                          sqlite3_column_int64(q, 3) == reader_checksum(pid, start, reached);
      if (intact && pid == self.pid && static_cast<uint64_t>(start) == self.start) continue;
      if (intact && pid > 0 && pid <= INT_MAX && process_alive(static_cast<pid_t>(pid), start)) {
        horizon = std::min(horizon, static_cast<uint64_t>(reached));
      } else {
        gone.emplace_back(pid, start);
      }
    }
    if (rc != SQLITE_DONE) fail("reading the readers");
  }
  for (const auto& reader : gone) {
    statement_guard drop(prepare("DELETE FROM readers WHERE pid=?1 AND start=?2"));
    bind(drop.get(), 1, reader.first);
    bind(drop.get(), 2, reader.second);
    step_done(drop.get(), "dropping a reader");
  }
  if (generation > kLogLimit) horizon = std::max(horizon, generation - kLogLimit);
  statement_guard prune(prepare("DELETE FROM commits WHERE gen <= ?1"));
  bind(prune.get(), 1, static_cast<int64_t>(horizon));
  step_done(prune.get(), "pruning the commit log");
}

uint64_t store::reserve(const char* counter, uint64_t count) {
  if (read_only_) throw err_objectstore("database " + path_ + " is open for reading only");
  if (count == 0 || count > static_cast<uint64_t>(INT32_MAX)) {
    throw err_objectstore("database " + path_ + ": cannot reserve " + std::to_string(count) +
                          " numbers at once");
  }
  int64_t first = 0;
  write_bookkeeping([&] {
    const uint64_t stored = meta_number(counter);
    if (stored < 1 || stored > static_cast<uint64_t>(INT64_MAX) - count) {
      throw err_objectstore("database " + path_ + " is damaged: its counter " + counter +
                            " holds no number it can go on from");
    }
    first = static_cast<int64_t>(stored);
    statement_guard bump(prepare("UPDATE meta SET value=?1, checksum=?3 WHERE key=?2"));
    bind(bump.get(), 1, first + static_cast<int64_t>(count));
    bind_text(bump.get(), 2, counter);
    bind(bump.get(), 3, meta_checksum(counter, first + static_cast<int64_t>(count)));
    step_done(bump.get(), "advancing a counter");
  });
  return static_cast<uint64_t>(first);
}

}  // namespace objectstore
