// The records of collisions: both writers stay inside their record and its fields, a request
// comes back field by field with its SIDs found in the file's release, and malformed requests
// are read within their fields, unknown identifiers and SIDs clearing what they name.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tavrix_test.h"
#include "transfer.h"
#include "transfer_test.h"
#include "ulvane/trace.h"

namespace {

using namespace tavrix_test;
using namespace transfer_test;

bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return ky_transfer::sameId(a, b);
}

// A release R (process "proc") with the versions "R:1" and "WA:1" of its work area WA, a
// release S whose version is also named "WA:1", and a file of R at "src/a.c".
class CollisionRecordsTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    release_ = make<QZCRelease>();
    release_->_set_name("R");
    release_->_set_process("proc");
    other_ = make<QZCRelease>();
    other_->_set_name("S");
    workArea_ = make<QZCWorkArea>();
    workArea_->_set_name("WA");
    workArea_->_set_osrelReleaseId(release_);
    trunk_ = version(release_, "R:1", nullptr);
    areaVersion_ = version(release_, "WA:1", workArea_);
    elsewhere_ = version(other_, "WA:1", nullptr);
    path_ = make<QZCPath>();
    path_->_set_name("src/a.c");
    file_ = make<QZCFile>();
    file_->_set_osrelReleaseId(release_);
    file_->_set_osrelPathId(path_);
  }

  QZCOVersion* version(QZCRelease* release, const char* sid, QZCWorkArea* workArea) {
    QZCOVersion* made = make<QZCOVersion>();
    made->_set_SID(sid);
    made->_set_osrelReleaseId(release);
    made->_set_osrelWorkAreaId(workArea);
    return made;
  }

  // A request naming the file, the work area and both versions, every text given.
  Collision request() {
    auto record = zeroed<Collision>();
    record.id = OIDstructure{999, 9, 9, 9};
    record.osrelFileId = *file_->_get_id();
    record.osrelWorkAreaId = *workArea_->_get_id();
    record.localSourceId = 21;
    record.alternateSourceId = 22;
    record.resolvedSourceId = 23;
    fill(record.state, "active");
    fill(record.addDate, "Mon Jan  1 00:00:00 2024\n");
    fill(record.lastUpdate, "Tue Jan  2 00:00:00 2024\n");
    fill(record.localVersionSID, "WA:1");
    fill(record.altVersionSID, "R:1");
    return record;
  }

  QZCRelease* release_ = nullptr;
  QZCRelease* other_ = nullptr;
  QZCWorkArea* workArea_ = nullptr;
  QZCOVersion* trunk_ = nullptr;
  QZCOVersion* areaVersion_ = nullptr;
  QZCOVersion* elsewhere_ = nullptr;
  QZCPath* path_ = nullptr;
  QZCFile* file_ = nullptr;
};

// Every text is longer than the widest field, so both writers cut every text they write.
TEST_F(CollisionRecordsTest, BothWritersStayInsideTheirRecordAndItsFields) {
  const std::string longText(40000, 'x');
  const char* t = longText.c_str();
  Collision record = request();
  QZCCollision* collision = build<QZCCollision>(&record);
  for (auto setter :
       {&QZCCollision::_set_state, &QZCCollision::_set_addDate, &QZCCollision::_set_lastUpdate}) {
    (collision->*setter)(t);
  }
  areaVersion_->_set_SID(t);
  trunk_->_set_SID(t);
  workArea_->_set_name(t);
  release_->_set_name(t);
  release_->_set_process(t);
  path_->_set_name(t);
  expectWrittenWithin<Collision>([&](Collision* r) { collision->copyToStruct(r); });
  expectWrittenWithin<CollisionView>([&](CollisionView* r) { collision->copyToViewStruct(r); });
  auto view = zeroed<CollisionView>();
  collision->copyToViewStruct(&view);
  EXPECT_EQ(std::string(view.pathName), std::string(195, 'x'));
  EXPECT_EQ(std::string(view.localVersionSID), std::string(47, 'x'));
}

