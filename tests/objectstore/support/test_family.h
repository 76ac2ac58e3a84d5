// A small persistent class family for the object database's own tests. It goes through the
// same machinery that generated classes use: a type description with a load constructor, an
// image writer and reader, and a discard function, and setters that announce every change.
#ifndef TESTS_OBJECTSTORE_TEST_FAMILY_H_
#define TESTS_OBJECTSTORE_TEST_FAMILY_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "objectstore/ostore.h"

// A persistent copy of text in segment (null for null).
char* test_dup(const char* text, os_segment* segment);

// An octet block: a byte count, then the bytes.
struct TBlock {
  uint32_t length;
  unsigned char data[1];
};
TBlock* test_block(const void* bytes, uint32_t length, os_segment* segment);

class TNode {
 public:
  TNode();
  ~TNode();
  // The nodes constructed in this process, by either constructor, that were not destroyed.
  static long built() { return built_; }
  static TNode* create(os_segment* segment);
  static const os_typespec* get_os_typespec();
  static void operator delete(void* address) { os_free(address); }
  // The index paths of TNode's extent: "key" (number) and "name" (text).
  static const os_index_path& key_path();
  static const os_index_path& name_path();

  int32_t number() const { return number_; }
  void set_number(int32_t value);
  uint16_t small() const { return small_; }
  void set_small(uint16_t value);
  const char* name() const { return name_; }
  void set_name(const char* value);
  int32_t key() const { return key_; }
  void set_key(int32_t value);
  TNode* next() const { return next_; }
  void set_next(TNode* value);
  const TBlock* block() const { return block_; }
  void set_block(const void* bytes, uint32_t length);
  os_reference* ref() const { return ref_; }
  void set_ref(const void* target);
  os_set& children() { return children_; }
  os_list& ordered() { return ordered_; }
  os_backptr& backptr() { return backptr_; }

 private:
  struct load_tag {};
  explicit TNode(load_tag);
  friend struct TNodeImage;

  // Nodes are built on the threads that fill a read.
  static inline std::atomic<long> built_{0};

  int32_t number_ = 0;
  uint16_t small_ = 0;
  char* name_ = nullptr;
  int32_t key_ = 0;
  TNode* next_ = nullptr;
  TBlock* block_ = nullptr;
  os_reference* ref_ = nullptr;
  os_set children_;
  os_list ordered_{os_collection::allow_nulls};
  os_backptr backptr_;
};

// Enough nodes that a read of them all steps them on several connections where the open may
// use several threads.
constexpr int kSteppedApart = 80000;

// Makes a database at path of kSteppedApart nodes numbered from 0, in a set at the root
// "extent", and leaves it open.
void make_stepped_apart(const std::string& path);

#endif  // TESTS_OBJECTSTORE_TEST_FAMILY_H_
