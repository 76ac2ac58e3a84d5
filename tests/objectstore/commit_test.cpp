// Commits over two databases (all or nothing, with conflicts, kills and readers in between)
// and the commit log that stays small while processes come and go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/ostore.h"
#include "support/crafting.h"
#include "support/numbers.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

TNode* counter_of(os_database* db) {
  os_database_root* root = db->find_root("counter");
  return root ? static_cast<TNode*>(root->get_value()) : nullptr;
}

void bump(os_database* db) {
  TNode* counter = counter_of(db);
  counter->set_number(counter->number() + 1);
}

// Made by a child process, so that this one has not opened the databases.
void make_counters(const std::vector<std::string>& paths) {
  ASSERT_EQ(run_in_child([&] {
              for (const std::string& path : paths) {
                os_database* db = os_database::open(path.c_str(), false, 0600);
                os_transaction* txn = os_transaction::begin();
                TNode* counter = TNode::create(db->get_default_segment());
                db->create_root("counter")->set_value(counter, TNode::get_os_typespec());
                txn->commit();
              }
            }),
            0);
}

struct counts {
  int family = -1;
  int local = -1;
  bool operator==(const counts& other) const {
    return family == other.family && local == other.local;
  }
};

std::ostream& operator<<(std::ostream& out, const counts& c) {
  return out << "(" << c.family << ", " << c.local << ")";
}

// Both counters as one transaction of a fresh process that opens the databases in the given
// order sees them. meanwhile runs here while that process works.
counts counts_in_child(const std::string& first, const std::string& second, bool family_first,
                       const std::function<void()>& meanwhile = nullptr) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    try {
      os_database* a = os_database::open(first.c_str());
      os_database* b = os_database::open(second.c_str());
      os_transaction* txn = os_transaction::begin(os_transaction::read_only);
      counts seen{counter_of(family_first ? a : b)->number(),
                  counter_of(family_first ? b : a)->number()};
      txn->commit();
      if (::write(ends[1], &seen, sizeof seen) != sizeof seen) ::_exit(2);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "reader failed: %s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  if (meanwhile) meanwhile();
  int status = 0;
  ::waitpid(child, &status, 0);
  counts seen;
  if (status != 0 || ::read(ends[0], &seen, sizeof seen) != sizeof seen) seen = counts{};
  ::close(ends[0]);
  ::close(ends[1]);
  return seen;
}

// Reads the file as another program would.
int64_t query_number(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  int64_t value = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(raw);
  return value;
}

int64_t stored_generation(const std::string& path) {
  return query_number(path,
                      "SELECT max(coalesce((SELECT max(gen) FROM commits), 0),"
                      " (SELECT value FROM meta WHERE key='generation'))");
}

// A process forked before this one opens anything, which does its work each time it is asked.
class helper_process {
 public:
  explicit helper_process(const std::function<void()>& work) {
    if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte;
      while (::read(ask_[0], &byte, 1) == 1 && byte == 'x') {
        char result = 'y';
        try {
          work();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "helper failed: %s\n", e.what());
          result = 'n';
        }
        if (::write(answer_[1], &result, 1) != 1) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  ~helper_process() {
    if (::write(ask_[1], "q", 1) != 1) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (int end : {ask_[0], ask_[1], answer_[0], answer_[1]}) ::close(end);
  }
  bool run() {
    char result = 'n';
    return ::write(ask_[1], "x", 1) == 1 && ::read(answer_[0], &result, 1) == 1 && result == 'y';
  }

 private:
  pid_t pid_;
  int ask_[2], answer_[2];
};

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both in one folder; the local database's path sorts last, so it decides.
    family_ = scratch_path("family");
    local_ = scratch_path("local");
    make_counters({family_, local_});
  }
  void TearDown() override {
    for (os_database* db : os_database::get_all_databases()) db->close();
    os_fault::clear();
  }

  counts stored() { return counts_in_child(family_, local_, true); }

  // A child that opens both databases, arms the fault point, bumps both counters, makes a node
  // in each and commits; it stops at the point. Returns its process id.
  pid_t stopped_committer(os_fault::point where) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      os_database* family = os_database::open(family_.c_str());
      os_database* local = os_database::open(local_.c_str());
      os_fault::fail_next(where);
      os_transaction* txn = os_transaction::begin();
      bump(family);
      bump(local);
      TNode::create(family->get_default_segment());
      TNode::create(local->get_default_segment());
      txn->commit();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    EXPECT_TRUE(WIFSTOPPED(status)) << "the committer did not stop at the fault point";
    return child;
  }

  static int finish(pid_t child, int signal_number) {
    ::kill(child, signal_number);
    if (signal_number != SIGKILL) ::kill(child, SIGCONT);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  std::string family_, local_;
};

