/*
 * Exercises a list of untyped pointers that refuses an element it already holds unless repeats are
 * allowed, and the cursor that walks it and marks where to remove. Elements are compared by
 * address unless a compare function is given, which is why plain local variables serve as
 * elements. Resulting orders are read back through contents() with a new cursor.
 */
#include "ulvane/rscollection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zero counts as equal, as with strcmp, and equal elements are repeats; both pointers must lead to
// terminated text.
int textCompare(void* a, void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

std::vector<void*> contents(const RSCollection& collection) {
  std::vector<void*> elements;
  // There is no setToFirst() call, so this relies on a new cursor already standing on the first
  // element.
  for (RSCollection_Cursor cursor(collection); cursor.isValid(); cursor.setToNext())
    elements.push_back(cursor.element());
  return elements;
}

TEST(RSCollection, KeepsInsertionOrderAndRefusesRepeatsByDefault) {
  int a = 0, b = 0, c = 0;
  RSCollection collection;
  EXPECT_EQ(collection.isEmpty(), 1);
  EXPECT_EQ(collection.firstElement(), nullptr);
  EXPECT_EQ(collection.add(&b), 1);
  EXPECT_EQ(collection.addAsLast(&c), 1);
  EXPECT_EQ(collection.addAsFirst(&a), 1);
  // A refused repeat is not moved either: after both refusals the order is still a, b, c.
  EXPECT_EQ(collection.add(&b), 0);
  EXPECT_EQ(collection.addAsFirst(&c), 0);
  EXPECT_EQ(contents(collection), (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(collection.numberOfElements(), 3u);

  collection.setAllowDups(1);
  EXPECT_EQ(collection.add(&b), 1);
  EXPECT_EQ(contents(collection), (std::vector<void*>{&a, &b, &c, &b}));
}

TEST(RSCollection, CompareFunctionDecidesWhatIsARepeat) {
  std::string first = "name", second = "name", other = "other";
  RSCollection byText(textCompare);
  EXPECT_EQ(byText.add(&first[0]), 1);
  EXPECT_EQ(byText.add(&second[0]), 0) << "an equal text";
  EXPECT_EQ(byText.add(&other[0]), 1);

  RSCollection byPointer;
  EXPECT_EQ(byPointer.add(&first[0]), 1);
  EXPECT_EQ(byPointer.add(&second[0]), 1) << "another pointer";
}

TEST(RSCollection, RemovesFirstAndAtCursor) {
  int a = 0, b = 0, c = 0, d = 0;
  RSCollection collection;
  for (int* p : {&a, &b, &c, &d}) collection.add(p);

  EXPECT_EQ(collection.removeFirst(), &a);
  RSCollection_Cursor cursor(collection);
  cursor.setToFirst();
  // With a gone the list is b, c, d, so one step from the first puts the cursor on c.
  cursor.setToNext();
  EXPECT_EQ(collection.removeAt(&cursor), &c);
  EXPECT_EQ(cursor.element(), &d) << "the cursor moves on to the next element";
  EXPECT_EQ(collection.removeAt(&cursor), &d);
  EXPECT_EQ(cursor.isValid(), 0);
  EXPECT_EQ(collection.removeAt(&cursor), nullptr);
  EXPECT_EQ(contents(collection), (std::vector<void*>{&b}));

  RSCollection other;
  RSCollection_Cursor foreign(other);
  EXPECT_EQ(collection.removeAt(&foreign), nullptr);
  EXPECT_EQ(collection.removeAt(nullptr), nullptr);

  collection.removeAll();
  EXPECT_EQ(collection.isEmpty(), 1);
  EXPECT_EQ(collection.removeFirst(), nullptr);
}

TEST(RSCollection, CopiesAndAddsAllFromAnother) {
  int a = 0, b = 0, c = 0;
  RSCollection source;
  source.add(&a);
  source.add(&b);

  RSCollection copy(source);
  copy.add(&c);
  EXPECT_EQ(contents(copy), (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(contents(source), (std::vector<void*>{&a, &b}));

  // a and b are already held, so only c gets in.
  source.addAllFrom(copy);
  EXPECT_EQ(contents(source), (std::vector<void*>{&a, &b, &c})) << "repeats skipped";
  source.setAllowDups(1);
  // Adding the list to itself must end: 3 elements become 6, without the walk running on into
  // those it has just appended.
  source.addAllFrom(source);
  EXPECT_EQ(source.numberOfElements(), 6u);
}

}  // namespace
