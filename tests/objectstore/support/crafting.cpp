#include "support/crafting.h"

#include <sqlite3.h>

#include <stdexcept>

#include "checksum.h"

namespace {

using namespace objectstore;

uint64_t number(sqlite3_value* value) {
  return static_cast<uint64_t>(sqlite3_value_int64(value));
}

std::string text(sqlite3_value* value) {
  const unsigned char* bytes = sqlite3_value_text(value);
  return std::string(bytes ? reinterpret_cast<const char*>(bytes) : "",
                     static_cast<size_t>(sqlite3_value_bytes(value)));
}

void object_sum(sqlite3_context* context, int, sqlite3_value** args) {
  const void* image = sqlite3_value_blob(args[5]);
  sqlite3_result_int64(
      context, object_checksum(number(args[0]), static_cast<uint32_t>(number(args[1])),
                               sqlite3_value_int64(args[2]), static_cast<uint32_t>(number(args[3])),
                               static_cast<uint32_t>(number(args[4])), image,
                               static_cast<size_t>(sqlite3_value_bytes(args[5]))));
}

void type_sum(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int64(context,
                       type_checksum(sqlite3_value_int64(args[0]), text(args[1]), number(args[2])));
}

void segment_sum(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int64(context,
                       segment_checksum(static_cast<uint32_t>(number(args[0])), text(args[1])));
}

void root_sum(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int64(context, root_checksum(text(args[0]), text(args[1]), number(args[2]),
                                              static_cast<uint32_t>(number(args[3]))));
}

void meta_sum(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[1]) == SQLITE_INTEGER) {
    sqlite3_result_int64(context, meta_checksum(text(args[0]), sqlite3_value_int64(args[1])));
  } else {
    sqlite3_result_int64(context, meta_checksum(text(args[0]), text(args[1])));
  }
}

}  // namespace

void craft(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  const struct {
    const char* name;
    int arguments;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
  } sums[] = {{"object_checksum", 6, object_sum},
              {"type_checksum", 3, type_sum},
              {"segment_checksum", 2, segment_sum},
              {"root_checksum", 4, root_sum},
              {"meta_checksum", 2, meta_sum}};
  for (const auto& sum : sums) {
    sqlite3_create_function(db, sum.name, sum.arguments, SQLITE_UTF8, nullptr, sum.function,
                            nullptr, nullptr);
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string reason = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("crafting " + path + ": " + reason);
}
