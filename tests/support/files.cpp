/*
 * Writes and reads whole files in binary mode, so bytes pass through unchanged.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ky_test {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes first, so the check below also catches errors that appear only
  // then.
  out.close();
  EXPECT_TRUE(out.good()) << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ky_test
