#include "objectstore/image.h"

#include <cstring>
#include <string>
#include <string_view>

#include "fault_points.h"
#include "heap.h"
#include "image_context.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "varint.h"

namespace {

// Pointer tags of the image format.
enum : uint8_t {
  kNull = 0,
  kHome = 1,       // an allocation of the image's own database
  kElsewhere = 2,  // an allocation of another database of the family, named by its file name
  kTransient = 3,  // an address outside every database, in in-process images only
};

// A file name's family: the part before its first '.'.
std::string family_of(const std::string& name) {
  return name.substr(0, name.find('.'));
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name of the folder itself, and nothing that leads out of it.
bool is_bare_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos && name.size() <= 255;
}

}  // namespace

namespace objectstore {

std::string sibling_name(const std::string& home_path, const std::string& other_path) {
  const std::string name = file_name_of(other_path);
  if (folder_of(home_path) != folder_of(other_path) ||
      family_of(file_name_of(home_path)) != family_of(name)) {
    return std::string();
  }
  return name;
}

namespace {

bool is_open(const os_database* database) {
  for (const auto& open : the_heap().databases) {
    if (&open->handle == database) return true;
  }
  return false;
}

// The sibling that a database's images named last. A load reads the same name in every pointer
// into that sibling; finding it takes building its path and looking it up. The paths tell a
// database that was closed from another one opened later at its address.
struct sibling_found {
  os_database* home = nullptr;
  std::string home_path;
  std::string name;
  os_database* sibling = nullptr;
  std::string sibling_path;

  bool answers(os_database* asking, std::string_view named) const {
    return asking == home && named == name && is_open(home) && is_open(sibling) &&
           home_path == home->get_pathname() && sibling_path == sibling->get_pathname();
  }
};

}  // namespace

os_database* open_sibling(os_database* home, std::string_view named) {
  // Only the thread that called the layer opens siblings: the loaders of an open that fill
  // images side by side leave the pointers into other databases to it.
  static sibling_found* last = new sibling_found;
  if (last->answers(home, named)) return last->sibling;
  const std::string name(named);
  if (home == nullptr) throw err_objectstore("a pointer into another database, read without one");
  const std::string home_path = home->get_pathname();
  if (!is_bare_name(name) || family_of(name) != family_of(file_name_of(home_path))) {
    throw err_objectstore("a pointer names database \"" + name +
                          "\", which is not of the family of " + home_path);
  }
  const std::string path = folder_of(home_path) + "/" + name;
  os_database* sibling = os_database::lookup(path.c_str());
  if (sibling == nullptr) {
    OS_FAULT_SIGNAL(sibling_open, SIGSTOP);
    sibling = os_database::open(path.c_str(), !home->is_writable(), 0);
  }
  *last = sibling_found{home, home_path, name, sibling, sibling->get_pathname()};
  return sibling;
}

}  // namespace objectstore

void os_image_writer::write_u16(uint16_t value) {
  write_u8(static_cast<uint8_t>(value));
  write_u8(static_cast<uint8_t>(value >> 8));
}

void os_image_writer::write_u32(uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out_->append(bytes, 4);
}

void os_image_writer::write_u64(uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out_->append(bytes, 8);
}

void os_image_writer::write_bytes(const void* data, size_t size) {
  out_->append(static_cast<const char*>(data), size);
}

void os_image_writer::write_varint(uint64_t value) {
  objectstore::append_varint(*out_, value);
}

void os_image_writer::write_string(const std::string& text) {
  write_varint(text.size());
  out_->append(text);
}

void os_image_writer::write_pointer(const void* pointer) {
  if (pointer == nullptr) {
    write_u8(kNull);
    return;
  }
  if (context_ == nullptr)
    throw err_objectstore("a pointer in an image written without a database");
  objectstore::stored_address where = context_->identify(pointer);
  if (where.transient != nullptr) {
    write_u8(kTransient);
    write_u64(reinterpret_cast<uintptr_t>(where.transient));
    return;
  }
  if (where.pid == 0) {
    write_u8(kNull);
    return;
  }
  if (where.database == nullptr || where.database == context_->home()) {
    write_u8(kHome);
  } else {
    // The name is a matter of the two paths alone, and the pointers of one commit name the
    // same sibling over and over. One per thread: a large commit writes images side by side.
    struct named_last {
      std::string home_path;
      std::string other_path;
      std::string name;
    };
    thread_local named_last last;
    const char* home_path = context_->home()->get_pathname();
    const char* other_path = where.database->get_pathname();
    if (last.home_path != home_path || last.other_path != other_path) {
      last = named_last{home_path, other_path, objectstore::sibling_name(home_path, other_path)};
    }
    const std::string& name = last.name;
    if (name.empty()) {
      throw err_objectstore(std::string("an object of database ") +
                            context_->home()->get_pathname() + " points into database " +
                            where.database->get_pathname() + ", which is not of its family");
    }
    write_u8(kElsewhere);
    write_string(name);
  }
  write_varint(where.pid);
  write_varint(where.offset);
}

void os_image_reader::throw_short() {
  throw err_objectstore("damaged image: it ends before its members do");
}

void os_image_reader::read_bytes(void* data, size_t size) {
  if (size == 0) return;
  std::memcpy(data, take(size), size);
}

uint64_t os_image_reader::read_long_varint() {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(next_);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(end_);
  uint64_t value = 0;
  switch (objectstore::decode_varint(at, end, 64, objectstore::varint_excess::drop, value)) {
    case objectstore::varint_read::ok:
      next_ = reinterpret_cast<const char*>(at);
      return value;
    case objectstore::varint_read::runs_past_end:
      throw_short();
    case objectstore::varint_read::too_many_bytes:
    case objectstore::varint_read::beyond_width:
      break;
  }
  throw err_objectstore("damaged image: a number runs too long");
}

std::string os_image_reader::read_string() {
  return std::string(read_string_view());
}

std::string_view os_image_reader::read_string_view() {
  uint64_t size = read_varint();
  if (size > static_cast<uint64_t>(end_ - next_)) {
    throw err_objectstore("damaged image: a text runs past its end");
  }
  return std::string_view(take(static_cast<size_t>(size)), static_cast<size_t>(size));
}

void* os_image_reader::read_target(const os_typespec* expected, bool element) {
  uint8_t tag = read_u8();
  if (tag == kNull) return nullptr;
  if (tag > kTransient) {
    throw err_objectstore("damaged image: a pointer of unknown kind " + std::to_string(tag));
  }
  if (context_ == nullptr) throw err_objectstore("a pointer in an image read without a database");
  objectstore::stored_address where;
  if (tag == kTransient) {
    where.transient = reinterpret_cast<const void*>(static_cast<uintptr_t>(read_u64()));
    if (where.transient == nullptr) throw err_objectstore("damaged image: a null address");
    return context_->locate(where, expected, element);
  }
  if (tag == kElsewhere) {
    where.database = context_->sibling(read_string_view());
    if (where.database == nullptr) {
      read_varint();
      read_varint();
      return nullptr;
    }
  }
  where.pid = read_varint();
  const uint64_t offset = read_varint();
  if (where.pid == 0 || offset > UINT32_MAX) {
    throw err_objectstore("damaged image: a pointer to identity " + std::to_string(where.pid) +
                          " at offset " + std::to_string(offset));
  }
  where.offset = static_cast<uint32_t>(offset);
  return context_->locate(where, expected, element);
}
