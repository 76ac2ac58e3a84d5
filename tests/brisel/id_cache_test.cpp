// The identifier cache: kinds and versions, removal, identifier changes, aborts and closes, and the
// absences of collectors that lookups hand over.
#include "brisel/id_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"
#include "test_hooks.h"

namespace {

QZCOVersion* const kVersionA = reinterpret_cast<QZCOVersion*>(0x1000);
QZCOVersion* const kVersionB = reinterpret_cast<QZCOVersion*>(0x2000);

class IdCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector.OID = {7, 0, 3, 0};
    part.OID = {7, 5, 3, 0};
  }
  void TearDown() override {
    idCacheRemove(&collector, 3);
    idCacheRemove(&part, 3);
    closeAllDatabases();
  }
  TestHooks hooks;
  ADObject collector;
  ADObject part;
};

TEST_F(IdCacheTest, KindsKeepTheirOwnEntriesPerObjectVersion) {
  idCacheStore(0, &collector, kVersionA);
  idCacheStore(1, &part, kVersionA);
  idCacheStore(2, &collector, kVersionB);

  // Collectors answer any identifier of theirs, in any object version.
  EXPECT_EQ(idCacheRetrieve(0, &part.OID, nullptr), &collector);
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, kVersionB), &collector);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), &part);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionB), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &collector.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &collector.OID, kVersionB), &collector);
  EXPECT_EQ(idCacheRetrieve(2, &collector.OID, kVersionA), nullptr);

  idCacheRemove(&collector, 2);
  EXPECT_EQ(idCacheRetrieve(2, &collector.OID, kVersionB), nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), &collector);
  idCacheRemove(&collector, 3);
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), &part);
}

TEST_F(IdCacheTest, ALaterStoreReplacesAndNullsAndUnknownKindsAreNotCached) {
  ADObject newer;
  newer.OID = part.OID;
  idCacheStore(2, &part, kVersionA);
  idCacheStore(2, &newer, kVersionA);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionA), &newer);
  idCacheRemove(&part, 3);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionA), &newer);
  idCacheRemove(&newer, 3);

  idCacheStore(0, nullptr, nullptr);
  idCacheStore(3, &part, kVersionA);
  EXPECT_EQ(idCacheRetrieve(3, &part.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(0, nullptr, nullptr), nullptr);
}

TEST_F(IdCacheTest, AnObjectWhoseIdentifierChangedIsNoLongerFound) {
  idCacheStore(1, &part, kVersionA);
  const OIDstructure cachedUnder = part.OID;
  part.OID.oid2 = 6;
  EXPECT_EQ(idCacheRetrieve(1, &cachedUnder, kVersionA), nullptr);
  part.OID = cachedUnder;
  EXPECT_EQ(idCacheRetrieve(1, &cachedUnder, kVersionA), nullptr) << "the entry was dropped";
}

TEST_F(IdCacheTest, AnObjectStoredUnderAnIdentifierIsFoundWhileItCarriesIt) {
  idCacheStoreUnder(2, &part.OID, &part, kVersionA);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionA), &part);
  idCacheRemove(&part, 3);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionA), nullptr);

  // An object that does not carry the identifier it was stored under is not answered.
  idCacheStoreUnder(2, &collector.OID, &part, kVersionA);
  EXPECT_EQ(idCacheRetrieve(2, &collector.OID, kVersionA), nullptr);
  // Collectors are stored with their own identifier only, and nothing null is stored.
  idCacheStoreUnder(0, &part.OID, &part, nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &part.OID, nullptr), nullptr);
  idCacheStoreUnder(1, &part.OID, nullptr, kVersionA);
  idCacheStoreUnder(1, nullptr, &part, kVersionA);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), nullptr);
}

