#include "objectstore/image.h"

#include <cstring>

#include "image_context.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"

namespace {

// Pointer tags of the image format.
enum : uint8_t {
  kNull = 0,
  kHome = 1,       // an allocation of the image's own database
  kElsewhere = 2,  // an allocation of another database, named by its path
  kTransient = 3,  // an address outside every database, in in-process images only
};

}  // namespace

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
  while (value >= 0x80) {
    write_u8(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  write_u8(static_cast<uint8_t>(value));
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
    write_u8(kElsewhere);
    write_string(where.database->get_pathname());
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
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t byte = read_u8();
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw err_objectstore("damaged image: a number runs too long");
}

std::string os_image_reader::read_string() {
  uint64_t size = read_varint();
  if (size > static_cast<uint64_t>(end_ - next_)) {
    throw err_objectstore("damaged image: a text runs past its end");
  }
  return std::string(take(static_cast<size_t>(size)), static_cast<size_t>(size));
}

void* os_image_reader::read_pointer() {
  uint8_t tag = read_u8();
  if (tag == kNull) return nullptr;
  if (tag > kTransient) throw err_objectstore("damaged image: bad pointer");
  if (context_ == nullptr) throw err_objectstore("a pointer in an image read without a database");
  objectstore::stored_address where;
  if (tag == kTransient) {
    where.transient = reinterpret_cast<const void*>(static_cast<uintptr_t>(read_u64()));
    return context_->locate(where);
  }
  if (tag == kElsewhere) {
    std::string path = read_string();
    where.database = os_database::lookup(path.c_str());
    if (where.database == nullptr) where.database = os_database::open(path.c_str());
  }
  where.pid = read_varint();
  where.offset = static_cast<uint32_t>(read_varint());
  return context_->locate(where);
}
