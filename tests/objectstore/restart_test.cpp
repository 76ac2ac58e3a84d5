// Writers that keep losing conflicts to each other back off and get through.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "support/numbers.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

TNode* counter_of(os_database* db) {
  return static_cast<TNode*>(db->find_root("counter")->get_value());
}

// OS_WRITER_ROUNDS raises the increments per writer for a long run outside CI.
TEST(RestartTest, FourWritersOnOneCounterNeverGiveUpAndLoseNothing) {
  const std::string path = scratch_path("writers");
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              db->create_root("counter")->set_value(TNode::create(db->get_default_segment()),
                                                    TNode::get_os_typespec());
              txn->commit();
            }),
            0);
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

}  // namespace
