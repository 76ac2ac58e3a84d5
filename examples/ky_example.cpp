// The example program: opens the family database, shows what earlier runs stored in it and
// records this run.
//
// The family database is named by KY_FAMILY; without it the program uses local/family.db
// under the current folder.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "objectstore/ostore.h"

namespace {

const char kDefaultFamily[] = "local/family.db";
const char kRunsRoot[] = "example.runs";

std::string family_path() {
  const char* named = std::getenv("KY_FAMILY");
  if (named != nullptr && *named != '\0') return named;
  ::mkdir("local", 0700);
  return kDefaultFamily;
}

char* persistent_text(const std::string& text, os_segment* segment) {
  uint32_t size = static_cast<uint32_t>(text.size() + 1);
  char* copy = new (segment, os_typespec::get_char(), size) char[size];
  std::memcpy(copy, text.c_str(), size);
  return copy;
}

std::string describe_this_run(uint32_t number) {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  return "run " + std::to_string(number) + " at " + when;
}

}  // namespace

int main() {
  std::string path = family_path();
  try {
    os_database* family = os_database::open(path.c_str(), false, 0600);
    std::printf("Opened family database %s (generation %llu).\n", path.c_str(),
                static_cast<unsigned long long>(family->get_generation()));
    os_run_transaction("ky_example.cpp:60:RECORD_RUN", os_transaction::update, [&] {
      os_database_root* root = family->find_root(kRunsRoot);
      if (root == nullptr) {
        root = family->create_root(kRunsRoot);
        root->set_value(&os_list::create(family), os_list::get_os_typespec());
        std::printf("This is the first run: made root %s.\n", kRunsRoot);
      }
      auto* runs = static_cast<os_collection*>(root->get_value(os_list::get_os_typespec()));
      std::printf("Earlier runs found: %u\n", runs->cardinality());
      os_cursor walk(*runs);
      for (void* text = walk.first(); walk.more(); text = walk.next()) {
        std::printf("  %s\n", static_cast<const char*>(text));
      }
      std::string entry = describe_this_run(runs->cardinality() + 1);
      runs->insert(persistent_text(entry, family->get_default_segment()));
      std::printf("Recorded %s.\n", entry.c_str());
    });
    family->close();
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "ky_example: %s\n", e.get_report());
    return 1;
  }
  return 0;
}
