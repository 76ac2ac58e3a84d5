#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "allocation_image.h"
#include "heap.h"
#include "image_copies.h"
#include "image_loader.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "objectstore/transaction.h"
#include "side_by_side.h"

namespace objectstore {

namespace {

// Identities are reserved from the store in blocks, so that processes sharing a database
// never hand out the same one and a block costs one small write. A process that uses its
// blocks up takes larger ones, up to the largest, so that making many objects costs few of
// those writes, each a synced commit; what a closing process leaves unused is lost.
const uint64_t kPidBlock = 4096;
const uint64_t kLargestPidBlock = uint64_t{1} << 20;

std::string absolute_path(const char* path) {
  char resolved[PATH_MAX];
  if (path[0] == '/') return path;
  if (::getcwd(resolved, sizeof resolved) == nullptr) return path;
  return std::string(resolved) + "/" + path;
}

// Applies what a store read hands over: new and changed images, removals, segments, roots.
// The store has checked each row's columns and checksum; what the rows mean together (classes,
// segments, sizes, the pointers of the images) is checked here, before anything is built on it.
class change_applier : public store_reader {
 public:
  // everything: the read hands over all objects, in identity order.
  change_applier(database_impl* database, bool everything)
      : database_(database),
        loader_(database, true),
        everything_(everything),
        side_by_side_(everything && open_threads() > 1) {}

  void on_pid_limit(uint64_t limit) override { loader_.set_pid_limit(limit); }

  void on_type(int64_t id, const std::string& name, uint64_t fingerprint) override {
    const os_typespec* type = os_typespec::find(name.c_str());
    if (type == nullptr) {
      throw err_objectstore("database " + database_->path + " holds objects of class " + name +
                            ", which this program does not know");
    }
    if (type->get_fingerprint() != fingerprint) {
      throw err_objectstore("database " + database_->path + " stores class " + name +
                            " in a layout that differs from this program's");
    }
    if (static_cast<uint64_t>(id) >= types_.size()) types_.resize(id + 1, nullptr);
    types_[id] = type;
  }

  void on_segment(const stored_segment& stored) override {
    seen_segments_.push_back(stored.number);
    segment_impl* segment = database_->segment(stored.number);
    if (segment == nullptr) {
      made_segments_.push_back(stored.number);
      auto made = std::make_unique<segment_impl>(database_, stored.number);
      segment = made.get();
      database_->segments.emplace(stored.number, std::move(made));
    } else if (segment->comment != stored.comment) {
      comments_before_.emplace_back(segment, segment->comment);
    }
    segment->comment = stored.comment;
  }

  void on_root(const stored_root& root) override {
    if (!root.type.empty() && os_typespec::find(root.type.c_str()) == nullptr) {
      throw err_objectstore("database " + database_->path + ": root " + root.name +
                            " holds a value of class " + root.type +
                            ", which this program does not know");
    }
    roots_.push_back(root);
  }

  // Makes room in the table of identities once instead of growing it object by object. A read
  // of everything that takes a few regions of pages for its records has them made ready beside
  // it while it places its objects.
  void on_highest_pid(uint64_t pid) override {
    database_->by_pid.expect(pid);
    constexpr size_t kRecordBytes = sizeof(allocation) + sizeof(pending_image);
    if (everything_ && pid * kRecordBytes >= page_stock::kRegion) {
      pages_ = std::make_unique<page_stock>(kRegionsReady);
    }
  }

  void on_object(uint64_t pid, uint32_t segment_number, int64_t type_id, uint32_t size,
                 uint32_t count, const char* image, size_t image_size, const char* kept) override {
    const os_typespec* type =
        type_id >= 0 && static_cast<uint64_t>(type_id) < types_.size() ? types_[type_id] : nullptr;
    segment_impl* segment = segment_of(segment_number);
    if (type == nullptr || segment == nullptr) {
      throw err_objectstore("database " + database_->path + " is damaged: object " +
                            std::to_string(pid) + " names no known class or segment");
    }
    check_extent(pid, type, size, count, image_size);
    if (pid >= kPidLimit) refuse(pid, type, "has an identity too large for its record");
    if (compared_) note_seen(pid);
    allocation* a = database_->find_pid(pid);
    if (a == nullptr) {
      // Recorded first, so that an undo finds it when the fill throws.
      pending_image* placed = placed_.push_back({place(pid, segment, type, size, count), nullptr});
      // Blocks point at nothing, so they are filled at once: the texts that the objects of
      // this read point at then hold their bytes when those pointers are checked. The other
      // objects of a read of everything are filled as they come, but for those filled side by
      // side once all are placed.
      const bool early = type->is_raw() || (everything_ && !side_by_side_);
      if (!early || !fill_early(placed->target, image, image_size, pid)) {
        placed->image = kept != nullptr ? kept : images_.keep(image, image_size);
      }
      return;
    }
    if (a->size != size || a->type != type || a->count() != count) {
      throw err_objectstore("database " + database_->path + ": object " + std::to_string(pid) +
                            " changed its class or size");
    }
    refilled_.push_back({a, kept != nullptr ? kept : images_.keep(image, image_size)});
  }

