// The common services library: everything at once.
#ifndef ULVANE_ULVANE_H_
#define ULVANE_ULVANE_H_

#include "ulvane/asserts.h"
#include "ulvane/hashtables.h"
#include "ulvane/islike.h"
#include "ulvane/kystring.h"
#include "ulvane/lists.h"
#include "ulvane/mbtext.h"
#include "ulvane/messages.h"
#include "ulvane/rscollection.h"
#include "ulvane/system.h"
#include "ulvane/trace.h"
#include "ulvane/versions.h"

#endif  // ULVANE_ULVANE_H_
