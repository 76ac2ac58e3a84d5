/*
 * Opens database files with plain SQLite and gives its SQL the layer's own checksums and row
 * packing, so that a script can forge rows with fitting checksums or damage them at a chosen
 * place. craft turns the table objects from blobs into columns, runs the caller's script on it and
 * packs the rows again; query_text only reads, through a view with the same columns. Both go
 * through open_with_functions, because SQL functions belong to one connection and are gone when it
 * closes.
 */
#include "support/crafting.h"

#include <sqlite3.h>

#include <stdexcept>

#include "checksum.h"

namespace {

using namespace objectstore;

// SQLite integers are signed, so a value with the top bit set arrives negative: -1 becomes 2^64 -
// 1 here.
uint64_t number(sqlite3_value* value) {
  return static_cast<uint64_t>(sqlite3_value_int64(value));
}

std::string text(sqlite3_value* value) {
  // Text first, length second, as the conversion to text can change the length. Taking the length
  // from SQLite keeps zero bytes inside the text, and NULL gives an empty string.
  const unsigned char* bytes = sqlite3_value_text(value);
  return std::string(bytes ? reinterpret_cast<const char*>(bytes) : "",
                     static_cast<size_t>(sqlite3_value_bytes(value)));
}

// Keeps the low 32 bits: 4294967297 becomes 1.
uint32_t u32(sqlite3_value* value) {
  return static_cast<uint32_t>(number(value));
}

void object_sum(sqlite3_context* context, int, sqlite3_value** args) {
  const void* image = sqlite3_value_blob(args[5]);
  sqlite3_result_int64(context, object_checksum(number(args[0]), u32(args[1]), u32(args[2]),
                                                u32(args[3]), u32(args[4]), image,
                                                static_cast<size_t>(sqlite3_value_bytes(args[5]))));
}

// The blob of an object row from its fields: pack_row(segment, type, size, count, image,
// checksum). Each number keeps its low 32 bits, as the header has room for no more. Whatever
// is no number, or an image that is no blob, makes NULL; an image that is a text makes the
// row a text.
void pack_row(sqlite3_context* context, int, sqlite3_value** args) {
  // Index 4, the image, has its own test below. Without this one SQLite would read a text such as
  // 'abc' as 0, and the row would be packed with that.
  for (int i : {0, 1, 2, 3, 5}) {
    if (sqlite3_value_type(args[i]) != SQLITE_INTEGER) return sqlite3_result_null(context);
  }
  const int kind = sqlite3_value_type(args[4]);
  if (kind != SQLITE_BLOB && kind != SQLITE_TEXT) return sqlite3_result_null(context);
  std::string row;
  // The checksum is the last argument but comes first in the row, in 8 bytes; the four numbers
  // follow as varints and then the image. row_field relies on the same order when it takes a row
  // apart.
  row_bytes::put(row, number(args[5]), 8);
  for (int i = 0; i < 4; ++i) append_varint(row, u32(args[i]));
  const char* image = static_cast<const char*>(sqlite3_value_blob(args[4]));
  row.append(image ? image : "", static_cast<size_t>(sqlite3_value_bytes(args[4])));
  if (kind == SQLITE_TEXT) {
    sqlite3_result_text(context, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_blob(context, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
  }
}

// A field of an object row's blob: row_field(data, n) for n = 0 checksum, 1 segment, 2 type,
// 3 size, 4 count, and the image for 5. NULL for a blob without a header.
void row_field(sqlite3_context* context, int, sqlite3_value** args) {
  const void* data = sqlite3_value_blob(args[0]);
  const size_t size = static_cast<size_t>(sqlite3_value_bytes(args[0]));
  object_header header;
  const size_t header_size = read_object_header(data, size, header);
  // In craft this NULL meets the NOT NULL columns of unpacked and the script fails, so a row
  // without a readable header can be changed only with unpacked false.
  if (header_size == 0) return sqlite3_result_null(context);
  const int64_t fields[] = {header.checksum, header.segment, header.type, header.size,
                            header.count};
  const int64_t which = sqlite3_value_int64(args[1]);
  // Any other number, not just 5, falls through to the image.
  if (which >= 0 && which < 5) return sqlite3_result_int64(context, fields[which]);
  sqlite3_result_blob(context, static_cast<const char*>(data) + header_size,
                      static_cast<int>(size - header_size), SQLITE_TRANSIENT);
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

void commit_sum(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_result_int64(context, commit_checksum(number(args[0]), sqlite3_value_blob(args[1]),
                                                static_cast<size_t>(sqlite3_value_bytes(args[1])),
                                                sqlite3_value_blob(args[2]),
                                                static_cast<size_t>(sqlite3_value_bytes(args[2]))));
}

void meta_sum(sqlite3_context* context, int, sqlite3_value** args) {
  // The integer 5 and the text '5' take different overloads, so a script has to pass the value in
  // the type that the row holds.
  if (sqlite3_value_type(args[1]) == SQLITE_INTEGER) {
    sqlite3_result_int64(context, meta_checksum(text(args[0]), sqlite3_value_int64(args[1])));
  } else {
    sqlite3_result_int64(context, meta_checksum(text(args[0]), text(args[1])));
  }
}

// The prefix main keeps the view in query_text, which is also called objects, from reading itself.
// The order of the columns must match the table unpacked, as craft inserts without naming columns.
const char kUnpackedColumns[] =
    "SELECT pid, row_field(data, 1) AS segment, row_field(data, 2) AS type,"
    " row_field(data, 3) AS size, row_field(data, 4) AS count, row_field(data, 5) AS image,"
    " row_field(data, 0) AS checksum FROM main.objects";

sqlite3* open_with_functions(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can give a handle even when it fails, and that one has to be closed too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  // SQLite refuses a call with another number of arguments, so the functions read args without
  // checking the count.
  const struct {
    const char* name;
    int arguments;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
  } functions[] = {{"object_checksum", 6, object_sum},   {"type_checksum", 3, type_sum},
                   {"segment_checksum", 2, segment_sum}, {"root_checksum", 4, root_sum},
                   {"meta_checksum", 2, meta_sum},       {"pack_row", 6, pack_row},
                   {"row_field", 2, row_field},          {"commit_checksum", 3, commit_sum}};
  for (const auto& function : functions) {
    sqlite3_create_function(db, function.name, function.arguments, SQLITE_UTF8, nullptr,
                            function.function, nullptr, nullptr);
  }
  return db;
}

bool has_objects(sqlite3* db) {
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='objects'", -1, &query, nullptr);
  // A file that SQLite cannot read leaves query null; the step then fails and the answer is false,
  // so the error comes up when craft runs its script.
  const bool found = sqlite3_step(query) == SQLITE_ROW;
  sqlite3_finalize(query);
  return found;
}

}  // namespace

void craft(const std::string& path, const std::string& sql, bool unpacked) {
  sqlite3* db = open_with_functions(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  std::string script = sql;
  if (unpacked && has_objects(db)) {
    // The columns of the rows as the crafting statements see them, and the blobs made again
    // from them after.
    script = std::string(
                 "CREATE TABLE unpacked(pid INTEGER PRIMARY KEY, segment INTEGER NOT NULL,"
                 " type INTEGER NOT NULL, size INTEGER NOT NULL, count INTEGER NOT NULL,"
                 " image BLOB NOT NULL, checksum INTEGER NOT NULL);"
                 "INSERT INTO unpacked ") +
             kUnpackedColumns + "; DROP TABLE objects; ALTER TABLE unpacked RENAME TO objects;" +
             sql +
             "; CREATE TABLE packed(pid INTEGER PRIMARY KEY, data);"
             "INSERT INTO packed SELECT pid, pack_row(segment, type, size, count, image,"
             " checksum) FROM objects;"
             "DROP TABLE objects; ALTER TABLE packed RENAME TO objects;";
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  std::string reason = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("crafting " + path + ": " + reason);
}

std::string query_text(const std::string& path, const std::string& sql) {
  sqlite3* db = open_with_functions(path, SQLITE_OPEN_READONLY);
  // A temporary view is found before the table of the same name.
  const std::string view = std::string("CREATE TEMP VIEW objects AS ") + kUnpackedColumns;
  std::string value;
  sqlite3_stmt* query = nullptr;
  // Each step needs the one before it. A refused statement, no row or a NULL all leave value
  // empty.
  if (sqlite3_exec(db, view.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  }
  // The text is copied by now, since finalizing frees it. The statement has to go before
  // sqlite3_close, which refuses while one is still open.
  sqlite3_finalize(query);
  sqlite3_close(db);
  return value;
}
