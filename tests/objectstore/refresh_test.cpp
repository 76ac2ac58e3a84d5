// Loading what other processes committed: what they deleted leaves memory only once every
// holder outside the heap is told, and a load that fails half-way leaves every object as it
// was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "objectstore/ostore.h"
#include "support/crafting.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Gives null for a name without a root. The callers below dereference the result at once, so they
// may ask only for a root that is there.
TNode* root_node(os_database* db, const char* name) {
  os_database_root* root = db->find_root(name);
  return root ? static_cast<TNode*>(root->get_value()) : nullptr;
}

// Root "counter": number 5, children n0 to n4 under an index on their keys 0 to 4, next at n4.
void make_family(const std::string& path) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              TNode* counter = TNode::create(db->get_default_segment());
              // The index comes before the first child and each key is set before its node goes
              // in, so no key changes while its node is in the collection.
              counter->children().add_index(TNode::key_path());
              for (int32_t key = 0; key < 5; ++key) {
                TNode* node = TNode::create(db->get_default_segment());
                node->set_key(key);
                node->set_name(("n" + std::to_string(key)).c_str());
                counter->children().insert(node);
                counter->set_next(node);
              }
              counter->set_number(5);
              db->create_root("counter")->set_value(counter, TNode::get_os_typespec());
              txn->commit();
            }),
            0);
}

TNode* child_with_key(TNode* counter, int32_t key) {
  return static_cast<TNode*>(
      counter->children().lookup_first(TNode::key_path(), os_index_key::number(key)));
}

// What another process commits: every kind of change a refresh applies.
void change_everything(os_database* db) {
  TNode* counter = root_node(db, "counter");
  counter->set_number(99);
  TNode* renamed = child_with_key(counter, 1);
  renamed->set_name("renamed");
  // The key changes while the node is in the indexed collection, so the index has to move it: in
  // kChanged, renamed stays second among the children but comes last by key.
  renamed->set_key(10);
  TNode* doomed = child_with_key(counter, 2);
  // Taken out first, so that the collection holds no pointer to the node once it is deleted.
  counter->children().remove(doomed);
  delete doomed;
  os_segment* segment = db->create_segment();
  segment->set_comment("made elsewhere");
  TNode* added = TNode::create(segment);
  added->set_key(5);
  added->set_name("added");
  counter->children().insert(added);
  counter->set_next(added);
  db->create_root("added")->set_value(added, TNode::get_os_typespec());
  db->get_default_segment()->set_comment("changed elsewhere");
}

// What describe() gives once change_everything is loaded.
const char kChanged[] =
    "number 99; next added; children n0=0 renamed=10 n3=3 n4=4 added=5; by key n0 n3 n4 added "
    "renamed; roots added counter; segments 0:changed elsewhere/9 1:made elsewhere/2";

// Everything a reader of the database sees, through the members, the index and the roots.
std::string describe(os_database* db) {
  TNode* counter = root_node(db, "counter");
  std::string text = "number " + std::to_string(counter->number()) + "; next " +
                     counter->next()->name() + "; children";
  for (void* element : counter->children().elements()) {
    const TNode* node = static_cast<const TNode*>(element);
    text += " " + std::string(node->name()) + "=" + std::to_string(node->key());
  }
  text += "; by key";
  // Asks the index for one key at a time; 10 is the highest key in use, that of renamed. After
  // change_everything, 0, 3, 4, 5 and 10 find a node, while 1, 2 and 6 to 9 add nothing.
  for (int32_t key = 0; key <= 10; ++key) {
    if (TNode* found = child_with_key(counter, key)) text += " " + std::string(found->name());
  }
  text += "; roots";
  for (os_database_root* root : db->get_all_roots()) text += std::string(" ") + root->get_name();
  text += "; segments";
  for (os_segment* segment : db->get_all_segments()) {
    text += " " + std::to_string(segment->get_number()) + ":" + segment->get_comment() + "/" +
            std::to_string(segment->get_n_allocations());
  }
  return text;
}

