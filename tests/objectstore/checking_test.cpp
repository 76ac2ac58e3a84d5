// The checking mode catches a change made without the write barrier also when the object is
// announced later, and raises no alarm over announced objects that were not changed before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "objectstore/ostore.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

TNode* counter_of(os_database* db) {
  return static_cast<TNode*>(db->find_root("counter")->get_value());
}

// Reaches past the setters, as a missed barrier would.
void change_unannounced(TNode* node) {
  *reinterpret_cast<int32_t*>(node) = node->number() + 41;
}

class CheckingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was_checking_ = os_write_checking();
    os_set_write_checking(true);
    path_ = scratch_path("checking");
    db_ = os_database::open(path_.c_str(), false, 0600);
    os_transaction* txn = os_transaction::begin();
    TNode* counter = TNode::create(db_->get_default_segment());
    counter->set_next(TNode::create(db_->get_default_segment()));
    db_->create_root("counter")->set_value(counter, TNode::get_os_typespec());
    txn->commit();
  }
  void TearDown() override {
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    for (os_database* db : os_database::get_all_databases()) db->close();
    os_set_write_checking(was_checking_);
  }

  // The number the file holds, as a new open reads it.
  int32_t stored_number() {
    db_->close();
    db_ = os_database::open(path_.c_str());
    return counter_of(db_)->number();
  }

  bool was_checking_ = false;
  std::string path_;
  os_database* db_ = nullptr;
};

TEST_F(CheckingTest, AChangeBeforeALaterAnnouncementIsCaught) {
  struct late_case {
    const char* name;
    std::function<void(TNode* counter)> work;
  };
  const late_case cases[] = {
      {"in the same transaction",
       [](TNode* counter) {
         os_transaction* txn = os_transaction::begin();
         change_unannounced(counter);
         counter->set_small(1);
         EXPECT_THROW(txn->commit(), err_internal);
       }},
      {"in a nested transaction that committed",
       [](TNode* counter) {
         os_transaction* txn = os_transaction::begin();
         os_transaction* nested = os_transaction::begin();
         change_unannounced(counter);
         counter->set_small(1);
         nested->commit();
         EXPECT_THROW(txn->commit(), err_internal);
       }},
      {"after an aborted transaction",
       [](TNode* counter) {
         os_transaction* txn = os_transaction::begin();
         change_unannounced(counter);
         txn->abort();
         txn = os_transaction::begin();
         counter->set_small(1);
         EXPECT_THROW(txn->commit(), err_internal);
       }},
  };
  for (const late_case& c : cases) {
    SCOPED_TRACE(c.name);
    TNode* counter = counter_of(db_);
    c.work(counter);
    EXPECT_EQ(os_transaction::get_current(), nullptr);
    EXPECT_EQ(stored_number(), 0) << "stored silently";
  }
}

TEST_F(CheckingTest, AnnouncedObjectsThatWereNotChangedBeforeCommit) {
  os_transaction* txn = os_transaction::begin();
  TNode* counter = counter_of(db_);
  // The object it points at is released first: its stored image still names it.
  delete counter->next();
  counter->set_number(7);
  counter->set_next(nullptr);
  os_transaction* nested = os_transaction::begin();
  counter->set_small(2);
  nested->abort();
  counter->set_small(3);
  txn->commit();
  EXPECT_EQ(stored_number(), 7);
}

}  // namespace
