// How the context library reaches the users of the family.
//
// dbgUserGetById(record, identifier) (context.h) answers 0 when the user with that identifier
// filled the record, and 8, with the record untouched, when no user has it or nothing can fill
// the record. Users are domain objects of the layers above this library: the domain library
// installs the finder by identifier when it loads, and whoever defines the user's transfer
// record installs the filler that writes a user into one.
#ifndef BRISEL_USERS_H_
#define BRISEL_USERS_H_

#include "draxin/oid_structure.h"

class QZCUser;
struct User;

// The user with that identifier, or null.
using BriselUserFinder = QZCUser* (*)(const OIDstructure* identifier);
// Fills the record from the user; 0 when it was filled.
using BriselUserFiller = int (*)(QZCUser* user, User* record);

// Each installs its function; null removes it.
void briselSetUserFinder(BriselUserFinder finder);
void briselSetUserFiller(BriselUserFiller filler);

#endif  // BRISEL_USERS_H_
