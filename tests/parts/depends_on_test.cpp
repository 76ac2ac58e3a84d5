// The depends-on relations of parts: links from an including part to the parts it includes,
// made, deleted and asked about in the part versions the contexts see, and kept in the
// database like every persistent object.
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "build_graph_fixture.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "ulvane/mbtext.h"

namespace parts_test {
namespace {

using Parts = Members;

// Every test starts in work area W2 with two parts made there and no link between them. The tests
// add links from includer_ to included_, then ask for them from both ends, so a link that is right
// on one side only still fails.
class DependsOnTest : public BuildPartsTest {
 protected:
  void SetUp() override {
    BuildPartsTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The version must be entered before the parts are made: a part belongs to the version that is
    // current when it is made, and the other work area does not see it.
    enter(w2a_);
    includer_ = newPart("includer");
    included_ = newPart("included");
  }

  KYPart* includer_ = nullptr;
  KYPart* included_ = nullptr;
};

TEST_F(DependsOnTest, ANewLinkIsAParsedOneAndMarksTheIncluderChanged) {
  includer_->setReparseFlag(0);
  // A copy of the stamp, not the pointer: the comparison further down needs the value from before
  // the link was added.
  const QZBTimeStamp before(*includer_->_get_lastUpdateTimeStamp());
  ADLinkKYPartDependsOnKYPart* link = includer_->addDependsOnRelationship(included_);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->_get_manualIncludeFlag(), 1);
  EXPECT_EQ(includer_->_get_reparseFlag(), 1);
  EXPECT_TRUE(*includer_->_get_lastUpdateTimeStamp() != before);
  EXPECT_EQ(_getsrc_ADLinkKYPartDependsOnKYPart(link), includer_);
  EXPECT_EQ(_gettgt_ADLinkKYPartDependsOnKYPart(link), included_);
  EXPECT_EQ(take(includer_->answerDependsOnBuildObjects()), Parts{included_});
  EXPECT_EQ(take(included_->answerIncludedByBuildObjects()), Parts{includer_});
  EXPECT_EQ(take(includer_->answerIncludedByBuildObjects()), Parts{});
  EXPECT_EQ(take(included_->getIncludedByRelationships(nullptr)), Parts{link});

