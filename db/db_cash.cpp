#include "db/db_cash.h"

#include <climits>

TTableCash::TTableCash() : firstBlock(new TCashFieldsList), firstChunk(new TCashStringBuffer) {
  currentChunk = firstChunk;
  blocks.reserve(10);
  blocks.push_back(firstBlock);
}

// Chains are freed link by link: a large result must not need a deep stack.
TTableCash::~TTableCash() {
  for (KivString* name : names) delete name;
  for (TCashFieldsList* b = firstBlock; b;) {
    TCashFieldsList* next = b->next;
    delete b;
    b = next;
  }
  for (TCashStringBuffer* c = firstChunk; c;) {
    TCashStringBuffer* next = c->next;
    delete c;
    c = next;
  }
}

TCashFieldsList* TTableCash::add_block() {
  auto* b = new TCashFieldsList;
  blocks.back()->next = b;
  blocks.push_back(b);
  return b;
}

TCashField* TTableCash::get_field(int row, int column) {
  if (row < 0 || column < 0) return nullptr;
  int64_t n = int64_t(row) * fieldCount + column;
  if (n > INT_MAX) return nullptr;
  size_t b = size_t(n / TCashFieldsList::CELLS);
  // A driver that chained blocks itself has them listed here too.
  while (blocks.back()->next) blocks.push_back(blocks.back()->next);
  while (blocks.size() <= b) add_block();
  return &blocks[b]->cells[n % TCashFieldsList::CELLS];
}

char* TTableCash::get_mem_for_string(int size) {
  if (size < 0) return nullptr;
  if (size > TCashStringBuffer::SIZE) {
    // A chunk of its own, after the current one, which keeps its room.
    auto* own = new TCashStringBuffer(size);
    own->used = size;
    own->next = currentChunk->next;
    currentChunk->next = own;
    return own->bytes;
  }
  if (currentChunk->capacity - currentChunk->used < size) {
    auto* chunk = new TCashStringBuffer;
    chunk->next = currentChunk->next;
    currentChunk->next = chunk;
    currentChunk = chunk;
  }
  char* p = currentChunk->bytes + currentChunk->used;
  currentChunk->used += size;
  return p;
}
