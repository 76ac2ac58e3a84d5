// Copies of object images in blocks of mapped pages that never move, each copy with its size in
// front (a uint32 length, then the bytes), so that a list of copies is a list of pointers.
#ifndef OBJECTSTORE_IMAGE_COPIES_H_
#define OBJECTSTORE_IMAGE_COPIES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bulk.h"

namespace objectstore {

// Owns its blocks: they go back to the system, whole, when it goes. A block is at least
// kBlock bytes, taken as pages (huge ones where the kernel gives them), never from malloc: the
// thread that copies into it leaves nothing behind in its malloc arena. Used by one thread at a
// time.
class image_copies {
 public:
  image_copies() = default;
  image_copies(const image_copies&) = delete;
  image_copies& operator=(const image_copies&) = delete;
  ~image_copies() { clear(); }

  // Gives every block back; the copies kept are gone.
  void clear() {
    for (const auto& block : blocks_) unmap_pages(block.first, block.second);
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
  }

  // The copy, valid as long as the block that holds it is held.
  const char* keep(const char* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    const size_t needed = sizeof length + length;
    if (needed > left_) {
      const size_t block = std::max(kBlock, needed);
      next_ = static_cast<char*>(map_whole_pages(block));
      blocks_.emplace_back(next_, block);
      left_ = block;
    }
    char* kept = next_;
    std::memcpy(kept, &length, sizeof length);
    if (length != 0) std::memcpy(kept + sizeof length, data, length);
    next_ += needed;
    left_ -= needed;
    return kept;
  }
  static size_t size_of(const char* kept) {
    uint32_t length;
    std::memcpy(&length, kept, sizeof length);
    return length;
  }
  static const char* data_of(const char* kept) { return kept + sizeof(uint32_t); }

  // Takes the blocks of other over, copies and all; other holds none after, and the copies
  // made here go on in this one's own last block.
  void take_blocks_of(image_copies& other) {
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    other.blocks_.clear();
    other.next_ = nullptr;
    other.left_ = 0;
  }

 private:
  static constexpr size_t kBlock = size_t{2} << 20;
  std::vector<std::pair<char*, size_t>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_IMAGE_COPIES_H_
