// Insertion and removal in sets and lists, and the index kinds that createIndex options select.
#include "brisel/collections.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "objectstore/ostore.h"

namespace {

// Runs collInsert and collRemove on a set and on a list through their common os_collection type,
// then builds indexes with createIndex over a set of ranked items and asks the set what each index
// can do. The index tests share rankPath(), which tells how to read an item's rank and reach its
// back pointer. It has to be called before createIndex, which is given only the names of the class
// and the member.
struct Item {
  int rank;
  os_backptr backptr;
};

// The path is a function-local static: it is built on the first call, and later calls return the
// same object.
const os_index_path& rankPath() {
  static const os_index_path path(
      "BriselItem*", "rank",
      [](const void* element) {
        return os_index_key::number(static_cast<const Item*>(element)->rank);
      },
      [](void* element) { return &static_cast<Item*>(element)->backptr; });
  return path;
}

std::vector<void*> elementsOf(const os_collection& collection) {
  return collection.elements();
}

struct InsertCase {
  const char* kind;
  bool isList;
};
void PrintTo(const InsertCase& value, std::ostream* out) {
  *out << value.kind;
}

class CollInsertTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(CollInsertTest, ASetHoldsAnElementOnceAListAppends) {
  os_set set;
  os_list list;
  os_collection& collection = GetParam().isList ? static_cast<os_collection&>(list) : set;
  int a = 0;
  int b = 0;
  // Both kinds ignore the null, and the set also ignores the second a, so a, a, null, b leaves a,
  // b in the set and a, a, b in the list.
  for (const void* element : {static_cast<const void*>(&a), static_cast<const void*>(&a),
                              static_cast<const void*>(nullptr), static_cast<const void*>(&b)}) {
    collInsert(collection, element, nullptr);
  }
  std::vector<void*> afterInsert =
      GetParam().isList ? std::vector<void*>{&a, &a, &b} : std::vector<void*>{&a, &b};
  EXPECT_EQ(elementsOf(collection), afterInsert);

  // One removal takes out one occurrence, so the list goes from a, a, b to a, b. Removing null or
  // an element that is not a member changes nothing.
  collRemove(collection, &a, nullptr);
  collRemove(collection, nullptr, nullptr);
  int stranger = 0;
  collRemove(collection, &stranger, nullptr);
  std::vector<void*> afterRemove =
      GetParam().isList ? std::vector<void*>{&a, &b} : std::vector<void*>{&b};
  EXPECT_EQ(elementsOf(collection), afterRemove);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CollInsertTest,
                         ::testing::Values(InsertCase{"set", false}, InsertCase{"list", true}),
                         [](const auto& info) { return std::string(info.param.kind); });

struct IndexCase {
  int options;
  bool ordered;
};
void PrintTo(const IndexCase& value, std::ostream* out) {
  *out << "options " << value.options;
}

class CreateIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(CreateIndexTest, OptionsSelectAnOrderedOrAnUnorderedIndex) {
  rankPath();  // the element class registers its paths before any index is made
  // The insertion order 30, 10, 20 differs from the rank order, so a walk that merely followed
  // insertion would not give items 1, 2, 0.
  Item items[] = {{30, {}}, {10, {}}, {20, {}}};
  os_set extent;
  for (Item& item : items) extent.insert(&item);
  createIndex(extent, "BriselItem*", "rank", GetParam().options, 0, 0);

  ASSERT_TRUE(extent.has_index(rankPath()));
  EXPECT_EQ(extent.lookup_first(rankPath(), os_index_key::number(20)), &items[2]);
  if (GetParam().ordered) {
    EXPECT_EQ(extent.ordered_walk(rankPath()),
              (std::vector<void*>{&items[1], &items[2], &items[0]}));
  } else {
    EXPECT_THROW(extent.ordered_walk(rankPath()), err_objectstore);
  }
}

// Options 1 and 9 give an ordered index, and 0, 8 and 16 an unordered one. Both answer a lookup by
// key, but ordered_walk throws on an unordered one.
INSTANTIATE_TEST_SUITE_P(Options, CreateIndexTest,
                         ::testing::Values(IndexCase{0, false}, IndexCase{1, true},
                                           IndexCase{8, false}, IndexCase{9, true},
                                           IndexCase{16, false}),
                         [](const auto& info) {
                           return "options" + std::to_string(info.param.options);
                         });

TEST(CreateIndex, AnUnknownPathIsRefused) {
  rankPath();  // a known class, asked for a path it did not register
  os_set extent;
  EXPECT_THROW(createIndex(extent, "BriselItem*", "weight", 0, 0, 0), err_objectstore);
  EXPECT_THROW(createIndex(extent, "OtherItem*", "rank", 0, 0, 0), err_objectstore);
  EXPECT_THROW(createIndex(extent, nullptr, "rank", 0, 0, 0), err_objectstore);
}

}  // namespace