TEST_F(CommitTest, ARefusalInEitherDatabaseStoresNothingAndTheRetryAppliesOnce) {
  for (bool conflict_in_local : {false, true}) {
    SCOPED_TRACE(conflict_in_local ? "conflict in the deciding database" : "in the other one");
    const counts start = stored();
    const std::string& conflicting = conflict_in_local ? local_ : family_;
    const std::string& other = conflict_in_local ? family_ : local_;
    const int64_t other_generation = stored_generation(other);
    helper_process another([&] {
      os_database* db = os_database::open(conflicting.c_str());
      os_run_transaction("helper:1:ONE", os_transaction::update, [&] { bump(db); });
    });
    os_database* family = os_database::open(family_.c_str());
    os_database* local = os_database::open(local_.c_str());
    int attempts = 0;
    os_run_transaction("test:1:BOTH", os_transaction::update, [&] {
      if (++attempts == 1) {
        // Another process commits to one of them after this transaction began.
        EXPECT_TRUE(another.run());
      } else {
        // Memory was rolled back and the refresh found nothing stored by the first attempt.
        EXPECT_EQ(stored_generation(other), other_generation);
        EXPECT_EQ(counter_of(family)->number(), start.family + (conflict_in_local ? 0 : 1));
        EXPECT_EQ(counter_of(local)->number(), start.local + (conflict_in_local ? 1 : 0));
      }
      bump(family);
      bump(local);
    });
    EXPECT_EQ(attempts, 2);
    family->close();
    local->close();
    const counts expected{start.family + 1 + (conflict_in_local ? 0 : 1),
                          start.local + 1 + (conflict_in_local ? 1 : 0)};
    EXPECT_EQ(stored(), expected);
  }
}

TEST_F(CommitTest, AFailedDecisionRollsTheOtherDatabaseBack) {
  os_database* family = os_database::open(family_.c_str());
  os_database* local = os_database::open(local_.c_str());
  os_transaction* txn = os_transaction::begin();
  bump(family);
  bump(local);
  // Fails once the family database holds its tentative part.
  os_fault::fail_next(os_fault::commit);
  EXPECT_THROW(txn->commit(), err_objectstore);
  EXPECT_EQ(counter_of(family)->number(), 0);
  EXPECT_EQ(counter_of(local)->number(), 0);
  EXPECT_EQ(query_number(family_, "SELECT count(*) FROM tentative"), 0);

  os_run_transaction("test:1:AGAIN", os_transaction::update, [&] {
    EXPECT_EQ(counter_of(family)->number(), 0);
    bump(family);
    bump(local);
  });
  family->close();
  local->close();
  EXPECT_EQ(stored(), (counts{1, 1}));
}

// Identities come in blocks per process, so the objects that a tentative part made need not
// lie together or above all others: here another process's objects lie above them. The rollback
// drops exactly the objects made.
TEST_F(CommitTest, ARolledBackPartDropsExactlyTheObjectsItMade) {
  auto make_nodes = [](os_database* db, int count) {
    os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
      for (int i = 0; i < count; ++i) TNode::create(db->get_default_segment());
    });
  };
  helper_process other([&] { make_nodes(os_database::open(family_.c_str()), 3); });
  os_database* family = os_database::open(family_.c_str());
  os_database* local = os_database::open(local_.c_str());
  const char kHighest[] = "SELECT max(pid) FROM objects";
  make_nodes(family, 1);
  const int64_t mine = query_number(family_, kHighest);
  ASSERT_TRUE(other.run());
  // The other process's block lies beyond this one's, where the next nodes come from.
  ASSERT_GT(query_number(family_, kHighest), mine + 1000);
  const char kPids[] = "SELECT group_concat(pid) FROM (SELECT pid FROM objects ORDER BY pid)";
  const std::string before = query_text(family_, kPids);
  os_transaction* txn = os_transaction::begin();
  for (int i = 0; i < 3; ++i) TNode::create(family->get_default_segment());
  bump(local);
  // The family's part is written and committed, then the decision fails.
  os_fault::fail_next(os_fault::commit);
  EXPECT_THROW(txn->commit(), err_objectstore);
  EXPECT_EQ(query_text(family_, kPids), before);
  EXPECT_EQ(query_number(family_, "SELECT count(*) FROM tentative"), 0);
  family->close();
  local->close();
  EXPECT_EQ(stored(), (counts{0, 0}));
}

