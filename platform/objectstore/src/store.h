// The durable side of a database: one SQLite file of images.
//
// The interface is deliberately narrow (read everything, read what changed since a
// generation, write change sets when the generations are still the expected ones, reserve
// identities) so that another backend can stand behind it without touching the layer above.
//
// The protocols the store keeps, in short (docs/object-database.md tells each in full, and why
// it holds):
//  - A commit over several databases locks them all in the order of their resolved paths and
//    stages every change set, then commits each database but the last in that order with a
//    tentative marker and undo data, and the last one with the decision, then clears the markers
//    and the decision. Whoever next reads or writes a database that holds a marker settles it:
//    the commit stands when its decision is recorded and is rolled back from the undo data
//    otherwise. A commit over one database is one SQLite transaction.
//  - Each such commit leaves its number in the meta of both databases; two databases of one
//    folder that hold different numbers for each other are refused at open (check_agreement).
//  - What a process holds of a family is refreshed to one cut that no commit over several
//    databases straddles, at every open and at the start of every outermost transaction.
//  - The start of every outermost transaction checks that the file, its log and the log's index
//    are still those opened and that the generation never goes back (check_files).
//  - The commit log names what each generation wrote and removed; it is pruned up to the oldest
//    live reader's generation, kept in the table of readers, and a reader left behind it
//    compares in full.
//  - Every row carries a checksum, and every read checks it with the kinds and ranges of the
//    row's columns: the file is outside input.
#ifndef OBJECTSTORE_STORE_H_
#define OBJECTSTORE_STORE_H_

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace objectstore {

class image_copies;
class row_pipe;
struct row_spans;
class wal_checkpointer;
struct object_row;

struct stored_root {
  std::string name;
  std::string type;  // type description name of the value, empty when untyped
  uint64_t pid = 0;  // 0: no value
  uint32_t offset = 0;
};

struct stored_segment {
  uint32_t number = 0;
  std::string comment;
};

struct stored_object {
  uint64_t pid = 0;
  uint32_t segment = 0;
  const char* type_name = nullptr;
  uint64_t fingerprint = 0;
  uint32_t size = 0;
  uint32_t count = 0;
  bool is_new = false;  // not in the store yet
  const char* image = nullptr;
  size_t image_size = 0;
};

// Rows of objects handed over in runs as they are made, so that the images of a large commit
// are written while the rows made already go into the file. next waits for the next run and
// gives it, or returns false when no run is left; it throws what making a run threw. One
// thread reads the runs of a change set.
class object_runs {
 public:
  virtual ~object_runs() = default;
  virtual bool next(const stored_object*& first, size_t& count) = 0;
};

struct change_set {
  std::vector<stored_object> objects;
  // Rows that come after those of objects, run_objects of them in all; null for none.
  object_runs* runs = nullptr;
  size_t run_objects = 0;
  std::vector<uint64_t> removed_objects;
  std::vector<stored_segment> segments;
  std::vector<uint32_t> removed_segments;
  std::vector<stored_root> roots;
  std::vector<std::string> removed_roots;
  size_t object_count() const { return objects.size() + run_objects; }
  bool empty() const {
    return object_count() == 0 && removed_objects.empty() && segments.empty() &&
           removed_segments.empty() && roots.empty() && removed_roots.empty();
  }
};

// What a read hands over, in this order: the identity limit, types, segments, roots, the
// highest identity among the objects to come, objects, removals. Every row handed over has
// the columns the layer writes, with values in range and a matching checksum; what the rows
// mean (classes, sizes, images) is for the reader to check.
class store_reader {
 public:
  virtual ~store_reader() = default;
  // Every identity handed out so far lies below limit.
  virtual void on_pid_limit(uint64_t limit) = 0;
  virtual void on_type(int64_t id, const std::string& name, uint64_t fingerprint) = 0;
  virtual void on_segment(const stored_segment& segment) = 0;
  virtual void on_root(const stored_root& root) = 0;
  // Not called when no object comes.
  virtual void on_highest_pid(uint64_t pid) = 0;
  // The image lasts until the next call, but for kept: not null in a read of everything, where
  // it is the same image as image_copies keeps it, in blocks that the store holds until it
  // offers them with on_kept_images, and that the reader may then take over.
  virtual void on_object(uint64_t pid, uint32_t segment, int64_t type_id, uint32_t size,
                         uint32_t count, const char* image, size_t image_size,
                         const char* kept) = 0;
  // After the last object of a read of everything, once for each part of the blocks of kept
  // images: the reader takes over those it still wants (image_copies::take_blocks_of). The
  // store lets go of the rest when the read returns, and of all of them when it fails.
  virtual void on_kept_images(image_copies& kept) = 0;
  virtual void on_removed_object(uint64_t pid) = 0;
  // The log no longer reaches back to the generation asked for: every object comes next, and
  // an object held that does not come is gone from the store.
  virtual void on_full_comparison() = 0;
};

class store;

// One database's part of a commit.
struct commit_part {
  store* target = nullptr;
  const change_set* changes = nullptr;
  uint64_t expected = 0;  // the generation the change set was made on
  uint64_t written = 0;   // the generation it was written as
};

class store {
 public:
  // Opens or creates the file. Throws err_objectstore on a missing, unreadable, damaged or
  // foreign file; the file is left as it was.
  static std::unique_ptr<store> open(const std::string& path, bool read_only, int create_mode);
  ~store();
  store(const store&) = delete;
  store& operator=(const store&) = delete;

  bool read_only() const { return read_only_; }
  // Throws err_objectstore when the files this store opened are no longer the database's (a log
  // or index removed, a file put over it, the generation gone back): the process must close the
  // database and open it again. A few stat calls, and a read of the generation apart when the
  // database file changed.
  void check_files();
  uint64_t generation();
  // Everything, as of the returned generation; the objects in identity order.
  uint64_t read_all(store_reader& reader);
  // Objects written and removed after generation since (everything for 0, in identity
  // order), all segments and all roots, as of the returned generation.
  uint64_t read_changes(uint64_t since, store_reader& reader);
  // Writes the change set atomically when the stored generation is still expected and
  // returns the new generation. Throws err_restartable when another process committed since,
  // err_objectstore when the write fails; in both cases nothing is written.
  uint64_t write(const change_set& changes, uint64_t expected);
  // Writes the parts, each into its own database, all or none, also when the process dies
  // half-way, and sets their written generations. Throws as write does, and then none is
  // written.
  static void commit(std::vector<commit_part>& parts);
  // Throws err_objectstore, naming both, when the two databases (of one folder) disagree on the
  // last commit over both of them: one of them lost commits that had returned.
  static void check_agreement(store& one, store& other);
  // count fresh numbers of the named counter ("pid", "segment"); returns the first. A failure
  // reserves nothing.
  uint64_t reserve(const char* counter, uint64_t count);
  // This process has loaded generation: keeps its row among the readers near it. A failure to
  // write it is passed over: without a row the process only catches up by a full comparison
  // later. Throws err_internal only when the connection cannot be made to sync commits again.
  void note_reader(uint64_t generation);

  // The gate through which a transaction that keeps losing conflicts gets through at last:
  // every update transaction passes it at its start, and while a process holds it, the others
  // wait there (a bounded time). It is a flock on the database file, which on Linux is apart
  // from the fcntl locks that SQLite takes; a process that ends lets go of it.
  void pass_gate();
  // Opens the descriptor the gate is kept on; the gate is passed freely until then.
  void open_gate();
  // Goes on without the gate when it cannot be had in time.
  void hold_gate();
  void release_gate();
  // Checkpoints the log apart from the commits (checkpointer.h), for the store of an open
  // database; a store opened for a moment leaves them to SQLite.
  void checkpoint_apart();

 private:
  // A commit over several databases as one of them holds it: the marker of a database that
  // does not decide, and what the deciding one is looked up by.
  struct tentative {
    uint64_t id = 0;
    std::string decider;  // the file name in the folder of the database that holds the marker
    // No other database holds a marker of the commit: once this one is cleared, the decision
    // is needed no more.
    bool sole = false;
  };
  // A commit of one database's change set while its lock is held.
  struct share {
    uint64_t id = 0;
    bool deciding = false;
    tentative marker;                 // for the others
    std::vector<std::string> others;  // for the deciding one: the file names of the others
  };

  // From this many objects on, the databases of a commit are staged side by side, each on a
  // thread of its own that touches only its own store (its connection, its write in progress)
  // and reads the others' file names, which never change.
  static constexpr size_t kObjectsStagedApart = 4096;
  static void stage_all(std::vector<commit_part>& parts, const store* decider,
                        const tentative& marker);

  store(sqlite3* db, std::string path, bool read_only);
  // Makes the database file at path, complete, unless another process made it first.
  static void create_file(const std::string& path, int create_mode);
  void create_schema();
  void check_format();
  sqlite3_stmt* prepare(const char* sql);
  void run(const char* sql);
  // False on a failure, which sqlite3_errmsg then tells.
  bool try_run(const char* sql);
  // Takes the database's write lock for a commit.
  void begin_immediate();
  [[noreturn]] void fail(const char* doing);
  int64_t type_id(const char* name, uint64_t fingerprint, std::map<std::string, int64_t>& added);
  [[noreturn]] void damaged(const std::string& what) const;
  // A number of the table meta, checked against its checksum.
  uint64_t meta_number(const char* key);
  void read_types(store_reader& reader);
  void read_segments_and_roots(store_reader& reader, uint64_t pid_limit);
  object_row object_row_at(sqlite3_stmt* query, uint64_t pid_limit, const char*& image,
                           size_t& image_size) const;
  // The row's checksum matches.
  void check_intact(const object_row& row, const char* image, size_t image_size) const;
  void read_logged_object(sqlite3_stmt* one, uint64_t pid, uint64_t pid_limit,
                          store_reader& reader);
  // The objects of identities 1 to highest, as the read transaction at generation has them.
  void read_all_objects(uint64_t highest, uint64_t generation, uint64_t pid_limit,
                        store_reader& reader);
  // The batches of one span; false when its stepper stopped short.
  static bool take_span(row_pipe& pipe, store_reader& reader);
  // On a thread of its own while read_all_objects hands the rows over: it alone uses the
  // statement's connection and kept meanwhile, and of the store it reads only what a read
  // leaves as it is. It steps the spans from first on, each steppers on, and keeps their
  // images in kept.
  void step_rows(sqlite3_stmt* query, const row_spans& spans, size_t first, uint64_t pid_limit,
                 row_pipe& pipe, image_copies& kept) const;
  uint64_t stored_generation();
  uint64_t newest_entry_checked(uint64_t counted);
  // The log entry in the columns gen, checksum, written and removed from first on.
  void check_log_entry(sqlite3_stmt* query, int first) const;
  void changed_since(uint64_t since, std::vector<uint64_t>& written,
                     std::vector<uint64_t>& removed);
  bool log_reaches(uint64_t since, uint64_t as_of);

  // Checked binds: a value the database cannot hold is refused with a clear error.
  void bind(sqlite3_stmt* statement, int index, int64_t value);
  void bind_pid(sqlite3_stmt* statement, int index, uint64_t pid);
  void bind_text(sqlite3_stmt* statement, int index, const std::string& text);
  void bind_blob(sqlite3_stmt* statement, int index, const void* data, size_t size,
                 const char* what);
  void step_done(sqlite3_stmt* statement, const char* doing);

  static void commit_together(std::vector<commit_part>& parts);
  // The write of one database: its lock, a pending commit settled, its generation checked.
  void begin_write(uint64_t expected, bool durable);
  // Writes the change set (with a share of a commit over several databases, or null) without
  // committing it, and returns the new generation.
  uint64_t stage(const change_set& changes, const share* part);
  // Puts what the write in progress has written to the log so far on the disk, so that the
  // sync of its commit waits only for the rest.
  void sync_log_so_far();
  // Undo data: the row as it is before the change set touches it, or a note that there is none.
  void keep_prior(const char* copy_sql, int64_t kind, int64_t key);
  void keep_prior_root(const std::string& name);
  void write_objects(const change_set& changes, bool keep_undo, std::vector<uint64_t>& written);
  // The state of write_objects between its rows.
  struct object_writing;
  void write_object(const stored_object& object, object_writing& writing);
  // Whether type_id answers without writing a row.
  bool type_known(const char* name) const;
  // Inserts the rows of new objects that write_objects holds back, as many to a statement as
  // there are whole statements' worth, the rest one by one.
  void insert_pending_rows();
  void write_segments_and_roots(const change_set& changes, bool keep_undo);
  void log_commit(uint64_t gen, const std::vector<uint64_t>& written,
                  const std::vector<uint64_t>& removed);
  void end_write();
  void abandon_write();

  // Settling a commit over several databases that left a marker here.
  void begin_read();
  bool find_tentative(tentative& found);
  bool decision_recorded(const tentative& marker);
  bool decided(const tentative& marker);
  void settle(const tentative& marker);
  void forget_decision_of(const tentative& marker);
  void set_synchronous(bool full);
  // Runs work, which writes bookkeeping alone, in a transaction of its own whose commit does
  // not wait for the disk (store.cpp). Rolls back and rethrows when work or the commit throws.
  template <class Work>
  void write_bookkeeping(Work work);
  void clear_tentative();
  void check_undo_notes(std::vector<uint64_t>& made);
  void roll_back_tentative();
  void clear_own_marker(uint64_t id);
  bool holds_decision(uint64_t id);
  void forget_decision(uint64_t id);
  std::unique_ptr<store> open_decider(const tentative& marker);

  // What check_files compares with.
  struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  void note_files();
  [[noreturn]] void files_replaced(const std::string& what) const;
  uint64_t generation_apart();
  uint64_t seen_generation(uint64_t found);

  // The last commit over this database and the one of that file name: its number as the
  // table meta records it, and that of a marker here that names that one as deciding (0: none).
  struct last_together {
    uint64_t recorded = 0;
    uint64_t marked = 0;
  };
  last_together last_commit_with(const std::string& other_name);
  void record_commit_with(const std::string& other_name, uint64_t id);
  std::string file_name() const;

  void keep_reader_row(uint64_t generation);
  void prune_log(uint64_t generation);

  sqlite3* db_;
  std::string path_;
  // The file's resolved path: the order in which commits over several databases lock them.
  std::string resolved_path_;
  bool read_only_;
  // The pragma of the sync of a commit over this database alone (the setting OS_SYNC).
  const char* ordinary_sync_;
  // A descriptor of the file for the gate only. Closed after SQLite's connection: closing
  // any descriptor of a file drops the fcntl locks the process holds on it.
  int gate_fd_ = -1;
  // Gone before the connection closes: it holds a connection of its own to the file.
  std::unique_ptr<wal_checkpointer> checkpointer_;
  bool gate_held_ = false;
  // The log and its index as opened, and the database file's last change as last looked at.
  file_identity log_, log_index_;
  struct timespec file_changed_ {};
  off_t file_size_ = 0;
  // The highest generation read: the stored one never goes back.
  uint64_t highest_generation_ = 0;
  // Of the write in progress.
  bool writing_ = false;
  bool durable_write_ = false;
  uint64_t write_generation_ = 0;
  std::map<std::string, int64_t> added_types_;
  // The newest entry of the log that was checked whole (generation 0: none yet).
  struct {
    uint64_t gen = 0;
    int64_t checksum = 0;
  } checked_entry_;
  // This process's row among the readers, and the generation it holds.
  bool registered_ = false;
  uint64_t reader_generation_ = 0;
  bool reader_row_staged_ = false;  // by the write in progress
  std::map<std::string, int64_t> type_ids_;
  // The names come from type descriptions, which live for the process: their addresses
  // find a stored type without building a text.
  std::unordered_map<const char*, int64_t> type_ids_by_name_pointer_;
  // The blob of the object row being written.
  std::string row_buffer_;
  // Rows of new objects held back by write_objects, their blobs one after the other.
  struct pending_row {
    uint64_t pid;
    size_t size;
  };
  std::vector<pending_row> pending_rows_;
  std::string pending_bytes_;
  // Keyed by the address of the statement text: every statement is a literal.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_STORE_H_
