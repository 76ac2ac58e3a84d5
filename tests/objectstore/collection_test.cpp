// Sets, lists, cursors, indexes, queries and collection images.
#include "objectstore/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "heap.h"
#include "image_context.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

namespace {

// An element class with two indexable members, kept the way persistent classes keep theirs:
// a setter of an indexed member brackets its store with break_link and make_link.
struct item {
  // The defaults give number 0 and a null name, so a bare item falls under key 0 of an index of
  // numbers and under the null text key of an index of names. The text is kept as a pointer and
  // not copied, so it must outlive the item.
  explicit item(int64_t n = 0, const char* text = nullptr) : number(n), name(text) {}

  // The store has to sit between the two calls: after break_link a lookup finds the element under
  // no key, and make_link files it under whatever number holds by then. A store outside the
  // bracket would tell no index of the change. Setting the value already held is allowed and
  // leaves the element findable as before.
  void set_number(int64_t value) {
    // Distance in bytes from the member to the backptr of the same object, positive because
    // backptr is declared after number.
    const ptrdiff_t offset =
        reinterpret_cast<const char*>(&backptr) - reinterpret_cast<const char*>(&number);
    backptr.break_link(&number, &number, offset);
    number = value;
    backptr.make_link(&number, &number, offset);
  }

  // Key of both number_path and value_path; once the item is in an index it may change only
  // through set_number or a hand-written bracket.
  int64_t number;
  // Key of name_path. It has no setter, so it must stay as constructed while the item is in an
  // index; null is a valid value with a key of its own.
  const char* name;
  // item has no destructor of its own, so leaving the indexes when an item is destroyed is the
  // work of this member's destructor. Being declared last it is destroyed first, while number and
  // name still exist.
  os_backptr backptr;
};

// Gives the key as a string whose byte order is the order of the numbers, which is what lets an
// ordered index on number_path walk in ascending value. The untyped pointer must be that of an
// item, as nothing checks it.
std::string number_key(const void* element) {
  return os_index_key::number(static_cast<const item*>(element)->number);
}

// A null name is passed on as it is: os_index_key::text gives it a key that sorts before that of
// the empty string, so f can be looked up too.
std::string name_key(const void* element) {
  return os_index_key::text(static_cast<const item*>(element)->name);
}

// Hands out the address of the member inside the element, not a copy, so that an index can
// register itself there and later hear of key changes and destruction.
os_backptr* backptr_of(void* element) {
  return &static_cast<item*>(element)->backptr;
}

// Returns the number itself instead of an encoded string; this return type is what makes
// value_path a path of numbers.
int64_t number_of(const void* element) {
  return static_cast<const item*>(element)->number;
}

// An image names an index by the element type and the path string given here, and reading looks
// the pair up again, so these objects must exist before such an image is read. The path strings
// must differ: number and value read the same member, yet one collection can hold an index on
// each.
const os_index_path number_path("item*", "number", number_key, backptr_of);
const os_index_path name_path("item*", "name", name_key, backptr_of);
// The same member as number_path, registered as a path of numbers.
const os_index_path value_path("item*", "value", number_of, backptr_of);

using elements = std::vector<void*>;

// Records every barrier call with what the collection at that address held then.
class barrier_log {
 public:
  // The observer captures this and goes into the one heap of the process, so a log must not be
  // copied or moved, and a second one alive at the same time would replace the first.
  barrier_log() {
    objectstore::the_heap().touch_observer = [this](const void* address) {
      // The announced address need not be that of the watched collection; it is read through this
      // pointer only when it equals watched, and otherwise an empty list is recorded.
      const auto* collection = static_cast<const os_collection*>(address);
      touched.emplace_back(address, watched == address ? collection->elements() : elements());
    };
  }
  // Without this the heap would go on calling a lambda whose captured log is gone, for instance
  // when a later test inserts an element.
  ~barrier_log() { objectstore::the_heap().touch_observer = nullptr; }

  // The collection whose contents are recorded with each call. While it is null, addresses alone
  // are of interest.
  const void* watched = nullptr;
  // In the order of the calls. Tests clear it just before the step they observe, because filling a
  // collection announces too.
  std::vector<std::pair<const void*, elements>> touched;
};

// Maps pointers to small identities and back.
class fake_context : public objectstore::image_context {
 public:
  // The first address gets 1, the next new one 2, and an address seen before keeps its number: &c,
  // &b, &c give 1, 2, 1. The number is computed before the insertion, hence the + 1, and 0 is not
  // given out.
  objectstore::stored_address identify(const void* address) override {
    auto known = ids_.emplace(address, ids_.size() + 1).first;
    addresses_[known->second] = const_cast<void*>(address);
    objectstore::stored_address where;
    where.pid = known->second;
    // Just pid is filled in; the other parts of the address stay as constructed, since locate
    // reads nothing else.
    return where;
  }
  // Ignores the type and the flag. An identity that this context did not give out makes at() throw
  // std::out_of_range, so an image with elements has to be read through the context that wrote it.
  void* locate(const objectstore::stored_address& where, const os_typespec*, bool) override {
    return addresses_.at(where.pid);
  }
  os_database* home() override { return nullptr; }

 private:
  // Forward map, and the source of new identities through its size; entries are not erased, so a
  // number is not reused.
  std::map<const void*, uint64_t> ids_;
  // Reverse of ids_, written in the same call of identify so that the two agree.
  std::map<uint64_t, void*> addresses_;
};

// A reproducible sequence of numbers, each below the bound asked for.
class draws {
 public:
  // The same seed gives the same sequence, so a failing step of a random test fails again at the
  // same step.
  explicit draws(uint64_t seed) : state_(seed) {}
  // A linear congruential generator: the unsigned product wraps modulo 2^64, as the method needs.
  // The low bits of such a state repeat with short periods, so the shift keeps the upper 31. below
  // must not be 0, which would divide by zero, and must stay within 2^31 for every value to be
  // reachable.
  uint64_t operator()(uint64_t below) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (state_ >> 33) % below;
  }

 private:
  uint64_t state_;
};

// Gives each test six fresh items and a barrier log that is already listening, so changes to the
// items' numbers do not carry over from one test to the next.
class CollectionTest : public ::testing::Test {
 protected:
  // Goes through insert one element at a time, so duplicates and nulls in the list meet the
  // collection's own rules.
  void fill(os_collection& collection, const elements& with) {
    for (void* element : with) collection.insert(element);
  }
  elements matches(const os_collection& collection, const os_index_path& path,
                   const std::string& key) {
    // lookup returns a new collection that the caller owns; the pointer frees it once its elements
    // have been copied out.
    std::unique_ptr<os_collection> found(collection.lookup(path, key));
    return found->elements();
  }

  // a, c and e share the number 3 so that equal keys can be told apart by insertion order.
  // Ascending order is f (-5), b (1), d (2), then the three at 3; f is also the one without a
  // name.
  item a{3, "ant"}, b{1, "bee"}, c{3, "cat"}, d{2, "dog"}, e{3, "eel"}, f{-5, nullptr};
  // Declared last and so destroyed first. Collections local to a test body are gone by then, so
  // their destructors still reach a live log.
  barrier_log barrier;
};

// Five insertions leave three members: the second &c finds itself held and does not move, and null
// is dropped without an error.
TEST_F(CollectionTest, SetHoldsEachElementOnceInInsertionOrderAndNoNull) {
  os_set set;
  fill(set, {&c, &a, &c, nullptr, &b});
  EXPECT_EQ(set.elements(), (elements{&c, &a, &b}));
  EXPECT_EQ(set.count(&c), 1u);
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_EQ(set.cardinality(), 3u);
}

TEST_F(CollectionTest, ListKeepsDuplicatesAndNullOnlyWhenAllowed) {
  struct {
    uint32_t behavior;
    elements expected;
    uint32_t nulls;
  } cases[] = {
      {0, {&a, &b, &a}, 0},
      {os_collection::allow_nulls, {&a, nullptr, &b, &a}, 1},
  };
  for (const auto& when : cases) {
    // The same four insertions run under both behaviours. Without allow_nulls the null is skipped
    // and the rest close up, giving three elements; with it the null takes the second position and
    // is counted like any other.
    os_list list(when.behavior);
    fill(list, {&a, nullptr, &b, &a});
    EXPECT_EQ(list.elements(), when.expected);
    EXPECT_EQ(list.count(&a), 2u);
    EXPECT_EQ(list.count(nullptr), when.nulls);
    EXPECT_EQ(list.contains(nullptr), when.nulls > 0);
  }
}

