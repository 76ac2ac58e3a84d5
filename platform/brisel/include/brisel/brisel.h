// The context and database library: include this for all of it.
#ifndef BRISEL_BRISEL_H_
#define BRISEL_BRISEL_H_

#include "brisel/clock.h"
#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/copies.h"
#include "brisel/copy_context.h"
#include "brisel/database.h"
#include "brisel/hooks.h"
#include "brisel/id_cache.h"
#include "brisel/users.h"

#endif  // BRISEL_BRISEL_H_
