// Table packets and search indexes that stay current through every change.
#include <cstring>
#include <set>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "frontend/kivcode.h"
#include "tests/arrays/typed_fixture.h"

namespace {

// Checks that a table survives being written to a packet and read back, that damaged packets are
// refused, and that a column's search index still finds the right rows after the table changes.
// The tests build integer tables through table() and release them themselves. packetOfValue
// supplies the bytes to compare, cut or damage. expectCurrent puts the same questions to the index
// and to a plain scan, with the scan as reference. Further tests look at the form an indexed
// comparison answers in, and hold the multi-key sort against a simpler one that exchanges rows.
class TableTest : public ValueTest {
 protected:
  // The classes a table packet names, with their empty forms.
  void SetUp() override {
    ValueTest::SetUp();
    addClass("table", 'T');
    addClass("iarray", 'I');
    RegisterDefaultConstructor('T', [](Interpreter*) -> Value* { return new TableValue(VF_DEFAULT); });
    RegisterDefaultConstructor('I', [](Interpreter*) -> Value* { return new IarrayValue(nullptr, 0); });
  }

  // A table of integer columns named A, B, ...
  TableValue* table(std::vector<std::vector<int>> const& columns) {
    // table({}) gives a table without columns, while table({{}}) gives one column A without rows.
    TableValue* t = hold(new TableValue(VF_DEFAULT));
    char name[2] = {'A', 0};
    for (auto const& c : columns) {
      IarrayValue* a = new IarrayValue(c.data(), (int)c.size());
      EXPECT_TRUE(t->addColumn(a, name, -1));
      ++name[0];
    }
    return t;
  }

  std::vector<char> packetOfValue(Value* v) {
    // packet_from_value allocates the buffer and returns its length, so the bytes are copied out
    // and the buffer is freed here.
    char* out = nullptr;
    int n = packet_from_value(out, v);
    std::vector<char> bytes(out, out + n);
    delete[] out;
    return bytes;
  }

  // Rows (1-based) whose item in column col compares with key as op asks,
  // found through the index and found item by item.
  std::set<int> throughIndex(TableValue* t, int col, int op, int key) {
    Array<int> rows;
    Value* k = hold(new IntValue(key));
    t->search(t->get_index(col), k, op, &rows);
    k->release();
    // A set makes the comparison independent of the order in which the index yields its rows.
    return std::set<int>(rows.items, rows.items + rows.count);
  }
  std::set<int> itemByItem(TableValue* t, int col, int op, int key) {
    std::set<int> rows;
    // AtCol counts columns from 1, while col counts them from 0.
    IarrayValue* c = static_cast<IarrayValue*>(t->AtCol(col + 1));
    for (int r = 0; r < c->count(); ++r) {
      int x = c->item(r);
      // The operators are taken as consecutive from OP_EQ: equal, less, greater, less or equal,
      // greater or equal. For items 5, 3, 5, 1, 7 and key 5, less gives rows 2 and 4.
      bool yes = op == OP_EQ ? x == key : op == OP_EQ + 1 ? x < key : op == OP_EQ + 2 ? x > key
                 : op == OP_EQ + 3 ? x <= key : x >= key;
      if (yes) rows.insert(r + 1);
    }
    return rows;
  }
  void expectCurrent(TableValue* t, char const* step) {
    for (int key : {0, 1, 3, 5, 7, 9})
      for (int op = OP_EQ; op <= OP_EQ + 4; ++op) {
        std::set<int> want = itemByItem(t, 0, op, key);
        if (want.empty() && op == OP_EQ) continue;  // a key that does not occur gives no answer
        // A key absent from column A is skipped for the ordering operators too: in 5, 3, 5, 1, 7
        // the keys 0 and 9 are not asked. For a key that occurs, an empty answer still counts, as
        // with less than 1.
        if (itemByItem(t, 0, OP_EQ, key).empty()) continue;
        EXPECT_EQ(throughIndex(t, 0, op, key), want) << step << " key " << key << " op " << op;
      }
  }
};

TEST_F(TableTest, EmptyTableBodyHasTwelveBytes) {
  TableValue* t = table({});
  // Four bytes each for the type code, the column count and the index count.
  EXPECT_EQ(t->get_packet_size(), 12);
  std::vector<char> body((size_t)t->get_packet_size());
  t->get_as_packet(body.data());
  std::vector<char> want = {'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(body, want);
  t->release();
}

TEST_F(TableTest, PacketRoundTripKeepsColumnsAndIndexes) {
  TableValue* t = table({{5, 3, 5}, {1, 2, 3}});
  t->createIndex(1, 1);
  std::vector<char> bytes = packetOfValue(t);
  int used = 0;
  Value* back = value_from_packet(bytes.data(), (int)bytes.size(), used, in);
  ASSERT_NE(back, nullptr) << output();
  // The test takes its own hold on the result, matched by the release at the end.
  back->incRef();
  EXPECT_EQ(used, (int)bytes.size());
  TableValue* u = asTable(back);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->numCols(), 2);
  EXPECT_EQ(u->numRows(), 3);
  EXPECT_STREQ(u->nameAt(1), "B");
  ASSERT_NE(u->getIndex(1), nullptr);
  EXPECT_EQ(u->getIndex(1)->duplicates, 0);  // read back without duplicates
  EXPECT_EQ(u->getIndex(0), nullptr);
  // Writing the copy again must give the same bytes, which also covers the items not checked one
  // by one.
  EXPECT_EQ(packetOfValue(u), bytes);
  // Every cut is refused without reading past it.
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Each cut gets a buffer of exactly k bytes, so a memory checker can notice a read beyond it.
    std::vector<char> cut(bytes.begin(), bytes.begin() + (long)k);
    EXPECT_EQ(value_from_packet(cut.data(), (int)k, used, in), nullptr) << k;
  }
  back->release();
  t->release();
}

