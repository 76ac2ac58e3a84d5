// Crashes, other processes, injected faults, bad files and the checking mode.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#include "objectstore/ostore.h"
#include "support/crafting.h"
#include "support/numbers.h"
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

// Runs body in a fresh child process and hands back what it returned, or fallback when the
// child failed. This process must not have the database open.
template <class T>
T from_child(const std::function<T()>& body, T fallback) {
  int ends[2];
  if (::pipe(ends) != 0) return fallback;
  int status = run_in_child([&] {
    T value = body();
    if (::write(ends[1], &value, sizeof value) != sizeof value) std::abort();
  });
  T value = fallback;
  if (status != 0 || ::read(ends[0], &value, sizeof value) != sizeof value) value = fallback;
  ::close(ends[0]);
  ::close(ends[1]);
  return value;
}

// Checks the invariant in a fresh process and returns the committed count (-2 when the
// database is torn, -1 when it cannot be read).
int committed_rounds(const std::string& path) {
  return from_child<int>(
      [&] {
        os_database* db = os_database::open(path.c_str());
        TNode* counter = counter_of(db);
        int count = counter->number();
        bool consistent = counter->children().cardinality() == static_cast<uint32_t>(count);
        for (int key = 0; consistent && key < count; ++key) {
          consistent = counter->children().lookup_first(TNode::key_path(),
                                                        os_index_key::number(key)) != nullptr;
        }
        return consistent ? count : -2;
      },
      -1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// What the child of the kill soak tells its parent, in memory they share.
struct commit_window {
  std::atomic<int> inside{0};     // 1 from just before commit() until just after it returned
  std::atomic<int> begun{0};      // commits begun
  std::atomic<int> ended{0};      // commits that returned
  std::atomic<int> committed{0};  // the counter as of the last commit that returned
  std::atomic<int64_t> nanos{0};  // time spent in the commits that returned
};

commit_window* shared_window() {
  void* memory = ::mmap(nullptr, sizeof(commit_window), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) commit_window();
}

// Runs in the child until it is killed.
void commit_loop(const std::string& path, commit_window* window) {
  os_database* db = os_database::open(path.c_str());
  for (;;) {
    os_transaction* txn = os_transaction::begin();
    add_round(db);
    window->inside.store(1);
    window->begun.fetch_add(1);
    const auto start = std::chrono::steady_clock::now();
    txn->commit();
    window->nanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
    window->ended.fetch_add(1);
    window->committed.store(counter_of(db)->number());
    window->inside.store(0);
  }
}

// Kills the child when the test leaves early.
class child_process {
 public:
  explicit child_process(pid_t pid) : pid_(pid) {}
  ~child_process() { kill(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  // The exit status of the child, which ends on its own.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// Waits until the child has begun at least count commits, or returns false when it is gone.
bool commits_begun(pid_t child, const commit_window* window, int count) {
  for (long spins = 0; window->begun.load() < count; ++spins) {
    if (spins % 4096 == 0 && ::waitpid(child, nullptr, WNOHANG) != 0) return false;
  }
  return true;
}

// Kills a child that loops over small commits, mostly inside a commit: the parent waits
// until a commit begins and kills at a random moment of a commit's usual length after it.
// Where the kill landed is what the child last said in the shared memory. A kill inside a
// commit leaves the state before it or, when the write was through, after it; a kill outside
// leaves exactly what the child last committed. OS_SOAK_ROUNDS raises the number of kills for
// a long run outside CI.
TEST_F(ProcessTest, KillsInsideCommitsLeaveTheLastCommittedState) {
  make_counter(path_);
  const int rounds = ky_test::countSetting("OS_SOAK_ROUNDS", 12);
  commit_window* window = shared_window();
  ASSERT_NE(window, nullptr);
  std::mt19937 random(12345);
  int stored = 0, inside = 0, inside_stood = 0;
  double commit_micros = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    window->inside.store(0);
    window->begun.store(0);
    window->ended.store(0);
    window->committed.store(stored);
    window->nanos.store(0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      try {
        commit_loop(path_, window);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "commit loop failed: %s\n", e.what());
      }
      ::_exit(1);
    }
    child_process child(pid);
    // A few commits first, so that their length is known, then the one to kill.
    const int target = 3 + static_cast<int>(random() % 20);
    ASSERT_TRUE(commits_begun(pid, window, target - 1)) << "round " << round;
    const int64_t usual_nanos =
        std::max<int64_t>(window->nanos.load() / std::max(window->ended.load(), 1), 1);
    ASSERT_TRUE(commits_begun(pid, window, target)) << "round " << round;
    const auto aim = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(random() % static_cast<uint64_t>(usual_nanos));
    while (std::chrono::steady_clock::now() < aim) {
    }
    child.kill();
    commit_micros += usual_nanos / 1000.0;

    const bool killed_inside = window->inside.load() == 1;
    const int reported = window->committed.load();
    stored = committed_rounds(path_);
    ASSERT_GE(stored, 0) << "round " << round << ": the database is torn or unreadable";
    if (killed_inside) {
      ++inside;
      if (stored == reported + 1) ++inside_stood;
      EXPECT_TRUE(stored == reported || stored == reported + 1)
          << "round " << round << ": stored " << stored << ", committed " << reported;
    } else {
      EXPECT_EQ(stored, reported) << "round " << round;
    }
  }
  std::printf(
      "%d kills in %.1f s, %d inside a commit (%.0f%%), %d of those after the commit "
      "was through; %d commits stored; a commit took %.0f us on average\n",
      rounds, seconds_since(start), inside, 100.0 * inside / rounds, inside_stood, stored,
      commit_micros / rounds);
  ::munmap(window, sizeof(commit_window));
}

// Two processes that write freely, each on its own: each transaction checks what it sees of
// both, then adds a node to the shared counter's set and list and bumps the counter and its
// own tally.
struct writer_tally {
  int commits = 0;
  int restarts = 0;
  int gave_up = 0;
  // Transactions that found commits of the other process they had not seen before.
  int saw_other = 0;
  // Views in which the counter was not the sum of both tallies, or this process's own tally
  // not what it had committed: a lost or a doubled update.
  int torn = 0;
  // Views in which the other's tally was lower than seen before.
  int went_back = 0;
  // 1 once this process saw the other's last commit.
  int saw_last = 0;
};

TNode* root_node(os_database* db, const char* name) {
  return static_cast<TNode*>(db->find_root(name)->get_value());
}

void make_tallies(const std::string& path) {
  make_counter(path);
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str());
              os_transaction* txn = os_transaction::begin();
              for (const char* name : {"A", "B"}) {
                TNode* tally = TNode::create(db->get_default_segment());
                db->create_root(name)->set_value(tally, TNode::get_os_typespec());
              }
              txn->commit();
            }),
            0);
}

