#include "objectstore/transaction.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "allocation_image.h"
#include "heap.h"
#include "image_loader.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "side_by_side.h"
#include "thread_annotations.h"

namespace objectstore {

// The image an allocation had when a level first announced its change. An allocation has
// at most one per level (its imaged_depth says which level holds its newest one).
struct before_image {
  allocation* a;
  uint32_t previous_depth;  // the allocation's imaged_depth before this level took an image
  size_t offset;            // into the level's image arena
  size_t size;
  // Checking mode: the allocation differed from its stored image when it was first announced
  // in the outermost transaction, so it was changed without announcing it before.
  bool changed_unannounced = false;
};

// What one transaction level changed, with everything needed to roll it back.
struct level_record {
  os_transaction* txn = nullptr;
  std::vector<before_image> before;
  std::string images;
  std::vector<allocation*> made;
  std::vector<allocation*> released;
  struct segment_state {
    bool live;
    std::string comment;
  };
  std::unordered_map<segment_impl*, segment_state> segments_before;
  struct root_state {
    bool live;
    void* value;
    const os_typespec* type;
  };
  std::unordered_map<root_impl*, root_state> roots_before;
};

class transaction_state {
 public:
  static transaction_state& get() {
    static transaction_state* state = new transaction_state;
    return *state;
  }

  std::vector<level_record> levels;
  uint64_t next_serial = 1;
  int max_retries = 10;

  uint32_t depth() const { return static_cast<uint32_t>(levels.size()); }
  level_record* current() { return levels.empty() ? nullptr : &levels.back(); }

  os_transaction* begin(os_transaction::transaction_type type, const char* name);
  void commit_nested();
  void commit_outermost();
  void abort_level();
  bool untouched_by_abort(const void* address);

 private:
  void check_files();
  void pass_gates();
  bool refresh_all();
  void release_committed(level_record& level);
  void check_unannounced_changes(const level_record& level);
  void restore(level_record& level);

  void note_touched_by_abort();
  bool touched_by_abort(uintptr_t at) const;

  // The level being aborted while the listeners hear of it, and the address ranges of the
  // allocations that it changed or released or that an outer level released and still holds
  // released, sorted by start when a listener first asks. Listed again when the heap changed
  // since (heap::changes): a listener may touch or release objects.
  const level_record* aborting_ = nullptr;
  struct address_range {
    uintptr_t start;
    uintptr_t end;
  };
  std::vector<address_range> aborting_touched_;
  // heap::changes when aborting_touched_ was listed; empty until it is.
  std::optional<uint64_t> touched_listed_at_;
};

namespace {

[[noreturn]] void refuse(const char* doing, const char* why) {
  throw err_objectstore(std::string(doing) + ": " + why);
}

std::string report_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown kind";
  }
}

void forget(allocation* a) {
  heap& h = the_heap();
  h.leave(a);
  a->segment->bytes -= a->size;
  a->segment->allocations -= 1;
  free_memory(a);
  a->segment->database->drop_allocation(a);
}

}  // namespace

size_t before_image_bytes() {
  size_t bytes = 0;
  for (const level_record& level : transaction_state::get().levels) {
    bytes += level.before.capacity() * sizeof(before_image) + level.images.capacity() +
             (level.made.capacity() + level.released.capacity()) * sizeof(allocation*);
  }
  return bytes;
}

bool in_update_transaction() {
  level_record* level = transaction_state::get().current();
  return level != nullptr && level->txn->get_type() == os_transaction::update;
}

void require_update_transaction(const char* doing) {
  level_record* level = transaction_state::get().current();
  if (level == nullptr) refuse(doing, "no transaction is in progress");
  if (level->txn->get_type() != os_transaction::update)
    refuse(doing, "the transaction is read-only");
}

