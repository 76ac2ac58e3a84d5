// Checks of reply records against their descriptors in the transfer table: field by field
// equality, and a writer that keeps to the record, ends every text inside its field and
// leaves the bytes of no field zero.
#ifndef KY_TESTS_SUPPORT_RECORD_CHECKS_H_
#define KY_TESTS_SUPPORT_RECORD_CHECKS_H_

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transfer_records.h"

namespace ky_test {

inline const TransferRecordDescriptor& layoutOf(const char* name) {
  const TransferRecordDescriptor* record = findTransferRecord(name);
  if (record == nullptr) ADD_FAILURE() << "no record " << name;
  return *record;
}

// Compares two records field by field, as their descriptor gives the fields.
template <class Record>
void expectSameFields(const Record& expected, const Record& actual) {
  const TransferRecordDescriptor& record = layoutOf(Record::kName);
  const auto* want = reinterpret_cast<const unsigned char*>(&expected);
  const auto* got = reinterpret_cast<const unsigned char*>(&actual);
  for (uint32_t i = 0; i < record.fieldCount; ++i) {
    const TransferFieldDescriptor& field = record.fields[i];
    EXPECT_EQ(std::memcmp(want + field.offset, got + field.offset, field.width), 0)
        << Record::kName << "." << field.name;
  }
}

// Runs a writer on a record between guard bytes, then checks that nothing outside the record
// changed, that every text ends inside its field, and that every byte of no field is zero.
template <class Record, class Write>
void expectWrittenWithin(Write write) {
  constexpr size_t kGuard = 64;
  constexpr unsigned char kMark = 0xA5;
  std::vector<unsigned char> buffer(sizeof(Record) + 2 * kGuard, kMark);
  write(reinterpret_cast<Record*>(buffer.data() + kGuard));
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(buffer[i], kMark) << Record::kName << ": guard before, byte " << i;
    ASSERT_EQ(buffer[kGuard + sizeof(Record) + i], kMark) << Record::kName << ": guard after";
  }
  const unsigned char* record = buffer.data() + kGuard;
  const TransferRecordDescriptor& layout = layoutOf(Record::kName);
  std::vector<bool> covered(sizeof(Record), false);
  for (uint32_t i = 0; i < layout.fieldCount; ++i) {
    const TransferFieldDescriptor& field = layout.fields[i];
    const bool blank =
        field.kind == TransferFieldKind::kBlank || field.kind == TransferFieldKind::kConfFieldBlock;
    const bool text =
        field.kind == TransferFieldKind::kText || field.kind == TransferFieldKind::kSid;
    if (text) {
      EXPECT_NE(std::memchr(record + field.offset, '\0', field.width), nullptr)
          << Record::kName << "." << field.name << " has no NUL inside its width";
    }
    for (uint32_t b = field.offset; b < field.offset + field.width; ++b) covered[b] = !blank;
  }
  for (size_t b = 0; b < sizeof(Record); ++b) {
    if (!covered[b]) {
      EXPECT_EQ(record[b], 0) << Record::kName << ": byte " << b;
    }
  }
}

}  // namespace ky_test

#endif  // KY_TESTS_SUPPORT_RECORD_CHECKS_H_
