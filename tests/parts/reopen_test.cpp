// What each context sees of a part comes back the same in a new process: the versions keep
// their collector, object version and previous version, and the walk from the trunk and the
// work areas' lookups answer as before.
#include <fstream>
#include <sstream>
#include <string>

#include "brisel/context.h"
#include "parts_test.h"

namespace parts_test {
namespace {

constexpr const char* kChildVariable = "KY_PARTS_REOPEN_CHILD";

std::string expectedPath(const std::string& family) {
  return family + ".seen";
}

class ReopenTest : public PartsTest {};

TEST_F(ReopenTest, EveryContextSeesTheSameVersionInANewProcess) {
  enter(w1b_);
  part_->_set_type("text");
  enter(r2_);
  part_->_set_type("binary");
  enter(w2a_);
  KYPart* own = newPart("own");
  own->_set_type("work");
  const std::string seen = seenByEveryContext();
  std::ofstream(expectedPath(family_)) << seen;
  ASSERT_TRUE(commits());
  QZCContext::resetContext();
  ky_test::closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("ReopenChild.*", kChildVariable, family_));
}

// Run only by EveryContextSeesTheSameVersionInANewProcess, in a process of its own.
class ReopenChild : public ky_test::ChildFamilyTest {
 protected:
  ReopenChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(ReopenChild, SeesWhatTheParentSaw) {
  std::ifstream in(expectedPath(family_));
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(seenByEveryContext(), expected.str());
}

}  // namespace
}  // namespace parts_test
