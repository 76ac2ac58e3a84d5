// What a work area asks of the part versions it sees: build outputs and their staleness,
// unsuccessful builds reported to the client, the collision a pair of versions resolves and
// the check-out record of a part.
#include <memory>
#include <string>
#include <vector>

#include "ebrox/client_channel.h"
#include "parts_test.h"

namespace parts_test {
namespace {

// The client channel is reached through free functions and outlives a single test. It is emptied
// after the base set-up and again before the base tear-down, so each test counts its own messages.
class WorkAreaPartsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    ebroxClearClientChannel();
  }
  void TearDown() override {
    ebroxClearClientChannel();
    PartsTest::TearDown();
  }

  // The part's own version in the object version.
  QZCVersion* own(KYPart* part, QZCOVersion* version) {
    // Asking again for the same part and object version gives the version already there, so
    // calling this repeatedly does not lengthen the chain.
    return static_cast<QZCVersion*>(KYVersionClass::materializeVersion(part, version, 2));
  }
  // A part made in W2's only version, with its path and build status.
  QZCVersion* builtInW2(const char* pathName, const char* status) {
    enter(w2a_);
    KYPart* part = newPart("src");
    QZCPath* path = make<QZCPath>();
    path->_set_name(pathName);
    // The path is set through the part's file while w2a_ is entered, so it belongs to W2's version
    // of the part, the one that own() returns next.
    part->getFile(release_)->_set_osrelPathId(path);
    QZCVersion* version = own(part, w2a_);
    version->_set_buildStatus(status);
    return version;
  }
  // Each call makes a new record, even for a file and work area that already have one; the last
  // test relies on that.
  QZCFilesOut* checkOut(QZCWorkArea* workArea, QZCFile* file) {
    QZCFilesOut* record = make<QZCFilesOut>();
    record->_set_osrelFileId(file);
    record->_set_osrelWorkAreaId(workArea);
    return record;
  }
};

TEST_F(WorkAreaPartsTest, PartsThatNoBuildGeneratedAreNoBuildOutputs) {
  enter(w1b_);
  QZCVersion* inW1 = own(part_, w1b_);
  // The set is handed over to the caller, hence the unique_ptr. With null the work area looks at
  // the versions it sees itself, further down it judges a given set; a part without a generating
  // build is left out both ways.
  std::unique_ptr<os_set> seen(w1_->getAllBuildOutputVerRecs(nullptr));
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->empty());
  os_set given;
  given.insert(inW1);
  std::unique_ptr<os_set> outputs(w1_->getAllBuildOutputVerRecs(&given));
  ASSERT_NE(outputs, nullptr);
  EXPECT_TRUE(outputs->empty());
  std::unique_ptr<os_list> stale(w1_->getStaleBuildOutputs(&given));
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(stale->empty());
  EXPECT_EQ(w1_->hasStaleBuildOutputs(nullptr), 0);
}

TEST_F(WorkAreaPartsTest, AWorkAreaWithoutVersionsHasAnEmptySetOfBuildOutputs) {
  QZCWorkArea* bare = make<QZCWorkArea>();
  release_->addWorkArea(bare);
  std::unique_ptr<os_set> seen(bare->getAllBuildOutputVerRecs(nullptr));
  // A work area without object versions still answers with an empty set or list. Callers go
  // through the result, so null would be a different answer.
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->empty());
  std::unique_ptr<os_list> stale(bare->getStaleBuildOutputs(nullptr));
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(stale->empty());
}

TEST_F(WorkAreaPartsTest, UnsuccessfulBuildsAreReportedByTheFlags) {
  builtInW2("src/ok.c", "success");
  builtInW2("src/bad.c", "failure");
  QZCVersion* dropped = builtInW2("src/gone.c", "failure");
  // This part failed too but has been dropped, so neither the result nor the messages may mention
  // it.
  dropped->_set_nuDropDate("2026-01-01");
  const std::vector<std::string> oneFailure = {"The last build of src/bad.c did not succeed."};
  const struct {
    // noReport alone decides the result: 0 answers 1 for a failure, 1 answers 0. The message goes
    // out unless noReport is 1 and report is 0, so the case {1, 1} reports the failure and still
    // answers 0.
    long noReport;
    long report;
    int result;
    std::vector<std::string> sent;
  } cases[] = {
      {0, 0, 1, oneFailure},
      {0, 1, 1, oneFailure},
      {1, 1, 0, oneFailure},
      {1, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.noReport << "," << c.report);
    // Messages pile up in the channel, so each case starts from an empty one.
    ebroxClearClientChannel();
    char buffer[256] = "";
    EXPECT_EQ(w2_->hasUnsuccessfulBldObjs(c.noReport, c.report, buffer, sizeof buffer), c.result);
    ASSERT_EQ(ebroxClientChannel().size(), c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      // The text is searched for inside the message, which may carry more around it.
      EXPECT_NE(ebroxClientChannel()[i].find(c.sent[i]), std::string::npos)
          << ebroxClientChannel()[i];
    }
  }
}