void capture(allocation* a) {
  transaction_state& state = transaction_state::get();
  uint32_t depth = state.depth();
  if (a->imaged_depth == depth || a->made_depth == depth) return;
  if (!a->segment->database->handle.is_writable()) {
    refuse("changing a persistent object", "its database is open for reading only");
  }
  level_record* level = state.current();
  size_t offset = level->images.size();
  append_image(a, false, level->images);
  level->before.push_back({a, a->imaged_depth, offset, level->images.size() - offset});
  if (a->imaged_depth == 0 && a->made_depth == 0 && the_heap().checking) {
    level->before.back().changed_unannounced = !matches_stored_image(a);
  }
  a->imaged_depth = depth;
}

void note_allocation(allocation* a) {
  transaction_state& state = transaction_state::get();
  a->made_depth = state.depth();
  state.current()->made.push_back(a);
}

void note_release(allocation* a, bool destructed) {
  if (a->released) return;
  if (!in_update_transaction()) {
    // Called from operator delete, which must not throw: keep the memory and say so.
    std::fprintf(stderr,
                 "objectstore: a persistent %s was released outside an update "
                 "transaction; it stays in the database\n",
                 a->type->get_name());
    return;
  }
  capture(a);
  a->released = true;
  a->destructed = destructed;
  transaction_state::get().current()->released.push_back(a);
}

void note_segment_change(segment_impl* segment) {
  level_record* level = transaction_state::get().current();
  level->segments_before.emplace(segment,
                                 level_record::segment_state{segment->live, segment->comment});
}

void note_root_change(root_impl* root) {
  level_record* level = transaction_state::get().current();
  level->roots_before.emplace(root, level_record::root_state{root->live, root->value, root->type});
}

void discard_allocations(const std::vector<allocation*>& batch) {
  {
    quiet_scope quiet;
    for (allocation* a : batch) {
      if (a->type->is_raw() || a->destructed) continue;
      size_t element_size = a->type->get_size();
      for (uint32_t i = a->count(); i-- > 0;) a->type->discard(a->address + i * element_size);
    }
  }
  for (allocation* a : batch) forget(a);
}

os_transaction* transaction_state::begin(os_transaction::transaction_type type, const char* name) {
  level_record* parent = current();
  if (parent != nullptr && parent->txn->get_type() == os_transaction::read_only &&
      type == os_transaction::update) {
    refuse("beginning a transaction", "an update transaction cannot nest in a read-only one");
  }
  if (depth() >= kDeepestNesting) refuse("beginning a transaction", "transactions nest too deeply");
  bool reloaded = false;
  if (parent == nullptr) {
    check_files();
    if (type == os_transaction::update) pass_gates();
    reloaded = refresh_all();
  }
  os_transaction* txn =
      new os_transaction(type, name, parent ? parent->txn : nullptr, next_serial++);
  levels.emplace_back();
  levels.back().txn = txn;
  // Once the transaction is current, so that a listener sees no earlier one rolled back; no
  // code of the caller runs between the release and this.
  if (reloaded) the_heap().notify_invalidation();
  return txn;
}

// A process that wrote on through files replaced under it would mix two states of a database;
// it reads and writes nothing more of them until it opens the database again.
void transaction_state::check_files() {
  for (auto& database : the_heap().databases) database->backing->check_files();
}

// Waits while another process holds back new update transactions on one of the databases
// (os_transaction::_back_off).
void transaction_state::pass_gates() {
  for (auto& database : the_heap().databases) {
    if (database->handle.is_writable()) database->backing->pass_gate();
  }
}

// The outermost transaction starts from what every process has committed, every database at
// one cut (docs/object-database.md); true when any database loaded changes.
bool transaction_state::refresh_all() {
  const bool reloaded = refresh_until_still(0);
  refill_foreign_misses();
  return reloaded;
}

