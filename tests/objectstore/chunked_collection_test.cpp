// Large persistent collections, whose slots are stored in chunks of their own: a change
// announces and writes the chunks it changes only, and what a commit, an abort, a refresh and a
// reopen leave is the collection as the program changed it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "heap.h"
#include "objectstore/ostore.h"
#include "support/crafting.h"
#include "support/extent_fixture.h"
#include "support/scratch.h"
#include "support/test_family.h"

namespace {

// Several chunks, the last one part full.
constexpr int kNodes = 3500;
static_assert(kNodes > static_cast<int>(os_collection::kChunkedFrom) &&
                  kNodes % os_collection::kChunkSlots != 0,
              "the extent is chunked, and its last chunk part full");

constexpr uint32_t chunks_for(int slots) {
  return (slots + os_collection::kChunkSlots - 1) / os_collection::kChunkSlots;
}

TNode* node_keyed(os_collection* extent, int key) {
  return static_cast<TNode*>(extent->lookup_first(TNode::key_path(), os_index_key::number(key)));
}

std::vector<int> keys_of(const os_collection& collection) {
  std::vector<int> keys;
  for (void* element : collection.elements()) keys.push_back(static_cast<TNode*>(element)->key());
  return keys;
}

void build(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_set& extent = os_set::create(db->get_default_segment());
  extent.add_index(TNode::key_path());
  for (int i = 0; i < kNodes; ++i) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_key(i);
    extent.insert(node);
  }
  db->create_root("extent")->set_value(&extent, os_set::get_os_typespec());
  txn->commit();
  db->close();
}

// The kinds of the allocations the write barrier was called on while the watch lasted.
class barrier_watch {
 public:
  barrier_watch() {
    objectstore::the_heap().touch_observer = [this](const void* address) {
      if (const objectstore::allocation* a = objectstore::the_heap().find(address)) {
        touched_.insert(a);
      }
    };
  }
  ~barrier_watch() { objectstore::the_heap().touch_observer = nullptr; }

  size_t count_of(const char* type) const {
    size_t count = 0;
    for (const objectstore::allocation* a : touched_) {
      count += std::string(a->type->get_name()) == type;
    }
    return count;
  }

 private:
  std::set<const objectstore::allocation*> touched_;
};

class ChunkedCollectionTest : public ExtentFixture {
 protected:
  ChunkedCollectionTest() : ExtentFixture("chunked", build) {}

  // What a new process reads of the extent, and whether its index finds every key.
  std::vector<int> keys_in_new_process() {
    std::vector<int> seen;
    const std::string out = path_ + ".keys";
    const int status = run_in_child([&] {
      os_database* db = os_database::open(path_.c_str(), true, 0);
      os_transaction* txn = os_transaction::begin(os_transaction::read_only);
      os_collection* extent = extent_of(db);
      FILE* file = std::fopen(out.c_str(), "w");
      for (int key : keys_of(*extent)) {
        std::fprintf(file, "%d %d\n", key, node_keyed(extent, key) != nullptr ? 1 : 0);
      }
      std::fclose(file);
      txn->commit();
    });
    EXPECT_EQ(status, 0);
    FILE* file = std::fopen(out.c_str(), "r");
    int key = 0, found = 0;
    while (file != nullptr && std::fscanf(file, "%d %d", &key, &found) == 2) {
      EXPECT_EQ(found, 1) << "key " << key;
      seen.push_back(key);
    }
    if (file != nullptr) std::fclose(file);
    return seen;
  }

  TNode* make_node(int key) {
    TNode* node = TNode::create(db_->get_default_segment());
    node->set_key(key);
    return node;
  }
  void add_node(int key) { extent_->insert(make_node(key)); }
};

