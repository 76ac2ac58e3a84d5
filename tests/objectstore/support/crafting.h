// Changing database files behind the layer's back, as damage or a crafted file would.
#ifndef TESTS_OBJECTSTORE_CRAFTING_H_
#define TESTS_OBJECTSTORE_CRAFTING_H_

#include <string>

// Runs sql on the file (made when missing) with plain SQLite. The statements see the table objects
// in columns (pid, segment, type, size, count, image, checksum): its rows are unpacked from their
// blobs before and packed again after, each number cut to the 32 bits the header holds. The
// statements may call the layer's checksums of rows, so that a crafted row passes them and meets
// the checks behind:
//   object_checksum(pid, segment, type, size, count, image), type_checksum(id, name,
//   fingerprint), segment_checksum(number, comment), root_checksum(name, type, pid, offset),
//   meta_checksum(key, value), commit_checksum(gen, written, removed).
// unpacked false: the statements see the table as it is stored, pid and data. Throws
// std::runtime_error when SQLite refuses.
void craft(const std::string& path, const std::string& sql, bool unpacked = true);

// The first column of the first row that sql reads from the file (empty without one), with the
// table objects in the columns that craft shows.
std::string query_text(const std::string& path, const std::string& sql);

#endif  // TESTS_OBJECTSTORE_CRAFTING_H_
