#include "brisel/users.h"

#include "brisel/context.h"

namespace {

constexpr int kNotFilled = 8;

BriselUserFinder userFinder = nullptr;
BriselUserFiller userFiller = nullptr;

}  // namespace

void briselSetUserFinder(BriselUserFinder finder) {
  userFinder = finder;
}

void briselSetUserFiller(BriselUserFiller filler) {
  userFiller = filler;
}

// The record stays as the caller left it unless a user fills it.
int dbgUserGetById(User* record, const OIDstructure* identifier) {
  if (record == nullptr || identifier == nullptr || userFinder == nullptr) return kNotFilled;
  QZCUser* user = userFinder(identifier);
  if (user == nullptr || userFiller == nullptr) return kNotFilled;
  return userFiller(user, record);
}
