// Creating a database file: all of it or nothing, whoever else creates it at the same time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// A folder of its own under the build's test folder, so that leftovers show.
std::string scratch_folder() {
  const char* root = std::getenv("KY_TEST_TMP");
  std::string pattern = std::string(root ? root : "/tmp") + "/creation-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. A failure
  // marks the test failed but still returns the unfilled pattern.
  if (::mkdtemp(&pattern[0]) == nullptr) ADD_FAILURE() << "no scratch folder";
  return pattern;
}

// Leaves out the "." and ".." entries. A folder that cannot be opened gives an empty list, just as
// an empty one does.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The mask drops the file type bits, so a regular file with mode 0100640 gives 0640. A path that
// cannot be read gives 0.
unsigned mode_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The rows of a query's single number, read beside the layer.
int64_t count_of(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  // Stays -1 when the open, the prepare or the step fails, so a failed read cannot pass for a
  // count of zero rows.
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(raw, sql, -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      count = sqlite3_column_int64(query, 0);
    }
    // The statement must go before the connection: sqlite3_close refuses to close while one is
    // still open. Finalizing null does nothing.
    sqlite3_finalize(query);
  }
  sqlite3_close(raw);
  return count;
}

// Opens, creating when missing, and adds a root of its own; in a child of its own.
void create_and_add_root(const std::string& path, const std::string& root) {
  os_database* db = os_database::open(path.c_str(), false, 0640);
  os_run_transaction("creator:1:ROOT", os_transaction::update, [&] {
    TNode* node = TNode::create(db->get_default_segment());
    db->create_root(root.c_str())->set_value(node, TNode::get_os_typespec());
  });
}

TEST(CreationTest, AKilledCreationLeavesNoDatabaseAndTheNextCreates) {
  const std::string folder = scratch_folder();
  const std::string path = folder + "/killed.db";
  // The fault is armed inside the child, so the kill ends that process and not the test's own. A
  // death by signal is expected as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(run_in_child([&] {
              os_fault::fail_next(os_fault::creation);
              os_database::open(path.c_str(), false, 0600);
            }),
            128 + SIGKILL);
  EXPECT_FALSE(exists(path));
  EXPECT_THROW(os_database::open(path.c_str()), err_objectstore) << "not there to open";

  EXPECT_EQ(run_in_child([&] { create_and_add_root(path, "after"); }), 0);
  // Looks for the root in another process, so it must come from the file and not from the
  // creator's memory.
  EXPECT_EQ(run_in_child([&] {
              if (os_database::open(path.c_str())->find_root("after") == nullptr) std::abort();
            }),
            0);
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST(CreationTest, ProcessesCreatingOneDatabaseAtOnceAllGetIt) {
  const std::string folder = scratch_folder();
  const std::string path = folder + "/shared.db";
  const int creators = 8;
  // The umask would take the group's read right away: the caller's mode is kept exactly.
  const mode_t umask_before = ::umask(077);
  // A starting gate: nothing is written to it, and a read returns 0 only once every copy of the
  // write end is closed, the parent's and each child's.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  // Output still buffered at the fork would be copied into each child and could be printed twice.
  std::fflush(nullptr);
  for (int i = 0; i < creators; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char byte;
      // Every creator starts when the write end closes.
      if (::read(go[0], &byte, 1) != 0) ::_exit(2);
      // An exception must not leave this block, or the child would go on running the parent's test
      // code.
      try {
        create_and_add_root(path, "creator" + std::to_string(i));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "creator %d: %s\n", i, e.what());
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
  ::umask(umask_before);

  // One root for each creator shows that all eight transactions reached the same file and none was
  // replaced by a later creation.
  EXPECT_EQ(count_of(path, "SELECT count(*) FROM roots"), creators);
  EXPECT_EQ(count_of(path, "SELECT count(*) FROM meta WHERE key='format'"), 1);
  // Under the umask of 077 a plain create with 0640 would have ended as 0600.
  EXPECT_EQ(mode_of(path), 0640u);
  for (const std::string& name : folder_entries(folder)) {
    EXPECT_EQ(name.find(".creating-"), std::string::npos) << name << " was left behind";
  }
}

TEST(CreationTest, AnEmptyFileIsRefusedAndLeftAsItIs) {
  const std::string path = scratch_folder() + "/empty.db";
  std::fclose(std::fopen(path.c_str(), "w"));
  // Caught by hand because the report's text is checked as well as the type.
  try {
    os_database::open(path.c_str(), false, 0600);
    ADD_FAILURE() << "opened";
  } catch (const err_objectstore& e) {
    EXPECT_NE(std::string(e.get_report()).find("empty file"), std::string::npos) << e.get_report();
  }
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