// OS_COMMIT_ROUNDS raises the number of increments for a long run outside CI.
TEST_F(CommitTest, TwoProcessesBumpingCountersInBothDatabasesLoseNoIncrement) {
  const int rounds = ky_test::countSetting("OS_COMMIT_ROUNDS", 300);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int status = 0;
      try {
        // Each opens them in its own order.
        os_database* family = os_database::open((child == 0 ? family_ : local_).c_str());
        os_database* local = os_database::open((child == 0 ? local_ : family_).c_str());
        if (child == 1) std::swap(family, local);
        os_transaction::set_max_retries(1 << 20);
        for (int i = 0; i < rounds; ++i) {
          os_run_transaction("child:1:BUMP", os_transaction::update, [&] {
            bump(family);
            bump(local);
          });
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(stored(), (counts{2 * rounds, 2 * rounds}));
}

TEST_F(CommitTest, AKillBetweenTheWritesLeavesBothOrNeither) {
  struct kill_case {
    const char* name;
    os_fault::point where;
    counts expected;
  };
  const kill_case cases[] = {
      {"before the decision", os_fault::between_databases, {0, 0}},
      {"after the decision", os_fault::before_settling, {1, 1}},
  };
  int done = 0;
  const char kObjects[] = "SELECT count(*) FROM objects";
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.name);
    const counts base{done, done};
    const counts objects{static_cast<int>(query_number(family_, kObjects)),
                         static_cast<int>(query_number(local_, kObjects))};
    finish(stopped_committer(c.where), SIGKILL);
    const counts expected{base.family + c.expected.family, base.local + c.expected.local};
    if (c.where == os_fault::before_settling) {
      // A reader that may not write sees the decided state and leaves the marker be.
      const std::string before = file_digest(family_);
      EXPECT_EQ(run_in_child([&] {
                  os_database* family = os_database::open(family_.c_str(), true);
                  os_database* local = os_database::open(local_.c_str(), true);
                  if (counter_of(family)->number() != expected.family ||
                      counter_of(local)->number() != expected.local) {
                    throw err_objectstore("a half of the commit");
                  }
                }),
                0);
      EXPECT_EQ(file_digest(family_), before);
    }
    // A fresh process settles the commit at open, in either order of opening.
    EXPECT_EQ(counts_in_child(local_, family_, false), expected);
    EXPECT_EQ(query_number(family_, "SELECT count(*) FROM tentative"), 0);
    EXPECT_EQ(query_number(local_, "SELECT count(*) FROM decisions"), 0);
    EXPECT_EQ(counts_in_child(family_, local_, true), expected);
    // The node each made, or neither.
    EXPECT_EQ(query_number(family_, kObjects), objects.family + c.expected.family);
    EXPECT_EQ(query_number(local_, kObjects), objects.local + c.expected.local);
    done = expected.family;
  }
  // The databases go on as usual.
  ASSERT_EQ(run_in_child([&] {
              os_database* family = os_database::open(family_.c_str());
              os_database* local = os_database::open(local_.c_str());
              os_run_transaction("child:1:BUMP", os_transaction::update, [&] {
                bump(family);
                bump(local);
              });
            }),
            0);
  EXPECT_EQ(stored(), (counts{done + 1, done + 1}));
}

// Each commit bumps both counters and makes a node in each database. OS_SOAK_ROUNDS raises the
// number of kills for a long run outside CI.
TEST_F(CommitTest, KillsAtRandomPointsOfATwoDatabaseCommitLoopNeverLeaveOneHalf) {
  const int rounds = ky_test::countSetting("OS_SOAK_ROUNDS", 12);
  std::mt19937 random(4242);
  const char kObjects[] = "SELECT count(*) FROM objects";
  const counts objects{static_cast<int>(query_number(family_, kObjects)),
                       static_cast<int>(query_number(local_, kObjects))};
  int last = 0;
  for (int round = 0; round < rounds; ++round) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      os_database* family = os_database::open(family_.c_str());
      os_database* local = os_database::open(local_.c_str());
      for (;;) {
        os_transaction* txn = os_transaction::begin();
        bump(family);
        bump(local);
        TNode::create(family->get_default_segment());
        TNode::create(local->get_default_segment());
        txn->commit();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const counts seen = stored();
    ASSERT_EQ(seen.family, seen.local) << "round " << round;
    EXPECT_GE(seen.family, last) << "round " << round;
    // Opening settled the commit the kill left, so the files hold a node for each commit.
    EXPECT_EQ(query_number(family_, kObjects), objects.family + seen.family) << "round " << round;
    EXPECT_EQ(query_number(local_, kObjects), objects.local + seen.local) << "round " << round;
    last = seen.family;
  }
}