// A large collection's table of members keeps a little of each element's hash beside its count,
// in bits that a count needs only past 16,777,215 occurrences of one element: the element that
// goes past them gives those bits back to the counts, and every member keeps its count.
TEST_F(CollectionTest, AnElementHeldMoreThanSixteenMillionTimesKeepsItsCountAndTheOthersTheirs) {
  // 16,777,217, two past the limit of 16,777,215, so that the count is still beyond it after one
  // removal.
  constexpr uint32_t kOften = (uint32_t{1} << 24) + 1;
  os_list list;
  // b and c are members before the count of a crosses the limit and d joins after it, so the
  // checks cover entries made on both sides of the change.
  fill(list, {&b, &c});
  for (uint32_t i = 0; i < kOften; ++i) list.insert(&a);
  fill(list, {&d});
  EXPECT_EQ(list.count(&a), kOften);
  EXPECT_EQ(list.count(&b), 1u);
  EXPECT_EQ(list.count(&d), 1u);
  // An element that was not inserted must still miss once the hash bits no longer help to tell
  // entries apart.
  EXPECT_FALSE(list.contains(&e));
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(list.count(&a), kOften - 1);
  EXPECT_TRUE(list.remove(&c));
  EXPECT_FALSE(list.contains(&c));
  // Two elements, kOften times a, and d make kOften + 3; the removals of one a and of c leave
  // kOften + 1.
  EXPECT_EQ(list.cardinality(), kOften + 1);
}

TEST_F(CollectionTest, RemoveTakesTheFirstOccurrenceAndIgnoresNonMembers) {
  os_list list;
  fill(list, {&a, &b, &a});
  // The list goes from a, b, a to b, a: the occurrence at position 0 leaves, and a is still a
  // member, now at position 1.
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(list.elements(), (elements{&b, &a}));
  EXPECT_TRUE(list.contains(&a));
  EXPECT_EQ(list.position_of(&a), 1);
  EXPECT_FALSE(list.remove(&c));
  EXPECT_TRUE(list.remove(&a));
  EXPECT_FALSE(list.contains(&a));
  // A count that has reached zero must answer false, as for an element that was not inserted at
  // all.
  EXPECT_FALSE(list.remove(&a));
  EXPECT_EQ(list.elements(), (elements{&b}));
}

TEST_F(CollectionTest, FirstLastAndPick) {
  os_set set;
  EXPECT_EQ(set.first(), nullptr);
  EXPECT_EQ(set.last(), nullptr);
  // first and last answer null on an empty collection, but pick throws, so a caller of pick needs
  // no null check.
  EXPECT_THROW(set.pick(), err_coll_empty);
  fill(set, {&a, &b, &c});
  // Taking both ends away leaves b alone, so first and last have to pass what was removed on
  // either side.
  set.remove(&a);
  set.remove(&c);
  EXPECT_EQ(set.first(), &b);
  EXPECT_EQ(set.last(), &b);
  EXPECT_EQ(set.pick(), &b);
}

TEST_F(CollectionTest, CursorWalksBothWaysAndStartsAtAnElement) {
  os_set set;
  fill(set, {&a, &b, &c, &d});
  os_cursor cursor(set);
  elements forward, backward;
  // The loop ends on more(), not on a null element, because a list may hold nulls. more() tells
  // about the position that first() or next() has just reached.
  for (void* at = cursor.first(); cursor.more(); at = cursor.next()) forward.push_back(at);
  for (void* at = cursor.last(); cursor.more(); at = cursor.previous()) backward.push_back(at);
  EXPECT_EQ(forward, (elements{&a, &b, &c, &d}));
  EXPECT_EQ(backward, (elements{&d, &c, &b, &a}));

  // A cursor built on a member starts there, skipping a and b; next() past the last element
  // answers null and leaves more() false.
  os_cursor at_c(set, &c);
  EXPECT_EQ(at_c.retrieve(), &c);
  EXPECT_EQ(at_c.next(), &d);
  EXPECT_EQ(at_c.next(), nullptr);
  EXPECT_FALSE(at_c.more());
  // e is not in the set, so a cursor asked to start at it is invalid instead of starting somewhere
  // else.
  EXPECT_FALSE(os_cursor(set, &e).valid());
}

TEST_F(CollectionTest, CursorSkipsRemovedAndReachesAddedElements) {
  os_set set;
  fill(set, {&a, &b, &c, &d, &e});
  elements visited;
  {
    // The inner scope ends the cursor before the set is filled again below, as an open cursor
    // keeps the holes of removed elements.
    os_cursor cursor(set);
    for (void* at = cursor.first(); cursor.more(); at = cursor.next()) {
      visited.push_back(at);
      set.remove(at);
      // The cursor stands on the hole of the element just removed: there is nothing to retrieve,
      // yet next() still finds the way on from it.
      EXPECT_EQ(cursor.retrieve(), nullptr);
      if (at == &b) {
        // At b, the element ahead is taken out and f is put at the end. The walk then passes the
        // hole of c, and goes on to d, e and f, which was not there when it started.
        set.remove(&c);
        set.insert(&f);
      }
    }
  }
  EXPECT_EQ(visited, (elements{&a, &b, &d, &e, &f}));
  EXPECT_TRUE(set.empty());
  // With the cursor gone the holes are squeezed out; positions still count live elements.
  fill(set, {&a, &b});
  // The refilled set counts from 0 again, so b is at 1 however many holes the removals left before
  // it.
  EXPECT_EQ(set.retrieve(1), &b);
  EXPECT_EQ(set.position_of(&b), 1);
}

TEST_F(CollectionTest, CursorFollowsItsElementAcrossInsertionsAndClear) {
  os_list list;
  fill(list, {&a, &b, &c});
  os_cursor cursor(list, &b);
  list.insert_first(&d);
  // After insert_first the list is d, a, b, c; position 2 is b, so e lands before it. The cursor
  // was at position 1 and its element is now at 3: it follows the element, not the number.
  list.insert_before(&e, 2);
  EXPECT_EQ(list.elements(), (elements{&d, &a, &e, &b, &c}));
  EXPECT_EQ(cursor.retrieve(), &b);
  EXPECT_EQ(cursor.next(), &c);
  // clear leaves the cursor usable but with nothing ahead: its calls answer null and do not throw.
  list.clear();
  EXPECT_EQ(cursor.retrieve(), nullptr);
  EXPECT_EQ(cursor.next(), nullptr);
  EXPECT_FALSE(cursor.more());
}

TEST_F(CollectionTest, CursorOutlivingItsCollectionIsInvalid) {
  auto list = std::make_unique<os_list>();
  list->insert(&a);
  os_cursor cursor(*list);
  // The list goes while the cursor still refers to it. The cursor must learn of that, as otherwise
  // first() would read freed memory.
  list.reset();
  EXPECT_FALSE(cursor.valid());
  EXPECT_EQ(cursor.first(), nullptr);
}

TEST_F(CollectionTest, PositionalListOperations) {
  struct {
    const char* name;
    std::function<void(os_collection&)> change;
    elements expected;
  } cases[] = {
      {"insert_first", [&](os_collection& l) { l.insert_first(&d); }, {&d, &a, &b, &c}},
      {"insert_before", [&](os_collection& l) { l.insert_before(&d, 1); }, {&a, &d, &b, &c}},
      {"insert_before_end", [&](os_collection& l) { l.insert_before(&d, 3); }, {&a, &b, &c, &d}},
      {"replace_at", [&](os_collection& l) { l.replace_at(&d, 1); }, {&a, &d, &c}},
      {"replace_at_duplicate", [&](os_collection& l) { l.replace_at(&a, 2); }, {&a, &b, &a}},
      {"remove_at", [&](os_collection& l) { l.remove_at(0); }, {&b, &c}},
      {"remove_at_last", [&](os_collection& l) { l.remove_at(2); }, {&a, &b}},
  };
  // Each change starts from a new list a, b, c. Inserting before position 3, the size, appends;
  // replacing position 2 with a leaves a twice, which a list allows.
  for (const auto& when : cases) {
    SCOPED_TRACE(when.name);
    os_list list;
    fill(list, {&a, &b, &c});
    when.change(list);
    EXPECT_EQ(list.elements(), when.expected);
    // retrieve is checked beside elements() because it finds an element by its position, a
    // different way to the same order.
    for (uint32_t at = 0; at < when.expected.size(); ++at) {
      EXPECT_EQ(list.retrieve(at), when.expected[at]);
    }
  }
}

