// Objects that an open loads in bulk: found by any address inside them, deleted with an abort
// and with a commit, released by a refresh from another process, and brought back by a reopen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "support/extent_fixture.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Enough objects for an open to load most of them in bulk.
constexpr int kNodes = 12000;
// The nodes a test deletes: odd keys above this.
constexpr int kDoomedAbove = 8000;

TNode* node_keyed(os_collection* extent, int key) {
  return static_cast<TNode*>(extent->lookup_first(TNode::key_path(), os_index_key::number(key)));
}

bool doomed(const TNode* node) {
  return node->key() > kDoomedAbove && node->key() % 2 == 1;
}

void build(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_set& extent = os_set::create(db->get_default_segment());
  extent.add_index(TNode::key_path());
  TNode* previous = nullptr;
  for (int i = 0; i < kNodes; ++i) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_number(i);
    node->set_key(i);
    node->set_name(("node " + std::to_string(i)).c_str());
    node->set_next(previous);
    if (i % 7 == 0) node->set_block("abcdefg", 1 + i % 7);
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
    EXPECT_EQ(os_typespec_of(reinterpret_cast<char*>(node) + sizeof(TNode) - 1),
              TNode::get_os_typespec());
    EXPECT_EQ(os_typespec_of(node->name() + 3), os_typespec::get_char());
    EXPECT_FALSE(os_segment::of(node)->is_transient_segment());
    EXPECT_EQ(os_database::of(&node->children()), db_);
    if (i > 0) {
      EXPECT_EQ(node->next()->number(), i - 1);
    }
  }
  int local = 0;
  EXPECT_EQ(os_typespec_of(&local), nullptr);
}

TEST_F(LoadedObjectsTest, DeletesComeBackOnAbortAndGoOnCommit) {
  os_transaction* txn = os_transaction::begin();
  const std::vector<TNode*> nodes = doomed_nodes();
  ASSERT_FALSE(nodes.empty());
  for (TNode* node : nodes) extent_->remove(node);
  for (TNode* node : nodes) delete node;
  txn->abort();
  EXPECT_EQ(extent_->cardinality(), static_cast<uint32_t>(kNodes));
  for (TNode* node : nodes) EXPECT_EQ(os_typespec_of(node), TNode::get_os_typespec());
  EXPECT_EQ(node_keyed(extent_, kDoomedAbove + 1), nodes.front());

  txn = os_transaction::begin();
  for (TNode* node : nodes) extent_->remove(node);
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

TEST_F(LoadedObjectsTest, ARefreshReleasesWhatAnotherProcessDeletedAndAReopenKeepsTheRest) {
  ASSERT_EQ(run_in_child([&] { keep_ten(path_); }), 0);
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(extent_->cardinality(), 10u);
  for (int i = 0; i < 10; ++i) {
    TNode* node = node_keyed(extent_, i);
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(node->next(), nullptr);
    EXPECT_EQ(os_typespec_of(node), TNode::get_os_typespec());
  }
  EXPECT_EQ(node_keyed(extent_, 500), nullptr);
  txn->commit();

  txn = os_transaction::begin();
  TNode* fresh = TNode::create(db_->get_default_segment());
  fresh->set_key(777);
  extent_->insert(fresh);
  txn->commit();
  db_->close();
  db_ = os_database::open(path_.c_str(), false, 0600);
  extent_ = extent_of(db_);
  EXPECT_EQ(extent_->cardinality(), 11u);
  EXPECT_NE(node_keyed(extent_, 777), nullptr);
}

}  // namespace
