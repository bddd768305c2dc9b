// Long loops whose length a script's number sets hear the interrupt
// (sigQuit) between blocks of items: often enough to end a work within a
// small fraction of a second, rarely enough that the test costs nothing
// next to the items' own work, and the inner loop over a block stays tight.
// Matrix kernels hear it between rows instead.
#ifndef KIV_FOUNDATION_INTERRUPTIBLE_H
#define KIV_FOUNDATION_INTERRUPTIBLE_H

#include <cstdint>

#include "foundation/exceptions.h"

const int64_t INTERRUPT_BLOCK_ITEMS = int64_t(1) << 16;

// body(from, to) for the items from..to-1 of 0..n-1, block after block;
// false when the interrupt came first (the rest is not run).
template <class Body>
bool inInterruptibleBlocks(int64_t n, Body body) {
  for (int64_t from = 0; from < n; from += INTERRUPT_BLOCK_ITEMS) {
    if (sigQuit) return false;
    body(from, n - from < INTERRUPT_BLOCK_ITEMS ? n : from + INTERRUPT_BLOCK_ITEMS);
  }
  return true;
}

// Whether the interrupt came, asked at step k of a loop that may stop early:
// once every INTERRUPT_BLOCK_ITEMS steps, from the first.
inline bool interruptedAt(int64_t k) { return (k & (INTERRUPT_BLOCK_ITEMS - 1)) == 0 && sigQuit; }

// r, or null when the interrupt came while r was made: the interrupted work
// is no result, and nothing is said, for the interrupt is no fault. A new r
// is dropped; an operand the work changed in place (a or b, which nothing
// else holds) stays with its caller.
template <class V>
V* unlessInterrupted(V* r, void const* a = nullptr, void const* b = nullptr) {
  if (!r || !sigQuit) return r;
  if (r != a && r != b) r->release();
  return nullptr;
}

#endif
