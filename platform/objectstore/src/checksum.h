// Checksums of stored rows.
//
// Every row the store writes carries a checksum over all its columns, and every read compares
// it, so that a changed byte of a file is an error, never silently different data. Numbers are
// mixed in by a round that is a bijection of the state, so a change of any one of them always
// changes the result; runs of bytes (images, texts, the log's lists) go through XXH3, seeded
// with the state so far, which reads them several times faster than a word at a time. It guards
// against damage, not against whoever writes the file on purpose: the checks of the load stand
// behind it.
#ifndef OBJECTSTORE_CHECKSUM_H_
#define OBJECTSTORE_CHECKSUM_H_

// Inlined: most rows are short, where a call into the library costs as much as the sum.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "varint.h"

namespace objectstore {

class row_checksum {
 public:
  // One seed per table, so that a row moved to another table does not pass.
  explicit row_checksum(uint64_t seed) : state_(seed * kPrime1 + kPrime2) {}

  row_checksum& add(uint64_t value) {
    state_ = rotate(state_ ^ (value * kPrime2), 31) * kPrime1;
    return *this;
  }
  // The bytes and their number, so that adjacent texts cannot trade bytes.
  row_checksum& add(const void* data, size_t size) {
    state_ = XXH3_64bits_withSeed(data, size, state_);
    return add(uint64_t{size});
  }
  row_checksum& add(const std::string& text) { return add(text.data(), text.size()); }

  // As SQLite stores it.
  int64_t value() const {
    uint64_t mixed = state_;
    mixed ^= mixed >> 33;
    mixed *= kPrime2;
    mixed ^= mixed >> 29;
    mixed *= kPrime3;
    mixed ^= mixed >> 32;
    return static_cast<int64_t>(mixed);
  }

 private:
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

  static uint64_t rotate(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }

