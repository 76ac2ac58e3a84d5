// The probe library's own static, which its markers must enclose.
#include "statics.h"

static StaticFoo middleMarker("middle", kyLibraryName);
