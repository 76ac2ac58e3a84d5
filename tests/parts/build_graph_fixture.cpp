/*
 * Supports the build graph tests with named parts, readable results and a clean error handler.
 * Member sets are copied into ordered pointer sets, so comparisons do not depend on element order.
 * A part that named ties to a path can be found again by partNamed, even after the family is
 * reopened.
 */
#include "build_graph_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "qzbldobj.h"

namespace parts_test {

Members members(const os_set& set) {
  const std::vector<void*> elements = set.elements();
  return Members(elements.begin(), elements.end());
}

Members take(os_set& set) {
  // Taking the address makes this the owner, so the reference must not be used afterwards.
  std::unique_ptr<os_set> owned(&set);
  return members(*owned);
}

std::string status(KYPart* part, QZCOVersion* ov) {
  const char* text = seen(part, ov)->_get_buildStatus();
  return text != nullptr ? text : "(none)";
}

KYPart* partNamed(const char* name) {
  QZCPath* path = QZCPath::getByName(name);
  if (path == nullptr) return nullptr;
  for (void* element : path->_get_osrelParts().elements()) return static_cast<KYPart*>(element);
  return nullptr;
}

std::string ownFile(const std::string& bytes) {
  std::unique_ptr<char[]> name(generateUniqueFileName());
  // O_EXCL makes the open fail if the name already exists.
  const int fd = ::open(name.get(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return name.get();
}

void BuildPartsTest::SetUp() {
  PartsTest::SetUp();
  createErrorHandler();
  ASSERT_NE(pErrorHandler, nullptr);
  pErrorHandler->clear();
}

void BuildPartsTest::TearDown() {
  // SetUp may have ended at its assertion without a handler.
  if (pErrorHandler != nullptr) pErrorHandler->clear();
  PartsTest::TearDown();
}

KYPart* BuildPartsTest::named(const char* name) {
  KYPart* part = newPart("src");
  QZCPath* path = make<QZCPath>();
  path->_set_name(name);
  part->_set_osrelNuPathId(path);
  return part;
}

}  // namespace parts_test
