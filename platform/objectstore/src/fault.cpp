#include "objectstore/fault.h"

#include <atomic>

namespace os_fault {

namespace {
// Atomic: the databases of a large commit write on threads of their own, and only one of them
// may take a pending fault.
std::atomic<bool> pending[point_count] = {};
}  // namespace

void fail_next(point where) {
  pending[where].store(true);
}

bool take(point where) {
  // Every write statement asks: the plain read keeps that cheap.
  return pending[where].load(std::memory_order_relaxed) && pending[where].exchange(false);
}

void clear() {
  for (std::atomic<bool>& flag : pending) flag.store(false);
}

}  // namespace os_fault
