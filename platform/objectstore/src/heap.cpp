/*
 * Takes and returns the memory of allocations and keeps the one process-wide heap that indexes
 * them by address. The in_slab mark that take_memory leaves on an allocation later tells
 * free_memory where its memory goes back.
 */
#include "heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace objectstore {

// Unset or "0" leaves checking off; other values, even an empty one, turn it on.
heap::heap()
    : checking(std::getenv("OS_CHECK_WRITES") != nullptr &&
               std::strcmp(std::getenv("OS_CHECK_WRITES"), "0") != 0) {}

heap& the_heap() {
  // Never destroyed: objects of other libraries may release memory during process exit.
  static heap* instance = new heap;
  return *instance;
}

bool take_memory(allocation* a) {
  char* memory = nullptr;
  bool zeroed = false;
  if (a->size <= slab_heap::kLargest) {
    memory = the_heap().slabs.take(a->size, &zeroed);
    a->in_slab = memory != nullptr;
  }
  if (memory == nullptr) {
    // Reached for large sizes and when the slabs gave nothing; size 0 still takes one byte.
    memory = static_cast<char*>(::operator new(a->size == 0 ? 1 : a->size, std::nothrow));
  }
  if (memory == nullptr) return false;
  // A slot never taken before holds zeros already.
  if (!zeroed) std::memset(memory, 0, a->size);
  a->address = memory;
  return true;
}

void free_memory(allocation* a) {
  if (a->in_arena) {
    a->segment->database->arena.release(a);
  } else if (a->in_slab) {
    the_heap().slabs.give_back(a);
  } else {
    ::operator delete(a->address);
  }
}

allocation* heap::find(const void* address) const {
  return by_address.find(address);
}

void heap::enter(allocation* a) {
  by_address.insert(a);
}

void heap::leave(allocation* a) {
  by_address.erase(a);
}

// The count moves before the listeners run. A listener must not add another: that could invalidate
// the loop's iterators.
void heap::notify_invalidation(uint64_t aborted) {
  ++changes;
  for (auto& listener : invalidation_listeners) listener(aborted);
}

}  // namespace objectstore