// A few slots are read for membership, more are kept in a table: every change of a list that
// grows past the boundary and shrinks below it again answers as a plain vector of its elements.
TEST_F(CollectionTest, ListAnswersAsItsElementsAcrossTheTableBoundary) {
  // The pool has its full size from the start and does not grow, so the addresses stored in the
  // list stay valid.
  std::vector<item> pool(12, item{0, "x"});
  os_list list;
  elements model;
  draws next(7);
  for (int step = 0; step < 3000; ++step) {
    void* element = &pool[next(pool.size())];
    // Grows while it is small and shrinks while it is large, crossing the boundary often.
    const bool grow = model.size() < (step / 200 % 2 == 0 ? 14 : 4);
    // Draws 0 to 3 while growing and 4 to 7 otherwise. Of the first four, two append, one inserts
    // at a position and one replaces; of the last four, one replaces and three remove.
    switch (next(4) + (grow ? 0 : 4)) {
      case 0:
      case 1:
        list.insert(element);
        model.push_back(element);
        break;
      case 2: {
        // One more than the size, so that the end is a possible position as well, also for an
        // empty list.
        const uint32_t position = static_cast<uint32_t>(next(model.size() + 1));
        if (position == model.size()) {
          list.insert(element);
        } else {
          list.insert_before(element, position);
        }
        model.insert(model.begin() + position, element);
        break;
      }
      case 3:
      case 4:
        // Replacing needs an existing position, and a draw below 0 elements would divide by zero.
        if (model.empty()) break;
        {
          const uint32_t position = static_cast<uint32_t>(next(model.size()));
          list.replace_at(element, position);
          model[position] = element;
        }
        break;
      default: {
        // std::find stops at the first match, the same occurrence that remove takes out, so the
        // model stays equal even with duplicates.
        auto found = std::find(model.begin(), model.end(), element);
        EXPECT_EQ(list.remove(element), found != model.end());
        if (found != model.end()) model.erase(found);
      }
    }
    // An assertion instead of an expectation: after the first difference the later steps would
    // compare two unrelated sequences.
    ASSERT_EQ(list.elements(), model) << "step " << step;
    // Every pool item is asked for, members or not, so stale table entries show up as a count
    // above 0 or a position other than -1.
    for (item& each : pool) {
      const auto first = std::find(model.begin(), model.end(), &each);
      ASSERT_EQ(list.count(&each), std::count(model.begin(), model.end(), &each));
      ASSERT_EQ(list.position_of(&each), first == model.end() ? -1 : first - model.begin());
    }
  }
}

// A set past a few elements finds its members in a table that grows as it fills: an insertion
// looks the element up once, for the question and for the place of its entry, at every size,
// with removals leaving holes, and an element held already changes nothing.
TEST_F(CollectionTest, SetAnswersAsItsElementsAcrossTheTableAndItsGrowth) {
  std::vector<item> pool(300, item{0, "x"});
  os_set set;
  elements model;
  draws next(11);
  for (int step = 0; step < 4000; ++step) {
    // The first 2000 steps draw from all 300 items and make the table grow. The later ones draw
    // from 40, so the same few elements leave and come back many times while the others stay in
    // the table.
    void* element = &pool[next(step < 2000 ? pool.size() : 40)];
    // Looked up in the model before the change, because it predicts what the set has to answer and
    // whether it announces anything.
    const auto found = std::find(model.begin(), model.end(), element);
    if (next(4) != 0) {
      // Three steps in four insert. Cleared first, the log then shows a call exactly when the
      // element was new: inserting a member must not announce a change.
      barrier.touched.clear();
      set.insert(element);
      EXPECT_EQ(barrier.touched.empty(), found != model.end()) << "step " << step;
      if (found == model.end()) model.push_back(element);
    } else {
      EXPECT_EQ(set.remove(element), found != model.end());
      if (found != model.end()) model.erase(found);
    }
    ASSERT_EQ(set.elements(), model) << "step " << step;
  }
  for (item& each : pool) {
    const auto first = std::find(model.begin(), model.end(), &each);
    // A set counts 0 or 1. The loop runs over the whole pool, so items removed long ago are asked
    // for too.
    EXPECT_EQ(set.count(&each), first == model.end() ? 0u : 1u);
    EXPECT_EQ(set.position_of(&each), first == model.end() ? -1 : first - model.begin());
  }
}

// A collection of one or two elements holds them in place of its slot storage: every change
// across that size and back keeps the order an array would.
TEST_F(CollectionTest, PositionalChangesKeepOrderAtEverySmallSize) {
  item* const pool[] = {&a, &b, &c, &d, &e};
  // Sizes 0 to 4 lie on both sides of the two-element form, and every position from the front to
  // the end is tried at each size.
  for (size_t size = 0; size <= 4; ++size) {
    for (uint32_t at = 0; at <= size; ++at) {
      SCOPED_TRACE(testing::Message() << size << " elements, position " << at);
      os_list list;
      elements model;
      for (size_t i = 0; i < size; ++i) {
        list.insert(pool[i]);
        model.push_back(pool[i]);
      }
      list.insert_before(&f, at);
      model.insert(model.begin() + at, &f);
      EXPECT_EQ(list.elements(), model);
      // Removes the element after f, wrapping round to the front. With a, b and f at 1 the list is
      // a, f, b and position 2 goes; with f at 2 it is a, b, f and (2 + 1) % 3 takes position 0.
      list.remove_at(size == 0 ? 0 : (at + 1) % (size + 1));
      model.erase(model.begin() + (size == 0 ? 0 : (at + 1) % (size + 1)));
      EXPECT_EQ(list.elements(), model);
      for (uint32_t position = 0; position < model.size(); ++position) {
        EXPECT_EQ(list.retrieve(position), model[position]);
      }
      // One context both writes and reads, so each identity in the image leads back to the same
      // element.
      fake_context context;
      std::string image;
      os_image_writer out(&context, &image);
      list.write_image(out);
      os_list copy;
      // The copy holds an element before it is read, so the comparison also shows that reading
      // replaces the old contents and does not add to them.
      copy.insert(&f);
      os_image_reader in(&context, image.data(), image.size());
      copy.read_image(in);
      EXPECT_EQ(copy.elements(), model);
    }
  }
}

TEST_F(CollectionTest, PositionsCountOnlyLiveElements) {
  os_list list;
  fill(list, {&a, &b, &c, &d});
  // Leaves a, c, d, so c moves up to position 1 and d to 2 whether or not the storage still has a
  // hole where b was.
  list.remove(&b);
  EXPECT_EQ(list.retrieve(1), &c);
  EXPECT_EQ(list.position_of(&d), 2);
  EXPECT_EQ(list.position_of(&b), -1);
  // a, c, d becomes a, e, c, d, and replacing position 3 then gives a, e, c, f.
  list.insert_before(&e, 1);
  list.replace_at(&f, 3);
  EXPECT_EQ(list.elements(), (elements{&a, &e, &c, &f}));
  // With four elements, 4 is past the end for reading, replacing and removing. insert_before
  // accepts 4 as the end, so its first bad position is 5.
  EXPECT_THROW(list.retrieve(4), err_objectstore);
  EXPECT_THROW(list.replace_at(&b, 4), err_objectstore);
  EXPECT_THROW(list.remove_at(4), err_objectstore);
  EXPECT_THROW(list.insert_before(&b, 5), err_objectstore);
}

TEST_F(CollectionTest, SetPositionalInsertsKeepElementsOnce) {
  os_set set;
  fill(set, {&a, &b});
  // b is held already, so it is not moved to the front. The replacement that follows would put b
  // in twice and so leaves a where it is; only c, which is new, goes in.
  set.insert_first(&b);
  set.replace_at(&b, 0);
  set.insert_before(&c, 1);
  EXPECT_EQ(set.elements(), (elements{&a, &c, &b}));
}

TEST_F(CollectionTest, AlgebraKeepsTheLeftOrderAndAppendsInTheRightOrder) {
  using change = std::function<void(os_collection&, const os_collection&)>;
  // list picks the class of both operands. The cases named self_ apply the operation to the left
  // side alone, where source and target are the same object: a loop that changes what it is
  // reading would lose or repeat elements there.
  struct {
    const char* name;
    bool list;
    elements left, right;
    // Union adds a missing element once, even if the right side holds it twice: a, b with c, c, a
    // gives a, b, c. Intersection and difference decide by membership and keep or drop all
    // occurrences alike.
    change apply;
    elements expected;
  } cases[] = {
      {"union",
       false,
       {&a, &b, &c},
       {&d, &b, &e},
       [](auto& l, auto& r) { l |= r; },
       {&a, &b, &c, &d, &e}},
      {"intersection",
       false,
       {&a, &b, &c, &d},
       {&d, &b, &e},
       [](auto& l, auto& r) { l &= r; },
       {&b, &d}},
      {"difference",
       false,
       {&a, &b, &c, &d},
       {&d, &b, &e},
       [](auto& l, auto& r) { l -= r; },
       {&a, &c}},
      {"assign", false, {&a, &b}, {&c, &a}, [](auto& l, auto& r) { l.assign(r); }, {&c, &a}},
      {"list_union", true, {&a, &b}, {&c, &c, &a}, [](auto& l, auto& r) { l |= r; }, {&a, &b, &c}},
      {"list_intersection", true, {&a, &b, &a}, {&a}, [](auto& l, auto& r) { l &= r; }, {&a, &a}},
      {"list_difference", true, {&a, &b, &a}, {&a}, [](auto& l, auto& r) { l -= r; }, {&b}},
      {"self_union", false, {&a, &b}, {}, [](auto& l, auto&) { l |= std::as_const(l); }, {&a, &b}},
      {"self_intersection",
       false,
       {&a, &b},
       {},
       [](auto& l, auto&) { l &= std::as_const(l); },
       {&a, &b}},
      {"self_difference", false, {&a, &b}, {}, [](auto& l, auto&) { l -= std::as_const(l); }, {}},
      {"self_assign", false, {&a, &b}, {}, [](auto& l, auto&) { l.assign(l); }, {&a, &b}},
  };
  for (const auto& when : cases) {
    SCOPED_TRACE(when.name);
    std::unique_ptr<os_collection> left, right;
    // The cast gives the two arms of the conditional a common type, as os_list and os_set pointers
    // do not convert to each other.
    left.reset(when.list ? static_cast<os_collection*>(new os_list) : new os_set);
    right.reset(when.list ? static_cast<os_collection*>(new os_list) : new os_set);
    fill(*left, when.left);
    fill(*right, when.right);
    when.apply(*left, *right);
    EXPECT_EQ(left->elements(), when.expected);
  }
}