TEST_F(IdCacheTest, RemovingAnObjectDropsEveryEntryOfItAmongMany) {
  // Enough objects and versions that the tables grow several times while entries come and go.
  constexpr int kObjects = 5000;
  std::vector<ADObject> objects(kObjects);
  for (int i = 0; i < kObjects; ++i) objects[i].OID = {static_cast<uint32_t>(100 + i), 0, 3, 0};
  auto versionOf = [](int v) { return reinterpret_cast<QZCOVersion*>(0x1000 * (v + 1)); };
  for (int v = 0; v < 3; ++v) {
    for (ADObject& object : objects) idCacheStore(2, &object, versionOf(v));
  }
  for (ADObject& object : objects) idCacheStore(0, &object, nullptr);
  for (int i = 0; i < kObjects; i += 2) idCacheRemove(&objects[i], i % 4 == 0 ? 3 : 2);
  for (int i = 0; i < kObjects; ++i) {
    const bool kept = i % 2 == 1;
    for (int v = 0; v < 3; ++v) {
      ASSERT_EQ(idCacheRetrieve(2, &objects[i].OID, versionOf(v)), kept ? &objects[i] : nullptr)
          << i << " in " << v;
    }
    ASSERT_EQ(idCacheRetrieve(0, &objects[i].OID, nullptr), i % 4 == 0 ? nullptr : &objects[i])
        << i;
  }
  // An entry replaced by another object's is no longer the first one's to remove.
  idCacheStore(2, &objects[1], versionOf(7));
  ADObject same;
  same.OID = objects[1].OID;
  idCacheStore(2, &same, versionOf(7));
  idCacheRemove(&objects[1], 3);
  EXPECT_EQ(idCacheRetrieve(2, &same.OID, versionOf(7)), &same);
  EXPECT_EQ(idCacheRetrieve(2, &same.OID, versionOf(0)), nullptr);
  idCacheRemove(&same, 3);
  for (ADObject& object : objects) idCacheRemove(&object, 3);
  EXPECT_EQ(idCacheRetrieve(2, &objects[3].OID, versionOf(1)), nullptr);
}

// Entries reach their object's list only when a removal needs it: one dropped and reused for
// another object in between, or replaced twice, is still removed once and with its object.
TEST_F(IdCacheTest, EntriesDroppedOrReusedBeforeAnyRemovalAreRemovedWithTheirObject) {
  ADObject other;
  other.OID = {8, 0, 3, 0};
  ADObject same;
  same.OID = part.OID;
  idCacheStore(2, &part, kVersionA);
  const OIDstructure cachedUnder = part.OID;
  part.OID.oid2 = 6;
  ASSERT_EQ(idCacheRetrieve(2, &cachedUnder, kVersionA), nullptr) << "dropped, not yet listed";
  part.OID = cachedUnder;
  idCacheStore(2, &other, kVersionA);
  idCacheStore(2, &other, kVersionB);
  idCacheStore(2, &part, kVersionB);
  idCacheStore(2, &same, kVersionB);
  idCacheStore(2, &part, kVersionB);

  idCacheRemove(&other, 3);
  EXPECT_EQ(idCacheRetrieve(2, &other.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &other.OID, kVersionB), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionB), &part);
  idCacheRemove(&same, 3);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionB), &part) << "replaced, and back";
  idCacheStore(2, &other, kVersionA);
  idCacheRemove(&part, 3);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionB), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &other.OID, kVersionA), &other);
  idCacheRemove(&other, 3);
  EXPECT_EQ(idCacheRetrieve(2, &other.OID, kVersionA), nullptr);
}

// The stand-ins of the fixture are transient: an abort cannot tell what its transaction did with
// them, so it drops every entry of them stored since it began.
TEST_F(IdCacheTest, AnAbortDropsWhatWasStoredSinceItBeganAndKeepsTheRest) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache").c_str(), 0600), 0);
  ADObject other;
  other.OID = collector.OID;
  os_transaction* committed = os_transaction::begin();
  idCacheStore(0, &collector, nullptr);
  idCacheStore(1, &part, kVersionB);
  committed->commit();
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), &collector);

  os_transaction* outer = os_transaction::begin();
  idCacheStore(1, &part, kVersionA);
  os_transaction* nested = os_transaction::begin();
  idCacheStore(2, &part, kVersionA);
  nested->abort();
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), &part) << "stored before the nested one";
  // An earlier entry given another object in the transaction is as new as the transaction.
  idCacheStore(0, &other, nullptr);
  os_transaction::begin()->commit();
  idCacheStore(2, &part, kVersionB);
  outer->abort();
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionB), nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionB), &part);
  idCacheRemove(&other, 3);

  // A close releases everything, so the cache is emptied.
  closeAllDatabases();
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionB), nullptr);
}

// A stand-in of a domain object in the family database, carrying the identifier.
ADObject* persistent(const OIDstructure& identifier) {
  void* memory = db->get_default_segment()->allocate(sizeof(ADObject), os_typespec::get_octet(),
                                                     sizeof(ADObject));
  auto* object = new (memory) ADObject;
  object->OID = identifier;
  return object;
}

QZCOVersion* persistentVersion(uint32_t number) {
  return reinterpret_cast<QZCOVersion*>(persistent({number, 0, 3, 0}));
}

