// A collision of a part between two work areas: the versions each side saw, the file of the
// local side's release, its reconcile from the local side's latest version, and its view.
#include <string>

#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "transfer_records.h"
#include "yantic/view_definitions.h"

namespace parts_test {

namespace {

class PartCollisionTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    inW1_ = ownVersion(w1b_, 21);
    inW2_ = ownVersion(w2a_, 22);
  }

  // The part's own version in the object version, with the source identifier.
  QZCVersion* ownVersion(QZCOVersion* version, int32_t sourceId) {
    auto* own = static_cast<QZCVersion*>(KYVersionClass::materializeVersion(part_, version, 2));
    own->_set_sourceId(sourceId);
    return own;
  }

  QZCCollision* newCollision(KYPart* part, QZCOVersion* local, QZCOVersion* alternate) {
    os_segment* segment =
        QZCCollision::segmentOf(static_cast<int>(sizeof(QZCCollision)))->getSegment();
    return new (segment, QZCCollision::get_os_typespec())
        QZCCollision(part, w1_, w2_, local, alternate);
  }

  QZCVersion* inW1_ = nullptr;
  QZCVersion* inW2_ = nullptr;
};

TEST_F(PartCollisionTest, ACollisionOfAPartRecordsTheVersionsEachSideSawAndItsFile) {
  QZCCollision* collision = newCollision(part_, w1b_, w2a_);
  EXPECT_TRUE(collision->isActive());
  EXPECT_EQ(collision->_get_localSourceId(), 21);
  EXPECT_EQ(collision->_get_alternateSourceId(), 22);
  EXPECT_EQ(collision->_get_resolvedSourceId(), 0);
  EXPECT_EQ(collision->_get_osrelFileId(), part_->getFile(release_));
  EXPECT_NE(collision->_get_osrelFileId(), nullptr);
  EXPECT_EQ(collision->_get_osrelWorkAreaId(), w1_);
  EXPECT_EQ(collision->_get_osrelAltWorkAreaId(), w2_);
  EXPECT_EQ(collision->_get_osrelLocalVersionId(), w1b_);
  EXPECT_EQ(collision->_get_osrelAltVersionId(), w2a_);
  EXPECT_NE(collision->_get_addDate(), nullptr);
  EXPECT_NE(collision->_get_lastUpdate(), nullptr);
  EXPECT_TRUE(w1_->_get_osrelCollisions().contains(collision));
  EXPECT_TRUE(w2_->_get_osrelAltCollisions().contains(collision));
  EXPECT_TRUE(w1b_->_get_osrelLocalCollisions().contains(collision));
  EXPECT_TRUE(w2a_->_get_osrelAltCollisions().contains(collision));
  EXPECT_TRUE(part_->getFile(release_)->_get_osrelCollisions().contains(collision));
  EXPECT_TRUE(commits());
}

// A side not given, or one that sees no version of the part, sets no source of its own.
TEST_F(PartCollisionTest, ASideWithoutItsVersionSetsNoSource) {
  QZCCollision* withoutAlternate = newCollision(part_, w1b_, nullptr);
  EXPECT_EQ(withoutAlternate->_get_localSourceId(), 21);
  EXPECT_EQ(withoutAlternate->_get_osrelAltVersionId(), nullptr);

  enter(w2a_);
  KYPart* unseen = newPart("src");
  QZCCollision* unseenLocally = newCollision(unseen, w1b_, w2a_);
  EXPECT_EQ(unseenLocally->_get_osrelLocalVersionId(), w1b_);
  EXPECT_EQ(unseenLocally->_get_localSourceId(), 0);
  EXPECT_EQ(unseenLocally->_get_alternateSourceId(), unseen->latestVersion(w2a_)->_get_sourceId());
  EXPECT_EQ(unseenLocally->_get_osrelFileId(), unseen->getFile(release_));
  EXPECT_TRUE(commits());
}

// Reconciling takes the source of the local work area's latest version of the part; one that
// sees none keeps the source it had.
TEST_F(PartCollisionTest, ReconcileTakesTheLocalLatestVersionsSource) {
  QZCCollision* collision = newCollision(part_, w1b_, w2a_);
  inW1_->_set_sourceId(31);
  EXPECT_EQ(collision->reconcile(), 0);
  EXPECT_TRUE(collision->isReconciled());
  EXPECT_EQ(collision->_get_resolvedSourceId(), 31);
  EXPECT_EQ(collision->reconcile(), 2);

  enter(w2a_);
  QZCCollision* unseen = newCollision(newPart("src"), w1b_, w2a_);
  unseen->_set_resolvedSourceId(5);
  EXPECT_EQ(unseen->reconcile(), 0);
  EXPECT_TRUE(unseen->isReconciled());
  EXPECT_EQ(unseen->_get_resolvedSourceId(), 5);
  EXPECT_TRUE(commits());
}

// Accepting copies the alternate side's version of the part into the local work area; the
// local side's latest version then names the source that resolved the collision.
TEST_F(PartCollisionTest, AcceptCopiesTheAlternateSideIntoTheLocalWorkArea) {
  loadPartViews();
  createErrorHandler();
  pErrorHandler->clear();
  enter(w2a_);
  part_->_set_remarks("the alternate side");
  enter(w1b_);
  part_->_set_remarks("the local side");
  QZCCollision* collision = newCollision(part_, w1b_, w2a_);

  EXPECT_EQ(collision->accept(), 0);

  EXPECT_TRUE(collision->isAccepted());
  QZCVersion* local = static_cast<QZCVersion*>(part_->latestVersion(w1b_));
  EXPECT_EQ(local, inW1_);
  EXPECT_STREQ(local->_get_remarks(), "the alternate side");
  EXPECT_STREQ(inW2_->_get_remarks(), "the alternate side");
  EXPECT_EQ(collision->_get_resolvedSourceId(), local->_get_sourceId());
  EXPECT_EQ(collision->_get_resolvedSourceId(), collision->_get_alternateSourceId());
  EXPECT_EQ(collision->accept(), 2);
  EXPECT_TRUE(commits());
}

// A copy that could not be made leaves the collision active.
TEST_F(PartCollisionTest, AcceptWhoseCopyFailsKeepsTheCollisionActive) {
  std::string error;
  ASSERT_TRUE(DLLViewType::loadFile("/dev/null", &error)) << error;
  QZCCollision* collision = newCollision(part_, w1b_, w2a_);
  const std::string lastUpdate = collision->_get_lastUpdate();
  EXPECT_EQ(collision->accept(), 2338);
  EXPECT_TRUE(collision->isActive());
  EXPECT_EQ(collision->_get_lastUpdate(), lastUpdate);
  EXPECT_TRUE(commits());
}

TEST_F(PartCollisionTest, TheViewNamesThePartsType) {
  QZCCollision* collision = newCollision(part_, w1b_, w2a_);
  CollisionView view;
  collision->copyToViewStruct(&view);
  EXPECT_STREQ(view.partTypeName, "src");
  EXPECT_STREQ(view.workAreaName, "W1");
  EXPECT_STREQ(view.releaseName, "R");
  EXPECT_EQ(view.localSourceId, 21);
  EXPECT_EQ(view.alternateSourceId, 22);
  EXPECT_STREQ(view.localVersionSID, w1b_->_get_SID());
  EXPECT_TRUE(commits());
}

}  // namespace

}  // namespace parts_test