TEST_F(TableTest, MalformedPacketsAreRefused) {
  TableValue* t = table({{1, 2}, {3, 4}});
  t->createIndex(0, 0);
  std::vector<char> good = packetOfValue(t);
  int used = 0;
  // The index number, in the last four bytes, names no column.
  std::vector<char> badIndex = good;
  // This is the lowest byte of the number, which then reads 9 in a table of two columns.
  badIndex[badIndex.size() - 4] = 9;
  EXPECT_EQ(value_from_packet(badIndex.data(), (int)badIndex.size(), used, in), nullptr);
  // Column B with one item fewer than column A.
  TableValue* u = table({{1, 2}});
  IarrayValue* shorter = hold(new IarrayValue(std::vector<int>{3}.data(), 1));
  std::vector<char> columnA = packetOfValue(u->AtCol(1));
  std::vector<char> columnB = packetOfValue(shorter);
  // A packet laid out by hand: a leading 0, the type in four bytes, the column count 2 lowest byte
  // first, then each name with its closing 0 and the column's own packet. The four zeros added
  // last stand for no indexes.
  std::vector<char> bytes = {0, 'T', 0, 0, 0, 2, 0, 0, 0, 'A', 0};
  bytes.insert(bytes.end(), columnA.begin(), columnA.end());
  bytes.push_back('B');
  bytes.push_back(0);
  bytes.insert(bytes.end(), columnB.begin(), columnB.end());
  bytes.insert(bytes.end(), {0, 0, 0, 0});
  EXPECT_EQ(value_from_packet(bytes.data(), (int)bytes.size(), used, in), nullptr);
  // A column count that the bytes cannot hold.
  std::vector<char> huge = {0, 'T', 0, 0, 0, (char)0xff, (char)0xff, (char)0xff, 0x7f};
  // The count reads 0x7fffffff and the packet ends right after it.
  EXPECT_EQ(value_from_packet(huge.data(), (int)huge.size(), used, in), nullptr);
  shorter->release();
  u->release();
  t->release();
}

