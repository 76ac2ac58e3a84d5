// Sets, lists, cursors, indexes and queries.
//
// A collection holds untyped element pointers in insertion order, so every "first", "last"
// and "pick" is reproducible. Membership is answered in constant time. A collection may be
// embedded in a persistent object (it is then part of that object's image), allocated on its
// own in a segment, or transient. A large persistent one keeps its elements in chunks that are
// stored on their own (kChunkedFrom). Every change calls the write barrier first: on the
// memory that holds the collection, or on the chunks that a change of a chunked one changes.
//
// os_set holds an element once and no null; os_list keeps duplicates and positions, and holds
// null when made with allow_nulls.
//
// Indexes are kept on member paths registered by the element's class (os_index_path). An
// element's os_backptr knows the indexes it is in, so that a setter of an indexed member can
// bracket its change with break_link and make_link and the indexes follow. A collection of a
// few elements (kScannedUpTo) builds its indexes only when a lookup needs them; until then it
// answers lookups by reading its elements, and no change has to keep an index up to date.
//
// Threads: one at a time (ostore.h), but for os_coll_query::create and create_lookup, which any
// thread may call. Index paths register at static initialisation, before other threads read
// them. The threads that fill an open's objects read the images of collections side by side
// (database.h): each reads its elements' pointers and looks its index paths up, while the
// indexes and the chunks of large collections are put together after them on the calling
// thread.
#ifndef OBJECTSTORE_COLLECTION_H_
#define OBJECTSTORE_COLLECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "irvane/typespec.h"

class os_database;
class os_segment;
class os_image_writer;
class os_image_reader;
class os_index_path;
class os_coll_query;

namespace objectstore {
class collection_index;
class collection_body;
struct collection_chunk;
class image_context;
}  // namespace objectstore

// The representation hint of the original store; accepted and used only as a size hint.
class os_rep {
 public:
  os_rep(uint32_t type, uint32_t bound) : type_(type), bound_(bound) {}
  uint32_t type() const { return type_; }
  uint32_t bound() const { return bound_; }

 private:
  uint32_t type_;
  uint32_t bound_;
};

class os_collection {
 public:
  enum behavior : uint32_t {
    allow_duplicates = 1,
    allow_nulls = 2,
    maintain_order = 4,
  };
  enum index_options : uint32_t {
    unordered = 0,
    ordered = 1,
  };

  virtual ~os_collection();
  // Standalone collections go back to the layer (see os_free). Plain new gives transient
  // memory and the segment form persistent storage (database.h); both forms are declared
  // here so that they pair with this class's delete, and the one taking an address places a
  // collection that the layer already holds the storage of.
  static void* operator new(size_t size);
  static void* operator new(size_t size, os_segment* segment, const os_typespec* type);
  static void* operator new(size_t, void* at) noexcept { return at; }
  static void operator delete(void* address);
  static void operator delete(void* address, os_segment* segment, const os_typespec* type);

  void insert(const void* element);
  // True when the element was there. Removing a non-member does nothing. A list loses the
  // first occurrence.
  bool remove(const void* element);
  bool contains(const void* element) const;
  // How often a list holds the element; 0 or 1 for a set.
  uint32_t count(const void* element) const;
  uint32_t cardinality() const;
  bool empty() const;
  void clear();

  // First and last element, null when empty.
  void* first() const;
  void* last() const;
  // The first element; err_coll_empty when the collection is empty.
  void* pick() const;

  // Elements of other added, kept that are also in other, or removed that are in other.
  os_collection& operator|=(const os_collection& other);
  os_collection& operator&=(const os_collection& other);
  os_collection& operator-=(const os_collection& other);
  // Replaces the elements with those of other (indexes stay, behaviour stays).
  os_collection& assign(const os_collection& other);

  // Of the behaviour bits above, the only ones a collection keeps.
  uint32_t get_behavior() const { return behavior(); }

  // Indexes. Adding an index that is already there does nothing.
  void add_index(const os_index_path& path, uint32_t options = unordered);
  bool has_index(const os_index_path& path) const;
  void drop_index(const os_index_path& path);

