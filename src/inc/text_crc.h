// The CRC-32 of a text, and the table it is computed with. The build side hashes object
// identifiers by their texts with it (OIDHashTable, which the hand-out uses to compare the
// inputs and outputs of builds made elsewhere).
#ifndef KY_TEXT_CRC_H_
#define KY_TEXT_CRC_H_

// The hash of a text: the CRC-32 of its bytes with the polynomial 0x04C11DB7, most significant
// bit first, initial value 0 and no final XOR. The table is built on first use and shared by
// the whole process.
unsigned long hash_da(const char* const& text);
void crc_build_table();

#endif  // KY_TEXT_CRC_H_
