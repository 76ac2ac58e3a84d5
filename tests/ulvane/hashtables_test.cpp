/*
 * Exercises two hash tables that report equality in opposite ways: RSHashTable takes plain
 * functions and a comparison that gives zero for equal keys, KYHashTable takes overridden methods
 * and an equalsKey that gives one. The tests store pointers to local objects and check by address
 * which element comes back. A second item with an equal name shows that lookups go by key and not
 * by element.
 */
#include "ulvane/hashtables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Item {
  const char* name;
  int value;
};

// Multiplies by 31 and adds each character, wrapping in 32 bits: "ab" gives 97 * 31 + 98 = 3105.
// Equal texts get equal hashes wherever they are stored.
uint32_t nameHash(void* key) {
  uint32_t hash = 0;
  for (const char* p = static_cast<const char*>(key); *p; ++p) hash = hash * 31 + *p;
  return hash;
}
void* itemName(void* element) {
  return const_cast<char*>(static_cast<Item*>(element)->name);
}
int nameCompare(void* a, void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
// Together with alwaysOne this fixes the comparison's answer whatever the keys are, to show which
// answer the table takes as equal.
int alwaysZero(void*, void*) {
  return 0;
}
int alwaysOne(void*, void*) {
  return 1;
}
// One hash for every key makes them all meet, leaving the decision to the comparison alone.
uint32_t oneBucket(void*) {
  return 7;
}

TEST(RSHashTable, CompareGivesZeroForEqualKeys) {
  RSHashTable table(nameHash, itemName, nameCompare);
  Item a{"alpha", 1}, b{"beta", 2};
  // A string of its own puts the same text at another address, so only a comparison of the
  // characters can find the keys equal.
  std::string sameName = "alpha";
  Item probe{sameName.c_str(), 0};

  EXPECT_EQ(table.hashAdd(&a), 1);
  EXPECT_EQ(table.hashAdd(&b), 1);
  EXPECT_EQ(table.hashAdd(&probe), 0) << "an equal key is there";
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(table.hashFind(&probe), &a);
  EXPECT_EQ(table.hashRemove(&probe), &a);
  EXPECT_EQ(table.hashFind(&probe), nullptr);
  EXPECT_EQ(table.count(), 1);
}

TEST(RSHashTable, ZeroMeansEqual) {
  Item a{"a", 1}, b{"b", 2};
  RSHashTable everythingEqual(oneBucket, itemName, alwaysZero);
  EXPECT_EQ(everythingEqual.hashAdd(&a), 1);
  EXPECT_EQ(everythingEqual.hashAdd(&b), 0);
  EXPECT_EQ(everythingEqual.hashFind(&b), &a);

  RSHashTable nothingEqual(oneBucket, itemName, alwaysOne);
  EXPECT_EQ(nothingEqual.hashAdd(&a), 1);
  EXPECT_EQ(nothingEqual.hashAdd(&b), 1);
  // Even the stored element itself is not found: the table trusts the comparison and takes no
  // shortcut by address.
  EXPECT_EQ(nothingEqual.hashFind(&a), nullptr);
}

TEST(RSHashTable, IteratesInInsertionOrderAndSurvivesRemovalOfTheCurrentElement) {
  RSHashTable table(nameHash, itemName, nameCompare);
  std::vector<Item> items = {{"d", 0}, {"a", 1}, {"c", 2}, {"b", 3}};
  for (Item& item : items) table.hashAdd(&item);

  std::vector<int> seen;
  for (void* p = table.firstObj(); p != nullptr; p = table.nextObj()) {
    Item* item = static_cast<Item*>(p);
    seen.push_back(item->value);
    // Removes the elements with values 0 and 2 while each is the current one; nextObj must still
    // go on to the element after it.
    if (item->value % 2 == 0) table.hashRemove(item);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(table.firstObj(), &items[1]);
  EXPECT_EQ(table.nextObj(), &items[3]);
  EXPECT_EQ(table.nextObj(), nullptr);
}

TEST(RSHashTable, NullFunctionsTakeElementsAsTheirOwnKeys) {
  // Without functions the address serves as the key, so two ints of equal value are two elements.
  RSHashTable table(nullptr, nullptr, nullptr);
  int x = 0, y = 0;
  EXPECT_EQ(table.hashAdd(&x), 1);
  EXPECT_EQ(table.hashAdd(&x), 0);
  EXPECT_EQ(table.hashAdd(&y), 1);
  EXPECT_EQ(table.hashFind(&y), &y);
  EXPECT_EQ(table.count(), 2);
}

// Names as keys, equal when strcmp says so; counts what it disposes of.
class NameTable : public KYHashTable {
 public:
  explicit NameTable(std::vector<std::string>* disposed) : disposed_(disposed) {}
  // Has to be called here: once the base destructor runs, a virtual call no longer reaches this
  // class's disposeOf.
  ~NameTable() override { removeAll(); }
  uint32_t hashOf(void* key) override { return nameHash(key); }
  void* keyOf(void* element) override { return itemName(element); }
  // Turns strcmp's zero for equal into the one that KYHashTable expects.
  int equalsKey(void* a, void* b) override { return nameCompare(a, b) == 0 ? 1 : 0; }
  // Only notes the name, because the items are locals of the tests and must not be freed.
  void disposeOf(void* element) override {
    disposed_->push_back(static_cast<Item*>(element)->name);
  }

 private:
  // Not owned, and must outlive the table, whose destructor still writes to it.
  std::vector<std::string>* disposed_;
};

TEST(KYHashTable, EqualsKeyGivesOneForEqualKeys) {
  std::vector<std::string> disposed;
  NameTable table(&disposed);
  Item a{"alpha", 1}, b{"beta", 2};
  std::string sameName = "alpha";
  Item twin{sameName.c_str(), 3};

  EXPECT_EQ(table.isEmpty(), 1);
  EXPECT_EQ(table.add(&a), 1);
  EXPECT_EQ(table.add(&b), 1);
  EXPECT_EQ(table.add(&twin), 0) << "an equal key is there; nothing is added";
  EXPECT_EQ(table.findByKey(const_cast<char*>("alpha")), &a);
  EXPECT_EQ(table.findByValue(&twin), &a);
  EXPECT_EQ(table.findByKey(const_cast<char*>("gamma")), nullptr);

  EXPECT_EQ(table.removeByValue(&twin), &a);
  EXPECT_EQ(table.removeByKey(const_cast<char*>("alpha")), nullptr);
  EXPECT_TRUE(disposed.empty()) << "removal hands the element back undisposed";
  EXPECT_EQ(table.first(), &b);
  EXPECT_EQ(table.next(), nullptr);
}

// The base's defaults with one overridden comparison.
class FixedAnswerTable : public KYHashTable {
 public:
  explicit FixedAnswerTable(int answer) : answer_(answer) {}
  // All elements share one hash, so equalsKey alone decides.
  uint32_t hashOf(void*) override { return 1; }
  int equalsKey(void*, void*) override { return answer_; }

 private:
  int answer_;
};

TEST(KYHashTable, OneMeansEqual) {
  int x = 0, y = 0;
  FixedAnswerTable everythingEqual(1);
  EXPECT_EQ(everythingEqual.add(&x), 1);
  EXPECT_EQ(everythingEqual.add(&y), 0);

  FixedAnswerTable nothingEqual(0);
  EXPECT_EQ(nothingEqual.add(&x), 1);
  EXPECT_EQ(nothingEqual.add(&y), 1);
  EXPECT_EQ(nothingEqual.findByKey(&x), nullptr);
}

TEST(KYHashTable, RemoveAllDisposesOfEveryElementInOrder) {
  std::vector<std::string> disposed;
  Item a{"a", 1}, b{"b", 2}, c{"c", 3};
  {
    // The inner scope ends the table's life before the last check. The item added after removeAll
    // shows that an emptied table can be used again and that its destructor disposes of what came
    // later.
    NameTable table(&disposed);
    table.add(&a);
    table.add(&b);
    table.removeAll();
    EXPECT_EQ(disposed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(table.isEmpty(), 1);
    EXPECT_EQ(table.first(), nullptr);
    table.add(&c);
  }
  EXPECT_EQ(disposed, (std::vector<std::string>{"a", "b", "c"})) << "the destructor's removeAll";
}

}  // namespace
