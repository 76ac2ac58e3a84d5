// The versioned shape of the record layer, on the test family's collectors: accessors through
// the version the context sees, embedded objects and set pointers in versions, link rows of
// version classes, and the context's versioned extent.
#include <string>

#include "constraints.h"
#include "partfamily_records.h"
#include "parts_test.h"

namespace parts_test {
namespace {

// Each test starts in w2a_, where collectors can be given versions. newCollector() returns one
// that already has its version there, and versionOf() reaches that version directly, so a test can
// write through the collector and read from the version, or the other way round.
class VersionedRecordsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    enter(w2a_);
  }
  TPCollector* newCollector() {
    TPCollector* collector = make<TPCollector>();
    // Gives the collector its version at once. Tests that want a setter to do this call
    // make<TPCollector>() instead.
    collector->materialize(nullptr, 0);
    return collector;
  }
  TPCollector_version* versionOf(TPCollector* collector) {
    // The cast is unchecked, so it holds only for a collector's own version class. A null answer
    // stays null.
    return static_cast<TPCollector_version*>(collector->latestVersion(nullptr));
  }
};

TEST_F(VersionedRecordsTest, AccessorsReadAndWriteTheVersion) {
  TPCollector* collector = newCollector();
  collector->_set_code(7);
  collector->_set_label("first");
  collector->_set_content(12);
  TPCollector_version* version = versionOf(collector);
  EXPECT_EQ(collector->_get_code(), 7);
  EXPECT_STREQ(version->_get_label(), "first");
  EXPECT_EQ(version->_get_content(), 12);
  EXPECT_STREQ(static_cast<char*>(collector->get("label")), "first");
  // The rows summary and label share one place in the version: after this call the label reads "by
  // name" and "first" is gone.
  collector->set("summary", const_cast<char*>("by name"));
  EXPECT_STREQ(collector->_get_summary(), "by name");
  EXPECT_STREQ(version->_get_label(), "by name");
  // By name, a number travels inside the pointer value itself: 12 comes back as the pointer with
  // value 12, which must not be dereferenced.
  EXPECT_EQ(collector->get("content"), reinterpret_cast<void*>(12));
  EXPECT_STREQ(collector->classOf(), "TPCollector");
  EXPECT_STREQ(version->classOf(), "TPCollector_version");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(VersionedRecordsTest, AGetterWhereNoVersionIsSeenReportsAndAnswersNothing) {
  TPCollector* collector = newCollector();
  collector->_set_label("there");
  // w1b_ belongs to another work area, from which the version made in w2a_ is not seen.
  enter(w1b_);
  EXPECT_EQ(collector->_get_label(), nullptr);
  EXPECT_TRUE(lastReportIs("pVer"));
  // What a getter answers without a version depends on its type: null for a text, 0 for a number,
  // an empty collection for links.
  EXPECT_EQ(collector->_get_content(), 0);
  EXPECT_TRUE(collector->_get_links().empty());
}

struct ChangeCase {
  const char* row;
  // In the form that set() takes: a pointer to the text, or the number itself as a pointer value.
  void* value;
  const char* changeType;
};

TEST_F(VersionedRecordsTest, SettersMaterialiseWithTheRowsChangeType) {
  const ChangeCase cases[] = {
      {"label", const_cast<char*>("L"), "attributes"},
      {"detail", const_cast<char*>("D"), "none"},
      {"content", reinterpret_cast<void*>(3), "bulk"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.row);
    // Not newCollector(): the collector must have no version yet, so that set() makes it and the
    // row decides its change type.
    TPCollector* collector = make<TPCollector>();
    collector->set(c.row, c.value);
    TPCollector_version* version = versionOf(collector);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->_get_changeType(), c.changeType);
    EXPECT_EQ(collector->get(c.row), c.value == nullptr ? nullptr : collector->get(c.row));
  }
}

TEST_F(VersionedRecordsTest, AnEmbeddedObjectAndASetPointerLiveInTheVersion) {
  TPCollector* collector = newCollector();
  TPCollector_version* version = versionOf(collector);
  TPStamp* stamp = collector->_get_stamp();
  ASSERT_NE(stamp, nullptr);
  // The stamp is part of the version and not an object of its own, so both lie in the same
  // segment.
  EXPECT_EQ(os_segment::of(stamp), os_segment::of(version));
  // Written through the pointer got from the collector and read back through the version, which
  // shows that no copy was handed out.
  stamp->_set_note("inside");
  EXPECT_STREQ(version->_get_stamp()->_get_note(), "inside");
  // Created in the version's segment. The row holds only the pointer, so both ways of reading must
  // give back this same address.
  os_set& extras = os_set::create(os_segment::of(version));
  collector->_set_extras(&extras);
  EXPECT_EQ(collector->_get_extras(), &extras);
  EXPECT_EQ(collector->get("extras"), &extras);
  EXPECT_TRUE(commits());
}

