// Round trips, aborts, nested transactions, segments, roots and references of the object
// database, with every member kind of the test family.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database_impl.h"
#include "heap.h"
#include "objectstore/memory_use.h"
#include "objectstore/ostore.h"
#include "pid_table.h"
#include "support/crafting.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Checks that objects, collections, indexes, roots and segments come back from a database file as
// they were committed, and that an abort puts them back in memory, down to their addresses. A
// shared builder writes two linked databases. One test runs it in a child process, so that only
// the files remain to be read, while others run it in their own process, where both databases stay
// open. Changes happen between a begin and a commit or abort, and tests of persistence close and
// open again. The tables that find allocations by identity and roots by name are also driven
// directly, with no database behind them.
const unsigned char kBlockBytes[] = {0, 1, 2, 250, 255};

// Builds the reference family: a root "nodes" holding a standalone list of three nodes with
// every member kind set, an index on key, and a node in a second database.
void build_family(const std::string& path, const std::string& local_path) {
  // The mode in the third argument lets the open create the file. Both databases stay open on
  // return, so callers in the same process reach them with lookup, and one transaction covers the
  // changes to both.
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_database* local = os_database::open(local_path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_segment* segment = db->create_segment();
  segment->set_comment("nodes 1");
  os_list& all = os_list::create(segment);
  all.add_index(TNode::key_path());
  // This node lives in the second file, so the pointer to it from the last node of the list has to
  // be stored as a link across databases.
  TNode* elsewhere = TNode::create(local->get_default_segment());
  elsewhere->set_name("in the local database");
  TNode* previous = nullptr;
  for (int i = 0; i < 3; ++i) {
    TNode* node = TNode::create(segment);
    node->set_number(-100000 - i);
    // The values run 65535, 65534, 65533, at the top of the 16-bit range, so a signed reading on
    // the way back would show as a negative number.
    node->set_small(static_cast<uint16_t>(0xFFFF - i));
    node->set_name(("node " + std::to_string(i)).c_str());
    node->set_key(10 * i);
    // Node 0 gets null, node 1 gets node 0, and node 2 gets the node in the other database. That
    // covers a null pointer, one inside the segment and one leaving the file.
    node->set_next(i == 2 ? elsewhere : previous);
    // The bytes include a zero at the front, so the length has to be stored with them; treating
    // the block as text would lose it all.
    node->set_block(kBlockBytes, sizeof kBlockBytes);
    node->set_ref(previous);
    // Without the test, node 0 would put null among its children, and readers expect its children
    // not to contain null.
    if (previous) node->children().insert(previous);
    // The list ends as null, the node itself, its predecessor. For node 0 this is null, node,
    // null, so nulls and duplicates must both be kept for the count to reach three.
    node->ordered().insert(nullptr);
    node->ordered().insert(node);
    node->ordered().insert(previous);
    all.insert(node);
    previous = node;
  }
  db->create_root("nodes")->set_value(&all, os_list::get_os_typespec());
  txn->commit();
}

// The index follows insertion order, so 0 gives the node with key 0 and 2 the one with key 20. The
// root must exist and hold the list: nothing here checks for null, so it can't be called while the
// root's value is cleared.
TNode* node_at(os_database* db, uint32_t i) {
  auto* all = static_cast<os_collection*>(db->find_root("nodes")->get_value());
  return static_cast<TNode*>(all->retrieve(i));
}

// The heap looks the address up among its allocations and the result is dereferenced unchecked, so
// the object must lie in an open database.
uint64_t the_pid(const void* object) {
  return objectstore::the_heap().find(object)->pid;
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_path("family");
    local_path_ = path_ + ".local";
  }
  // Databases left open by a test, including those the builder opened, are closed here so that the
  // next test starts from files rather than from objects already in memory.
  void TearDown() override {
    for (os_database* db : os_database::get_all_databases()) db->close();
    os_fault::clear();
  }
  std::string path_, local_path_;
};