  // The elements whose key on path equals key, in insertion order, as a new transient set
  // that the caller owns. Uses the index on path when there is one, else compares every
  // element.
  os_collection* lookup(const os_index_path& path, const std::string& key) const;
  // The first element whose key on path equals key, or null.
  void* lookup_first(const os_index_path& path, const std::string& key) const;
  // The same for the key os_index_key::number(key), which an index on a path of numbers
  // answers without making the encoded key.
  os_collection* lookup(const os_index_path& path, int64_t key) const;
  void* lookup_first(const os_index_path& path, int64_t key) const;
  // The elements that lookup(path, key) holds, in its order, without making a collection.
  std::vector<void*> lookup_elements(const os_index_path& path, int64_t key) const;
  // An element whose key on path is os_index_key::number(key), which one not fixed, or null:
  // with an index on path, in constant time however many elements have the key.
  void* lookup_any(const os_index_path& path, int64_t key) const;
  // A collection of at most this many elements whose indexes are not built yet answers a lookup
  // by reading its elements.
  static constexpr uint32_t kScannedUpTo = 8;
  // Elements in ascending key order on an ordered index of path (err_objectstore without one).
  std::vector<void*> ordered_walk(const os_index_path& path) const;

  // The elements that satisfy query with the bound value, as a new transient set.
  os_collection* query(const os_coll_query& query, const void* bound) const;
  // The first of them; err_coll_empty when there is none.
  void* query_pick(const os_coll_query& query, const void* bound) const;
  // The first of them, or null when there is none: for callers to whom a miss is common.
  void* query_first(const os_coll_query& query, const void* bound) const;

  // Size hint of the original store's representations. From kRoomFrom elements on, room for
  // them is made at once.
  void change_rep(uint32_t expected_size, const os_rep& rep, int retain = 0);
  static constexpr uint32_t kRoomFrom = 16;

  // Positional access (lists; on a set the position is the insertion order).
  void* retrieve(uint32_t position) const;
  void replace_at(const void* element, uint32_t position);
  void insert_first(const void* element);
  void insert_before(const void* element, uint32_t position);
  void remove_at(uint32_t position);
  // Position of the first occurrence, or -1.
  int32_t position_of(const void* element) const;

  // A copy of the elements into a new transient collection of the same kind.
  os_collection* copy_to_transient() const;
  std::vector<void*> elements() const;

  void write_image(os_image_writer& out) const;
  void read_image(os_image_reader& in);
  // A persistent collection of at least this many slots keeps them in chunks of
  // kChunkSlots, each stored on its own, so that a change writes the chunks it changes and
  // not the whole collection.
  static constexpr size_t kChunkedFrom = 1024;
  static constexpr size_t kChunkSlots = 256;
  // The elements' keys may have changed without their backptrs (a bulk load or a restore):
  // the indexes are built again, at once, or at the first lookup for a collection of at most
  // kScannedUpTo elements. A chunked collection's slots are put together first.
  void rebuild_indexes();
  // Rebuilds each of collections as rebuild_indexes does, on up to threads threads, to the
  // same end as one after the other in the order given: two whose rebuilds may write the same
  // element's os_backptr or the same chunk are rebuilt in that order. The first failure in that
  // order is raised, and no collection after it is started. For collections just read from
  // their images, which hold no element of before the read.
  static void rebuild_all(const std::vector<os_collection*>& collections, size_t threads);

  // Dynamic storage of the collection body, for space estimates; index_bytes_used is the part
  // of it that the indexes hold.
  size_t bytes_used() const;
  size_t index_bytes_used() const;

  // Standalone collections in a database or segment (transient when null or transient).
  static const os_typespec* get_os_typespec();

 protected:
  explicit os_collection(uint32_t behavior);
  os_collection(const os_collection& other);
  os_collection& operator=(const os_collection& other);

