// The relationship protocol of the domain classes, kind by kind: both sides after a link, a
// re-link, an unlink and the destruction of either end; the pairs that cross into the other
// libraries, against their classes there; and the links after a commit, in a new process, and
// after an abort.
#include <cstdlib>
#include <cstring>

#include "tavrix_test.h"

namespace {

using namespace tavrix_test;

// The parent test and the child's fixture must use the same variable name, so both take it from
// here.
constexpr const char* kChildVariable = "KY_TAVRIX_RELATIONSHIPS_CHILD";

// Copies the elements in the collection's own order, so comparing the result with a vector checks
// order and count as well as membership.
std::vector<void*> inOrder(const os_collection& collection) {
  return collection.elements();
}

template <class T>
T* only() {
  // Null means none or more than one. An object left over by a failed deletion or an incomplete
  // abort therefore fails the check instead of being picked by chance.
  const os_set* extent = T::get_classExtent();
  return extent->cardinality() == 1 ? static_cast<T*>(extent->first()) : nullptr;
}

template <class T>
T* byText(const char* type, const char* path, const char* value) {
  // A missing index gives null just as a missing object does, so callers that need the object must
  // check the result.
  const os_index_path* index = os_index_path::find(type, path);
  if (index == nullptr) return nullptr;
  return static_cast<T*>(T::get_classExtent()->lookup_first(*index, os_index_key::text(value)));
}

// The one version of a part that is not a build event's: the versions' extent holds both.
QZCVersion* onlyPartVersion() {
  QZCVersion* found = nullptr;
  for (void* element : QZCVersion::get_classExtent()->elements()) {
    auto* version = static_cast<QZCVersion*>(element);
    // Build event versions are in the same extent and would otherwise spoil the count. A second
    // version that remains makes the answer null.
    if (version->isA("QZBuildEvent_version")) continue;
    if (found != nullptr) return nullptr;
    found = version;
  }
  return found;
}

QZCOVersion* versionNamed(const char* sid) {
  return byText<QZCOVersion>("QZCOVersion*", "SID", sid);
}

QZCUser* userNamed(const char* login) {
  return byText<QZCUser>("QZCUser*", "login", login);
}

QZCOVersion* versionWithSid(const char* sid) {
  QZCOVersion* version = make<QZCOVersion>();
  version->_set_SID(sid);
  return version;
}

class RelationshipsTest : public FamilyTest {};

TEST_F(RelationshipsTest, AManyToOneNamesOneHolderAtATime) {
  QZCUser* first = make<QZCUser>();
  QZCUser* second = make<QZCUser>();
  QZCAccess* access = make<QZCAccess>();

  access->_set_osrelUserId(first);
  // Linking the same pair again must not add the access to the user's set a second time.
  access->_set_osrelUserId(first);
  EXPECT_EQ(access->_get_osrelUserId(), first);
  EXPECT_EQ(inOrder(first->_get_osrelAccesses()), std::vector<void*>{access});

  // Only the access is told of its new holder; the setter itself has to take it out of the first
  // user's set.
  access->_set_osrelUserId(second);
  EXPECT_TRUE(first->_get_osrelAccesses().empty());
  EXPECT_TRUE(holds(second->_get_osrelAccesses(), access));

  access->_set_osrelUserId(nullptr);
  EXPECT_EQ(access->_get_osrelUserId(), nullptr);
  EXPECT_TRUE(second->_get_osrelAccesses().empty());
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, DestroyingEitherEndOfAManyToOneUnlinksTheOther) {
  QZCUser* user = make<QZCUser>();
  QZCAccess* gone = make<QZCAccess>();
  QZCAccess* kept = make<QZCAccess>();
  gone->_set_osrelUserId(user);
  kept->_set_osrelUserId(user);

  delete gone;
  EXPECT_EQ(inOrder(user->_get_osrelAccesses()), std::vector<void*>{kept});
  // Destroying the holder clears the pointer of the access but does not destroy it: it stays in
  // its extent.
  delete user;
  EXPECT_EQ(kept->_get_osrelUserId(), nullptr);
  EXPECT_TRUE(holds(*QZCAccess::get_classExtent(), kept));
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, AOneToManyTakesItsElementFromAnyOtherHolder) {
  QZCComp* first = make<QZCComp>();
  QZCComp* second = make<QZCComp>();
  QZCAccess* access = make<QZCAccess>();

  first->_set_osrelAccesses(access);
  first->_set_osrelAccesses(access);
  EXPECT_EQ(first->_get_osrelAccesses().cardinality(), 1u);
  EXPECT_EQ(access->_get_osrelCompId(), first);

  // The setter on the side of the many adds one element. As an access has a single component,
  // adding it here must also remove it from the first component and turn its own pointer around.
  second->_set_osrelAccesses(access);
  EXPECT_TRUE(first->_get_osrelAccesses().empty());
  EXPECT_TRUE(holds(second->_get_osrelAccesses(), access));
  EXPECT_EQ(access->_get_osrelCompId(), second);

  delete second;
  EXPECT_EQ(access->_get_osrelCompId(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, AOneToOneKeepsOnePairAtATime) {
  QZCFile* first = make<QZCFile>();
  QZCFile* second = make<QZCFile>();
  QZCFilesOut* record = make<QZCFilesOut>();
  QZCFilesOut* other = make<QZCFilesOut>();

  first->_set_osrelFilesOutId(record);
  EXPECT_EQ(record->_get_osrelSeqFileId(), first);
  // The record already belongs to the first file. Taking it for the second must clear the first
  // file's pointer, or two files would claim one record.
  second->_set_osrelFilesOutId(record);
  EXPECT_EQ(first->_get_osrelFilesOutId(), nullptr);
  EXPECT_EQ(record->_get_osrelSeqFileId(), second);

  // The same rule from the other side: the second file held the old record, which must lose its
  // pointer when the new one takes its place.
  other->_set_osrelSeqFileId(second);
  EXPECT_EQ(record->_get_osrelSeqFileId(), nullptr);
  EXPECT_EQ(second->_get_osrelFilesOutId(), other);
  // The pair is already linked, so naming it from the opposite side must leave it as it is.
  second->_set_osrelFilesOutId(other);
  EXPECT_EQ(other->_get_osrelSeqFileId(), second);

  second->_set_osrelFilesOutId(nullptr);
  EXPECT_EQ(other->_get_osrelSeqFileId(), nullptr);
  EXPECT_EQ(second->_get_osrelFilesOutId(), nullptr);

  first->_set_osrelFilesOutId(record);
  // Each end is destroyed once while linked, first the record and then the file, and each time the
  // surviving end must read null.
  delete record;
  EXPECT_EQ(first->_get_osrelFilesOutId(), nullptr);
  second->_set_osrelFilesOutId(other);
  delete second;
  EXPECT_EQ(other->_get_osrelSeqFileId(), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, AManyToManyOnlyAddsAndLeavesWithEitherEnd) {
  QZCOVersion* merged = make<QZCOVersion>();
  QZCOVersion* left = make<QZCOVersion>();
  QZCOVersion* right = make<QZCOVersion>();

  merged->_set_osrelPredecessors(left);
  // Setting a second predecessor adds to the first and does not replace it. The set is compared
  // sorted, so its order plays no part.
  merged->_set_osrelPredecessors(right);
  EXPECT_EQ(sorted(merged->_get_osrelPredecessors().elements()), sorted({left, right}));
  EXPECT_EQ(inOrder(left->_get_osrelSuccessors()), std::vector<void*>{merged});
  EXPECT_EQ(inOrder(right->_get_osrelSuccessors()), std::vector<void*>{merged});
  // Made from the successors' side, this link must show up among the predecessors of "left", which
  // now takes part in both directions.
  right->_set_osrelSuccessors(left);
  EXPECT_TRUE(holds(left->_get_osrelPredecessors(), right));

  // The deleted version was a predecessor of "merged" and a successor of "right". Both sets must
  // drop it, and the link between the two survivors must stay.
  delete left;
  EXPECT_EQ(inOrder(merged->_get_osrelPredecessors()), std::vector<void*>{right});
  EXPECT_EQ(inOrder(right->_get_osrelSuccessors()), std::vector<void*>{merged});
  delete merged;
  EXPECT_TRUE(right->_get_osrelSuccessors().empty());
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, TheOrderedListKeepsInsertionOrderAndMovesAReSetElementToTheEnd) {
  QZCOVersion* previous = make<QZCOVersion>();
  QZCOVersion* a = make<QZCOVersion>();
  QZCOVersion* b = make<QZCOVersion>();
  QZCOVersion* c = make<QZCOVersion>();
  a->_set_osrelPreviousId(previous);
  b->_set_osrelPreviousId(previous);
  c->_set_osrelPreviousId(previous);
  EXPECT_EQ(inOrder(previous->_get_osrelIdSuccessors()), (std::vector<void*>{a, b, c}));

  // Setting the same holder again is not without effect here: the element is taken out and
  // appended, so a, b, c becomes b, c, a.
  a->_set_osrelPreviousId(previous);
  EXPECT_EQ(inOrder(previous->_get_osrelIdSuccessors()), (std::vector<void*>{b, c, a}));
  // From the side of the list the result is the same: b moves to the end, and b, c, a becomes c,
  // a, b.
  previous->_set_osrelIdSuccessors(b);
  EXPECT_EQ(inOrder(previous->_get_osrelIdSuccessors()), (std::vector<void*>{c, a, b}));

  // Removing the first element keeps the order of the rest.
  delete c;
  EXPECT_EQ(inOrder(previous->_get_osrelIdSuccessors()), (std::vector<void*>{a, b}));
  delete previous;
  EXPECT_EQ(a->_get_osrelPreviousId(), nullptr);
  EXPECT_EQ(b->_get_osrelPreviousId(), nullptr);
  EXPECT_TRUE(commits());
}

// The far sides are the classes of the parts and build libraries, reached through their
// exported steps.
TEST_F(RelationshipsTest, AFileAndItsCollectorLinkFromEitherLibrary) {
  KYCollectorClass* first = make<KYCollectorClass>();
  KYCollectorClass* second = make<KYCollectorClass>();
  QZCFile* file = make<QZCFile>();

  file->_set_osrelCollectorId(first);
  EXPECT_TRUE(holds(first->_get_osrelFiles(), file));
  // The collector takes the file over from its own side, and the file's pointer as well as the
  // first collector's set must follow.
  second->_set_osrelFiles(file);
  EXPECT_TRUE(first->_get_osrelFiles().empty());
  EXPECT_TRUE(holds(second->_get_osrelFiles(), file));
  EXPECT_EQ(file->_get_osrelCollectorId(), second);

  file->_set_osrelCollectorId(nullptr);
  EXPECT_TRUE(second->_get_osrelFiles().empty());
  // The file is linked again so that its destruction has a link to remove.
  file->_set_osrelCollectorId(first);
  delete file;
  EXPECT_TRUE(first->_get_osrelFiles().empty());
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, AParserAndItsVersionsLinkFromEitherLibrary) {
  QZCParser* first = make<QZCParser>();
  QZCParser* second = make<QZCParser>();
  QZCVersion* version = makeVersion<QZCVersion>();

  first->_set_osrelVersions(version);
  EXPECT_EQ(version->_get_osrelParserId(), first);
  // The first link was made by the parser and this one by the version; the move must also empty
  // the set of the parser that made the first.
  version->_set_osrelParserId(second);
  EXPECT_TRUE(first->_get_osrelVersions().empty());
  EXPECT_TRUE(holds(second->_get_osrelVersions(), version));

  // The version outlives its parser and only loses the pointer, so it can be linked to the other
  // parser afterwards.
  delete second;
  EXPECT_EQ(version->_get_osrelParserId(), nullptr);
  version->_set_osrelParserId(first);
  delete version;
  EXPECT_TRUE(first->_get_osrelVersions().empty());
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, ABuilderAndItsBuildEventsLinkFromEitherLibrary) {
  QZCBuilder* first = make<QZCBuilder>();
  QZCBuilder* second = make<QZCBuilder>();
  QZBuildEvent_version* event = makeVersion<QZBuildEvent_version>();

  first->_set_osrelBuildEvents(event);
  EXPECT_EQ(event->_get_osrelBuilderId(), first);
  // Moving the event from its own side must take it out of the first builder's set, which the
  // builder had filled itself.
  event->_set_osrelBuilderId(second);
  EXPECT_TRUE(first->_get_osrelBuildEvents().empty());
  EXPECT_TRUE(holds(second->_get_osrelBuildEvents(), event));

  delete second;
  EXPECT_EQ(event->_get_osrelBuilderId(), nullptr);
  event->_set_osrelBuilderId(first);
  delete event;
  EXPECT_TRUE(first->_get_osrelBuildEvents().empty());
  EXPECT_TRUE(commits());
}

TEST_F(RelationshipsTest, AWorkAreaAndItsBuildScopesLinkFromEitherLibrary) {
  QZCWorkArea* first = make<QZCWorkArea>();
  QZCWorkArea* second = make<QZCWorkArea>();
  QZBuildScope* scope = make<QZBuildScope>();

  first->_set_osrelBuildScopes(scope);
  EXPECT_EQ(scope->_get_osrelWorkAreaId(), first);
  scope->_set_osrelWorkAreaId(second);
  EXPECT_TRUE(first->_get_osrelBuildScopes().empty());
  EXPECT_TRUE(holds(second->_get_osrelBuildScopes(), scope));

  // The scope is the end destroyed here, and the area it was moved to must not keep its address.
  delete scope;
  EXPECT_TRUE(second->_get_osrelBuildScopes().empty());
  EXPECT_TRUE(commits());
}

// One committed graph with a pair of every kind, some of them changed or destroyed before the
// commit, checked in a new process and again after an aborted round of changes.
void buildGraph() {
  // Login, authority name, SIDs, area name and path name are the keys by which the objects are
  // found again, since pointers from this process mean nothing in another. Objects without such a
  // key must stay the only ones of their class.
  QZCUser* keeper = make<QZCUser>();
  keeper->_set_login("keeper");
  keeper->_set_configField2("field two");
  QZCAccess* access = make<QZCAccess>();
  access->_set_authorityName("kept");
  access->_set_osrelUserId(keeper);
  QZCAccess* dropped = make<QZCAccess>();
  dropped->_set_osrelUserId(keeper);
  // Destroyed before the commit, so exactly one access may be found later.
  delete dropped;

  QZCFile* file = make<QZCFile>();
  QZCFilesOut* record = make<QZCFilesOut>();
  record->_set_userId(11);
  // Two separate relationships join the same file and record: a one-to-one pair and the file's
  // list of records. Both are checked later, each from both sides.
  file->_set_osrelFilesOutId(record);
  file->_set_osrelFilesOut(record);

  QZCOVersion* trunk = versionWithSid("R:1");
  QZCOVersion* first = versionWithSid("R:2");
  QZCOVersion* second = versionWithSid("R:3");
  QZCOVersion* lost = versionWithSid("R:4");
  first->_set_osrelPreviousId(trunk);
  lost->_set_osrelPreviousId(trunk);
  second->_set_osrelPreviousId(trunk);
  // This version was linked between "first" and "second", so deleting it tests that the ordered
  // list closes the gap and keeps first, second.
  delete lost;
  QZCOVersion* merge = versionWithSid("R:5");
  merge->_set_osrelPredecessors(first);
  merge->_set_osrelPredecessors(second);

  QZCWorkArea* area = make<QZCWorkArea>();
  area->_set_name("area");
  area->_set_osrelTrackId(make<QZCTrack>());
  area->_set_osrelBuildScopes(make<QZBuildScope>());
  area->_set_osrelBranchPointId(trunk);

  QZCPath* path = make<QZCPath>();
  path->_set_name("dir/a.c");
  file->_set_osrelPathId(path);

  make<KYCollectorClass>()->_set_osrelFiles(file);
  make<QZCParser>()->_set_osrelVersions(makeVersion<QZCVersion>());
  // The build event's version also enters the extent of the part versions, which is why the part
  // version has to be searched for separately.
  make<QZCBuilder>()->_set_osrelBuildEvents(makeVersion<QZBuildEvent_version>());
}

// Runs in the child process after the commit and in the parent after the abort, so it takes
// nothing from memory and finds each object by key or as the only one. A failed ASSERT leaves only
// this function.
void expectGraph() {
  QZCUser* keeper = userNamed("keeper");
  ASSERT_NE(keeper, nullptr);
  EXPECT_STREQ(keeper->_get_configField2(), "field two");
  QZCAccess* access = byText<QZCAccess>("QZCAccess*", "authorityName", "kept");
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(QZCAccess::get_classExtent()->cardinality(), 1u);
  EXPECT_EQ(access->_get_osrelUserId(), keeper);
  EXPECT_EQ(inOrder(keeper->_get_osrelAccesses()), std::vector<void*>{access});

  QZCFile* file = only<QZCFile>();
  QZCFilesOut* record = only<QZCFilesOut>();
  ASSERT_TRUE(file != nullptr && record != nullptr);
  EXPECT_EQ(file->_get_osrelFilesOutId(), record);
  EXPECT_EQ(record->_get_osrelSeqFileId(), file);
  EXPECT_EQ(record->_get_osrelFileId(), file);
  EXPECT_EQ(inOrder(file->_get_osrelFilesOut()), std::vector<void*>{record});

  QZCOVersion* trunk = versionNamed("R:1");
  QZCOVersion* first = versionNamed("R:2");
  QZCOVersion* second = versionNamed("R:3");
  QZCOVersion* merge = versionNamed("R:5");
  ASSERT_TRUE(trunk && first && second && merge);
  EXPECT_EQ(versionNamed("R:4"), nullptr);
  // The order of the list must survive storage too, so the elements are compared unsorted.
  EXPECT_EQ(inOrder(trunk->_get_osrelIdSuccessors()), (std::vector<void*>{first, second}));
  EXPECT_EQ(second->_get_osrelPreviousId(), trunk);
  EXPECT_EQ(sorted(merge->_get_osrelPredecessors().elements()), sorted({first, second}));
  EXPECT_EQ(inOrder(first->_get_osrelSuccessors()), std::vector<void*>{merge});

  QZCWorkArea* area = byText<QZCWorkArea>("QZCWorkArea*", "name", "area");
  QZCTrack* track = only<QZCTrack>();
  QZBuildScope* scope = only<QZBuildScope>();
  ASSERT_TRUE(area && track && scope);
  EXPECT_EQ(area->_get_osrelTrackId(), track);
  EXPECT_EQ(track->_get_osrelWorkAreaId(), area);
  EXPECT_EQ(scope->_get_osrelWorkAreaId(), area);
  EXPECT_EQ(inOrder(area->_get_osrelBuildScopes()), std::vector<void*>{scope});
  EXPECT_EQ(area->_get_osrelBranchPointId(), trunk);
  EXPECT_EQ(inOrder(trunk->_get_osrelWorkAreas()), std::vector<void*>{area});

  QZCPath* path = byText<QZCPath>("QZCPath*", "baseName", "a.c");
  ASSERT_NE(path, nullptr);
  // The base name is stored as a pointer into the name and must still point there after the
  // database is reopened: "dir/" is four characters long.
  EXPECT_EQ(path->_get_baseName(), path->_get_name() + 4);
  EXPECT_EQ(file->_get_osrelPathId(), path);
  EXPECT_STREQ(file->_get_baseName(), "a.c");

  KYCollectorClass* collector = only<KYCollectorClass>();
  QZCParser* parser = only<QZCParser>();
  QZCVersion* version = onlyPartVersion();
  QZCBuilder* builder = only<QZCBuilder>();
  QZBuildEvent_version* event = only<QZBuildEvent_version>();
  ASSERT_TRUE(collector && parser && version && builder && event);
  EXPECT_EQ(file->_get_osrelCollectorId(), collector);
  EXPECT_EQ(inOrder(collector->_get_osrelFiles()), std::vector<void*>{file});
  EXPECT_EQ(version->_get_osrelParserId(), parser);
  EXPECT_EQ(inOrder(parser->_get_osrelVersions()), std::vector<void*>{version});
  EXPECT_EQ(event->_get_osrelBuilderId(), builder);
  EXPECT_EQ(inOrder(builder->_get_osrelBuildEvents()), std::vector<void*>{event});
}

// The changes touch what expectGraph checks, so a step that the abort did not undo would show up
// there. They cover new values, moved links, deleted objects and new ones.
void changeGraph() {
  QZCUser* keeper = userNamed("keeper");
  keeper->_set_configField2("changed");
  QZCUser* other = make<QZCUser>();
  only<QZCAccess>()->_set_osrelUserId(other);
  only<QZCFile>()->_set_osrelFilesOutId(nullptr);
  QZCOVersion* trunk = versionNamed("R:1");
  // The holder stays the same, but R:2 moves behind R:3, so only the order of the list would
  // betray a change that was kept.
  versionNamed("R:2")->_set_osrelPreviousId(trunk);
  delete versionNamed("R:5");
  versionWithSid("R:6")->_set_osrelPreviousId(trunk);
  // The rename changes the entries in both path indexes, so the lookup by the old base name tests
  // that the indexes are rolled back as well.
  byText<QZCPath>("QZCPath*", "name", "dir/a.c")->_set_name("elsewhere/b.c");
  // The new collector takes the file away from the old one, and a second collector left behind
  // would make the search for the only one answer null.
  make<KYCollectorClass>()->_set_osrelFiles(only<QZCFile>());
  onlyPartVersion()->_set_osrelParserId(nullptr);
  delete only<QZCBuilder>();
  delete byText<QZCWorkArea>("QZCWorkArea*", "name", "area");
}

TEST_F(RelationshipsTest, BothSidesSurviveACommitANewProcessAndAnAbort) {
  buildGraph();
  ASSERT_TRUE(commits());
  QZCContext::resetContext();
  // The databases are closed here before the child process opens the same family, so the child
  // reads what was committed and not the state of this process.
  closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("RelationshipsChild.*", kChildVariable, family_));

  // The parent opens the family again for its own round; mode 0600 gives access to the owner only.
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  QZCContext::setContext(nullptr, nullptr, nullptr);
  os_transaction* changes = os_transaction::begin();
  changeGraph();
  changes->abort();
  // The aborted transaction is over, so reading the graph needs a new one.
  os_transaction::begin();
  expectGraph();
  // expectGraph does not look for objects that should not exist, so the version and the user made
  // in the aborted round are checked here.
  EXPECT_EQ(versionNamed("R:6"), nullptr);
  EXPECT_EQ(QZCUser::get_classExtent()->cardinality(), 1u);
}

// Run only by BothSidesSurviveACommitANewProcessAndAnAbort, in a process of its own.
class RelationshipsChild : public ky_test::ChildFamilyTest {
 protected:
  RelationshipsChild() : ChildFamilyTest(kChildVariable) {}
};

// Calls the same check as the parent, but in a process that did not build the graph, so the links
// can only come from the database.
TEST_F(RelationshipsChild, FindsTheCommittedGraph) {
  expectGraph();
}

}  // namespace
