#include "allocation.h"

#include "database_impl.h"
#include "irvane/typespec.h"

namespace objectstore {

uint32_t allocation::count_of_size() const {
  const size_t element_size = type->get_size();
  return size < element_size ? 1 : static_cast<uint32_t>(size / element_size);
}

uint32_t allocation::count() const {
  if (!odd_count) return count_of_size();
  return segment->database->odd_counts.at(this);
}

void allocation::set_count(uint32_t count) {
  // Nearly every allocation is of one element, which its size holds unless it holds two: told
  // without the division that every allocation would pay.
  const size_t element_size = type->get_size();
  odd_count = count == 1 && element_size != 0 ? size >= 2 * element_size : count != count_of_size();
  if (odd_count) segment->database->odd_counts[this] = count;
}

void construct_elements(allocation* a) {
  const os_typespec* type = a->type;
  if (type->is_raw()) return;
  const size_t element_size = type->get_size();
  for (uint32_t i = 0, count = a->count(); i < count; ++i) {
    type->construct(a->address + i * element_size);
  }
}

}  // namespace objectstore