// Of the entries stored in an aborted transaction, or in one nested in it, those of persistent
// objects that it only read stay; those of objects it made (whose memory is free again), changed
// or deleted go, and so do those found for an object version that it made or changed.
TEST_F(IdCacheTest, AnAbortKeepsTheEntriesOfObjectsItOnlyRead) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-read").c_str(), 0600), 0);
  os_transaction::begin();
  ADObject* read = persistent({20, 0, 3, 0});
  ADObject* changed = persistent({21, 0, 3, 0});
  ADObject* changedInNested = persistent({22, 0, 3, 0});
  ADObject* deleted = persistent({23, 0, 3, 0});
  QZCOVersion* version = persistentVersion(30);
  QZCOVersion* changedVersion = persistentVersion(31);
  os_transaction::get_current()->commit();

  os_transaction* aborted = os_transaction::begin();
  ADObject* made = persistent({24, 0, 3, 0});
  QZCOVersion* madeVersion = persistentVersion(32);
  struct Case {
    const char* what;
    int kind;
    ADObject* object;
    QZCOVersion* version;
    bool nested;
    bool changes;
    bool kept;
  };
  const Case cases[] = {
      {"a collector only read", 0, read, nullptr, false, false, true},
      {"a version only read", 2, read, version, false, false, true},
      {"only read, in a nested transaction", 1, read, version, true, false, true},
      {"changed", 1, changed, version, false, true, false},
      {"changed in a nested transaction", 2, changedInNested, version, true, true, false},
      {"deleted", 0, deleted, nullptr, false, false, false},
      {"made", 0, made, nullptr, false, false, false},
      {"made, for an object version only read", 2, made, version, false, false, false},
      {"found for a changed object version", 2, read, changedVersion, false, false, false},
      {"found for a made object version", 1, read, madeVersion, false, false, false},
  };
  std::vector<OIDstructure> identifiers;
  for (const Case& c : cases) {
    os_transaction* nested = c.nested ? os_transaction::begin() : nullptr;
    if (c.changes) os_touch(c.object);
    idCacheStore(c.kind, c.object, c.version);
    identifiers.push_back(c.object->OID);
    if (nested != nullptr) nested->commit();
  }
  os_touch(changedVersion);
  os_free(deleted);
  aborted->abort();

  for (size_t i = 0; i < identifiers.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(idCacheRetrieve(c.kind, &identifiers[i], c.version), c.kept ? c.object : nullptr)
        << c.what;
  }
  idCacheRemove(read, 3);
}

// What a lookup by identifier does: the cache first, and on a miss its own answer handed over.
int knownAfterRetrieve(const OIDstructure& identifier) {
  int known = -1;
  EXPECT_EQ(idCacheRetrieve(0, &identifier, nullptr, &known), nullptr);
  return known;
}

// An abort of the transaction that stored every entry, an absence among them, empties the cache,
// which then takes entries and removals as before.
TEST_F(IdCacheTest, AnAbortOfEverythingCachedLeavesACacheThatFillsAgain) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-all").c_str(), 0600), 0);
  const OIDstructure missing = {8, 0, 3, 0};
  os_transaction* aborted = os_transaction::begin();
  idCacheStore(0, &collector, nullptr);
  idCacheStore(1, &part, kVersionA);
  idCacheStore(2, &collector, kVersionB);
  EXPECT_EQ(knownAfterRetrieve(missing), 0);
  idCacheStore(0, nullptr, nullptr);
  aborted->abort();
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &collector.OID, kVersionB), nullptr);
  EXPECT_EQ(knownAfterRetrieve(missing), 0);

  idCacheStore(1, &part, kVersionA);
  idCacheStore(2, &part, kVersionB);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), &part);
  idCacheRemove(&part, 1);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), nullptr);
  EXPECT_EQ(idCacheRetrieve(2, &part.OID, kVersionB), &part);
}

