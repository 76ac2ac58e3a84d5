// Files the suites write and read back whole.
#ifndef KY_TESTS_SUPPORT_FILES_H_
#define KY_TESTS_SUPPORT_FILES_H_

#include <string>

namespace ky_test {

// Writes bytes to the file at path, replacing it; a failed write fails the test.
void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes; "<missing>" when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace ky_test

#endif  // KY_TESTS_SUPPORT_FILES_H_
