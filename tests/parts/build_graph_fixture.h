// What the suites of build graphs share: parts at paths of their own and build events filed in
// the release, the versions and build status the contexts see, the stamps a good build leaves,
// and the parts a reopened family finds by path.
#ifndef KY_TESTS_PARTS_BUILD_GRAPH_FIXTURE_H_
#define KY_TESTS_PARTS_BUILD_GRAPH_FIXTURE_H_

#include <set>
#include <string>

#include "palvox_records.h"
#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"
#include "support/good_build.h"

namespace parts_test {

using Members = std::set<const void*>;

// The members of the set, which stays its owner's.
Members members(const os_set& set);
// The members of a transient set that a member function returned; the set is deleted.
Members take(os_set& set);

using ky_test::built;
using ky_test::seen;

// The build status of that version; "(none)" when it has none.
std::string status(KYPart* part, QZCOVersion* ov = nullptr);

// The first part at the path of that name; none when there is no such path.
KYPart* partNamed(const char* name);

// A file the server made in its own folder, holding the bytes.
std::string ownFile(const std::string& bytes);

// The build members report into the error handler, which each test starts and ends clear.
class BuildPartsTest : public PartsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A part of type "src" at a new path of that name.
  KYPart* named(const char* name);
};

}  // namespace parts_test

#endif  // KY_TESTS_PARTS_BUILD_GRAPH_FIXTURE_H_