TEST_F(TableTest, IndexAnswersEqualItemByItemAfterEveryChange) {
  TableValue* t = table({{5, 3, 5, 1, 7}, {1, 2, 3, 4, 5}});
  ASSERT_NE(t->createIndex(0, 1), nullptr);
  expectCurrent(t, "built");

  // The item names match the table's columns. The same row is inserted twice below, so it stays
  // held until the end.
  CollectionValue* row = hold(new CollectionValue(0, nullptr, VF_DEFAULT, 'c'));
  row->Insert(new IntValue(9), "A", -1, false);
  row->Insert(new IntValue(0), "B", -1, false);
  // Column A becomes 9, 5, 3, 5, 1, 7, so expectCurrent now asks for key 9 as well, and the old
  // keys have moved down one row.
  ASSERT_TRUE(t->addRow(row, nullptr, 0));  // a first row
  expectCurrent(t, "first row inserted");
  ASSERT_TRUE(t->addRow(row, nullptr, 3));  // a middle row
  expectCurrent(t, "middle row inserted");
  // Rows are counted from 0 here. The two deletions take out both inserted rows and leave 5, 3, 5,
  // 1, 7 again.
  ASSERT_TRUE(t->delRow(0, 1));
  expectCurrent(t, "first row deleted");
  ASSERT_TRUE(t->delRow(2, 1));
  expectCurrent(t, "middle row deleted");

  // Both new keys, 3 and 1, already occur, so the index must add rows to keys it holds.
  TableValue* more = table({{3, 1}, {8, 9}});
  ASSERT_TRUE(t->addRow(more, nullptr, -1));
  expectCurrent(t, "table appended");

  // A cell assigned through the column, as a script does with t.A[2] = 1.
  BaseArrayValue* column = t->AtCol(1);
  // The link ties the column to its table, so that a change made on the column alone can reach the
  // table's index.
  t->linkColumn(column, 1);
  Value* two = hold(new IntValue(2));
  Value* one = hold(new IntValue(1));
  ASSERT_TRUE(column->setIndValue(two, one, in));
  expectCurrent(t, "cell assigned");

  // A sort of the key column.
  column->Sort(0, 0, 0, nullptr, in, nullptr, nullptr, nullptr);
  // The sort moves keys to other rows, so an index left as it was would name the old ones.
  expectCurrent(t, "sorted");

  one->release();
  two->release();
  more->release();
  row->release();
  t->release();
}

TEST_F(TableTest, IndexedComparisonOfEmptyTableGivesEmptyMask) {
  TableValue* t = table({{}});
  t->createIndex(0, 1);
  Value* key = hold(new IntValue(1));
  Value* r = t->filter(0, OP_EQ, key);
  ASSERT_NE(r, nullptr);
  r->incRef();
  Value* mask = maskOfResult(r);
  ASSERT_EQ(mask->type, 'L');
  EXPECT_EQ(mask->size(0, -1), 0);
  r->release();
  key->release();
  t->release();
}

TEST_F(TableTest, IndexedComparisonChoosesListOrMask) {
  // Of 100 rows, 1 stands in five and 2 in ten, at places that never collide. The five come back
  // as a list of integers, the ten as a mask; the test leaves open where between them the change
  // lies.
  std::vector<int> items(100, 0);
  for (int k = 0; k < 5; ++k) items[(size_t)k * 10] = 1;
  for (int k = 0; k < 10; ++k) items[(size_t)k * 10 + 1] = 2;
  TableValue* t = table({items});
  t->createIndex(0, 1);
  Value* one = hold(new IntValue(1));
  Value* two = hold(new IntValue(2));
  Value* rare = t->filter(0, OP_EQ, one);
  Value* common = t->filter(0, OP_EQ, two);
  ASSERT_NE(rare, nullptr);
  ASSERT_NE(common, nullptr);
  rare->incRef();
  common->incRef();
  EXPECT_EQ(maskOfResult(rare)->type, 'I');
  EXPECT_EQ(maskOfResult(common)->type, 'L');
  common->release();
  rare->release();
  two->release();
  one->release();
  t->release();
}

}  // namespace