// The entries of a large cache lie in several blocks: an abort finds those stored since it began
// in each of them, and an abort of everything leaves a cache that fills them again.
TEST_F(IdCacheTest, AbortsFindTheirEntriesInEveryBlockOfALargeCache) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-blocks").c_str(), 0600), 0);
  constexpr int kObjects = 3000;
  std::vector<ADObject> objects(kObjects);
  for (int i = 0; i < kObjects; ++i) objects[i].OID = {static_cast<uint32_t>(100 + i), 0, 3, 0};
  auto storeFrom = [&](int first) {
    for (int i = first; i < kObjects; i += 2) idCacheStore(1, &objects[i], kVersionA);
  };
  for (bool everything : {true, false}) {
    SCOPED_TRACE(everything);
    if (!everything) storeFrom(1);
    os_transaction* aborted = os_transaction::begin();
    storeFrom(0);
    if (everything) storeFrom(1);
    aborted->abort();
    for (int i = 0; i < kObjects; ++i) {
      const bool kept = !everything && i % 2 == 1;
      ASSERT_EQ(idCacheRetrieve(1, &objects[i].OID, kVersionA), kept ? &objects[i] : nullptr) << i;
    }
    storeFrom(0);
    storeFrom(1);
    for (int i = 0; i < kObjects; ++i) {
      ASSERT_EQ(idCacheRetrieve(1, &objects[i].OID, kVersionA), &objects[i]) << i;
    }
    for (ADObject& object : objects) idCacheRemove(&object, 3);
  }
}

TEST_F(IdCacheTest, AbsencesOfCollectorsAreKeptUntilForgotten) {
  const OIDstructure missing = {8, 0, 3, 0};
  const OIDstructure other = {9, 0, 3, 0};
  EXPECT_EQ(knownAfterRetrieve(missing), 0);
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(missing), 1);
  EXPECT_EQ(knownAfterRetrieve({8, 4, 3, 0}), 1) << "collectors are known by oid1 and family";
  EXPECT_EQ(knownAfterRetrieve({8, 0, 4, 0}), 0);
  EXPECT_EQ(knownAfterRetrieve(other), 0);

  idCacheForgetAbsence(&missing);
  EXPECT_EQ(knownAfterRetrieve(missing), 0);
  idCacheForgetAbsence(nullptr);

  // A collector cached under the identifier replaces its absence.
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(missing), 1);
  ADObject made;
  made.OID = missing;
  idCacheStore(0, &made, nullptr);
  int known = -1;
  EXPECT_EQ(idCacheRetrieve(0, &missing, nullptr, &known), &made);
  EXPECT_EQ(known, 1);
  idCacheRemove(&made, 3);
  EXPECT_EQ(knownAfterRetrieve(missing), 0);
}

TEST_F(IdCacheTest, ANullAnswerIsTheAbsenceOfTheLastMissOnly) {
  const OIDstructure outer = {8, 0, 3, 0};
  const OIDstructure inner = {9, 0, 3, 0};
  // A lookup nested in another records its own absence; the outer one's answer then records
  // nothing, rather than a wrong identifier.
  EXPECT_EQ(knownAfterRetrieve(outer), 0);
  EXPECT_EQ(knownAfterRetrieve(inner), 0);
  idCacheStore(0, nullptr, nullptr);
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(inner), 1);
  idCacheForgetAbsence(&inner);
  EXPECT_EQ(knownAfterRetrieve(outer), 0);

  // A found collector, or an answered retrieve, leaves no absence waiting.
  idCacheStore(0, &collector, nullptr);
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(outer), 0);
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), &collector);
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(outer), 0);

  // Other kinds keep no absences.
  EXPECT_EQ(idCacheRetrieve(2, &outer, kVersionA), nullptr);
  idCacheStore(2, nullptr, kVersionA);
  int known = -1;
  EXPECT_EQ(idCacheRetrieve(2, &outer, kVersionA, &known), nullptr);
  EXPECT_EQ(known, 0);
}

TEST_F(IdCacheTest, AnAbortDropsTheAbsencesRecordedInIt) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-absent").c_str(), 0600), 0);
  const OIDstructure missing = {8, 0, 3, 0};
  const OIDstructure other = {9, 0, 3, 0};
  os_transaction* committed = os_transaction::begin();
  EXPECT_EQ(knownAfterRetrieve(missing), 0);
  idCacheStore(0, nullptr, nullptr);
  committed->commit();
  EXPECT_EQ(knownAfterRetrieve(missing), 1);

  os_transaction* aborted = os_transaction::begin();
  EXPECT_EQ(knownAfterRetrieve(other), 0);
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(other), 1);
  aborted->abort();
  EXPECT_EQ(knownAfterRetrieve(other), 0);
  EXPECT_EQ(knownAfterRetrieve(missing), 1) << "recorded before the aborted transaction";
  // A miss waiting for its answer goes with the abort too.
  EXPECT_EQ(knownAfterRetrieve(other), 0);
  os_transaction::begin()->abort();
  idCacheStore(0, nullptr, nullptr);
  EXPECT_EQ(knownAfterRetrieve(other), 0);
}

