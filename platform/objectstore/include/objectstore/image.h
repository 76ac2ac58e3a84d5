// Stored images of persistent allocations.
//
// The writer and reader are handed to a type description's write and read functions. Numbers
// are little-endian and fixed-width; pointers are written as the persistent identity of the
// allocation they point into plus the offset inside it, so that loading can turn them back
// into addresses. A reader that runs past the end of its image throws err_objectstore: a
// damaged image is reported, never read beyond.
//
// A stored image is outside input, so a pointer read from one is checked against what it
// names before it is handed out: the allocation must exist in an open database (or the
// pointer reads as null when it no longer does), the offset must lie inside it, and a typed
// read also wants the target to be of the expected kind (see read_pointer). A pointer into
// another database names that database by its bare file name; it must be a database of the
// same family as the one being read (database.h says which those are).
//
// Threads: a writer or a reader serves the one thread it is handed to. A large commit runs the
// write functions of type descriptions on several threads at once, and an open their read
// functions (transaction.h, database.h): a write function only reads the heap, and a read
// function writes only the object it fills and what that object owns; neither keeps state
// beyond its call that another thread could see.
#ifndef OBJECTSTORE_IMAGE_H_
#define OBJECTSTORE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "irvane/typespec.h"

namespace objectstore {
class image_context;
}

class os_image_writer {
 public:
  os_image_writer(objectstore::image_context* context, std::string* out)
      : context_(context), out_(out) {}

  void write_u8(uint8_t value) { out_->push_back(static_cast<char>(value)); }
  void write_u16(uint16_t value);
  void write_u32(uint32_t value);
  void write_i32(int32_t value) { write_u32(static_cast<uint32_t>(value)); }
  void write_u64(uint64_t value);
  void write_bytes(const void* data, size_t size);
  void write_varint(uint64_t value);
  // A text kept inside the image itself (index path names and the like).
  void write_string(const std::string& text);
  // Any address: null, inside a persistent allocation of an open database, or an error.
  void write_pointer(const void* pointer);
  objectstore::image_context* context() const { return context_; }

 private:
  objectstore::image_context* context_;
  std::string* out_;
};

class os_image_reader {
 public:
  os_image_reader(objectstore::image_context* context, const char* data, size_t size)
      : context_(context), next_(data), end_(data + size) {}

  // The fixed-width and short variable-width numbers are read inline: every member of every
  // object of a load comes through them.
  uint8_t read_u8() { return static_cast<uint8_t>(*take(1)); }
  uint16_t read_u16() {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(take(2));
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }
  uint32_t read_u32() {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(take(4));
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  }
  int32_t read_i32() { return static_cast<int32_t>(read_u32()); }
  uint64_t read_u64() {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(take(8));
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  }
  void read_bytes(void* data, size_t size);
  uint64_t read_varint() {
    if (next_ != end_ && (static_cast<uint8_t>(*next_) & 0x80) == 0) {
      return static_cast<uint8_t>(*next_++);
    }
    return read_long_varint();
  }
  std::string read_string();
  // The same in place: the view holds bytes of the image, valid as long as the image is.
  std::string_view read_string_view();
  // A pointer to anything: null, or an address inside the allocation it names.
  void* read_pointer() { return read_pointer(nullptr); }
  // A pointer whose target must be of the expected type: for a class, an object of that class
  // or of one derived from it, where such an object starts; for "char", a text (a char block
  // holding a terminator at or after the target); for another raw type, a block of it. Null
  // expected takes any target, as read_pointer() does. A target of another kind is damage.
  void* read_pointer(const os_typespec* expected) { return read_target(expected, false); }
  // An element of a collection: as read_pointer, and at the start of an element of its target
  // (the start of a block), which the collection's indexes may then read as a whole.
  void* read_element(const os_typespec* expected) { return read_target(expected, true); }
  template <class T>
  void read_pointer(T*& slot) {
    slot = static_cast<T*>(read_pointer());
  }
  // The same into a slot, the type given by the function that finds it. A null pointer, the
  // most common one, is taken here without asking for the type.
  template <class T>
  void read_pointer(T*& slot, const os_typespec* (*expected)()) {
    slot = take_null() ? nullptr : static_cast<T*>(read_pointer(expected()));
  }
  void read_text(char*& slot) { read_pointer(slot, os_typespec::get_char); }
  bool at_end() const { return next_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - next_); }
  // The layer's context of this read, null for an image read without a database. Readers of
  // collections ask it whether indexes are built (and chunks put together) now or once the
  // whole load is in.
  objectstore::image_context* context() const { return context_; }

 private:
  const char* take(size_t size) {
    if (static_cast<size_t>(end_ - next_) < size) throw_short();
    const char* at = next_;
    next_ += size;
    return at;
  }
  // The tag of a null pointer, as image.cpp writes it.
  static constexpr char kNullTag = 0;
  bool take_null() {
    if (next_ == end_ || *next_ != kNullTag) return false;
    ++next_;
    return true;
  }
  void* read_target(const os_typespec* expected, bool element);
  [[noreturn]] static void throw_short();
  uint64_t read_long_varint();

  objectstore::image_context* context_;
  const char* next_;
  const char* end_;
};

#endif  // OBJECTSTORE_IMAGE_H_
