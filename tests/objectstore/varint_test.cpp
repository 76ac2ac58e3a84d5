// The layer's varint coder: the bytes it writes are those of every stored file, and what it
// reads back, or refuses, under the row headers' rule (32 bits, nothing beyond) and under the
// images' and the log's (64 bits, bits beyond dropped).
#include "varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using objectstore::append_varint;
using objectstore::decode_varint;
using objectstore::varint_excess;
using objectstore::varint_read;

// Each byte carries seven bits, and its high bit says that another follows. 300 is 2 * 128 + 44,
// so the first byte is 44 | 0x80 = 0xac and the second is 2. UINT64_MAX needs ten bytes: nine hold
// 63 bits and the last holds the one left.
TEST(VarintTest, WritesSevenBitsAByteLowestFirst) {
  const struct {
    uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {UINT32_MAX, "\xff\xff\xff\xff\x0f"},
      {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that the coder appends and leaves what the string already held.
    std::string out = "x";
    append_varint(out, c.value);
    EXPECT_EQ(out, "x" + c.bytes) << c.value;
  }
}

TEST(VarintTest, ReadsANumberOrSaysWhyNot) {
  constexpr auto ok = varint_read::ok;
  constexpr auto past_end = varint_read::runs_past_end;
  constexpr auto too_many = varint_read::too_many_bytes;
  constexpr auto too_wide = varint_read::beyond_width;
  // Ten bytes that all announce another: the longest a 64-bit number may run, so an eleventh is
  // one too many whatever it holds.
  const std::string ten_continued(10, '\x80');
  // The width sets both limits. 32 bits allow five bytes, the fifth adding its value shifted by
  // 28: 0x0f still fits, while 0x10 gives 2^32 and is too wide. In 64 bits the tenth byte is
  // shifted by 63, so its lowest bit alone counts; with drop, a tenth byte of 2 leaves 0.
  const struct {
    const char* name;
    std::string bytes;
    int width;
    varint_excess excess;
    varint_read result;
    uint64_t value;
    size_t taken;  // bytes the number takes, when read
  } cases[] = {
      {"zero", std::string(1, '\0'), 32, varint_excess::reject, ok, 0, 1},
      {"one byte", "\x7f", 32, varint_excess::reject, ok, 127, 1},
      {"two bytes", "\x80\x01", 32, varint_excess::reject, ok, 128, 2},
      {"what follows stays", "\x80\x01\x05", 32, varint_excess::reject, ok, 128, 2},
      {"a longer form of zero", std::string("\x80\x00", 2), 32, varint_excess::reject, ok, 0, 2},
      {"widest 32", "\xff\xff\xff\xff\x0f", 32, varint_excess::reject, ok, UINT32_MAX, 5},
      {"widest 32 read as 64", "\xff\xff\xff\xff\x0f", 64, varint_excess::drop, ok, UINT32_MAX, 5},
      {"widest 64", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 64, varint_excess::drop, ok,
       UINT64_MAX, 10},
      {"empty", "", 32, varint_excess::reject, past_end, 0, 0},
      {"truncated", "\x80", 32, varint_excess::reject, past_end, 0, 0},
      {"truncated 64", "\xff\xff\xff", 64, varint_excess::drop, past_end, 0, 0},
      {"six bytes for 32", std::string(5, '\x80') + '\0', 32, varint_excess::reject, too_many, 0,
       0},
      {"eleven bytes for 64", ten_continued + '\0', 64, varint_excess::drop, too_many, 0, 0},
      {"2^32 in 32", "\x80\x80\x80\x80\x10", 32, varint_excess::reject, too_wide, 0, 0},
      {"bits beyond 64 rejected", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 64,
       varint_excess::reject, too_wide, 0, 0},
      {"bits beyond 64 dropped", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 64,
       varint_excess::drop, ok, UINT64_MAX, 10},
      {"2^64 dropped to 0", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02", 64, varint_excess::drop, ok,
       0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* begin = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const unsigned char* at = begin;
    // A value that no case expects, so a refused read that wrote to its result would show.
    uint64_t value = 12345;
    EXPECT_EQ(decode_varint(at, begin + c.bytes.size(), c.width, c.excess, value), c.result);
    if (c.result == ok) {
      EXPECT_EQ(value, c.value);
      // The position must move past the number and no further, even when more bytes follow, as in
      // "what follows stays".
      EXPECT_EQ(static_cast<size_t>(at - begin), c.taken);
    } else {
      EXPECT_EQ(value, 12345u);
    }
  }
}

}  // namespace