// The marker names the deciding database by its file name: a copy settles from the copy.
TEST_F(CommitTest, ACopiedFamilyWithAPendingCommitSettlesWithinItself) {
  finish(stopped_committer(os_fault::between_databases), SIGKILL);
  const std::string folder = scratch_folder("copy");
  auto copy_of = [&](const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream in(path + suffix, std::ios::binary);
      std::ofstream(folder + "/" + name + suffix, std::ios::binary) << in.rdbuf();
    }
    return folder + "/" + name;
  };
  const std::string family = copy_of(family_), local = copy_of(local_);
  EXPECT_EQ(counts_in_child(family, local, true), (counts{0, 0}));
  EXPECT_EQ(query_number(family, "SELECT count(*) FROM tentative"), 0);
  // The originals still hold their own pending commit.
  EXPECT_EQ(query_number(family_, "SELECT count(*) FROM tentative"), 1);
  EXPECT_EQ(stored(), (counts{0, 0}));
}

// The report of opening first and then second in a fresh process, or "opened".
std::string refusal_of_opening(const std::string& first, const std::string& second) {
  return refusal_in_child([&] {
    os_database::open(first.c_str());
    os_database::open(second.c_str());
  });
}

// One database of the family lost its last commit over both (its log cut short, or an older copy
// put back while nothing had it open): whichever is opened second, the open refuses and names
// both, and the files stay as they were.
TEST_F(CommitTest, DatabasesAtDifferentCommitsOverBothAreNotOpenedTogether) {
  auto commit_both = [&] {
    ASSERT_EQ(run_in_child([&] {
                os_database* family = os_database::open(family_.c_str());
                os_database* local = os_database::open(local_.c_str());
                os_transaction* txn = os_transaction::begin();
                bump(family);
                bump(local);
                txn->commit();
                family->close();
                local->close();
              }),
              0);
  };
  commit_both();
  for (const std::string& path : {family_, local_}) {
    std::filesystem::copy_file(path, path + ".older");
  }
  commit_both();
  EXPECT_EQ(stored(), (counts{2, 2}));
  for (const std::string& lost : {family_, local_}) {
    SCOPED_TRACE(lost);
    std::filesystem::rename(lost, lost + ".newer");
    std::filesystem::copy_file(lost + ".older", lost);
    for (bool family_first : {true, false}) {
      const std::string& first = family_first ? family_ : local_;
      const std::string& second = family_first ? local_ : family_;
      const std::string before = file_digest(second);
      const std::string report = refusal_of_opening(first, second);
      EXPECT_NE(report.find(" do not stand at one commit"), std::string::npos) << report;
      EXPECT_NE(report.find(family_), std::string::npos) << report;
      EXPECT_NE(report.find(local_), std::string::npos) << report;
      EXPECT_EQ(file_digest(second), before);
    }
    std::filesystem::rename(lost + ".newer", lost);
    EXPECT_EQ(stored(), (counts{2, 2}));
    std::remove((lost + ".older").c_str());
  }
}

TEST_F(CommitTest, DatabasesOfDifferentFoldersAreNotChangedTogether) {
  const std::string folder = scratch_folder("elsewhere");
  const std::string other = folder + "/other.db";
  make_counters({other});
  os_database* family = os_database::open(family_.c_str());
  os_database* elsewhere = os_database::open(other.c_str());
  os_transaction* txn = os_transaction::begin();
  bump(family);
  bump(elsewhere);
  const std::string refusal = commit_refusal(txn);
  EXPECT_NE(refusal.find("different folders"), std::string::npos) << refusal;
  EXPECT_EQ(counter_of(family)->number(), 0);
  family->close();
  elsewhere->close();
  EXPECT_EQ(stored(), (counts{0, 0}));
}

