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
// Kind 0 also keeps absences: identifiers that no collector had when they were looked up, so
// that asking again needs no query either. A lookup hands its answer to idCacheStore right
// after the miss, null or not (see there).
//
// Entries are only as good as what the process knows: an entry whose object now carries
// another identifier is dropped when it is next retrieved. An abort keeps what was stored before
// the aborted transaction began, which holds again once it has put everything back, and of what
// was stored since, the entries whose object and object version are persistent objects that the
// transaction neither made, changed nor deleted; it drops the others, absences included. The
// whole cache is emptied when the database layer reloads or releases persistent state otherwise
// (changes loaded from other processes, a close). Deleted objects must be removed by their
// destructors, and a collector made with an identifier, or given one, must forget the absence
// of that identifier (idCacheForgetAbsence). The object's identifier is read through the
// framework's hook (hooks.h); until the hook is installed the cache holds nothing.
#ifndef BRISEL_ID_CACHE_H_
#define BRISEL_ID_CACHE_H_

#include <cstddef>
#include <cstdint>

#include "draxin/oid_structure.h"

class ADObject;
class QZCOVersion;

// Caches object under its identifier for `version` (ignored for kind 0). A later store under
// the same key replaces the entry, an absence included. A null object of kind 0 records the
// absence of the identifier that the last retrieve of kind 0 missed, and nothing when that
// retrieve was answered or another store of kind 0 came after it (so that a lookup nested in
// another never records its absence under the other's identifier). Null objects of the other
// kinds, and unknown kinds, are not cached.
void idCacheStore(int kind, ADObject* object, QZCOVersion* version);

// The same for a non-null object of kind 1 or 2 that the caller knows to carry identifier,
// which is then not read from the object. Should the object carry another, the entry is dropped
// when it is next retrieved, as any entry whose object's identifier changed.
void idCacheStoreUnder(int kind, const OIDstructure* identifier, ADObject* object,
                       QZCOVersion* version);

// The object cached under identifier for `version` (ignored for kind 0), or null. When known
// is given it becomes 1 when the cache answered, with an object or with a recorded absence,
// and 0 on a miss, after which the caller looks the identifier up and stores the answer.
ADObject* idCacheRetrieve(int kind, const OIDstructure* identifier, QZCOVersion* version,
                          int* known = nullptr);

// Forgets that no collector had the identifier (its oid1 and family); null is ignored.
void idCacheForgetAbsence(const OIDstructure* identifier);

// Drops the object's entries of that kind (every entry with kind 3).
void idCacheRemove(ADObject* object, int kind);

// A number that moves on whenever an answer the cache gave may have become wrong: an entry
// dropped or replaced (an object removed, an abort, a reload drop theirs). What a lookup found
// and the cache kept holds while the number stands. 0 while the cache keeps nothing (no hook),
// when nothing found may be kept.
uint64_t idCacheGeneration();

// The memory the cache holds, in bytes: for reports of where a process's memory goes.
size_t idCacheBytes();

#endif  // BRISEL_ID_CACHE_H_
