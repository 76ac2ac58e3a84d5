// Named persistent counters: values across a commit, an abort and a reopen, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"

namespace {

// Draws numbers from named counters with getNextId() and checks which draws last: committed ones
// do, also across a reopen, while aborted and failed ones leave the counter as it was. Each name
// counts on its own. A draw needs an open family database and an update transaction, which
// drawCommitted() wraps around a single draw.
class CountersTest : public ::testing::Test {
 protected:
  void TearDown() override { closeAllDatabases(); }
};

int32_t drawCommitted(const char* name) {
  int32_t value = 0;
  os_run_transaction("counters_test:draw", os_transaction::update,
                     [&] { value = getNextId(name, 1); });
  return value;
}

TEST_F(CountersTest, ValuesSurviveACommitRollBackWithAnAbortAndSurviveAReopen) {
  const std::string family = scratchFamily("counters");
  std::vector<int32_t> first = numbersFromChild([&] {
    if (dbInit(family.c_str(), 0600) != 0) throw std::runtime_error("dbInit failed");
    std::vector<int32_t> drawn;
    drawn.push_back(drawCommitted("version"));
    drawn.push_back(drawCommitted("version"));
    // The abort undoes both draws: version gives 3 a second time, then 4 after the reopen, and
    // source starts at 1 again.
    os_transaction* aborted = os_transaction::begin();
    drawn.push_back(getNextId("version", 1));
    drawn.push_back(getNextId("source", 1));
    aborted->abort();
    drawn.push_back(drawCommitted("version"));
    return drawn;
  });
  EXPECT_EQ(first, (std::vector<int32_t>{1, 2, 3, 1, 3}));

  std::vector<int32_t> reopened = numbersFromChild([&] {
    if (dbInit(family.c_str(), 0600) != 0) throw std::runtime_error("dbInit failed");
    return std::vector<int32_t>{drawCommitted("version"), drawCommitted("source")};
  });
  EXPECT_EQ(reopened, (std::vector<int32_t>{4, 1}));
}

TEST_F(CountersTest, FailuresAreNegativeAndLeaveTheCounterAsItWas) {
  EXPECT_LT(getNextId("version", 1), 0) << "no family database";
  ASSERT_EQ(dbInit(scratchFamily("counter-failures").c_str(), 0600), 0);
  EXPECT_LT(getNextId("version", 1), 0) << "no transaction";

  os_transaction* txn = os_transaction::begin();
  EXPECT_LT(getNextId(nullptr, 1), 0);
  EXPECT_LT(getNextId("", 1), 0);
  // The second argument is the step, added to a counter that starts at 0, so this reaches the
  // largest value in one draw.
  EXPECT_EQ(getNextId("builder", INT32_MAX), INT32_MAX);
  EXPECT_LT(getNextId("builder", 1), 0) << "past INT32_MAX";
  EXPECT_LT(getNextId("advroot", -1), 0) << "below 1";
  // A step of 0 reads the value without moving it, which shows that the failed draw changed
  // nothing.
  EXPECT_EQ(getNextId("builder", 0), INT32_MAX);
  EXPECT_EQ(getNextId("advroot", 1), 1);
  txn->commit();

  os_transaction* readOnly = os_transaction::begin(os_transaction::read_only);
  EXPECT_LT(getNextId("advroot", 1), 0) << "read-only transaction";
  readOnly->commit();
}

}  // namespace
