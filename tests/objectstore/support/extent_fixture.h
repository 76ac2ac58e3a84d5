// A database that a child process filled with an extent of nodes under the root "extent",
// opened again in this process for each test.
#ifndef TESTS_OBJECTSTORE_EXTENT_FIXTURE_H_
#define TESTS_OBJECTSTORE_EXTENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "objectstore/ostore.h"
#include "support/scratch.h"

inline os_collection* extent_of(os_database* db) {
  return static_cast<os_collection*>(db->find_root("extent")->get_value());
}

class ExtentFixture : public ::testing::Test {
 protected:
  // build makes the database at the path it is given; stem names the scratch file.
  ExtentFixture(const char* stem, void (*build)(const std::string& path))
      : stem_(stem), build_(build) {}

  void SetUp() override {
    path_ = scratch_path(stem_);
    ASSERT_EQ(run_in_child([&] { build_(path_); }), 0);
    db_ = os_database::open(path_.c_str(), false, 0600);
    extent_ = extent_of(db_);
  }
  void TearDown() override {
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    if (db_ != nullptr) db_->close();
  }

  std::string path_;
  os_database* db_ = nullptr;
  os_collection* extent_ = nullptr;

 private:
  const char* stem_;
  void (*build_)(const std::string& path);
};

#endif  // TESTS_OBJECTSTORE_EXTENT_FIXTURE_H_
