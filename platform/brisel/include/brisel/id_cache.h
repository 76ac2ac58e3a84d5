// The identifier cache: objects found by identifier, kept so that the next lookup of the same
// identifier needs no query.
//
// Kinds:
//   0  collectors by identifier (oid1 and oid1_family; no object version),
//   1  dependent objects of a view root by identifier, per object version,
//   2  the version of a collector that an object version sees, by the collector's identifier
//      (which its versions carry), per object version.
// Removing with kind 3 drops the object from every kind and version.
//
// Entries are only as good as what the process knows: an entry whose object now carries
// another identifier is dropped when it is next retrieved, and the whole cache is emptied
// whenever the database layer restores or reloads persistent state (an abort, changes loaded
// from other processes, a close). Deleted objects must be removed by their destructors. The
// object's identifier is read through the framework's hook (hooks.h); until the hook is
// installed the cache holds nothing.
#ifndef BRISEL_ID_CACHE_H_
#define BRISEL_ID_CACHE_H_

#include "draxin/oid_structure.h"

class ADObject;
class QZCOVersion;

// Caches object under its identifier for `version` (ignored for kind 0). A later store under
// the same key replaces the entry. Null objects and unknown kinds are not cached: a retrieve
// could not tell a cached null from a miss, and a remembered absence would hide an object
// made later.
void idCacheStore(int kind, ADObject* object, QZCOVersion* version);

// The object cached under identifier for `version` (ignored for kind 0), or null on a miss.
ADObject* idCacheRetrieve(int kind, const OIDstructure* identifier, QZCOVersion* version);

// Drops the object's entries of that kind (every entry with kind 3).
void idCacheRemove(ADObject* object, int kind);

#endif  // BRISEL_ID_CACHE_H_