TEST_F(DatabaseTest, EveryMemberKindSurvivesReopenInANewProcess) {
  // The builder's memory ends with the child, so whatever the checks below see was read from the
  // files.
  ASSERT_EQ(run_in_child([&] { build_family(path_, local_path_); }), 0);

  os_database* db = os_database::open(path_.c_str());
  // Asking with a type makes the root compare it with the stored one; a mismatch throws, so this
  // also checks that the list's type was saved.
  auto* all =
      static_cast<os_collection*>(db->find_root("nodes")->get_value(os_list::get_os_typespec()));
  ASSERT_EQ(all->cardinality(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    TNode* node = node_at(db, i);
    SCOPED_TRACE(i);
    EXPECT_EQ(node->number(), -100000 - static_cast<int>(i));
    EXPECT_EQ(node->small(), 0xFFFF - i);
    EXPECT_STREQ(node->name(), ("node " + std::to_string(i)).c_str());
    EXPECT_EQ(node->key(), static_cast<int>(10 * i));
    ASSERT_NE(node->block(), nullptr);
    ASSERT_EQ(node->block()->length, sizeof kBlockBytes);
    EXPECT_EQ(std::memcmp(node->block()->data, kBlockBytes, sizeof kBlockBytes), 0);
    // Node 0 has no predecessor, and the same null then serves as the expected reference, the
    // value that children must not contain, and the last entry of the ordered list.
    TNode* previous = i > 0 ? node_at(db, i - 1) : nullptr;
    EXPECT_EQ(node->ref()->resolve(), previous);
    EXPECT_EQ(node->children().contains(previous), previous != nullptr);
    ASSERT_EQ(node->ordered().cardinality(), 3u);
    EXPECT_EQ(node->ordered().retrieve(0), nullptr);
    EXPECT_EQ(node->ordered().retrieve(1), node);
    EXPECT_EQ(node->ordered().retrieve(2), previous);
    EXPECT_EQ(os_segment::of(node)->get_comment(), std::string("nodes 1"));
  }
  EXPECT_EQ(node_at(db, 1)->next(), node_at(db, 0));
  // The pointer into the second database opened it on the way.
  TNode* elsewhere = node_at(db, 2)->next();
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_STREQ(elsewhere->name(), "in the local database");
  // Nothing here opened the second database by name, so finding it by its path shows that
  // following the pointer did.
  EXPECT_EQ(os_database::of(elsewhere), os_database::lookup(local_path_.c_str()));
  // The index came back with the list.
  EXPECT_EQ(all->lookup_first(TNode::key_path(), os_index_key::number(20)), node_at(db, 2));
}

TEST_F(DatabaseTest, AbortRestoresObjectsCollectionsIndexesRootsAndSegments) {
  build_family(path_, local_path_);
  // The builder left the database open in this process, so the objects below are the very ones it
  // made and not copies read from the file.
  os_database* db = os_database::lookup(path_.c_str());
  auto* all = static_cast<os_collection*>(db->find_root("nodes")->get_value());
  TNode* first = node_at(db, 0);
  TNode* second = node_at(db, 1);
  // The pointer itself is kept, not a copy of the text, because the check after the abort compares
  // addresses.
  const char* first_name = first->name();
  const size_t segments_before = db->get_all_segments().size();
  const uint32_t allocations_before = os_segment::of(first)->get_n_allocations();

  os_transaction* txn = os_transaction::begin();
  first->set_number(7);
  first->set_name("renamed");
  // This moves the node in the index from key 0 to key 999, so the abort has to undo the index
  // entry as well as the field.
  first->set_key(999);
  second->children().clear();
  // The object is deleted while the list still names it, and the membership goes afterwards, so
  // the abort has to restore both an object and a place in the list.
  delete node_at(db, 2);
  all->remove(node_at(db, 2));
  TNode* fresh = TNode::create(os_segment::of(first));
  // The key repeats that of the second node, so the index holds two entries under 10 until the
  // abort; one must remain, and it must be the old one.
  fresh->set_key(10);
  all->insert(fresh);
  db->create_segment();
  db->create_root("extra");
  // The root is cleared last, because node_at goes through it and would find no list afterwards.
  db->find_root("nodes")->set_value(nullptr);
  txn->abort();

  // The root is checked first, since the later calls of node_at depend on its value being back.
  EXPECT_EQ(db->find_root("nodes")->get_value(), all);
  EXPECT_EQ(db->find_root("extra"), nullptr);
  EXPECT_EQ(db->get_all_segments().size(), segments_before);
  EXPECT_EQ(os_segment::of(first)->get_n_allocations(), allocations_before);
  EXPECT_EQ(first->number(), -100000);
  EXPECT_EQ(first->name(), first_name);  // the same text, at the same address
  EXPECT_EQ(first->key(), 0);
  EXPECT_TRUE(second->children().contains(first));
  ASSERT_EQ(all->cardinality(), 3u);
  TNode* third = node_at(db, 2);
  EXPECT_STREQ(third->name(), "node 2");
  EXPECT_EQ(third->ref()->resolve(), second);
  EXPECT_EQ(all->lookup_first(TNode::key_path(), os_index_key::number(0)), first);
  EXPECT_EQ(all->lookup_first(TNode::key_path(), os_index_key::number(999)), nullptr);
  // The lookup returns a new collection that belongs to the caller, which is why it is deleted at
  // the end. It must hold the second node alone, without the aborted one that had the same key.
  os_collection* tens = all->lookup(TNode::key_path(), os_index_key::number(10));
  EXPECT_EQ(tens->cardinality(), 1u);
  EXPECT_EQ(tens->first(), second);
  delete tens;
}

TEST_F(DatabaseTest, NestedAbortRollsBackToItsOwnStart) {
  build_family(path_, local_path_);
  os_database* db = os_database::lookup(path_.c_str());
  TNode* first = node_at(db, 0);
  TNode* second = node_at(db, 1);

  os_transaction* outer = os_transaction::begin();
  // The outer transaction changes the number from -100000 to 1, and the inner one from 1 to 2.
  // Aborting the inner one must stop at 1, so each level needs a before-image of its own.
  first->set_number(1);
  os_transaction* inner = os_transaction::begin();
  EXPECT_FALSE(inner->is_top_level());
  first->set_number(2);
  // The outer transaction has not touched this node, so the inner abort takes it from 3 straight
  // back to the committed -100001.
  second->set_number(3);
  TNode* made_inside = TNode::create(db->get_default_segment());
  made_inside->set_number(4);
  inner->abort();
  EXPECT_EQ(first->number(), 1);
  EXPECT_EQ(second->number(), -100001);

  // A committed inner transaction hands its change to the outer one, and the 5 becomes lasting
  // when that one commits.
  os_transaction* committed_inner = os_transaction::begin();
  second->set_number(5);
  committed_inner->commit();
  outer->commit();

  EXPECT_EQ(first->number(), 1);
  EXPECT_EQ(second->number(), 5);
  // Both databases are closed, so the nodes read next are loaded from the files. The earlier node
  // pointers must not be used past this point.
  os_database::lookup(path_.c_str())->close();
  os_database::lookup(local_path_.c_str())->close();
  db = os_database::open(path_.c_str());
  EXPECT_EQ(node_at(db, 0)->number(), 1);
  EXPECT_EQ(node_at(db, 1)->number(), 5);
}

// Allocation records keep transaction depths in 16 bits: nesting stops where they end, and a
// change at the deepest level still rolls back.
TEST_F(DatabaseTest, TransactionsNestAsDeepAsAllocationRecordsCanName) {
  build_family(path_, local_path_);
  TNode* first = node_at(os_database::lookup(path_.c_str()), 0);
  std::vector<os_transaction*> open;
  while (open.size() < objectstore::kDeepestNesting) open.push_back(os_transaction::begin());
  // The change is made with the deepest allowed transaction open, where the depth noted in its
  // record is largest.
  first->set_number(7);
  // The refused begin must leave the open transactions as they were, since the loop below still
  // aborts each of them.
  EXPECT_THROW(os_transaction::begin(), err_objectstore);
  // Transactions are ended innermost first. The first abort already undoes the 7, and the others
  // must leave the restored value alone.
  while (!open.empty()) {
    open.back()->abort();
    open.pop_back();
  }
  EXPECT_EQ(first->number(), -100000);
}

// A record keeps no count when its size implies it; any other count it is given stays through
// commits, a reopen and another commit.
TEST_F(DatabaseTest, AllocationsKeepTheCountTheyWereGivenWhateverTheirSize) {
  // The last member is the count expected in the file. It differs from the given one only for the
  // empty allocation with count 0, which reads back as 1. For five bytes given as two elements, 2
  // must be stored although it doesn't divide the size.
  struct shape {
    const char* root;
    uint32_t size;
    uint32_t count;
    int64_t stored;
  };
  const shape shapes[] = {{"odd", 5, 2, 2},
                          {"empty", 0, 0, 1},
                          {"empty of three", 0, 3, 3},
                          {"plain", 7, 7, 7},
                          {"one of many bytes", 9, 1, 1}};
  auto stored_counts = [&] {
    std::vector<int64_t> counts;
    for (const shape& s : shapes) {
      // The row is chosen by size and by the identity its root points to, so a shape is matched
      // only with its own allocation. Text without a number makes stoll throw, which fails the
      // test.
      counts.push_back(std::stoll(
          query_text(path_, "SELECT count FROM objects WHERE size=" + std::to_string(s.size) +
                                " AND pid=(SELECT pid FROM roots WHERE name='" + s.root + "')")));
    }
    return counts;
  };
  std::vector<int64_t> expected;
  for (const shape& s : shapes) expected.push_back(s.stored);
  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  for (const shape& s : shapes) {
    void* block = db->get_default_segment()->allocate(s.size, os_typespec::get_octet(), s.count);
    db->create_root(s.root)->set_value(block, os_typespec::get_octet());
  }
  txn->commit();
  EXPECT_EQ(stored_counts(), expected);
  db->close();
  db = os_database::open(path_.c_str());
  txn = os_transaction::begin();
  for (const shape& s : shapes) {
    auto* bytes = static_cast<unsigned char*>(db->find_root(s.root)->get_value());
    // Raw bytes have no setter to announce a change, so os_touch comes before the write. The empty
    // shapes have no byte to write and are only touched.
    os_touch(bytes);
    if (s.size != 0) bytes[0] = 1;
  }
  txn->commit();
  // The second commit works from records loaded from the file, so a count lost in loading would
  // show here even though the first check passed.
  EXPECT_EQ(stored_counts(), expected);
}

TEST_F(DatabaseTest, DeletedObjectsLeaveTheStoreAndReferencesResolveToNull) {
  build_family(path_, local_path_);
  os_database* db = os_database::lookup(path_.c_str());
  auto* all = static_cast<os_collection*>(db->find_root("nodes")->get_value());
  TNode* third = node_at(db, 2);
  os_reference to_third(third);
  os_transaction* txn = os_transaction::begin();
  all->remove(third);
  delete third;
  // The reference must already give null inside the transaction, before the deletion is final, and
  // not only once the store has dropped the object.
  EXPECT_EQ(to_third.resolve(), nullptr);
  txn->commit();
  EXPECT_EQ(to_third.resolve(), nullptr);

  db->close();
  os_database::lookup(local_path_.c_str())->close();
  db = os_database::open(path_.c_str());
  EXPECT_EQ(static_cast<os_collection*>(db->find_root("nodes")->get_value())->cardinality(), 2u);
  EXPECT_EQ(to_third.resolve(), nullptr);
}

// Two databases made alike hold their objects under the same identities, and the second,
// opened once the first is closed, mostly gets the first one's memory: a reference into the
// closed database must not find the object of the same identity there, nor in the same file
// opened again.
TEST_F(DatabaseTest, AReferenceIntoAClosedDatabaseResolvesToNullWhateverIsOpenedAfter) {
  const std::string other_path = scratch_path("other");
  // Both files go through the same steps from an empty start, which is what gives their nodes
  // equal identities. Closing inside the loop keeps the two from being open together.
  for (const std::string& path : {path_, other_path}) {
    os_database* db = os_database::open(path.c_str(), false, 0600);
    os_transaction* txn = os_transaction::begin();
    TNode* node = TNode::create(db->get_default_segment());
    node->set_name(path.c_str());
    db->create_root("node")->set_value(node, TNode::get_os_typespec());
    txn->commit();
    db->close();
  }
  auto root_node = [](os_database* db) {
    return static_cast<TNode*>(db->find_root("node")->get_value());
  };
  os_database* first = os_database::open(path_.c_str());
  const uint64_t pid = the_pid(root_node(first));
  const os_reference to_first(root_node(first));
  ASSERT_EQ(to_first.get_database(), first);
  first->close();

  os_database* other = os_database::open(other_path.c_str());
  // The rest proves something only if the identities really coincide, hence an assertion that
  // stops the test rather than a plain expectation.
  ASSERT_EQ(the_pid(root_node(other)), pid);
  EXPECT_EQ(to_first.resolve(), nullptr) << "resolved in " << other->get_pathname();
  EXPECT_EQ(to_first.get_database(), nullptr);
  other->close();

  first = os_database::open(path_.c_str());
  EXPECT_EQ(to_first.resolve(), nullptr) << "a new opening of the same file";
  EXPECT_EQ(to_first.get_database(), nullptr);
  // A reference made in the new opening resolves, so the nulls above come from the old reference
  // and not from a missing object.
  EXPECT_EQ(os_reference(root_node(first)).resolve(), root_node(first));
  first->close();
  for (const std::string& path : {path_, other_path}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
}

// Each opening that writes takes a block of identities of its own, so after many writers the
// identities lie far apart: the table that finds objects by identity is sized by the objects.
// The measure of memory counts what the reference family holds: its nodes, their texts and
// blocks, the standalone list, a record for each of them, and changes none.
TEST_F(DatabaseTest, MemoryMeasureCountsWhatTheOpenDatabasesHold) {
  build_family(path_, local_path_);
  os_database* db = os_database::open(path_.c_str());
  os_database::open(local_path_.c_str());
  // Shares are keyed by name, so two with the same name would collapse into one and the count of
  // twelve below would fail.
  std::map<std::string, os_memory_share> shares;
  for (const os_memory_share& share : os_measure_memory()) shares[share.what] = share;
  EXPECT_EQ(shares.size(), 12u);
  // The nodes and their references.
  EXPECT_GE(shares["objects"].items, 4u);
  EXPECT_GE(shares["objects"].bytes, 4 * sizeof(TNode));
  // Four names at least.
  EXPECT_GE(shares["texts"].items, 4u);
  // Only the standalone list counts here; the children and ordered collections inside the nodes
  // are no collections of their own in this figure.
  EXPECT_EQ(shares["collections"].items, 1u);
  EXPECT_GT(shares["collection storage"].items, 1u);
  const size_t allocations = shares["objects"].items + shares["texts"].items +
                             shares["blocks"].items + shares["collections"].items;
  EXPECT_EQ(shares["allocation records"].items, allocations);
  EXPECT_GE(shares["allocation records"].bytes, allocations * sizeof(objectstore::allocation));
  // No transaction is open, so there is no earlier state to hold for an abort.
  EXPECT_EQ(shares["before-images"].bytes, 0u);
  EXPECT_EQ(node_at(db, 2)->key(), 20);
}

TEST_F(DatabaseTest, IdentityTableIsSizedByTheObjectsAfterManyWriters) {
  constexpr size_t kWriters = 40;
  for (size_t writer = 0; writer < kWriters; ++writer) {
    os_database* db = os_database::open(path_.c_str(), false, 0600);
    os_transaction* txn = os_transaction::begin();
    TNode::create(db->get_default_segment())->set_key(static_cast<int32_t>(writer));
    txn->commit();
    db->close();
  }
  os_database* db = os_database::open(path_.c_str());
  // The reference is to the live table, so the transaction further down is seen through it without
  // fetching it again.
  const objectstore::pid_table& table = db->impl()->by_pid;
  std::vector<objectstore::allocation*> held;
  uint64_t highest = 0;
  for (objectstore::allocation* a : table) {
    // Walking the table also passes over empty slots, which come out as null.
    if (a == nullptr) continue;
    held.push_back(a);
    highest = std::max(highest, a->pid);
  }
  ASSERT_EQ(held.size(), kWriters);
  EXPECT_GT(highest, kWriters * 1000) << "the writers' identities should lie far apart";
  // With 40 objects the limit is 160 slots, while an array indexed by identity would need more
  // than 40000.
  EXPECT_LE(table.capacity(), 4 * kWriters);
  for (objectstore::allocation* a : held) EXPECT_EQ(table.find(a->pid), a);
  EXPECT_EQ(table.find(highest + 1), nullptr);

  // Objects made and deleted later come and go in the same table.
  os_transaction* txn = os_transaction::begin();
  TNode* made = TNode::create(db->get_default_segment());
  const uint64_t made_pid = the_pid(made);
  EXPECT_EQ(table.find(made_pid)->address, reinterpret_cast<char*>(made));
  for (objectstore::allocation* a : held) delete reinterpret_cast<TNode*>(a->address);
  txn->commit();
  // Forty loaded objects and one new one, less the forty deleted, leave one. The deletions leave
  // the table only with the commit.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.find(held.front()->pid), nullptr);
  EXPECT_NE(table.find(made_pid), nullptr);
}

// A refresh hides the objects other processes deleted while it loads, and shows them again
// when it fails; the hash table of sparse identities keeps its probe sequences through them.
TEST(IdentityTable, HiddenAllocationsAreSkippedAndComeBack) {
  constexpr size_t kCount = 64;
  // The table keeps pointers to these records, so the vector gets its full size up front; growing
  // it later would move them.
  std::vector<objectstore::allocation> records(2 * kCount);
  objectstore::pid_table table;
  // The identities are 1, 100001, 200001 and so on, so an array reaching even the second would
  // exceed the capacity allowed below.
  for (size_t i = 0; i < records.size(); ++i) records[i].pid = 1 + i * 100000;
  for (size_t i = 0; i < kCount; ++i) table.insert(&records[i]);
  ASSERT_LT(table.capacity(), 100000u) << "identities this sparse want a hash table";
  // This hides 32 of the first 64. With the 64 inserted next, a walk must meet 96 of the 128
  // records.
  for (size_t i = 0; i < kCount; i += 2) table.hide(&records[i]);
  // Entered while the others are hidden, as a refresh places new objects.
  for (size_t i = kCount; i < records.size(); ++i) table.insert(&records[i]);
  size_t walked = 0;
  for (objectstore::allocation* a : table) walked += a != nullptr;
  EXPECT_EQ(walked, records.size() - kCount / 2);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(table.find(records[i].pid), i < kCount && i % 2 == 0 ? nullptr : &records[i]) << i;
  }
  // Of the hidden records, those at multiples of four come back and the other sixteen, at 2, 6, 10
  // and so on, are erased while still hidden. That leaves 112, and lookups must still pass over
  // the places they held.
  for (size_t i = 0; i < kCount; i += 4) table.show(&records[i]);
  for (size_t i = 2; i < kCount; i += 4) table.erase(&records[i]);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(table.find(records[i].pid), i < kCount && i % 4 == 2 ? nullptr : &records[i]) << i;
  }
  EXPECT_EQ(table.size(), records.size() - kCount / 4);
}

