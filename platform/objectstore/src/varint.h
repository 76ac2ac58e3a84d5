// Base-128 varints: the one coder of the variable-width numbers the layer stores.
//
// A number is written seven bits a byte, lowest first, the top bit of a byte set when another
// follows. The row headers (checksum.h), the images (image.h) and the commit log's lists of
// identities (store.cpp) all write numbers so, and the checksums of stored rows cover those
// bytes, so the encoding never changes. The shortest form is written; a longer one (a byte of
// zero bits after a continuation) reads as the same number.
//
// Decoding checks a number in one place: it must end before its bytes do, take no more bytes
// than its width needs (5 for 32 bits, 10 for 64), and, where the reader says so, carry no bits
// beyond its width.
#ifndef OBJECTSTORE_VARINT_H_
#define OBJECTSTORE_VARINT_H_

#include <cstdint>
#include <string>

namespace objectstore {

inline void append_varint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
  out.push_back(static_cast<char>(value));
}

enum class varint_read { ok, runs_past_end, too_many_bytes, beyond_width };

// What a decoder makes of bits of a number's last byte that lie beyond its width. The row
// headers reject them; images and the commit log have always dropped them.
enum class varint_excess { reject, drop };

// Decodes the number of at most width bits (1 to 64) at `at` into value and moves `at` past it.
// On anything but ok, value is unchanged and `at` lies somewhere inside the number.
inline varint_read decode_varint(const unsigned char*& at, const unsigned char* end, int width,
                                 varint_excess excess, uint64_t& value) {
  uint64_t read = 0;
  for (int shift = 0; shift < width; shift += 7) {
    if (at == end) return varint_read::runs_past_end;
    const unsigned char byte = *at++;
    uint64_t bits = byte & 0x7fu;
    const int room = width - shift;
    if (room < 7) {
      const uint64_t fitting = bits & ((uint64_t{1} << room) - 1);
      if (fitting != bits && excess == varint_excess::reject) return varint_read::beyond_width;
      bits = fitting;
    }
    read |= bits << shift;
    if ((byte & 0x80) == 0) {
      value = read;
      return varint_read::ok;
    }
  }
  return varint_read::too_many_bytes;
}

}  // namespace objectstore

#endif  // OBJECTSTORE_VARINT_H_
