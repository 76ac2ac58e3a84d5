// Changing database files behind the layer's back, as damage or a crafted file would.
#ifndef TESTS_OBJECTSTORE_CRAFTING_H_
#define TESTS_OBJECTSTORE_CRAFTING_H_

#include <string>

// Runs sql on the file with plain SQLite. The statements may call the layer's checksums of
// rows, so that a crafted row passes them and meets the checks behind:
//   object_checksum(pid, segment, type, size, count, image), type_checksum(id, name,
//   fingerprint), segment_checksum(number, comment), root_checksum(name, type, pid, offset),
//   meta_checksum(key, value).
// Throws std::runtime_error when SQLite refuses.
void craft(const std::string& path, const std::string& sql);

#endif  // TESTS_OBJECTSTORE_CRAFTING_H_
