#include "store.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "objectstore/exceptions.h"
#include "objectstore/fault.h"

namespace objectstore {

namespace {

const char kFormat[] = "quovara-objectstore";
const int64_t kFormatVersion = 1;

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
  const bool writable =
      ::access(path.c_str(), W_OK) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (!readable || (!read_only && !writable)) {
    throw err_objectstore("database " + path + " cannot be opened " +
                          (read_only ? "for reading" : "for update") + ": permission denied");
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
      std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw err_objectstore("database " + path + " cannot be created: " + reason);
    }
    // Closed before fd: closing another descriptor of the file drops SQLite's locks on it.
    store schema(db, path, false);
    schema.create_schema();
    schema.run("PRAGMA journal_mode=WAL");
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
    std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw err_objectstore("database " + path + " cannot be opened: " + reason);
  }
  std::unique_ptr<store> opened(new store(db, path, read_only));
  sqlite3_busy_timeout(db, 10000);
  opened->check_format();
  if (!read_only) {
    opened->run("PRAGMA journal_mode=WAL");
    opened->run("PRAGMA synchronous=NORMAL");
    opened->gate_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return opened;
}

store::store(sqlite3* db, std::string path, bool read_only)
    : db_(db), path_(std::move(path)), read_only_(read_only) {}

store::~store() {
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
  throw err_objectstore("database " + path_ + ": " + doing + ": " + sqlite3_errmsg(db_));
}

void store::run(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw err_objectstore("database " + path_ + ": " + reason);
  }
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
    run("CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
        "CREATE TABLE types(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
        " fingerprint INTEGER NOT NULL);"
        "CREATE TABLE segments(number INTEGER PRIMARY KEY, comment TEXT NOT NULL);"
        "CREATE TABLE roots(name TEXT PRIMARY KEY, type TEXT NOT NULL, pid INTEGER NOT NULL,"
        " offset INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE objects(pid INTEGER PRIMARY KEY, segment INTEGER NOT NULL,"
        " type INTEGER NOT NULL, size INTEGER NOT NULL, count INTEGER NOT NULL,"
        " image BLOB NOT NULL);"
        // One row per commit naming the objects it wrote and removed, so that a process
        // catching up reads just those.
        "CREATE TABLE commits(gen INTEGER PRIMARY KEY, written BLOB NOT NULL,"
        " removed BLOB NOT NULL);"
        "INSERT INTO segments VALUES(0, '');");
    sqlite3_stmt* insert = prepare("INSERT INTO meta VALUES(?1, ?2)");
    auto put = [&](const char* key, auto value) {
      statement_guard guard(insert);
      sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
      if constexpr (std::is_same_v<decltype(value), const char*>) {
        sqlite3_bind_text(insert, 2, value, -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(insert, 2, value);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) fail("creating the schema");
    };
    put("format", kFormat);
    put("version", kFormatVersion);
    put("generation", int64_t{0});
    put("pid", int64_t{1});
    put("segment", int64_t{1});
    if (os_fault::take(os_fault::creation)) ::raise(SIGKILL);
    run("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void store::check_format() {
  sqlite3_stmt* statement = nullptr;
  int rc =
      sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key='format'", -1, &statement, nullptr);
  std::string format;
  if (rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text) format = reinterpret_cast<const char*>(text);
  }
  rc = sqlite3_errcode(db_);
  sqlite3_finalize(statement);
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    throw err_objectstore("database " + path_ + " is damaged or not a database file");
  }
  if (format != kFormat) {
    throw err_objectstore("database " + path_ + " is not a database of this system");
  }
  statement_guard version(prepare("SELECT value FROM meta WHERE key='version'"));
  if (sqlite3_step(version.get()) != SQLITE_ROW ||
      sqlite3_column_int64(version.get(), 0) != kFormatVersion) {
    throw err_objectstore("database " + path_ + " has a format version this program cannot read");
  }
}

uint64_t store::generation() {
  statement_guard query(prepare("SELECT value FROM meta WHERE key='generation'"));
  if (sqlite3_step(query.get()) != SQLITE_ROW) fail("reading the generation");
  return static_cast<uint64_t>(sqlite3_column_int64(query.get(), 0));
}

namespace {

// The columns of a row of the objects table, as every read selects them.
#define KY_OBJECT_COLUMNS "SELECT pid, segment, type, size, count, image FROM objects"

struct object_row {
  uint64_t pid;
  uint32_t segment;
  int64_t type;
  uint32_t size;
  uint32_t count;
};

object_row object_row_at(sqlite3_stmt* query) {
  return {static_cast<uint64_t>(sqlite3_column_int64(query, 0)),
          static_cast<uint32_t>(sqlite3_column_int64(query, 1)), sqlite3_column_int64(query, 2),
          static_cast<uint32_t>(sqlite3_column_int64(query, 3)),
          static_cast<uint32_t>(sqlite3_column_int64(query, 4))};
}

void hand_to(store_reader& reader, const object_row& row, const char* image, size_t image_size) {
  reader.on_object(row.pid, row.segment, row.type, row.size, row.count, image, image_size);
}

}  // namespace