TEST_F(CollectionTest, QueriesAnswerInInsertionOrder) {
  static const os_coll_query& above = os_coll_query::create(
      "item*", "number > (long)floor", [](const void* element, const void* bound) {
        // bound is the pointer handed to query, here the address of floor, so the value is read
        // anew each time the query runs.
        return static_cast<const item*>(element)->number > *static_cast<const int64_t*>(bound);
      });
  os_set set;
  fill(set, {&c, &b, &a, &d});
  int64_t floor = 1;
  std::unique_ptr<os_collection> found(set.query(above, &floor));
  // With a floor of 1 only b, whose number is 1, falls out; the others come in the order they were
  // inserted, not by number.
  EXPECT_EQ(found->elements(), (elements{&c, &a, &d}));
  EXPECT_EQ(set.query_pick(above, &floor), &c);
  // No number is above 3. Picking then throws, while the full query answers with an empty
  // collection that the caller still has to free.
  floor = 3;
  EXPECT_THROW(set.query_pick(above, &floor), err_coll_empty);
  EXPECT_TRUE(std::unique_ptr<os_collection>(set.query(above, &floor))->empty());
  EXPECT_EQ(above.text(), "number > (long)floor");
}

// The in-place scan of query_first must pass over the holes that an open cursor keeps and
// over nulls, and answer the first match in insertion order.
TEST_F(CollectionTest, QueryFirstSkipsHolesAndNulls) {
  static const os_coll_query& numbered =
      os_coll_query::create("item*", "number==(long)n", [](const void* element, const void* bound) {
        // Reads the element without a null check, so the scan itself has to keep nulls away from
        // the predicate.
        return static_cast<const item*>(element)->number == *static_cast<const int64_t*>(bound);
      });
  os_list list(os_collection::allow_nulls);
  fill(list, {nullptr, &c, &b, &a});
  int64_t three = 3;
  EXPECT_EQ(list.query_first(numbered, &three), &c);
  // While this cursor is open, removing c leaves a hole in the slots; the next scan has to step
  // over it, and over the null at the front, to reach a.
  os_cursor cursor(list);
  list.remove(&c);
  EXPECT_EQ(list.query_first(numbered, &three), &a);
  EXPECT_EQ(list.query_pick(numbered, &three), &a);
  int64_t nine = 9;
  // No match is null from query_first and an exception from query_pick.
  EXPECT_EQ(list.query_first(numbered, &nine), nullptr);
  EXPECT_THROW(list.query_pick(numbered, &nine), err_coll_empty);
  EXPECT_EQ(os_set().query_first(numbered, &three), nullptr);
}

TEST_F(CollectionTest, LookupQueryUsesTheIndexAndItsFilter) {
  static const os_coll_query& named_like_c =
      os_coll_query::create_lookup("item*", "number==(long)n && name[0]=='c'", number_path,
                                   [](const void* element, const void*) {
                                     // The filter sees just the elements already found under the
                                     // key, and its second argument goes unused.
                                     return static_cast<const item*>(element)->name[0] == 'c';
                                   });
  static const os_coll_query& numbered =
      os_coll_query::create_lookup("item*", "number==(long)n", number_path);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    os_set set;
    // Added before the fill, so insertion and index go together; both rounds have to give the same
    // answers.
    if (indexed) set.add_index(number_path);
    fill(set, {&e, &c, &a, &b});
    // A lookup query takes the address of an encoded key, not of a plain number, because its path
    // has string keys.
    const std::string three = os_index_key::number(3);
    EXPECT_EQ(std::unique_ptr<os_collection>(set.query(numbered, &three))->elements(),
              (elements{&e, &c, &a}));
    // e, c and a share the key 3, and e comes first but its name starts with another letter; the
    // filter passes over it to c.
    EXPECT_EQ(set.query_pick(named_like_c, &three), &c);
    const std::string two = os_index_key::number(2);
    EXPECT_THROW(set.query_pick(numbered, &two), err_coll_empty);
  }
}

TEST_F(CollectionTest, LookupGivesTheSameAnswerWithAndWithoutAnIndex) {
  // The last key is no encoded number: those have eight bytes and this text has nine. A path of
  // numbers must answer it with nothing instead of failing.
  const struct {
    const os_index_path& path;
    std::string key;
    elements expected;
  } keys[] = {
      {number_path, os_index_key::number(3), {&e, &c, &a}},
      {number_path, os_index_key::number(1), {&b}},
      {number_path, os_index_key::number(9), {}},
      {name_path, os_index_key::text("cat"), {&c}},
      {name_path, os_index_key::text(nullptr), {&f}},
      {value_path, os_index_key::number(3), {&e, &c, &a}},
      {value_path, os_index_key::number(-5), {&f}},
      {value_path, os_index_key::number(9), {}},
      {value_path, "no number", {}},
  };
  // Past a few elements a lookup builds the index; before, it reads the elements.
  std::vector<item> padding;
  // Numbers from 100 up and the name pad match none of the keys asked for, so padding changes the
  // way of the lookup but not its answer. The vector is full before addresses are taken from it,
  // since growing would move the items.
  for (uint32_t i = 0; i < os_collection::kScannedUpTo; ++i) padding.emplace_back(100 + i, "pad");
  // Stands for a list without indexes and is not passed to add_index.
  const int no_index = -1;
  for (int options : {no_index, int(os_collection::unordered), int(os_collection::ordered)}) {
    for (bool padded : {false, true}) {
      SCOPED_TRACE(options);
      SCOPED_TRACE(padded);
      os_list list;
      if (options != no_index) {
        list.add_index(number_path, options);
        list.add_index(name_path, options);
        list.add_index(value_path, options);
      }
      // c goes in twice, yet the expected answers name it once: a lookup gives each element at its
      // first occurrence.
      fill(list, {&e, &c, &b, &a, &c, &d, &f});
      if (padded) {
        for (item& pad : padding) list.insert(&pad);
      }
      for (const auto& when : keys) {
        SCOPED_TRACE(when.path.path() + " " + when.key);
        EXPECT_EQ(matches(list, when.path, when.key), when.expected);
        // The first element of the full answer, so the shortcut has to respect insertion order
        // too.
        EXPECT_EQ(list.lookup_first(when.path, when.key),
                  when.expected.empty() ? nullptr : when.expected.front());
      }
      // A number asks what its encoded key asks, on a path of numbers or not.
      for (int64_t number : {int64_t{3}, int64_t{-5}, int64_t{9}}) {
        for (const os_index_path* path : {&number_path, &value_path}) {
          EXPECT_EQ(std::unique_ptr<os_collection>(list.lookup(*path, number))->elements(),
                    matches(list, *path, os_index_key::number(number)));
          EXPECT_EQ(list.lookup_first(*path, number),
                    list.lookup_first(*path, os_index_key::number(number)));
          // Any one of the matches, or null without one.
          const elements found = matches(list, *path, os_index_key::number(number));
          void* any = list.lookup_any(*path, number);
          EXPECT_EQ(any == nullptr, found.empty());
          if (any != nullptr) {
            // lookup_any may choose freely, so the test asks for membership in the full answer and
            // not for a certain element.
            EXPECT_NE(std::find(found.begin(), found.end(), any), found.end());
          }
        }
      }
    }
  }
}