TEST_F(CollisionRecordsTest, AnEmptyCollisionGivesZerosButForItsIdentifier) {
  QZCCollision* collision = make<QZCCollision>();
  auto record = zeroed<Collision>();
  std::memset(static_cast<void*>(&record), 0xEE, sizeof(record));
  collision->copyToStruct(&record);
  auto expected = zeroed<Collision>();
  expected.id = *collision->_get_id();
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof(expected)), 0);
  auto view = zeroed<CollisionView>();
  std::memset(static_cast<void*>(&view), 0xEE, sizeof(view));
  collision->copyToViewStruct(&view);
  auto expectedView = zeroed<CollisionView>();
  expectedView.id = *collision->_get_id();
  EXPECT_EQ(std::memcmp(&view, &expectedView, sizeof(expectedView)), 0);
}

// Request record, collision, reply record: the reply carries every field the request gave, the
// own identifier replaced by the collision's, bytes 36 to 47 ignored and zero.
TEST_F(CollisionRecordsTest, CollisionRequestsComeBackFieldByField) {
  struct Case {
    const char* label;
    bool related;
    bool widest;
  } cases[] = {{"full", true, false}, {"bare", false, false}, {"widest", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Collision record = request();
    record.unused36 = OIDstructure{5, 5, 5, 5};
    if (!c.related) {
      record = zeroed<Collision>();
    }
    if (c.widest) {
      for (auto field : {&Collision::addDate, &Collision::lastUpdate}) {
        std::memset(record.*field, 'w', sizeof(record.*field) - 1);
      }
      std::memset(record.state, 'w', sizeof(record.state) - 1);
    }
    QZCCollision* collision = build<QZCCollision>(&record);
    EXPECT_TRUE(sameId(record.id, *collision->_get_id()));
    EXPECT_TRUE(holds(*QZCCollision::get_classExtent(), collision));
    EXPECT_EQ(holds(file_->_get_osrelCollisions(), collision), c.related);
    EXPECT_EQ(holds(workArea_->_get_osrelCollisions(), collision), c.related);
    EXPECT_EQ(collision->_get_osrelLocalVersionId(), c.related ? areaVersion_ : nullptr);
    EXPECT_EQ(collision->_get_osrelAltVersionId(), c.related ? trunk_ : nullptr);
    EXPECT_FALSE(holds(elsewhere_->_get_osrelLocalCollisions(), collision));
    EXPECT_EQ(collision->_get_osrelAltWorkAreaId(), nullptr);
    auto reply = zeroed<Collision>();
    std::memset(static_cast<void*>(&reply), 0xEE, sizeof(reply));
    collision->copyToStruct(&reply);
    auto expected = record;
    expected.unused36 = OIDstructure{0, 0, 0, 0};
    expectSameFields(expected, reply);
    // The same record again changes nothing.
    collision->copyFromStruct(&reply);
    auto again = zeroed<Collision>();
    collision->copyToStruct(&again);
    EXPECT_EQ(std::memcmp(&again, &reply, sizeof(reply)), 0);
  }
  EXPECT_TRUE(commits());
}

// Unterminated texts are read to their width; identifiers and SIDs that name nothing, and SIDs
// without a file to give their release, clear what they name.
TEST_F(CollisionRecordsTest, MalformedRequestsAreReadWithinTheirFields) {
  Collision record = request();
  QZCCollision* collision = build<QZCCollision>(&record);

  std::memset(record.state, 'u', sizeof(record.state));
  std::memset(record.localVersionSID, 'Z', sizeof(record.localVersionSID));
  record.altVersionSID[0] = '\0';
  collision->copyFromStruct(&record);
  EXPECT_EQ(std::string(collision->_get_state()), std::string(16, 'u'));
  EXPECT_EQ(collision->_get_osrelLocalVersionId(), nullptr);
  EXPECT_EQ(collision->_get_osrelAltVersionId(), nullptr);
  EXPECT_EQ(collision->_get_osrelFileId(), file_);
  expectWrittenWithin<Collision>([&](Collision* r) { collision->copyToStruct(r); });
  auto reply = zeroed<Collision>();
  collision->copyToStruct(&reply);
  EXPECT_EQ(std::string(reply.state), std::string(15, 'u'));

  // A known SID without the file that gives its release finds nothing.
  record = request();
  record.osrelFileId = OIDstructure{424242, 0, 0, 0};
  record.osrelWorkAreaId = OIDstructure{434343, 0, 0, 0};
  collision->copyFromStruct(&record);
  EXPECT_EQ(collision->_get_osrelFileId(), nullptr);
  EXPECT_EQ(collision->_get_osrelWorkAreaId(), nullptr);
  EXPECT_EQ(collision->_get_osrelLocalVersionId(), nullptr);
  EXPECT_EQ(collision->_get_osrelAltVersionId(), nullptr);
  EXPECT_FALSE(holds(file_->_get_osrelCollisions(), collision));
  EXPECT_FALSE(holds(workArea_->_get_osrelCollisions(), collision));

  // A file of the other release finds that release's version of the same name.
  QZCFile* otherFile = make<QZCFile>();
  otherFile->_set_osrelReleaseId(other_);
  record = request();
  record.osrelFileId = *otherFile->_get_id();
  fill(record.altVersionSID, "R:1");
  collision->copyFromStruct(&record);
  EXPECT_EQ(collision->_get_osrelLocalVersionId(), elsewhere_);
  EXPECT_EQ(collision->_get_osrelAltVersionId(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(CollisionRecordsTest, TheViewCarriesTheTextsOfTheRelatedObjects) {
  Collision record = request();
  QZCCollision* collision = build<QZCCollision>(&record);
  auto view = zeroed<CollisionView>();
  collision->copyToViewStruct(&view);
  EXPECT_STREQ(view.workAreaName, "WA");
  EXPECT_STREQ(view.releaseName, "R");
  EXPECT_STREQ(view.releaseProcess, "proc");
  EXPECT_STREQ(view.pathName, "src/a.c");
  EXPECT_STREQ(view.partTypeName, "");
  EXPECT_STREQ(view.localVersionSID, "WA:1");
  EXPECT_EQ(view.resolvedSourceId, 23);

  // Chains that end early leave their texts empty and write the rest.
  workArea_->_set_osrelReleaseId(nullptr);
  collision->_set_osrelFileId(nullptr);
  collision->copyToViewStruct(&view);
  EXPECT_STREQ(view.workAreaName, "WA");
  EXPECT_STREQ(view.releaseName, "");
  EXPECT_STREQ(view.releaseProcess, "");
  EXPECT_STREQ(view.pathName, "");
  EXPECT_STREQ(view.state, "active");
  EXPECT_TRUE(commits());
}

// Each writer traces its entry and exit with the record's address, in its own words.
TEST_F(CollisionRecordsTest, WritersTraceTheirEntryAndExit) {
  QZCCollision* collision = make<QZCCollision>();
  const std::string path = family_ + ".trace";
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path.c_str(), 1);
  traceInit();
  auto record = zeroed<Collision>();
  collision->copyToStruct(&record);
  auto view = zeroed<CollisionView>();
  collision->copyToViewStruct(&view);
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  const std::string writers[] = {"QZCCollision::copyToStruct", "QZCCollision::copyToViewStruct"};
  const void* records[] = {&record, &view};
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "(0x%08" PRIxPTR ")",
                  reinterpret_cast<uintptr_t>(records[i]));
    EXPECT_NE(lines[2 * i].find(": " + writers[i] + address), std::string::npos) << lines[2 * i];
    EXPECT_NE(lines[2 * i + 1].find(": " + writers[i] + address + " exit"), std::string::npos)
        << lines[2 * i + 1];
  }
}

}  // namespace
