// What the tests of the domain record classes share: a family database of their own for each
// test, objects placed as the record layer's callers place them, access to the protected
// assign, and a run of this program in a new process.
#ifndef KY_TESTS_TAVRIX_TAVRIX_TEST_H_
#define KY_TESTS_TAVRIX_TAVRIX_TEST_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "objectstore/ostore.h"
#include "palvox_records.h"
#include "support/family.h"
#include "tavrix_records.h"
#include "ulvane/asserts.h"

namespace tavrix_test {

using ky_test::closeDatabases;
using ky_test::commits;
using ky_test::make;
using ky_test::makeVersion;
using ky_test::runChild;
using ky_test::scratchFamily;

// assign is protected; a pointer to it formed through a derived class calls it virtually.
template <class T>
struct Assigner : T {
  static void call(T* object, const char* name, void* value) {
    (object->*(&Assigner::assign))(name, value);
  }
};

inline void assignByName(ADObject* object, const char* name, void* value) {
  Assigner<ADObject>::call(object, name, value);
}

// Values travel by name inside the pointer: numbers as numbers, texts and objects as pointers.
inline void* number(intptr_t value) {
  return reinterpret_cast<void*>(value);
}

inline void* text(const char* value) {
  return const_cast<char*>(value);
}

inline bool holds(const os_collection& collection, const void* element) {
  return collection.contains(element);
}

inline std::vector<void*> sorted(std::vector<void*> elements) {
  std::sort(elements.begin(), elements.end());
  return elements;
}

// Every test has a family database of its own, open in an update transaction with the
// database's write checking on, so that a member changed without the write barrier fails the
// commit.
class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string family_;
};

}  // namespace tavrix_test

#endif  // KY_TESTS_TAVRIX_TAVRIX_TEST_H_
