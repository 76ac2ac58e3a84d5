// What a version made by copy-on-write shares with the one before it: a change in either
// leaves the other as it was.
#include "parts_test.h"

namespace parts_test {
namespace {

class CopyOnWriteTest : public PartsTest {
 protected:
  QZCVersion* seenFrom(KYPart* part, QZCOVersion* version) {
    return static_cast<QZCVersion*>(KYVersionClass::latestVersion(part, version));
  }
};

TEST_F(CopyOnWriteTest, ATextSharedByTwoVersionsChangedInOneLeavesTheOtherIntact) {
  enter(w2a_);
  part_->_set_remarks("first remarks");
  part_->_set_changeDate("20261201");
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_changeDate("20261202");
  QZCVersion* older = seenFrom(part_, w2a_);
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(older, newer);
  EXPECT_STREQ(newer->_get_remarks(), "first remarks");
  EXPECT_STREQ(newer->_get_changeDate(), "20261202");
  EXPECT_STREQ(older->_get_changeDate(), "20261201");
  part_->_set_remarks("second remarks");
  EXPECT_STREQ(newer->_get_remarks(), "second remarks");
  EXPECT_STREQ(older->_get_remarks(), "first remarks");
  enter(w2a_);
  EXPECT_STREQ(part_->_get_remarks(), "first remarks");
  EXPECT_STREQ(part_->_get_changeDate(), "20261201");
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, LinksOfAPartAreCopiedOnWriteAndStillResolveInTheOldVersion) {
  enter(w2a_);
  auto* text =
      static_cast<ADAnnotationText*>(ADObject::create("ADAnnotationText", part_, 0, nullptr));
  ADLink* link = _setrel_ADLinkADAnnotObj2AnnotTxt(part_, text);
  ASSERT_NE(link, nullptr);
  QZCVersion* older = seenFrom(part_, w2a_);
  ASSERT_TRUE(older->_get_pAnnotationText().contains(link));
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_remarks("a change");
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(newer, older);
  ASSERT_EQ(newer->_get_pAnnotationText().cardinality(), 1u);
  auto* copied = static_cast<ADLink*>(newer->_get_pAnnotationText().pick());
  EXPECT_EQ(copied->_get_adSource(w2b), part_);
  EXPECT_EQ(copied->_get_adTarget(w2b), text);
  EXPECT_TRUE(older->_get_pAnnotationText().contains(link));
  EXPECT_EQ(link->_get_adSource(w2a_), part_);
  EXPECT_EQ(link->_get_adTarget(w2a_), text);
  enter(w2a_);
  EXPECT_TRUE(part_->_get_pAnnotationText().contains(link));
  enter(w1b_);
  EXPECT_TRUE(part_->_get_pAnnotationText().empty());
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

TEST_F(CopyOnWriteTest, ACopiedVersionJoinsItsParserAndLeavesItWhenTheParserGoes) {
  enter(w2a_);
  QZCParser* parser = make<QZCParser>();
  part_->_set_osrelParserId(parser);
  QZCOVersion* w2b = w2a_->checkOutNewVersion(1, nullptr);
  enter(w2b);
  part_->_set_remarks("a change");
  QZCVersion* older = seenFrom(part_, w2a_);
  QZCVersion* newer = seenFrom(part_, w2b);
  ASSERT_NE(older, newer);
  EXPECT_EQ(newer->_get_osrelParserId(), parser);
  EXPECT_TRUE(parser->_get_osrelVersions().contains(older));
  EXPECT_TRUE(parser->_get_osrelVersions().contains(newer));
  delete parser;
  EXPECT_EQ(older->_get_osrelParserId(), nullptr);
  EXPECT_EQ(newer->_get_osrelParserId(), nullptr);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

}  // namespace
}  // namespace parts_test
