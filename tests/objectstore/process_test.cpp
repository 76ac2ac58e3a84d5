// Crashes, other processes, injected faults, bad files and the checking mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "objectstore/ostore.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// A counter node under root "counter" whose number says how many nodes its children hold;
// each committed round adds one node and bumps the counter, so a torn commit shows.
TNode* counter_of(os_database* db) {
  os_database_root* root = db->find_root("counter");
  return root ? static_cast<TNode*>(root->get_value()) : nullptr;
}

// Made by a child process, so that this one has not opened the database: processes forked
// later start from the file, as new processes do.
void make_counter(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              TNode* counter = TNode::create(db->get_default_segment());
              counter->children().add_index(TNode::key_path());
              db->create_root("counter")->set_value(counter, TNode::get_os_typespec());
              txn->commit();
            }),
            0);
}

void add_round(os_database* db) {
  TNode* counter = counter_of(db);
  TNode* node = TNode::create(db->get_default_segment());
  node->set_key(counter->number());
  node->set_name("round");
  counter->children().insert(node);
  counter->set_number(counter->number() + 1);
}

// Checks the invariant in a fresh process and returns the committed count (or -1). This
// process must not have the database open.
int committed_rounds(const std::string& path) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  int status = run_in_child([&] {
    os_database* db = os_database::open(path.c_str());
    TNode* counter = counter_of(db);
    int count = counter->number();
    bool consistent = counter->children().cardinality() == static_cast<uint32_t>(count);
    for (int key = 0; consistent && key < count; ++key) {
      consistent =
          counter->children().lookup_first(TNode::key_path(), os_index_key::number(key)) != nullptr;
    }
    if (!consistent) count = -2;
    if (::write(pipe_ends[1], &count, sizeof count) != sizeof count) std::abort();
  });
  int count = -1;
  if (status != 0 || ::read(pipe_ends[0], &count, sizeof count) != sizeof count) count = -1;
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  return count;
}

int rounds_from_environment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = scratch_path("process"); }
  void TearDown() override {
    for (os_database* db : os_database::get_all_databases()) db->close();
    os_fault::clear();
  }
  std::string path_;
};

// OS_SOAK_ROUNDS raises the number of rounds for a long run outside CI.
TEST_F(ProcessTest, KillDuringCommitLoopLeavesTheLastCommittedState) {
  make_counter(path_);
  const int rounds = rounds_from_environment("OS_SOAK_ROUNDS", 12);
  std::mt19937 random(12345);
  int last_seen = 0;
  for (int round = 0; round < rounds; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      os_database* db = os_database::open(path_.c_str());
      for (;;) {
        os_transaction* txn = os_transaction::begin();
        add_round(db);
        txn->commit();
        int committed = counter_of(db)->number();
        if (::write(progress[1], &committed, sizeof committed) != sizeof committed) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(progress[1]);
    int reported = last_seen, value;
    while (::read(progress[0], &value, sizeof value) == sizeof value) reported = value;
    ::close(progress[0]);

    int stored = committed_rounds(path_);
    ASSERT_GE(stored, 0) << "round " << round << ": the database is torn or unreadable";
    // The kill may land after a commit and before its report.
    EXPECT_TRUE(stored == reported || stored == reported + 1)
        << "round " << round << ": stored " << stored << ", reported " << reported;
    last_seen = stored;
  }
}

TEST_F(ProcessTest, ProcessesSeeEachOthersCommitsAndConflictsRestart) {
  make_counter(path_);
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    os_database* db = os_database::open(path_.c_str());
    char signal_byte;
    for (int step = 0; step < 2; ++step) {
      if (::read(go[0], &signal_byte, 1) != 1) ::_exit(2);
      os_run_transaction("child:1:ROUND", os_transaction::update, [&] { add_round(db); });
      if (::write(done[1], "x", 1) != 1) ::_exit(2);
    }
    ::_exit(0);
  }
  os_database* db = os_database::open(path_.c_str());
  char byte;
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ASSERT_EQ(::read(done[0], &byte, 1), 1);

  // The next transaction sees the other process's commit.
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(counter_of(db)->number(), 1);
  EXPECT_EQ(counter_of(db)->children().cardinality(), 1u);
  txn->commit();

  // A commit racing the other process's is refused once and succeeds when run again.
  int attempts = 0;
  os_run_transaction("parent:1:ROUND", os_transaction::update, [&] {
    if (++attempts == 1) {
      EXPECT_EQ(::write(go[1], "x", 1), 1);
      EXPECT_EQ(::read(done[0], &byte, 1), 1);
    }
    add_round(db);
  });
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(counter_of(db)->number(), 3);
  db->close();
  EXPECT_EQ(committed_rounds(path_), 3);
}