// A private database of one process, as the storage roots keep theirs; its tally counts the
// process's commits.
void make_private(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              TNode* tally = TNode::create(db->get_default_segment());
              db->create_root("tally")->set_value(tally, TNode::get_os_typespec());
              txn->commit();
            }),
            0);
}

int private_tally(const std::string& path) {
  return from_child<int>(
      [&] { return root_node(os_database::open(path.c_str()), "tally")->number(); }, -1);
}

class free_writer {
 public:
  // With a private database, each transaction bumps its tally first, so that its commit
  // writes the private database before the shared one.
  free_writer(const std::string& path, const char* mine, const char* other, unsigned seed,
              const std::string& private_path)
      : db_(os_database::open(path.c_str())),
        private_(private_path.empty() ? nullptr : os_database::open(private_path.c_str())),
        mine_(mine),
        other_(other),
        random_(seed) {}

  writer_tally run(int transactions) {
    for (int n = 0; n < transactions; ++n) {
      int attempts = 0;
      try {
        os_run_transaction("soak:1:ROUND", os_transaction::update, [&] {
          ++attempts;
          look();
          if (private_ != nullptr) {
            TNode* tally = root_node(private_, "tally");
            tally->set_number(tally->number() + 1);
          }
          if (random_() % 8 == 0) pause(200);
          TNode* counter = counter_of(db_);
          TNode* node = TNode::create(db_->get_default_segment());
          node->set_key(counter->number());
          node->set_name(mine_);
          counter->children().insert(node);
          counter->ordered().insert(node);
          counter->set_number(counter->number() + 1);
          TNode* mine = root_node(db_, mine_);
          mine->set_number(mine->number() + 1);
        });
        ++tally_.commits;
      } catch (const err_too_many_retries&) {
        ++tally_.gave_up;
      }
      tally_.restarts += attempts - 1;
      if (random_() % 2 == 0) pause(400);
    }
    // The other process waits for this mark: it must get through, however long it takes.
    for (bool marked = false; !marked;) {
      try {
        os_run_transaction("soak:1:DONE", os_transaction::update,
                           [&] { root_node(db_, mine_)->set_small(1); });
        marked = true;
      } catch (const err_too_many_retries&) {
      }
    }
    wait_for_the_other();
    return tally_;
  }