  void on_kept_images(image_copies& kept) override { images_.take_blocks_of(kept); }

  void on_removed_object(uint64_t pid) override {
    allocation* a = database_->find_pid(pid);
    if (a != nullptr) removed_.push_back(a);
  }

  void on_full_comparison() override { compared_ = true; }

  // Second pass, once every allocation of the read exists: fill, index, release. Everything
  // that can fail comes before the release, and undo() takes it back; the objects that other
  // processes deleted go last.
  void complete() {
    pages_.reset();
    database_->arena.seal();
    if (compared_) remove_unseen();
    keep_prior_images();
    hide_removed();
    {
      quiet_scope quiet;
      // Blocks first, for the same reason as in on_object.
      refilled_.for_each([this](const pending_image& p) {
        if (p.target->type->is_raw()) fill(p, true);
      });
      if (side_by_side_) {
        fill_side_by_side();
      } else {
        placed_.for_each([this](const pending_image& p) {
          if (p.image != nullptr) fill(p, false);
        });
      }
      refilled_.for_each([this](const pending_image& p) {
        if (p.target->type->is_raw()) return;
        fill(p, true);
        fail_if_injected();
      });
      fail_if_injected();
      // No image is read once all are filled: their copies go before the collections are
      // rebuilt, which is when the open takes the most memory.
      images_.clear();
      apply_roots();
      // Each collection left to rebuild is then in an object this read placed, and holds only
      // what its images hold.
      if (refilled_.empty()) loader_.set_rebuild_threads(open_threads());
      loader_.finish();
      keep_foreign_misses();
      drop_vanished_segments();
      discard_allocations(removed_);
    }
  }

  // Takes back what this read did when it fails before it released anything: the objects
  // filled in place get their prior images again, the objects, segments and roots it made go.
  // Throws when that fails too: the heap can then not be trusted.
  void undo() {
    // First what cannot fail, so that a database closed after all holds every allocation.
    for (allocation* a : removed_) database_->by_pid.show(a);
    for (const root_state& root : roots_before_) {
      root.root->live = root.live;
      root.root->value = root.value;
      root.root->type = root.type;
    }
    for (const std::string& name : made_roots_) database_->roots.erase(name);
    pages_.reset();
    database_->arena.seal();
    quiet_scope quiet;
    image_loader restorer(nullptr, false);
    for (const prior_image& prior : prior_images_) {
      restorer.fill(prior.a, prior_data_.data() + prior.offset, prior.size, true);
      the_heap().set_stored_hash(prior.a, prior.stored_hash);
    }
    restorer.finish();
    std::vector<allocation*> placed;
    placed_.for_each([this, &placed](const pending_image& p) {
      // The objects whose construction the fill threads did not come to have nothing to destroy.
      if (construction_pending_) mark_unconstructed(p.target);
      placed.push_back(p.target);
    });
    placed_.clear();
    discard_allocations(placed);
    for (uint32_t number : made_segments_) database_->segments.erase(number);
    for (const auto& comment : comments_before_) comment.first->comment = comment.second;
  }

 private:
  struct pending_image {
    allocation* target;
    const char* image;  // as image_copies keeps it; null once filled
  };
  // An object as it was before this read filled it in place.
  struct prior_image {
    allocation* a;
    size_t offset;  // into prior_data_
    size_t size;
    uint64_t stored_hash;
  };
  struct root_state {
    root_impl* root;
    bool live;
    void* value;
    const os_typespec* type;
  };

  // A read of one database can name objects that a commit made in another one that this
  // process read before that commit, the open of a family as well as a refresh: they are filled
  // again once both stand at one cut.
  void keep_foreign_misses() {
    for (auto& miss : loader_.take_foreign_misses()) {
      the_heap().pending_refills[{database_, uint64_t{miss.first->pid}}] = std::move(miss.second);
    }
  }

  void keep_prior_images() {
    refilled_.for_each([this](const pending_image& p) {
      const size_t offset = prior_data_.size();
      append_image(p.target, false, prior_data_);
      prior_images_.push_back(
          {p.target, offset, prior_data_.size() - offset, the_heap().stored_hash(p.target)});
    });
  }

  // The objects other processes deleted are gone for every image this read fills: a pointer
  // at one of them loads as null, never as the address about to be freed.
  void hide_removed() {
    for (allocation* a : removed_) database_->by_pid.hide(a);
  }

  void fail_if_injected() {
    if (!everything_ && os_fault::take(os_fault::refresh)) {
      throw err_objectstore("database " + database_->path +
                            ": loading the changes of other processes failed (injected)");
    }
  }

  bool fill_early(allocation* a, const char* image, size_t image_size, uint64_t pid) {
    quiet_scope quiet;
    try {
      return loader_.fill_early(a, image_size == 0 ? "" : image, image_size, pid);
    } catch (const err_objectstore& e) {
      refuse(a, e);
    }
  }

  // Pending images that lie one after the other: a chunk of placed_, or what a round left.
  struct image_run {
    const pending_image* first;
    size_t count;
  };

