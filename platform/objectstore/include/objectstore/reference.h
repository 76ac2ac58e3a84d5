// References: a persistent identity that resolves to its object, or to null once the object
// is gone. Unlike a pointer, a reference stays safe across transactions, aborts and the
// deletion of its target. It names its database by the number of the opening it was made in,
// which no later opening reuses, so once that database is closed it resolves to null, even
// when another database (or the same file again) is opened in its place.
//
// Threads: one at a time (ostore.h). The threads that fill an open's objects read references
// from images side by side (database.h), looking their targets up without changing the heap.
#ifndef OBJECTSTORE_REFERENCE_H_
#define OBJECTSTORE_REFERENCE_H_

#include <cstdint>

#include "irvane/typespec.h"

class os_database;
class os_image_writer;
namespace objectstore {
struct allocation;
}
class os_image_reader;

class os_reference {
 public:
  os_reference() = default;
  // A reference to the persistent object at address (or to nothing for null). Throws
  // err_objectstore for transient memory.
  explicit os_reference(const void* address);

  void* resolve() const;
  // The database of the target while the opening it was made in lasts, else null.
  os_database* get_database() const;
  bool is_null() const { return pid_ == 0; }
  bool operator==(const os_reference& other) const {
    return opening_ == other.opening_ && pid_ == other.pid_ && offset_ == other.offset_;
  }
  bool operator!=(const os_reference& other) const { return !(*this == other); }

  void write_image(os_image_writer& out) const;
  void read_image(os_image_reader& in);

  // Standalone references allocated in a segment: new (segment, get_os_typespec()) ...
  static const os_typespec* get_os_typespec();
  static void operator delete(void* address);

 private:
  // Names address inside target, the allocation that holds it; throws for null.
  void name(const objectstore::allocation* target, const void* address);

  uint64_t opening_ = 0;  // database_impl::opening of the target's database
  uint64_t pid_ = 0;
  uint32_t offset_ = 0;
};

template <class T>
class os_Reference : public os_reference {
 public:
  os_Reference() = default;
  explicit os_Reference(const T* object) : os_reference(object) {}
  T* resolve() const { return static_cast<T*>(os_reference::resolve()); }
};

#endif  // OBJECTSTORE_REFERENCE_H_
