// The library's "last" marker. Unprioritised statics run in link order, so this source must
// stay the last one of every library's source list.
#include "statics.h"

static StaticFoo lastMarker("last", kyLibraryName);