// A process makes its objects in a block of identities of its own, far past the ones it
// loaded: those go beside the array, which keeps the loaded ones, and come into it once it
// grows over them.
TEST(IdentityTable, IdentitiesFarPastTheArrayLeaveItWhole) {
  constexpr uint64_t kLoaded = 1000;
  constexpr uint64_t kFar = 10000000;
  std::vector<objectstore::allocation> loaded(2 * kLoaded);
  objectstore::pid_table table;
  table.expect(kLoaded);
  for (uint64_t i = 0; i < kLoaded; ++i) {
    loaded[i].pid = 1 + i;
    table.insert(&loaded[i]);
  }
  objectstore::allocation far, nearer, over;
  far.pid = kFar;
  table.insert(&far);
  // A hash table of every identity would have twice as many slots as entries.
  EXPECT_LT(table.capacity(), 2 * kLoaded);
  EXPECT_EQ(table.find(kFar), &far);
  EXPECT_EQ(table.find(kFar - 1), nullptr);
  // Hiding and showing must work for an entry kept beside the array just as for one inside it.
  table.hide(&far);
  EXPECT_EQ(table.find(kFar), nullptr);
  table.show(&far);
  EXPECT_EQ(table.find(kFar), &far);
  // Past what the array may grow to now, then within it once more objects are held.
  nearer.pid = 71000;
  table.insert(&nearer);
  for (uint64_t i = kLoaded; i < 2 * kLoaded; ++i) {
    loaded[i].pid = 1 + i;
    table.insert(&loaded[i]);
  }
  // By now 2002 records are held, enough for the array to stretch over 71500. The one at 71000,
  // placed beside it earlier, has to move in as well.
  over.pid = 71500;
  table.insert(&over);
  EXPECT_GT(table.capacity(), over.pid) << "the array should have grown over both";
  for (const objectstore::allocation& a : loaded) EXPECT_EQ(table.find(a.pid), &a);
  for (const objectstore::allocation* a : {&far, &nearer, &over}) EXPECT_EQ(table.find(a->pid), a);
  size_t walked = 0;
  for (objectstore::allocation* a : table) walked += a != nullptr;
  // The walk covers the array and the entries beside it. A record left in both places after the
  // move would make this 2004 instead of 2003.
  EXPECT_EQ(walked, 2 * kLoaded + 3);
  EXPECT_EQ(table.size(), walked);
  // One of these is still beside the array and the other has moved into it, so the two erasures
  // take different paths.
  table.erase(&far);
  table.erase(&nearer);
  EXPECT_EQ(table.find(kFar), nullptr);
  EXPECT_EQ(table.find(nearer.pid), nullptr);
  EXPECT_EQ(table.find(over.pid), &over);
  EXPECT_EQ(table.size(), 2 * kLoaded + 1);
}

