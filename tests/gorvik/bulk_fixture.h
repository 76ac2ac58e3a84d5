// What the bulk store's suites share: a scratch family with its local database open in an
// update transaction, files in a folder of the test's own, and contents made to order.
#ifndef TESTS_GORVIK_BULK_FIXTURE_H_
#define TESTS_GORVIK_BULK_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gorvik/bulk.h"
#include "support/files.h"

namespace gorvik_test {

// size bytes that repeat only every few megabytes and hold every byte value, NUL, CR and LF
// included; the same seed gives the same bytes in every process.
std::string binaryBytes(size_t size, uint32_t seed);
// size bytes of text lines.
std::string textBytes(size_t size);

using ky_test::readFile;
using ky_test::writeFile;

// The contents as asMemory gives them; "<none>" when it gives none.
std::string contentsOf(const QzvBulk& bulk);

class BulkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path in the test's own folder.
  std::string path(const char* name) const;
  // New contents in the local database holding bytes.
  QzvBulk* bulkHolding(const std::string& bytes);

  std::string family_;
  std::string folder_;
};

}  // namespace gorvik_test

#endif  // TESTS_GORVIK_BULK_FIXTURE_H_
