// Insertion into and removal from persistent collections, and indexes on class extents.
#ifndef BRISEL_COLLECTIONS_H_
#define BRISEL_COLLECTIONS_H_

class os_collection;
class os_segment;

// A set takes an element it does not hold yet; a list appends it. A null element is ignored.
// The segment is the one of the collection's owner; this form keeps no space account (the
// segment records of the framework do).
void collInsert(os_collection& collection, const void* element, os_segment* segment);

// Removes the element (a list its first occurrence); a null element or one that is not there
// is ignored.
void collRemove(os_collection& collection, const void* element, os_segment* segment);

// Adds to extent an index on the member path `path` that the element class `elementType`
// ("QZCPath*") registered (os_index_path::find). Options: the bit 1 asks for an ordered index,
// which can also walk the extent in ascending key order; without it the index answers
// equality lookups only. The other bits the generated classes pass (8, 16) select nothing:
// every index of the layer takes repeated keys and any key encoding. So 0, 8 and 16 give
// unordered indexes, 1 and 9 ordered ones. The two trailing words are unused. An unknown path
// is refused with err_objectstore.
void createIndex(os_collection& extent, const char* elementType, const char* path, int options, int,
                 int);

#endif  // BRISEL_COLLECTIONS_H_