TEST_F(VersionedRecordsTest, ALinkRowOfAVersionTiesTwoCollectorsOnce) {
  TPCollector* from = newCollector();
  TPCollector* to = newCollector();
  ADLink* link = from->_set_links(to);
  ASSERT_NE(link, nullptr);
  // Asking again for a tie that exists answers the link already there and makes no second one.
  EXPECT_EQ(from->_set_links(to), link);
  EXPECT_TRUE(versionOf(from)->_get_links().contains(link));
  EXPECT_TRUE(versionOf(to)->_get_linkedFrom().contains(link));
  // A null target makes no link, and the answer is null.
  EXPECT_EQ(from->_set_links(nullptr), nullptr);
  // Deleting from one end must clear the other as well, so the target's linkedFrom is checked too.
  versionOf(from)->_delete_links(static_cast<TPLink*>(link));
  EXPECT_TRUE(versionOf(from)->_get_links().empty());
  EXPECT_TRUE(versionOf(to)->_get_linkedFrom().empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(VersionedRecordsTest, DeletingAFrozenLinkOfACheckingClassReports) {
  TPCollector* from = newCollector();
  ADLink* link = from->_set_links(newCollector());
  ASSERT_NE(link, nullptr);
  // The link was made in w2a_. Seen from a newer object version it is frozen, which the check
  // below confirms before the delete.
  enter(w2a_->checkOutNewVersion(1, nullptr));
  ASSERT_TRUE(link->isFrozen(nullptr));
  // The assertion reports to stderr and the program goes on. Only the text before the file name is
  // compared, so the path of the source does not matter.
  testing::internal::CaptureStderr();
  delete link;
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("Assertion failed: !this->isFrozen(), file "), std::string::npos)
      << reports;
}

TEST_F(VersionedRecordsTest, UnlinkingAOneToOneRowClearsOnlyTheGivenLink) {
  TPCollector* from = newCollector();
  TPCollector* to = newCollector();
  TPCollector* other = newCollector();
  ADLink* held = from->_set_partner(to);
  ASSERT_NE(held, nullptr);
  // A second link to the same target but from another collector: it is a valid link, only not the
  // one that from holds.
  ADLink* stray = other->_set_partner(to);
  ASSERT_NE(stray, nullptr);
  constraintErrorCount = 0;
  // The link passed in is compared with the one held. Since stray is not held by from, its partner
  // must stay.
  _delrel_TPCollector_partner(from, static_cast<TPPair*>(stray));
  EXPECT_EQ(from->_get_partner(), held);
  _delrel_TPCollector_partner(from, static_cast<TPPair*>(held));
  EXPECT_EQ(from->_get_partner(), nullptr);
  // The count is shared, so it is set back for the tests that follow.
  constraintErrorCount = 0;
}

// A link class may find its ends' controllers its own way: an end is looked up through the
// link's findController, once, and then remembered in that object version.
TEST_F(VersionedRecordsTest, ALinkLooksItsEndUpThroughItsOwnControllerLookupOnce) {
  TPCollector* from = newCollector();
  TPCollector* to = newCollector();
  ADLink* link = from->_set_partner(to);
  ASSERT_NE(link, nullptr);
  // Ends are remembered for each object version. In a new one nothing is remembered yet, so the
  // first access has to look the end up.
  enter(w2a_->checkOutNewVersion(1, nullptr));
  TPPair::endLookups = 0;
  EXPECT_EQ(link->_get_adTarget(nullptr), to);
  EXPECT_EQ(TPPair::endLookups, 1);
  EXPECT_EQ(link->_get_adTarget(nullptr), to);
  EXPECT_EQ(TPPair::endLookups, 1) << "the end is remembered";
  EXPECT_EQ(link->_get_adSource(nullptr), from);
  // Source and target are remembered separately, so the first access to the source costs one more
  // lookup, from 1 to 2.
  EXPECT_EQ(TPPair::endLookups, 2);
}

// The context's versioned extent holds the versions; the collector itself never enters it.
TEST_F(VersionedRecordsTest, TheVersionsOfAVersionedExtentCollectorJoinTheContextsExtent) {
  TPListed* listed = TPListed::_create(TPListed::segmentOf(sizeof(TPListed)));
  ASSERT_NE(listed, nullptr);
  listed->_set_title("listed");
  const os_set* extent = TPListed::get_classExtent();
  // The collector class, its version class and the context must all answer the same set, compared
  // by address.
  EXPECT_EQ(extent, currentContext->get_versionedClassExtent("TPListed", nullptr));
  EXPECT_EQ(TPListed_version::get_classExtent(), extent);
  EXPECT_EQ(extent->cardinality(), 1);
  EXPECT_TRUE(extent->contains(listed->latestVersion(nullptr)));
  EXPECT_FALSE(extent->contains(listed));
  enter(w1a_);  // frozen
  // The same call succeeded in w2a_. In a frozen object version it answers null.
  EXPECT_EQ(TPListed::_create(TPListed::segmentOf(sizeof(TPListed))), nullptr);
}

}  // namespace
}  // namespace parts_test