// The table answers by the name asked for, whatever the memory that holds the name held
// before, and an erased root is found no more.
TEST(RootTable, ARootIsFoundByItsNameOnlyUntilItGoes) {
  objectstore::root_table table;
  objectstore::root_impl& ant = table.get_or_make(nullptr, "ant");
  objectstore::root_impl& bee = table.get_or_make(nullptr, "bee");
  // The same buffer is refilled for each question, so its address stays while the name changes. An
  // answer remembered by address alone would give the wrong root.
  char asked[8] = "ant";
  EXPECT_EQ(table.find(asked), &ant);
  std::strcpy(asked, "bee");
  EXPECT_EQ(table.find(asked), &bee);
  std::strcpy(asked, "cat");
  EXPECT_EQ(table.find(asked), nullptr);
  std::strcpy(asked, "bee");
  EXPECT_EQ(table.find(asked), &bee);
  // The name was looked up just before, so an answer remembered from that lookup must go with the
  // root. The other root must keep its address.
  table.erase("bee");
  EXPECT_EQ(table.find(asked), nullptr);
  EXPECT_EQ(table.find("ant"), &ant);
}

TEST_F(DatabaseTest, SegmentsKeepFiguresAndAreDestroyedWithTheirContents) {
  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_segment* segment = db->create_segment();
  EXPECT_EQ(segment->size(), 0u);
  TNode* node = TNode::create(segment);
  node->set_name("a name");
  EXPECT_EQ(os_segment::of(node), segment);
  // An address inside an object has to find its segment too, not just the address where the
  // allocation starts.
  EXPECT_EQ(os_segment::of(reinterpret_cast<char*>(node) + 5), segment);
  EXPECT_EQ(os_segment::of(node->name()), segment);
  // The node and its text are separate allocations. The used bytes are the node's size plus 7, six
  // letters and the terminating zero.
  EXPECT_EQ(segment->get_n_allocations(), 2u);
  EXPECT_EQ(segment->size() - segment->unused_space(), sizeof(TNode) + std::strlen("a name") + 1);
  os_reference to_node(node);
  txn->commit();
  const uint32_t number = segment->get_number();

  txn = os_transaction::begin();
  segment->destroy();
  EXPECT_EQ(db->get_segment(number), nullptr);
  txn->abort();
  // The abort must bring back the same segment object at the same address, since the pointer taken
  // before the destruction is still in use, and the node inside with it.
  EXPECT_EQ(db->get_segment(number), segment);
  EXPECT_EQ(to_node.resolve(), node);

  txn = os_transaction::begin();
  segment->destroy();
  txn->commit();
  EXPECT_EQ(db->get_segment(number), nullptr);
  EXPECT_EQ(to_node.resolve(), nullptr);
  db->close();
  db = os_database::open(path_.c_str());
  EXPECT_EQ(db->get_segment(number), nullptr);
}

