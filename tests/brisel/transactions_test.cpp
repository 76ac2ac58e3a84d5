// What the deep copy asks between batches: the family open for update, the batch size, and
// the trace of the current transaction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"
#include "ulvane/trace.h"

namespace {

class TransactionsTest : public ::testing::Test {
 protected:
  // Context and open databases belong to the process and not to the fixture, so both are put away
  // before the next test starts.
  void TearDown() override {
    QZCContext::resetContext();
    closeAllDatabases();
  }
};

// A file that cannot be opened gives an empty string, so a missing trace fails the searches below
// instead of stopping the test.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives -1 while no family is open and 0 after dbInit. The two decache calls in between must leave
// the family open for update.
TEST_F(TransactionsTest, TheFamilyIsOpenForUpdateOnlyOnceOpened) {
  EXPECT_EQ(dbReopenUpdate(), -1);
  ASSERT_EQ(dbInit(scratchFamily("reopen").c_str(), 0600), 0);
  EXPECT_EQ(dbReopenUpdate(), 0);
  dbDecache();
  dbDecacheSetConditional();
  EXPECT_EQ(dbReopenUpdate(), 0);
}

TEST_F(TransactionsTest, TheBatchSizeIsAtLeastOne) {
  QZCContext* context = QZCContext::setContext(nullptr, nullptr, nullptr);
  EXPECT_EQ(context->getNumBatchTxns(), 100);
  context->setNumBatchTxns(2);
  EXPECT_EQ(context->getNumBatchTxns(), 2);
  // A size below 1 is raised to 1, so 0 is stored as 1 and not refused.
  context->setNumBatchTxns(0);
  EXPECT_EQ(context->getNumBatchTxns(), 1);
  context->setNumBatchTxns(100);
}

TEST_F(TransactionsTest, TheTraceNamesTheCurrentTransaction) {
  const std::string trace = scratchFamily("trace") + ".trace";
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", trace.c_str(), 1);
  // The variables take effect through traceInit, so it has to follow the setenv calls here and the
  // unsetenv calls further down.
  traceInit();
  ASSERT_EQ(dbInit(scratchFamily("trace").c_str(), 0600), 0);
  // Called three times, at different depths: with no transaction, with the inner one open, and
  // after the inner commit, when the outer one is current again. Each call accounts for one of the
  // three texts looked for below. The empty name of the inner transaction is shown as "(unnamed)".
  qzgPrintTransInfo();
  os_transaction* outer = os_transaction::begin(os_transaction::update, "qzbldobj:3771:top");
  os_transaction* inner = os_transaction::begin(os_transaction::read_only, "");
  qzgPrintTransInfo();
  inner->commit();
  qzgPrintTransInfo();
  outer->abort();
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  const std::string written = contentsOf(trace);
  ::unlink(trace.c_str());
  EXPECT_NE(written.find("No transaction is open."), std::string::npos) << written;
  EXPECT_NE(written.find("Transaction (unnamed): read only, nested."), std::string::npos)
      << written;
  EXPECT_NE(written.find("Transaction qzbldobj:3771:top: update, outermost."), std::string::npos)
      << written;
}

}  // namespace
