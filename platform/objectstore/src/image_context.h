// What images need from the layer: turning addresses into stored identities and back, and
// hearing about collections that were filled from an image, whose indexes are built (and
// chunked ones' slots put together) once every object of the load or restore holds its members
// again.
#ifndef OBJECTSTORE_IMAGE_CONTEXT_H_
#define OBJECTSTORE_IMAGE_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

class os_collection;
class os_database;
class os_typespec;
class os_image_writer;
class os_image_reader;

namespace objectstore {

// A stored identity: the database (null for the one being written or read), the allocation's
// persistent identity and the offset inside it. pid 0 stands for null.
// In-process images (the before-images of a transaction) may also carry an address outside
// every database as it is (transient); stored images never do.
struct stored_address {
  os_database* database = nullptr;
  uint64_t pid = 0;
  uint32_t offset = 0;
  const void* transient = nullptr;
};

// The database of home's family that an image of home names: open already, or opened now in
// home's mode, never created. Throws err_objectstore when name is no bare file name, or names
// a file of another family or none.
os_database* open_sibling(os_database* home, std::string_view name);

class image_context {
 public:
  virtual ~image_context() = default;
  // The identity of address; pid 0 for null. Throws err_objectstore for memory that belongs
  // to no open database.
  virtual stored_address identify(const void* address) = 0;
  // The address of an identity, or null when it no longer exists. expected, when not null,
  // is the type the target must have (os_image_reader::read_pointer says what that means);
  // element: the address must also be where an element of the target starts. Throws
  // err_objectstore when the identity cannot name what it names.
  virtual void* locate(const stored_address& where, const os_typespec* expected, bool element) = 0;
  // The database images of this context belong to (pointers into it need no database name).
  virtual os_database* home() = 0;
  // A collection of more than a few elements was filled from an image. Returns true when the
  // context builds its indexes later; false means the collection builds them at once.
  virtual bool defer_indexes(os_collection*) { return false; }
  // A chunked collection read its list of chunks, or one of its chunks was read. Returns true
  // when the context puts its slots together later, once each time however often it was
  // named; false means the collection does so at once.
  virtual bool defer_chunks(os_collection*) { return false; }
  // The database of home's family that a pointer names by its file name, as open_sibling
  // finds it; null when the pointer is left for a later fill of the image, while that
  // database may not yet have placed the object it names. The pointer reads as null then, and
  // the context fills the image again later.
  virtual os_database* sibling(std::string_view name) { return open_sibling(home(), name); }
  // Whether other threads read images of the same read meanwhile: lookups of the heap must then
  // leave its hints alone (address_index::find_unhinted).
  virtual bool side_by_side() const { return false; }
  // A collection wrote its image: a measure of memory finds the embedded ones so.
  virtual void note_collection(const os_collection*) {}
};

// The bare file name under which an image of the database at home_path names the database at
// other_path; empty when other is not of home's family (database.h).
std::string sibling_name(const std::string& home_path, const std::string& other_path);

}  // namespace objectstore

#endif  // OBJECTSTORE_IMAGE_CONTEXT_H_
