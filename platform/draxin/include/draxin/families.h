// The families the server knows. A family is named by the path of its family database, as the
// process is given it (KY_FAMILY); the server resolves such a name to the one spelling under
// which it knows the family: the database's absolute path with every link followed.
#ifndef DRAXIN_FAMILIES_H_
#define DRAXIN_FAMILIES_H_

#include <cstddef>

// The buffer that dbFind fills, terminator included.
constexpr std::size_t kFamilyNameSize = 68;

// Resolves the family name into buffer (kFamilyNameSize bytes). Answers 0 when the name leads
// to a family database, a regular file, whose resolved name fits the buffer; otherwise non-zero
// with the buffer holding the empty text. A null name or buffer answers non-zero.
int dbFind(const char* name, char* buffer);

#endif  // DRAXIN_FAMILIES_H_
