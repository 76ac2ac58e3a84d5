#include "checkpointer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace objectstore {

namespace {

// Long enough for a connection of its own to read the log's index while another process
// recovers it; a checkpoint in the passive mode never waits beyond that.
constexpr int kBusyMilliseconds = 100;

void checkpoint_passively(sqlite3* connection) {
  sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Checkpoints passively, then empties a log copied whole when no reader needs it and the locks
// that takes are free at once. busy_milliseconds: the connection's own wait for a lock, which
// the emptying does without.
void checkpoint_and_empty(sqlite3* connection, int busy_milliseconds) {
  int frames = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) !=
          SQLITE_OK ||
      frames <= 0 || copied < frames) {
    return;
  }
  sqlite3_busy_timeout(connection, 0);
  sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(connection, busy_milliseconds);
}

// The checkpointers of the databases open in this process. Never destroyed: the exit handler
// may run after the static objects are gone.
struct registry {
  std::mutex mutex;
  std::vector<wal_checkpointer*> live GUARDED_BY(mutex);
};

registry& checkpointers() {
  static registry* all = new registry;
  return *all;
}

}  // namespace

wal_checkpointer::wal_checkpointer(sqlite3* connection, std::string path, int busy_milliseconds)
    : connection_(connection),
      path_(std::move(path)),
      busy_milliseconds_(busy_milliseconds),
      owner_(::getpid()),
      shared_(std::make_unique<shared>()) {
  registry& all = checkpointers();
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    static const bool registered = std::atexit(&wal_checkpointer::finish_all) == 0;
    static_cast<void>(registered);
    all.live.push_back(this);
  }
  sqlite3_wal_hook(connection_, &wal_checkpointer::on_commit, this);
}

wal_checkpointer::~wal_checkpointer() {
  // The connection may commit again before it closes.
  sqlite3_wal_autocheckpoint(connection_, kPages);
  {
    registry& all = checkpointers();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.live.erase(std::find(all.live.begin(), all.live.end(), this));
  }
  if (::getpid() != owner_) {
    static_cast<void>(shared_.release());
    return;
  }
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    thread = std::move(shared_->thread);
  }
  shared_->changed.notify_all();
  if (thread) thread->join();
}

void wal_checkpointer::finish_all() {
  registry& all = checkpointers();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (wal_checkpointer* checkpointer : all.live) checkpointer->finish();
}

void wal_checkpointer::finish() {
  if (::getpid() != owner_) return;
  shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&s] { return !s.asked && !s.working; });
}

int wal_checkpointer::on_commit(void* self, sqlite3* connection, const char*, int pages) {
  // The pages this connection wrote to the log since the commit before: this commit's.
  int written = 0;
  int highest = 0;
  sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 1);
  auto* checkpointer = static_cast<wal_checkpointer*>(self);
  const bool first = std::exchange(checkpointer->first_commit_, false);
  if (pages < kPages) return SQLITE_OK;
  if (pages >= kMostPages || !checkpointer->hand_over(written >= kLargeCommitPages)) {
    if (first) {
      checkpoint_and_empty(connection, checkpointer->busy_milliseconds_);
    } else {
      checkpoint_passively(connection);
    }
  }
  return SQLITE_OK;
}

bool wal_checkpointer::hand_over(bool large) {
  if (::getpid() != owner_) return false;
  shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!large && !s.asked && !s.working) return false;
    if (!s.thread) {
      try {
        s.thread = std::make_unique<std::thread>(&wal_checkpointer::run, this);
      } catch (const std::system_error&) {
        return false;
      }
    }
    s.asked = true;
  }
  s.changed.notify_all();
  return true;
}

void wal_checkpointer::run() {
  shared& s = *shared_;
  sqlite3* own = nullptr;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&s] { return s.asked || s.stopping; });
    if (s.stopping) break;
    s.asked = false;
    s.working = true;
    lock.unlock();
    checkpoint(own);
    lock.lock();
    s.working = false;
    s.changed.notify_all();
  }
  lock.unlock();
  sqlite3_close(own);
}

// A checkpoint that fails leaves the pages in the log, where every reader finds them: the
// next one copies them.
void wal_checkpointer::checkpoint(sqlite3*& own) {
  if (own == nullptr && (own = open_own()) == nullptr) return;
  checkpoint_passively(own);
}

sqlite3* wal_checkpointer::open_own() const {
  sqlite3* own = nullptr;
  // A connection finds the log when it first reads the file.
  if (sqlite3_open_v2(path_.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_busy_timeout(own, kBusyMilliseconds) != SQLITE_OK ||
      sqlite3_exec(own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(own);
    return nullptr;
  }
  return own;
}

}  // namespace objectstore