 private:
  friend class os_cursor;
  friend class objectstore::collection_index;
  friend class objectstore::collection_body;
  friend struct objectstore::collection_chunk;
  // Lets the index list be declared here while the index class stays in index.cpp.
  struct index_deleter {
    void operator()(objectstore::collection_index* index) const;
  };
  using index_entry = std::unique_ptr<objectstore::collection_index, index_deleter>;
  // The indexes, as a vector would hold them, in a single pointer: most collections (those
  // embedded in every object among them) have none. The body holds them, so that a collection
  // without a body is no larger than its pointer to one.
  class index_list {
   public:
    index_entry* begin() const { return list_ ? list_->data() : nullptr; }
    index_entry* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    bool empty() const { return !list_; }
    size_t size() const { return list_ ? list_->size() : 0; }
    size_t capacity() const { return list_ ? list_->capacity() : 0; }
    index_entry& back() { return list_->back(); }
    void emplace_back(objectstore::collection_index* index) {
      if (!list_) list_ = std::make_unique<std::vector<index_entry>>();
      list_->emplace_back(index);
    }
    void erase(index_entry* at) {
      list_->erase(list_->begin() + (at - list_->data()));
      if (list_->empty()) list_.reset();
    }
    void clear() { list_.reset(); }

   private:
    std::unique_ptr<std::vector<index_entry>> list_;
  };
  using index_definition = std::pair<const os_index_path*, uint32_t>;
  // The indexes a collection keeps, in the order they were added. Every list in use is held
  // once for the process (intern_definitions), shared by the collections that keep it.
  using definition_list = std::vector<index_definition>;
  static const definition_list* intern_definitions(const definition_list& definitions);

  static constexpr uintptr_t kBehaviorBits = allow_duplicates | allow_nulls | maintain_order;
  // Set while the word holds the collection's index definitions in place of a body: a
  // collection that keeps indexes but has never held an element needs no body.
  static constexpr uintptr_t kDefinitionsOnly = 8;
  static constexpr uintptr_t kTagBits = kBehaviorBits | kDefinitionsOnly;
  // Set while the word holds the collection's only element in place of a body: most
  // collections that hold anything hold one element, which then costs no body. Taken by a
  // collection without indexes, for an element whose address leaves this bit and the
  // behaviour's clear (an object's always does), and given up for a body when anything else
  // needs one.
  static constexpr uintptr_t kSoleElement = uintptr_t{1} << 63;
  uint32_t behavior() const { return static_cast<uint32_t>(held_ & kBehaviorBits); }
  void set_behavior(uint32_t behavior) {
    held_ = (held_ & ~kBehaviorBits) | (behavior & kBehaviorBits);
  }
  // Null until the collection first holds something, and while it holds its sole element.
  objectstore::collection_body* body_if_any() const {
    if ((held_ & (kDefinitionsOnly | kSoleElement)) != 0) return nullptr;
    return reinterpret_cast<objectstore::collection_body*>(held_ & ~kTagBits);
  }
  bool holds_sole() const { return (held_ & kSoleElement) != 0; }
  void* sole() const { return reinterpret_cast<void*>(held_ & ~(kSoleElement | kBehaviorBits)); }
  // Takes the form of one element when the collection is empty, has no body and keeps no
  // index, and the element's address allows it.
  bool hold_as_sole(void* element);
  bool is_list() const { return (held_ & allow_duplicates) != 0; }
  // Whether inserting element changes the collection: null only into a list made with
  // allow_nulls, and into a set only what it does not hold yet.
  bool admits(const void* element) const;
  // The write barrier of what the collection's own image holds: behaviour, indexes and, for a
  // chunked collection, its list of chunks.
  void touch() const;
  // The same before the indexes change: a chunked collection's chunks name the class of
  // their elements, which the indexes decide.
  void touch_definitions();
  // Before elements change: a small collection's image holds them, a chunked one's chunks do
  // (announce_slots). A persistent collection that has grown large is chunked here.
  void touch_elements();
  // Before the slots from first up to end change, end reaching past the last slot for what is
  // appended: a chunked collection announces the chunks that hold them and makes the chunks
  // that the new slots need.
  void announce_slots(size_t first, size_t end);
  // A chunked collection whose holes came to be the majority squeezes them out, announcing
  // every chunk first and giving back those left empty.
  void compact_chunks_if_sparse();
  // Gives every chunk back (the program's changes) or only lets go of them (the layer's own
  // loads and releases, which handle the chunks' allocations themselves); either way the
  // collection's image holds its elements again.
  void release_chunks();
  void forget_chunks();
  // A chunk that the layer discards leaves the lists that name it.
  void forget_chunk(objectstore::collection_chunk* chunk);
  // Reading a chunked collection's image, and one of its chunks' images: the slots are put
  // together from the chunks (assemble_chunks) once the read is over.
  void read_chunked_image(os_image_reader& in, uint32_t behavior,
                          std::vector<std::pair<const os_index_path*, uint32_t>>&& definitions);
  void note_chunk_read(objectstore::image_context* context);
  bool assembly_pending() const;
  // Puts the slots together and then builds the indexes; assemble_slots does only the first,
  // which writes nothing of the elements.
  void assemble_chunks();
  void assemble_slots();
  // For each of collections, the earlier ones whose rebuild may write what its rebuild writes
  // (rebuild_all): those that list a chunk it lists, which its slots wait for, and those whose
  // indexes may hold an element of its own, whose os_backptr both write, which its indexes wait
  // for.
  struct rebuild_waits_of {
    std::vector<std::vector<size_t>> chunks;
    std::vector<std::vector<size_t>> keys;
  };
  static rebuild_waits_of rebuild_waits(const std::vector<os_collection*>& collections);
  objectstore::collection_body& body() const;
  // The indexes the collection keeps, built or not. A collection of a few elements builds them
  // from its elements when a lookup first needs them (build_indexes); until then no change
  // has to keep them up to date.
  const definition_list& definitions() const;
  bool defines(const os_index_path& path) const;
  // Drops the built indexes and keeps these (null: none) for the next lookup to build.
  void define_indexes(const definition_list* definitions);
  // The built indexes: empty, or one for each definition and holding every element.
  // index_storage makes the body that holds them.
  const index_list& indexes() const;
  index_list& index_storage() const;
  void build_indexes() const;