  // The images of one slice, filled on one thread, and what that leaves to this one.
  struct slice_fill {
    image_loader::results results;
    // Their images point into databases of the family not open yet: filled again here.
    std::vector<pending_image> again;
    std::exception_ptr failure;
    // How many of the slice's objects, from its first, the thread constructed.
    size_t constructed = 0;
  };

  // Fills the images waiting in slices of the placed objects, on several threads. Nothing else
  // changes the heap meanwhile, and each object's fill writes that object alone (and what its
  // collections hold outside the heap). The first failure in the order read is raised, the same
  // whatever the threads, and the indexes wait in that order too. An image that points into a
  // database of the family not open yet is filled here, which opens that database; the images
  // after it are filled side by side again, now that their pointers can be resolved there.
  void fill_side_by_side() {
    std::vector<image_run> waiting;
    placed_.for_each_run([&waiting](const pending_image* first, size_t count) {
      waiting.push_back({first, count});
    });
    // What a round leaves, which the next round's run points into.
    std::vector<pending_image> left;
    // The first round constructs the objects as well, each thread those of its slices.
    for (bool first = true;; first = false) {
      std::vector<pending_image> again = fill_round(waiting, first);
      if (again.empty()) return;
      const size_t open_before = the_heap().databases.size();
      fill(again.front(), false);
      left = std::move(again);
      waiting.assign(1, image_run{left.data() + 1, left.size() - 1});
      if (the_heap().databases.size() != open_before) continue;
      for (size_t i = 1; i < left.size(); ++i) fill(left[i], false);
      return;
    }
  }

  // One pass of fill_side_by_side over the runs of waiting images, in read order (an entry
  // already filled has no image); gives what is left to fill on this thread, in that order.
  // With construct, each slice's objects are constructed first, on the thread that fills them.
  std::vector<pending_image> fill_round(const std::vector<image_run>& waiting, bool construct) {
    size_t total = 0;
    for (const image_run& run : waiting) total += run.count;
    if (total == 0) return {};
    const size_t threads = open_threads();
    // Slices small enough that threads which others hold up leave their share to the rest.
    const size_t per_slice =
        std::clamp<size_t>(total / (threads * kSlicesPerThread), 1, kMostPerSlice);
    std::vector<image_run> slices;
    for (const image_run& run : waiting) {
      for (size_t at = 0; at < run.count; at += per_slice) {
        slices.push_back({run.first + at, std::min(per_slice, run.count - at)});
      }
    }
    std::vector<slice_fill> filled(slices.size());
    std::vector<std::unique_ptr<image_loader>> loaders;
    for (size_t i = std::min(threads, slices.size()); i > 0; --i) {
      loaders.push_back(std::make_unique<image_loader>(loader_, side_by_side_tag{}));
    }
    // What the threads share besides the heap they read: each slice goes to the one thread
    // that takes its number, which alone writes filled[k]; loaders[t] is thread t's own.
    std::atomic<size_t> next_slice{0};
    // No slice after a failed one needs filling.
    std::atomic<size_t> first_failed{slices.size()};
    // Once every thread is done, also when one failed: the objects of the slices that no thread
    // constructed are marked so, and undo destroys none of them.
    struct construction_settled {
      change_applier* applier;
      const std::vector<image_run>& slices;
      const std::vector<slice_fill>& filled;
      bool construct;
      ~construction_settled() {
        if (!construct) return;
        for (size_t k = 0; k < slices.size(); ++k) {
          for (size_t i = filled[k].constructed; i < slices[k].count; ++i) {
            mark_unconstructed(slices[k].first[i].target);
          }
        }
        applier->construction_pending_ = false;
      }
    };
    const construction_settled settled{this, slices, filled, construct};
    run_side_by_side(loaders.size(), [&](size_t thread) {
      image_loader& loader = *loaders[thread];
      for (size_t k = next_slice++; k < first_failed.load(); k = next_slice++) {
        const image_run& slice = slices[k];
        if (construct) construct_slice(slice, filled[k]);
        for (size_t i = 0; i < slice.count && !filled[k].failure; ++i) {
          if (slice.first[i].image != nullptr) fill_apart(loader, slice.first[i], filled[k]);
        }
        filled[k].results = loader.take_results();
        if (!filled[k].failure) continue;
        size_t lowest = first_failed.load();
        while (k < lowest && !first_failed.compare_exchange_weak(lowest, k)) {
        }
      }
    });
    for (const slice_fill& slice : filled) {
      if (slice.failure) std::rethrow_exception(slice.failure);
    }
    std::vector<pending_image> again;
    for (slice_fill& slice : filled) {
      loader_.take_over(std::move(slice.results));
      again.insert(again.end(), slice.again.begin(), slice.again.end());
    }
    return again;
  }

  // Constructs the slice's objects in order, up to the first that fails.
  static void construct_slice(const image_run& run, slice_fill& slice) {
    try {
      for (; slice.constructed < run.count; ++slice.constructed) {
        construct_elements(run.first[slice.constructed].target);
      }
    } catch (...) {
      slice.failure = std::current_exception();
    }
  }