TEST_F(CommitTest, AReaderDuringTheWindowSeesBothOrNeither) {
  struct window_case {
    const char* name;
    int signal_number;
  };
  const window_case cases[] = {
      {"the committer goes on", SIGCONT},
      {"the committer is killed", SIGKILL},
  };
  int done = 0;
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool family_first : {true, false}) {
      pid_t committer = stopped_committer(os_fault::between_databases);
      // The reader opens and reads while the committer stands between its writes; it must
      // wait for the outcome rather than see the family's part alone.
      auto release = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finish(committer, c.signal_number);
      };
      const counts seen = family_first ? counts_in_child(family_, local_, true, release)
                                       : counts_in_child(local_, family_, false, release);
      if (c.signal_number == SIGCONT) ++done;
      EXPECT_EQ(seen, (counts{done, done})) << (family_first ? "family first" : "local first");
    }
  }
}

TEST_F(CommitTest, TheCommitLogStaysSmallWhileWritersComeAndGo) {
  for (int writer = 0; writer < 30; ++writer) {
    ASSERT_EQ(run_in_child([&] {
                os_database* family = os_database::open(family_.c_str());
                for (int i = 0; i < 10; ++i) {
                  os_run_transaction("child:1:BUMP", os_transaction::update, [&] { bump(family); });
                }
                // Gone without closing, as a killed process would be.
              }),
              0);
  }
  os_database* family = os_database::open(family_.c_str());
  const int commits = ky_test::countSetting("OS_COMMIT_LOG_ROUNDS", 5000);
  for (int i = 0; i < commits; ++i) {
    os_transaction* txn = os_transaction::begin();
    bump(family);
    txn->commit();
  }
  EXPECT_EQ(counter_of(family)->number(), 300 + commits);
  EXPECT_LE(query_number(family_, "SELECT count(*) FROM commits"), 64);
  // The writers that went are no readers any more; this process is.
  EXPECT_EQ(query_number(family_, "SELECT count(*) FROM readers"), 1);
  family->close();
  EXPECT_EQ(query_number(family_, "SELECT count(*) FROM readers"), 0);
}

// A process that waited while the log moved past it catches up by reading everything.
TEST_F(CommitTest, AProcessLeftBehindThePrunedLogStillRefreshesRight) {
  const int kNodes = 60, kDropped = 25, kAdded = 10;
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(family_.c_str());
              os_transaction* txn = os_transaction::begin();
              TNode* counter = counter_of(db);
              counter->children().add_index(TNode::key_path());
              for (int key = 0; key < kNodes; ++key) {
                TNode* node = TNode::create(db->get_default_segment());
                node->set_key(key);
                node->set_name("node");
                counter->children().insert(node);
              }
              txn->commit();
            }),
            0);
  const int64_t left_at = stored_generation(family_);
  int ready[2], go[2], figures[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(figures), 0);
  std::fflush(nullptr);
  pid_t waiter = ::fork();
  if (waiter == 0) {
    os_database* db = os_database::open(family_.c_str());
    std::vector<TNode*> held;
    for (int key = 0; key < kNodes; ++key) {
      held.push_back(static_cast<TNode*>(
          counter_of(db)->children().lookup_first(TNode::key_path(), os_index_key::number(key))));
    }
    char byte;
    if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
    uint32_t expected_allocations;
    int expected_number;
    if (::read(figures[0], &expected_allocations, sizeof expected_allocations) !=
            sizeof expected_allocations ||
        ::read(figures[0], &expected_number, sizeof expected_number) != sizeof expected_number) {
      ::_exit(2);
    }
    os_transaction* txn = os_transaction::begin(os_transaction::read_only);
    TNode* counter = counter_of(db);
    bool right = counter->number() == expected_number &&
                 counter->children().cardinality() == kNodes - kDropped + kAdded &&
                 db->get_default_segment()->get_n_allocations() == expected_allocations;
    for (int key = 0; right && key < kNodes + kAdded; ++key) {
      void* found = counter->children().lookup_first(TNode::key_path(), os_index_key::number(key));
      const bool dropped = key < kDropped;
      right = dropped ? found == nullptr : found != nullptr;
      // The survivors stayed where they were.
      if (right && !dropped && key < kNodes) right = found == held[key];
    }
    txn->commit();
    ::_exit(right ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  os_database* db = os_database::open(family_.c_str());
  os_transaction* txn = os_transaction::begin();
  TNode* counter = counter_of(db);
  for (int key = 0; key < kDropped; ++key) {
    auto* node = static_cast<TNode*>(
        counter->children().lookup_first(TNode::key_path(), os_index_key::number(key)));
    counter->children().remove(node);
    delete node;
  }
  for (int key = kNodes; key < kNodes + kAdded; ++key) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_key(key);
    counter->children().insert(node);
  }
  txn->commit();
  for (int i = 0; i < 1200; ++i) {
    txn = os_transaction::begin();
    bump(db);
    txn->commit();
  }
  EXPECT_GT(query_number(family_, "SELECT min(gen) FROM commits"), left_at + 1);
  const uint32_t allocations = db->get_default_segment()->get_n_allocations();
  const int number = counter_of(db)->number();
  ASSERT_EQ(::write(figures[1], &allocations, sizeof allocations), sizeof allocations);
  ASSERT_EQ(::write(figures[1], &number, sizeof number), sizeof number);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ::waitpid(waiter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int end : {ready[0], ready[1], go[0], go[1], figures[0], figures[1]}) ::close(end);
}

