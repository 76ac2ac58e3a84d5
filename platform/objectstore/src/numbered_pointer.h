// Pointers kept as numbers in a process-wide table, for the records that name few targets.
#ifndef OBJECTSTORE_NUMBERED_POINTER_H_
#define OBJECTSTORE_NUMBERED_POINTER_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace objectstore {

// A pointer to one of the few long-lived objects that allocation records name (classes and
// segments), kept as its number in a process-wide table, so that a record names each in half
// the room. A number is never given back: the table holds an entry per address ever named,
// and an object made later at the address of a destroyed one gets the same number, which
// still stands for that address. Used by the thread that works on the heap only.
template <class T>
class numbered_pointer {
 public:
  numbered_pointer() = default;
  // Implicit, since it stands for a pointer.
  numbered_pointer(T* target) : number_(number_of(target)) {}  // NOLINT(runtime/explicit)
  numbered_pointer& operator=(T* target) {
    number_ = number_of(target);
    return *this;
  }
  operator T*() const { return named()[number_]; }
  T* operator->() const { return named()[number_]; }

 private:
  static std::vector<T*>& named() {
    static std::vector<T*>* table = new std::vector<T*>{nullptr};
    return *table;
  }
  static uint32_t number_of(T* target) {
    // A load fills records of a few classes and segments, interleaved: a small table by
    // address bits answers most without the map.
    struct recent {
      T* target = nullptr;
      uint32_t number = 0;
    };
    static recent* cache = new recent[kRecent];
    static auto* numbers = new std::unordered_map<T*, uint32_t>{{nullptr, 0}};
    recent& slot = cache[(reinterpret_cast<uintptr_t>(target) >> 4) % kRecent];
    if (slot.target == target) return slot.number;
    auto known = numbers->emplace(target, static_cast<uint32_t>(named().size()));
    if (known.second) named().push_back(target);
    slot = recent{target, known.first->second};
    return slot.number;
  }
  static constexpr size_t kRecent = 61;

  uint32_t number_ = 0;
};

}  // namespace objectstore

#endif  // OBJECTSTORE_NUMBERED_POINTER_H_
