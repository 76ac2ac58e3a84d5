// The family and local databases, the process context with its hooks, and the versioned class
// extents.
#include "brisel/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"
#include "test_hooks.h"

namespace {

// Exercises dbInit, the process-wide currentContext and the class extents kept per object version.
// The tests work on globals: dbInit sets or clears db, and setContext installs currentContext, so
// teardown undoes both after each test. Domain objects are mere addresses here, either made-up
// numbers or small persistent allocations, and the hooks object supplies what the context asks
// about them.
class ContextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The context goes first, while the persistent objects it may point to still lie in an open
    // database.
    QZCContext::resetContext();
    closeAllDatabases();
  }

  // A persistent stand-in for a domain object: the context only needs its address.
  template <class T>
  static T* persistent() {
    // The memory comes from db, so dbInit must have succeeded; the callers also hold an open
    // transaction.
    return static_cast<T*>(db->get_default_segment()->allocate(16, os_typespec::get_octet(), 16));
  }

  TestHooks hooks;
};

TEST_F(ContextTest, DbInitOpensTheFamilyAndItsLocalDatabase) {
  const std::string family = scratchFamily("family");
  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QZCContext::getFamilyDB(), db);
  EXPECT_STREQ(QZCContext::getFamilyName(), family.c_str());
  ASSERT_NE(QZCContext::getLocalDB(), nullptr);
  EXPECT_NE(QZCContext::getLocalDB(), db);
  EXPECT_EQ(QZCContext::getLocalDB(), os_database::lookup((family + ".local").c_str()));

  // A failed dbInit does not fall back to the family that was open before: db and the family name
  // become null.
  EXPECT_EQ(dbInit("", 0600), -1);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(dbInit(nullptr, 0600), -1);
  EXPECT_EQ(QZCContext::getFamilyName(), nullptr);
  EXPECT_EQ(dbInit((family + "-missing-dir/x/family.db").c_str(), 0600), -1);
  EXPECT_EQ(db, nullptr);
}

TEST_F(ContextTest, TheContextSwitchesAndAsksTheHooks) {
  EXPECT_EQ(currentContext, nullptr);
  // These made-up addresses serve as keys in the hooks and must not be dereferenced.
  auto* release = reinterpret_cast<QZCRelease*>(0x10);
  auto* workArea = reinterpret_cast<QZCWorkArea*>(0x20);
  auto* trunk = reinterpret_cast<QZCOVersion*>(0x30);
  auto* open = reinterpret_cast<QZCOVersion*>(0x40);
  auto* segment = reinterpret_cast<QZCVSegment*>(0x50);
  hooks.frozen.insert(trunk);
  hooks.segments[open] = segment;
  hooks.releases[workArea] = release;
  hooks.writeVersions[workArea] = open;

  QZCContext* context = QZCContext::setContext(release, nullptr, trunk);
  EXPECT_EQ(currentContext, context);
  EXPECT_EQ(context->getCurrentRelease(), release);
  EXPECT_EQ(context->getCurrentWorkArea(), nullptr);
  EXPECT_EQ(context->isFrozen(), 1);
  EXPECT_EQ(context->getCurrentSegment(64), nullptr);

  // Only the work area is passed; its version comes from hooks.writeVersions. That version, open,
  // is not in hooks.frozen and has an entry in hooks.segments, so both answers change from those
  // for trunk.
  context->setContextWrite(workArea);
  EXPECT_EQ(context->getCurrentWorkArea(), workArea);
  EXPECT_EQ(context->getCurrentOVer(), open);
  EXPECT_EQ(context->isFrozen(), 0);
  EXPECT_EQ(context->getCurrentSegment(64), segment);
  EXPECT_EQ(hooks.lastBooked, 64);

  // Switching the version alone leaves the work area as it was.
  context->setContextVersion(trunk);
  EXPECT_EQ(context->getCurrentOVer(), trunk);
  EXPECT_EQ(context->getCurrentWorkArea(), workArea);

  QZCContext::resetContext();
  EXPECT_EQ(currentContext, nullptr);
}

TEST_F(ContextTest, AnAbortTakesAwayTheObjectsItMade) {
  ASSERT_EQ(dbInit(scratchFamily("context-abort").c_str(), 0600), 0);
  os_transaction* txn = os_transaction::begin();
  auto* release = persistent<QZCRelease>();
  // The release is committed before the second transaction allocates the version, so the abort
  // takes away the version alone: the context still answers the release, but null for the version.
  txn->commit();
  txn = os_transaction::begin();
  QZCContext* context = QZCContext::setContext(release, nullptr, persistent<QZCOVersion>());
  txn->abort();
  EXPECT_EQ(context->getCurrentRelease(), release);
  EXPECT_EQ(context->getCurrentOVer(), nullptr);
}

TEST_F(ContextTest, VersionedExtentsArePerObjectVersionAndKeptOnRequest) {
  ASSERT_EQ(dbInit(scratchFamily("extents").c_str(), 0600), 0);
  os_transaction* txn = os_transaction::begin();
  auto* first = persistent<QZCOVersion>();
  auto* second = persistent<QZCOVersion>();
  auto* older = persistent<ADObject>();
  auto* newer = persistent<ADObject>();
  QZCContext* context = QZCContext::setContext(nullptr, nullptr, first);
  // An addition goes to the extent of the version current at that moment: older lands in first's,
  // newer in second's.
  context->addTo_versionedClassExtent("DSApplicationCollector", older);
  context->setContextVersion(second);
  context->addTo_versionedClassExtent("DSApplicationCollector", newer);
  txn->commit();

  os_set* inFirst = context->get_versionedClassExtent("DSApplicationCollector", first);
  EXPECT_EQ(inFirst->elements(), std::vector<void*>{older});
  // A null version means the current one, here second.
  EXPECT_EQ(context->get_versionedClassExtent("DSApplicationCollector", nullptr)->elements(),
            std::vector<void*>{newer});
  EXPECT_TRUE(context->get_versionedClassExtent("KYPart", nullptr)->empty());
  os_set* read = nullptr;
  EXPECT_EQ(getExtent('?', "DSApplicationCollector", first, &read), 0);
  EXPECT_EQ(read, inFirst);
  EXPECT_EQ(getExtent('>', "DSApplicationCollector", nullptr, &read), 0);
  EXPECT_EQ(read->elements(), std::vector<void*>{newer});
  // The refused operator also clears the output, which still held the set of the call before.
  EXPECT_EQ(getExtent('=', "DSApplicationCollector", nullptr, &read), 8);
  EXPECT_EQ(read, nullptr);

  txn = os_transaction::begin();
  // The keep flag is set for first only. After the removals first still answers the same set
  // object, while second answers an empty set.
  context->setExtentKeepFlag("DSApplicationCollector", first, 1);
  context->removeFrom_versionedClassExtent("DSApplicationCollector", older);
  context->removeFrom_versionedClassExtent("DSApplicationCollector", newer);
  txn->commit();
  EXPECT_EQ(context->get_versionedClassExtent("DSApplicationCollector", first), inFirst)
      << "kept while empty";
  os_set* gone = context->get_versionedClassExtent("DSApplicationCollector", second);
  EXPECT_TRUE(gone->empty());
  EXPECT_NE(gone, inFirst);

  txn = os_transaction::begin();
  context->addTo_versionedClassExtent("DSApplicationCollector", newer);
  // The abort undoes the addition, so second's extent reads as empty again.
  txn->abort();
  EXPECT_TRUE(context->get_versionedClassExtent("DSApplicationCollector", second)->empty());
}

}  // namespace
