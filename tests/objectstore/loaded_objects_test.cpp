// Objects that an open loads in bulk: found by any address inside them, deleted with an abort
// and with a commit, told apart by an abort as left alone or not, released by a refresh from
// another process, and brought back by a reopen.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "heap.h"
#include "objectstore/ostore.h"
#include "support/extent_fixture.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Enough objects for an open to load most of them in bulk.
constexpr int kNodes = 12000;
// The nodes a test deletes: odd keys above this.
constexpr int kDoomedAbove = 8000;

// Goes through the index on the key path that build adds, and returns nullptr when no node in the
// extent has the key; the tests use that null to tell that a node is gone.
TNode* node_keyed(os_collection* extent, int key) {
  return static_cast<TNode*>(extent->lookup_first(TNode::key_path(), os_index_key::number(key)));
}

// With 12000 nodes this picks keys 8001, 8003 and so on up to 11999, which is 2000 nodes. Each
// doomed node sits between even-keyed survivors, so deletions and survivors alternate.
bool doomed(const TNode* node) {
  return node->key() > kDoomedAbove && node->key() % 2 == 1;
}

void build(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_set& extent = os_set::create(db->get_default_segment());
  // The index is added while the extent is empty, and each node below gets its key before it is
  // inserted, so the node is filed under its final key.
  extent.add_index(TNode::key_path());
  TNode* previous = nullptr;
  for (int i = 0; i < kNodes; ++i) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_number(i);
    node->set_key(i);
    node->set_name(("node " + std::to_string(i)).c_str());
    // Node i points at node i - 1, and node 0 at nothing. Deleting a node therefore leaves a
    // dangling pointer in the node after it unless that one is cleared too.
    node->set_next(previous);
    if (i % 7 == 0) node->set_block("abcdefg", 1 + i % 7);
    // Every third node also holds its predecessor as a child: node 3 holds node 2. Node 0 has no
    // predecessor and is skipped.
    if (previous != nullptr && i % 3 == 0) node->children().insert(previous);
    extent.insert(node);
    previous = node;
  }
  db->create_root("extent")->set_value(&extent, os_set::get_os_typespec());
  txn->commit();
  db->close();
}

// Deletes every node but the first ten, which then point at nothing.
void keep_ten(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_collection* extent = extent_of(db);
  for (void* element : extent->elements()) {
    TNode* node = static_cast<TNode*>(element);
    if (node->key() < 10) continue;
    extent->remove(node);
    delete node;
  }
  for (void* element : extent->elements()) {
    TNode* node = static_cast<TNode*>(element);
    node->set_next(nullptr);
    node->children().clear();
  }
  txn->commit();
  db->close();
}

class LoadedObjectsTest : public ExtentFixture {
 protected:
  LoadedObjectsTest() : ExtentFixture("loaded", build) {}

  // The result is in the order the extent yields its elements. The pointers serve as plain
  // addresses once the nodes are deleted, so they may be compared or looked up then, but not
  // dereferenced.
  std::vector<TNode*> doomed_nodes() {
    std::vector<TNode*> nodes;
    for (void* element : extent_->elements()) {
      if (doomed(static_cast<TNode*>(element))) nodes.push_back(static_cast<TNode*>(element));
    }
    return nodes;
  }
};