TEST_F(DatabaseTest, AnAddressFoundJustBeforeItsAllocationWentFindsNothingThere) {
  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* made = TNode::create(db->get_default_segment());
  // Looking the address up here, right before the abort, matters: an answer remembered from it
  // must not survive the allocation.
  EXPECT_EQ(os_segment::of(made)->database_of(), db);
  txn->abort();
  EXPECT_TRUE(os_segment::of(made)->is_transient_segment()) << "an aborted allocation is gone";

  txn = os_transaction::begin();
  TNode* kept = TNode::create(db->get_default_segment());
  kept->set_name("kept");
  txn->commit();
  txn = os_transaction::begin();
  const char* text = kept->name();
  kept->set_name(nullptr);
  EXPECT_EQ(os_segment::of(text)->database_of(), db) << "a released text stays until commit";
  txn->commit();
  EXPECT_EQ(objectstore::the_heap().find(text), nullptr) << "a released text is gone at commit";
  EXPECT_EQ(os_segment::of(kept)->database_of(), db);
}

TEST_F(DatabaseTest, TransientMemoryIsNotTrackedAndNotStorable) {
  int on_the_stack = 0;
  EXPECT_TRUE(os_segment::of(&on_the_stack)->is_transient_segment());
  EXPECT_TRUE(os_database::of(&on_the_stack)->is_transient());
  TNode* transient = TNode::create(os_segment::get_transient_segment());
  transient->set_number(3);  // no transaction needed
  EXPECT_EQ(os_typespec_of(transient), nullptr);

  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* persistent = TNode::create(db->get_default_segment());
  // The setter accepts the pointer into transient memory; it is the commit that finds it can't be
  // stored and throws.
  persistent->set_next(transient);
  EXPECT_THROW(txn->commit(), err_objectstore);
  // The failed commit has also ended the transaction, so nothing is left for the caller to abort.
  EXPECT_EQ(os_transaction::get_current(), nullptr);
  delete transient;
}