// An index of numbers keeps a key's only element in its hash slot, and the element's slot the
// key: both must follow every change of the keys' elements, also of elements in two indexes
// and of elements destroyed while in them. Each step is checked against a scan of the elements.
TEST_F(CollectionTest, IndexOfNumbersFollowsEveryChangeOfItsKeys) {
  constexpr int kItems = 300;
  constexpr int kKeys = 150;
  std::vector<std::unique_ptr<item>> items;
  // 300 items over 150 keys: items i and i + 150 start under the same key, so keys with one
  // element and with several both occur.
  for (int i = 0; i < kItems; ++i) items.push_back(std::make_unique<item>(i % kKeys));
  os_list lists[2];
  // Indexing elements that are there sizes the table to them, not to a power of two.
  for (int i = 0; i < kItems / 3; ++i) lists[0].insert(items[i].get());
  for (os_list& list : lists) list.add_index(value_path);
  uint64_t random = 12345;
  auto next = [&random](uint64_t below) {
    random = random * 6364136223846793005ull + 1442695040888963407ull;
    return (random >> 33) % below;
  };
  for (int step = 0; step < 4000; ++step) {
    std::unique_ptr<item>& chosen = items[next(kItems)];
    os_list& list = lists[next(2)];
    // Of seven draws, two insert, two remove, one destroys and replaces the item, and two change
    // its key.
    switch (next(7)) {
      case 0:
      case 1:
        list.insert(chosen.get());
        break;
      case 2:
      case 3:
        list.remove(chosen.get());
        break;
      case 4: {
        // Destroyed while in the lists: it leaves the indexes, then the lists let it go.
        void* gone = chosen.get();
        // The new item is made before the old one is deleted, so it cannot get the old address.
        // gone is from here on an address to compare and must not be read through.
        chosen = std::make_unique<item>(static_cast<int64_t>(next(kKeys)));
        for (os_list& each : lists) {
          // A list may hold the item several times, so removal repeats until it answers false. An
          // occurrence left behind would be read by the scan below after its memory is freed.
          while (each.remove(gone)) {
          }
        }
        break;
      }
      default:
        // The key drawn may be the one the item has already, which covers the unchanged key as
        // well.
        chosen->set_number(static_cast<int64_t>(next(kKeys)));
    }
    // The full comparison asks for 150 keys in both lists, so it runs at every fiftieth step,
    // starting with step 0.
    if (step % 50 != 0) continue;
    for (const os_list& checked : lists) {
      for (int64_t key = 0; key < kKeys; ++key) {
        elements expected;
        for (void* element : checked.elements()) {
          // Leaves out repeats, as a list can hold an element more than once but a lookup names it
          // once, where it first occurs.
          if (static_cast<item*>(element)->number == key &&
              std::find(expected.begin(), expected.end(), element) == expected.end()) {
            expected.push_back(element);
          }
        }
        ASSERT_EQ(std::unique_ptr<os_collection>(checked.lookup(value_path, key))->elements(),
                  expected)
            << "step " << step << " key " << key;
        ASSERT_EQ(checked.lookup_first(value_path, key), expected.empty() ? nullptr : expected[0]);
        void* any = checked.lookup_any(value_path, key);
        ASSERT_EQ(any == nullptr, expected.empty());
        ASSERT_TRUE(any == nullptr ||
                    std::find(expected.begin(), expected.end(), any) != expected.end());
      }
    }
  }
}

// New elements join under 0, an identity not given yet, and then take their own key, as the
// persistent classes make them: 0 answers for exactly the elements that hold it, none, one or
// several, and the index's storage stays counted right while 0 holds none.
TEST_F(CollectionTest, ElementsPassingThroughTheKeyZeroLeaveItAsTheyFoundIt) {
  constexpr int kItems = 200;
  std::vector<std::unique_ptr<item>> items;
  os_set set;
  set.add_index(value_path);
  // Twenty elements under 1001 to 1020 go in first, so the key 0 appears in an index that already
  // has other keys.
  for (int i = 1; i <= 20; ++i) {
    items.push_back(std::make_unique<item>(1000 + i));
    set.insert(items.back().get());
  }
  // Model of the elements under 0 in insertion order. Elements leave at its back, so the order of
  // the rest does not change.
  std::vector<void*> at_zero;
  for (int i = 0; i < kItems; ++i) {
    // The vector may grow, but that moves the owning pointers and not the items, so the addresses
    // in the set stay valid.
    items.push_back(std::make_unique<item>(0));
    item* made = items.back().get();
    set.insert(made);
    at_zero.push_back(made);
    ASSERT_EQ(set.lookup_first(value_path, 0), at_zero.front()) << i;
    // Every third stays at 0 a while, and two at 0 leave at once now and then.
    if (i % 3 == 0) continue;
    // The size shrinks while left rises, so about half of them leave. At i = 7 the model holds the
    // items of 0, 3, 6 and 7: left 0 is below 4 and left 1 below 3, but 2 is not below 2, so two
    // go and two stay.
    for (size_t left = 0; left < (i % 7 == 0 ? at_zero.size() : 1); ++left) {
      item* leaving = static_cast<item*>(at_zero.back());
      at_zero.pop_back();
      // Each round has its own ten numbers from 2010 up, away from 1001 to 1020, so the departing
      // element is alone under its new key and the lookup must give exactly it.
      leaving->set_number(2000 + i * 10 + static_cast<int>(left));
      ASSERT_EQ(set.lookup_first(value_path, leaving->number), leaving) << i;
    }
    ASSERT_EQ(set.lookup_first(value_path, 0), at_zero.empty() ? nullptr : at_zero.front()) << i;
    ASSERT_EQ(set.lookup_any(value_path, 0) == nullptr, at_zero.empty()) << i;
    ASSERT_EQ(std::unique_ptr<os_collection>(set.lookup(value_path, 0))->elements(), at_zero) << i;
  }
  // Empties the key 0 for good and gathers the rest under 5, so 0 must now answer null although
  // many elements have passed through it.
  for (void* element : at_zero) static_cast<item*>(element)->set_number(5);
  EXPECT_EQ(set.lookup_first(value_path, 0), nullptr);
  EXPECT_EQ(set.lookup_any(value_path, 0), nullptr);
  // A set of 220 elements needs far less than this megabyte, so a wrong count of the keys would
  // show in the size.
  EXPECT_LT(set.bytes_used(), size_t{1} << 20) << "no key is counted that holds no element";
  for (auto& made : items) set.remove(made.get());
  EXPECT_EQ(set.lookup_first(value_path, 5), nullptr);
}

TEST_F(CollectionTest, OrderedWalkGivesAscendingKeysAndEqualKeysInInsertionOrder) {
  for (const os_index_path* path : {&number_path, &value_path}) {
    SCOPED_TRACE(path->path());
    os_set set;
    set.add_index(*path, os_collection::ordered);
    set.add_index(name_path);
    fill(set, {&e, &a, &d, &f, &b, &c});
    // The numbers ascend as -5, 1, 2, 3; the three at 3 come as e, a, c, the order of the fill.
    EXPECT_EQ(set.ordered_walk(*path), (elements{&f, &b, &d, &e, &a, &c}));
    // The name index was added with the default options and is not ordered, so a walk over it
    // throws. A dropped index does the same below.
    EXPECT_THROW(set.ordered_walk(name_path), err_objectstore);
    set.drop_index(*path);
    EXPECT_FALSE(set.has_index(*path));
    EXPECT_THROW(set.ordered_walk(*path), err_objectstore);
  }
}

TEST_F(CollectionTest, KeyChangeBracketedByTheBackptrMovesTheElement) {
  os_set first, second;
  first.add_index(number_path, os_collection::ordered);
  second.add_index(number_path);
  // a is in both collections, so one change of its number has to reach two indexes, one ordered
  // and one not.
  fill(first, {&a, &b, &d});
  fill(second, {&a, &c});
  // Forgets the announcements of the fills, so that the empty log below speaks of set_number
  // alone.
  barrier.touched.clear();
  a.set_number(7);
  EXPECT_TRUE(barrier.touched.empty()) << "index upkeep is derived state";
  for (const os_collection* in : {&first, &second}) {
    EXPECT_EQ(matches(*in, number_path, os_index_key::number(3)),
              in == &first ? elements{} : elements{&c});
    EXPECT_EQ(matches(*in, number_path, os_index_key::number(7)), (elements{&a}));
  }
  // a started under 3 and now comes last, behind 1 and 2, because its key is 7.
  EXPECT_EQ(first.ordered_walk(number_path), (elements{&b, &d, &a}));
  // Between the two calls the element is under no key.
  a.backptr.break_link(&a.number, &a.number, 0);
  EXPECT_EQ(first.lookup_first(number_path, os_index_key::number(7)), nullptr);
  a.backptr.make_link(&a.number, &a.number, 0);
  EXPECT_EQ(first.lookup_first(number_path, os_index_key::number(7)), &a);
}

TEST_F(CollectionTest, AnUnchangedKeyTakesTheElementBackAndAReusedRecordKeepsItsOwnKey) {
  // Three kinds of index, ordered and unordered on string keys and one on numbers, run through the
  // same steps and have to agree.
  os_set ordered, texts, numbers;
  ordered.add_index(number_path, os_collection::ordered);
  texts.add_index(number_path);
  numbers.add_index(value_path);
  for (os_collection* set : {&ordered, &texts, &numbers}) fill(*set, {&a, &b, &c, &d});
  // Asks all three sets for one number, the first two by its encoded key and the third by the
  // number itself.
  auto expect = [&](int64_t key, const elements& expected) {
    for (const os_collection* set : {&ordered, &texts}) {
      EXPECT_EQ(matches(*set, number_path, os_index_key::number(key)), expected) << key;
    }
    std::unique_ptr<os_collection> found(numbers.lookup(value_path, key));
    EXPECT_EQ(found->elements(), expected) << key;
  };
  // A store of the value a member has already: the element is found under it as before.
  a.set_number(3);
  // a left the key and joined it again after c, yet it still comes first: the answer follows the
  // order in the collection, not the order of joining the index.
  expect(3, {&a, &c});
  b.set_number(1);
  expect(1, {&b});

  // b is alone under its key: the record goes while b is under no key, and b comes back
  // under the same key all the same.
  b.backptr.break_link(&b.number, &b.number, 0);
  b.backptr.make_link(&b.number, &b.number, 0);
  expect(1, {&b});

  // While b is under no key, the record its key left is taken by the new key of f; b then
  // comes back under its own key, f under its own.
  b.backptr.break_link(&b.number, &b.number, 0);
  for (os_collection* set : {&ordered, &texts, &numbers}) fill(*set, {&f});
  b.backptr.make_link(&b.number, &b.number, 0);
  expect(1, {&b});
  expect(-5, {&f});
  // While f is under no key, the record its key left is taken by g under the same key: f
  // comes back into it, beside g.
  item g{-5, "gnu"};
  f.backptr.break_link(&f.number, &f.number, 0);
  for (os_collection* set : {&ordered, &texts, &numbers}) fill(*set, {&g});
  f.backptr.make_link(&f.number, &f.number, 0);
  // g was under the key before f came back, but f was inserted earlier and so leads.
  expect(-5, {&f, &g});
  expect(1, {&b});
  EXPECT_EQ(ordered.ordered_walk(number_path), (elements{&f, &g, &b, &d, &a, &c}));
  // g is declared after the sets and is destroyed before them, so it is taken out here to leave no
  // set holding a destroyed element.
  for (os_collection* set : {&ordered, &texts, &numbers}) set->remove(&g);
}