// A commit this large writes its images in slices and both databases side by side. A write
// that fails while the other database is written leaves neither changed; the retry stores all
// of it.
TEST_F(CommitTest, ALargeCommitOverBothDatabasesIsStoredWholeOrNotAtAll) {
  constexpr int kNodes = 30000;
  const char kRows[] = "SELECT count(*) FROM objects";
  const int64_t family_rows = query_number(family_, kRows);
  const int64_t local_rows = query_number(local_, kRows);
  os_database* family = os_database::open(family_.c_str());
  os_database* local = os_database::open(local_.c_str());
  // A chain of nodes in each database, made in turns, from its counter down.
  const auto make_chains = [&] {
    for (int i = 0; i < kNodes; ++i) {
      TNode* counter = counter_of(i % 2 == 0 ? family : local);
      TNode* node = TNode::create(os_segment::of(counter));
      node->set_number(i);
      node->set_name(("node " + std::to_string(i)).c_str());
      node->set_next(counter->next());
      counter->set_next(node);
    }
  };
  os_transaction* txn = os_transaction::begin();
  make_chains();
  os_fault::fail_next(os_fault::sqlite_write);
  EXPECT_THROW(txn->commit(), err_objectstore);
  EXPECT_EQ(query_number(family_, kRows), family_rows);
  EXPECT_EQ(query_number(local_, kRows), local_rows);
  EXPECT_EQ(counter_of(family)->next(), nullptr);

  os_run_transaction("test:1:CHAINS", os_transaction::update, make_chains);
  family->close();
  local->close();
  // Each node and its name are rows of their own.
  EXPECT_EQ(query_number(family_, kRows) + query_number(local_, kRows),
            family_rows + local_rows + 2 * kNodes);
  EXPECT_EQ(run_in_child([&] {
              os_database* databases[] = {os_database::open(family_.c_str()),
                                          os_database::open(local_.c_str())};
              os_transaction* reading = os_transaction::begin(os_transaction::read_only);
              for (int turn = 0; turn < 2; ++turn) {
                int expected = kNodes - 2 + turn;
                for (TNode* node = counter_of(databases[turn])->next(); node != nullptr;
                     node = node->next(), expected -= 2) {
                  if (node->number() != expected ||
                      std::string(node->name()) != "node " + std::to_string(expected)) {
                    ::_exit(3);
                  }
                }
                if (expected != turn - 2) ::_exit(4);
              }
              reading->commit();
            }),
            0);
}

// New objects' rows go in several to a statement: every count of them, whole statements or
// not, with a changed object before them, is stored and read back as it was made.
TEST_F(CommitTest, EveryCountOfNewObjectsIsStoredWithTheChangedOnes) {
  const char kRows[] = "SELECT count(*) FROM objects";
  os_database* family = os_database::open(family_.c_str());
  int bumps = 0;
  for (int made : {1, 31, 32, 33, 97}) {
    SCOPED_TRACE(made);
    const int64_t rows = query_number(family_, kRows);
    os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
      bump(family);
      TNode* counter = counter_of(family);
      for (int i = 0; i < made; ++i) {
        TNode* node = TNode::create(os_segment::of(counter));
        node->set_number(i);
        node->set_name(("made " + std::to_string(i)).c_str());
        node->set_next(counter->next());
        counter->set_next(node);
      }
    });
    ++bumps;
    // Each node and its name are rows of their own.
    EXPECT_EQ(query_number(family_, kRows), rows + 2 * made);
    EXPECT_EQ(run_in_child([&] {
                os_database* db = os_database::open(family_.c_str());
                os_transaction* reading = os_transaction::begin(os_transaction::read_only);
                TNode* counter = counter_of(db);
                if (counter->number() != bumps) ::_exit(3);
                TNode* node = counter->next();
                for (int expected = made - 1; expected >= 0; --expected, node = node->next()) {
                  if (node == nullptr || node->number() != expected ||
                      std::string(node->name()) != "made " + std::to_string(expected)) {
                    ::_exit(4);
                  }
                }
                reading->commit();
              }),
              0);
  }
}

