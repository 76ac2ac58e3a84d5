// What the tests of the transfer records share: objects built from records in the storage
// their class chooses, records of zeros, texts cut to their fields, and the checks of a
// record's fields against its descriptor.
#ifndef KY_TESTS_TAVRIX_TRANSFER_TEST_H_
#define KY_TESTS_TAVRIX_TRANSFER_TEST_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/record_checks.h"
#include "tavrix_test.h"
#include "transfer.h"

namespace transfer_test {

using ky_test::build;

template <class Record>
Record zeroed() {
  Record record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  return record;
}

// A text of at most N - 1 characters and its NUL.
template <size_t N>
void fill(char (&field)[N], const char* text) {
  const size_t length = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

using ky_test::expectSameFields;
using ky_test::expectWrittenWithin;
using ky_test::layoutOf;

}  // namespace transfer_test

#endif  // KY_TESTS_TAVRIX_TRANSFER_TEST_H_
