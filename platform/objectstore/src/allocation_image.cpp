#include "allocation_image.h"

#include <cstdint>
#include <string>

#include "address_index.h"
#include "database_impl.h"
#include "heap.h"
#include "image_context.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

namespace objectstore {

namespace {

// Identities for images of allocations as they stand.
class writer_context : public image_context {
 public:
  // keep_released: a pointer at a released allocation is written as the allocation's
  // identity, as the stored image still has it until the release is committed.
  writer_context(const allocation* subject, bool for_storage, bool keep_released = false,
                 bool side_by_side = false)
      : subject_(subject),
        for_storage_(for_storage),
        keep_released_(keep_released),
        side_by_side_(side_by_side) {}

  stored_address identify(const void* address) override {
    stored_address where;
    const address_index& index = the_heap().by_address;
    allocation* target = side_by_side_ ? index.find_unhinted(address) : index.find(address);
    if (target == nullptr) {
      if (for_storage_) {
        throw err_objectstore(std::string("a persistent ") + subject_->type->get_name() +
                              " points at transient memory");
      }
      where.transient = address;
      return where;
    }
    // A pointer left at a released allocation is stored as null: the target is gone.
    if (for_storage_ && target->released && !keep_released_) return where;
    // A before-image stays in this process, where the other database stays open.
    if (!for_storage_ && target->segment->database != subject_->segment->database) {
      where.transient = address;
      return where;
    }
    where.database = &target->segment->database->handle;
    where.pid = target->pid;
    where.offset = static_cast<uint32_t>(static_cast<const char*>(address) - target->address);
    return where;
  }
  void* locate(const stored_address&, const os_typespec*, bool) override { return nullptr; }
  os_database* home() override { return &subject_->segment->database->handle; }

 private:
  const allocation* subject_;
  bool for_storage_;
  bool keep_released_;
  bool side_by_side_;
};

}  // namespace

namespace {

void append_image_with(const allocation* a, writer_context& context, std::string& out) {
  if (a->type->is_raw()) {
    out.append(a->address, a->size);
    return;
  }
  os_image_writer writer(&context, &out);
  const size_t element_size = a->type->get_size();
  const uint32_t count = a->count();
  for (uint32_t i = 0; i < count; ++i) a->type->write(a->address + i * element_size, writer);
}

}  // namespace

void append_image(const allocation* a, bool for_storage, std::string& out, bool side_by_side) {
  writer_context context(a, for_storage, false, side_by_side);
  append_image_with(a, context, out);
}

std::string image_of(const allocation* a, bool for_storage) {
  std::string image;
  append_image(a, for_storage, image);
  return image;
}

bool matches_stored_image(const allocation* a) {
  writer_context context(a, true, true);
  std::string image;
  try {
    append_image_with(a, context, image);
  } catch (const err_objectstore&) {
    // It points at memory that no stored image can name.
    return false;
  }
  return image_hash(image.data(), image.size()) == the_heap().stored_hash(a);
}

uint64_t image_hash(const char* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace objectstore