// A large commit's rows go into the file while its later images are still being written: an
// image that cannot be written, among the last, refuses the commit and leaves the file and the
// objects as they were.
TEST_F(CommitTest, ALargeCommitWhoseLastImageCannotBeWrittenStoresNothing) {
  constexpr int kNodes = 40000;
  const char kRows[] = "SELECT count(*) FROM objects";
  os_database* family = os_database::open(family_.c_str());
  os_database* other =
      os_database::open((scratch_folder("elsewhere") + "/other.db").c_str(), false, 0600);
  TNode* stranger = nullptr;
  os_run_transaction("test:1:STRANGER", os_transaction::update,
                     [&] { stranger = TNode::create(other->get_default_segment()); });
  const int64_t rows = query_number(family_, kRows);
  const auto make_chain = [&](TNode* last_next) {
    TNode* counter = counter_of(family);
    for (int i = 0; i < kNodes; ++i) {
      TNode* node = TNode::create(os_segment::of(counter));
      node->set_number(i);
      node->set_next(i == kNodes - 1 ? last_next : counter->next());
      counter->set_next(node);
    }
  };
  os_transaction* txn = os_transaction::begin();
  make_chain(stranger);
  const std::string refusal = commit_refusal(txn);
  EXPECT_NE(refusal.find("not of its family"), std::string::npos) << refusal;
  EXPECT_EQ(query_number(family_, kRows), rows);
  os_run_transaction("test:1:READ", os_transaction::read_only,
                     [&] { EXPECT_EQ(counter_of(family)->next(), nullptr); });

  os_run_transaction("test:1:CHAIN", os_transaction::update, [&] { make_chain(nullptr); });
  EXPECT_EQ(query_number(family_, kRows), rows + kNodes);
}

TEST_F(CommitTest, AFailedReservationOfIdentitiesLeavesNothingBehind) {
  os_database* family = os_database::open(family_.c_str());
  craft(family_,
        "UPDATE meta SET value='many', checksum=meta_checksum(key, 'many') WHERE key='pid'");
  const uint32_t before = family->get_default_segment()->get_n_allocations();
  os_transaction* txn = os_transaction::begin();
  try {
    TNode::create(family->get_default_segment());
    ADD_FAILURE() << "no error";
  } catch (const err_objectstore& e) {
    EXPECT_NE(std::string(e.get_report()).find("counter"), std::string::npos) << e.get_report();
  }
  txn->abort();
  EXPECT_EQ(family->get_default_segment()->get_n_allocations(), before);
  craft(family_, "UPDATE meta SET value=100, checksum=meta_checksum(key, 100) WHERE key='pid'");
  os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
    TNode* node = TNode::create(family->get_default_segment());
    node->set_key(5);
    counter_of(family)->set_next(node);
  });
  EXPECT_EQ(family->get_default_segment()->get_n_allocations(), before + 1);
  EXPECT_EQ(query_number(family_, "SELECT value FROM meta WHERE key='pid'"), 100 + 4096);
}

// Each block reserved is a synced commit of its own: a process that uses its blocks up takes
// blocks twice as large, so that many objects cost few of them.
TEST_F(CommitTest, AProcessThatUsesItsIdentitiesUpReservesLargerBlocks) {
  os_database* family = os_database::open(family_.c_str());
  craft(family_, "UPDATE meta SET value=100, checksum=meta_checksum(key, 100) WHERE key='pid'");
  os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
    for (int made = 0; made < 4096 + 1; ++made) TNode::create(family->get_default_segment());
  });
  EXPECT_EQ(query_number(family_, "SELECT value FROM meta WHERE key='pid'"), 100 + 4096 + 8192);
}

}  // namespace
