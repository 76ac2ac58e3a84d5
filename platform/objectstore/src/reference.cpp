#include "objectstore/reference.h"

#include <new>

#include "heap.h"
#include "image_context.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "objectstore/image.h"

using objectstore::allocation;

// References are held by the million (every version names its previous one), so the number of
// the opening takes the room of the database's address.
static_assert(sizeof(void*) != 8 || sizeof(os_reference) == 24, "a reference grew");

os_reference::os_reference(const void* address) {
  if (address != nullptr) name(objectstore::the_heap().find(address), address);
}

void os_reference::name(const allocation* target, const void* address) {
  if (target == nullptr) throw err_objectstore("a reference can only name a persistent object");
  opening_ = target->segment->database->opening;
  pid_ = target->pid;
  offset_ = static_cast<uint32_t>(static_cast<const char*>(address) - target->address);
}

void* os_reference::resolve() const {
  if (pid_ == 0) return nullptr;
  // The database may have been closed since; only the opening that made the reference
  // answers, as another database may now have that one's address and this identity.
  for (const auto& open : objectstore::the_heap().databases) {
    if (open->opening != opening_) continue;
    allocation* target = open->find_pid(pid_);
    if (target == nullptr || target->released) return nullptr;
    return target->address + offset_;
  }
  return nullptr;
}

os_database* os_reference::get_database() const {
  if (pid_ == 0) return nullptr;
  for (const auto& open : objectstore::the_heap().databases) {
    if (open->opening == opening_) return &open->handle;
  }
  return nullptr;
}

void os_reference::write_image(os_image_writer& out) const {
  out.write_pointer(resolve());
}

void os_reference::read_image(os_image_reader& in) {
  void* target = in.read_pointer();
  *this = os_reference();
  if (target == nullptr) return;
  const objectstore::address_index& index = objectstore::the_heap().by_address;
  const objectstore::image_context* context = in.context();
  name(context != nullptr && context->side_by_side() ? index.find_unhinted(target)
                                                     : index.find(target),
       target);
}

void os_reference::operator delete(void* address) {
  os_free(address);
}

namespace {

void construct_reference(void* at) {
  new (at) os_reference();
}
void write_reference(const void* object, os_image_writer& out) {
  static_cast<const os_reference*>(object)->write_image(out);
}
void read_reference(void* object, os_image_reader& in) {
  static_cast<os_reference*>(object)->read_image(in);
}
void discard_reference(void* object) {
  static_cast<os_reference*>(object)->~os_reference();
}

// Registered at load, so that opening a database finds it by name.
const os_typespec reference_type("os_reference", sizeof(os_reference),
                                 os_fingerprint("os_reference:pointer"), construct_reference,
                                 write_reference, read_reference, discard_reference);

}  // namespace

const os_typespec* os_reference::get_os_typespec() {
  return &reference_type;
}
