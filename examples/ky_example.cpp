// The example program: opens the family database, shows what earlier runs stored in it and
// records this run.
//
// The family database is named by KY_FAMILY; without it the program uses local/family.db
// under the current folder. The runs are environments of one release, "example", made by
// class name through the class registry, as the server makes records from client requests.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "tavrix_records.h"

namespace {

const char kDefaultFamily[] = "local/family.db";
const char kReleaseName[] = "example";

std::string family_path() {
  const char* named = std::getenv("KY_FAMILY");
  if (named != nullptr && *named != '\0') return named;
  ::mkdir("local", 0700);
  return kDefaultFamily;
}

std::string describe_this_run(uint32_t number) {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  return "run " + std::to_string(number) + " at " + when;
}

QZCRelease* release_named(const char* name) {
  const os_set* releases = QZCRelease::get_classExtent();
  os_cursor walk(*releases);
  for (void* element = walk.first(); walk.more(); element = walk.next()) {
    auto* release = static_cast<QZCRelease*>(element);
    if (release->_get_name() != nullptr && std::strcmp(release->_get_name(), name) == 0) {
      return release;
    }
  }
  return nullptr;
}

QZCRelease* find_or_make_release() {
  QZCRelease* release = release_named(kReleaseName);
  if (release != nullptr) return release;
  release = static_cast<QZCRelease*>(ADObject::create("QZCRelease", nullptr, 0, nullptr));
  release->_set_name(kReleaseName);
  release->_set_description("the release of the example program's runs");
  std::printf("This is the first run: made release %s (%s).\n", kReleaseName,
              ADObject::OIDasString(release->_get_OID()));
  return release;
}

void record_run() {
  QZCRelease* release = find_or_make_release();
  os_collection& runs = release->_get_osrelEnvironments();
  std::printf("Release %s (%s), runs so far: %u\n", release->_get_name(),
              ADObject::OIDasString(release->_get_OID()), runs.cardinality());
  os_cursor walk(runs);
  for (void* element = walk.first(); walk.more(); element = walk.next()) {
    std::printf("  %s\n", static_cast<QZCEnvironment*>(element)->_get_name());
  }
  auto* run = static_cast<QZCEnvironment*>(ADObject::create("QZCEnvironment", nullptr, 0, nullptr));
  const std::string entry = describe_this_run(runs.cardinality() + 1);
  run->_set_name(entry.c_str());
  run->_set_osrelReleaseId(release);
  std::printf("Recorded %s.\n", entry.c_str());
}

void close_databases() {
  for (os_database* open : os_database::get_all_databases()) open->close();
  db = nullptr;
}

}  // namespace

int main() {
  const std::string path = family_path();
  if (dbInit(path.c_str(), 0600) != 0) {
    std::fprintf(stderr, "ky_example: cannot open the family database %s\n", path.c_str());
    return 1;
  }
  std::printf("Opened family database %s (generation %llu).\n", path.c_str(),
              static_cast<unsigned long long>(db->get_generation()));
  int status = 0;
  try {
    os_run_transaction("ky_example:95:RECORD_RUN", os_transaction::update, [] {
      QZCContext::setContext(nullptr, nullptr, nullptr);
      record_run();
    });
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "ky_example: %s\n", e.get_report());
    status = 1;
  }
  QZCContext::resetContext();
  close_databases();
  return status;
}
