// A family's databases read at one cut: a process that opens the family while others commit
// across its databases sees each such commit whole or not at all, and stores no pointer that a
// torn read lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "objectstore/ostore.h"
#include "store.h"
#include "support/numbers.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

const char kFamily[] = "fam.db";
const char kLocal[] = "fam.db.local";

std::string new_folder() {
  const char* root = std::getenv("KY_TEST_TMP");
  std::string pattern = std::string(root ? root : "/tmp") + "/cut-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
  return pattern;
}

TNode* hub(os_database* db, const char* root) {
  return static_cast<TNode*>(db->find_root(root)->get_value());
}

// A part in the family database and its version in the local one, the version pointing at the
// part and, with back, the part at the version, in the transaction in progress.
void add_pair(os_database* family, os_database* local, int key, bool back = true) {
  TNode* part = TNode::create(family->get_default_segment());
  TNode* version = TNode::create(local->get_default_segment());
  part->set_key(key);
  version->set_key(key);
  if (back) part->set_next(version);
  version->set_next(part);
  hub(family, "parts")->children().insert(part);
  hub(local, "versions")->children().insert(version);
}

// The hubs of parts and versions point at each other, so that opening either database opens
// the other through a pointer, and pairs pairs come with them; without back, nothing of the
// family database points into the local one.
void make_family(const std::string& folder, int pairs, bool back = true) {
  os_database* family = os_database::open((folder + "/" + kFamily).c_str(), false, 0600);
  os_database* local = os_database::open((folder + "/" + kLocal).c_str(), false, 0600);
  os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
    TNode* parts = TNode::create(family->get_default_segment());
    TNode* versions = TNode::create(local->get_default_segment());
    if (back) parts->set_next(versions);
    versions->set_next(parts);
    family->create_root("parts")->set_value(parts, TNode::get_os_typespec());
    local->create_root("versions")->set_value(versions, TNode::get_os_typespec());
    for (int key = 0; key < pairs; ++key) add_pair(family, local, key, back);
  });
  family->close();
  local->close();
}

// What a process sees of the pairs: a pair seen in part, or a node whose link is lost, is
// broken.
struct pairs_seen {
  int parts = 0;
  int versions = 0;
  int broken = 0;
  bool whole() const { return broken == 0 && parts == versions; }
};

void count_nodes(TNode* hub, int& count, int& broken) {
  os_cursor cursor(hub->children());
  for (void* at = cursor.first(); at != nullptr; at = cursor.next()) {
    auto* node = static_cast<TNode*>(at);
    ++count;
    if (node->next() == nullptr || node->next()->next() != node ||
        node->next()->key() != node->key()) {
      ++broken;
    }
  }
}

pairs_seen pairs_in(const std::string& folder) {
  pairs_seen seen;
  os_database* family = os_database::lookup((folder + "/" + kFamily).c_str());
  os_database* local = os_database::lookup((folder + "/" + kLocal).c_str());
  if (family == nullptr || local == nullptr) return {-1, -1, -1};
  count_nodes(hub(family, "parts"), seen.parts, seen.broken);
  count_nodes(hub(local, "versions"), seen.versions, seen.broken);
  return seen;
}

// Announces every part and version in the transaction in progress, changing none: its commit
// would store a link that a torn read lost as lost.
void touch_every_node(const std::string& folder) {
  for (const auto& [name, root] : {std::pair{kFamily, "parts"}, std::pair{kLocal, "versions"}}) {
    os_database* db = os_database::lookup((folder + "/" + name).c_str());
    os_cursor cursor(hub(db, root)->children());
    for (void* at = cursor.first(); at != nullptr; at = cursor.next()) os_touch(at);
  }
}

void close_all() {
  for (os_database* db : os_database::get_all_databases()) db->close();
}

// The pairs as a fresh process reads them.
pairs_seen stored_pairs(const std::string& folder) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, -1, -1};
  pairs_seen seen{-1, -1, -1};
  const int status = run_in_child([&] {
    os_database::open((folder + "/" + kFamily).c_str());
    os_transaction* txn = os_transaction::begin(os_transaction::read_only);
    const pairs_seen read = pairs_in(folder);
    txn->commit();
    if (::write(ends[1], &read, sizeof read) != sizeof read) std::abort();
  });
  if (status != 0 || ::read(ends[0], &seen, sizeof seen) != sizeof seen) seen = {-1, -1, -1};
  ::close(ends[0]);
  ::close(ends[1]);
  return seen;
}

