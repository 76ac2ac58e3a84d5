// The object database layer: include this for all of it.
#ifndef OBJECTSTORE_OSTORE_H_
#define OBJECTSTORE_OSTORE_H_

#include "irvane/typespec.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "objectstore/image.h"
#include "objectstore/reference.h"
#include "objectstore/transaction.h"

#endif  // OBJECTSTORE_OSTORE_H_
