// Versioned class extents: one persistent set per class name and object version, listed by
// one registry object under the family database's root "brisel.extents".
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "objectstore/ostore.h"

namespace {

const char kExtentsRoot[] = "brisel.extents";

// The member set is a persistent allocation of its own: copying or moving an Extent moves only the
// pointer, and dropEmpty is where the set is deleted.
struct Extent {
  std::string className;
  // A reference, not a pointer: the object version may be deleted while its extent is kept.
  os_reference version;
  os_set* members;
  // While set, dropEmpty spares the extent even when it holds nothing.
  bool kept;
};

// Holds the extents in one list, with at most one entry for a class name and object version as
// long as callers use find before make. Methods that change the list or a flag call os_touch
// first, before the change; a new method must keep that order.
class ExtentRegistry {
 public:
  static const os_typespec* get_os_typespec();
  // The registry of the family database; made when missing and `make` is set.
  static ExtentRegistry* of(os_database* database, bool make);

  // The result points into the vector, so it holds only until make or dropEmpty changes the list.
  Extent* find(const std::string& className, const os_reference& version) {
    auto found = std::find_if(extents_.begin(), extents_.end(), [&](const Extent& extent) {
      return extent.version == version && extent.className == className;
    });
    return found == extents_.end() ? nullptr : &*found;
  }

  // Does not look for an existing entry: a second one under the same key would stay hidden,
  // because find stops at the first match.
  Extent* make(const std::string& className, const os_reference& version, os_segment* segment) {
    os_set* members = &os_set::create(segment);
    os_touch(this);
    extents_.push_back(Extent{className, version, members, false});
    return &extents_.back();
  }

  void setKept(Extent* extent, bool kept) {
    // An unchanged flag returns early, so the registry is not touched for nothing.
    if (extent->kept == kept) return;
    os_touch(this);
    extent->kept = kept;
  }

  // Drops the extents of the class that hold nothing and are not kept.
  void dropEmpty(const std::string& className) {
    auto unused = [&](const Extent& extent) {
      return extent.className == className && !extent.kept && extent.members->empty();
    };
    // With nothing to drop, the registry stays untouched.
    if (std::none_of(extents_.begin(), extents_.end(), unused)) return;
    os_touch(this);
    // Partition first: the test reads the member set, so it must not run after the delete.
    auto dropped = std::stable_partition(extents_.begin(), extents_.end(),
                                         [&](const Extent& extent) { return !unused(extent); });
    // The partition moved the unused extents to the end and kept the others in order: with only B
    // unused, A, B, C becomes A, C, B, and just B's set is deleted and its entry erased.
    for (auto extent = dropped; extent != extents_.end(); ++extent) delete extent->members;
    extents_.erase(dropped, extents_.end());
  }

  // Callers may change the member sets through this list, but not the list itself, as nothing here
  // touches the registry.
  std::vector<Extent>& extents() { return extents_; }

