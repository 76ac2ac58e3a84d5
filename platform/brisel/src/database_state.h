// What dbInit leaves behind for the rest of the library.
#ifndef BRISEL_SRC_DATABASE_STATE_H_
#define BRISEL_SRC_DATABASE_STATE_H_

class os_database;

namespace brisel {

// The local database opened beside the family database, null while none is.
os_database* localDatabase();
// The family name dbInit was last given successfully, null before.
const char* familyName();

}  // namespace brisel

#endif  // BRISEL_SRC_DATABASE_STATE_H_