  // Storage without the write barrier (collection.cpp). add_plain appends and keeps the
  // indexes; remove_all_of takes out every occurrence.
  void add_plain(void* element);
  void remove_all_of(void* element);
  // Takes out the element in slot, announcing it (touch_elements comes first).
  void erase_slot(size_t slot);
  // Turns every slot into a hole when cursors are open, else drops the storage.
  void reset_body();
  // The slot of a member's first occurrence, for putting index matches in insertion order.
  size_t first_slot_of(const void* element) const;
  // The element at position, null when there is none.
  void* retrieve_if_any(uint32_t position) const;

  // Index upkeep (index.cpp). An element joins the indexes when its first occurrence comes
  // in and leaves them when its last one goes; null is never indexed.
  void index_insert(void* element);
  void index_remove(void* element);
  // Takes every element out of the built indexes, keeping the index definitions.
  void empty_indexes();
  // The index on path, built now when it was not yet; null when the collection keeps none.
  objectstore::collection_index* find_index(const os_index_path& path) const;
  // The same for a lookup, which reads the elements instead (null) when they are so few that
  // this costs less than building the indexes.
  objectstore::collection_index* index_for_lookup(const os_index_path& path) const;
  // The built index on path, or null: what a lookup of a large collection finds first, in few
  // steps.
  objectstore::collection_index* built_index(const os_index_path& path) const;
  // The elements whose key on path is key, in insertion order, each once.
  std::vector<void*> key_matches(const os_index_path& path, const std::string& key) const;
  // The same for the key os_index_key::number(key).
  std::vector<void*> key_matches(const os_index_path& path, int64_t key) const;
  void write_index_definitions(os_image_writer& out) const;
  static std::vector<index_definition> read_index_definitions(os_image_reader& in);
  bool has_index_definitions(const std::vector<index_definition>& definitions) const;
  // The class the indexes read each element as: the most derived of their classes, or null
  // without indexes. err_objectstore when they are unrelated.
  static const os_typespec* element_type_of(const std::vector<index_definition>& definitions);
  const os_typespec* indexed_element_type() const;
  // Drops every index and defines those given, each path once.
  void replace_indexes(const std::vector<index_definition>& definitions);

  // The elements that satisfy query with bound, in insertion order; only the first one
  // when first_only (query.cpp).
  std::vector<void*> query_matches(const os_coll_query& query, const void* bound,
                                   bool first_only) const;
  // The first live element that satisfies predicate with bound, or null, read in place
  // (collection.cpp): a predicate only reads, so the slots cannot move under the walk.
  void* first_satisfying(bool (*predicate)(const void* element, const void* bound),
                         const void* bound) const;