 private:
  friend struct ExtentRegistryImage;
  std::vector<Extent> extents_;
};

// The image is a count, then for each extent its name, version, member pointer and kept byte.
// write and read must agree on this order.
struct ExtentRegistryImage {
  static void construct(void* at) { new (at) ExtentRegistry(); }
  static void write(const void* object, os_image_writer& out) {
    const auto& extents = static_cast<const ExtentRegistry*>(object)->extents_;
    out.write_varint(extents.size());
    for (const Extent& extent : extents) {
      out.write_string(extent.className);
      extent.version.write_image(out);
      out.write_pointer(extent.members);
      out.write_u8(extent.kept ? 1 : 0);
    }
  }
  // Also restores a before-image into a live registry, so what was there goes first.
  static void read(void* object, os_image_reader& in) {
    auto& extents = static_cast<ExtentRegistry*>(object)->extents_;
    extents.clear();
    for (uint64_t n = in.read_varint(); n > 0; --n) {
      Extent extent;
      extent.className = in.read_string();
      extent.version.read_image(in);
      in.read_pointer(extent.members, os_set::get_os_typespec);
      extent.kept = in.read_u8() != 0;
      extents.push_back(std::move(extent));
    }
  }
  // Frees the vector and its strings only; the member sets are separate allocations and remain.
  static void discard(void* object) { static_cast<ExtentRegistry*>(object)->~ExtentRegistry(); }
};

const os_typespec* ExtentRegistry::get_os_typespec() {
  static const os_typespec spec(
      "brisel.ExtentRegistry", sizeof(ExtentRegistry),
      os_fingerprint("brisel.ExtentRegistry:extents list<className text;version os_reference;"
                     "members os_set;kept u8>"),
      ExtentRegistryImage::construct, ExtentRegistryImage::write, ExtentRegistryImage::read,
      ExtentRegistryImage::discard);
  return &spec;
}

// Registered when the library loads, so that a family database holding it can be opened.
const os_typespec* const registeredExtentRegistry = ExtentRegistry::get_os_typespec();

// With make set, a null database raises err_objectstore. Without it, a null database or a missing
// root gives null, so a mere reader creates nothing.
ExtentRegistry* ExtentRegistry::of(os_database* database, bool make) {
  if (database == nullptr) {
    if (make) throw err_objectstore("versioned class extents need an open family database");
    return nullptr;
  }
  os_database_root* root = database->find_root(kExtentsRoot);
  if (root != nullptr) return static_cast<ExtentRegistry*>(root->get_value(get_os_typespec()));
  if (!make) return nullptr;
  ExtentRegistry* registry =
      new (database->get_default_segment(), get_os_typespec()) ExtentRegistry();
  database->create_root(kExtentsRoot)->set_value(registry, get_os_typespec());
  return registry;
}

// A null class name is treated as the empty one, so both lead to the same extent.
std::string nameOf(const char* className) {
  return className ? className : "";
}

// Given to readers of an extent that does not exist: never filled.
os_set& noExtent() {
  // One set stands in for each missing extent, so an element inserted by a reader would appear in
  // all of them.
  static os_set* empty = new os_set;
  return *empty;
}

}  // namespace

// A null version means the context's own version. The result is not null for a missing extent but
// the shared empty set, which callers must not fill.
os_set* QZCContext::get_versionedClassExtent(const char* className, QZCOVersion* version) {
  ExtentRegistry* registry = ExtentRegistry::of(db, false);
  Extent* extent =
      registry ? registry->find(nameOf(className), os_reference(version ? version : version_))
               : nullptr;
  return extent ? extent->members : &noExtent();
}

void QZCContext::addTo_versionedClassExtent(const char* className, ADObject* version) {
  if (version == nullptr) return;
  ExtentRegistry* registry = ExtentRegistry::of(db, true);
  // The key is the context's version; the parameter named version is the element to insert.
  const os_reference key(version_);
  Extent* extent = registry->find(nameOf(className), key);
  // db is not null here, since the call of the registry with make set would have thrown.
  if (extent == nullptr) extent = registry->make(nameOf(className), key, db->get_default_segment());
  extent->members->insert(version);
}

void QZCContext::removeFrom_versionedClassExtent(const char* className, ADObject* version) {
  ExtentRegistry* registry = ExtentRegistry::of(db, false);
  if (version == nullptr || registry == nullptr) return;
  const std::string name = nameOf(className);
  // The object leaves the class's extents of every object version, not just the context's. If it
  // was the last member of an extent that is not kept, dropEmpty then deletes that set, so a set
  // pointer fetched earlier must not be used afterwards.
  for (Extent& extent : registry->extents()) {
    if (extent.className == name) extent.members->remove(version);
  }
  registry->dropEmpty(name);
}

// Setting the flag makes a missing extent, so that an empty one can be kept; clearing it makes
// neither a registry nor an extent.
void QZCContext::setExtentKeepFlag(const char* className, QZCOVersion* version, int keep) {
  ExtentRegistry* registry = ExtentRegistry::of(db, keep != 0);
  if (registry == nullptr) return;
  const std::string name = nameOf(className);
  const os_reference key(version ? version : version_);
  Extent* extent = registry->find(name, key);
  if (extent == nullptr && keep != 0) extent = registry->make(name, key, db->get_default_segment());
  if (extent == nullptr) return;
  registry->setKept(extent, keep != 0);
  // This must follow setKept: a newly made extent is empty and would be dropped at once while its
  // flag is still false. When the flag was cleared, an empty extent goes here, and the extent
  // pointer is no longer valid.
  registry->dropEmpty(name);
}

// The modes '?' and '>' act alike; any other answers 8 with null in *out. Without a current
// context the answer is 0 with the shared empty set. out itself must not be null.
int getExtent(int mode, const char* className, QZCOVersion* version, os_set** out) {
  if (mode != '?' && mode != '>') {
    *out = nullptr;
    return 8;
  }
  *out =
      currentContext ? currentContext->get_versionedClassExtent(className, version) : &noExtent();
  return 0;
}
