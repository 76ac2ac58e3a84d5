// Which lock guards what, said so that clang's thread-safety analysis (-Wthread-safety) can check
// it where the standard library's mutex is annotated as a capability (libc++ with
// _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS). Other compilers read them as nothing: there they
// say it to the reader alone.
#ifndef OBJECTSTORE_THREAD_ANNOTATIONS_H_
#define OBJECTSTORE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define OS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OS_THREAD_ANNOTATION(x)
#endif

// The member is read and written only with the lock held.
#ifndef GUARDED_BY
#define GUARDED_BY(lock) OS_THREAD_ANNOTATION(guarded_by(lock))
#endif

// The function takes the locks itself: the caller must not hold them.
#ifndef LOCKS_EXCLUDED
#define LOCKS_EXCLUDED(...) OS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

#endif  // OBJECTSTORE_THREAD_ANNOTATIONS_H_