// The generation moves on with every change that can make an answer wrong, and stands still
// while the cache only fills and answers.
TEST_F(IdCacheTest, TheGenerationMovesOnWhenAnAnswerMayHaveBecomeWrong) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-generation").c_str(), 0600), 0);
  ADObject newer;
  newer.OID = part.OID;
  uint64_t seen = idCacheGeneration();
  ASSERT_NE(seen, 0u);
  const auto movedOn = [&seen] {
    const uint64_t now = idCacheGeneration();
    const bool moved = now != seen;
    seen = now;
    return moved;
  };
  idCacheStore(1, &part, kVersionA);
  idCacheStore(0, &collector, nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), &part);
  idCacheStore(1, &part, kVersionA);
  EXPECT_FALSE(movedOn()) << "stores and hits";
  idCacheRemove(&newer, 3);
  EXPECT_FALSE(movedOn()) << "the removal of an object the cache does not hold";

  idCacheStore(1, &newer, kVersionA);
  EXPECT_TRUE(movedOn()) << "another object for a key";
  idCacheRemove(&newer, 1);
  EXPECT_TRUE(movedOn()) << "a removal";
  os_transaction* aborted = os_transaction::begin();
  idCacheStore(2, &part, kVersionB);
  EXPECT_FALSE(movedOn());
  aborted->abort();
  EXPECT_TRUE(movedOn()) << "an abort that drops what it stored";
  closeAllDatabases();
  EXPECT_TRUE(movedOn()) << "a close";
}

// A lookup that misses stores its answer into the slot its retrieve probed, unless something
// between them filled or emptied a slot or moved the table: then the entries of both are where
// their lookups find them.
TEST_F(IdCacheTest, AStoreAfterAMissFindsItsSlotWhateverChangedTheTableInBetween) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache-probe").c_str(), 0600), 0);
  constexpr int kOthers = 20000;
  std::vector<ADObject> others(kOthers);
  for (int i = 0; i < kOthers; ++i) others[i].OID = {static_cast<uint32_t>(201 + i), 0, 3, 0};
  auto lookUp = [](ADObject& object) {
    if (idCacheRetrieve(1, &object.OID, kVersionA) == nullptr) idCacheStore(1, &object, kVersionA);
  };
  os_transaction* aborted = nullptr;
  struct Case {
    const char* what;
    int othersBefore;  // stored before the miss
    std::function<void()> between;
    // Of the first ones, those from firstKept up to othersKept are found after the store.
    int firstKept;
    int othersKept;
  };
  const Case cases[] = {
      {"nothing", 0, [] {}, 0, 0},
      {"a nested lookup of a neighbour", 0, [&] { lookUp(others[0]); }, 0, 1},
      {"nested lookups that grow the table", 0,
       [&] {
         for (ADObject& other : others) lookUp(other);
       },
       0, kOthers},
      {"a nested lookup that the cache answers", 16, [&] { lookUp(others[3]); }, 0, 16},
      {"a neighbour removed", 16, [&] { idCacheRemove(&others[0], 3); }, 1, 16},
      {"an abort of everything cached", 16,
       [&] {
         aborted->abort();
         aborted = nullptr;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ADObject object;
    object.OID = {200, 0, 3, 0};
    aborted = os_transaction::begin();
    for (int i = 0; i < c.othersBefore; ++i) lookUp(others[i]);
    ASSERT_EQ(idCacheRetrieve(1, &object.OID, kVersionA), nullptr);
    c.between();
    idCacheStore(1, &object, kVersionA);
    EXPECT_EQ(idCacheRetrieve(1, &object.OID, kVersionA), &object);
    for (int i = 0; i < std::max(c.othersBefore, c.othersKept); ++i) {
      ASSERT_EQ(idCacheRetrieve(1, &others[i].OID, kVersionA),
                i >= c.firstKept && i < c.othersKept ? &others[i] : nullptr)
          << i;
    }
    idCacheRemove(&object, 3);
    EXPECT_EQ(idCacheRetrieve(1, &object.OID, kVersionA), nullptr);
    for (ADObject& other : others) idCacheRemove(&other, 3);
    if (aborted != nullptr) aborted->commit();
  }
}

TEST(IdCacheWithoutHooks, HoldsNothing) {
  ADObject object;
  object.OID = {9, 0, 1, 0};
  idCacheStore(0, &object, nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &object.OID, nullptr), nullptr);
  EXPECT_EQ(idCacheGeneration(), 0u) << "nothing found may be kept";
}

}  // namespace
