// The family database of the process and its local companion, and named persistent counters.
//
// A family is named by the text the process was given (KY_FAMILY); the name is used as the path
// of the family database, and the local database lies beside it as "<family>.local". Neither
// name reaches a shell.
#ifndef BRISEL_DATABASE_H_
#define BRISEL_DATABASE_H_

#include <cstdint>

class os_database;
class os_list;

// The open family database, null while none is open. Whoever closes the database sets it back
// to null.
extern os_database* db;

// Opens (creating them with file mode `mode` when missing) the family database named `family`
// and its local database, and points db at the family database. Returns 0 when both are open;
// otherwise -1 with db null: a null or empty name is refused, and so is a database the object
// database layer cannot open (a family database opened only for this call is closed again).
int dbInit(const char* family, int mode);

// Why the last dbInit failed: the object database layer's report, or dbInit's own for a name it
// refuses. Empty after a dbInit that succeeded, and before the first.
const char* dbInitReason();

// The next value of the persistent counter `name`: its value plus `increment`, which becomes
// its value. A counter that was never drawn stands at 0, so the first value of
// getNextId(name, 1) is 1. Counters live in the family database and change inside the
// caller's update transaction: an abort takes the drawn values back. Negative when no value
// can be drawn: no family database, no update transaction, a null or empty name, or a value
// that would leave the range 1 to INT32_MAX (the counter is then unchanged). Other database
// failures (a lost conflict among them) reach the caller as the layer's exceptions.
int32_t getNextId(const char* name, int32_t increment);

// Between the transactions of a deep copy's batches. dbReopenUpdate answers 0 when the family
// database is open for update (dbInit opens it so), else -1. The layer keeps every object of
// an open database in memory for as long as it is open (its changes follow other processes'
// commits at each outermost transaction), so there is no cache to drop: dbDecache and
// dbDecacheSetConditional leave everything as it is.
int dbReopenUpdate();
void dbDecache();
void dbDecacheSetConditional();

// Writes the current transaction into the trace when tracing: its name, its kind, whether it
// is the outermost one, or that there is none.
void qzgPrintTransInfo();

// The list of newest part versions that the family database's root "NuVersions" holds. The
// server makes the root when it makes a family (dbCreateNuVersions); no library of the system
// makes it. Without an open family database, without the root, or with a root that holds
// something else, err_objectstore is raised with a report that names the root and the family.
os_list* dbGetNuVersions();

// What the server does when it makes a family: the root "NuVersions" holding an empty list in
// the family database. A root already there is left as it is. Returns the root's list (checked
// as by dbGetNuVersions). Needs an update transaction, as every persistent change does.
os_list* dbCreateNuVersions();

#endif  // BRISEL_DATABASE_H_
