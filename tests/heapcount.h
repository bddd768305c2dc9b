// Bytes of heap in use, for tests that bound what an operation keeps.
#ifndef KIV_TESTS_HEAPCOUNT_H
#define KIV_TESTS_HEAPCOUNT_H

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The sanitizer's allocator counts what was asked for; glibc's what it holds.
inline size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

#endif
