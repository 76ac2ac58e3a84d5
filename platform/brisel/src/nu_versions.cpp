// The root of the newest part versions in the family database.
#include <string>

#include "brisel/database.h"
#include "objectstore/ostore.h"

namespace {

const char kNuVersionsRoot[] = "NuVersions";

// Never returns, so callers use the pointer they have just tested without an else branch.
[[noreturn]] void refuse(const std::string& why) {
  throw err_objectstore(std::string("the root \"") + kNuVersionsRoot + "\" " + why);
}

}  // namespace

os_list* dbGetNuVersions() {
  if (db == nullptr) refuse("cannot be found: no family database is open");
  const std::string family = db->get_pathname();
  os_database_root* root = db->find_root(kNuVersionsRoot);
  if (root == nullptr) {
    refuse("is missing from the family database " + family +
           ": the server makes it when it makes the family");
  }
  // The cast below checks nothing, so the root's declared type and a non-null value are
  // established first.
  if (root->get_value_type() != os_list::get_os_typespec() || root->get_value() == nullptr) {
    refuse("of the family database " + family + " holds no list");
  }
  return static_cast<os_list*>(root->get_value());
}

os_list* dbCreateNuVersions() {
  if (db == nullptr) refuse("cannot be made: no family database is open");
  // A root that exists is left alone, so a repeated call makes no second list; the lookup at the
  // end still refuses one that holds something else.
  if (db->find_root(kNuVersionsRoot) == nullptr) {
    os_list& list = os_list::create(db);
    db->create_root(kNuVersionsRoot)->set_value(&list, os_list::get_os_typespec());
  }
  return dbGetNuVersions();
}
