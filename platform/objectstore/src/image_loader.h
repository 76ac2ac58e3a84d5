// Fills allocations from their images, stored ones or before-images.
#ifndef OBJECTSTORE_IMAGE_LOADER_H_
#define OBJECTSTORE_IMAGE_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "allocation.h"
#include "database_impl.h"
#include "image_context.h"

class os_collection;

namespace objectstore {

// Marks the constructor of a side-by-side image loader.
struct side_by_side_tag {};

// Fills allocations from images and builds the indexes of the collections filled, once all
// of them hold their members again.
class image_loader : public image_context {
 public:
  // stored: the images come from the store, so every pointer they hold is checked before it
  // is set, and checking mode keeps their hashes. Images of this process's own memory (the
  // before-images of a transaction) are neither.
  image_loader(database_impl* home, bool stored);
  // One of several loaders that fill the images of lead's read side by side, each on a thread
  // of its own, while nothing else changes the heap: it writes nothing shared, and what lead
  // must do on its own thread it leaves to it (take_results). Made and destroyed on lead's
  // thread.
  explicit image_loader(const image_loader& lead, side_by_side_tag);
  ~image_loader() override;
  image_loader(const image_loader&) = delete;
  image_loader& operator=(const image_loader&) = delete;
  // Identities of the home database lie below limit: a pointer to one at or above is damage.
  void set_pid_limit(uint64_t limit) { pid_limit_ = limit; }
  // in_place: the object was live before and may stand in indexes that are not rebuilt.
  void fill(allocation* a, const char* data, size_t size, bool in_place);
  // Fills a newly placed allocation of a read that places objects in identity order while
  // the read goes on, the object still in the caches. Every identity up to horizon is placed
  // then; an image that names a later one gives false, and is filled again once all are
  // (filling an object again is what a refresh does as well).
  bool fill_early(allocation* a, const char* data, size_t size, uint64_t horizon);
  // Of a side-by-side loader: fills a newly placed allocation, as fill does, unless its image
  // points into a database of the family that was not open when the loader was made, which
  // has to be opened: false then, and the lead fills it again.
  bool fill_apart(allocation* a, const char* data, size_t size);
  // What a side-by-side loader leaves to its lead, taken since the last call: the collections
  // whose indexes and chunks wait, in checking mode the hashes of the images filled, and the
  // images whose pointers missed in another database (take_foreign_misses).
  struct results {
    std::vector<os_collection*> collections;
    std::vector<std::pair<const allocation*, uint64_t>> hashes;
    std::vector<std::pair<allocation*, std::string>> foreign_misses;
  };
  results take_results();
  // On the lead's thread, in the order the images were read.
  void take_over(results&& from);
  // The collections that finish rebuilds may be rebuilt on up to threads threads
  // (os_collection::rebuild_all): for a load whose collections were all read from their images
  // and hold nothing of before it. One unless set, and one when a load nested in this one
  // leaves it collections that have to be rebuilt one after the other.
  void set_rebuild_threads(size_t threads) { rebuild_threads_ = threads; }
  // Puts the chunked collections read together, builds the deferred indexes and re-keys the
  // objects filled in place in the indexes they stand in.
  void finish();

  stored_address identify(const void* address) override;
  void* locate(const stored_address& where, const os_typespec* expected, bool element) override;
  os_database* home() override { return &home_->handle; }
  bool defer_indexes(os_collection* collection) override;
  bool defer_chunks(os_collection* collection) override;
  os_database* sibling(std::string_view name) override;
  bool side_by_side() const override { return side_by_side_; }
  // The images filled since the last call in which a pointer named an object of another
  // database that does not exist there (yet), as (allocation, image) pairs.
  std::vector<std::pair<allocation*, std::string>> take_foreign_misses();

 private:
  static constexpr uint64_t kNoHorizon = UINT64_MAX;

  [[noreturn]] void refuse(const stored_address& where, const std::string& what) const;
  void check_target(const allocation* target, const stored_address& where,
                    const os_typespec* expected, bool element) const;

  database_impl* home_;
  bool stored_;
  bool side_by_side_ = false;
  // Of a side-by-side loader in checking mode.
  std::vector<std::pair<const allocation*, uint64_t>> hashes_;
  // Of a side-by-side loader: the databases of the home's family open when it was made, by
  // the file name a pointer names them with. Only its lead's thread opens databases.
  std::vector<std::pair<std::string, os_database*>> open_siblings_;
  uint64_t pid_limit_ = UINT64_MAX;
  uint64_t horizon_ = kNoHorizon;
  bool beyond_horizon_ = false;
  // The collections whose indexes or chunks wait for the end of the load, in the order read,
  // and the same as a set.
  std::vector<os_collection*> collections_;
  std::unordered_set<os_collection*> deferred_;
  std::vector<allocation*> filled_in_place_;
  size_t rebuild_threads_ = 1;
  bool rebuild_in_order_ = false;
  // The load of stored images that others nest in: a database opened while another one loads
  // (its images name the other's objects, or the other's name its objects) builds its indexes
  // when the outermost load does, once the objects of both hold their members, since keys may
  // read members of either database's objects.
  static image_loader* outermost_;
  bool foreign_miss_ = false;
  std::vector<std::pair<allocation*, std::string>> foreign_misses_;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_IMAGE_LOADER_H_