  // An object placed and never constructed holds nothing that its destructor would take back.
  static void mark_unconstructed(allocation* a) {
    if (!a->type->is_raw()) a->destructed = true;
  }

  void fill_apart(image_loader& loader, const pending_image& p, slice_fill& slice) const {
    try {
      try {
        if (!loader.fill_apart(p.target, image_copies::data_of(p.image),
                               image_copies::size_of(p.image))) {
          slice.again.push_back(p);
        }
      } catch (const err_objectstore& e) {
        refuse(p.target, e);
      }
    } catch (...) {
      slice.failure = std::current_exception();
    }
  }

  // in_place: the allocation was there before this read.
  void fill(const pending_image& p, bool in_place) {
    if (in_place) the_heap().pending_refills.erase({database_, uint64_t{p.target->pid}});
    try {
      loader_.fill(p.target, image_copies::data_of(p.image), image_copies::size_of(p.image),
                   in_place);
    } catch (const err_objectstore& e) {
      refuse(p.target, e);
    }
  }

  // What went wrong in an image, said of its database and object.
  [[noreturn]] void refuse(const allocation* a, const err_objectstore& e) const {
    throw err_objectstore("database " + database_->path + ": object " + std::to_string(a->pid) +
                          " (" + a->type->get_name() + "): " + e.what());
  }

  [[noreturn]] void refuse(uint64_t pid, const os_typespec* type, const std::string& what) const {
    throw err_objectstore("database " + database_->path + " is damaged: object " +
                          std::to_string(pid) + " (" + type->get_name() + ") " + what);
  }

  // Memory is only taken for what the row can hold: an object of its class per element, and
  // for a block exactly the bytes of its image. Every element's image is at least a byte long,
  // which bounds the count of a class's elements by the image.
  void check_extent(uint64_t pid, const os_typespec* type, uint32_t size, uint32_t count,
                    size_t image_size) const {
    if (type->is_raw()) {
      if (image_size != size) {
        refuse(
            pid, type,
            "has " + std::to_string(size) + " bytes and an image of " + std::to_string(image_size));
      }
      return;
    }
    if (uint64_t{type->get_size()} * count != size) {
      refuse(pid, type,
             "has " + std::to_string(size) + " bytes for " + std::to_string(count) + " of " +
                 std::to_string(type->get_size()));
    }
    if (count > image_size) {
      refuse(pid, type,
             "counts " + std::to_string(count) + " elements in an image of " +
                 std::to_string(image_size) + " bytes");
    }
  }

  // Enough to keep ahead of the placing while the stock's thread makes the next.
  static constexpr size_t kRegionsReady = 4;
  static constexpr size_t kSlicesPerThread = 16;
  static constexpr size_t kMostPerSlice = 4096;

  // Below this many bytes a read places its objects one by one, so that the few objects of
  // a refresh do not each hold on to a block.
  static constexpr size_t kBulkBytes = size_t{64} << 10;

  // Rows come grouped by segment: most need no map lookup.
  segment_impl* segment_of(uint32_t number) {
    if (last_segment_ == nullptr || last_segment_->number != number) {
      last_segment_ = database_->segment(number);
    }
    return last_segment_;
  }

  allocation* place(uint64_t pid, segment_impl* segment, const os_typespec* type, uint32_t size,
                    uint32_t count) {
    allocation* a = placed_bytes_ < kBulkBytes ? nullptr : database_->arena.place(type, size);
    if (a == nullptr) a = take_own_memory(type, size);
    a->pid = pid;
    a->segment = segment;
    a->set_count(count);
    placed_bytes_ += size;
    // A read filled side by side leaves its objects to be constructed by the threads that fill
    // them, beside one another.
    if (side_by_side_) {
      construction_pending_ = construction_pending_ || !type->is_raw();
    } else {
      construct_elements(a);
    }
    database_->by_pid.insert(a);
    // The arena entered its objects in their blocks.
    if (!a->in_arena) the_heap().enter(a);
    segment->bytes += size;
    segment->allocations += 1;
    return a;
  }

  // A record whose memory is a slot of the slabs or its own.
  allocation* take_own_memory(const os_typespec* type, uint32_t size) {
    allocation* a = database_->new_allocation();
    a->size = size;
    a->type = type;
    if (!take_memory(a)) {
      database_->drop_allocation(a);
      throw std::bad_alloc();
    }
    return a;
  }

  void apply_roots() {
    database_->roots.for_each([this](root_impl* root) {
      roots_before_.push_back({root, root->live, root->value, root->type});
    });
    std::unordered_set<const root_impl*> seen;
    for (const stored_root& stored : roots_) {
      if (database_->roots.find(stored.name) == nullptr) made_roots_.push_back(stored.name);
      root_impl& root = database_->roots.get_or_make(database_, stored.name);
      root.live = true;
      root.type = stored.type.empty() ? nullptr : os_typespec::find(stored.type.c_str());
      root.value = stored.pid == 0 ? nullptr : root_value(stored, root.type);
      seen.insert(&root);
    }
    database_->roots.for_each([&seen](root_impl* root) {
      if (seen.count(root) == 0) root->live = false;
    });
  }

