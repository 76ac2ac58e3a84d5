// The object database layer: include this for all of it.
//
// Threads: the layer keeps its state (the open databases, their objects, the transaction in
// progress) for the whole process and takes no lock on it, so it is called from one thread at a
// time: the thread that opens the family and runs its transactions, or another once the caller
// has made sure that thread is out of the layer. Only os_fault (fault.h) and os_coll_query's
// create functions (collection.h) may be called from any thread. Inside some calls the layer
// runs threads of its own, each said by the header of the call: all of them are joined before
// the call returns, but for the one that checkpoints a database open for update (database.h).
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