// A commit over several databases reaches them one after the other: when a pass loaded
// anything, another one shows whether a database moved on meanwhile, so that no such commit is
// seen in part.
bool refresh_until_still(size_t first) {
  heap& h = the_heap();
  bool reloaded = false;
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = first; i < h.databases.size(); ++i) {
      database_impl* database = h.databases[i].get();
      try {
        moved = database->refresh() || moved;
      } catch (...) {
        if (reloaded || moved) h.notify_invalidation();
        if (!database->broken) throw;
        std::string report = "database " + database->path +
                             " was closed: loading the changes of other processes failed and " +
                             "could not be taken back: " + report_of_current_exception();
        database->handle.close();
        throw err_objectstore(report);
      }
    }
    reloaded = reloaded || moved;
    moved = moved && h.databases.size() > first + 1;
  }
  return reloaded;
}

void refill_foreign_misses() {
  heap& h = the_heap();
  std::map<std::pair<database_impl*, uint64_t>, std::string> pending;
  pending.swap(h.pending_refills);
  if (pending.empty()) return;
  quiet_scope quiet;
  reading_scope reading;
  image_loader loader(nullptr, true);
  for (const auto& refill : pending) {
    allocation* a = refill.first.first->find_pid(refill.first.second);
    if (a == nullptr || a->released) continue;
    loader.fill(a, refill.second.data(), refill.second.size(), true);
  }
  loader.finish();
}

void transaction_state::commit_nested() {
  level_record child = std::move(levels.back());
  levels.pop_back();
  level_record& parent = levels.back();
  const uint32_t parent_depth = depth();
  for (const before_image& entry : child.before) {
    allocation* a = entry.a;
    if (a->made_depth == parent_depth || entry.previous_depth == parent_depth) {
      // The parent needs no image of it, or has its own.
      a->imaged_depth = entry.previous_depth;
      continue;
    }
    size_t offset = parent.images.size();
    parent.images.append(child.images, entry.offset, entry.size);
    parent.before.push_back(
        {a, entry.previous_depth, offset, entry.size, entry.changed_unannounced});
    a->imaged_depth = parent_depth;
  }
  for (allocation* a : child.made) {
    a->made_depth = parent_depth;
    parent.made.push_back(a);
  }
  parent.released.insert(parent.released.end(), child.released.begin(), child.released.end());
  for (auto& entry : child.segments_before) parent.segments_before.insert(entry);
  for (auto& entry : child.roots_before) parent.roots_before.insert(entry);
  delete child.txn;
}

void transaction_state::restore(level_record& level) {
  quiet_scope quiet;
  const uint32_t parent_depth = depth() - 1;
  level_record* parent = parent_depth > 0 ? &levels[parent_depth - 1] : nullptr;
  image_loader loader(nullptr, false);
  for (const before_image& entry : level.before) {
    allocation* a = entry.a;
    if (a->destructed) construct_elements(a);
    a->released = false;
    a->destructed = false;
    loader.fill(a, level.images.data() + entry.offset, entry.size, true);
    a->imaged_depth = entry.previous_depth;
  }
  loader.finish();
  discard_allocations(std::vector<allocation*>(level.made.rbegin(), level.made.rend()));
  for (auto& entry : level.segments_before) {
    segment_impl* segment = entry.first;
    segment->live = entry.second.live;
    segment->comment = entry.second.comment;
    // A segment made in this level goes unless an outer level still has to answer for it.
    bool outer_knows = parent && parent->segments_before.count(segment);
    if (!segment->live && !outer_knows && segment->allocations == 0 &&
        segment->database->backing != nullptr) {
      segment->database->segments.erase(segment->number);
    }
  }
  for (auto& entry : level.roots_before) {
    entry.first->live = entry.second.live;
    entry.first->value = entry.second.value;
    entry.first->type = entry.second.type;
  }
}

void transaction_state::abort_level() {
  level_record level = std::move(levels.back());
  restore(level);
  levels.pop_back();
  const uint64_t aborted = level.txn->serial();
  delete level.txn;
  struct hearing_of_abort {
    transaction_state& state;
    ~hearing_of_abort() {
      state.aborting_ = nullptr;
      state.touched_listed_at_.reset();
      std::vector<address_range>().swap(state.aborting_touched_);
    }
  } hearing{*this};
  aborting_ = &level;
  the_heap().notify_invalidation(aborted);
}

