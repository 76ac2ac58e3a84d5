// The images of allocations as they stand in memory, for storage and for before-images.
#ifndef OBJECTSTORE_ALLOCATION_IMAGE_H_
#define OBJECTSTORE_ALLOCATION_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "allocation.h"

namespace objectstore {

// The image of an allocation as it stands, for storage (pointers must be persistent) or for
// a before-image (transient pointers kept as they are), appended to out.
// side_by_side: other threads write images meanwhile (address_index::find_unhinted).
void append_image(const allocation* a, bool for_storage, std::string& out,
                  bool side_by_side = false);
std::string image_of(const allocation* a, bool for_storage);
uint64_t image_hash(const char* data, size_t size);
// Checking mode: whether a, not yet announced in the open transaction, still has the image it
// stores (the stored hash), so that no change was made to it without the write barrier.
bool matches_stored_image(const allocation* a);

}  // namespace objectstore

#endif  // OBJECTSTORE_ALLOCATION_IMAGE_H_