// Rows of a full read in the order SQLite steps them out.
struct row_batch {
  struct row {
    object_row object;
    size_t image_offset;
    size_t image_size;
  };
  std::vector<row> rows;
  std::string images;
};

// Hands batches of rows from the thread that steps the query to the one that takes them in,
// a few at a time so that a large read does not pile up in memory.
class row_pipe {
 public:
  static constexpr size_t kRows = 4096;
  static constexpr size_t kInFlight = 4;

  // The stepping side. Null when the taking side stopped.
  std::unique_ptr<row_batch> empty_batch() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || full_.size() < kInFlight; });
    if (stopped_) return nullptr;
    if (spare_.empty()) return std::make_unique<row_batch>();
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
    batch->images.clear();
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
  std::deque<std::unique_ptr<row_batch>> full_;
  std::vector<std::unique_ptr<row_batch>> spare_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

void store::read_types(store_reader& reader) {
  statement_guard query(prepare("SELECT id, name, fingerprint FROM types"));
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
    int64_t id = sqlite3_column_int64(query.get(), 0);
    type_ids_[name] = id;
    reader.on_type(id, name, static_cast<uint64_t>(sqlite3_column_int64(query.get(), 2)));
  }
  if (rc != SQLITE_DONE) fail("reading types");
}

void store::read_segments_and_roots(store_reader& reader) {
  {
    statement_guard query(prepare("SELECT number, comment FROM segments ORDER BY number"));
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      stored_segment segment;
      segment.number = static_cast<uint32_t>(sqlite3_column_int64(query.get(), 0));
      segment.comment = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
      reader.on_segment(segment);
    }
    if (rc != SQLITE_DONE) fail("reading segments");
  }
  statement_guard query(prepare("SELECT name, type, pid, offset FROM roots ORDER BY name"));
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    stored_root root;
    root.name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    root.type = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
    root.pid = static_cast<uint64_t>(sqlite3_column_int64(query.get(), 2));
    root.offset = static_cast<uint32_t>(sqlite3_column_int64(query.get(), 3));
    reader.on_root(root);
  }
  if (rc != SQLITE_DONE) fail("reading roots");
}

uint64_t store::read_all(store_reader& reader) {
  return read_changes(0, reader);
}

uint64_t store::read_changes(uint64_t since, store_reader& reader) {
  // One read transaction, so that everything handed over belongs to one generation.
  run("BEGIN");
  try {
    uint64_t as_of = generation();
    read_types(reader);
    read_segments_and_roots(reader);
    if (since == 0) {
      // The key's last entry: no scan.
      statement_guard highest(prepare("SELECT max(pid) FROM objects"));
      if (sqlite3_step(highest.get()) != SQLITE_ROW) fail("reading the highest identity");
      if (sqlite3_column_type(highest.get(), 0) != SQLITE_NULL) {
        reader.on_highest_pid(static_cast<uint64_t>(sqlite3_column_int64(highest.get(), 0)));
      }
      // In identity order, which the scan of the key gives anyway.
      read_all_objects(prepare(KY_OBJECT_COLUMNS " ORDER BY pid"), reader);
    } else {
      std::vector<uint64_t> written, removed;
      changed_since(since, written, removed);
      if (!written.empty())
        reader.on_highest_pid(*std::max_element(written.begin(), written.end()));
      sqlite3_stmt* one = prepare(KY_OBJECT_COLUMNS " WHERE pid=?1");
      for (uint64_t pid : written) {
        sqlite3_bind_int64(one, 1, static_cast<int64_t>(pid));
        read_objects(one, reader);
      }
      for (uint64_t pid : removed) reader.on_removed_object(pid);
    }
    run("COMMIT");
    return as_of;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void store::read_objects(sqlite3_stmt* query, store_reader& reader) {
  statement_guard guard(query);
  int rc;
  while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
    hand_to(reader, object_row_at(query), static_cast<const char*>(sqlite3_column_blob(query, 5)),
            static_cast<size_t>(sqlite3_column_bytes(query, 5)));
  }
  if (rc != SQLITE_DONE) fail("reading objects");
}

// SQLite steps the rows out on a thread of its own while the reader takes in those before:
// of a large read, each side is about half the work. The connection is used by one thread
// at a time: this one waits until the stepping is over.
void store::read_all_objects(sqlite3_stmt* query, store_reader& reader) {
  statement_guard guard(query);
  row_pipe pipe;
  std::thread stepper([this, query, &pipe] { step_rows(query, pipe); });
  try {
    while (std::unique_ptr<row_batch> batch = pipe.next()) {
      for (const row_batch::row& row : batch->rows) {
        hand_to(reader, row.object, batch->images.data() + row.image_offset, row.image_size);
      }
      pipe.recycle(std::move(batch));
    }
  } catch (...) {
    pipe.stop();
    stepper.join();
    throw;
  }
  stepper.join();
  if (std::exception_ptr failure = pipe.failure()) std::rethrow_exception(failure);
}

void store::step_rows(sqlite3_stmt* query, row_pipe& pipe) {
  std::exception_ptr failure;
  try {
    std::unique_ptr<row_batch> batch = pipe.empty_batch();
    int rc = SQLITE_ROW;
    while (batch && (rc = sqlite3_step(query)) == SQLITE_ROW) {
      const size_t image_size = static_cast<size_t>(sqlite3_column_bytes(query, 5));
      batch->rows.push_back({object_row_at(query), batch->images.size(), image_size});
      batch->images.append(static_cast<const char*>(sqlite3_column_blob(query, 5)), image_size);
      if (batch->rows.size() < row_pipe::kRows) continue;
      pipe.hand_over(std::move(batch));
      batch = pipe.empty_batch();
    }
    if (batch) {
      if (!batch->rows.empty()) pipe.hand_over(std::move(batch));
      if (rc != SQLITE_DONE) fail("reading objects");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  pipe.close(failure);
}

namespace {

void append_pids(std::string& out, const std::vector<uint64_t>& pids) {
  for (uint64_t pid : pids) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(pid >> (8 * i)));
  }
}

template <class Visit>
void each_pid(const void* data, int size, Visit visit) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int at = 0; at + 8 <= size; at += 8) {
    uint64_t pid = 0;
    for (int i = 7; i >= 0; --i) pid = (pid << 8) | bytes[at + i];
    visit(pid);
  }
}

}  // namespace