  uint64_t state_;
};

// The seeds of the tables.
enum : uint64_t {
  kMetaRows = 1,
  kTypeRows = 2,
  kSegmentRows = 3,
  kRootRows = 4,
  kObjectRows = 5,
  kCommitRows = 6,
  kReaderRows = 7,
  kTentativeRows = 8,
  kDecisionRows = 9,
  kUndoNoteRows = 10,
};

// Every object row is summed at every open, and most images are short: the identity and the
// header's fields go into the seed, each through a multiplier of its own so that a change of any
// one of them changes the seed, and the image is read in one pass.
inline int64_t object_checksum(uint64_t pid, uint32_t segment, uint32_t type, uint32_t size,
                               uint32_t count, const void* image, size_t image_size) {
  const uint64_t seed = (pid + kObjectRows) * 0x9E3779B185EBCA87ull ^
                        (uint64_t{segment} << 32 | count) * 0xC2B2AE3D27D4EB4Full ^
                        (uint64_t{type} << 32 | size) * 0x165667B19E3779F9ull;
  return static_cast<int64_t>(XXH3_64bits_withSeed(image, image_size, seed));
}

// An object's row is its identity and one blob: a header, then the image. One column to write
// and to read instead of six keeps a commit and an open close to what SQLite needs for the
// images alone. The header holds the checksum of the row (over the identity, the other header
// fields and the image) in 8 bytes, little-endian, and then the segment, the type's id, the size
// and the count, each a base-128 varint (varint.h) of at most 32 bits, so that most take a byte or
// two.
struct object_header {
  int64_t checksum = 0;
  uint32_t segment = 0;
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t count = 0;
};

namespace row_bytes {

inline void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace row_bytes

// Appends the row's blob to out; the header's checksum is computed here.
inline void append_object_row(std::string& out, uint64_t pid, object_header header,
                              const void* image, size_t image_size) {
  header.checksum = object_checksum(pid, header.segment, header.type, header.size, header.count,
                                    image, image_size);
  row_bytes::put(out, static_cast<uint64_t>(header.checksum), 8);
  for (uint32_t field : {header.segment, header.type, header.size, header.count}) {
    append_varint(out, field);
  }
  out.append(static_cast<const char*>(image), image_size);
}

// Replaces out with the row's blob.
inline void make_object_row(std::string& out, uint64_t pid, object_header header, const void* image,
                            size_t image_size) {
  out.clear();
  append_object_row(out, pid, header, image, image_size);
}

// The header of a row's blob and the length it takes, after which the image follows; 0 when
// the blob holds no whole header.
inline size_t read_object_header(const void* data, size_t size, object_header& header) {
  if (data == nullptr || size < 8) return 0;
  const unsigned char* begin = static_cast<const unsigned char*>(data);
  const unsigned char* end = begin + size;
  uint64_t checksum = 0;
  for (int i = 7; i >= 0; --i) checksum = (checksum << 8) | begin[i];
  header.checksum = static_cast<int64_t>(checksum);
  const unsigned char* at = begin + 8;
  for (uint32_t* field : {&header.segment, &header.type, &header.size, &header.count}) {
    uint64_t value = 0;
    if (decode_varint(at, end, 32, varint_excess::reject, value) != varint_read::ok) return 0;
    *field = static_cast<uint32_t>(value);
  }
  return static_cast<size_t>(at - begin);
}

inline bool object_row_intact(uint64_t pid, const object_header& header, const void* image,
                              size_t image_size) {
  return header.checksum == object_checksum(pid, header.segment, header.type, header.size,
                                            header.count, image, image_size);
}

inline int64_t type_checksum(int64_t id, const std::string& name, uint64_t fingerprint) {
  return row_checksum(kTypeRows).add(static_cast<uint64_t>(id)).add(name).add(fingerprint).value();
}

inline int64_t segment_checksum(uint32_t number, const std::string& comment) {
  return row_checksum(kSegmentRows).add(number).add(comment).value();
}

inline int64_t root_checksum(const std::string& name, const std::string& type, uint64_t pid,
                             uint32_t offset) {
  return row_checksum(kRootRows).add(name).add(type).add(pid).add(offset).value();
}

// An entry of the commit log.
inline int64_t commit_checksum(uint64_t gen, const void* written, size_t written_size,
                               const void* removed, size_t removed_size) {
  return row_checksum(kCommitRows)
      .add(gen)
      .add(written, written_size)
      .add(removed, removed_size)
      .value();
}

inline int64_t reader_checksum(int64_t pid, int64_t start, int64_t generation) {
  return row_checksum(kReaderRows)
      .add(static_cast<uint64_t>(pid))
      .add(static_cast<uint64_t>(start))
      .add(static_cast<uint64_t>(generation))
      .value();
}

inline int64_t tentative_checksum(int64_t id, const std::string& decider, int64_t sole) {
  return row_checksum(kTentativeRows)
      .add(static_cast<uint64_t>(id))
      .add(decider)
      .add(static_cast<uint64_t>(sole))
      .value();
}

inline int64_t decision_checksum(int64_t id) {
  return row_checksum(kDecisionRows).add(static_cast<uint64_t>(id)).value();
}

// A note of undo data that a row had no prior version; its key is a number or, for a root, a
// name.
inline int64_t undo_note_checksum(int64_t kind, int64_t key) {
  return row_checksum(kUndoNoteRows)
      .add(static_cast<uint64_t>(kind))
      .add(static_cast<uint64_t>(key))
      .value();
}
inline int64_t undo_note_checksum(int64_t kind, const std::string& key) {
  return row_checksum(kUndoNoteRows).add(static_cast<uint64_t>(kind)).add(key).value();
}

// Meta values are numbers but for the format's name.
inline int64_t meta_checksum(const std::string& key, int64_t value) {
  return row_checksum(kMetaRows).add(key).add(static_cast<uint64_t>(value)).value();
}
inline int64_t meta_checksum(const std::string& key, const std::string& value) {
  return row_checksum(kMetaRows).add(key).add(value).value();
}

}  // namespace objectstore

#endif  // OBJECTSTORE_CHECKSUM_H_