// A process that commits change_everything once this one asks, before this one opens the file.
class other_process {
 public:
  // Forks at once but leaves the changes for later. It must be constructed before
  // os_database::open, since an SQLite connection must not be carried across a fork.
  explicit other_process(const std::string& path) {
    EXPECT_EQ(::pipe(go_), 0);
    std::fflush(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(go_[1]);
      char byte;
      // Waits for the byte from commit_changes. The child has closed its own copy of the write
      // end, so if the parent ends without writing, read gives 0 and the child exits with 2
      // instead of waiting for ever.
      if (::read(go_[0], &byte, 1) != 1) ::_exit(2);
      try {
        os_database* db = os_database::open(path.c_str());
        os_transaction* txn = os_transaction::begin();
        change_everything(db);
        txn->commit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "other process: %s\n", e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(go_[0]);
  }
  // Returns once the other process committed.
  void commit_changes() {
    ASSERT_EQ(::write(go_[1], "x", 1), 1);
    ::close(go_[1]);
    // The child gets to exit code 0 only past its commit; 1 means an exception and 2 that no byte
    // came.
    int status = 0;
    ::waitpid(child_, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

 private:
  int go_[2];
  pid_t child_;
};

void tamper(const std::string& path, const char* sql) {
  craft(path, sql);
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_path("refresh");
    make_family(path_);
  }
  // A failed assertion can leave a transaction open, so those are aborted before the databases
  // close. Clearing the fault keeps one that never fired from failing a later test.
  void TearDown() override {
    while (os_transaction* open = os_transaction::get_current()) open->abort();
    for (os_database* db : os_database::get_all_databases()) db->close();
    os_fault::clear();
  }
  std::string path_;
};

// Holders outside the heap are told by the refresh that frees what they hold, once the memory
// is no longer the database's, so that they can tell what is gone.
struct watched_holder {
  const void* held = nullptr;
  int told = 0;
  bool gone_when_told = false;
  bool in_transaction_when_told = false;
};

// The listener is added once for the whole process and the holder is never freed, so the captured
// pointer stays valid whenever a refresh calls it. The count in told therefore runs on from test
// to test.
watched_holder& holder() {
  static watched_holder* watched = [] {
    auto* made = new watched_holder;
    os_transaction::add_invalidation_listener([made] {
      ++made->told;
      made->gone_when_told =
          made->held != nullptr && os_segment::of(made->held)->is_transient_segment();
      made->in_transaction_when_told = os_transaction::get_current() != nullptr;
    });
    return made;
  }();
  return *watched;
}

TEST_F(RefreshTest, ObjectsDeletedElsewhereAreGoneWhenTheHoldersAreTold) {
  other_process other(path_);
  os_database* db = os_database::open(path_.c_str());
  watched_holder& watched = holder();
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  // Key 2 is the node that change_everything deletes.
  watched.held = child_with_key(root_node(db, "counter"), 2);
  txn->commit();
  const int told_before = watched.told;

  other.commit_changes();
  // The load of the other process's commit happens inside begin, so the listener has run by the
  // time it returns.
  txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(watched.told, told_before + 1);
  EXPECT_TRUE(watched.gone_when_told);
  EXPECT_TRUE(watched.in_transaction_when_told);
  EXPECT_EQ(describe(db), kChanged);
  txn->commit();
  // The node is gone, and the listener would hand this pointer to os_segment::of at the next
  // refresh.
  watched.held = nullptr;
}

TEST_F(RefreshTest, ARefreshThatFailsHalfWayLeavesEveryObjectAsItWas) {
  struct failure_case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    // Whether the cause stays, so that the next transactions fail as well.
    bool lasting;
  };
  const failure_case cases[] = {
      {"injected", [](const std::string&) { os_fault::fail_next(os_fault::refresh); }, false},
      {"damaged image of an object filled in place",
       [](const std::string& path) {
         tamper(path,
                "UPDATE objects SET image=substr(image,1,3)"
                " WHERE pid=(SELECT pid FROM roots WHERE name='counter')");
       },
       true},
      {"new object of no known class, failing the read",
       [](const std::string& path) {
         tamper(path,
                "UPDATE objects SET type=999 WHERE pid=(SELECT pid FROM roots WHERE name='added')");
       },
       true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_path("refresh-fails");
    make_family(path);
    other_process other(path);
    os_database* db = os_database::open(path.c_str());
    TNode* doomed = child_with_key(root_node(db, "counter"), 2);
    const std::string before = describe(db);
    const uint64_t generation = db->get_generation();

    other.commit_changes();
    // Done only now, since the root "added" that one case damages exists only after the commit.
    c.arrange(path);
    // A second attempt at a lasting failure starts from what the first left behind, and must find
    // the same state.
    for (int attempt = 0; attempt < (c.lasting ? 2 : 1); ++attempt) {
      EXPECT_THROW(os_transaction::begin(), err_objectstore);
      EXPECT_EQ(os_transaction::get_current(), nullptr);
      EXPECT_EQ(db->get_generation(), generation);
      EXPECT_EQ(describe(db), before);
      // The other process deleted this node, yet the pointer must stay readable as long as no load
      // has succeeded.
      EXPECT_STREQ(doomed->name(), "n2") << "released by a refresh that failed";
    }
    if (c.lasting) {
      db->close();
      continue;
    }
    // The injected fault was used up by the first begin, so this one loads the same changes in
    // full.
    os_transaction* txn = os_transaction::begin();
    EXPECT_EQ(describe(db), kChanged);
    root_node(db, "counter")->set_number(100);
    txn->commit();
    // The other process's commit accounts for one step past generation, and this transaction's own
    // commit goes beyond it.
    EXPECT_GT(db->get_generation(), generation + 1);
    db->close();
    // Opened again so that the number comes from the file, not from objects left in memory.
    db = os_database::open(path.c_str());
    EXPECT_EQ(root_node(db, "counter")->number(), 100);
    db->close();
  }
}

}  // namespace
