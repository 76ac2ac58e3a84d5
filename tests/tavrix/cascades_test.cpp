// Deletion through the owning relationships, what survives it with its pointers cleared, and
// null elements, which no collection step takes in.
#include <map>

#include "tavrix_test.h"

namespace {

using namespace tavrix_test;

// How often the delete callback saw each object, by address. The pointers serve as keys and must
// not be followed, as the objects are being destroyed when they are entered. A test makes its
// objects before it deletes any, since a reused address would count as a second destruction.
std::map<ADObject*, int> destroyed;

// The callback is a plain function and cannot carry state, so it counts in the map above.
void countDestroyed(ADObject* object) {
  ++destroyed[object];
}

// Counts the objects in the class extent, which also covers those a test made in passing and kept
// no pointer to.
template <class T>
uint32_t extentSize() {
  return T::get_classExtent()->cardinality();
}

class CascadesTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    // The map lives longer than a test, so the counts of the one before have to go, or old
    // addresses would turn up among the new ones.
    destroyed.clear();
    ADObject::setDeleteCallback(countDestroyed);
  }

  // Takes void* so that objects of different classes fit into one list. The way back to ADObject*
  // is right only while the ADObject part begins at the address of the object itself; with another
  // base in front, the lookup would miss.
  static bool destroyedOnce(const void* object) {
    const auto found = destroyed.find(static_cast<ADObject*>(const_cast<void*>(object)));
    return found != destroyed.end() && found->second == 1;
  }
};

TEST_F(CascadesTest, AReleaseDeletesItsFilesAndTheirCheckOutRecords) {
  QZCRelease* release = make<QZCRelease>();
  QZCFile* first = make<QZCFile>();
  QZCFile* second = make<QZCFile>();
  release->_set_osrelFiles(first);
  release->_set_osrelFiles(second);
  QZCFilesOut* record = make<QZCFilesOut>();
  first->_set_osrelFilesOut(record);
  // The record hangs on the file through two relationships, so the file's destructor can meet it
  // twice; it still has to be destroyed just once.
  first->_set_osrelFilesOutId(record);
  QZCWorkArea* area = make<QZCWorkArea>();
  QZCUser* user = make<QZCUser>();
  record->_set_osrelWorkAreaId(area);
  record->_set_osrelUserId(user);
  // The work area, and below it the defect and the version, point at the release without being
  // owned by it. They have to survive with their pointers cleared.
  area->_set_osrelReleaseId(release);
  QZCDefect* defect = make<QZCDefect>();
  defect->_set_osrelReleaseId(release);
  QZCOVersion* version = make<QZCOVersion>();
  version->_set_osrelReleaseId(release);

  delete release;
  // The release, its two files and the one check-out record. The work area, user, defect and
  // version must not add to the count.
  EXPECT_EQ(destroyed.size(), 4u);
  for (const void* gone : {static_cast<void*>(release), static_cast<void*>(first),
                           static_cast<void*>(second), static_cast<void*>(record)}) {
    EXPECT_TRUE(destroyedOnce(gone));
  }
  EXPECT_EQ(extentSize<QZCFile>(), 0u);
  EXPECT_EQ(extentSize<QZCFilesOut>(), 0u);
  // The record was two steps away from the release, and its own clean-up has to take it out of the
  // collections of objects that the release does not know.
  EXPECT_TRUE(area->_get_osrelFilesOut().empty());
  EXPECT_TRUE(user->_get_osrelFilesOut().empty());
  EXPECT_EQ(area->_get_osrelReleaseId(), nullptr);
  EXPECT_EQ(defect->_get_osrelReleaseId(), nullptr);
  EXPECT_EQ(version->_get_osrelReleaseId(), nullptr);
  EXPECT_TRUE(commits());
}