TEST_F(LoadedObjectsTest, EveryAddressInsideALoadedObjectFindsIt) {
  ASSERT_EQ(extent_->cardinality(), static_cast<uint32_t>(kNodes));
  for (int i = 0; i < kNodes; i += 97) {
    TNode* node = node_keyed(extent_, i);
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(node->number(), i);
    EXPECT_STREQ(node->name(), ("node " + std::to_string(i)).c_str());
    EXPECT_EQ(os_typespec_of(node), TNode::get_os_typespec());
    // The last byte of the object must resolve to the same type as its first.
    EXPECT_EQ(os_typespec_of(reinterpret_cast<char*>(node) + sizeof(TNode) - 1),
              TNode::get_os_typespec());
    // The name's text is typed as char, not as part of the node. The shortest name, "node 0", has
    // six characters, so offset 3 is inside the text.
    EXPECT_EQ(os_typespec_of(node->name() + 3), os_typespec::get_char());
    EXPECT_FALSE(os_segment::of(node)->is_transient_segment());
    EXPECT_EQ(os_database::of(&node->children()), db_);
    if (i > 0) {
      EXPECT_EQ(node->next()->number(), i - 1);
    }
  }
  // A stack address belongs to no database and must have no typespec.
  int local = 0;
  EXPECT_EQ(os_typespec_of(&local), nullptr);
}

TEST_F(LoadedObjectsTest, DeletesComeBackOnAbortAndGoOnCommit) {
  os_transaction* txn = os_transaction::begin();
  const std::vector<TNode*> nodes = doomed_nodes();
  ASSERT_FALSE(nodes.empty());
  // All the nodes leave the extent before the first is deleted, so the extent never holds a
  // pointer to a deleted node.
  for (TNode* node : nodes) extent_->remove(node);
  for (TNode* node : nodes) delete node;
  txn->abort();
  EXPECT_EQ(extent_->cardinality(), static_cast<uint32_t>(kNodes));
  for (TNode* node : nodes) EXPECT_EQ(os_typespec_of(node), TNode::get_os_typespec());
  // The abort must restore the index as well, and with the node at its old address. This relies on
  // the extent yielding key 8001 first among the doomed.
  EXPECT_EQ(node_keyed(extent_, kDoomedAbove + 1), nodes.front());

  txn = os_transaction::begin();
  for (TNode* node : nodes) extent_->remove(node);
  // This pass is to be committed, so the survivors must let go of the doomed: node 8002 points at
  // 8001, and 8004 has 8003 as a child. Survivors above 8000 have even keys, so any child they
  // hold is odd and doomed, and clearing the whole collection loses nothing else.
  for (void* element : extent_->elements()) {
    TNode* node = static_cast<TNode*>(element);
    if (node->next() != nullptr && doomed(node->next())) node->set_next(nullptr);
    if (node->key() > kDoomedAbove) node->children().clear();
  }
  for (TNode* node : nodes) delete node;
  txn->commit();
  EXPECT_EQ(extent_->cardinality(), kNodes - nodes.size());
  for (TNode* node : nodes) EXPECT_EQ(os_typespec_of(node), nullptr);
  EXPECT_EQ(node_keyed(extent_, kDoomedAbove + 1), nullptr);
  EXPECT_EQ(node_keyed(extent_, kDoomedAbove + 2)->number(), kDoomedAbove + 2);
}

// What the listeners are told of an abort about the addresses asked, while a test asks.
struct abort_questions {
  std::vector<const void*> addresses;
  std::vector<int> answers;
};

// The listener is registered once per process, on first use, and the struct is never freed, so the
// pointer the listener captured stays valid. Answers are appended in the order of the addresses;
// with no addresses set, an abort adds none.
abort_questions& questions() {
  static abort_questions* asked = [] {
    auto* made = new abort_questions;
    os_transaction::add_serial_invalidation_listener([made](uint64_t aborted) {
      if (aborted == 0) return;
      for (const void* address : made->addresses) {
        made->answers.push_back(os_transaction::untouched_by_abort(address));
      }
    });
    return made;
  }();
  return *asked;
}

