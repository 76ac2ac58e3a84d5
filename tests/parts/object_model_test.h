// What the suites of the build service's operation object share: the build graph of the scope
// suites in work area W1, models made as the build file functions make them, and the texts
// the operations report.
#ifndef KY_TESTS_PARTS_OBJECT_MODEL_TEST_H_
#define KY_TESTS_PARTS_OBJECT_MODEL_TEST_H_

#include <string>

#include "qzbobjmd.h"
#include "scope_test.h"

namespace parts_test {

class ObjectModelTest : public ScopeTest {
 protected:
  // A model about the object, and about the parent when one is given, with that relation kind.
  static QZBuildObjectModel modelFor(KYPart* object, KYPart* parent = nullptr,
                                     unsigned short connectKind = 2);
  // An identifier that names no object.
  static OIDstructure unknownId();
  static OIDstructure idOf(ADObject* object);

  // Message 1846 for the name in the current work area and release.
  static std::string notFound(const char* name);
  static std::string reported();
  static unsigned short state();
  static size_t scopes();
};

}  // namespace parts_test

#endif  // KY_TESTS_PARTS_OBJECT_MODEL_TEST_H_
