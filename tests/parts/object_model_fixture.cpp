/*
 * Supplies the helpers that the object model tests share: they make the operation object for a
 * pair of parts and read back what an operation left in the global error handler. Expected
 * not-found messages are composed from the current context, so a context must be entered before
 * they are asked for.
 */
#include <string>

#include "brisel/context.h"
#include "object_model_test.h"
#include "ulvane/messages.h"

namespace parts_test {

QZBuildObjectModel ObjectModelTest::modelFor(KYPart* object, KYPart* parent,
                                             unsigned short connectKind) {
  // Without a parent, its name is null and its id all zeros.
  return QZBuildObjectModel("object", idOf(object), parent != nullptr ? "parent" : nullptr,
                            parent != nullptr ? idOf(parent) : OIDstructure{0, 0, 0, 0}, "build",
                            "KYPart", "no", 1, connectKind, 0);
}

OIDstructure ObjectModelTest::unknownId() {
  return OIDstructure{0x7ffffff0u, 0, 1, 0};
}

OIDstructure ObjectModelTest::idOf(ADObject* object) {
  // Reads through the pointer, so the object must not be null.
  return object->_get_OID()->OID;
}

std::string ObjectModelTest::notFound(const char* name) {
  const std::string workArea = currentContext->getWorkAreaName();
  const std::string release = currentContext->getReleaseName();
  return msgGet(1846, name, workArea.c_str(), release.c_str());
}

std::string ObjectModelTest::reported() {
  return pErrorHandler->getMsgBuffer();
}

unsigned short ObjectModelTest::state() {
  return pErrorHandler->getErrorState();
}

size_t ObjectModelTest::scopes() {
  const os_set* extent = QZBuildScope::get_classExtent();
  return extent != nullptr ? extent->cardinality() : 0;
}

}  // namespace parts_test
