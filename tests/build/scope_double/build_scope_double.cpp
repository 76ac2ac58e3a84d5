/*
 * Holds one current scope for the build code to find and answers its calls from plain containers
 * that tests can read. Events enter through addScopeEvent, and contains and startQZBuildScope look
 * at the same entries, so a start gives 4 until one was added. install and uninstall destroy the
 * previous scope, which leaves older pointers to it dangling.
 */
#include "build_scope_double.h"

#include <memory>

#include "objectstore/collection.h"

namespace {
std::unique_ptr<QZBuildScope> current;
}

QZBuildScope* QZBuildScope::getCurrentBuildScope() {
  return current.get();
}

long QZBuildScope::contains(QZBuildEvent* event) {
  return entries.count(event) != 0 ? 1 : 0;
}

void QZBuildScope::addOutputObjectSet(const os_set& parts) {
  for (void* part : parts.elements()) outputs.insert(part);
}

// As the scope does: a second entry only clears the temporary flag.
long QZBuildScope::addScopeEvent(QZBuildEvent* event, long temporary) {
  auto found = entries.find(event);
  if (found != entries.end()) {
    if (temporary == 0) found->second = 0;
    return 8;
  }
  entries.emplace(event, temporary);
  order.push_back(event);
  return 0;
}

long QZBuildScope::startQZBuildScope() {
  ++starts;
  return entries.empty() ? 4 : 0;
}

int32_t QZBuildScope::_get_unconditional() const {
  return unconditional;
}

namespace scope_double {

QZBuildScope* install(int32_t mode) {
  current = std::make_unique<QZBuildScope>();
  current->unconditional = mode;
  return current.get();
}

void uninstall() {
  current.reset();
}

}  // namespace scope_double