 private:
  void pause(unsigned most_micros) {
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % most_micros));
  }

  // Inside a transaction: what this process sees must hold together.
  void look() {
    const int counter = counter_of(db_)->number();
    const int mine = root_node(db_, mine_)->number();
    const int other = root_node(db_, other_)->number();
    if (counter != mine + other || mine != tally_.commits) ++tally_.torn;
    if (private_ != nullptr && root_node(private_, "tally")->number() != tally_.commits) {
      ++tally_.torn;
    }
    if (other < other_seen_) ++tally_.went_back;
    if (other > other_seen_) ++tally_.saw_other;
    other_seen_ = std::max(other_seen_, other);
  }

  void wait_for_the_other() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tally_.saw_last == 0 && std::chrono::steady_clock::now() < give_up) {
      os_run_transaction("soak:1:WAIT", os_transaction::read_only, [&] {
        look();
        tally_.saw_last = root_node(db_, other_)->small() == 1 ? 1 : 0;
      });
      if (tally_.saw_last == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  os_database* db_;
  os_database* private_;
  const char* mine_;
  const char* other_;
  std::mt19937 random_;
  writer_tally tally_;
  int other_seen_ = 0;
};

// What the database holds after the soak, read in a fresh process.
struct stored_totals {
  int counter = -1;
  int tally_a = -1;
  int tally_b = -1;
  int members = -1;
  int listed = -1;
  // Keys the index finds exactly once, list places that hold the node of their key, and
  // nodes each process added.
  int keys_once = 0;
  int in_order = 0;
  int named_a = 0;
  int named_b = 0;
};

stored_totals read_totals(const std::string& path) {
  return from_child<stored_totals>(
      [&] {
        os_database* db = os_database::open(path.c_str());
        os_transaction* txn = os_transaction::begin(os_transaction::read_only);
        TNode* counter = counter_of(db);
        stored_totals totals;
        totals.counter = counter->number();
        totals.tally_a = root_node(db, "A")->number();
        totals.tally_b = root_node(db, "B")->number();
        totals.members = static_cast<int>(counter->children().cardinality());
        totals.listed = static_cast<int>(counter->ordered().cardinality());
        for (int key = 0; key < totals.counter; ++key) {
          std::unique_ptr<os_collection> found(
              counter->children().lookup(TNode::key_path(), os_index_key::number(key)));
          if (found->cardinality() == 1) ++totals.keys_once;
        }
        int place = 0;
        for (void* element : counter->ordered().elements()) {
          const TNode* node = static_cast<const TNode*>(element);
          if (node->key() == place++) ++totals.in_order;
          if (std::strcmp(node->name(), "A") == 0) ++totals.named_a;
          if (std::strcmp(node->name(), "B") == 0) ++totals.named_b;
        }
        txn->commit();
        return totals;
      },
      stored_totals());
}

// Two processes loop over transactions on the same objects with no handshake between them,
// each pausing at random or not at all; with private databases, each transaction changes its
// process's private database too. OS_SOAK_ROUNDS sets the transactions of each process for a
// long run outside CI.
void run_free_writers(const std::string& path, bool private_databases) {
  make_tallies(path);
  std::string private_paths[2];
  for (int i = 0; private_databases && i < 2; ++i) {
    private_paths[i] = scratch_path("private");
    make_private(private_paths[i]);
  }
  const int transactions = ky_test::countSetting("OS_SOAK_ROUNDS", 40);
  const char* names[] = {"A", "B"};
  int go[2], results[2][2];
  ASSERT_EQ(::pipe(go), 0);
  std::unique_ptr<child_process> children[2];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(results[i]), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int status = 0;
      try {
        free_writer writer(path, names[i], names[1 - i], 777 + i, private_paths[i]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        writer_tally tally = writer.run(transactions);
        if (::write(results[i][1], &tally, sizeof tally) != sizeof tally) status = 2;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %s failed: %s\n", names[i], e.what());
        status = 1;
      }
      std::fflush(nullptr);
      ::_exit(status);
    }
    children[i] = std::make_unique<child_process>(pid);
  }
  // Both start together; from then on neither waits for the other.
  ASSERT_EQ(::write(go[1], "xx", 2), 2);
  writer_tally tallies[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(children[i]->wait(), 0) << "writer " << names[i];
    EXPECT_EQ(::read(results[i][0], &tallies[i], sizeof tallies[i]),
              static_cast<ssize_t>(sizeof tallies[i]));
    ::close(results[i][0]);
    ::close(results[i][1]);
  }
  const double seconds = seconds_since(start);
  ::close(go[0]);
  ::close(go[1]);

  const int total = tallies[0].commits + tallies[1].commits;
  for (int i = 0; i < 2; ++i) {
    const writer_tally& t = tallies[i];
    SCOPED_TRACE(names[i]);
    // A transaction that gave up stored nothing; the totals below count only commits.
    EXPECT_EQ(t.commits + t.gave_up, transactions);
    EXPECT_EQ(t.torn, 0);
    EXPECT_EQ(t.went_back, 0);
    EXPECT_EQ(t.saw_last, 1);
    EXPECT_GT(t.saw_other, 0);
    std::printf(
        "writer %s: %d commits, %d restarts, %d gave up, saw the other's commits in %d "
        "transactions\n",
        names[i], t.commits, t.restarts, t.gave_up, t.saw_other);
  }
  std::printf("%d transactions of two processes in %.1f s\n", total, seconds);

  stored_totals totals = read_totals(path);
  EXPECT_EQ(totals.counter, total);
  EXPECT_EQ(totals.tally_a, tallies[0].commits);
  EXPECT_EQ(totals.tally_b, tallies[1].commits);
  EXPECT_EQ(totals.members, total);
  EXPECT_EQ(totals.listed, total);
  EXPECT_EQ(totals.keys_once, total);
  EXPECT_EQ(totals.in_order, total);
  EXPECT_EQ(totals.named_a, tallies[0].commits);
  EXPECT_EQ(totals.named_b, tallies[1].commits);
  for (int i = 0; private_databases && i < 2; ++i) {
    EXPECT_EQ(private_tally(private_paths[i]), tallies[i].commits) << "writer " << names[i];
  }
}