TEST_F(DatabaseTest, ChangesOutsideAnUpdateTransactionAreRefused) {
  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* node = TNode::create(db->get_default_segment());
  txn->commit();
  EXPECT_THROW(node->set_number(1), err_objectstore);
  EXPECT_THROW(TNode::create(db->get_default_segment()), err_objectstore);
  txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_THROW(node->set_number(1), err_objectstore);
  // An update transaction can't be nested in a read-only one, which would otherwise be a way
  // around the refusal above. The outer one stays open and is committed next.
  EXPECT_THROW(os_transaction::begin(os_transaction::update), err_objectstore);
  txn->commit();
  // The number is still its initial 0, so the refusals came before the field was written.
  EXPECT_EQ(node->number(), 0);
}

TEST_F(DatabaseTest, RootsAreTypedAndUnique) {
  os_database* db = os_database::open(path_.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* node = TNode::create(db->get_default_segment());
  os_database_root* root = db->create_root("a root");
  root->set_value(node, TNode::get_os_typespec());
  // The refused second creation must leave the first root usable, as the reads that follow show.
  EXPECT_THROW(db->create_root("a root"), err_objectstore);
  EXPECT_EQ(root->get_value(TNode::get_os_typespec()), node);
  EXPECT_THROW(root->get_value(os_set::get_os_typespec()), err_objectstore);
  txn->commit();
  db->close();
  db = os_database::open(path_.c_str());
  EXPECT_EQ(db->find_root("a root")->get_value_type(), TNode::get_os_typespec());
}

TEST(ExceptionKinds, SignalKeepsTheKindWithANewReport) {
  // The kinds are held through base pointers, so signal has to throw the object's own kind. The
  // name comparison would reveal one cut down to the base, and the report must be the new text
  // instead of the letter given at construction.
  const err_objectstore* kinds[] = {new err_objectstore("a"), new err_internal("b"),
                                    new err_restartable("c"), new err_coll_empty("d"),
                                    new err_too_many_retries("e")};
  for (const err_objectstore* kind : kinds) {
    try {
      kind->signal("Forced restartable");
    } catch (const err_objectstore& raised) {
      EXPECT_STREQ(raised.kind_name(), kind->kind_name());
      EXPECT_STREQ(raised.get_report(), "Forced restartable");
    }
    delete kind;
  }
}

}  // namespace