// A destroyed element stays in the set as a stale member. Its memory stays, as a persistent one's
// does until its transaction ends.
TEST_F(CollectionTest, DestroyedElementLeavesEveryIndexButNotTheCollection) {
  // In one round the walk builds the ordered index while doomed is alive. In the other the first
  // lookup comes after its destruction, so the build itself has to leave a destroyed member out.
  for (bool built_before : {true, false}) {
    SCOPED_TRACE(built_before);
    os_set set;
    set.add_index(number_path, os_collection::ordered);
    set.add_index(name_path);
    // Placement new into a local array lets the destructor be run by hand while the memory stays,
    // and nothing destroys the item a second time at the end of the scope.
    alignas(item) unsigned char storage[sizeof(item)];
    item* doomed = new (storage) item(3, "cat");
    fill(set, {&a, doomed, &c});
    if (built_before) {
      EXPECT_EQ(set.ordered_walk(number_path), (elements{&a, doomed, &c}));
    }
    doomed->~item();
    EXPECT_EQ(matches(set, number_path, os_index_key::number(3)), (elements{&a, &c}));
    EXPECT_EQ(set.ordered_walk(number_path), (elements{&a, &c}));
    EXPECT_EQ(matches(set, name_path, os_index_key::text("cat")), (elements{&c}));
    // The indexes have let go of the element but the set has not: it still counts three members
    // until the stale one is removed.
    EXPECT_EQ(set.cardinality(), 3u);
    // Taking the stale member out must not reach into the destroyed element.
    EXPECT_TRUE(set.remove(doomed));
    EXPECT_EQ(set.ordered_walk(number_path), (elements{&a, &c}));
  }
}

TEST_F(CollectionTest, ElementsThatLeaveAnIndexNoLongerFollowIt) {
  struct {
    const char* name;
    std::function<void(os_collection&)> part;
  } cases[] = {
      {"remove", [&](os_collection& s) { s.remove(&a); }},
      {"clear", [](os_collection& s) { s.clear(); }},
      {"drop_index", [](os_collection& s) { s.drop_index(number_path); }},
      {"assign", [&](os_collection& s) { s.assign(os_set()); }},
  };
  for (const auto& when : cases) {
    SCOPED_TRACE(when.name);
    {
      // The set lives in this inner scope so that the changes after it meet items whose indexes
      // are gone.
      os_set set;
      set.add_index(number_path, os_collection::ordered);
      fill(set, {&a, &b});
      when.part(set);
      a.set_number(8);
      // After drop_index a is still a member and is found by reading the elements, under its new
      // number 8. In the other cases it has left the set, and null is right.
      EXPECT_EQ(set.lookup_first(number_path, os_index_key::number(8)),
                set.contains(&a) ? &a : nullptr);
      EXPECT_EQ(set.lookup_first(number_path, os_index_key::number(1)),
                set.contains(&b) ? &b : nullptr);
    }
    // The collection is gone: the backptrs must not lead to it.
    a.set_number(3);
    b.set_number(1);
  }
}

// Elements in four indexes of two collections keep three memberships beyond the first: after
// either collection lets half of them go, whichever collection's indexes they joined first, a
// change of key reaches every index they are still in and none they left.
TEST_F(CollectionTest, ElementsInSeveralIndexesFollowEachAfterOthersLetThemGo) {
  for (bool first_built_first : {true, false}) {
    for (bool first_lets_go : {true, false}) {
      SCOPED_TRACE(std::to_string(first_built_first) + std::to_string(first_lets_go));
      std::vector<item> items;
      items.reserve(12);
      // Twelve items under the keys 0, 1 and 2, four to each, so that every key starts out shared.
      for (int i = 0; i < 12; ++i) items.emplace_back(i % 3);
      os_set first;
      os_set second;
      first.add_index(number_path);
      first.add_index(value_path);
      second.add_index(value_path);
      second.add_index(number_path, os_collection::ordered);
      // Each item goes into both sets at once, so which set's indexes it joins first is decided by
      // the lookups that follow, not by the insertions.
      for (item& each : items) {
        first.insert(&each);
        second.insert(&each);
      }
      // A lookup builds the indexes of a collection of more than a few elements.
      for (os_collection* built : first_built_first
                                      ? std::vector<os_collection*>{&first, &second}
                                      : std::vector<os_collection*>{&second, &first}) {
        built->lookup_first(value_path, 0);
      }
      os_set& letting_go = first_lets_go ? first : second;
      // The even items leave one of the sets, six of twelve, so their neighbours keep memberships
      // that the departing ones no longer have.
      for (size_t i = 0; i < items.size(); i += 2) letting_go.remove(&items[i]);
      // The even items get 10 or 12 and the odd ones 11 or 13. The set that let go must find
      // nothing under 10 and 12 and three items under each of 11 and 13, while the other finds
      // three under all four.
      for (size_t i = 0; i < items.size(); ++i) items[i].set_number(10 + i % 4);
      for (os_collection* held : {&first, &second}) {
        // Starts at 0 so that the old keys 0 to 2 are asked for as well; they must be empty in
        // both sets.
        for (int64_t key = 0; key < 14; ++key) {
          elements expected;
          for (void* element : held->elements()) {
            if (static_cast<item*>(element)->number == key) expected.push_back(element);
          }
          EXPECT_EQ(matches(*held, number_path, os_index_key::number(key)), expected) << key;
          EXPECT_EQ(held->lookup_elements(value_path, key), expected) << key;
        }
      }
    }
  }
}

TEST_F(CollectionTest, AddingAnIndexIndexesWhatIsThereAndOnlyOnce) {
  os_list list;
  fill(list, {&a, &b, &a});
  list.add_index(number_path, os_collection::ordered);
  // The path has an index already, so this call changes nothing: the walk below still works, which
  // it would not on an unordered index.
  list.add_index(number_path, os_collection::unordered);
  EXPECT_EQ(list.ordered_walk(number_path), (elements{&b, &a}));
  // One of two occurrences goes and a stays in the index, under which it appears once. It leaves
  // the index with the second removal.
  list.remove(&a);
  EXPECT_EQ(list.ordered_walk(number_path), (elements{&b, &a}));
  list.remove(&a);
  EXPECT_EQ(list.ordered_walk(number_path), (elements{&b}));
}

TEST_F(CollectionTest, EveryChangeIsAnnouncedBeforeItHappens) {
  struct {
    const char* name;
    std::function<void(os_collection&)> change;
  } cases[] = {
      {"insert", [&](os_collection& s) { s.insert(&c); }},
      {"remove", [&](os_collection& s) { s.remove(&a); }},
      {"clear", [](os_collection& s) { s.clear(); }},
      {"replace_at", [&](os_collection& s) { s.replace_at(&c, 0); }},
      {"insert_first", [&](os_collection& s) { s.insert_first(&c); }},
      {"insert_before", [&](os_collection& s) { s.insert_before(&c, 1); }},
      {"remove_at", [](os_collection& s) { s.remove_at(1); }},
      {"assign", [&](os_collection& s) { s.assign(os_set()); }},
      {"union",
       [&](os_collection& s) {
         // This set is announced as well when it is filled and destroyed, but at its own address,
         // which is why the check below searches for the first call that names the changed set.
         os_set other;
         other.insert(&c);
         s |= other;
       }},
      {"intersection",
       [&](os_collection& s) {
         os_set other;
         other.insert(&a);
         s &= other;
       }},
      {"difference",
       [&](os_collection& s) {
         os_set other;
         other.insert(&a);
         s -= other;
       }},
      {"add_index", [](os_collection& s) { s.add_index(name_path); }},
      {"drop_index", [](os_collection& s) { s.drop_index(number_path); }},
      {"change_rep", [](os_collection& s) { s.change_rep(128, os_rep(7, 0xFFFFFFFF)); }},
  };
  for (const auto& when : cases) {
    SCOPED_TRACE(when.name);
    os_set set;
    // Gives the drop_index case something to drop, as dropping an index that is not there
    // announces nothing.
    set.add_index(number_path);
    fill(set, {&a, &b});
    // From here each call for this address records the elements at that moment. The log is cleared
    // after the fill, so the first entry for the set belongs to the change.
    barrier.watched = &set;
    barrier.touched.clear();
    when.change(set);
    ASSERT_FALSE(barrier.touched.empty());
    auto first_of_set = std::find_if(barrier.touched.begin(), barrier.touched.end(),
                                     [&](const auto& touch) { return touch.first == &set; });
    ASSERT_NE(first_of_set, barrier.touched.end());
    // Still both original elements, so the call came before the first effect. Announced
    // afterwards, the insertion, say, would show c as well.
    EXPECT_EQ(first_of_set->second, (elements{&a, &b}));
  }
}

