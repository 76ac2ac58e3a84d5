// The library's name and its "first" marker. This source is part of every library; the build
// names each library in lower case (KY_LIBRARY_NAME), its traces in capitals.
#include <cstddef>

#include "statics.h"

namespace {

constexpr size_t kLibraryNameSize = sizeof(KY_LIBRARY_NAME);

struct LibraryName {
  char text[kLibraryNameSize];
};

// Computed at compile time, so the name is ready before any static of any library runs.
constexpr LibraryName upperCase(const char (&name)[kLibraryNameSize]) {
  LibraryName upper{};
  for (size_t i = 0; i < kLibraryNameSize; ++i) {
    const char c = name[i];
    upper.text[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return upper;
}

constexpr LibraryName libraryName = upperCase(KY_LIBRARY_NAME);

}  // namespace

const char* const kyLibraryName = libraryName.text;

// 101 is the lowest priority open to programs, and prioritised statics all run before the
// unprioritised ones, so this marker is the library's first static whatever the link order.
static StaticFoo firstMarker __attribute__((init_priority(101))) ("first", kyLibraryName);