// The track goes once: its own clean-up clears the work area's side, which the work area does
// not touch again.
TEST_F(CascadesTest, AWorkAreaDeletesItsTrackOnceAndItsBuildScopes) {
  QZCWorkArea* area = make<QZCWorkArea>();
  QZCTrack* track = make<QZCTrack>();
  area->_set_osrelTrackId(track);
  QZCTrack* other = make<QZCTrack>();
  // Two records join the tracks in opposite directions: in one, track requires other, in the
  // second, other requires track. Both have to go with track, and other must lose them from both
  // of its collections.
  QZCPrereq* prerequisite = make<QZCPrereq>();
  QZCPrereq* dependent = make<QZCPrereq>();
  prerequisite->_set_osrelTrackId(track);
  prerequisite->_set_osrelPrereqId(other);
  dependent->_set_osrelTrackId(other);
  dependent->_set_osrelPrereqId(track);
  track->_set_osrelApprovals(make<QZCApproval>());
  track->_set_osrelCoreqs(make<QZCCoreq>());
  track->_set_osrelFixes(make<QZCFix>());
  track->_set_osrelTests(make<QZCTest>());
  QZCLevel* level = make<QZCLevel>();
  // The member stands between a level and the track. It goes with the track, while the level
  // survives and has its collection emptied.
  QZCLevelMember* member = make<QZCLevelMember>();
  member->_set_osrelLevelId(level);
  track->_set_osrelLevelMembers(member);
  // Linked through a collection of the track like the records above, but not owned: the change
  // stays and loses its pointer.
  QZCChange* change = make<QZCChange>();
  track->_set_osrelChanges(change);

  area->_set_osrelBuildScopes(make<QZBuildScope>());
  area->_set_osrelBuildScopes(make<QZBuildScope>());
  QZCOVersion* version = make<QZCOVersion>();
  area->_set_osrelOVersions(version);
  // The deepest branch: the work area owns the version, and the version owns this collision.
  version->_set_osrelLocalCollisions(make<QZCCollision>());
  area->_set_osrelFilesOut(make<QZCFilesOut>());
  area->_set_osrelLevelId(level);
  QZCFresh* fresh = make<QZCFresh>();
  fresh->_set_osrelFreshWorkAreaId(area);
  // Refers to the work area without belonging to a version, so it outlives the deletion. It is the
  // one collision that the extent still holds below; the version's own has gone.
  QZCCollision* seen = make<QZCCollision>();
  seen->_set_osrelWorkAreaId(area);

  delete area;
  EXPECT_TRUE(destroyedOnce(track));
  // The track left over is other, which the work area never held.
  EXPECT_EQ(extentSize<QZCTrack>(), 1u);
  EXPECT_EQ(extentSize<QZBuildScope>(), 0u);
  for (uint32_t remaining :
       {extentSize<QZCPrereq>(), extentSize<QZCApproval>(), extentSize<QZCCoreq>(),
        extentSize<QZCFix>(), extentSize<QZCTest>(), extentSize<QZCLevelMember>(),
        extentSize<QZCOVersion>(), extentSize<QZCFilesOut>()}) {
    EXPECT_EQ(remaining, 0u);
  }
  EXPECT_TRUE(other->_get_osrelPrereqs().empty());
  EXPECT_TRUE(other->_get_osrelPrereqBys().empty());
  EXPECT_EQ(extentSize<QZCCollision>(), 1u);
  EXPECT_EQ(seen->_get_osrelWorkAreaId(), nullptr);
  EXPECT_EQ(change->_get_osrelTrackId(), nullptr);
  EXPECT_EQ(level->_get_osrelWorkAreaId(), nullptr);
  EXPECT_TRUE(level->_get_osrelLevelMembers().empty());
  EXPECT_EQ(fresh->_get_osrelFreshWorkAreaId(), nullptr);
  // Several objects can be reached along more than one path, so each count is checked, not just
  // that of the track.
  for (const auto& entry : destroyed) EXPECT_EQ(entry.second, 1);
  EXPECT_TRUE(commits());
}

TEST_F(CascadesTest, DeletingATrackOnlyClearsItsWorkArea) {
  QZCWorkArea* area = make<QZCWorkArea>();
  QZCTrack* track = make<QZCTrack>();
  // Linked from the track's side this time. The setter fills in the work area's side as well,
  // which the next line relies on.
  track->_set_osrelWorkAreaId(area);
  EXPECT_EQ(area->_get_osrelTrackId(), track);
  delete track;
  EXPECT_EQ(area->_get_osrelTrackId(), nullptr);
  EXPECT_EQ(extentSize<QZCWorkArea>(), 1u);
  EXPECT_TRUE(commits());
}

// A track that requires itself holds its prerequisite record on both sides; it goes once.
TEST_F(CascadesTest, ATrackThatRequiresItselfDeletesTheRecordOnce) {
  QZCTrack* track = make<QZCTrack>();
  QZCPrereq* self = make<QZCPrereq>();
  self->_set_osrelTrackId(track);
  self->_set_osrelPrereqId(track);
  delete track;
  EXPECT_TRUE(destroyedOnce(self));
  EXPECT_EQ(extentSize<QZCPrereq>(), 0u);
  EXPECT_TRUE(commits());
}