  // The body, owned, or the index definitions without one, or the sole element, and the
  // behaviour in one word: a body and a definition list come from operator new, aligned to 16
  // bytes, so their low four bits are free for the behaviour and kDefinitionsOnly. A collection
  // is then its table pointer and this word.
  mutable uintptr_t held_;
};

class os_set : public os_collection {
 public:
  os_set() : os_collection(0) {}
  os_set(const os_set& other) = default;
  os_set& operator=(const os_set& other) {
    assign(other);
    return *this;
  }
  // A new set in the database or segment, which the caller owns and deletes.
  static os_set& create(os_database* database);
  static os_set& create(os_segment* segment);
  static const os_typespec* get_os_typespec();
};

class os_list : public os_collection {
 public:
  explicit os_list(uint32_t behavior = 0)
      : os_collection(behavior | allow_duplicates | maintain_order) {}
  os_list(const os_list& other) = default;
  os_list& operator=(const os_list& other) {
    assign(other);
    return *this;
  }
  // A new list in the database or segment, which the caller owns and deletes.
  static os_list& create(os_database* database, uint32_t behavior = 0);
  static os_list& create(os_segment* segment, uint32_t behavior = 0);
  static const os_typespec* get_os_typespec();
};

// Walks a collection in insertion order, forward or backward. Elements removed during the
// walk are skipped; elements added during the walk are reached when they lie ahead.
//   for (void* e = c.first(); c.more(); e = c.next()) ...
class os_cursor {
 public:
  explicit os_cursor(const os_collection& collection);
  // A cursor standing at the first occurrence of element (not valid when it is absent).
  os_cursor(const os_collection& collection, const void* element);
  ~os_cursor();
  os_cursor(const os_cursor&) = delete;
  os_cursor& operator=(const os_cursor&) = delete;

  void* first();
  void* last();
  void* next();
  void* previous();
  // The element at the cursor, null when the cursor is not on one.
  void* retrieve() const;
  bool more() const { return valid_; }
  bool valid() const { return valid_; }

 private:
  // The body moves open cursors when slots shift and detaches them when it goes away.
  friend class objectstore::collection_body;

  void* settle_forward();
  void* settle_backward();

  // Null once the collection is destroyed under the cursor.
  const os_collection* collection_;
  size_t slot_;
  bool valid_;
  // The next of the collection's open cursors.
  os_cursor* next_open_ = nullptr;
};

// A member path of an element class that indexes can be kept on. The element's class
// registers each of its indexable paths once, with the function that computes an element's
// key and the function that finds the element's os_backptr. Keys are byte strings that compare
// in the order of the values they encode (os_index_key). A path of numbers registers the
// function that gives the number instead: its key is os_index_key::number of it, and its
// indexes hold the numbers themselves, which costs neither a string per key nor one per lookup.
class os_backptr;
class os_index_path {
 public:
  using key_fn = std::string (*)(const void* element);
  using number_fn = int64_t (*)(const void* element);
  using backptr_fn = os_backptr* (*)(void* element);

  os_index_path(const char* element_type, const char* path, key_fn key, backptr_fn backptr);
  os_index_path(const char* element_type, const char* path, number_fn number, backptr_fn backptr);
  os_index_path(const os_index_path&) = delete;
  os_index_path& operator=(const os_index_path&) = delete;

  // The path registered under element type and path text ("QZCAccess*", "authorityName"),
  // or null.
  static const os_index_path* find(const char* element_type, const char* path);

  const std::string& element_type() const { return element_type_; }
  const std::string& path() const { return path_; }
  std::string key_of(const void* element) const;
  bool is_numeric() const { return number_ != nullptr; }
  // The element's number on a path of numbers.
  int64_t number_of(const void* element) const { return number_(element); }
  os_backptr* backptr_of(void* element) const { return backptr_(element); }

 private:
  std::string element_type_;
  std::string path_;
  // One of the two is set.
  key_fn key_ = nullptr;
  number_fn number_ = nullptr;
  backptr_fn backptr_;
};