// The allocations that the level made are free again, so the heap no longer finds them; those
// it changed or released have a before-image in it, which restore put back. Of the others, those
// that an outer level released are not answered for either. The level touches few allocations,
// so asking their address ranges spares reading the record of every allocation asked about; for
// the start of an object of an arena block, the usual question, the block alone tells that it
// is live.
bool transaction_state::untouched_by_abort(const void* address) {
  if (aborting_ == nullptr) return false;
  const heap& h = the_heap();
  if (touched_listed_at_ != h.changes) note_touched_by_abort();
  if (h.by_address.starts_arena_member(address)) {
    return !touched_by_abort(reinterpret_cast<uintptr_t>(address));
  }
  const allocation* a = h.find(address);
  if (a == nullptr || a->released) return false;
  return !touched_by_abort(reinterpret_cast<uintptr_t>(a->address));
}

void transaction_state::note_touched_by_abort() {
  aborting_touched_.clear();
  const auto note = [this](const allocation* a) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(a->address);
    aborting_touched_.push_back({start, start + extent_of(a)});
  };
  for (const before_image& entry : aborting_->before) note(entry.a);
  for (const level_record& level : levels) {
    for (const allocation* a : level.released) {
      if (a->released) note(a);
    }
  }
  std::sort(aborting_touched_.begin(), aborting_touched_.end(),
            [](const address_range& x, const address_range& y) { return x.start < y.start; });
  touched_listed_at_ = the_heap().changes;
}

// Whether at lies in one of the ranges of aborting_touched_. Those of two allocations do not
// overlap; an allocation listed twice has the same range both times.
bool transaction_state::touched_by_abort(uintptr_t at) const {
  auto after =
      std::upper_bound(aborting_touched_.begin(), aborting_touched_.end(), at,
                       [](uintptr_t at, const address_range& range) { return at < range.start; });
  return after != aborting_touched_.begin() && at < (after - 1)->end;
}

namespace {

[[noreturn]] void report_unannounced(const allocation* a, const char* when) {
  throw err_internal(std::string("a persistent ") + a->type->get_name() + " (object " +
                     std::to_string(a->pid) + " of " + a->segment->database->path +
                     ") was changed without announcing it" + when);
}

}  // namespace

// Announced objects were compared with their stored images when they were first announced;
// the others are compared now.
void transaction_state::check_unannounced_changes(const level_record& level) {
  std::unordered_set<const allocation*> announced;
  for (const before_image& entry : level.before) {
    if (entry.changed_unannounced) report_unannounced(entry.a, " before it was announced");
    announced.insert(entry.a);
  }
  for (const allocation* a : level.made) announced.insert(a);
  for (auto& database : the_heap().databases) {
    for (allocation* a : database->by_pid) {
      if (a == nullptr || a->made_depth != 0 || announced.count(a)) continue;
      std::string image = image_of(a, true);
      if (image_hash(image.data(), image.size()) != the_heap().stored_hash(a)) {
        report_unannounced(a, "");
      }
    }
  }
}

void transaction_state::release_committed(level_record& level) {
  discard_allocations(level.released);
  for (auto& entry : level.segments_before) {
    segment_impl* segment = entry.first;
    if (!segment->live) segment->database->segments.erase(segment->number);
  }
}

namespace {

// The change sets of one commit, one per database (rarely more than two).
class commit_batch {
 public:
  // objects: about how many objects the commit writes. Their rows get room at once (it costs
  // address space only until it is used), so that a large commit does not grow its tables
  // step by step, copying what they hold each time.
  explicit commit_batch(size_t objects) : expected_objects_(objects) {}
  commit_batch(const commit_batch&) = delete;
  commit_batch& operator=(const commit_batch&) = delete;
  ~commit_batch() { finish_encoding(); }