TEST_F(ChunkedCollectionTest, AChangeAnnouncesOnlyTheChunksItChanges) {
  // Past the end of the last chunk.
  const int kGrown = static_cast<int>(chunks_for(kNodes) * os_collection::kChunkSlots) + 10;
  std::vector<int> expected = keys_of(*extent_);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kNodes));
  os_transaction* txn = os_transaction::begin();
  {
    barrier_watch watch;
    extent_->remove(node_keyed(extent_, kNodes / 2));
    add_node(kNodes);
    // One chunk in the middle and the last; the set's own image lists the same chunks.
    EXPECT_EQ(watch.count_of("os_collection_chunk"), 2u);
    EXPECT_EQ(watch.count_of("os_set"), 0u);
  }
  {
    // Filling the last chunk makes a new one, which the set's own image lists.
    barrier_watch watch;
    for (int key = kNodes + 1; key < kGrown; ++key) add_node(key);
    EXPECT_EQ(watch.count_of("os_set"), 1u);
  }
  txn->commit();
  expected.erase(expected.begin() + kNodes / 2);
  for (int key = kNodes; key < kGrown; ++key) expected.push_back(key);
  EXPECT_EQ(keys_of(*extent_), expected);
  EXPECT_EQ(keys_in_new_process(), expected);
}

TEST_F(ChunkedCollectionTest, AnAbortPutsBackEveryKindOfChange) {
  const std::vector<int> before = keys_of(*extent_);
  os_transaction* txn = os_transaction::begin();
  // Removing most elements squeezes the holes out and gives chunks back; the inserts at the
  // front shift every slot, the appends make new chunks.
  for (int key = 100; key < 3000; ++key) extent_->remove(node_keyed(extent_, key));
  extent_->insert_first(make_node(-1));
  extent_->replace_at(make_node(-2), 1);
  for (int key = 10000; key < 13000; ++key) add_node(key);
  txn->abort();
  EXPECT_EQ(keys_of(*extent_), before);
  EXPECT_NE(node_keyed(extent_, 2000), nullptr);
  EXPECT_EQ(node_keyed(extent_, 10000), nullptr);
  // The same changes committed read back alike in a new process.
  txn = os_transaction::begin();
  for (int key = 100; key < 3000; ++key) extent_->remove(node_keyed(extent_, key));
  for (int key = 10000; key < 13000; ++key) add_node(key);
  txn->commit();
  EXPECT_EQ(keys_in_new_process(), keys_of(*extent_));
}

TEST_F(ChunkedCollectionTest, AnotherProcessesChangesComeInWithTheNextTransaction) {
  ASSERT_EQ(run_in_child([&] {
              os_database* db = os_database::open(path_.c_str(), false, 0600);
              os_transaction* txn = os_transaction::begin();
              os_collection* extent = extent_of(db);
              extent->remove(node_keyed(extent, 7));
              TNode* node = TNode::create(db->get_default_segment());
              node->set_key(-7);
              extent->insert(node);
              txn->commit();
            }),
            0);
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  EXPECT_EQ(extent_->cardinality(), static_cast<uint32_t>(kNodes));
  EXPECT_EQ(node_keyed(extent_, 7), nullptr);
  ASSERT_NE(node_keyed(extent_, -7), nullptr);
  EXPECT_EQ(keys_of(*extent_).back(), -7);
  txn->commit();
}

