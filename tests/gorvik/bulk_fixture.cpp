/*
 * Builds the contents and the surroundings the bulk suites work in. SetUp names a scratch family,
 * makes an empty folder beside it, opens the databases and begins a transaction, in which
 * bulkHolding then creates contents. TearDown goes the other way: it aborts open transactions
 * before closing the databases, then removes the folder.
 */
#include "bulk_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "support/family.h"

namespace gorvik_test {

std::string binaryBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps, so the sequence is the same everywhere. The top byte is taken
  // because the low bits of such a generator repeat after few steps.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string textBytes(size_t size) {
  std::string bytes;
  for (int line = 0; bytes.size() < size; ++line) {
    bytes += "line " + std::to_string(line) + " of the build script\r\n\tnext\n";
  }
  // The last line is cut wherever size falls, even between CR and LF.
  bytes.resize(size);
  return bytes;
}

std::string contentsOf(const QzvBulk& bulk) {
  int32_t length = -1;
  char* block = bulk.asMemory(&length, nullptr, 0);
  if (block == nullptr) return "<none>";
  std::string bytes(block, static_cast<size_t>(length));
  // The block belongs to the caller, so it is freed once copied.
  delete[] block;
  return bytes;
}

void BulkTest::SetUp() {
  family_ = ky_test::scratchFamily("gorvik");
  folder_ = family_ + ".files";
  // A folder left by an earlier process of the same id would hold this test's files already.
  std::filesystem::remove_all(folder_);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  os_transaction::begin();
}

void BulkTest::TearDown() {
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  ky_test::closeDatabases();
  std::filesystem::remove_all(folder_);
}

std::string BulkTest::path(const char* name) const {
  return folder_ + "/" + name;
}

QzvBulk* BulkTest::bulkHolding(const std::string& bytes) {
  QzvBulk* bulk = QzvBulk::create();
  EXPECT_NE(bulk, nullptr);
  if (bulk != nullptr) {
    EXPECT_EQ(bulk->fromMemory(static_cast<int32_t>(bytes.size()), bytes.data()), QZV_OK);
  }
  return bulk;
}

}  // namespace gorvik_test
