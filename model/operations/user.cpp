// Users: the lookups by login and by an identifier numbered under the user, the active test
// and the host test.
//
// Nothing here checks who asks. getByLogin finds dropped users as well, so that the server can
// still show and change them: a caller that grants anything on a user found by login checks
// isActive() first. isHostAuthorized compares the texts it is given, so the host name must be
// the one the server has from the connection (the peer's address or its verified name), never
// one taken from the request.
#include "user.h"

#include <cstring>
#include <memory>

#include "brisel/users.h"
#include "draxin/server_state.h"
#include "failure_handlers.h"
#include "objectstore/collection.h"
#include "objectstore/exceptions.h"
#include "tavrix_records.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

using ky_text::sameTextNullMatchesNone;
using ky_trace::textOr;

ky_user::FailureProbe failureProbe = nullptr;

// Message 1861 names the source as the server's error reports know it.
constexpr const char* kSourceName = "qzcuser";

// Runs work under the handlers of the database's failures (failure_handlers.h) and answers
// whether it failed; message 1861 names the caller's line.
template <class Work>
bool failsUnderGuard(int line, Work&& work) {
  return ky_failures::failedUnderHandlers(
      ky_failures::FailureSite(kSourceName, line, ky_failures::ReportTo::kServer,
                               ky_failures::PassOn::kWithReason, failureProbe),
      work);
}

QZCUser* userWithLogin(const char* login) {
  static const os_index_path* loginPath = os_index_path::find("QZCUser*", "login");
  if (login == nullptr || loginPath == nullptr) return nullptr;
  auto* user = static_cast<QZCUser*>(
      QZCUser::get_classExtent()->lookup_first(*loginPath, os_index_key::text(login)));
  if (user == nullptr) KY_TRACE("Exception err_coll_empty thrown in dbgUserGetByLogin");
  return user;
}

bool hasHost(const os_set& hosts, const char* login, const char* hostName, const char* loginType) {
  if (login == nullptr || hostName == nullptr) return false;
  os_cursor cursor(hosts);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    const auto* host = static_cast<const QZCHost*>(element);
    if (sameTextNullMatchesNone(host->_get_name(), hostName) &&
        sameTextNullMatchesNone(host->_get_login(), login) &&
        sameTextNullMatchesNone(host->_get_loginType(), loginType)) {
      return true;
    }
  }
  return false;
}

QZCUser* userWithId(const OIDstructure* identifier) {
  return identifier != nullptr ? QZCUser::getById(identifier) : nullptr;
}

// The context library finds users through this library.
struct UserFinderInstallation {
  UserFinderInstallation() { briselSetUserFinder(userWithId); }
  ~UserFinderInstallation() { briselSetUserFinder(nullptr); }
};

const UserFinderInstallation userFinderInstallation;

}  // namespace

namespace ky_user {

void setFailureProbe(FailureProbe probe) {
  failureProbe = probe;
}

}  // namespace ky_user

QZCUser* QZCUser::getByLogin(const char* login) {
  KY_TRACE("QZCUser::getByLogin(%s)", textOr(login));
  QZCUser* found = nullptr;
  const int rc = failsUnderGuard(__LINE__, [&] { found = userWithLogin(login); }) ? 1 : 0;
  KY_TRACE("QZCUser::getByLogin:rc=%d", rc);
  return rc == 0 ? found : nullptr;
}

// Through the identifier index, which keys oid1; the first user of the extent with that oid1
// and family answers, whatever oid2 and its family say.
QZCUser* QZCUser::getInheritedAccess(OIDstructure oid) {
  static const os_index_path* idPath = os_index_path::find("QZCUser*", "OID.OID.oid1");
  if (idPath == nullptr) return nullptr;
  const os_set* extent = get_classExtent();
  std::unique_ptr<os_collection> sameOid1(extent->lookup(*idPath, os_index_key::number(oid.oid1)));
  os_cursor cursor(*sameOid1);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    auto* user = static_cast<QZCUser*>(element);
    if (user->_get_oid1_family() == oid.oid1_family) return user;
  }
  return nullptr;
}

int QZCUser::isActive() const {
  return dropDate == nullptr || dropDate[0] == '\0' ? 1 : 0;
}

int QZCUser::isHostAuthorized(const char* login, const char* hostName, const char* loginType) {
  const char* typeToMatch = loginType != nullptr ? loginType : "TCPIP";
  int authorized = 0;
  const bool failed = failsUnderGuard(__LINE__, [&] {
    if (isActive() == 1 && hasHost(osrelHosts, login, hostName, typeToMatch)) authorized = 1;
  });
  if (failed) authorized = 0;
  KY_TRACE("QZCUser::isHostAuthorized :rc=%d", authorized);
  return authorized;
}
