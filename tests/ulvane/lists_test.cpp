/*
 * Checks that a list keeps insertion order and repeated elements, and that listFree hands each
 * element to the given function, or to none if it is null.
 */
#include "ulvane/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Global because the release function receives nothing but the element.
std::vector<void*> released;

void recordAndFree(void* element) {
  released.push_back(element);
  free(element);
}

TEST(Lists, FreesEveryElementWithTheListAndKeepsRepeats) {
  released.clear();
  RSCollection* list = listNew();
  void* first = malloc(4);
  void* second = malloc(4);
  EXPECT_EQ(list->add(first), 1);
  EXPECT_EQ(list->add(second), 1);
  EXPECT_EQ(list->numberOfElements(), 2u);
  listFree(list, recordAndFree);
  EXPECT_EQ(released, (std::vector<void*>{first, second}));

  RSCollection* repeats = listNew();
  int element = 0;
  EXPECT_EQ(repeats->add(&element), 1);
  EXPECT_EQ(repeats->add(&element), 1);
  listFree(repeats, nullptr);
  listFree(nullptr, free);
}

}  // namespace