// Forks a reader that runs read (which arms a fault point that stops it) and exits with what
// read returns, 1 when it throws; waits until it stops, and hands back its process id.
pid_t stopped_reader(const std::function<int()>& read) {
  std::fflush(nullptr);
  const pid_t reader = ::fork();
  if (reader == 0) {
    int status = 0;
    try {
      status = read();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "reader failed: %s\n", e.what());
      status = 1;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(reader, &status, WUNTRACED);
  return WIFSTOPPED(status) ? reader : -1;
}

TEST(CutTest, AnOpenHeldBetweenItsTwoReadsSeesACommitAcrossBothWholeOrNotAtAll) {
  const int kPairs = 3;
  for (const char* first : {kFamily, kLocal}) {
    for (bool checking : {false, true}) {
      SCOPED_TRACE(std::string(first) + (checking ? ", checking writes" : ""));
      const std::string folder = new_folder();
      ASSERT_EQ(run_in_child([&] { make_family(folder, kPairs); }), 0);
      const pid_t reader = stopped_reader([&] {
        int status = 0;
        os_set_write_checking(checking);
        // Stops once the first database is read, before the one its pointers name.
        os_fault::fail_next(os_fault::sibling_open);
        os_database::open((folder + "/" + first).c_str());
        const pairs_seen opened = pairs_in(folder);
        os_transaction* txn = os_transaction::begin(os_transaction::read_only);
        const pairs_seen refreshed = pairs_in(folder);
        txn->commit();
        if (!opened.whole() || opened.parts < kPairs || !refreshed.whole() ||
            refreshed.parts != kPairs + 1) {
          std::fprintf(stderr, "seen after the open: %d parts, %d versions, %d broken\n",
                       opened.parts, opened.versions, opened.broken);
          status = 3;
        }
        os_run_transaction("test:1:TOUCH", os_transaction::update,
                           [&] { touch_every_node(folder); });
        return status;
      });
      ASSERT_NE(reader, -1) << "the reader did not stop between its reads";
      EXPECT_EQ(run_in_child([&] {
                  os_database* family = os_database::open((folder + "/" + kFamily).c_str());
                  os_database* local = os_database::open((folder + "/" + kLocal).c_str());
                  os_run_transaction("test:1:PAIR", os_transaction::update,
                                     [&] { add_pair(family, local, kPairs); });
                }),
                0);
      int status = 0;
      ::kill(reader, SIGCONT);
      ::waitpid(reader, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const pairs_seen stored = stored_pairs(folder);
      EXPECT_TRUE(stored.whole()) << stored.broken << " broken";
      EXPECT_EQ(stored.parts, kPairs + 1);
    }
  }
}

// Versions whose part link is lost.
int unlinked_versions(os_database* local) {
  int unlinked = 0;
  os_cursor cursor(hub(local, "versions")->children());
  for (void* at = cursor.first(); at != nullptr; at = cursor.next()) {
    auto* version = static_cast<TNode*>(at);
    if (version->next() == nullptr || version->next()->key() != version->key()) ++unlinked;
  }
  return unlinked;
}

// The local database, opened by a transaction after another process committed a pair, stands at
// a later commit than the family database this process opened before: the transaction cannot
// commit what it read, and its restart reads both at one cut.
TEST(CutTest, ATransactionThatOpensADatabaseAtALaterCommitRestartsOnOneCut) {
  const std::string folder = new_folder();
  const std::string family_path = folder + "/" + kFamily, local_path = folder + "/" + kLocal;
  ASSERT_EQ(run_in_child([&] { make_family(folder, 1, false); }), 0);
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  const pid_t committer = ::fork();
  if (committer == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    os_database* family = os_database::open(family_path.c_str());
    os_database* local = os_database::open(local_path.c_str());
    os_run_transaction("test:1:PAIR", os_transaction::update,
                       [&] { add_pair(family, local, 1, false); });
    ::_exit(::write(done[1], "d", 1) == 1 ? 0 : 2);
  }
  os_database* family = os_database::open(family_path.c_str());
  ASSERT_EQ(os_database::lookup(local_path.c_str()), nullptr);
  int attempts = 0;
  os_run_transaction("test:1:LATE", os_transaction::update, [&] {
    if (++attempts == 1) {
      char byte;
      ASSERT_EQ(::write(go[1], "g", 1), 1);
      ASSERT_EQ(::read(done[0], &byte, 1), 1);
    }
    os_database* local = os_database::open(local_path.c_str());
    if (attempts > 1) {
      EXPECT_EQ(unlinked_versions(local), 0);
    }
    os_cursor cursor(hub(local, "versions")->children());
    for (void* at = cursor.first(); at != nullptr; at = cursor.next()) os_touch(at);
  });
  EXPECT_EQ(attempts, 2);
  int status = 0;
  ::waitpid(committer, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hub(family, "parts")->children().cardinality(), 2u);
  close_all();
  EXPECT_EQ(run_in_child([&] {
              os_database* local = os_database::open(local_path.c_str());
              if (unlinked_versions(local) != 0) std::abort();
            }),
            0);
  for (int end : {go[0], go[1], done[0], done[1]}) ::close(end);
}

// OS_CUT_ROUNDS raises the number of opens of each writer for a long run outside CI.
TEST(CutTest, WritersThatOpenWhileOthersCommitAcrossTheFamilyLoseNoLink) {
  const int rounds = ky_test::countSetting("OS_CUT_ROUNDS", 8);
  const int kWriters = 4;
  const std::string folder = new_folder();
  ASSERT_EQ(run_in_child([&] { make_family(folder, 1); }), 0);
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 0;
      try {
        os_set_write_checking(writer % 2 == 0);
        os_transaction::set_max_retries(1 << 20);
        for (int round = 0; round < rounds; ++round) {
          // Half of them open the family first, the others its local database.
          os_database::open((folder + "/" + (writer < kWriters / 2 ? kFamily : kLocal)).c_str());
          if (!pairs_in(folder).whole()) status = 3;
          os_database* family = os_database::lookup((folder + "/" + kFamily).c_str());
          os_database* local = os_database::lookup((folder + "/" + kLocal).c_str());
          os_run_transaction("test:1:PAIR", os_transaction::update, [&] {
            add_pair(family, local, 1 + writer * rounds + round);
            touch_every_node(folder);
          });
          close_all();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer failed: %s\n", e.what());
        status = 1;
      }
      ::_exit(status);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const pairs_seen stored = stored_pairs(folder);
  EXPECT_TRUE(stored.whole()) << stored.broken << " broken";
  EXPECT_EQ(stored.parts, 1 + kWriters * rounds);
}

// Takes the later half of the objects out of the extent and deletes them.
void drop_later_half(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_run_transaction("test:1:DROP", os_transaction::update, [&] {
    os_set* extent = static_cast<os_set*>(db->find_root("extent")->get_value());
    std::vector<TNode*> later;
    for (void* element : extent->elements()) {
      TNode* node = static_cast<TNode*>(element);
      if (node->number() >= kSteppedApart / 2) later.push_back(node);
    }
    for (TNode* node : later) {
      extent->remove(node);
      delete node;
    }
  });
}

// Runs read in a reader that stops in its read while another process drops the later half;
// the reader must end with 0.
void read_while_later_half_goes(const std::string& path, const std::function<int()>& read) {
  const pid_t reader = stopped_reader(read);
  ASSERT_NE(reader, -1) << "the reader did not stop in its read";
  EXPECT_EQ(run_in_child([&] { drop_later_half(path); }), 0);
  int status = 0;
  ::kill(reader, SIGCONT);
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Its own read began at the commit before, which the other connections would miss: the
// objects read on them would lack those the extent holds.
TEST(CutTest, AnOpenThatStepsOnSeveralConnectionsReadsOneCommitWhenAnotherLandsMeanwhile) {
  const std::string path = new_folder() + "/" + kFamily;
  ASSERT_EQ(run_in_child([&] { make_stepped_apart(path); }), 0);
  read_while_later_half_goes(path, [&] {
    os_fault::fail_next(os_fault::stepping_apart);
    os_database* db = os_database::open(path.c_str());
    os_set* extent = static_cast<os_set*>(db->find_root("extent")->get_value());
    // Brought to the commit after once read.
    if (extent->cardinality() == kSteppedApart / 2) return 0;
    std::fprintf(stderr, "the extent holds %d objects\n", static_cast<int>(extent->cardinality()));
    return 3;
  });
}

// Counts what a read of the store hands over.
class counting_reader : public objectstore::store_reader {
 public:
  void on_pid_limit(uint64_t) override {}
  void on_type(int64_t, const std::string&, uint64_t) override {}
  void on_segment(const objectstore::stored_segment&) override {}
  void on_root(const objectstore::stored_root&) override {}
  void on_highest_pid(uint64_t) override {}
  void on_object(uint64_t, uint32_t, int64_t, uint32_t, uint32_t, const char*, size_t,
                 const char*) override {
    ++objects;
  }
  void on_kept_images(objectstore::image_copies&) override {}
  void on_removed_object(uint64_t) override {}
  void on_full_comparison() override {}
  int objects = 0;
};

// The store's read alone, with no refresh after it to make up for spans read at a later
// commit: every object of the commit its own connection began at comes, however many
// connections step them.
TEST(CutTest, AReadOnSeveralConnectionsHandsOverTheCommitItsOwnConnectionBeganAt) {
  const std::string path = new_folder() + "/" + kFamily;
  ASSERT_EQ(run_in_child([&] { make_stepped_apart(path); }), 0);
  read_while_later_half_goes(path, [&] {
    ::setenv("OS_OPEN_THREADS", "1", 1);
    counting_reader before;
    objectstore::store::open(path, true, 0)->read_all(before);
    ::setenv("OS_OPEN_THREADS", "3", 1);
    os_fault::fail_next(os_fault::stepping_apart);
    counting_reader counted;
    objectstore::store::open(path, true, 0)->read_all(counted);
    if (counted.objects == before.objects) return 0;
    std::fprintf(stderr, "the read handed over %d objects of %d\n", counted.objects,
                 before.objects);
    return 3;
  });
}

}  // namespace
