// The family database of the process and its local companion, and named persistent counters.
//
// A family is named by the text the process was given (KY_FAMILY); the name is used as the path
// of the family database, and the local database lies beside it as "<family>.local". Neither
// name reaches a shell.
#ifndef BRISEL_DATABASE_H_
#define BRISEL_DATABASE_H_

#include <cstdint>

class os_database;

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

#endif  // BRISEL_DATABASE_H_
