// Application collectors: their versions in the contexts' versioned extents, their analysts
// and the parts they manage, per work area.
#include <set>
#include <tuple>

#include "parts_test.h"

namespace parts_test {
namespace {

// A collector made in the trunk version r2, which is then frozen; work areas A1 and A2 branch
// off it, each with a part of its own.
class ApplicationCollectorTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    enter(r2_);
    collector_ = newCollector();
    ASSERT_NE(collector_, nullptr);
    collector_->_set_applicationFunctionAnalyst("ann");
    r3_ = r2_->checkOutNewVersion(1, nullptr);
    a1_ = newWorkAreaVersion("A1", r2_);
    a2_ = newWorkAreaVersion("A2", r2_);
    enter(a1_);
    inA1_ = newPart("src");
    enter(a2_);
    inA2_ = newPart("src");
  }

  DSApplicationCollector* newCollector() {
    auto* made = DSApplicationCollector::_create(
        DSApplicationCollector::segmentOf(static_cast<int>(sizeof(DSApplicationCollector))));
    if (made == nullptr) return nullptr;
    made->_set_typeName("DSApplicationCollector");
    QZCFile* file = make<QZCFile>();
    file->_set_osrelReleaseId(release_);
    made->_set_osrelFiles(file);
    made->materialize(nullptr, 3);
    return made;
  }

  // The parts that the collector's links reach in the current context.
  std::set<KYPart*> managed() {
    std::set<KYPart*> parts;
    os_cursor cursor(collector_->_get_managedObjects());
    for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
      auto* link = static_cast<DSLinkApplColl2KYPart*>(static_cast<ADObject*>(element));
      EXPECT_EQ(_getsrc_DSLinkApplColl2KYPart(link), collector_);
      parts.insert(_gettgt_DSLinkApplColl2KYPart(link));
    }
    return parts;
  }

  DSApplicationCollector* collector_ = nullptr;
  QZCOVersion* r3_ = nullptr;
  QZCOVersion* a1_ = nullptr;
  QZCOVersion* a2_ = nullptr;
  KYPart* inA1_ = nullptr;
  KYPart* inA2_ = nullptr;
};

TEST_F(ApplicationCollectorTest, EachWorkAreaManagesItsOwnPartsInItsOwnVersion) {
  enter(a1_);
  ADLink* shared = collector_->_set_managedObjects(part_);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(collector_->_set_managedObjects(part_), shared);
  EXPECT_NE(collector_->_set_managedObjects(inA1_), nullptr);
  EXPECT_EQ(collector_->_set_managedObjects(inA2_), nullptr);  // A1 does not see it
  EXPECT_EQ(collector_->_set_managedObjects(nullptr), nullptr);
  collector_->_set_applicationSystemAnalyst("sam");
  EXPECT_EQ(part_->_get_applications().cardinality(), 1);

  enter(a2_);
  EXPECT_TRUE(managed().empty());
  EXPECT_NE(collector_->_set_managedObjects(part_), nullptr);
  EXPECT_NE(collector_->_set_managedObjects(inA2_), nullptr);
  collector_->_set_applicationFunctionAnalyst("bob");
  EXPECT_EQ(managed(), (std::set<KYPart*>{part_, inA2_}));
  EXPECT_STREQ(collector_->_get_applicationFunctionAnalyst(), "bob");
  EXPECT_EQ(collector_->_get_applicationSystemAnalyst(), nullptr);

  enter(a1_);
  EXPECT_EQ(managed(), (std::set<KYPart*>{part_, inA1_}));
  EXPECT_STREQ(collector_->_get_applicationFunctionAnalyst(), "ann");
  EXPECT_STREQ(collector_->_get_applicationSystemAnalyst(), "sam");
  enter(r3_);
  EXPECT_TRUE(managed().empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// The class extent of the current context holds the versions made there, never the collector.
TEST_F(ApplicationCollectorTest, TheVersionsOfEachContextAreInItsOwnExtent) {
  enter(a1_);
  collector_->_set_managedObjects(inA1_);
  KYVersionClass* ofA1 = collector_->latestVersion(nullptr);
  enter(a2_);
  collector_->_set_applicationSystemAnalyst("sam");
  KYVersionClass* ofA2 = collector_->latestVersion(nullptr);
  ASSERT_NE(ofA1, ofA2);
  EXPECT_EQ(DSApplicationCollector::get_classExtent(),
            DSApplicationCollector_version::get_classExtent());
  for (auto [version, own, other] : {std::tuple{a1_, ofA1, ofA2}, std::tuple{a2_, ofA2, ofA1}}) {
    enter(version);
    const os_set* extent = DSApplicationCollector::get_classExtent();
    EXPECT_EQ(extent->cardinality(), 1);
    EXPECT_TRUE(extent->contains(own));
    EXPECT_FALSE(extent->contains(other));
    EXPECT_FALSE(extent->contains(collector_));
  }
  enter(r2_);
  EXPECT_EQ(DSApplicationCollector::get_classExtent()->cardinality(), 1);
}

TEST_F(ApplicationCollectorTest, AFrozenContextMakesNeitherCollectorNorVersion) {
  enter(r3_);
  QZCVSegment* segment =
      DSApplicationCollector_version::segmentOf(sizeof(DSApplicationCollector_version));
  enter(r2_);  // frozen since r3 was checked out
  EXPECT_EQ(newCollector(), nullptr);
  EXPECT_EQ(DSApplicationCollector_version::_create(segment, collector_, nullptr), nullptr);
  EXPECT_EQ(DSApplicationCollector::get_classExtent()->cardinality(), 1);
}

}  // namespace
}  // namespace parts_test
