// Databases, database roots, segments and persistent allocation.
//
// Every object of an open database lives in this process's memory, so persistent objects
// point at each other with plain pointers. A database is an SQLite file of images; opening
// it loads every image. Changes are made inside transactions (transaction.h) and must be
// announced with os_touch() before the memory changes, so that an abort can restore the
// object and a commit knows what to write.
//
// The transient database and its one segment are plain process memory: nothing allocated
// there is tracked or stored.
//
// A database file is outside input: opening or refreshing checks every row it reads (its
// columns, their ranges and its checksum), every size, count and identity, and every pointer
// of every image (inside its target, of the member's type, texts terminated), and refuses a
// damaged or crafted file with err_objectstore naming the database, the object and the fault.
//
// Databases of one family lie in one folder, and their file names share the part before the
// first '.' (the family database "<family>" and its local database "<family>.local" among
// them). Only those may point at each other: a pointer into another database is stored as that
// database's bare file name and opened beside the database that holds it, in the same mode
// (read-only when that one is) and never created. A family copied or moved as a whole thus
// resolves within itself; a pointer into a database of another family or folder is refused
// when it is stored and when it is read.
//
// Threads: one at a time (ostore.h). An open runs threads of its own, joined before it returns:
// one steps SQLite through the rows of a read of every object, on the database's connection,
// while the calling thread checks and places them (a refresh that has to compare in full does so
// too); one maps the memory of the next block of objects meanwhile; and up to OS_OPEN_THREADS
// fill the objects placed from their images and resolve their pointers, each writing only the
// objects of its own slices (with their embedded collections) and looking the heap up without
// changing it. Pointers into other databases, indexes and the chunks of large collections are
// left to the calling thread. A database open for update checkpoints its write-ahead log after
// large commits on a thread of its own, started by the first of them, which uses a connection of
// its own and touches nothing else of the layer; closing the database, or the process's exit,
// waits for it.
#ifndef OBJECTSTORE_DATABASE_H_
#define OBJECTSTORE_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "irvane/typespec.h"

namespace objectstore {
class database_impl;
class segment_impl;
class root_impl;
}  // namespace objectstore

class os_segment;
class os_database_root;

class os_database {
 public:
  // Opens the database file at path, or, when it is missing and create_mode is non-zero,
  // creates it with that file mode. A database already open in this process is returned as
  // it is. Throws err_objectstore on a missing, unreadable, damaged or foreign file, or one
  // whose stored layouts differ from this program's.
  static os_database* open(const char* path, bool read_only = false, int create_mode = 0);
  // The open database of that path, or null.
  static os_database* lookup(const char* path);
  static os_database* get_transient_database();
  // The database holding address: the transient database for memory outside every database.
  static os_database* of(const void* address);
  // Every open database but the transient one, in the order they were opened.
  static std::vector<os_database*> get_all_databases();

  // Releases every object of the database from memory. Not inside a transaction.
  void close();

  // Owned by the database, valid while it stays open.
  const char* get_pathname() const;
  bool is_transient() const;
  bool is_writable() const;
  // The number of this database's last commit that this process has seen.
  uint64_t get_generation() const;

  // A new segment that the database owns (the transient segment, for the transient database).
  os_segment* create_segment();
  // The segment for objects that name no other.
  os_segment* get_default_segment();
  std::vector<os_segment*> get_all_segments() const;
  // The segment with that number, or null.
  os_segment* get_segment(uint32_t number) const;

  // The root of that name, which the database owns, or null.
  os_database_root* find_root(const char* name) const;
  // A new root of that name; throws err_objectstore when the name is taken.
  os_database_root* create_root(const char* name);
  std::vector<os_database_root*> get_all_roots() const;

  objectstore::database_impl* impl() const { return impl_; }

 private:
  friend class objectstore::database_impl;
  explicit os_database(objectstore::database_impl* impl) : impl_(impl) {}
  objectstore::database_impl* impl_;
};

class os_database_root {
 public:
  // Owned by the root.
  const char* get_name() const;
  os_database* get_database() const;
  // The value, checked against the expected type when one is given (err_objectstore on a
  // mismatch).
  void* get_value(const os_typespec* expected = nullptr) const;
  const os_typespec* get_value_type() const;
  void set_value(void* value, const os_typespec* type = nullptr);
  // Removes the root from its database (the value stays).
  void destroy();

 private:
  friend class objectstore::root_impl;
  explicit os_database_root(objectstore::root_impl* impl) : impl_(impl) {}
  objectstore::root_impl* impl_;
};

class os_segment {
 public:
  // The segment of the persistent allocation that contains address; the transient segment
  // for every other address.
  static os_segment* of(const void* address);
  static os_segment* get_transient_segment();

  os_database* database_of() const;
  uint32_t get_number() const;
  bool is_transient_segment() const;

  // Bytes the segment occupies, and how many of them no allocation uses.
  size_t size() const;
  size_t unused_space() const;
  uint32_t get_n_allocations() const;

  // Owned by the segment, valid until the next set_comment.
  const char* get_comment() const;
  void set_comment(const char* comment);

  // Destroys the segment with everything allocated in it. Destructors do not run.
  void destroy();

  // Storage for count elements of type in this segment, or null when none can be had.
  void* allocate(size_t size, const os_typespec* type, uint32_t count = 1);

  objectstore::segment_impl* impl() const { return impl_; }

 private:
  friend class objectstore::segment_impl;
  explicit os_segment(objectstore::segment_impl* impl) : impl_(impl) {}
  objectstore::segment_impl* impl_;
};

// The write barrier: announces that the persistent allocation containing address is about to
// change. Does nothing for transient memory. Throws err_objectstore outside an update
// transaction.
void os_touch(const void* address);

// Releases memory obtained from the layer (persistent or transient). A persistent allocation
// is kept until the transaction commits, so that an abort can bring it back.
void os_free(void* address);

// A count that moves on whenever objects may have changed: at every os_touch and os_free,
// transient memory included, and whenever the layer itself restores, loads, refills or
// releases objects (an abort, changes of other processes, a close). While it stands, what was
// read from objects still holds, so a process may keep answers worked out from them.
uint64_t os_change_count();

// Checking mode: at every commit, compare each persistent object that was not announced with
// its stored image and fail with err_internal on a difference. Starts on when the environment
// variable OS_CHECK_WRITES is set to anything but "0".
void os_set_write_checking(bool on);
bool os_write_checking();

// The type description of the allocation containing address, or null for transient memory.
const os_typespec* os_typespec_of(const void* address);

// Persistent new: new (segment, type) T(...), new (segment, type, n) char[n]. Throws
// err_objectstore when no storage can be had; use os_segment::allocate to get null instead.
void* operator new(size_t size, os_segment* segment, const os_typespec* type);
void* operator new[](size_t size, os_segment* segment, const os_typespec* type, uint32_t count);
void operator delete(void* address, os_segment*, const os_typespec*) noexcept;
void operator delete[](void* address, os_segment*, const os_typespec*, uint32_t) noexcept;

#endif  // OBJECTSTORE_DATABASE_H_