  void note_seen(uint64_t pid) {
    if (pid >= seen_.size()) seen_.resize(pid + 1, false);
    seen_[pid] = true;
  }

  // A full comparison read every stored object: those held and not read are gone.
  void remove_unseen() {
    for (allocation* a : database_->by_pid) {
      if (a != nullptr && (a->pid >= seen_.size() || !seen_[a->pid])) removed_.push_back(a);
    }
  }

  // A typed root holds an object of its type, as a typed pointer does.
  void* root_value(const stored_root& stored, const os_typespec* type) {
    stored_address where;
    where.pid = stored.pid;
    where.offset = stored.offset;
    try {
      return loader_.locate(where, type, false);
    } catch (const err_objectstore& e) {
      throw err_objectstore("database " + database_->path + ": root " + stored.name + ": " +
                            e.what());
    }
  }

  // Allocates nothing, since it comes after the point where a failure can be taken back. The
  // segments come in number order.
  void drop_vanished_segments() {
    for (auto& entry : database_->segments) {
      if (!std::binary_search(seen_segments_.begin(), seen_segments_.end(), entry.first)) {
        entry.second->live = false;
      }
    }
  }

  database_impl* database_;
  image_loader loader_;
  const bool everything_;
  // The images of a read of everything are filled on several threads.
  const bool side_by_side_;
  // Objects placed and not yet constructed: the first round of fill_side_by_side constructs
  // them.
  bool construction_pending_ = false;
  std::vector<const os_typespec*> types_;
  std::vector<uint32_t> seen_segments_;
  // What undo() needs: the segments, comments and roots as they were, the prior images.
  std::vector<uint32_t> made_segments_;
  std::vector<std::pair<segment_impl*, std::string>> comments_before_;
  std::vector<root_state> roots_before_;
  std::vector<std::string> made_roots_;
  std::vector<prior_image> prior_images_;
  std::string prior_data_;
  std::vector<stored_root> roots_;
  segment_impl* last_segment_ = nullptr;
  // The allocations that this read placed, and those it fills again.
  chunked_sequence<pending_image> placed_;
  chunked_sequence<pending_image> refilled_;
  // Where every pending image points: the copies made here, and the blocks of a read of
  // everything that the store handed over.
  image_copies images_;
  size_t placed_bytes_ = 0;
  // While a read of everything places its objects: the pages that its records, those of
  // placed_ and the arena's blocks take. Gone before the images are filled.
  std::unique_ptr<page_stock> pages_;
  std::vector<allocation*> removed_;
  // Of a full comparison: the identities read.
  bool compared_ = false;
  std::vector<bool> seen_;
};

}  // namespace

database_impl::database_impl() : handle(this), opening(0), pid_block_(kPidBlock) {
  segments.emplace(0, std::make_unique<segment_impl>(this, 0));
}

namespace {
uint64_t openings = 0;
}  // namespace

database_impl::database_impl(std::string path, std::unique_ptr<store> backing)
    : handle(this),
      opening(++openings),
      path(std::move(path)),
      backing(std::move(backing)),
      pid_block_(kPidBlock) {}

database_impl::~database_impl() = default;

uint64_t database_impl::next_pid() {
  if (pid_next_ == pid_limit_) {
    const uint64_t first = backing->reserve("pid", pid_block_);
    if (first > kPidLimit - pid_block_) {
      throw err_objectstore("database " + path + " has used up its identities");
    }
    pid_next_ = first;
    pid_limit_ = first + pid_block_;
    pid_block_ = std::min(pid_block_ * 2, kLargestPidBlock);
  }
  return pid_next_++;
}

uint32_t database_impl::next_segment_number() {
  const uint64_t number = backing->reserve("segment", 1);
  if (number > UINT32_MAX) {
    throw err_objectstore("database " + path + " has used up its segment numbers");
  }
  return static_cast<uint32_t>(number);
}

allocation* database_impl::new_allocation() {
  if (!free_records_.empty()) {
    allocation* a = free_records_.back();
    free_records_.pop_back();
    *a = allocation();
    return a;
  }
  return pool_.push_back(allocation());
}

allocation* database_impl::new_allocations(size_t wanted, size_t* got) {
  return pool_.push_run(allocation(), wanted, got);
}

void database_impl::drop_unused_allocations(allocation* first, size_t count) {
  for (size_t i = 0; i < count; ++i) free_records_.push_back(first + i);
}

void database_impl::drop_allocation(allocation* a) {
  by_pid.erase(a);
  the_heap().stored_hashes.erase(a);
  if (a->odd_count) odd_counts.erase(a);
  free_records_.push_back(a);
}

std::vector<root_impl*> root_table::in_name_order() const {
  std::vector<root_impl*> all;
  all.reserve(by_name_.size());
  for (const auto& entry : by_name_) all.push_back(entry.second.get());
  std::sort(all.begin(), all.end(),
            [](const root_impl* a, const root_impl* b) { return a->name < b->name; });
  return all;
}

segment_impl* database_impl::segment(uint32_t number) const {
  auto found = segments.find(number);
  return found == segments.end() ? nullptr : found->second.get();
}

bool database_impl::refresh() {
  if (backing->generation() == generation) return false;
  apply_changes(generation);
  return true;
}

namespace {

// malloc's own default: the free memory at the top of an arena beyond this goes back to the
// system as soon as a free leaves it there.
constexpr int kTrimThreshold = 128 << 10;

// The images of a load are filled on several threads, each in an arena of malloc's of its own,
// and their large transient buffers are freed on the way. Left to itself, malloc raises the trim
// threshold to twice the largest such buffer it freed, so the top of every arena keeps megabytes
// resident once the threads are gone: malloc_trim gives back the free chunks inside all arenas,
// but the top of the main arena alone. A threshold that is set stays put.
void keep_trim_threshold() {
  static const bool kept = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
  static_cast<void>(kept);
}

}  // namespace

void database_impl::load() {
  keep_trim_threshold();
  apply_changes(0);
  // The read's transient buffers, freed now, lie between the objects' storage in malloc's
  // arenas (one per thread that filled images): the pages they held go back to the system.
  malloc_trim(0);
  // The allocation records come in chunks that double: the last is often mostly empty.
  pool_.release_unused();
}

void database_impl::apply_changes(uint64_t since) {
  reading_scope reading;
  change_applier applier(this, since == 0);
  uint64_t as_of;
  try {
    as_of = backing->read_changes(since, applier);
    applier.complete();
  } catch (...) {
    try {
      applier.undo();
    } catch (...) {
      broken = true;
    }
    throw;
  }
  generation = as_of;
  backing->note_reader(as_of);
}

namespace {

// An open reads the databases of a family one after the other (a pointer into a sibling opens
// it), each at the commit it finds: the ones read before are brought to the cut of the last
// (docs/object-database.md) and the pointers that missed are filled again. Inside a transaction the
// databases open before keep what the transaction read, and only those this open read are
// refreshed; when one of the others has moved on since, the misses wait for the next refresh and
// the transaction cannot commit.
void read_one_cut(size_t opened) {
  heap& h = the_heap();
  const bool in_transaction = os_transaction::get_current() != nullptr;
  const size_t first = in_transaction ? opened : 0;
  const bool moved = refresh_until_still(first);
  bool others_still = true;
  for (size_t i = 0; i < first && others_still; ++i) {
    database_impl* other = h.databases[i].get();
    others_still = other->backing->generation() == other->generation;
  }
  if (others_still) refill_foreign_misses();
  if (moved) h.notify_invalidation();
}

}  // namespace

}  // namespace objectstore

