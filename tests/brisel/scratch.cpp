/*
 * Gives tests unused database paths, a child process that reports back through a pipe, and a reset
 * of the open databases. The child sends raw int32_t values and an exit status, and the parent
 * reads until the pipe ends before it waits.
 */
#include "scratch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "brisel/database.h"
#include "objectstore/ostore.h"

std::string scratchFamily(const std::string& stem) {
  static int counter = 0;
  const char* root = std::getenv("KY_TEST_TMP");
  const std::string family = std::string(root ? root : "/tmp") + "/brisel-" + stem + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".db";
  // A process id can recur, so the family, its .local companion and the -wal and -shm files of
  // both are removed, six paths in all.
  for (const std::string& path : {family, family + ".local"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  return family;
}

std::vector<int32_t> numbersFromChild(const std::function<std::vector<int32_t>()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) {
    ADD_FAILURE() << "no pipe for the child";
    return {};
  }
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    int status = 0;
    try {
      for (int32_t number : body()) {
        if (::write(channel[1], &number, sizeof number) != sizeof number) status = 2;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      status = 1;
    }
    // _exit skips the stdio flush and exit handlers, so the child's messages are flushed by hand.
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(channel[1]);
  // Reading before waiting keeps a child with much output from blocking on a full pipe.
  std::vector<int32_t> numbers;
  int32_t number = 0;
  while (::read(channel[0], &number, sizeof number) == sizeof number) numbers.push_back(number);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return numbers;
}

void closeAllDatabases() {
  while (os_transaction* open = os_transaction::get_current()) open->abort();
  for (os_database* database : os_database::get_all_databases()) database->close();
  db = nullptr;
}
