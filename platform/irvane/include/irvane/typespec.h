// Type descriptions of persistent classes.
//
// Every persistent allocation names the type description of what it holds. A description
// carries the class name, the size of one element, a fingerprint of the stored layout, and
// the functions the object database uses to bring an object back from its stored image:
// a load constructor that builds the object without any initialisation logic, a writer and
// a reader of the image, and a discard function that releases an object that was never
// committed without running its destructor's domain logic. Raw descriptions ("char",
// "octet") have no functions: their image is their bytes.
//
// A class description may name the description of its base class, so that a load can tell
// whether an object may stand where a pointer to the base is stored. Persistent classes
// derive singly, so an object's base part starts where the object does.
#ifndef IRVANE_TYPESPEC_H_
#define IRVANE_TYPESPEC_H_

#include <cstddef>
#include <cstdint>

class os_image_writer;
class os_image_reader;
class os_backptr;

class os_typespec {
 public:
  using construct_fn = void (*)(void* at);
  using write_fn = void (*)(const void* object, os_image_writer& out);
  using read_fn = void (*)(void* object, os_image_reader& in);
  using discard_fn = void (*)(void* object);
  using backptr_fn = os_backptr* (*)(void* object);
  // The base class's description, asked for when needed: it may live in another library,
  // whose statics are not yet made when this one is.
  using base_fn = const os_typespec* (*)();

  // A class description, registered under its name for the life of the process.
  // backptr, when given, finds an object's inverse-pointer slot (for classes kept in indexes).
  // base, when given, finds the description of the class this one derives from.
  os_typespec(const char* name, size_t size, uint64_t fingerprint, construct_fn construct,
              write_fn write, read_fn read, discard_fn discard, backptr_fn backptr = nullptr,
              base_fn base = nullptr);
  os_typespec(const os_typespec&) = delete;
  os_typespec& operator=(const os_typespec&) = delete;

  // The description registered under name, or null.
  static const os_typespec* find(const char* name);

  // Raw byte arrays: texts and octet blocks.
  static const os_typespec* get_char();
  static const os_typespec* get_octet();

  const char* get_name() const { return name_; }
  size_t get_size() const { return size_; }
  uint64_t get_fingerprint() const { return fingerprint_; }
  bool is_raw() const { return construct_ == nullptr; }
  // The description of the base class, or null for a class that derives from none known.
  const os_typespec* get_base() const { return base_ ? base_() : nullptr; }
  // Whether an object of this description is one of other: the same class or one derived
  // from it.
  bool is_a(const os_typespec* other) const {
    for (const os_typespec* type = this; type != nullptr; type = type->get_base()) {
      if (type == other) return true;
    }
    return false;
  }
  // The object's inverse-pointer slot, or null when the class has none.
  os_backptr* backptr_of(void* object) const { return backptr_ ? backptr_(object) : nullptr; }

  void construct(void* at) const { construct_(at); }
  void write(const void* object, os_image_writer& out) const { write_(object, out); }
  void read(void* object, os_image_reader& in) const { read_(object, in); }
  void discard(void* object) const { discard_(object); }

 private:
  struct raw_tag {};
  os_typespec(raw_tag, const char* name);

  const char* name_;
  size_t size_;
  uint64_t fingerprint_;
  construct_fn construct_;
  write_fn write_;
  read_fn read_;
  discard_fn discard_;
  backptr_fn backptr_;
  base_fn base_;
};

// A fingerprint of a stored layout: FNV-1a over a text that lists the members in order.
constexpr uint64_t os_fingerprint(const char* layout) {
  uint64_t hash = 14695981039346656037ull;
  for (; *layout != '\0'; ++layout) {
    hash ^= static_cast<unsigned char>(*layout);
    hash *= 1099511628211ull;
  }
  return hash;
}

#endif  // IRVANE_TYPESPEC_H_