// Of the objects in bulk memory, an abort answers for those it only read, at their start or
// inside them; not for one it changed, deleted or made, nor for one that an outer transaction
// deleted or that a commit before it freed.
TEST_F(LoadedObjectsTest, AnAbortAnswersOnlyForTheObjectsItLeftAsTheyWere) {
  const auto bytes = [](const void* object) { return static_cast<const char*>(object); };
  // The last node is the one no other node points at, so it can be deleted and committed with no
  // references to clear.
  TNode* freed = node_keyed(extent_, kNodes - 1);
  os_transaction* txn = os_transaction::begin();
  extent_->remove(freed);
  delete freed;
  txn->commit();

  TNode* read = node_keyed(extent_, kNodes - 10);
  TNode* changed = node_keyed(extent_, kNodes - 9);
  TNode* deleted = node_keyed(extent_, kNodes - 8);
  TNode* deleted_outside = node_keyed(extent_, kNodes - 6);
  // Checks that all four nodes lie in bulk memory; otherwise the answers below would be about
  // other objects.
  for (const TNode* node : {read, changed, deleted, deleted_outside}) {
    ASSERT_NE(objectstore::the_heap().by_address.block_of(node), nullptr) << node->key();
  }
  os_transaction* outer = os_transaction::begin();
  extent_->remove(deleted_outside);
  delete deleted_outside;
  // Begun while outer is still open, so it is nested and can abort on its own.
  os_transaction* aborted = os_transaction::begin();
  EXPECT_EQ(read->number(), kNodes - 10);
  changed->set_number(-1);
  extent_->remove(deleted);
  delete deleted;
  TNode* made = TNode::create(db_->get_default_segment());
  struct asked {
    const char* what;
    const void* address;
    bool untouched;
  };
  const asked cases[] = {
      {"read", read, true},
      {"inside one read", bytes(read) + sizeof(TNode) - 1, true},
      {"the text of one read", read->name(), true},
      {"changed", changed, false},
      {"inside one changed", bytes(changed) + 1, false},
      {"deleted", deleted, false},
      {"deleted by the outer transaction", deleted_outside, false},
      {"made", made, false},
      {"freed by a commit before", freed, false},
      {"not persistent", &txn, false},
  };
  abort_questions& asking = questions();
  for (const asked& c : cases) asking.addresses.push_back(c.address);
  aborted->abort();
  // Emptied at once so that the outer abort below, or one in another test, asks nothing.
  asking.addresses.clear();
  // The answers match the cases by index, so the counts must agree; a second round of answers from
  // the same abort would fail here.
  ASSERT_EQ(asking.answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(asking.answers[i] != 0, cases[i].untouched) << cases[i].what;
  }
  asking.answers.clear();
  outer->abort();
  EXPECT_EQ(changed->number(), kNodes - 9);
}

TEST_F(LoadedObjectsTest, ARefreshReleasesWhatAnotherProcessDeletedAndAReopenKeepsTheRest) {
  // The child commits its deletions while this process still has the database open with the old
  // objects loaded.
  ASSERT_EQ(run_in_child([&] { keep_ten(path_); }), 0);
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(extent_->cardinality(), 10u);
  for (int i = 0; i < 10; ++i) {
    TNode* node = node_keyed(extent_, i);
    ASSERT_NE(node, nullptr) << i;
    // Nodes 1 to 9 were built with a next node, so null here shows that the child's changes to the
    // survivors arrived, not just its deletions.
    EXPECT_EQ(node->next(), nullptr);
    EXPECT_EQ(os_typespec_of(node), TNode::get_os_typespec());
  }
  EXPECT_EQ(node_keyed(extent_, 500), nullptr);
  txn->commit();

  txn = os_transaction::begin();
  TNode* fresh = TNode::create(db_->get_default_segment());
  // The first node with key 777 was deleted by the child, so finding the key after the reopen can
  // only mean this new node.
  fresh->set_key(777);
  extent_->insert(fresh);
  txn->commit();
  db_->close();
  db_ = os_database::open(path_.c_str(), false, 0600);
  // The extent pointer came from the closed database and has to be fetched again before use.
  extent_ = extent_of(db_);
  EXPECT_EQ(extent_->cardinality(), 11u);
  EXPECT_NE(node_keyed(extent_, 777), nullptr);
}

}  // namespace
