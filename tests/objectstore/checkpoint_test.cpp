// The checkpoints of a database's write-ahead log, taken on a thread of their own instead of
// inside the commits that grow the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/ostore.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Eight blocks of a megabyte: a log of about 2,000 pages, twice what asks for a checkpoint.
constexpr uint32_t kBlockBytes = uint32_t{1} << 20;
constexpr int kBlocks = 8;

off_t file_size(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

std::vector<unsigned char> bytes_of_block(int block) {
  std::vector<unsigned char> bytes(kBlockBytes);
  for (uint32_t i = 0; i < kBlockBytes; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + block);
  return bytes;
}

// Commits kBlocks nodes holding a block each, numbered from first, into the root "blocks".
void commit_blocks(os_database* db, int first) {
  os_transaction* txn = os_transaction::begin();
  os_database_root* root = db->find_root("blocks");
  if (root == nullptr) {
    root = db->create_root("blocks");
    root->set_value(&os_list::create(db->get_default_segment()), os_list::get_os_typespec());
  }
  auto* list = static_cast<os_collection*>(root->get_value());
  for (int block = first; block < first + kBlocks; ++block) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_number(block);
    const std::vector<unsigned char> bytes = bytes_of_block(block);
    node->set_block(bytes.data(), kBlockBytes);
    list->insert(node);
  }
  txn->commit();
}

// Every block committed reads back whole, each once.
void expect_blocks(os_database* db, int count) {
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  auto* list = static_cast<os_collection*>(db->find_root("blocks")->get_value());
  ASSERT_EQ(list->cardinality(), static_cast<size_t>(count));
  for (void* element : list->elements()) {
    const TNode* node = static_cast<const TNode*>(element);
    ASSERT_NE(node->block(), nullptr);
    ASSERT_EQ(node->block()->length, kBlockBytes);
    EXPECT_EQ(std::memcmp(node->block()->data, bytes_of_block(node->number()).data(), kBlockBytes),
              0)
        << "block " << node->number();
  }
  txn->commit();
}

// Polls for the database file to reach bytes, the pages of the log copied into it.
bool file_grows_to(const std::string& path, off_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (file_size(path) < bytes) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(CheckpointTest, ALongLogIsCopiedIntoTheFileWhileTheDatabaseStaysOpen) {
  const std::string path = scratch_path("checkpoint-apart");
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              commit_blocks(db, 0);
              // Only a checkpoint writes pages into the file while a connection has it open.
              if (!file_grows_to(path, off_t{kBlocks} * kBlockBytes)) {
                throw std::runtime_error("no checkpoint came within 30 seconds");
              }
              // A checkpoint is under way or about to start while the database closes.
              commit_blocks(db, kBlocks);
              db->close();
              db = os_database::open(path.c_str(), false, 0600);
              expect_blocks(db, 2 * kBlocks);
            }),
            0);
}

TEST(CheckpointTest, AProcessThatEndsWaitsForTheCheckpointItHandedOver) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at the exit takes the objects of a database left open for lost: their
  // memory lies outside the allocator it scans.
  GTEST_SKIP() << "the child ends with its database open";
#endif
  const std::string path = scratch_path("checkpoint-exit");
  ASSERT_EQ(run_in_child([&] {
              commit_blocks(os_database::open(path.c_str(), false, 0600), 0);
              std::exit(0);
            }),
            0);
  EXPECT_GE(file_size(path), off_t{kBlocks} * kBlockBytes);
}

TEST(CheckpointTest, ASmallCommitCheckpointsTheLogThatAKilledProcessLeftLong) {
  const std::string path = scratch_path("checkpoint-ended");
  // Killed right after its large commit, most likely before its thread checkpointed.
  ASSERT_EQ(run_in_child([&] {
              commit_blocks(os_database::open(path.c_str(), false, 0600), 0);
              ::kill(::getpid(), SIGKILL);
            }),
            128 + SIGKILL);
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              db->create_root("small")->set_value(nullptr);
              txn->commit();
              if (file_size(path) < off_t{kBlocks} * kBlockBytes) {
                throw std::runtime_error("the small commit left the log as it was");
              }
            }),
            0);
}

// Leaves the log of the database at path longer than what asks for a checkpoint and copied
// whole into the file, as processes that each wrote a row and ended with the database open
// leave it: rows written and deleted again, a checkpoint, and an end without a close.
void leave_long_copied_log(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              sqlite3* db = nullptr;
              auto run = [&db](const char* sql) {
                if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                  throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
                }
              };
              if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
              run("PRAGMA wal_autocheckpoint=0");
              for (int row = 0; row < 600; ++row) {
                run("INSERT INTO readers VALUES(2147483647, 1, 0, 0)");
                run("DELETE FROM readers WHERE pid=2147483647");
              }
              run("PRAGMA wal_checkpoint(PASSIVE)");
            }),
            0);
}

TEST(CheckpointTest, AProcessThatWritesOnceEmptiesTheLongLogThatEarlierOnesCopied) {
  const std::string path = scratch_path("checkpoint-once");
  ASSERT_EQ(run_in_child([&] { os_database::open(path.c_str(), false, 0600)->close(); }), 0);
  leave_long_copied_log(path);
  const std::string log = path + "-wal";
  ASSERT_GT(file_size(log), off_t{1000} * 4096);
  // Its open's one commit is its row among the readers.
  ASSERT_EQ(run_in_child([&] { os_database::open(path.c_str(), false, 0600); }), 0);
  EXPECT_LT(file_size(log), off_t{16} * 4096);
  ASSERT_EQ(run_in_child([&] { os_database::open(path.c_str(), false, 0600); }), 0);
  EXPECT_LT(file_size(log), off_t{16} * 4096);
}

TEST(CheckpointTest, AForkedChildCheckpointsItsOwnCommits) {
  const std::string path = scratch_path("checkpoint-forked");
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              // The parent's thread runs from here on.
              commit_blocks(db, 0);
              // The child has the parent's memory, the thread's state among it, but not the
              // thread: its commit and its close must not wait for it.
              std::this_thread::sleep_for(std::chrono::seconds(1));
              const int child = run_in_child([&] {
                ::alarm(60);
                commit_blocks(db, kBlocks);
                db->close();
              });
              if (child != 0)
                throw std::runtime_error("the child ended with " + std::to_string(child));
              db->close();
              db = os_database::open(path.c_str(), false, 0600);
              expect_blocks(db, 2 * kBlocks);
            }),
            0);
}

}  // namespace