using objectstore::allocation;
using objectstore::database_impl;
using objectstore::heap;
using objectstore::the_heap;

os_database* os_database::open(const char* path, bool read_only, int create_mode) {
  if (path == nullptr || *path == '\0') throw err_objectstore("a database needs a path");
  std::string full = objectstore::absolute_path(path);
  if (os_database* open_already = lookup(full.c_str())) return open_already;
  auto backing = objectstore::store::open(full, read_only, create_mode);
  for (auto& open : the_heap().databases) {
    objectstore::store::check_agreement(*backing, *open->backing);
  }
  backing->open_gate();
  backing->checkpoint_apart();
  auto database = std::make_unique<database_impl>(full, std::move(backing));
  database_impl* raw = database.get();
  auto& databases = the_heap().databases;
  const size_t place = databases.size();
  databases.push_back(std::move(database));
  try {
    raw->load();
  } catch (...) {
    // The databases the load opened through pointers into them come after this one; they
    // go too, unless a transaction keeps them.
    std::vector<os_database*> opened_by_load;
    for (size_t i = place + 1; i < databases.size(); ++i) {
      opened_by_load.push_back(&databases[i]->handle);
    }
    databases.erase(databases.begin() + static_cast<std::ptrdiff_t>(place));
    if (os_transaction::get_current() == nullptr) {
      for (os_database* opened : opened_by_load) opened->close();
    }
    throw;
  }
  // A database opened by a read in progress is the outermost read's to bring to the cut. A
  // failure here leaves the databases as they were read, as a failed refresh does, for the next
  // transaction to bring to one cut.
  if (the_heap().reading == 0) objectstore::read_one_cut(place);
  return &raw->handle;
}

os_database* os_database::lookup(const char* path) {
  if (path == nullptr) return nullptr;
  std::string full = objectstore::absolute_path(path);
  for (auto& database : the_heap().databases) {
    if (database->path == full) return &database->handle;
  }
  return nullptr;
}

os_database* os_database::get_transient_database() {
  return &the_heap().transient_database.handle;
}

os_database* os_database::of(const void* address) {
  allocation* a = the_heap().find(address);
  return a ? &a->segment->database->handle : get_transient_database();
}

