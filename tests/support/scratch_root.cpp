// Every test program works in a scratch folder of its own below KY_TEST_TMP (or TMPDIR, or
// /tmp), which it names in KY_TEST_TMP for its tests: the families, databases and files they
// make go there, the ones that processes killed on purpose leave behind included. A run in
// which every test passed removes the folder; a failed run keeps it and says where.
//
// The programs a test runs of itself (its children, its death tests) inherit the folder through
// KY_TEST_RUN_FOLDER: they work in it too, and leave it to the program that made it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

const char kRunFolder[] = "KY_TEST_RUN_FOLDER";

const char* setOrNull(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

class ScratchRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    if (setOrNull(kRunFolder) != nullptr) return;
    const char* under = setOrNull("KY_TEST_TMP");
    if (under == nullptr) under = setOrNull("TMPDIR");
    std::string folder = std::string(under != nullptr ? under : "/tmp") + "/run-XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr) {
      ADD_FAILURE() << "no scratch folder in " << folder;
      return;
    }
    // Others may pass through but not list it: the tests that run a child as another user
    // reach the files they made for it by name.
    ::chmod(folder.c_str(), 0711);
    folder_ = folder;
    owner_ = ::getpid();
    ::setenv("KY_TEST_TMP", folder_.c_str(), 1);
    ::setenv(kRunFolder, folder_.c_str(), 1);
  }

  void TearDown() override {
    // A forked child that came back here has its parent's folder, not one of its own.
    if (folder_.empty() || ::getpid() != owner_) return;
    if (!::testing::UnitTest::GetInstance()->Passed()) {
      std::fprintf(stderr, "The files of the failed run are kept in %s\n", folder_.c_str());
      return;
    }
    std::error_code failure;
    std::filesystem::remove_all(folder_, failure);
    if (failure)
      std::fprintf(stderr, "%s was not removed: %s\n", folder_.c_str(), failure.message().c_str());
  }

 private:
  std::string folder_;
  pid_t owner_ = 0;
};

::testing::Environment* const scratchRoot = ::testing::AddGlobalTestEnvironment(new ScratchRoot);

}  // namespace
