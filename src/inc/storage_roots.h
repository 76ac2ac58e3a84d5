// Storage roots and segments: where every persistent object is placed.
//
// Each persistent class has a storage root (QZCVRoot), the value of the database root named
// after the class. A root holds the class extent and segment records (QZCVSegment), each
// standing for one database segment with an account of the bytes still free in it. The
// classes themselves are generated from framework.records; their hand-written members are in
// framework/storage_roots.cpp.
//
// Every database segment opened here holds one anchor text, the decimal text of a number, and
// a segment record finds its database segment as the one holding its anchor text.
#ifndef KY_STORAGE_ROOTS_H_
#define KY_STORAGE_ROOTS_H_

#include "framework_records.h"

class os_database;

// The budget of a sized segment in bytes: KY_SEGMENT_PRESIZE read once with "%d", or 256000
// when it is missing or reads as 0.
int getPresize();

// Opens a new segment in the database and returns its anchor text, the number printed with
// "%d"; null when the database gives no segment. The size is only traced.
char* _createSegment(os_database* database, int number, int size);

#endif  // KY_STORAGE_ROOTS_H_
