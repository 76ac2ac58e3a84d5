// Writers that keep losing conflicts to each other back off and get through.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/ostore.h"
#include "support/numbers.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

TNode* counter_of(os_database* db) {
  return static_cast<TNode*>(db->find_root("counter")->get_value());
}

// A new family at path whose root "counter" names a node at 0, made in a child process.
void make_counter_family(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              db->create_root("counter")->set_value(TNode::create(db->get_default_segment()),
                                                    TNode::get_os_typespec());
              txn->commit();
            }),
            0);
}

// OS_WRITER_ROUNDS raises the increments per writer for a long run outside CI.
TEST(RestartTest, FourWritersOnOneCounterNeverGiveUpAndLoseNothing) {
  const std::string path = scratch_path("writers");
  ASSERT_NO_FATAL_FAILURE(make_counter_family(path));
  const int writers = 4;
  const int rounds = ky_test::countSetting("OS_WRITER_ROUNDS", 2000);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int i = 0; i < writers; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(2);
      try {
        os_database* db = os_database::open(path.c_str());
        for (int round = 0; round < rounds; ++round) {
          os_run_transaction("writer:1:INCREMENT", os_transaction::update, [&] {
            TNode* counter = counter_of(db);
            counter->set_number(counter->number() + 1);
          });
        }
      } catch (const err_too_many_retries& e) {
        std::fprintf(stderr, "writer %d gave up: %s\n", i, e.get_report());
        ::_exit(3);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", i, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  os_database* db = os_database::open(path.c_str());
  EXPECT_EQ(counter_of(db)->number(), writers * rounds);
  db->close();
}

// SQLite's wait for the write lock is not fair: a commit that other writers keep from it for the
// whole wait has lost to them, restarts as after a lost conflict, and gets through once the
// lock is free.
TEST(RestartTest, ACommitKeptFromTheWriteLockForTheWholeWaitRestarts) {
  const std::string path = scratch_path("held");
  ASSERT_NO_FATAL_FAILURE(make_counter_family(path));
  os_database* db = os_database::open(path.c_str());
  int go[2], locked[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(locked), 0);
  std::fflush(nullptr);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Longer than a commit waits for the lock, which is ten seconds.
    constexpr auto kHeld = std::chrono::milliseconds(10500);
    char byte;
    sqlite3* plain = nullptr;
    if (::read(go[0], &byte, 1) != 1 || sqlite3_open(path.c_str(), &plain) != SQLITE_OK ||
        sqlite3_exec(plain, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        ::write(locked[1], "l", 1) != 1) {
      ::_exit(1);
    }
    std::this_thread::sleep_for(kHeld);
    ::_exit(sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  int runs = 0;
  os_run_transaction("held:INCREMENT", os_transaction::update, [&] {
    ++runs;
    TNode* counter = counter_of(db);
    counter->set_number(counter->number() + 1);
  });
  EXPECT_EQ(runs, 2);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (int fd : {go[0], go[1], locked[0], locked[1]}) ::close(fd);
  db->close();
  ASSERT_EQ(run_in_child([&] {
              os_database* reopened = os_database::open(path.c_str());
              os_transaction* txn = os_transaction::begin(os_transaction::read_only);
              const bool counted = counter_of(reopened)->number() == 1;
              txn->commit();
              if (!counted) std::exit(1);
            }),
            0);
}

}  // namespace