TEST_F(CascadesTest, ACollectorDeletesItsFiles) {
  KYCollectorClass* collector = make<KYCollectorClass>();
  QZCRelease* release = make<QZCRelease>();
  // Each file stands in two collections, that of the collector and that of the release. When the
  // collector destroys it, it has to leave the other one too, or the release would later walk over
  // a destroyed file.
  for (int i = 0; i < 2; ++i) {
    QZCFile* file = make<QZCFile>();
    collector->_set_osrelFiles(file);
    release->_set_osrelFiles(file);
  }
  delete collector;
  EXPECT_EQ(extentSize<QZCFile>(), 0u);
  EXPECT_TRUE(release->_get_osrelFiles().empty());
  EXPECT_TRUE(commits());
}

TEST_F(CascadesTest, AnObjectVersionLeavesTheGraphAndDeletesItsCollisions) {
  QZCOVersion* before = make<QZCOVersion>();
  QZCOVersion* version = make<QZCOVersion>();
  QZCOVersion* after = make<QZCOVersion>();
  QZCOVersion* next = make<QZCOVersion>();
  // Builds the chain before, version, after, setting each edge from its later end. The previous
  // version of next is a relationship of its own, which is cleared and not bridged.
  version->_set_osrelPredecessors(before);
  after->_set_osrelPredecessors(version);
  next->_set_osrelPreviousId(version);
  QZCWorkArea* area = make<QZCWorkArea>();
  area->_set_osrelBranchPointId(version);
  QZCCollision* collision = make<QZCCollision>();
  // Both sides of the collision name the same version, so its destructor can reach the collision
  // twice and must still destroy it once.
  collision->_set_osrelLocalVersionId(version);
  collision->_set_osrelAltVersionId(version);

  delete version;
  // The edge through the deleted version is bridged.
  EXPECT_EQ(before->_get_osrelSuccessors().elements(), std::vector<void*>{after});
  EXPECT_EQ(after->_get_osrelPredecessors().elements(), std::vector<void*>{before});
  EXPECT_EQ(next->_get_osrelPreviousId(), nullptr);
  EXPECT_EQ(area->_get_osrelBranchPointId(), nullptr);
  EXPECT_TRUE(destroyedOnce(collision));
  EXPECT_EQ(extentSize<QZCCollision>(), 0u);
  EXPECT_TRUE(commits());
}

TEST_F(CascadesTest, DeletingAUserDeletesNothingElse) {
  QZCUser* user = make<QZCUser>();
  QZCHost* host = make<QZCHost>();
  QZCDefect* defect = make<QZCDefect>();
  user->_set_osrelHosts(host);
  defect->_set_osrelOwnerId(user);
  defect->_set_osrelOriginId(user);
  delete user;
  // The user alone. The host and the defect, which names the user twice, are read afterwards and
  // so have to be alive.
  EXPECT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(host->_get_osrelUserId(), nullptr);
  EXPECT_EQ(defect->_get_osrelOwnerId(), nullptr);
  EXPECT_EQ(defect->_get_osrelOriginId(), nullptr);
  EXPECT_TRUE(commits());
}

// Neither a setter nor a link step stores a null element, so no destructor walk meets one.
TEST_F(CascadesTest, NoCollectionStepTakesANullElement) {
  QZCRelease* release = make<QZCRelease>();
  QZCOVersion* version = make<QZCOVersion>();
  QZCPath* path = make<QZCPath>();
  QZCWorkArea* area = make<QZCWorkArea>();
  release->_set_osrelFiles(nullptr);
  release->_set_osrelDefects(nullptr);
  // The _setrel_ functions are also called directly, because a setter that stops a null by itself
  // would hide a link step that lets it through.
  _setrel_QZCRelease_osrelTracks(release, nullptr);
  version->_set_osrelIdSuccessors(nullptr);
  _setrel_QZCOVersion_osrelIdSuccessors(version, nullptr);
  version->_set_osrelPredecessors(nullptr);
  _setrel_QZCOVersion_osrelSuccessors(version, nullptr);
  path->_set_osrelParts(nullptr);
  area->_set_osrelBuildScopes(nullptr);
  const std::vector<const os_collection*> collections = {
      &release->_get_osrelFiles(),        &release->_get_osrelDefects(),
      &release->_get_osrelTracks(),       &version->_get_osrelIdSuccessors(),
      &version->_get_osrelPredecessors(), &version->_get_osrelSuccessors(),
      &path->_get_osrelParts(),           &area->_get_osrelBuildScopes()};
  for (const os_collection* collection : collections) EXPECT_TRUE(collection->empty());
  // With the collections shown to be empty, the destructors now run over them; a null element
  // stored in spite of the checks would be followed here.
  delete release;
  delete version;
  delete path;
  delete area;
  // The version's own segment record goes with it.
  EXPECT_EQ(destroyed.size(), 5u);
  EXPECT_TRUE(commits());
}

}  // namespace
