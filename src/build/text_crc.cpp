#include "text_crc.h"

#include <cassert>
#include <cstdint>

namespace {

uint32_t crcTable[256];

}  // namespace

// Each entry is the sum of the entries of its bits, so the table doubles from the entry of
// each power of two.
void crc_build_table() {
  constexpr uint32_t kPolynomial = 0x04C11DB7u;
  crcTable[0] = 0;
  uint32_t remainder = kPolynomial;
  for (uint32_t power = 1; power < 256; power <<= 1) {
    for (uint32_t j = 0; j < power; ++j) crcTable[j + power] = crcTable[j] ^ remainder;
    remainder = (remainder << 1) ^ ((remainder & 0x80000000u) != 0 ? kPolynomial : 0);
  }
}

// Requires: text is not null.
unsigned long hash_da(const char* const& text) {
  assert(text != nullptr);
  if (crcTable[1] == 0) crc_build_table();
  uint32_t hash = 0;
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0;
       ++byte) {
    hash = crcTable[(hash >> 24) ^ *byte] ^ (hash << 8);
  }
  return hash;
}
