#include "brisel/database.h"

#include <string>

#include "database_state.h"
#include "objectstore/ostore.h"

os_database* db = nullptr;

namespace {

// Kept as names, not handles: whoever closes a database frees its handle, and a lookup then
// answers null instead of a dangling pointer.
std::string openedFamily;
std::string openedLocalPath;
bool opened = false;
std::string lastReason;

// Opens path, or gives null when the layer refuses it, with its report in lastReason.
os_database* openDatabase(const std::string& path, int mode) {
  try {
    return os_database::open(path.c_str(), false, mode);
  } catch (const err_objectstore& e) {
    lastReason = e.get_report();
    return nullptr;
  }
}

}  // namespace

namespace brisel {

os_database* localDatabase() {
  return opened ? os_database::lookup(openedLocalPath.c_str()) : nullptr;
}

const char* familyName() {
  return opened ? openedFamily.c_str() : nullptr;
}

}  // namespace brisel

int dbInit(const char* family, int mode) {
  db = nullptr;
  opened = false;
  lastReason.clear();
  if (family == nullptr || *family == '\0') {
    lastReason = "a family database needs a name";
    return -1;
  }
  const std::string familyPath(family);
  const bool familyWasOpen = os_database::lookup(familyPath.c_str()) != nullptr;
  os_database* familyDatabase = openDatabase(familyPath, mode);
  if (familyDatabase == nullptr) return -1;
  os_database* local = openDatabase(familyPath + ".local", mode);
  if (local == nullptr) {
    // A family opened only for this call goes again; inside a transaction the layer cannot
    // close it, and it then merely stays unused.
    if (!familyWasOpen && os_transaction::get_current() == nullptr) familyDatabase->close();
    return -1;
  }
  openedFamily = familyPath;
  openedLocalPath = local->get_pathname();
  opened = true;
  db = familyDatabase;
  return 0;
}

const char* dbInitReason() {
  return lastReason.c_str();
}
