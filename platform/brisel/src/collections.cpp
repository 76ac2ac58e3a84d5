/*
 * Passes inserts, removals and index requests on to the object database's collections. Null
 * elements are skipped and the segment arguments go unused, so a caller cannot steer placement
 * through them.
 */
#include "brisel/collections.h"

#include <string>

#include "objectstore/ostore.h"

namespace {
constexpr int kOrderedIndexBit = 1;
}  // namespace

void collInsert(os_collection& collection, const void* element, os_segment*) {
  if (element != nullptr) collection.insert(element);
}

void collRemove(os_collection& collection, const void* element, os_segment*) {
  if (element != nullptr) collection.remove(element);
}

void createIndex(os_collection& extent, const char* elementType, const char* path, int options, int,
                 int) {
  const os_index_path* indexPath =
      elementType && path ? os_index_path::find(elementType, path) : nullptr;
  // A null elementType or path also ends here, because the lookup is then skipped.
  if (indexPath == nullptr) {
    throw err_objectstore(std::string("createIndex: no index path \"") + (path ? path : "") +
                          "\" is registered for " + (elementType ? elementType : "no class"));
  }
  // Only bit 0 of options counts: 1 or 3 gives an ordered index, 0 or 2 an unordered one.
  extent.add_index(
      *indexPath, (options & kOrderedIndexBit) ? os_collection::ordered : os_collection::unordered);
}
