#include "objectstore/fault.h"

namespace os_fault {

namespace {
bool pending[point_count] = {};
}  // namespace

void fail_next(point where) {
  pending[where] = true;
}

bool take(point where) {
  bool was = pending[where];
  pending[where] = false;
  return was;
}

void clear() {
  for (bool& flag : pending) flag = false;
}

}  // namespace os_fault