  const QZBTimeStamp made(*includer_->_get_lastUpdateTimeStamp());
  // Adding the same pair again answers null but is no error: the stamp stays, the first link
  // remains the only one and the error state is still 0.
  EXPECT_EQ(includer_->addDependsOnRelationship(included_), nullptr);
  EXPECT_TRUE(*includer_->_get_lastUpdateTimeStamp() == made);
  EXPECT_EQ(take(includer_->getIncludesRelationships(nullptr)), Parts{link});
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(DependsOnTest, APartTheContextDoesNotSeeGetsNoLinkAndFailsTheRequest) {
  enter(w1b_);
  // Made while W1's version is current, so W2 has no version of it to link to.
  KYPart* elsewhere = newPart("elsewhere");
  enter(w2a_);
  EXPECT_EQ(includer_->addDependsOnRelationship(elsewhere), nullptr);
  // Null alone does not tell a refused request from a link that already exists; the error state
  // does, 8 here against 0 for a duplicate.
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "A build object could not be found or created.");
  EXPECT_EQ(take(includer_->answerDependsOnBuildObjects()), Parts{});
}

// The flag put on the link, and the reparse flag expected on the includer after the delete, which
// starts from 0.
struct DeleteCase {
  int manualIncludeFlag;
  uint16_t reparseFlag;
};

TEST_F(DependsOnTest, DeletingAParsedLinkAsksForAParseAndAUsersLinkDoesNot) {
  const DeleteCase cases[] = {{1, 1}, {0, 0}};
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.manualIncludeFlag);
    // The second round gets a new link only because the first round's delete took effect; a pair
    // still linked would answer null.
    ADLinkKYPartDependsOnKYPart* link = includer_->addDependsOnRelationship(included_);
    ASSERT_NE(link, nullptr);
    link->setManualIncludeFlag(c.manualIncludeFlag);
    // Adding the link has set this flag to 1, so it is cleared after the add. Otherwise the {0, 0}
    // case would find the 1 left by the add and not what the delete did.
    includer_->setReparseFlag(0);
    const QZBTimeStamp before(*includer_->_get_lastUpdateTimeStamp());
    includer_->deleteDependsOnRelationship(link);
    EXPECT_EQ(includer_->_get_reparseFlag(), c.reparseFlag);
    EXPECT_TRUE(*includer_->_get_lastUpdateTimeStamp() != before);
    EXPECT_EQ(take(includer_->getDependsOnRelationships(nullptr)), Parts{});
    EXPECT_EQ(take(included_->getDependsOnRelationships(nullptr)), Parts{});
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// Links made in the trunk belong to its versions of the parts: a work area that changes or
// deletes one works on its own copy, and the trunk's still ties the same two parts.
TEST_F(DependsOnTest, ALinkDeletedInAWorkAreaStaysInTheTrunksVersion) {
  enter(r2_);
  KYPart* includer = newPart("trunk includer");
  KYPart* included = newPart("trunk included");
  ADLinkKYPartDependsOnKYPart* link = includer->addDependsOnRelationship(included);
  ASSERT_NE(link, nullptr);
  link->setIncludePath("inc\\trunk.h");
  // The trunk goes on to a version of its own before the work area is made from r2_, so the end of
  // the test can check that the later trunk version keeps the link as well.
  QZCOVersion* r3 = r2_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(r3, nullptr);
  QZCOVersion* work = newWorkAreaVersion("W3", r2_);
  enter(work);
  // Until it changes something, the work area sees the trunk's link object itself.
  ASSERT_EQ(take(includer->getIncludesRelationships(nullptr)), Parts{link});

  // Gives the work area its own copy of the link. From here on the relations asked in this context
  // answer the copy, and a path set on it leaves the trunk's path alone.
  auto* own = static_cast<ADLinkKYPartDependsOnKYPart*>(link->materialize(nullptr, 0));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own, link);
  own->setIncludePath("inc\\work.h");
  EXPECT_EQ(take(includer->getIncludesRelationships(nullptr)), Parts{own});
  EXPECT_EQ(take(included->getIncludedByRelationships(nullptr)), Parts{own});
  EXPECT_STREQ(link->_get_includePath(), "inc/trunk.h");
  includer->deleteDependsOnRelationship(own);
  EXPECT_NE(seen(includer), seen(includer, r2_));
  EXPECT_EQ(take(includer->getDependsOnRelationships(nullptr)), Parts{});
  EXPECT_EQ(take(included->answerIncludedByBuildObjects()), Parts{});
  // A version passed in is asked instead of the current context, which is still the work area;
  // null means the current context. Asked this way, either part answers the link.
  EXPECT_EQ(take(includer->getDependsOnRelationships(r2_)), Parts{link});
  EXPECT_EQ(take(included->getDependsOnRelationships(r2_)), Parts{link});
  EXPECT_EQ(take(included->getIncludedByRelationships(r2_)), Parts{link});
  EXPECT_EQ(link->_get_adSource(r2_), includer);
  EXPECT_EQ(link->_get_adTarget(r2_), included);
  EXPECT_STREQ(link->_get_includePath(), "inc/trunk.h");
  // Neither part has a version that the first work area sees.
  EXPECT_EQ(take(includer->getDependsOnRelationships(w1b_)), Parts{});
  enter(r3);
  EXPECT_EQ(take(includer->answerDependsOnBuildObjects()), Parts{included});
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

// Runs the test in a UTF-8 locale with the multibyte walk, and puts both back afterwards.
class Utf8Locale {
 public:
  // The locale name is copied into a string because a later setlocale call may overwrite the text
  // that the returned pointer refers to. Both old values are read before the body changes them.
  Utf8Locale() : locale_(setlocale(LC_CTYPE, nullptr)), singleByte_(singleByteCP) {
    active_ = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    singleByteCP = 0;
  }
  // Both settings hold for the whole process, so they are put back even if the UTF-8 locale could
  // not be set.
  ~Utf8Locale() {
    setlocale(LC_CTYPE, locale_.c_str());
    singleByteCP = singleByte_;
  }
  bool active() const { return active_; }

