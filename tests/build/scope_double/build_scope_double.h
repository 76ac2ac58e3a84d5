// The tests' scope double: a stand-in for the build scope while its class is written beside
// this one. It has exactly the members that deciding and building call, with their
// signatures, and records what they were asked; it goes when the real scope lands. The build
// library's deciding source is compiled with this header included first (cmake/Libraries.cmake),
// and each test program that builds defines the members (build_scope_double.cpp).
#ifndef TESTS_BUILD_SCOPE_DOUBLE_BUILD_SCOPE_DOUBLE_H_
#define TESTS_BUILD_SCOPE_DOUBLE_BUILD_SCOPE_DOUBLE_H_

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class QZBuildEvent;
class os_set;

class QZBuildScope {
 public:
  static QZBuildScope* getCurrentBuildScope();
  long contains(QZBuildEvent* event);
  void addOutputObjectSet(const os_set& parts);
  long addScopeEvent(QZBuildEvent* event, long temporary);
  long startQZBuildScope();
  int32_t _get_unconditional() const;

  // What the double holds: each entry's temporary flag, the output set, the starts.
  int32_t unconditional = 0;
  std::map<const QZBuildEvent*, long> entries;
  std::vector<const QZBuildEvent*> order;
  std::set<const void*> outputs;
  int starts = 0;
};

namespace scope_double {

// Makes a new empty double the current scope (null: none).
QZBuildScope* install(int32_t mode);
void uninstall();

}  // namespace scope_double

#endif  // TESTS_BUILD_SCOPE_DOUBLE_BUILD_SCOPE_DOUBLE_H_
