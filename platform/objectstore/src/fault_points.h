// The fault points that stop or kill the process, for the tests of what other processes find
// of a creation, a commit or an open cut short. They are compiled in only with OS_FAULT_POINTS
// (the CMake option KY_FAULT_POINTS, on in a tree that builds the tests): a library built
// without it raises no signal of its own, and arming one of these points does nothing.
#ifndef OBJECTSTORE_FAULT_POINTS_H_
#define OBJECTSTORE_FAULT_POINTS_H_

#include "objectstore/fault.h"

#ifdef OS_FAULT_POINTS
#include <signal.h>

// Raises signal when the fault of point (an os_fault::point) is pending, and consumes it.
#define OS_FAULT_SIGNAL(point, signal)                    \
  do {                                                    \
    if (os_fault::take(os_fault::point)) ::raise(signal); \
  } while (0)
#else
#define OS_FAULT_SIGNAL(point, signal) \
  do {                                 \
  } while (0)
#endif

#endif  // OBJECTSTORE_FAULT_POINTS_H_