TEST_F(WorkAreaPartsTest, SuccessfulAndDroppedPartsAreNoFailure) {
  char buffer[256] = "";
  EXPECT_EQ(w2_->hasUnsuccessfulBldObjs(0, 0, buffer, sizeof buffer), 0);
  builtInW2("src/ok.c", "success");
  builtInW2("src/gone.c", "failure")->_set_nuDropDate("2026-01-01");
  EXPECT_EQ(w2_->hasUnsuccessfulBldObjs(0, 0, buffer, sizeof buffer), 0);
  EXPECT_TRUE(ebroxClientChannel().empty());
}

TEST_F(WorkAreaPartsTest, TheCollisionResolvedByOneOfTheVersionsMatches) {
  QZCVersion* predecessor = static_cast<QZCVersion*>(KYVersionClass::latestVersion(part_, r1_));
  // The three versions get the source ids 1 for the predecessor, 2 for the source and 3 for the
  // target; the table below is written in these numbers.
  predecessor->_set_sourceId(1);
  enter(w2a_);
  QZCVersion* source = own(part_, w2a_);
  source->_set_sourceId(2);
  enter(w1b_);
  QZCVersion* target = own(part_, w1b_);
  target->_set_sourceId(3);
  ASSERT_EQ(target->getPreviousSourceId(), 1);
  QZCFile* file = part_->getFile(release_);
  EXPECT_EQ(w1_->findMatchingCollision(target, source), nullptr);

  // Resolved to the source (2), a collision matches if the target's 3 is its local or alternate
  // id. Resolved to the target (3), it needs both the predecessor's 1 and the source's 2, in
  // either order. So {3, 2, 9} fails for want of 1, and {9, 3, 2} because 9 is neither version.
  const struct {
    int32_t resolved, local, alternate;
    bool matches;
  } cases[] = {
      {2, 3, 9, true},  {2, 9, 3, true},  {3, 1, 2, true},  {3, 2, 1, true},
      {2, 9, 9, false}, {3, 2, 9, false}, {9, 3, 2, false}, {3, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolved << "," << c.local << "," << c.alternate);
    QZCCollision* collision = make<QZCCollision>();
    collision->_set_resolvedSourceId(c.resolved);
    collision->_set_localSourceId(c.local);
    collision->_set_alternateSourceId(c.alternate);
    collision->_set_osrelFileId(file);
    EXPECT_EQ(w1_->findMatchingCollision(target, source), c.matches ? collision : nullptr);
    // The next case must find its own collision alone, or an earlier match would answer for it.
    delete collision;
  }
  EXPECT_EQ(w1_->findMatchingCollision(nullptr, source), nullptr);
  EXPECT_EQ(w1_->findMatchingCollision(target, nullptr), nullptr);
}

TEST_F(WorkAreaPartsTest, TheLastMatchingCollisionWins) {
  enter(w2a_);
  QZCVersion* source = own(part_, w2a_);
  source->_set_sourceId(2);
  enter(w1b_);
  QZCVersion* target = own(part_, w1b_);
  target->_set_sourceId(3);
  std::vector<QZCCollision*> made;
  for (int i = 0; i < 2; ++i) {
    QZCCollision* collision = make<QZCCollision>();
    collision->_set_resolvedSourceId(2);
    // Resolved 2 with local 3 is a match by itself, so both collisions qualify and only the order
    // in which they were made tells them apart.
    collision->_set_localSourceId(3);
    collision->_set_osrelFileId(part_->getFile(release_));
    made.push_back(collision);
  }
  EXPECT_EQ(w1_->findMatchingCollision(target, source), made.back());
}

TEST_F(WorkAreaPartsTest, ThePartsCheckOutRecordIsTheLastForItsFile) {
  QZCFile* file = part_->getFile(release_);
  EXPECT_EQ(w1_->fileOutInWorkArea(part_), nullptr);
  EXPECT_EQ(w1_->fileOutExistsInWorkArea(part_), 0);
  enter(r2_);
  KYPart* other = newPart("src");
  // W1 now has a record, but for another part's file, so part_ still counts as not checked out.
  checkOut(w1_, other->getFile(release_));
  EXPECT_EQ(w1_->fileOutInWorkArea(part_), nullptr);
  checkOut(w1_, file);
  QZCFilesOut* last = checkOut(w1_, file);
  // W2's record is the newest for this file and must not be taken for W1's.
  checkOut(w2_, file);
  EXPECT_EQ(w1_->fileOutInWorkArea(part_), last);
  EXPECT_EQ(w1_->fileOutExistsInWorkArea(part_), 1);
  EXPECT_EQ(w1_->fileOutInWorkArea(nullptr), nullptr);
}

}  // namespace
}  // namespace parts_test
