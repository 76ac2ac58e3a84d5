// Marks memory that no object may touch (released objects, free slots) for the address
// sanitizer, so that a stale pointer into it is caught; nothing in other builds.
#ifndef OBJECTSTORE_POISON_H_
#define OBJECTSTORE_POISON_H_

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OS_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define OS_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define OS_POISON(address, size) ((void)(address), (void)(size))
#define OS_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#endif  // OBJECTSTORE_POISON_H_