 private:
  std::string locale_;
  int singleByte_;
  bool active_ = false;
};

// A null stored path means that the getter is expected to answer null, as it does for an empty or
// a null path given.
struct PathCase {
  const char* given;
  const char* stored;
};

TEST_F(DependsOnTest, IncludePathsAreKeptWithSlashes) {
  ADLinkKYPartDependsOnKYPart* link = includer_->addDependsOnRelationship(included_);
  ASSERT_NE(link, nullptr);
  const PathCase cases[] = {
      {"inc\\sys\\types.h", "inc/sys/types.h"},
      {"already/slashed.h", "already/slashed.h"},
      {"\\\\", "//"},
      {"d\xc3\xa9p\\\xc3\xa9t\xc3\xa9.h", "d\xc3\xa9p/\xc3\xa9t\xc3\xa9.h"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (int multibyte = 0; multibyte <= 1; ++multibyte) {
    // Declared inside the loop so that the old locale and walk return at the end of the pass, also
    // when the pass is skipped.
    std::unique_ptr<Utf8Locale> locale;
    if (multibyte != 0) {
      locale = std::make_unique<Utf8Locale>();
      // A system without this locale skips the multibyte pass instead of failing it.
      if (!locale->active()) continue;
    }
    for (const PathCase& c : cases) {
      SCOPED_TRACE(std::string(c.given != nullptr ? c.given : "(null)") +
                   (multibyte != 0 ? " multibyte" : " single-byte"));
      // With a path already there, the null cases show that the setter clears the old value, not
      // merely that none was ever set.
      link->setIncludePath("before");
      EXPECT_EQ(&link->setIncludePath(c.given), link);
      if (c.stored == nullptr) {
        EXPECT_EQ(link->_get_includePath(), nullptr);
      } else {
        EXPECT_STREQ(link->_get_includePath(), c.stored);
      }
    }
  }
  EXPECT_TRUE(commits());
}

struct ClosureCase {
  const char* name;
  std::vector<std::pair<int, int>> includes;  // by index: 0 is the part asked
  std::vector<int> expected;
};

// In the cycle 0 to 1 to 0 the walk comes back to the part asked, yet the answer is {1}. In the
// diamond, part 3 is reached through both 1 and 2 and is expected once.
TEST_F(DependsOnTest, AllDependenciesAreEveryPartReachedOnceWithoutThePartItself) {
  const ClosureCase cases[] = {
      {"no dependencies", {}, {}},
      {"chain", {{0, 1}, {1, 2}}, {1, 2}},
      {"two that include each other", {{0, 1}, {1, 0}}, {1}},
      {"three that include each other", {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}, {1, 2}},
      {"diamond", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {1, 2, 3}},
  };
  for (const ClosureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KYPart*> parts;
    // New parts for each case, so links from an earlier case cannot add to the answer. Four are
    // enough for the highest index used, 3.
    for (int i = 0; i < 4; ++i) parts.push_back(newPart(c.name));
    for (const auto& [from, to] : c.includes) {
      ASSERT_NE(parts[from]->addDependsOnRelationship(parts[to]), nullptr);
    }
    Parts expected;
    for (int i : c.expected) expected.insert(parts[i]);
    EXPECT_EQ(take(parts[0]->answerAllDependsOnBuildObjects(nullptr)), expected);
  }
}

// What the caller has visited is listed where it is included but not followed, and the
// caller's set is left as it was.
TEST_F(DependsOnTest, AllDependenciesDoNotFollowTheCallersVisitedParts) {
  KYPart* deeper = newPart("deeper");
  KYPart* other = newPart("other");
  ASSERT_NE(includer_->addDependsOnRelationship(included_), nullptr);
  ASSERT_NE(includer_->addDependsOnRelationship(other), nullptr);
  ASSERT_NE(included_->addDependsOnRelationship(deeper), nullptr);
  std::unique_ptr<os_set> visited(&os_set::create(os_database::get_transient_database()));
  visited->insert(included_);
  // included_ is in the answer but deeper, reachable only through it, is not. The parentheses
  // around the expected set keep its comma from splitting the macro's arguments.
  EXPECT_EQ(take(includer_->answerAllDependsOnBuildObjects(visited.get())),
            (Parts{included_, other}));
  EXPECT_EQ(visited->cardinality(), 1u);
  EXPECT_TRUE(visited->contains(included_));
}

// One name for both sides: the parent test passes it on when it starts the child, and the child's
// fixture is built with it.
constexpr const char* kChildVariable = "KY_DEPENDS_ON_REOPEN_CHILD";

// Pointers from the parent process mean nothing in the child, so parts are found again by type
// name. The first match is answered, or null if there is none, so the names looked up must be
// unique.
KYPart* partTyped(const char* typeName) {
  const os_set* collectors = ADObject::get_unversionedClassExtent("KYCollectorClass", 0, 0);
  for (void* element : collectors->elements()) {
    auto* part = static_cast<KYPart*>(element);
    if (std::string(part->_get_typeName()) == typeName) return part;
  }
  return nullptr;
}

TEST_F(DependsOnTest, LinksComeBackInANewProcess) {
  ADLinkKYPartDependsOnKYPart* link = includer_->addDependsOnRelationship(included_);
  ASSERT_NE(link, nullptr);
  // A new link has 1 here, so storing 0 lets the child tell a value that was kept from the initial
  // one.
  link->setManualIncludeFlag(0);
  link->setIncludePath("inc\\included.h");
  // The filter has to match the name of the child fixture below.
  EXPECT_TRUE(passesReopened("DependsOnReopenChild.*", kChildVariable, w2a_));
}

// Run only by LinksComeBackInANewProcess, in a process of its own.
class DependsOnReopenChild : public ky_test::ChildFamilyTest {
 protected:
  DependsOnReopenChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(DependsOnReopenChild, FindsTheLinkAndItsAttributes) {
  enterKeptVersion(family_);
  KYPart* includer = partTyped("includer");
  KYPart* included = partTyped("included");
  ASSERT_NE(includer, nullptr);
  ASSERT_NE(included, nullptr);
  EXPECT_EQ(take(includer->answerDependsOnBuildObjects()), Parts{included});
  EXPECT_EQ(take(included->answerIncludedByBuildObjects()), Parts{includer});
  os_set& links = includer->getIncludesRelationships(nullptr);
  ASSERT_EQ(links.cardinality(), 1u);
  auto* link = static_cast<ADLinkKYPartDependsOnKYPart*>(links.pick());
  // The caller owns the set that was answered, not the links in it, so the link picked stays
  // usable after the set is gone.
  delete &links;
  EXPECT_TRUE(link->isA("ADLinkKYPartDependsOnKYPart"));
  EXPECT_EQ(link->_get_manualIncludeFlag(), 0);
  EXPECT_STREQ(link->_get_includePath(), "inc/included.h");
  QZCContext::resetContext();
}

}  // namespace
}  // namespace parts_test