std::vector<os_database*> os_database::get_all_databases() {
  std::vector<os_database*> all;
  for (auto& database : the_heap().databases) all.push_back(&database->handle);
  return all;
}

void os_database::close() {
  if (impl_->transient()) return;
  if (os_transaction::get_current() != nullptr) {
    throw err_objectstore("database " + impl_->path + " cannot be closed inside a transaction");
  }
  heap& h = the_heap();
  std::vector<allocation*> all;
  for (allocation* a : impl_->by_pid) {
    if (a != nullptr) all.push_back(a);
  }
  objectstore::discard_allocations(all);
  auto& pending = h.pending_refills;
  for (auto it = pending.begin(); it != pending.end();) {
    it = it->first.first == impl_ ? pending.erase(it) : std::next(it);
  }
  h.notify_invalidation();
  for (auto it = h.databases.begin(); it != h.databases.end(); ++it) {
    if (it->get() == impl_) {
      h.databases.erase(it);
      return;
    }
  }
}

const char* os_database::get_pathname() const {
  return impl_->path.c_str();
}
bool os_database::is_transient() const {
  return impl_->transient();
}
bool os_database::is_writable() const {
  return !impl_->transient() && !impl_->backing->read_only();
}
uint64_t os_database::get_generation() const {
  return impl_->generation;
}

os_segment* os_database::create_segment() {
  if (impl_->transient()) return os_segment::get_transient_segment();
  objectstore::require_update_transaction("creating a segment");
  uint32_t number = impl_->next_segment_number();
  auto made = std::make_unique<objectstore::segment_impl>(impl_, number);
  objectstore::segment_impl* segment = made.get();
  segment->live = false;
  impl_->segments.emplace(number, std::move(made));
  objectstore::note_segment_change(segment);
  segment->live = true;
  return &segment->handle;
}

os_segment* os_database::get_default_segment() {
  if (impl_->transient()) return os_segment::get_transient_segment();
  return &impl_->segment(0)->handle;
}

std::vector<os_segment*> os_database::get_all_segments() const {
  std::vector<os_segment*> all;
  for (auto& entry : impl_->segments) {
    if (entry.second->live) all.push_back(&entry.second->handle);
  }
  return all;
}

os_segment* os_database::get_segment(uint32_t number) const {
  objectstore::segment_impl* segment = impl_->segment(number);
  return segment && segment->live ? &segment->handle : nullptr;
}

os_database_root* os_database::find_root(const char* name) const {
  if (name == nullptr) return nullptr;
  objectstore::root_impl* found = impl_->roots.find(name);
  return found != nullptr && found->live ? &found->handle : nullptr;
}

os_database_root* os_database::create_root(const char* name) {
  if (name == nullptr || *name == '\0') throw err_objectstore("a database root needs a name");
  if (impl_->transient()) throw err_objectstore("the transient database has no roots");
  objectstore::require_update_transaction("creating a database root");
  if (find_root(name) != nullptr) {
    throw err_objectstore(std::string("database root ") + name + " exists already");
  }
  objectstore::root_impl& root = impl_->roots.get_or_make(impl_, name);
  objectstore::note_root_change(&root);
  root.live = true;
  root.value = nullptr;
  root.type = nullptr;
  return &root.handle;
}

std::vector<os_database_root*> os_database::get_all_roots() const {
  std::vector<os_database_root*> all;
  for (objectstore::root_impl* root : impl_->roots.in_name_order()) {
    if (root->live) all.push_back(&root->handle);
  }
  return all;
}

const char* os_database_root::get_name() const {
  return impl_->name.c_str();
}
os_database* os_database_root::get_database() const {
  return &impl_->database->handle;
}
const os_typespec* os_database_root::get_value_type() const {
  return impl_->type;
}

void* os_database_root::get_value(const os_typespec* expected) const {
  if (expected != nullptr && impl_->type != nullptr && expected != impl_->type) {
    throw err_objectstore("database root " + impl_->name + " holds a " + impl_->type->get_name() +
                          ", not a " + expected->get_name());
  }
  return impl_->value;
}

void os_database_root::set_value(void* value, const os_typespec* type) {
  objectstore::require_update_transaction("setting a database root");
  if (value != nullptr) {
    allocation* target = the_heap().find(value);
    if (target == nullptr || target->segment->database != impl_->database) {
      throw err_objectstore("database root " + impl_->name +
                            " can only hold an object of its own database");
    }
  }
  objectstore::note_root_change(impl_);
  impl_->value = value;
  impl_->type = type;
}

void os_database_root::destroy() {
  objectstore::require_update_transaction("destroying a database root");
  objectstore::note_root_change(impl_);
  impl_->live = false;
}

os_segment* os_segment::of(const void* address) {
  allocation* a = the_heap().find(address);
  return a ? &a->segment->handle : get_transient_segment();
}

os_segment* os_segment::get_transient_segment() {
  return &the_heap().transient_segment.handle;
}

os_database* os_segment::database_of() const {
  return &impl_->database->handle;
}
uint32_t os_segment::get_number() const {
  return impl_->number;
}
bool os_segment::is_transient_segment() const {
  return impl_->database->transient();
}
uint32_t os_segment::get_n_allocations() const {
  return impl_->allocations;
}