TEST_F(ProcessTest, ProcessesSeeEachOthersCommitsWhileBothWriteFreely) {
  run_free_writers(path_, false);
}

// A commit over a private and the shared database is one unit: when the shared one is refused,
// nothing is written to the private one either, so the retry applies the change once.
TEST_F(ProcessTest, ProcessesWritingTwoDatabasesFreelyApplyEachCommitOnce) {
  run_free_writers(path_, true);
}

// A commit racing another process's commit is refused once and succeeds when run again.
TEST_F(ProcessTest, AConflictingCommitRestartsOnFreshState) {
  make_counter(path_);
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    os_database* db = os_database::open(path_.c_str());
    char signal_byte;
    if (::read(go[0], &signal_byte, 1) != 1) ::_exit(2);
    os_run_transaction("child:1:ROUND", os_transaction::update, [&] { add_round(db); });
    if (::write(done[1], "x", 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  os_database* db = os_database::open(path_.c_str());
  char byte;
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
  EXPECT_EQ(counter_of(db)->number(), 2);
  db->close();
  EXPECT_EQ(committed_rounds(path_), 2);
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
  craft(path, sql);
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
      {"older format",
       [](const std::string& p) {
         make_counter(p);
         craft(p, "UPDATE meta SET value=7, checksum=meta_checksum(key, 7) WHERE key='version'");
       },
       "has format version 7, which this program (format version 8) cannot read"},
      {"unknown class",
       [](const std::string& p) {
         make_counter(p);
         craft(p,
               "UPDATE types SET name='NoSuchClass', checksum=type_checksum(id, 'NoSuchClass',"
               " fingerprint) WHERE name='TNode'");
       },
       "does not know"},
      {"changed layout",
       [](const std::string& p) {
         make_counter(p);
         craft(p,
               "UPDATE types SET fingerprint=1, checksum=type_checksum(id, name, 1)"
               " WHERE name='TNode'");
       },
       "differs"},
      {"damaged image",
       [](const std::string& p) {
         make_counter(p);
         craft(p,
               "UPDATE objects SET image=substr(image,1,3) WHERE type="
               "(SELECT id FROM types WHERE name='TNode');"
               "UPDATE objects SET checksum=object_checksum(pid, segment, type, size, count,"
               " image)");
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

const uid_t kNobody = 65534;
// The status of a child that could not become an unprivileged user, or whose user cannot
// enter the folder of the test files.
const int kUnprivileged = 77;

// Opens path in a child, as nobody when this process is root (which writes any folder), and
// hands back the report of the refusal, or "opened".
std::string refusal_unprivileged(const std::string& path, int* status) {
  return refusal_in_child(
      [&] {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
          ::_exit(kUnprivileged);
        }
        if (::access(path.c_str(), R_OK | W_OK) != 0) ::_exit(kUnprivileged);
        os_database::open(path.c_str());
      },
      status);
}

// The names in a folder and the bytes of its files.
std::string folder_content(const std::string& folder) {
  std::ostringstream content;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    content << entry.path().filename().string() << '\n'
            << std::ifstream(entry.path(), std::ios::binary).rdbuf();
  }
  return content.str();
}

// A sound database that may be written, in a folder that may not, has no room for the
// write-ahead log that SQLite must make beside it: the refusal says so, instead of taking the
// file for another program's, and leaves the folder as it was.
TEST_F(ProcessTest, AFolderThatCannotBeWrittenIsNamedInTheRefusal) {
  const std::string folder = scratch_folder("closed-folder");
  const std::string path = folder + "/family";
  make_counter(path);
  // Closed, so that SQLite removes its write-ahead log and the log's index.
  ASSERT_EQ(run_in_child([&] { os_database::open(path.c_str())->close(); }), 0);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().string();
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0) << file;
    }
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string before = folder_content(folder);
  int status = 0;
  const std::string report = refusal_unprivileged(path, &status);
  EXPECT_EQ(folder_content(folder), before);
  ::chmod(folder.c_str(), 0755);
  std::filesystem::remove_all(folder);
  if (status == kUnprivileged) {
    GTEST_SKIP() << "needs a user other than root who may reach " << folder
                 << "; for root, the user nobody (" << kNobody << ")";
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(report.find("not a database of this system"), std::string::npos) << report;
  EXPECT_NE(report.find("database " + path + " cannot be opened: attempt to write a readonly"),
            std::string::npos)
      << report;
}

// A family whose loading opens a second database it points into and then fails stays open
// neither half-loaded nor with the second's objects left without their database.
TEST_F(ProcessTest, AFailedOpenLeavesNoDatabaseOfItOpen) {
  const std::string second = path_ + ".second";
  ASSERT_EQ(run_in_child([&] {
              os_database* other = os_database::open(second.c_str(), false, 0600);
              os_database* family = os_database::open(path_.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              TNode* remote = TNode::create(other->get_default_segment());
              remote->set_number(7);
              other->create_root("remote")->set_value(remote, TNode::get_os_typespec());
              TNode* pointing = TNode::create(family->get_default_segment());
              pointing->set_next(remote);
              TNode* last = TNode::create(family->get_default_segment());
              family->create_root("last")->set_value(last, TNode::get_os_typespec());
              txn->commit();
            }),
            0);
  // The object loaded after the one that points into the second database is damaged.
  tamper(path_,
         "UPDATE objects SET image=substr(image,1,3) WHERE pid=(SELECT max(pid) FROM objects)");
  EXPECT_THROW(os_database::open(path_.c_str()), err_objectstore);
  EXPECT_EQ(os_database::lookup(path_.c_str()), nullptr);
  EXPECT_EQ(os_database::lookup(second.c_str()), nullptr);
  os_database* other = os_database::open(second.c_str());
  EXPECT_EQ(static_cast<TNode*>(other->find_root("remote")->get_value())->number(), 7);
}

}  // namespace
