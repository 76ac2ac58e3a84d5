// Checkpoints of a database's write-ahead log, apart from the large commits that grow it.
#ifndef OBJECTSTORE_CHECKPOINTER_H_
#define OBJECTSTORE_CHECKPOINTER_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "thread_annotations.h"

namespace objectstore {

// SQLite checkpoints a long log on the connection that commits, inside the commit: after a
// large one that means copying every page it wrote into the database file and syncing both
// files before the commit returns, a quarter of its time. Watching a connection, a
// checkpointer hands the checkpoint after a large commit, and after the commits that follow
// while it is under way, to a thread of its own, which checkpoints the file on a connection of
// its own in the passive mode: that neither waits for nor holds up the readers and writers of
// any process. After a small commit of an idle checkpointer, and whenever the log grew very
// long, the committing connection checkpoints as SQLite would: the log stays bounded also when
// processes are killed before their thread got to it; a process that ends normally waits for
// the checkpoints handed over. What a checkpoint does not reach, because a reader still needs
// the pages, the next one takes.
//
// A process that opens a database no other process has open rebuilds the log's index as if
// nothing in it were copied: until a write starts the log over, which it does only once the
// log is known to be copied whole, every checkpoint copies it all again, and a process that
// writes the database once (its row among the readers) makes it longer. So the first commit of
// a connection that finds the log long empties it once its checkpoint copied it whole, when no
// reader needs it and the locks are free at once. Later commits leave the log's file as it is:
// the next write starts it over in place, whereas a log emptied grows its file again, and a
// commit that grows the file syncs its size as well.
//
// Threads: the checkpointer is made, handed commits (on_commit, inside SQLite's commit) and
// destroyed on the thread that commits on the watched connection. Its own thread touches only
// shared_ (under shared_->mutex), path_ and a connection that is its own. At the process's exit
// finish_all holds the lock of the registry of checkpointers while it takes each one's.
class wal_checkpointer {
 public:
  // A commit that leaves the log at least this many pages long checkpoints it, as SQLite's
  // own automatic checkpoint does.
  static constexpr int kPages = 1000;
  // A commit that wrote this many pages itself is large.
  static constexpr int kLargeCommitPages = kPages / 2;
  // From this length of the log on, the committing connection checkpoints in any case.
  static constexpr int kMostPages = 64 * kPages;

  // Takes over the checkpoints of the log that connection writes to the file at path; the
  // connection waits busy_milliseconds for a lock. The thread starts with the first checkpoint
  // handed to it.
  wal_checkpointer(sqlite3* connection, std::string path, int busy_milliseconds);
  // Waits for a checkpoint under way, and gives the connection SQLite's own checkpoints back.
  ~wal_checkpointer();
  wal_checkpointer(const wal_checkpointer&) = delete;
  wal_checkpointer& operator=(const wal_checkpointer&) = delete;

 private:
  static int on_commit(void* self, sqlite3* connection, const char* schema, int pages);
  // At the process's exit: every checkpoint handed over is done.
  static void finish_all();
  void finish() LOCKS_EXCLUDED(shared_->mutex);
  // True when the thread takes the checkpoint: after a large commit, or while it has one to do.
  bool hand_over(bool large) LOCKS_EXCLUDED(shared_->mutex);
  // The checkpointer's thread.
  void run() LOCKS_EXCLUDED(shared_->mutex);
  // On the checkpointer's thread. own: its connection, opened by the first checkpoint.
  void checkpoint(sqlite3*& own);
  // Null when the file cannot be opened or read now.
  sqlite3* open_own() const;

  // What the thread shares with the committing one. A forked child has the memory but not the
  // thread, which may have been waiting on the condition: the child leaves all of it alone
  // and never destroys it.
  struct shared {
    std::mutex mutex;
    std::condition_variable changed;
    // A checkpoint is asked for, or under way.
    bool asked GUARDED_BY(mutex) = false;
    bool working GUARDED_BY(mutex) = false;
    bool stopping GUARDED_BY(mutex) = false;
    // Started by the first checkpoint handed over, joined by the destructor.
    std::unique_ptr<std::thread> thread GUARDED_BY(mutex);
  };

  // Used by the committing thread only.
  sqlite3* const connection_;
  // Set before the thread starts, and then only read.
  const std::string path_;
  const int busy_milliseconds_;
  // No commit on the connection was seen yet.
  bool first_commit_ = true;
  // Of the process that made the checkpointer: in a forked child, the committing connection
  // checkpoints.
  const pid_t owner_;
  std::unique_ptr<shared> shared_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_CHECKPOINTER_H_