size_t os_segment::size() const {
  // Segments grow in pages of 4 KiB, as a page-based store would report them.
  const size_t page = 4096;
  return (impl_->bytes + page - 1) / page * page;
}

size_t os_segment::unused_space() const {
  return size() - impl_->bytes;
}

const char* os_segment::get_comment() const {
  return impl_->comment.c_str();
}

void os_segment::set_comment(const char* comment) {
  if (is_transient_segment()) return;
  objectstore::require_update_transaction("changing a segment comment");
  objectstore::note_segment_change(impl_);
  impl_->comment = comment ? comment : "";
}

void os_segment::destroy() {
  if (is_transient_segment()) throw err_objectstore("the transient segment cannot be destroyed");
  if (impl_->number == 0) throw err_objectstore("the default segment cannot be destroyed");
  objectstore::require_update_transaction("destroying a segment");
  objectstore::note_segment_change(impl_);
  for (allocation* a : impl_->database->by_pid) {
    if (a != nullptr && a->segment == impl_ && !a->released) {
      objectstore::note_release(a, false);
    }
  }
  impl_->live = false;
}

void* os_segment::allocate(size_t size, const os_typespec* type, uint32_t count) {
  if (type == nullptr) throw err_objectstore("a persistent allocation needs a type description");
  if (is_transient_segment()) return ::operator new(size == 0 ? 1 : size, std::nothrow);
  if (size > UINT32_MAX) throw err_objectstore("an allocation too large for a segment");
  objectstore::require_update_transaction("allocating persistent storage");
  if (!impl_->live) throw err_objectstore("allocation in a destroyed segment");
  if (os_fault::take(os_fault::allocation)) return nullptr;
  database_impl* database = impl_->database;
  // Before anything is taken, so that a failed reservation leaves nothing behind.
  const uint64_t pid = database->next_pid();
  allocation* a = database->new_allocation();
  a->size = static_cast<uint32_t>(size);
  if (!take_memory(a)) {
    database->drop_allocation(a);
    return nullptr;
  }
  a->pid = pid;
  a->type = type;
  a->segment = impl_;
  a->set_count(count == 0 ? 1 : count);
  database->by_pid.insert(a);
  the_heap().enter(a);
  impl_->bytes += a->size;
  impl_->allocations += 1;
  objectstore::note_allocation(a);
  return a->address;
}

void os_touch(const void* address) {
  heap& h = the_heap();
  // The layer's own work under a quiet scope, which may run on several threads, moves the
  // count as the scope begins and ends.
  if (h.quiet > 0) return;
  ++h.changes;
  if (h.touch_observer) h.touch_observer(address);
  allocation* a = h.find(address);
  if (a == nullptr) return;
  objectstore::require_update_transaction("changing a persistent object");
  if (os_fault::take(os_fault::restartable)) {
    throw err_restartable("the transaction lost a conflict (injected)");
  }
  objectstore::capture(a);
}

void os_free(void* address) {
  if (address == nullptr) return;
  heap& h = the_heap();
  if (h.quiet == 0) ++h.changes;
  allocation* a = h.by_address.starting_at(address);
  if (a == nullptr) {
    ::operator delete(address);
    return;
  }
  if (h.quiet > 0) return;
  objectstore::note_release(a, true);
}

void os_set_write_checking(bool on) {
  heap& h = the_heap();
  if (on && !h.checking) {
    // Hashes were not kept while checking was off: take them from the stored state now.
    for (auto& database : h.databases) {
      for (allocation* a : database->by_pid) {
        if (a == nullptr || a->made_depth != 0) continue;
        std::string image = objectstore::image_of(a, true);
        h.stored_hashes[a] = objectstore::image_hash(image.data(), image.size());
      }
    }
  }
  if (!on) h.stored_hashes.clear();
  h.checking = on;
}

bool os_write_checking() {
  return the_heap().checking;
}

uint64_t os_change_count() {
  return the_heap().changes;
}

const os_typespec* os_typespec_of(const void* address) {
  allocation* a = the_heap().find(address);
  return a ? a->type : nullptr;
}

void* operator new(size_t size, os_segment* segment, const os_typespec* type) {
  if (segment == nullptr) segment = os_segment::get_transient_segment();
  void* memory = segment->allocate(size, type, 1);
  if (memory == nullptr) throw err_objectstore("no storage for a persistent allocation");
  return memory;
}

void* operator new[](size_t size, os_segment* segment, const os_typespec* type, uint32_t count) {
  if (segment == nullptr) segment = os_segment::get_transient_segment();
  void* memory = segment->allocate(size, type, count);
  if (memory == nullptr) throw err_objectstore("no storage for a persistent allocation");
  return memory;
}

void operator delete(void* address, os_segment*, const os_typespec*) noexcept {
  os_free(address);
}

void operator delete[](void* address, os_segment*, const os_typespec*, uint32_t) noexcept {
  os_free(address);
}