namespace {

// Sorting by exchanging whole rows in place, as tables were once sorted:
// the reference for where rows with equal keys end.
void rowExchangeSort(KeyAttr* keys, int first, int last) {
  // The smaller part is sorted by recursion and the larger by the next round of this loop, which
  // keeps the recursion depth logarithmic.
  while (first < last) {
    int p = first + (last - first) / 2;
    int i = first, j = last;
    // Both scans also stop at keys equal to the pivot, so rows with equal keys get exchanged; this
    // decides how ties end.
    do {
      while (i < last && keysCompare(keys, i, p, 0, 0) < 0) i++;
      while (j > first && keysCompare(keys, j, p, 0, 0) > 0) j--;
      if (i < j) {
        keysSwap(keys, i, j);
        // The pivot is known by its row, not by a copy, so p must follow it. With keys 1, 3, 2 the
        // pivot 3 moves from row 1 to row 2.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        i++;
        j--;
      } else if (i == j) {
        // Both have met on one row; stepping past it ends the loop and leaves that row out of both
        // parts.
        i++;
        j--;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (j > first) rowExchangeSort(keys, first, j);
      first = i;
    } else {
      if (i < last) rowExchangeSort(keys, i, last);
      last = j;
    }
  }
}

}  // namespace

// Sorting by key columns moves whole rows, and rows with equal keys end in
// the order the row exchanges gave them.
TEST_F(TableTest, SortByKeysMovesWholeRowsAndKeepsTheOrderOfTies) {
  struct Case {
    int rows;
    int keyRange;  // few key values: many ties
    bool secondKey;
    bool reverse;
  };
  Case const cases[] = {{0, 1, false, false}, {1, 1, false, false},  {2, 1, false, false},
                        {9, 3, false, false}, {200, 4, false, true}, {1000, 10, true, false},
                        {1000, 1000, false, false}, {3000, 2, true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<int> key, id, other;
    for (int i = 0; i < c.rows; ++i) {
      // 7919 shares no factor with 1000, so the case with 1000 rows and key range 1000 has no
      // ties.
      key.push_back((i * 7919) % c.keyRange);
      // The original row number, which shows where each row went and how ties are ordered.
      id.push_back(i);
      other.push_back((i * 31) % 7);
    }
    TableValue* sorted[2];
    for (int k = 0; k < 2; ++k) {
      TableValue* t = table({key, id, other});
      // The keys name only some columns; through the links an exchange can reach the others of the
      // row.
      for (int col = 1; col <= 3; ++col) t->linkColumn(t->AtCol(col), col);
      // At most two entries are filled, so a zeroed one always follows the keys; neither sort is
      // passed a count of them.
      KeyAttr keys[3] = {};
      keys[0] = KeyAttr{t->AtCol(1), uint8_t(c.reverse), 0, 0, 0};
      if (c.secondKey) keys[1] = KeyAttr{t->AtCol(3), 0, 0, 0, 0};
      if (c.rows > 1) {
        if (k == 0)
          rowExchangeSort(keys, 0, c.rows - 1);
        else
          MultyKeyQuickSort(keys, 0, c.rows - 1, 0, 0, 0, 0, 0, nullptr);
      }
      for (int col = 1; col <= 3; ++col) detachFromTable(t->AtCol(col));
      sorted[k] = t;
    }
    for (int col = 1; col <= 3; ++col) {
      auto* a = static_cast<IarrayValue*>(sorted[0]->AtCol(col));
      auto* b = static_cast<IarrayValue*>(sorted[1]->AtCol(col));
      ASSERT_EQ(b->count(), c.rows);
      // Since the id column is compared too, ties must end in exactly the reference's order.
      for (int r = 0; r < c.rows; ++r) ASSERT_EQ(a->item(r), b->item(r)) << "column " << col << " row " << r;
    }
    auto* keys = static_cast<IarrayValue*>(sorted[1]->AtCol(1));
    auto* ids = static_cast<IarrayValue*>(sorted[1]->AtCol(2));
    auto* others = static_cast<IarrayValue*>(sorted[1]->AtCol(3));
    std::set<int> seen;
    for (int r = 0; r < c.rows; ++r) {
      int row = ids->item(r);
      seen.insert(row);
      EXPECT_EQ(keys->item(r), key[size_t(row)]);
      EXPECT_EQ(others->item(r), other[size_t(row)]);
      if (r > 0) {
        // Only the first key is checked here; the order by the second rests on the comparison with
        // the reference.
        EXPECT_TRUE(c.reverse ? keys->item(r - 1) >= keys->item(r) : keys->item(r - 1) <= keys->item(r));
      }
    }
    // As many different ids as rows means that none was lost or doubled.
    EXPECT_EQ(int(seen.size()), c.rows);
    for (TableValue* t : sorted) t->release();
  }
}
