// Stand-ins for the framework's objects and hooks, as the context library sees them: objects
// that carry an identifier, object versions that are frozen or not and own a segment record.
#ifndef TESTS_BRISEL_TEST_HOOKS_H_
#define TESTS_BRISEL_TEST_HOOKS_H_

#include <map>
#include <set>

#include "brisel/hooks.h"

// The library only passes these by pointer; the tests give them the one thing it asks for.
class ADObject {
 public:
  OIDstructure OID{};
};

class TestHooks : public BriselHooks {
 public:
  TestHooks() { briselSetHooks(this); }
  ~TestHooks() override { briselSetHooks(nullptr); }

  OIDstructure identifierOf(const ADObject* object) const override { return object->OID; }
  int isFrozen(QZCOVersion* version) const override { return frozen.count(version) ? 1 : 0; }
  QZCVSegment* segmentOf(QZCOVersion* version, int size) const override {
    lastBooked = size;
    auto found = segments.find(version);
    return found == segments.end() ? nullptr : found->second;
  }
  QZCRelease* releaseOf(QZCWorkArea* workArea) const override {
    auto found = releases.find(workArea);
    return found == releases.end() ? nullptr : found->second;
  }
  QZCOVersion* writeVersionOf(QZCWorkArea* workArea) const override {
    auto found = writeVersions.find(workArea);
    return found == writeVersions.end() ? nullptr : found->second;
  }

  std::set<QZCOVersion*> frozen;
  std::map<QZCOVersion*, QZCVSegment*> segments;
  std::map<QZCWorkArea*, QZCRelease*> releases;
  std::map<QZCWorkArea*, QZCOVersion*> writeVersions;
  mutable int lastBooked = -1;
};

#endif  // TESTS_BRISEL_TEST_HOOKS_H_
