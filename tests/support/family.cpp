/*
 * Gives persistent-class tests scratch databases and lets a test continue in a second process. A
 * parent test gets a path from scratchFamily and hands it to childPasses, which uses runChild to
 * re-execute the same binary with the path in an environment variable. In the child,
 * ChildFamilyTest::SetUp reads that variable, opens the family and begins a transaction; TearDown
 * aborts what is still running before closing the databases.
 */
#include "support/family.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "ulvane/asserts.h"

extern char** environ;

namespace ky_test {

std::string scratchFamily(const char* stem) {
  static int counter = 0;
  const char* folder = std::getenv("KY_TEST_TMP");
  // The process id and counter keep names apart: the second call with stem "a" in process 42 gives
  // "a-42-2.db".
  const std::string family = std::string(folder ? folder : "/tmp") + "/" + stem + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(++counter) + ".db";
  for (const std::string& path : {family, family + ".local"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
  return family;
}

void makeServerRoots() {
  dbCreateNuVersions();
}

void closeDatabases() {
  for (os_database* open : os_database::get_all_databases()) open->close();
  db = nullptr;
}

::testing::AssertionResult commits() {
  try {
    os_transaction::get_current()->commit();
    return ::testing::AssertionSuccess();
  } catch (const std::exception& error) {
    return ::testing::AssertionFailure() << error.what();
  }
}

bool lastReportIs(const char* expression) {
  // The trailing comma stops "x" from matching a report about "x == 1".
  return std::string(lastAssertReport())
             .find(std::string("Assertion failed: ") + expression + ",") != std::string::npos;
}

std::string runChild(const std::string& filter, const char* variable, const std::string& family,
                     int* status) {
  char self[PATH_MAX] = {};
  // readlink adds no terminator; the zeroed array and the spare byte supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "no /proc/self/exe";
  const std::string filterArgument = "--gtest_filter=" + filter;
  const std::string familyVariable = std::string(variable) + "=" + family;
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(familyVariable.c_str()));
  environment.push_back(nullptr);
  char* arguments[] = {self, const_cast<char*>(filterArgument.c_str()), nullptr};
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    execve(self, arguments, environment.data());
    // Reached only when execve fails; _exit avoids flushing stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held this write end, the read loop would never see end of file.
  close(ends[1]);
  std::string output;
  char chunk[512];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  close(ends[0]);
  // Waiting comes after draining, since a child blocked on a full pipe could not exit.
  waitpid(child, status, 0);
  return output;
}

::testing::AssertionResult childPasses(const std::string& filter, const char* variable,
                                       const std::string& family) {
  // Stays -1 when runChild returns early, which WIFEXITED rejects, so that counts as failure.
  int status = -1;
  const std::string output = runChild(filter, variable, family, &status);
  const bool endedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (endedWell && output.find("[  PASSED  ] 1 test.") != std::string::npos &&
      output.find("SKIPPED") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << output;
}

void ChildFamilyTest::SetUp() {
  family_ = std::getenv(variable_);
  if (family_ == nullptr) GTEST_SKIP() << "run by its parent";
  ASSERT_EQ(dbInit(family_, 0600), 0);
  os_transaction::begin();
}

void ChildFamilyTest::TearDown() {
  // TearDown also runs after a skipped SetUp, when nothing was opened.
  if (family_ == nullptr) return;
  while (os_transaction::get_current()) os_transaction::get_current()->abort();
  closeDatabases();
}

}  // namespace ky_test