// Two processes change one chunked collection at once, each adding and removing its own
// elements across the chunks and retrying what loses a conflict: every commit of each is there
// afterwards, and nothing else.
TEST_F(ChunkedCollectionTest, TwoWritersKeepEveryCommitOfEach) {
  db_->close();
  db_ = nullptr;
  constexpr int kTransactions = 150;
  const auto writer = [this](int first_key) {
    os_database* db = os_database::open(path_.c_str(), false, 0600);
    std::vector<int> mine;
    for (int round = 0; round < kTransactions; ++round) {
      const int added = first_key + round;
      // Every third round also takes out one of the writer's own, alternately an early and a
      // late one, so that the removals fall into different chunks.
      const int removed =
          round % 3 == 2 && !mine.empty() ? mine[round % 2 == 0 ? 0 : mine.size() - 1] : -1;
      os_run_transaction("chunked:1:WRITE", os_transaction::update, [&] {
        os_collection* extent = extent_of(db);
        TNode* node = TNode::create(db->get_default_segment());
        node->set_key(added);
        extent->insert(node);
        if (removed >= 0) extent->remove(node_keyed(extent, removed));
      });
      mine.push_back(added);
      if (removed >= 0) mine.erase(std::find(mine.begin(), mine.end(), removed));
    }
    FILE* file = std::fopen((path_ + "." + std::to_string(first_key)).c_str(), "w");
    for (int key : mine) std::fprintf(file, "%d\n", key);
    std::fclose(file);
  };
  const pid_t one = ::fork();
  if (one == 0) {
    writer(100000);
    std::_Exit(0);
  }
  const int other = run_in_child([&] { writer(200000); });
  int status = 0;
  ::waitpid(one, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(other, 0);

  std::vector<int> expected;
  for (int key = 0; key < kNodes; ++key) expected.push_back(key);
  for (int first_key : {100000, 200000}) {
    FILE* file = std::fopen((path_ + "." + std::to_string(first_key)).c_str(), "r");
    ASSERT_NE(file, nullptr);
    for (int key = 0; std::fscanf(file, "%d", &key) == 1;) expected.push_back(key);
    std::fclose(file);
  }
  std::vector<int> seen = keys_in_new_process();
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// Damaged chunks are refused with a clear error, and the file stays as it was.
TEST(ChunkedCollectionDamageTest, ADamagedChunkGivesAClearErrorAndChangesNothing) {
  const std::string chunks = "(SELECT id FROM types WHERE name='os_collection_chunk')";
  const std::string first = "(SELECT min(pid) FROM objects WHERE type=" + chunks + ")";
  const std::string last = "(SELECT max(pid) FROM objects WHERE type=" + chunks + ")";
  const std::string checksums =
      ";UPDATE objects SET checksum=object_checksum(pid, segment, type, size, count, image)";
  const struct {
    const char* name;
    std::string sql;
    const char* expected;
  } cases[] = {
      {"a short chunk before the last",
       "UPDATE objects SET image=(SELECT image FROM objects WHERE pid=" + last +
           ") WHERE pid=" + first + checksums,
       "slots before its last"},
      {"too many slots",
       "UPDATE objects SET image=CAST(X'AC02' || substr(image, 3) AS BLOB) WHERE pid=" + first +
           checksums,
       "counts 300 slots"},
      {"a chunk taken away", "DELETE FROM objects WHERE pid=" + last,
       "lists a chunk that it does not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_path("chunked-damage");
    ASSERT_EQ(run_in_child([&] { build(path); }), 0);
    craft(path, c.sql);
    const std::string before = file_digest(path);
    try {
      os_database::open(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const err_objectstore& e) {
      EXPECT_NE(std::string(e.get_report()).find(c.expected), std::string::npos) << e.get_report();
    }
    EXPECT_EQ(file_digest(path), before);
    EXPECT_EQ(os_database::lookup(path.c_str()), nullptr);
  }
}

TEST_F(ChunkedCollectionTest, ClearingGivesTheChunksBackAndAGrownCollectionIsChunkedAgain) {
  objectstore::segment_impl* segment = objectstore::the_heap().find(extent_)->segment;
  const uint32_t with_chunks = segment->allocations;
  os_transaction* txn = os_transaction::begin();
  extent_->clear();
  txn->commit();
  EXPECT_EQ(segment->allocations, with_chunks - chunks_for(kNodes));
  EXPECT_TRUE(keys_in_new_process().empty());
  txn = os_transaction::begin();
  for (int key = 0; key < 2500; ++key) add_node(key);
  txn->commit();
  EXPECT_EQ(segment->allocations, with_chunks - chunks_for(kNodes) + 2500 + chunks_for(2500));
  EXPECT_EQ(keys_in_new_process().size(), 2500u);
}

// Past the size from which an open builds a collection's index on several threads.
constexpr int kSharedNodes = 40000;
// The keys below kSharedKeys - (kSharedNodes - kSharedKeys) are those of two nodes each.
constexpr int kSharedKeys = 30000;

// Every node in the extent, and every third one in a list as well: both indexed on the key.
void build_shared(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_set& extent = os_set::create(db->get_default_segment());
  os_list& thirds = os_list::create(db->get_default_segment());
  extent.add_index(TNode::key_path());
  thirds.add_index(TNode::key_path());
  for (int i = 0; i < kSharedNodes; ++i) {
    TNode* node = TNode::create(db->get_default_segment());
    node->set_number(i);
    node->set_key(i % kSharedKeys);
    extent.insert(node);
    if (i % 3 == 0) thirds.insert(node);
  }
  db->create_root("extent")->set_value(&extent, os_set::get_os_typespec());
  db->create_root("thirds")->set_value(&thirds, os_list::get_os_typespec());
  txn->commit();
  db->close();
}

// What the collections answer, by node number: their elements in order, and the matches of
// keys in order, and any one of them, before and after a removal of every fifth node.
std::vector<int> shared_answers(os_database* db) {
  std::vector<os_collection*> collections;
  for (const char* root : {"extent", "thirds"}) {
    collections.push_back(static_cast<os_collection*>(db->find_root(root)->get_value()));
  }
  std::vector<int> seen;
  const auto note = [&seen](void* element) {
    seen.push_back(element ? static_cast<TNode*>(element)->number() : -1);
  };
  const auto note_lookups = [&] {
    for (os_collection* collection : collections) {
      for (void* element : collection->elements()) note(element);
      for (int key = 0; key < kSharedKeys; key += 7) {
        std::unique_ptr<os_collection> found(collection->lookup(TNode::key_path(), key));
        for (void* element : found->elements()) note(element);
        note(collection->lookup_any(TNode::key_path(), key));
      }
    }
  };
  os_transaction* txn = os_transaction::begin();
  note_lookups();
  for (int key = 0; key < kSharedKeys; key += 5) {
    void* first = collections[0]->lookup_first(TNode::key_path(), key);
    for (os_collection* collection : collections) collection->remove(first);
  }
  note_lookups();
  txn->abort();
  return seen;
}

// What answer gives after an open of path with OS_OPEN_THREADS at 1, 4 and 8, in that order.
template <class Answer>
auto answers_on_open_threads(Answer answer) {
  const char* set = std::getenv("OS_OPEN_THREADS");
  const std::string before = set ? set : "";
  std::vector<decltype(answer())> answers;
  for (const char* threads : {"1", "4", "8"}) {
    ::setenv("OS_OPEN_THREADS", threads, 1);
    answers.push_back(answer());
  }
  if (set) {
    ::setenv("OS_OPEN_THREADS", before.c_str(), 1);
  } else {
    ::unsetenv("OS_OPEN_THREADS");
  }
  return answers;
}

// Builds a database with build in a child and opens it on each number of threads of
// answers_on_open_threads: every open answers as the first, which gives more than least values.
void expect_opens_answer_alike(const char* stem, void (*build)(const std::string&),
                               std::vector<int> (*answer)(os_database*), size_t least) {
  const std::string path = scratch_path(stem);
  ASSERT_EQ(run_in_child([&] { build(path); }), 0);
  const std::vector<std::vector<int>> answers = answers_on_open_threads([&] {
    os_database* db = os_database::open(path.c_str(), false, 0600);
    std::vector<int> seen = answer(db);
    db->close();
    return seen;
  });
  ASSERT_GT(answers[0].size(), least);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
}

// The extent's index is built on several threads when the open may use them, while its
// elements stand in another indexed collection too: what either answers is what it answers
// after an open on one thread.
TEST(SharedElementsTest, IndexesBuiltOnSeveralThreadsAnswerAsThoseBuiltOnOne) {
  expect_opens_answer_alike("shared", build_shared, shared_answers, 2 * kSharedNodes);
}

// A persistent class that derives from none TNode derives from: the collections of each may be
// rebuilt side by side.
struct TTag {
  int32_t number = 0;
  int32_t key = 0;
  os_backptr backptr;

  static TTag* create(os_segment* segment, int32_t number, int32_t key) {
    TTag* tag = new (segment->allocate(sizeof(TTag), &type())) TTag;
    tag->number = number;
    tag->key = key;
    return tag;
  }
  void set_key(int32_t value) {
    os_touch(this);
    backptr.break_link(&key, &key, 0);
    key = value;
    backptr.make_link(&key, &key, 0);
  }
  static os_backptr* backptr_of(void* tag) { return &static_cast<TTag*>(tag)->backptr; }
  static const os_typespec& type() {
    static const os_typespec registered(
        "TTag", sizeof(TTag), os_fingerprint("TTag:number long;key long"),
        [](void* at) { new (at) TTag; },
        [](const void* object, os_image_writer& out) {
          const TTag* tag = static_cast<const TTag*>(object);
          out.write_i32(tag->number);
          out.write_i32(tag->key);
        },
        [](void* object, os_image_reader& in) {
          TTag* tag = static_cast<TTag*>(object);
          tag->number = in.read_i32();
          tag->key = in.read_i32();
        },
        [](void* object) { static_cast<TTag*>(object)->~TTag(); }, backptr_of);
    return registered;
  }
  static const os_index_path& key_path() {
    static const os_index_path path(
        "TTag*", "key",
        [](const void* tag) -> int64_t { return static_cast<const TTag*>(tag)->key; }, backptr_of);
    return path;
  }
};
// Registered before any database opens, which finds classes and paths by their names.
const os_typespec& tag_type = TTag::type();
const os_index_path& tag_key_path = TTag::key_path();

// Each kind of collection an open rebuilds: chunked or not, a set or a list with duplicates,
// indexed on one class or the other or not at all, some holding elements of others.
struct mixed_collection {
  const char* root;
  bool list;
  bool of_tags;
  // The collection holds every every-th element of its class, the ones of twice_every twice.
  int every;
  int twice_every;
  bool indexed;
  bool ordered;
};
constexpr int kMixedElements = 6000;
// Keys that several elements share.
constexpr int kMixedKeys = 700;
constexpr mixed_collection kMixed[] = {
    {"nodes", false, false, 1, 0, true, true},
    {"node_pairs", true, false, 3, 2, true, false},
    {"plain_nodes", true, false, 1, 5, false, false},
    {"tags", false, true, 1, 0, true, false},
    {"tag_list", true, true, 4, 3, true, true},
    {"node_tail", true, false, 200, 0, true, false},
    {"few_tags", false, true, 600, 0, true, false},
};

const os_index_path& key_path_of(const mixed_collection& kind) {
  return kind.of_tags ? TTag::key_path() : TNode::key_path();
}

void build_mixed(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  os_segment* segment = db->get_default_segment();
  os_transaction* txn = os_transaction::begin();
  std::vector<void*> nodes, tags;
  for (int i = 0; i < kMixedElements; ++i) {
    TNode* node = TNode::create(segment);
    node->set_number(i);
    node->set_key(i % kMixedKeys);
    nodes.push_back(node);
    tags.push_back(TTag::create(segment, i, (i * 7) % kMixedKeys));
  }
  for (const mixed_collection& kind : kMixed) {
    os_collection& made =
        kind.list ? static_cast<os_collection&>(os_list::create(segment)) : os_set::create(segment);
    if (kind.indexed) {
      made.add_index(key_path_of(kind),
                     kind.ordered ? os_collection::ordered : os_collection::unordered);
    }
    const std::vector<void*>& elements = kind.of_tags ? tags : nodes;
    for (size_t i = 0; i < elements.size(); i += kind.every) {
      made.insert(elements[i]);
      if (kind.twice_every != 0 && i % kind.twice_every == 0) made.insert(elements[i]);
    }
    const os_typespec* type = kind.list ? os_list::get_os_typespec() : os_set::get_os_typespec();
    db->create_root(kind.root)->set_value(&made, type);
  }
  txn->commit();
  db->close();
}

// What the collections answer, by element number: their elements in order, each key's matches
// in order, the first and any one, the ordered walks, before and after keys change and elements
// leave (which reach every index an element is in through its memberships).
std::vector<int> mixed_answers(os_database* db) {
  std::vector<int> seen;
  const auto note = [&seen](const mixed_collection& kind, void* element) {
    if (element == nullptr) {
      seen.push_back(-1);
    } else {
      seen.push_back(kind.of_tags ? static_cast<TTag*>(element)->number
                                  : static_cast<TNode*>(element)->number());
    }
  };
  const auto collection = [db](const mixed_collection& kind) {
    return static_cast<os_collection*>(db->find_root(kind.root)->get_value());
  };
  const auto note_all = [&] {
    for (const mixed_collection& kind : kMixed) {
      os_collection* held = collection(kind);
      const os_index_path& path = key_path_of(kind);
      for (void* element : held->elements()) note(kind, element);
      for (int key = 0; key < kMixedKeys + 1; key += 3) {
        std::unique_ptr<os_collection> found(held->lookup(path, key));
        for (void* element : found->elements()) note(kind, element);
        note(kind, held->lookup_first(path, key));
        note(kind, held->lookup_any(path, key));
      }
      if (kind.ordered) {
        for (void* element : held->ordered_walk(path)) note(kind, element);
      }
    }
  };
  os_transaction* txn = os_transaction::begin();
  note_all();
  for (const mixed_collection& kind : kMixed) {
    std::vector<void*> elements = collection(kind)->elements();
    for (size_t i = 0; i < elements.size(); i += 11) {
      if (kind.of_tags) {
        static_cast<TTag*>(elements[i])->set_key(kMixedKeys);
      } else {
        static_cast<TNode*>(elements[i])->set_key(kMixedKeys);
      }
    }
    for (size_t i = 5; i < elements.size(); i += 13) collection(kind)->remove(elements[i]);
  }
  note_all();
  txn->abort();
  return seen;
}

// Collections of two unrelated classes, chunked and not, sets and lists, sharing elements
// within a class: whatever threads the open rebuilds them on, they answer as after an open on
// one.
TEST(SharedElementsTest, CollectionsRebuiltSideBySideAnswerAsThoseRebuiltInOrder) {
  expect_opens_answer_alike("mixed", build_mixed, mixed_answers, 8 * kMixedElements);
}

// Two chunked collections damaged each its own way: the open on several threads refuses with
// the damage of the one it rebuilds first in order, as the open on one does, and leaves nothing.
TEST(SharedElementsTest, TheFirstDamagedCollectionInOrderIsTheOneReported) {
  const std::string path = scratch_path("mixed-damage");
  ASSERT_EQ(run_in_child([&] { build_mixed(path); }), 0);
  const std::string chunks = "(SELECT id FROM types WHERE name='os_collection_chunk')";
  // The first chunk of the nodes' extent takes the elements of the tags' last one, which the
  // tags' extent then no longer holds.
  craft(path,
        "UPDATE objects SET image=(SELECT image FROM objects WHERE pid=(SELECT max(pid) FROM "
        "objects WHERE type=" +
            chunks + ")) WHERE pid=(SELECT min(pid) FROM objects WHERE type=" + chunks +
            ");DELETE FROM objects WHERE pid=(SELECT max(pid) FROM objects WHERE type=" + chunks +
            ");UPDATE objects SET checksum=object_checksum(pid, segment, type, size, "
            "count, image)");
  const std::vector<std::string> reports = answers_on_open_threads([&] {
    try {
      os_database::open(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const err_objectstore& e) {
      EXPECT_EQ(os_database::lookup(path.c_str()), nullptr);
      return std::string(e.get_report());
    }
    return std::string();
  });
  EXPECT_TRUE(reports[0].find("of elements of another class") != std::string::npos ||
              reports[0].find("a chunk that it does not hold") != std::string::npos)
      << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(reports[2], reports[0]);
}

}  // namespace
