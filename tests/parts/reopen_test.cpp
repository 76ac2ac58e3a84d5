// What each context sees of a part comes back the same in a new process: the versions keep
// their collector, object version and previous version, and the walk from the trunk and the
// work areas' lookups answer as before.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "brisel/context.h"
#include "parts_test.h"

namespace parts_test {
namespace {

constexpr const char* kChildVariable = "KY_PARTS_REOPEN_CHILD";

// Every object version's SID with the SID of the part version it sees and that version's type,
// one line each, in SID order.
std::string seenByEveryContext() {
  std::map<std::string, std::string> lines;
  const os_set* collectors = ADObject::get_unversionedClassExtent("KYCollectorClass", 0, 0);
  for (void* collector : collectors->elements()) {
    auto* part = static_cast<KYPart*>(collector);
    for (void* element : QZCOVersion::get_classExtent()->elements()) {
      auto* version = static_cast<QZCOVersion*>(element);
      KYVersionClass* seen = KYVersionClass::latestVersion(part, version);
      std::ostringstream line;
      line << part->_get_typeName() << " " << version->getSID() << " -> ";
      if (seen == nullptr) {
        line << "none";
      } else {
        QZCContext::setContext(version->_get_osrelReleaseId(), version->_get_osrelWorkAreaId(),
                               version);
        const char* type = part->_get_type();
        line << seen->getSID() << " " << (type != nullptr ? type : "*NULL*")
             << (seen->getCollector() == part ? "" : " (other collector)");
      }
      lines[line.str()] = line.str();
    }
  }
  std::string all;
  for (const auto& line : lines) all += line.second + "\n";
  return all;
}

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