// Order-preserving key encodings.
namespace os_index_key {
std::string number(int64_t value);
// A text; null sorts before every text.
std::string text(const char* value);
}  // namespace os_index_key

// The inverse-pointer slot of an indexed element. It is transient bookkeeping: not part of
// any image, rebuilt when the indexes are. Copying an object does not copy its slot.
class os_backptr {
 public:
  os_backptr() = default;
  os_backptr(const os_backptr&) {}
  os_backptr& operator=(const os_backptr&) { return *this; }
  ~os_backptr();

  // Bracket a change of an indexed member: break_link takes the element out of the indexes
  // on the member's old value, make_link puts it back under the new one.
  void break_link(const void* old_location, const void* new_location, ptrdiff_t offset);
  void make_link(const void* old_location, const void* new_location, ptrdiff_t offset);
  // A slot says it was destroyed for as long as its memory stays, which is until the
  // transaction that destroyed its element ends: a collection that still holds the element
  // leaves it out of its indexes and lookups.
  bool destroyed() const;

 private:
  friend class objectstore::collection_index;
  // One index holding the element. The slot keeps the element's place in the index, so that
  // an index needs no map of its elements and joining one allocates nothing here. The element
  // is not kept: its index knows how far from an element its slot lies.
  class membership {
   public:
    objectstore::collection_index* index() const {
      return reinterpret_cast<objectstore::collection_index*>(index_ & ~uintptr_t{1});
    }
    bool empty() const { return index_ == 0; }
    // The element is the only one of its key in an unordered index of numbers, whose hash slot
    // then holds the element itself: the membership holds the key, which finds that slot.
    bool holds_key() const { return (index_ & 1) != 0; }
    uint64_t key() const { return word_; }
    // Otherwise: the index's record of the element's key, or kUnkeyed between break_link and
    // make_link, and the element's place among the elements of that key, or among the unkeyed
    // ones.
    uint32_t record() const { return static_cast<uint32_t>(word_); }
    uint32_t place() const { return static_cast<uint32_t>(word_ >> 32); }

    // An index object is aligned, so the low bit of its address is free for the form.
    explicit membership(objectstore::collection_index* index = nullptr)
        : index_(reinterpret_cast<uintptr_t>(index)) {}
    void set_key(uint64_t key) {
      index_ |= 1;
      word_ = key;
    }
    void set_record(uint32_t record, uint32_t place) {
      index_ &= ~uintptr_t{1};
      word_ = uint64_t{place} << 32 | record;
    }
    void set_place(uint32_t place) { set_record(record(), place); }

   private:
    uintptr_t index_;
    uint64_t word_ = 0;
  };
  static constexpr uint32_t kUnkeyed = UINT32_MAX;
  // Most elements are in one index at most; the memberships beyond it go to the overflow.
  static constexpr size_t kInlineMemberships = 1;

  membership* find(const objectstore::collection_index* index);
  void add(const membership& joined);
  void remove(membership* leaving);
  template <class Visit>
  void for_each(Visit visit);

  membership inline_[kInlineMemberships];
  std::unique_ptr<std::vector<membership>> overflow_;
};

// A query built once (keep it in a function-local static). The predicate gets an element and
// the bound value the caller passes. A lookup query names an index path: the bound value is
// then a key (const std::string*), the index answers when the collection has one, and the
// predicate, when given, filters what the index found.
class os_coll_query {
 public:
  using predicate_fn = bool (*)(const void* element, const void* bound);

  // Each answers a new query that a registry keeps for the process's life; the caller does not
  // delete it.
  static const os_coll_query& create(const char* element_type, const char* text,
                                     predicate_fn predicate);
  static const os_coll_query& create_lookup(const char* element_type, const char* text,
                                            const os_index_path& path,
                                            predicate_fn filter = nullptr);

  const std::string& element_type() const { return element_type_; }
  const std::string& text() const { return text_; }
  const os_index_path* path() const { return path_; }
  predicate_fn predicate() const { return predicate_; }

 private:
  os_coll_query(const char* element_type, const char* text, const os_index_path* path,
                predicate_fn predicate);

  std::string element_type_;
  std::string text_;
  const os_index_path* path_;
  predicate_fn predicate_;
};

#endif  // OBJECTSTORE_COLLECTION_H_
