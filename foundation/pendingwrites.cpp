/*
 * Keeps a doubly linked list of writers holding unwritten bytes, newest first; flushing takes them
 * off the head until none is left, at process exit too.
 */
#include "foundation/pendingwrites.h"

#include <cstdlib>

namespace {

PendingWriter* first = nullptr;

void flushAtExit() { flushPendingWrites(); }

}  // namespace

void PendingWriter::markPending() {
  if (linked) return;
  static bool atExit = std::atexit(flushAtExit) == 0;
  (void)atExit;
  next = first;
  prev = nullptr;
  if (first) first->prev = this;
  first = this;
  linked = true;
}

void PendingWriter::clearPending() {
  if (!linked) return;
  if (prev) prev->next = next;
  else first = next;
  if (next) next->prev = prev;
  prev = next = nullptr;
  linked = false;
}

void flushPendingWrites() {
  while (first) {
    PendingWriter* w = first;
    // Unlinked before the flush, so a failed write cannot stall the loop.
    w->clearPending();
    w->flushPending();
  }
}