TEST_F(CollectionTest, NoChangeNoAnnouncementButTheDestructorAnnounces) {
  auto set = std::make_unique<os_set>();
  fill(*set, {&a, &b});
  barrier.touched.clear();
  // Four calls without effect: a is held already, c is not a member, a set takes no null, and
  // there is no index on names.
  set->insert(&a);
  set->remove(&c);
  set->insert(nullptr);
  set->drop_index(name_path);
  EXPECT_TRUE(barrier.touched.empty());
  // Taken before the reset, since the address can no longer be asked of the pointer afterwards.
  const void* where = set.get();
  set.reset();
  ASSERT_EQ(barrier.touched.size(), 1u);
  EXPECT_EQ(barrier.touched[0].first, where);
}

TEST_F(CollectionTest, ImageRoundTripKeepsElementsBehaviourAndIndexes) {
  os_list list(os_collection::allow_nulls);
  list.add_index(number_path, os_collection::ordered);
  list.add_index(name_path);
  fill(list, {&e, nullptr, &a, &e, &b});
  fake_context context;
  std::string image;
  os_image_writer out(&context, &image);
  // Writes through the type's own description instead of write_image, the same way the copy is
  // found, constructed and read below.
  os_list::get_os_typespec()->write(&list, out);

  const os_typespec* type = os_typespec::find("os_list");
  ASSERT_EQ(type, os_list::get_os_typespec());
  // A plain array for the type to construct in. No destructor runs for it by itself, hence the
  // discard at the end of the test.
  alignas(os_list) unsigned char storage[sizeof(os_list)];
  type->construct(storage);
  auto* copy = reinterpret_cast<os_list*>(storage);
  barrier.touched.clear();
  os_image_reader in(&context, image.data(), image.size());
  type->read(copy, in);
  // The reader has to stop exactly where the writer did, as a byte left over would be taken for
  // the start of whatever follows.
  EXPECT_TRUE(in.at_end());
  EXPECT_TRUE(barrier.touched.empty()) << "reading an image is no change";

  EXPECT_EQ(copy->elements(), (elements{&e, nullptr, &a, &e, &b}));
  EXPECT_EQ(copy->get_behavior(), list.get_behavior());
  EXPECT_TRUE(copy->has_index(number_path));
  EXPECT_TRUE(copy->has_index(name_path));
  // A key that changed between the read and the first lookup is the one found.
  e.set_number(7);
  // The null is under no key and e, held twice, appears once; with its number now 7 it comes after
  // b and a.
  EXPECT_EQ(copy->ordered_walk(number_path), (elements{&b, &a, &e}));
  EXPECT_EQ(matches(*copy, name_path, os_index_key::text("ant")), (elements{&a}));
  // With the list empty, a change to a is followed by the copy's indexes alone, which shows that
  // the copy registered itself with the elements.
  list.clear();
  a.set_number(4);
  EXPECT_EQ(copy->lookup_first(number_path, os_index_key::number(4)), &a);
  a.set_number(3);
  e.set_number(3);
  type->discard(copy);
}

TEST_F(CollectionTest, ImageReadAgainReplacesWhatTheIndexesHold) {
  os_set set;
  set.add_index(number_path, os_collection::ordered);
  std::string image;
  // The image is taken while the set is empty and so holds no pointer; that is why it can do
  // without a context, both here and when it is read.
  os_image_writer out(nullptr, &image);
  set.write_image(out);
  fake_context context;
  std::string with_elements;
  os_image_writer out_elements(&context, &with_elements);
  fill(set, {&c, &b});
  set.write_image(out_elements);

  os_set copy;
  os_image_reader in(nullptr, image.data(), image.size());
  copy.read_image(in);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy.has_index(number_path));
  EXPECT_TRUE(copy.ordered_walk(number_path).empty());
  os_image_reader in_elements(&context, with_elements.data(), with_elements.size());
  // The second image goes into the same copy, whose index was already walked while empty; the walk
  // after it must show the new elements and not the earlier answer.
  copy.read_image(in_elements);
  EXPECT_EQ(copy.ordered_walk(number_path), (elements{&b, &c}));
}

// The options named first are the ones the collection keeps, and writes again.
TEST_F(CollectionTest, AnImageNamingAnIndexPathTwiceDefinesItOnce) {
  using definition = std::pair<const os_index_path*, uint32_t>;
  fake_context context;
  // Writes an image by hand: a leading word of 0, the number of index definitions, for each its
  // element type, path and options, then the number of elements and a pointer to each.
  const auto image_of = [&context, this](std::initializer_list<definition> definitions) {
    std::string image;
    os_image_writer out(&context, &image);
    out.write_u32(0);
    out.write_varint(definitions.size());
    for (const definition& named : definitions) {
      out.write_string(named.first->element_type());
      out.write_string(named.first->path());
      out.write_varint(named.second);
    }
    out.write_varint(2);
    out.write_pointer(&c);
    out.write_pointer(&b);
    return image;
  };
  const std::string image =
      image_of({{&number_path, os_collection::ordered}, {&name_path, 0}, {&number_path, 0}});

  os_set copy;
  os_image_reader in(&context, image.data(), image.size());
  copy.read_image(in);
  EXPECT_TRUE(in.at_end());
  // A walk works on an ordered index alone, so the first definition won over the later one for the
  // same path.
  EXPECT_EQ(copy.ordered_walk(number_path), (elements{&b, &c}));
  std::string written;
  os_image_writer out(&context, &written);
  copy.write_image(out);
  // Byte for byte the image with the repeated definition left out. Both go through the same
  // context, so c and b have the same identities in each.
  EXPECT_EQ(written, image_of({{&number_path, os_collection::ordered}, {&name_path, 0}}));
}

// Its first lookup would otherwise pay for the build, whatever the collection holds.
TEST_F(CollectionTest, AnImageOfMoreThanAFewElementsIsIndexedAsItIsRead) {
  std::vector<item> held;
  // One element more than a lookup would still read one by one, the smallest size at which the
  // index is wanted.
  for (uint32_t i = 0; i <= os_collection::kScannedUpTo; ++i) held.emplace_back(i, "held");
  fake_context context;
  size_t used[2];
  for (bool indexed : {false, true}) {
    os_set set;
    if (indexed) set.add_index(number_path);
    for (item& element : held) set.insert(&element);
    std::string image;
    os_image_writer out(&context, &image);
    set.write_image(out);
    os_set copy;
    os_image_reader in(&context, image.data(), image.size());
    copy.read_image(in);
    // No lookup is made on the copy, so any storage beyond that of the copy without an index must
    // come from the reading itself.
    used[indexed] = copy.bytes_used();
  }
  EXPECT_GT(used[true], used[false]);
}

TEST_F(CollectionTest, DamagedImagesAreReportedAndChangeNothing) {
  std::string unknown;
  os_image_writer out(nullptr, &unknown);
  out.write_u32(0);
  out.write_varint(1);
  out.write_string("item*");
  // No index path of this name is registered. The rest of the image is well formed, with one
  // definition and no elements, so the name is the only thing to reject.
  out.write_string("weight");
  out.write_varint(0);
  out.write_varint(0);

  fake_context context;
  std::string truncated;
  os_set source;
  fill(source, {&a, &b});
  os_image_writer out_truncated(&context, &truncated);
  source.write_image(out_truncated);
  // Cuts into the last of the two elements, so the fault turns up after the first has been read,
  // when a reader that filled the set as it went would already have changed it.
  truncated.pop_back();

  os_set set;
  set.add_index(number_path);
  fill(set, {&c});
  // Caught by hand and not with EXPECT_THROW, because the message must name the path that was not
  // found.
  try {
    os_image_reader in(nullptr, unknown.data(), unknown.size());
    set.read_image(in);
    ADD_FAILURE() << "an unknown index path was accepted";
  } catch (const err_objectstore& error) {
    EXPECT_NE(std::string(error.what()).find("weight"), std::string::npos) << error.what();
  }
  os_image_reader in(&context, truncated.data(), truncated.size());
  EXPECT_THROW(set.read_image(in), err_objectstore);
  // After both failures the set still has its own element, and its index still answers for it.
  EXPECT_EQ(set.elements(), (elements{&c}));
  EXPECT_EQ(set.lookup_first(number_path, os_index_key::number(3)), &c);
}