void store::changed_since(uint64_t since, std::vector<uint64_t>& written,
                          std::vector<uint64_t>& removed) {
  // Later commits win: an object written and then removed is removed, and the other way round.
  std::unordered_map<uint64_t, bool> alive;
  statement_guard query(
      prepare("SELECT written, removed FROM commits WHERE gen > ?1 ORDER BY gen"));
  sqlite3_bind_int64(query.get(), 1, static_cast<int64_t>(since));
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    each_pid(sqlite3_column_blob(query.get(), 0), sqlite3_column_bytes(query.get(), 0),
             [&](uint64_t pid) { alive[pid] = true; });
    each_pid(sqlite3_column_blob(query.get(), 1), sqlite3_column_bytes(query.get(), 1),
             [&](uint64_t pid) { alive[pid] = false; });
  }
  if (rc != SQLITE_DONE) fail("reading the commit log");
  for (const auto& entry : alive) (entry.second ? written : removed).push_back(entry.first);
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
  statement_guard insert(prepare("INSERT INTO types(name, fingerprint) VALUES(?1, ?2)"));
  sqlite3_bind_text(insert.get(), 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_int64(insert.get(), 2, static_cast<int64_t>(fingerprint));
  if (sqlite3_step(insert.get()) != SQLITE_DONE) fail("recording a type");
  int64_t id = sqlite3_last_insert_rowid(db_);
  added.emplace(name, id);
  return id;
}

