// The identifier cache and the context after another process deleted what they held: the
// refresh that frees the objects empties the cache and clears the context's pointers before
// anything can reach the freed memory through them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "brisel/id_cache.h"
#include "objectstore/ostore.h"
#include "scratch.h"
#include "test_hooks.h"

namespace {

const char* const kHeld[] = {"release", "workArea", "version", "part"};
const OIDstructure kPartOID = {7, 5, 3, 0};

// A persistent stand-in for a domain object under a root of that name; the part carries its
// identifier, which the cache reads through the hooks.
void makeHeldObject(const char* name) {
  void* object = db->get_default_segment()->allocate(16, os_typespec::get_octet(), 16);
  os_touch(object);
  std::memcpy(object, &kPartOID, sizeof kPartOID);
  db->create_root(name)->set_value(object);
}

template <class T>
T* heldObject(const char* name) {
  return static_cast<T*>(db->find_root(name)->get_value());
}

class RefreshTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QZCContext::resetContext();
    closeAllDatabases();
  }
  TestHooks hooks;
};

TEST_F(RefreshTest, ObjectsDeletedByAnotherProcessLeaveTheCacheAndTheContext) {
  const std::string family = scratchFamily("refresh");
  numbersFromChild([&] {
    if (dbInit(family.c_str(), 0600) != 0) throw err_objectstore(dbInitReason());
    os_transaction* txn = os_transaction::begin();
    for (const char* name : kHeld) makeHeldObject(name);
    txn->commit();
    return std::vector<int32_t>{};
  });

  // Forked before this process opens the family, as a process of its own would be.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::fflush(nullptr);
  const pid_t deleter = ::fork();
  if (deleter == 0) {
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1 || dbInit(family.c_str(), 0600) != 0) ::_exit(2);
    os_transaction* txn = os_transaction::begin();
    for (const char* name : kHeld) {
      os_free(heldObject<void>(name));
      db->find_root(name)->destroy();
    }
    txn->commit();
    ::_exit(0);
  }
  ::close(go[0]);

  ASSERT_EQ(dbInit(family.c_str(), 0600), 0);
  os_transaction* txn = os_transaction::begin();
  auto* part = heldObject<ADObject>("part");
  auto* version = heldObject<QZCOVersion>("version");
  idCacheStore(0, part, nullptr);
  idCacheStore(1, part, version);
  QZCContext* context = QZCContext::setContext(heldObject<QZCRelease>("release"),
                                               heldObject<QZCWorkArea>("workArea"), version);
  txn->commit();
  ASSERT_EQ(idCacheRetrieve(0, &kPartOID, nullptr), part);

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(deleter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The refresh at the start of the next transaction frees the four objects.
  txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(db->find_root("part"), nullptr);
  EXPECT_EQ(idCacheRetrieve(0, &kPartOID, nullptr), nullptr);
  EXPECT_EQ(idCacheRetrieve(1, &kPartOID, version), nullptr);
  EXPECT_EQ(context->getCurrentRelease(), nullptr);
  EXPECT_EQ(context->getCurrentWorkArea(), nullptr);
  EXPECT_EQ(context->getCurrentOVer(), nullptr);
  EXPECT_EQ(context->getCurrentSegment(64), nullptr);
  EXPECT_EQ(context->isFrozen(), 0);
  txn->commit();
}

}  // namespace
