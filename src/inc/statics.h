// The start-up marker. Each library constructs one marker named "first" before, and one named
// "last" after, every other static object of the library, so that a trace shows where the
// library's start-up and unload begin and end. The marker is defined here, inline, so that
// every library carries its own copy and none depends on another for its start-up.
//
// The order comes from two sources shared by the three libraries: statics_first.cpp gives
// "first" the lowest initialisation priority, which runs before every unprioritised static of
// the library; statics_last.cpp must be the last source of the library, because unprioritised
// statics run in link order. Statics are destroyed in the reverse order of their
// construction, so at unload "last" goes first and "first" last.
#ifndef KY_STATICS_H_
#define KY_STATICS_H_

#include <cstdio>

#include "ulvane/trace.h"

// The library's name in capitals ("OSTREL", "TAVRIX", "PALVOX"), one text per library.
extern const char* const kyLibraryName __attribute__((visibility("hidden")));

class StaticFoo {
 public:
  // A null marker name and an empty or null library name are replaced by placeholders. Both
  // texts are cut to the size of their fields.
  StaticFoo(const char* name, const char* libraryName) {
    snprintf(markerName_, sizeof(markerName_), "%s", name != nullptr ? name : "<unknown name>");
    const bool hasLibraryName = libraryName != nullptr && *libraryName;
    snprintf(libraryName_, sizeof(libraryName_), "%s",
             hasLibraryName ? libraryName : "<unknown file name>");
    if (TRACEFLAG && QZGCRIT()) {
      TRACELINE = __LINE__;
      TRACEFILENAME = "statics";
      QZGTRACE("StaticFoo(%s) initialized in %s", markerName_, libraryName_);
    }
  }

  ~StaticFoo() {
    if (TRACEFLAG && QZGCRIT()) {
      TRACELINE = __LINE__;
      TRACEFILENAME = "statics";
      QZGTRACE("StaticFoo(%s) destroyed in %s", markerName_, libraryName_);
    }
  }

 private:
  char markerName_[28];
  char libraryName_[1024];
};

#endif  // KY_STATICS_H_
