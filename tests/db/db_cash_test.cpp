// The row cache: cell addressing across blocks and string storage in chunks.
#include <cstring>

#include "db/db_cash.h"
#include "gtest/gtest.h"

namespace {

// Checks how the row cache maps a row and column to a cell in a growing list of fixed-size blocks,
// and how it hands out string memory from chunks. Each test fills its own cache. The addressing
// tests turn a returned cell pointer back into the index of the block that holds it, or -1 if none
// does, while the string tests compare returned pointers with the chunks' own bytes.
int blockOf(TTableCash& cash, TCashField* cell) {
  for (size_t b = 0; b < cash.blocks.size(); ++b)
    if (cell >= cash.blocks[b]->cells && cell < cash.blocks[b]->cells + TCashFieldsList::CELLS) return int(b);
  return -1;
}

TEST(RowCache, Addressing) {
  TTableCash cash;
  cash.fieldCount = 3;
  struct {
    int row, column, block, cell;
  } cases[] = {{0, 0, 0, 0}, {833, 0, 0, 2499}, {833, 1, 1, 0}, {834, 0, 1, 2}, {2499, 2, 2, 2499}};
  for (auto& c : cases) {
    // The cell number is row * 3 + column and a block holds 2500 cells: row 833 has its column 0
    // in cell 2499 of block 0 and its column 1 in cell 0 of block 1.
    TCashField* f = cash.get_field(c.row, c.column);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blockOf(cash, f), c.block);
    EXPECT_EQ(f - cash.blocks[size_t(c.block)]->cells, c.cell);
  }
  // Blocks are chained in order.
  for (size_t b = 0; b + 1 < cash.blocks.size(); ++b) EXPECT_EQ(cash.blocks[b]->next, cash.blocks[b + 1]);
  EXPECT_EQ(cash.blocks.size(), 3u);
  EXPECT_EQ(cash.get_field(-1, 0), nullptr);
  EXPECT_EQ(cash.get_field(0, -1), nullptr);
  // A row this far out gives null and adds no block, as the count below confirms.
  EXPECT_EQ(cash.get_field(INT32_MAX, 2), nullptr);
  EXPECT_EQ(cash.blocks.size(), 3u);
}

TEST(RowCache, BeyondTheLastBlock) {
  TTableCash cash;
  cash.fieldCount = 1;
  // The cache starts empty, so reaching cell 7 of block 5 must also create the five blocks before
  // it.
  TCashField* f = cash.get_field(5 * TCashFieldsList::CELLS + 7, 0);
  EXPECT_EQ(cash.blocks.size(), 6u);
  EXPECT_EQ(blockOf(cash, f), 5);
  f->isNull = 1;
  f->lob = "large";
  EXPECT_EQ(cash.get_field(5 * TCashFieldsList::CELLS + 7, 0)->lob, "large");
  // A block the filling driver chained itself is found too.
  TCashFieldsList* own = new TCashFieldsList;
  cash.blocks.back()->next = own;
  EXPECT_EQ(blockOf(cash, cash.get_field(6 * TCashFieldsList::CELLS, 0)), 6);
  EXPECT_EQ(cash.blocks[6], own);
}

TEST(RowCache, StringChunks) {
  TTableCash cash;
  char* a = cash.get_mem_for_string(10000);
  char* b = cash.get_mem_for_string(10000);
  EXPECT_NE(cash.firstChunk, cash.currentChunk);
  EXPECT_EQ(cash.firstChunk->used, 10000);  // its last 4096 bytes stay free
  EXPECT_EQ(b, cash.currentChunk->bytes);
  std::memset(a, 'a', 10000);
  std::memset(b, 'b', 10000);
  EXPECT_EQ(a[9999], 'a');
  // 10000 + 4096 fills the chunk exactly: a request equal to the room left still fits.
  char* c = cash.get_mem_for_string(4096);
  EXPECT_EQ(c, b + 10000);
  EXPECT_EQ(cash.currentChunk->used, TCashStringBuffer::SIZE);

  TTableCash exact;
  char* whole = exact.get_mem_for_string(TCashStringBuffer::SIZE);
  EXPECT_EQ(whole, exact.firstChunk->bytes);
  char* one = exact.get_mem_for_string(1);
  EXPECT_NE(exact.currentChunk, exact.firstChunk);
  EXPECT_EQ(one, exact.currentChunk->bytes);
}

TEST(RowCache, StringLongerThanAChunk) {
  TTableCash cash;
  char* small = cash.get_mem_for_string(100);
  int size = 3 * TCashStringBuffer::SIZE + 5;
  char* big = cash.get_mem_for_string(size);
  ASSERT_NE(big, nullptr);
  std::memset(big, 'x', size_t(size));
  EXPECT_EQ(cash.currentChunk, cash.firstChunk);  // the current chunk keeps its room
  EXPECT_EQ(cash.get_mem_for_string(100), small + 100);
  EXPECT_EQ(cash.get_mem_for_string(-1), nullptr);
  cash.names[0] = new KivString("id");
  cash.kinds[0] = ftInteger;
}

}  // namespace
