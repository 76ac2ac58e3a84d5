/*
 * Builds, changes, stores and reloads the nodes that the object database's tests work on. Setters
 * call os_touch before they assign, and those of the two indexed fields also take the node out of
 * its index link and put it back around the change. TNodeImage turns a node into an image and
 * back, and node_type hands those functions to the database under the name "TNode". The type and
 * the two index paths are static objects, so they exist before a test opens anything. Text, blocks
 * and references are separate allocations in the node's own segment, and the node frees them.
 */
#include "support/test_family.h"

#include <cstddef>
#include <cstring>
#include <new>

char* test_dup(const char* text, os_segment* segment) {
  if (text == nullptr) return nullptr;
  uint32_t size = static_cast<uint32_t>(std::strlen(text) + 1);
  // The size counts the terminating NUL, so "ab" takes 3 bytes.
  char* copy = new (segment, os_typespec::get_char(), size) char[size];
  std::memcpy(copy, text, size);
  return copy;
}

TBlock* test_block(const void* bytes, uint32_t length, os_segment* segment) {
  // data is declared with one element but runs on for length bytes, so the size is counted from
  // where data starts: 3 bytes of content take 4 + 3 = 7, not sizeof(TBlock) + 3.
  uint32_t size = static_cast<uint32_t>(offsetof(TBlock, data)) + length;
  void* memory = segment->allocate(size, os_typespec::get_octet(), size);
  if (memory == nullptr) return nullptr;
  TBlock* block = static_cast<TBlock*>(memory);
  block->length = length;
  std::memcpy(block->data, bytes, length);
  return block;
}

TNode::TNode() {
  ++built_;
}
TNode::TNode(load_tag) {
  // Nodes that come back from an image count as well, because the destructor that discards them
  // counts down.
  ++built_;
}

TNode::~TNode() {
  --built_;
  // Announce first: an abort brings the object back from its image as it was.
  os_touch(this);
  os_free(name_);
  os_free(block_);
  delete ref_;
}

TNode* TNode::create(os_segment* segment) {
  void* memory = segment->allocate(sizeof(TNode), get_os_typespec());
  return memory ? new (memory) TNode() : nullptr;
}

void TNode::set_number(int32_t value) {
  os_touch(this);
  number_ = value;
}

void TNode::set_small(uint16_t value) {
  os_touch(this);
  small_ = value;
}

void TNode::set_name(const char* value) {
  os_touch(this);
  // The link is broken while name_ still holds the old text and made again once the new text is in
  // place, so the index entry is removed under the key it was filed under.
  backptr_.break_link(&name_, &name_, 0);
  // Copied before the old text is freed, so value may be the node's own current name.
  char* copy = test_dup(value, os_segment::of(this));
  os_free(name_);
  name_ = copy;
  backptr_.make_link(&name_, &name_, 0);
}

void TNode::set_key(int32_t value) {
  os_touch(this);
  backptr_.break_link(&key_, &key_, 0);
  key_ = value;
  backptr_.make_link(&key_, &key_, 0);
}

void TNode::set_next(TNode* value) {
  os_touch(this);
  next_ = value;
}

void TNode::set_block(const void* bytes, uint32_t length) {
  os_touch(this);
  // As with the name, the copy comes before the release, so bytes may point into the present
  // block.
  TBlock* copy = test_block(bytes, length, os_segment::of(this));
  os_free(block_);
  block_ = copy;
}

void TNode::set_ref(const void* target) {
  os_touch(this);
  if (ref_ == nullptr) {
    ref_ = new (os_segment::of(this), os_reference::get_os_typespec()) os_reference(target);
  } else {
    // The reference is an allocation of its own, so touching the node does not announce a change
    // inside it.
    os_touch(ref_);
    *ref_ = os_reference(target);
  }
}

struct TNodeImage {
  static void construct(void* at) { new (at) TNode(TNode::load_tag{}); }
  // The fields go out in the order in which read takes them in. Adding or moving one means
  // changing both functions alike, and the field list in node_type's fingerprint with them.
  static void write(const void* object, os_image_writer& out) {
    const TNode* node = static_cast<const TNode*>(object);
    out.write_i32(node->number_);
    out.write_u16(node->small_);
    out.write_pointer(node->name_);
    out.write_i32(node->key_);
    out.write_pointer(node->next_);
    out.write_pointer(node->block_);
    out.write_pointer(node->ref_);
    node->children_.write_image(out);
    node->ordered_.write_image(out);
  }
  static void read(void* object, os_image_reader& in) {
    TNode* node = static_cast<TNode*>(object);
    node->number_ = in.read_i32();
    node->small_ = in.read_u16();
    in.read_text(node->name_);
    node->key_ = in.read_i32();
    in.read_pointer(node->next_, TNode::get_os_typespec);
    in.read_pointer(node->block_, os_typespec::get_octet);
    in.read_pointer(node->ref_, os_reference::get_os_typespec);
    node->children_.read_image(in);
    node->ordered_.read_image(in);
  }
  // The destructor holds no logic beyond barriers and releases, which the layer silences
  // while it discards.
  static void discard(void* object) { static_cast<TNode*>(object)->~TNode(); }
  static os_backptr* backptr(void* object) { return &static_cast<TNode*>(object)->backptr_; }
};

namespace {

int64_t node_key(const void* element) {
  return static_cast<const TNode*>(element)->key();
}
std::string node_name(const void* element) {
  return os_index_key::text(static_cast<const TNode*>(element)->name());
}
os_backptr* node_backptr(void* element) {
  return &static_cast<TNode*>(element)->backptr();
}

// Registered at load, before any database opens: opening finds classes and index paths by
// the names its images carry.
const os_typespec node_type(
    "TNode", sizeof(TNode),
    os_fingerprint("TNode:number long;small unsigned short;name char*;key long;next TNode;"
                   "block octet;ref os_reference;children os_set;ordered os_list"),
    TNodeImage::construct, TNodeImage::write, TNodeImage::read, TNodeImage::discard,
    TNodeImage::backptr);
const os_index_path node_key_path("TNode*", "key", node_key, node_backptr);
const os_index_path node_name_path("TNode*", "name", node_name, node_backptr);

}  // namespace

const os_typespec* TNode::get_os_typespec() {
  return &node_type;
}
const os_index_path& TNode::key_path() {
  return node_key_path;
}
const os_index_path& TNode::name_path() {
  return node_name_path;
}

void make_stepped_apart(const std::string& path) {
  os_database* db = os_database::open(path.c_str(), false, 0600);
  // The set, its nodes and the root are made in one update transaction, so the root appears
  // together with the full extent.
  os_run_transaction("test:1:MAKE", os_transaction::update, [&] {
    os_set& extent = os_set::create(db->get_default_segment());
    for (int i = 0; i < kSteppedApart; ++i) {
      TNode* node = TNode::create(db->get_default_segment());
      node->set_number(i);
      extent.insert(node);
    }
    db->create_root("extent")->set_value(&extent, os_set::get_os_typespec());
  });
}