TEST_F(ProcessTest, InjectedFaultsLeaveNothingHalfWritten) {
  make_counter(path_);
  os_database* db = os_database::open(path_.c_str());

  os_fault::fail_next(os_fault::allocation);
  os_transaction* txn = os_transaction::begin();
  EXPECT_EQ(TNode::create(db->get_default_segment()), nullptr);
  txn->abort();

  for (os_fault::point where : {os_fault::commit, os_fault::sqlite_write}) {
    txn = os_transaction::begin();
    add_round(db);
    os_fault::fail_next(where);
    EXPECT_THROW(txn->commit(), err_objectstore);
    EXPECT_EQ(os_transaction::get_current(), nullptr);
    EXPECT_EQ(counter_of(db)->number(), 0);  // rolled back in memory too
    EXPECT_EQ(counter_of(db)->children().cardinality(), 0u);
  }
  db->close();
  EXPECT_EQ(committed_rounds(path_), 0);
  db = os_database::open(path_.c_str());

  // A restartable failure in the middle of the work runs it again.
  int attempts = 0;
  os_run_transaction("test:1:RESTART", os_transaction::update, [&] {
    ++attempts;
    if (attempts == 1) os_fault::fail_next(os_fault::restartable);
    add_round(db);
  });
  EXPECT_EQ(attempts, 2);
  db->close();
  EXPECT_EQ(committed_rounds(path_), 1);
}

TEST_F(ProcessTest, TheRestartLoopGivesUpAfterTheRetryLimit) {
  make_counter(path_);
  os_database* db = os_database::open(path_.c_str());
  const int limit = os_transaction::get_max_retries();
  os_transaction::set_max_retries(3);
  int attempts = 0;
  try {
    os_run_transaction("test:1:GIVEUP", os_transaction::update, [&] {
      ++attempts;
      add_round(db);
      throw err_restartable("lost again");
    });
    ADD_FAILURE() << "no exception";
  } catch (const err_too_many_retries& e) {
    EXPECT_STREQ(e.get_report(), "The transaction was retried more than 3 times");
  }
  os_transaction::set_max_retries(limit);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(counter_of(db)->number(), 0);
}

TEST_F(ProcessTest, CheckingModeCatchesAChangeThatWasNotAnnounced) {
  make_counter(path_);
  os_database* db = os_database::open(path_.c_str());
  const bool was = os_write_checking();
  os_set_write_checking(true);
  os_transaction* txn = os_transaction::begin();
  TNode* counter = counter_of(db);
  // Reach past the setters, as a missed barrier would.
  *reinterpret_cast<int32_t*>(counter) = 41;
  EXPECT_THROW(txn->commit(), err_internal);
  os_set_write_checking(was);
}

// Runs sql on the database file directly, as damage or another program would.
void tamper(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);
}

TEST_F(ProcessTest, BadFilesGiveAClearErrorAndStayAsTheyWere) {
  struct bad_case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* expected;
  };
  const bad_case cases[] = {
      {"not a database", [](const std::string& p) { std::ofstream(p) << std::string(8192, 'x'); },
       "damaged or not a database"},
      {"foreign database", [](const std::string& p) { tamper(p, "CREATE TABLE t(x)"); },
       "not a database of this system"},
      {"unknown class",
       [](const std::string& p) {
         make_counter(p);
         tamper(p, "UPDATE types SET name='NoSuchClass' WHERE name='TNode'");
       },
       "does not know"},
      {"changed layout",
       [](const std::string& p) {
         make_counter(p);
         tamper(p, "UPDATE types SET fingerprint=1 WHERE name='TNode'");
       },
       "differs"},
      {"damaged image",
       [](const std::string& p) {
         make_counter(p);
         tamper(p,
                "UPDATE objects SET image=substr(image,1,3) WHERE type="
                "(SELECT id FROM types WHERE name='TNode')");
       },
       "damaged image"},
      {"read-only file",
       [](const std::string& p) {
         make_counter(p);
         ::chmod(p.c_str(), 0400);
       },
       "permission denied"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = scratch_path("bad");
    // Each damage runs in its own process, so that this one has never opened the file.
    ASSERT_EQ(run_in_child([&] { c.damage(path); }), 0);
    std::string before = file_digest(path);
    try {
      os_database::open(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const err_objectstore& e) {
      EXPECT_STREQ(e.kind_name(), "err_objectstore");
      EXPECT_NE(std::string(e.get_report()).find(c.expected), std::string::npos) << e.get_report();
    }
    EXPECT_EQ(file_digest(path), before);
    EXPECT_EQ(os_database::lookup(path.c_str()), nullptr);
  }
  EXPECT_THROW(os_database::open(scratch_path("missing").c_str()), err_objectstore);
}

}  // namespace