  change_set& of(database_impl* database) {
    if (last_ != nullptr && last_->first == database) return last_->second;
    for (auto& entry : sets_) {
      if (entry.first == database) {
        last_ = &entry;
        return entry.second;
      }
    }
    sets_.emplace_back(database, change_set());
    last_ = &sets_.back();
    last_->second.objects.reserve(expected_objects_);
    return last_->second;
  }

  // Writes the images of the objects and a row for each into its database's change set, in
  // the order given. A large commit's images are written in slices on threads of their own,
  // which go on while the databases take the rows of the slices done (object_runs): writing an
  // image or a row only reads the heap, which nothing changes until finish_encoding.
  void add_objects(const std::vector<allocation*>& objects, bool checking) {
    objects_ = &objects;
    const size_t threads = parts_for(objects.size(), kObjectsPerSlice, kMostSlices);
    if (threads == 1) {
      add_objects_here(checking);
      return;
    }
    checking_ = checking;
    // A few slices for each thread, so that the first rows are ready soon after the commit
    // begins, and never so small that waiting for them costs much.
    run_ = std::clamp(objects.size() / (threads * kSlicesPerThread), kLeastRun, kMostRun);
    const size_t count = (objects.size() + run_ - 1) / run_;
    slices_.resize(count);
    done_.assign(count, false);
    failures_.resize(count);
    hand_runs_to_sets();
    for (size_t t = 0; t < threads; ++t) {
      try {
        encoders_.emplace_back([this] { encode_slices(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // Without a thread to spare, the slices are written before any row goes in.
    if (encoders_.empty()) encode_slices();
  }

  // Waits for the threads that write the images: once the commit is done with the rows, and
  // before anything changes the heap. The slices not begun are left once stopping.
  void finish_encoding() {
    stopping_ = true;
    for (std::thread& encoder : encoders_) encoder.join();
    encoders_.clear();
  }

  std::deque<std::pair<database_impl*, change_set>>& sets() { return sets_; }
  // visit(a, hash) for each object written when checking, with the hash of its image. Once
  // finish_encoding returned, while the objects given to add_objects are still there.
  template <class Visit>
  void for_each_hash(Visit visit) const {
    const auto visit_slice = [&](const slice& done, size_t first) {
      for (size_t i = 0; i < done.hashes.size(); ++i) visit((*objects_)[first + i], done.hashes[i]);
    };
    visit_slice(whole_, 0);
    for (size_t s = 0; s < slices_.size(); ++s) visit_slice(slices_[s], s * run_);
  }

 private:
  // The images of objects first up to end, one after the other, and their rows by database.
  struct slice {
    std::string images;
    std::vector<size_t> sizes;
    std::vector<uint64_t> hashes;  // of each image, when checking
    std::vector<std::pair<database_impl*, std::vector<stored_object>>> rows;

    void encode(const std::vector<allocation*>& objects, size_t first, size_t end, bool checking,
                bool side_by_side) {
      // Room at once, as for the rows.
      images.reserve((end - first) * kImageBytesGuess);
      sizes.reserve(end - first);
      for (size_t i = first; i < end; ++i) {
        const size_t offset = images.size();
        append_image(objects[i], true, images, side_by_side);
        sizes.push_back(images.size() - offset);
        if (checking) hashes.push_back(image_hash(images.data() + offset, sizes.back()));
      }
    }

    // Once the images are all written, which then stay where they are.
    void make_rows(const std::vector<allocation*>& objects, size_t first) {
      const char* image = images.data();
      std::vector<stored_object>* last = nullptr;
      database_impl* last_database = nullptr;
      for (size_t i = 0; i < sizes.size(); ++i) {
        allocation* a = objects[first + i];
        if (last == nullptr || a->segment->database != last_database) {
          last_database = a->segment->database;
          last = &rows_of(last_database);
        }
        last->push_back(row_of(a, image, sizes[i]));
        image += sizes[i];
      }
    }

    std::vector<stored_object>& rows_of(database_impl* database) {
      for (auto& entry : rows) {
        if (entry.first == database) return entry.second;
      }
      rows.emplace_back(database, std::vector<stored_object>());
      rows.back().second.reserve(sizes.size());
      return rows.back().second;
    }
  };

  // A database's rows, slice after slice, each slice waited for.
  class database_runs : public object_runs {
   public:
    database_runs(commit_batch& batch, database_impl* database)
        : batch_(batch), database_(database) {}
    bool next(const stored_object*& first, size_t& count) override {
      while (next_slice_ < batch_.slices_.size()) {
        const slice& done = batch_.wait_for(next_slice_++);
        for (const auto& entry : done.rows) {
          if (entry.first != database_ || entry.second.empty()) continue;
          first = entry.second.data();
          count = entry.second.size();
          return true;
        }
      }
      return false;
    }

   private:
    commit_batch& batch_;
    database_impl* const database_;
    size_t next_slice_ = 0;
  };

  void add_objects_here(bool checking) {
    const std::vector<allocation*>& objects = *objects_;
    whole_.encode(objects, 0, objects.size(), checking, false);
    const char* image = whole_.images.data();
    for (size_t i = 0; i < whole_.sizes.size(); ++i) {
      allocation* a = objects[i];
      of(a->segment->database).objects.push_back(row_of(a, image, whole_.sizes[i]));
      image += whole_.sizes[i];
    }
  }

  // Each database that the objects lie in reads its rows from the slices; the databases are
  // known before any image is written, so that the commit knows which of them it writes.
  void hand_runs_to_sets() {
    std::vector<std::pair<database_impl*, size_t>> counted;
    for (allocation* a : *objects_) {
      database_impl* database = a->segment->database;
      if (counted.empty() || counted.back().first != database) {
        auto known = std::find_if(counted.begin(), counted.end(),
                                  [&](const auto& entry) { return entry.first == database; });
        if (known == counted.end()) {
          counted.emplace_back(database, 0);
        } else {
          // Kept last, so that a run of objects of one database counts without a search.
          std::swap(*known, counted.back());
        }
      }
      ++counted.back().second;
    }
    for (const auto& entry : counted) {
      runs_.emplace_back(*this, entry.first);
      change_set& set = of(entry.first);
      set.runs = &runs_.back();
      set.run_objects = entry.second;
    }
  }

  // On each encoding thread: slices in order, so that the databases find the first done first.
  void encode_slices() {
    for (;;) {
      const size_t s = next_slice_.fetch_add(1);
      if (s >= slices_.size()) return;
      std::exception_ptr failure;
      if (!stopping_) {
        try {
          const size_t first = s * run_;
          const size_t end = std::min(objects_->size(), first + run_);
          slices_[s].encode(*objects_, first, end, checking_, true);
          slices_[s].make_rows(*objects_, first);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        failures_[s] = failure;
        done_[s] = true;
      }
      slice_done_.notify_all();
    }
  }

  const slice& wait_for(size_t s) {
    std::unique_lock<std::mutex> hold(mutex_);
    slice_done_.wait(hold, [&] { return done_[s]; });
    if (failures_[s]) std::rethrow_exception(failures_[s]);
    return slices_[s];
  }

  static stored_object row_of(const allocation* a, const char* image, size_t image_size) {
    stored_object stored;
    stored.pid = a->pid;
    stored.segment = a->segment->number;
    stored.type_name = a->type->get_name();
    stored.fingerprint = a->type->get_fingerprint();
    stored.size = a->size;
    stored.count = a->count();
    stored.is_new = a->made_depth != 0;
    stored.image = image;
    stored.image_size = image_size;
    return stored;
  }

  // The bytes of a typical object's image.
  static constexpr size_t kImageBytesGuess = 64;
  // Below this many objects a thread is not worth it; more threads than this gain little beside
  // the staging that follows.
  static constexpr size_t kObjectsPerSlice = 4096;
  static constexpr size_t kMostSlices = 8;
  // The objects of a slice of a large commit.
  static constexpr size_t kSlicesPerThread = 4;
  static constexpr size_t kLeastRun = 1024;
  static constexpr size_t kMostRun = 16384;
  const size_t expected_objects_;
  // A deque keeps every set in place while others are added.
  std::deque<std::pair<database_impl*, change_set>> sets_;
  std::pair<database_impl*, change_set>* last_ = nullptr;
  // What add_objects was given.
  const std::vector<allocation*>* objects_ = nullptr;
  // The images of a small commit, which its rows point into.
  slice whole_;
  // A large commit's: each slice written by the one thread that took it, and read once done.
  bool checking_ = false;
  size_t run_ = 0;
  std::vector<slice> slices_;
  std::deque<database_runs> runs_;
  std::atomic<size_t> next_slice_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable slice_done_;
  std::vector<bool> done_ GUARDED_BY(mutex_);
  std::vector<std::exception_ptr> failures_ GUARDED_BY(mutex_);
  std::vector<std::thread> encoders_;
};

}  // namespace

void transaction_state::commit_outermost() {
  level_record& level = levels.back();
  heap& h = the_heap();
  // Outside the try: the threads that write the images read it until the handler stops them.
  std::vector<allocation*> kept;
  commit_batch batch(level.before.size() + level.made.size());
  try {
    // A database opened in this transaction was read at a later commit than one opened before
    // it, whose objects it names: its objects miss pointers until the next refresh fills them.
    if (!h.pending_refills.empty()) {
      throw err_restartable(
          "a database was opened at a later commit than the others of this transaction");
    }
    if (h.checking) check_unannounced_changes(level);
    kept.reserve(level.before.size() + level.made.size());
    for (const before_image& entry : level.before) {
      allocation* a = entry.a;
      if (!a->released) {
        kept.push_back(a);
      } else if (a->made_depth == 0) {
        batch.of(a->segment->database).removed_objects.push_back(a->pid);
      }
    }
    for (allocation* a : level.made) {
      if (!a->released) kept.push_back(a);
    }
    batch.add_objects(kept, h.checking);
    for (auto& entry : level.segments_before) {
      segment_impl* segment = entry.first;
      change_set& set = batch.of(segment->database);
      if (segment->live) {
        set.segments.push_back({segment->number, segment->comment});
      } else if (entry.second.live) {
        set.removed_segments.push_back(segment->number);
      }
    }
    for (auto& entry : level.roots_before) {
      root_impl* root = entry.first;
      change_set& set = batch.of(root->database);
      if (!root->live) {
        set.removed_roots.push_back(root->name);
        continue;
      }
      stored_root stored;
      stored.name = root->name;
      stored.type = root->type ? root->type->get_name() : "";
      if (allocation* target = h.find(root->value)) {
        stored.pid = target->pid;
        stored.offset = static_cast<uint32_t>(static_cast<char*>(root->value) - target->address);
      }
      set.roots.push_back(std::move(stored));
    }
    std::vector<commit_part> parts;
    std::vector<database_impl*> written;
    for (auto& entry : batch.sets()) {
      if (entry.second.empty()) continue;
      parts.push_back({entry.first->backing.get(), &entry.second, entry.first->generation});
      written.push_back(entry.first);
    }
    store::commit(parts);
    batch.finish_encoding();
    for (database_impl* database : written) {
      for (const commit_part& part : parts) {
        if (part.target == database->backing.get()) database->generation = part.written;
      }
    }
  } catch (...) {
    batch.finish_encoding();
    abort_level();
    throw;
  }
  release_committed(level);
  for (const before_image& entry : level.before) entry.a->imaged_depth = 0;
  for (allocation* a : level.made) a->made_depth = 0;
  batch.for_each_hash([&h](allocation* a, uint64_t hash) { h.set_stored_hash(a, hash); });
  delete level.txn;
  levels.pop_back();
}

}  // namespace objectstore

using objectstore::transaction_state;

os_transaction::os_transaction(transaction_type type, const char* name, os_transaction* parent,
                               uint64_t serial)
    : type_(type), name_(name ? name : ""), parent_(parent), serial_(serial) {}

os_transaction::~os_transaction() = default;

os_transaction* os_transaction::begin(transaction_type type, const char* name) {
  return transaction_state::get().begin(type, name);
}

os_transaction* os_transaction::get_current() {
  objectstore::level_record* level = transaction_state::get().current();
  return level ? level->txn : nullptr;
}

bool os_transaction::top_level() {
  os_transaction* current = get_current();
  return current != nullptr && current->is_top_level();
}

void os_transaction::commit() {
  transaction_state& state = transaction_state::get();
  if (state.current() == nullptr || state.current()->txn != this) {
    throw err_objectstore("only the innermost transaction can commit");
  }
  if (parent_ == nullptr) {
    state.commit_outermost();
  } else {
    state.commit_nested();
  }
}

void os_transaction::abort() {
  transaction_state& state = transaction_state::get();
  if (state.current() == nullptr || state.current()->txn != this) {
    throw err_objectstore("only the innermost transaction can abort");
  }
  state.abort_level();
}

int os_transaction::get_max_retries() {
  return transaction_state::get().max_retries;
}
void os_transaction::set_max_retries(int retries) {
  transaction_state::get().max_retries = retries;
}
bool os_transaction::_check_retries(int n) {
  return n <= get_max_retries();
}

namespace {

// Seeded again in a forked child, so that processes that fork from one parent do not wait in
// step with each other.
std::mt19937_64& back_off_random() {
  static std::mt19937_64 engine;
  static pid_t seeded_in = 0;
  if (seeded_in != ::getpid()) {
    seeded_in = ::getpid();
    std::random_device device;
    engine.seed((uint64_t{device()} << 32) ^ device() ^ static_cast<uint64_t>(seeded_in));
  }
  return engine;
}

}  // namespace

void os_transaction::_back_off(int n) {
  const int64_t first_us = 1000;
  const int64_t longest_us = 100000;
  const int gate_from_restart = 3;
  const int64_t bound = std::min(longest_us, first_us << std::min(std::max(n, 1) - 1, 7));
  std::uniform_int_distribution<int64_t> wait_us(0, bound);
  std::this_thread::sleep_for(std::chrono::microseconds(wait_us(back_off_random())));
  if (n < gate_from_restart) return;
  // In the order of their paths, so that two processes holding gates never wait for each
  // other in a circle.
  std::vector<objectstore::database_impl*> open;
  for (auto& database : objectstore::the_heap().databases) open.push_back(database.get());
  std::sort(open.begin(), open.end(),
            [](const auto* a, const auto* b) { return a->path < b->path; });
  for (objectstore::database_impl* database : open) {
    if (database->handle.is_writable()) database->backing->hold_gate();
  }
}

void os_transaction::_end_restarts() {
  for (auto& database : objectstore::the_heap().databases) {
    if (database->backing != nullptr) database->backing->release_gate();
  }
}

void os_transaction::add_invalidation_listener(std::function<void()> listener) {
  objectstore::the_heap().invalidation_listeners.push_back(
      [listener = std::move(listener)](uint64_t) { listener(); });
}

void os_transaction::add_serial_invalidation_listener(
    std::function<void(uint64_t aborted)> listener) {
  objectstore::the_heap().invalidation_listeners.push_back(std::move(listener));
}

bool os_transaction::untouched_by_abort(const void* address) {
  return transaction_state::get().untouched_by_abort(address);
}