uint64_t store::write(const change_set& changes, uint64_t expected) {
  if (read_only_) throw err_objectstore("database " + path_ + " is open for reading only");
  run("BEGIN IMMEDIATE");
  std::map<std::string, int64_t> added_types;
  try {
    uint64_t stored = generation();
    if (stored != expected) {
      throw err_restartable("database " + path_ + " was changed by another process");
    }
    const uint64_t next = stored + 1;
    auto step = [&](sqlite3_stmt* statement, const char* doing) {
      if (os_fault::take(os_fault::sqlite_write)) {
        throw err_objectstore("database " + path_ + ": " + doing + ": write failed (injected)");
      }
      if (sqlite3_step(statement) != SQLITE_DONE) fail(doing);
    };
    std::vector<uint64_t> written;
    written.reserve(changes.objects.size());
    for (const stored_object& object : changes.objects) {
      if (object.is_new) {
        statement_guard put(prepare("INSERT INTO objects VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
        sqlite3_stmt* s = put.get();
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(object.pid));
        sqlite3_bind_int64(s, 2, object.segment);
        sqlite3_bind_int64(s, 3, type_id(object.type_name, object.fingerprint, added_types));
        sqlite3_bind_int64(s, 4, object.size);
        sqlite3_bind_int64(s, 5, object.count);
        sqlite3_bind_blob(s, 6, object.image, static_cast<int>(object.image_size), SQLITE_STATIC);
        step(s, "writing an object");
      } else {
        // Class, size and count of an object never change: only its image and segment.
        statement_guard put(prepare("UPDATE objects SET segment=?2, image=?3 WHERE pid=?1"));
        sqlite3_stmt* s = put.get();
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(object.pid));
        sqlite3_bind_int64(s, 2, object.segment);
        sqlite3_bind_blob(s, 3, object.image, static_cast<int>(object.image_size), SQLITE_STATIC);
        step(s, "writing an object");
        if (sqlite3_changes(db_) != 1) {
          throw err_objectstore("database " + path_ + ": object " + std::to_string(object.pid) +
                                " is missing from the file");
        }
      }
      written.push_back(object.pid);
    }
    for (uint64_t pid : changes.removed_objects) {
      statement_guard drop(prepare("DELETE FROM objects WHERE pid=?1"));
      sqlite3_bind_int64(drop.get(), 1, static_cast<int64_t>(pid));
      step(drop.get(), "removing an object");
    }
    {
      std::string written_pids, removed_pids;
      append_pids(written_pids, written);
      append_pids(removed_pids, changes.removed_objects);
      statement_guard log(prepare("INSERT INTO commits VALUES(?1, ?2, ?3)"));
      sqlite3_bind_int64(log.get(), 1, static_cast<int64_t>(next));
      sqlite3_bind_blob(log.get(), 2, written_pids.data(), static_cast<int>(written_pids.size()),
                        SQLITE_STATIC);
      sqlite3_bind_blob(log.get(), 3, removed_pids.data(), static_cast<int>(removed_pids.size()),
                        SQLITE_STATIC);
      step(log.get(), "recording the commit");
    }
    for (const stored_segment& segment : changes.segments) {
      statement_guard put(prepare("INSERT OR REPLACE INTO segments VALUES(?1, ?2)"));
      sqlite3_bind_int64(put.get(), 1, segment.number);
      sqlite3_bind_text(put.get(), 2, segment.comment.c_str(), -1, SQLITE_STATIC);
      step(put.get(), "writing a segment");
    }
    for (uint32_t number : changes.removed_segments) {
      statement_guard drop(prepare("DELETE FROM segments WHERE number=?1"));
      sqlite3_bind_int64(drop.get(), 1, number);
      step(drop.get(), "removing a segment");
    }
    for (const stored_root& root : changes.roots) {
      statement_guard put(prepare("INSERT OR REPLACE INTO roots VALUES(?1, ?2, ?3, ?4)"));
      sqlite3_bind_text(put.get(), 1, root.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(put.get(), 2, root.type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(put.get(), 3, static_cast<int64_t>(root.pid));
      sqlite3_bind_int64(put.get(), 4, root.offset);
      step(put.get(), "writing a root");
    }
    for (const std::string& name : changes.removed_roots) {
      statement_guard drop(prepare("DELETE FROM roots WHERE name=?1"));
      sqlite3_bind_text(drop.get(), 1, name.c_str(), -1, SQLITE_STATIC);
      step(drop.get(), "removing a root");
    }
    statement_guard bump(prepare("UPDATE meta SET value=?1 WHERE key='generation'"));
    sqlite3_bind_int64(bump.get(), 1, static_cast<int64_t>(next));
    step(bump.get(), "advancing the generation");
    if (os_fault::take(os_fault::commit)) {
      throw err_objectstore("database " + path_ + ": the commit could not be written (injected)");
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail("committing");
    }
    type_ids_.insert(added_types.begin(), added_types.end());
    return next;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

uint64_t store::reserve(const char* counter, uint64_t count) {
  if (read_only_) throw err_objectstore("database " + path_ + " is open for reading only");
  run("BEGIN IMMEDIATE");
  try {
    statement_guard query(prepare("SELECT value FROM meta WHERE key=?1"));
    sqlite3_bind_text(query.get(), 1, counter, -1, SQLITE_STATIC);
    if (sqlite3_step(query.get()) != SQLITE_ROW) fail("reading a counter");
    uint64_t first = static_cast<uint64_t>(sqlite3_column_int64(query.get(), 0));
    statement_guard bump(prepare("UPDATE meta SET value=?1 WHERE key=?2"));
    sqlite3_bind_int64(bump.get(), 1, static_cast<int64_t>(first + count));
    sqlite3_bind_text(bump.get(), 2, counter, -1, SQLITE_STATIC);
    if (os_fault::take(os_fault::sqlite_write)) {
      throw err_objectstore("database " + path_ + ": reserving numbers failed (injected)");
    }
    if (sqlite3_step(bump.get()) != SQLITE_DONE) fail("advancing a counter");
    run("COMMIT");
    return first;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace objectstore
