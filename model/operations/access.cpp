// Access rights: the rows that tie a user to a component, searched by both and by authority
// type. The search answers what is stored; deciding whether the one who asks may see a user's
// rights is the caller's.
#include <cstring>
#include <memory>

#include "objectstore/collection.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

bool hasAuthorityType(const void* element, const void* tmp_auth) {
  const char* type = static_cast<const QZCAccess*>(element)->_get_authorityType();
  return type != nullptr && std::strcmp(type, static_cast<const char*>(tmp_auth)) == 0;
}

// The rows of both sets, walked in the smaller one and tested in the other, so that the cost
// follows the fewer rows of the two.
os_set* commonRows(const os_set& a, const os_set& b) {
  const os_set& walked = a.cardinality() <= b.cardinality() ? a : b;
  const os_set& tested = &walked == &a ? b : a;
  auto* common = new os_set;
  os_cursor cursor(walked);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    if (tested.contains(element)) common->insert(element);
  }
  return common;
}

}  // namespace

os_collection* QZCAccess::searchByCompAndUser(QZCComp* comp, OIDstructure userOid,
                                              const char* authorityType) {
  KY_TRACE("QZCAccess::searchByCompAndUser(QZCComp*,%ld,%s)", static_cast<long>(userOid.oid1),
           ky_trace::textOr(authorityType));
  QZCUser* user = comp != nullptr ? QZCUser::getById(&userOid) : nullptr;
  os_collection* result = nullptr;
  if (user != nullptr) {
    std::unique_ptr<os_set> common(
        commonRows(comp->_get_osrelAccesses(), user->_get_osrelAccesses()));
    if (authorityType != nullptr) {
      static const os_coll_query& query = os_coll_query::create(
          "QZCAccess*", "!strcmp(authorityType,(char*)tmp_auth)", hasAuthorityType);
      result = common->query(query, authorityType);
    } else {
      result = common.release();
    }
  }
  KY_TRACE("Returning from searchByCompAndUser with %d elements.",
           result != nullptr ? static_cast<int>(result->cardinality()) : 0);
  return result;
}
