// The durable side of a database: one SQLite file of images.
//
// The interface is deliberately narrow (read everything, read what changed since a
// generation, write a change set when the generation is still the expected one, reserve
// identities) so that another backend can stand behind it without touching the layer above.
#ifndef OBJECTSTORE_STORE_H_
#define OBJECTSTORE_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace objectstore {

class row_pipe;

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

struct change_set {
  std::vector<stored_object> objects;
  std::vector<uint64_t> removed_objects;
  std::vector<stored_segment> segments;
  std::vector<uint32_t> removed_segments;
  std::vector<stored_root> roots;
  std::vector<std::string> removed_roots;
  bool empty() const {
    return objects.empty() && removed_objects.empty() && segments.empty() &&
           removed_segments.empty() && roots.empty() && removed_roots.empty();
  }
};

// What a read hands over, in this order: types, segments, roots, the highest identity among
// the objects to come, objects, removals.
class store_reader {
 public:
  virtual ~store_reader() = default;
  virtual void on_type(int64_t id, const std::string& name, uint64_t fingerprint) = 0;
  virtual void on_segment(const stored_segment& segment) = 0;
  virtual void on_root(const stored_root& root) = 0;
  // Not called when no object comes.
  virtual void on_highest_pid(uint64_t pid) = 0;
  virtual void on_object(uint64_t pid, uint32_t segment, int64_t type_id, uint32_t size,
                         uint32_t count, const char* image, size_t image_size) = 0;
  virtual void on_removed_object(uint64_t pid) = 0;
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
  // count fresh numbers of the named counter ("pid", "segment"); returns the first.
  uint64_t reserve(const char* counter, uint64_t count);

  // The gate through which a transaction that keeps losing conflicts gets through at last:
  // every update transaction passes it at its start, and while a process holds it, the others
  // wait there (a bounded time). It is a flock on the database file, which on Linux is apart
  // from the fcntl locks that SQLite takes; a process that ends lets go of it.
  void pass_gate();
  // Goes on without the gate when it cannot be had in time.
  void hold_gate();
  void release_gate();

 private:
  store(sqlite3* db, std::string path, bool read_only);
  // Makes the database file at path, complete, unless another process made it first.
  static void create_file(const std::string& path, int create_mode);
  void create_schema();
  void check_format();
  sqlite3_stmt* prepare(const char* sql);
  void run(const char* sql);
  [[noreturn]] void fail(const char* doing);
  int64_t type_id(const char* name, uint64_t fingerprint, std::map<std::string, int64_t>& added);
  void read_types(store_reader& reader);
  void read_segments_and_roots(store_reader& reader);
  void read_objects(sqlite3_stmt* query, store_reader& reader);
  void read_all_objects(sqlite3_stmt* query, store_reader& reader);
  void step_rows(sqlite3_stmt* query, row_pipe& pipe);
  void changed_since(uint64_t since, std::vector<uint64_t>& written,
                     std::vector<uint64_t>& removed);

  sqlite3* db_;
  std::string path_;
  bool read_only_;
  // A descriptor of the file for the gate only. Closed after SQLite's connection: closing
  // any descriptor of a file drops the fcntl locks the process holds on it.
  int gate_fd_ = -1;
  bool gate_held_ = false;
  std::map<std::string, int64_t> type_ids_;
  // The names come from type descriptions, which live for the process: their addresses
  // find a stored type without building a text.
  std::unordered_map<const char*, int64_t> type_ids_by_name_pointer_;
  // Keyed by the address of the statement text: every statement is a literal.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_STORE_H_
