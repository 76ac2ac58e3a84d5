// The identifier cache: kinds and versions, removal, identifier changes and aborts.
#include "brisel/id_cache.h"

#include <gtest/gtest.h>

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

TEST_F(IdCacheTest, AnAbortEmptiesTheCacheAndACommitDoesNot) {
  ASSERT_EQ(dbInit(scratchFamily("id-cache").c_str(), 0600), 0);
  os_transaction* committed = os_transaction::begin();
  idCacheStore(0, &collector, nullptr);
  committed->commit();
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), &collector);

  os_transaction* aborted = os_transaction::begin();
  idCacheStore(1, &part, kVersionA);
  aborted->abort();
  EXPECT_EQ(idCacheRetrieve(0, &collector.OID, nullptr), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &part.OID, kVersionA), nullptr);
}

TEST(IdCacheWithoutHooks, HoldsNothing) {
  ADObject object;
  object.OID = {9, 0, 1, 0};
  idCacheStore(0, &object, nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &object.OID, nullptr), nullptr);
}

}  // namespace