TEST_F(CollectionTest, IndexKeysSortInValueOrder) {
  const std::vector<std::string> numbers = {
      os_index_key::number(INT64_MIN), os_index_key::number(-256),     os_index_key::number(-1),
      os_index_key::number(0),         os_index_key::number(1),        os_index_key::number(255),
      os_index_key::number(256),       os_index_key::number(INT64_MAX)};
  // Null comes before the empty text, and the byte 0xff last: the bytes must compare as unsigned,
  // or it would sort before a.
  const std::vector<std::string> texts = {os_index_key::text(nullptr), os_index_key::text(""),
                                          os_index_key::text("a"),     os_index_key::text("ab"),
                                          os_index_key::text("b"),     os_index_key::text("\xff")};
  for (const auto* keys : {&numbers, &texts}) {
    for (size_t at = 1; at < keys->size(); ++at) {
      // Strictly less, so neighbours must also differ; null and the empty text may not share a
      // key.
      EXPECT_LT((*keys)[at - 1], (*keys)[at]) << at;
    }
  }
  // Fixed width, with no length or sign in front that could upset the order.
  EXPECT_EQ(numbers[0].size(), 8u);
}

TEST_F(CollectionTest, CopiesTakeElementsAndBehaviourButNoIndexes) {
  os_set set;
  set.add_index(number_path);
  fill(set, {&b, &a});
  os_set copy(set);
  EXPECT_EQ(copy.elements(), (elements{&b, &a}));
  EXPECT_FALSE(copy.has_index(number_path));

  os_list list(os_collection::allow_nulls);
  fill(list, {&a, nullptr, &a});
  // copy_to_transient returns a new collection that the caller owns, through a pointer to the base
  // class; the casts below check that its class is that of the source.
  std::unique_ptr<os_collection> transient_list(list.copy_to_transient());
  std::unique_ptr<os_collection> transient_set(set.copy_to_transient());
  EXPECT_NE(dynamic_cast<os_list*>(transient_list.get()), nullptr);
  EXPECT_NE(dynamic_cast<os_set*>(transient_set.get()), nullptr);
  EXPECT_EQ(transient_list->get_behavior(), list.get_behavior());
  EXPECT_EQ(transient_list->elements(), (elements{&a, nullptr, &a}));
  EXPECT_EQ(transient_set->elements(), (elements{&b, &a}));
}

TEST_F(CollectionTest, StandaloneCollectionsWithoutADatabaseAreTransient) {
  // create returns a reference to an object that the caller owns, so its address goes into the
  // owning pointer. The typed nulls choose between the database and the segment overload.
  std::unique_ptr<os_collection> set(&os_set::create(static_cast<os_database*>(nullptr)));
  std::unique_ptr<os_collection> list(
      &os_list::create(static_cast<os_segment*>(nullptr), os_collection::allow_nulls));
  list->insert(nullptr);
  EXPECT_EQ(list->cardinality(), 1u);
  EXPECT_EQ(set->get_behavior(), 0u);
  EXPECT_STREQ(os_set::get_os_typespec()->get_name(), "os_set");
  EXPECT_STREQ(os_list::get_os_typespec()->get_name(), "os_list");
  EXPECT_EQ(os_collection::get_os_typespec(), os_set::get_os_typespec());
}

// A collection of one element holds it in place of a body until something needs one: every
// operation answers as it does of a larger collection.
TEST_F(CollectionTest, ASoleElementAnswersEveryOperation) {
  struct {
    const char* what;
    std::function<void(os_list&)> change;
    elements after;
  } cases[] = {
      {"nothing", [](os_list&) {}, {&a}},
      {"a second element", [this](os_list& l) { l.insert(&b); }, {&a, &b}},
      {"one before it", [this](os_list& l) { l.insert_first(&b); }, {&b, &a}},
      {"its removal", [this](os_list& l) { EXPECT_TRUE(l.remove(&a)); }, {}},
      {"a removal of another", [this](os_list& l) { EXPECT_FALSE(l.remove(&b)); }, {&a}},
      {"its removal by position", [](os_list& l) { l.remove_at(0); }, {}},
      {"a replacement", [this](os_list& l) { l.replace_at(&b, 0); }, {&b}},
      {"a clear", [](os_list& l) { l.clear(); }, {}},
      {"an index", [](os_list& l) { l.add_index(number_path); }, {&a}},
      {"a cursor", [](os_list& l) { os_cursor walk(l); }, {&a}},
      {"a copy over it",
       [this](os_list& l) {
         l = os_list();
         l.insert(&c);
       },
       {&c}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    os_list list;
    list.insert(&a);
    // No storage of its own yet; the queries that follow run on this form before each case changes
    // the list.
    EXPECT_EQ(list.bytes_used(), 0u);
    EXPECT_TRUE(list.contains(&a));
    EXPECT_EQ(list.count(&a), 1u);
    EXPECT_EQ(list.first(), &a);
    EXPECT_EQ(list.last(), &a);
    EXPECT_EQ(list.retrieve(0), &a);
    EXPECT_EQ(list.position_of(&a), 0);
    EXPECT_EQ(list.position_of(&b), -1);
    // There is no index here, so the lookup reads the sole element, whose number is 3.
    EXPECT_EQ(list.lookup_first(number_path, os_index_key::number(3)), &a);
    test.change(list);
    EXPECT_EQ(list.elements(), test.after);
    EXPECT_EQ(list.cardinality(), test.after.size());
    // The cursor and the copy come after the change, so each resulting size, from none to two, is
    // walked and copied as well.
    os_cursor walk(list);
    elements walked;
    for (void* element = walk.first(); walk.more(); element = walk.next())
      walked.push_back(element);
    EXPECT_EQ(walked, test.after);
    os_list copy(list);
    EXPECT_EQ(copy.elements(), test.after);
  }
  os_list nulls(os_collection::allow_nulls);
  // A sole null has to differ from an empty list. first() answers null for both, so the elements
  // and the membership tell them apart.
  nulls.insert(nullptr);
  EXPECT_EQ(nulls.elements(), (elements{nullptr}));
  EXPECT_TRUE(nulls.contains(nullptr));
  EXPECT_EQ(nulls.first(), nullptr);
  // An address that the form cannot hold keeps the element in a body.
  alignas(8) char bytes[16];
  // The address is one past an 8-byte boundary. The set stores it without reading through it, and
  // needs storage of its own to do so.
  os_set odd;
  odd.insert(bytes + 1);
  EXPECT_GT(odd.bytes_used(), 0u);
  EXPECT_EQ(odd.elements(), (elements{bytes + 1}));
}

// An open's first fill may read the element as null, its target not placed yet; the fill that
// follows still holds it in the collection's own word.
TEST_F(CollectionTest, AnImageReadAgainHoldsItsSoleElementWithoutABody) {
  os_set set;
  set.insert(&a);
  fake_context context;
  std::string image;
  os_image_writer out(&context, &image);
  set.write_image(out);
  struct unplaced_context : fake_context {
    // Finds nothing, so the element is read as null and the set drops it: the first read leaves
    // the set empty.
    void* locate(const objectstore::stored_address&, const os_typespec*, bool) override {
      return nullptr;
    }
  } unplaced;
  os_set loaded;
  os_image_reader early(&unplaced, image.data(), image.size());
  loaded.read_image(early);
  EXPECT_TRUE(loaded.empty());
  os_image_reader again(&context, image.data(), image.size());
  loaded.read_image(again);
  EXPECT_EQ(loaded.elements(), (elements{&a}));
  // The first, empty read must not leave a body behind that the second one would then fill.
  EXPECT_EQ(loaded.bytes_used(), 0u);
}

TEST_F(CollectionTest, BytesUsedFollowsTheStorage) {
  os_set set;
  EXPECT_EQ(set.bytes_used(), 0u);
  os_set small;
  small.insert(&a);
  EXPECT_EQ(small.bytes_used(), 0u) << "a sole element needs no storage of its own";
  small.insert(&b);
  // Kept to compare with the size at three elements, where slot storage comes in addition.
  const size_t two = small.bytes_used();
  EXPECT_GT(two, 0u);
  small.insert(&c);
  EXPECT_GT(small.bytes_used(), two) << "two elements need no slot storage of their own";
  os_set indexed;
  indexed.add_index(name_path);
  EXPECT_EQ(indexed.bytes_used(), 0u) << "an empty collection keeps its indexes in no storage";
  EXPECT_TRUE(indexed.has_index(name_path));
  // Reserves room for 128 elements ahead of time, so the three inserted later fit and the size
  // stays at reserved.
  set.change_rep(128, os_rep(7, 0xFFFFFFFF));
  const size_t reserved = set.bytes_used();
  EXPECT_GE(reserved, 128 * sizeof(void*));
  set.add_index(number_path, os_collection::ordered);
  fill(set, {&a, &b, &c});
  // A lookup in a few elements reads them; a walk needs the index.
  EXPECT_EQ(set.lookup_first(number_path, os_index_key::number(1)), &b);
  EXPECT_EQ(set.bytes_used(), reserved) << "no index is built before one is needed";
  // An ordered walk cannot be answered by reading the elements in place, so this call builds the
  // index, and the size rises above the reserved storage.
  EXPECT_EQ(set.ordered_walk(number_path), (elements{&b, &a, &c}));
  EXPECT_GT(set.bytes_used(), reserved);
}

}  // namespace
