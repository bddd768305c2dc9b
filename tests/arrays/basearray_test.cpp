/*
 * Checks how positions, ranges, masks and lists of positions are resolved against an array's
 * length, and what reading, assigning and deleting through them do. The first tests call the range
 * and position functions directly with tables of cases; the later ones send the same kinds of
 * index through a collection and compare items and messages. The last tests cover null marks and
 * the link from a column to its table, where reference counts decide who keeps whom.
 */
#include <climits>

#include "tests/arrays/array_fixture.h"

namespace {

// The value 1073741824 is an ordinary position in an IntValue but a marker for the end in a
// NofIntValue, so the tests use it on both sides of that line.
const int BIT30 = 1 << 30;

// One call of checkRange: the bounds, the length and the clip flag, then the expected answer and
// the bounds as the call leaves them. The bounds are compared for unusable ranges too.
struct RangeCase {
  int from, to, n;
  bool clip;
  bool usable;
  int wantFrom, wantTo;
};

}  // namespace

TEST(IndexModel, CheckRange) {
  RangeCase const cases[] = {
      {1, INT_MAX, 0, true, true, 1, 0},     // whole range of an empty array
      {1, 1, 0, true, true, 1, 0},           // clipped to an empty range just past the end
      {2, 3, 0, true, false, 2, 0},          // starts beyond the end
      {3, 2, 5, true, true, 3, 2},           // empty range inside
      {-1, -1, 5, true, true, 4, 4},         // negative counts from the end
      {BIT30, BIT30, 5, true, false, BIT30, 5},  // bit 30 is a plain position
      {BIT30 + 1, INT_MAX, 5, true, false, BIT30 + 1, 5},
      {2, INT_MAX, 5, false, true, 2, 5},    // the open end
      {INT_MAX, INT_MAX, 5, true, false, INT_MAX, 5},
      {2, 10, 3, true, true, 2, 3},
      {2, 10, 3, false, false, 2, 10},
      {0, 2, 5, true, false, 0, 2},
      {6, 7, 5, true, true, 6, 5},           // just past the end, clipped: empty
      {7, 7, 5, true, false, 7, 5},
      {-10, 2, 5, true, false, -5, 2},
      {INT_MIN, INT_MIN, 5, true, false, INT_MIN + 5, INT_MIN + 5},
  };
  for (RangeCase const& c : cases) {
    // checkRange rewrites its arguments, so it works on copies. For -1 of 5 it gives 5 - 1 = 4,
    // the last item but one. Clipping turns 2:10 of 3 into 2:3, while without it the same range is
    // unusable; INT_MAX stands for the end in both modes.
    int from = c.from, to = c.to;
    SCOPED_TRACE(testing::Message() << c.from << ":" << c.to << " of " << c.n);
    EXPECT_EQ(checkRange(from, to, c.n, c.clip), c.usable);
    EXPECT_EQ(from, c.wantFrom);
    EXPECT_EQ(to, c.wantTo);
  }
}

TEST(IndexModel, SinglePositions) {
  struct {
    int p, n, want;
  } const cases[] = {
      {1, 5, 1}, {-1, 5, 4}, {-5, 5, 0}, {INT_MAX, 5, INT_MAX}, {BIT30, 5, BIT30}, {BIT30 + 2, 5, BIT30 + 2},
      {0, 5, 0}, {-6, 5, -1}, {INT_MAX, 0, INT_MAX},
  };
  // Only negative positions are moved, by adding the length, and nothing is checked: -5 of 5 gives
  // 0 and -6 gives -1. A caller still has to test the result against 1 and the length.
  for (auto const& c : cases) EXPECT_EQ(resolvePosition(c.p, c.n), c.want) << c.p << " of " << c.n;
}

// Only the count value of `$` (subtype 300) is end-relative.
TEST(IndexModel, ScriptPositions) {
  struct {
    Value* index;
    int n, want;
  } const cases[] = {
      {new IntValue(3), 5, 3},
      {new IntValue(-1), 5, -1},
      {new IntValue(INT_MAX), 5, INT_MAX},
      {new IntValue(BIT30), 5, BIT30},
      {new BigIntValue((int64_t)BIT30), 5, BIT30},
      {new NofIntValue(INT_MAX), 5, 5},
      {new NofIntValue(BIT30), 5, 5},
      {new NofIntValue(BIT30 + 2), 5, 7},
      {new NofIntValue(-1), 5, -1},
      {new NofIntValue(INT_MAX - 1), INT_MAX, INT_MAX},  // past every position
  };
  for (auto const& c : cases) {
    // The table's values start without a reference, so each is held for its round and freed by the
    // release. A plain -1 comes back as -1 here, unlike in resolvePosition. In a NofIntValue the
    // part above BIT30 is added to the length, 5 + 2 = 7, and a sum too large for an int stops at
    // INT_MAX.
    c.index->incRef();
    EXPECT_EQ(scriptPosition(c.index, c.n), c.want) << int32Of(c.index) << " of " << c.n;
    c.index->release();
  }
}

TEST(IndexModel, CyclicRanges) {
  struct {
    int from, to, n;
    bool ok;
    int wantFrom, wantTo;
  } const cases[] = {
      {1, 2, 0, false, 1, 2}, {0, 0, 4, true, 4, 4}, {5, 6, 4, true, 1, 2}, {1, -1, 4, true, 1, 3},
      {3, 2, 4, true, 3, 2},  {1, INT_MAX, 4, true, 1, 4}, {-2, 3, 4, true, 2, 3}, {4, 8, 4, true, 4, 4},
  };
  for (auto const& c : cases) {
    // Positions wrap around the length: 5:6 of 4 becomes 1:2 and 0 becomes 4. INT_MAX is taken as
    // the open end, 4, where plain wrapping would give 3. An empty array has nothing to wrap onto,
    // so the call fails and leaves the bounds alone.
    int from = c.from, to = c.to;
    EXPECT_EQ(normRange(from, to, c.n), c.ok) << c.from << ":" << c.to;
    EXPECT_EQ(from, c.wantFrom) << c.from << ":" << c.to;
    EXPECT_EQ(to, c.wantTo) << c.from << ":" << c.to;
  }
}

TEST_F(ArrayTest, EmptyArrayRanges) {
  CollectionValue* empty = ints({});
  // Both ranges start just past the end of an empty array and clip to nothing, which is a valid
  // empty result without a message.
  EXPECT_EQ(pick(empty, range(1, INT_MAX)), "");
  EXPECT_EQ(pick(empty, range(1, 1)), "");
  EXPECT_EQ(output(), "");
  EXPECT_EQ(pick(empty, range(2, 3)), "null-result");
  // The message names the upper bound as it was written, 3, and not the start of the range.
  EXPECT_EQ(output(), " Error> index 3 out of range [1:0]\n");
  empty->release();
}

TEST_F(ArrayTest, PositionsAndRanges) {
  CollectionValue* c = ints({10, 20, 30, 40, 50});
  // A plain -1 reaches 40, while the end marker reaches 50. Repeated positions repeat their items,
  // but repeated exclusions remove an item once. Excluding an empty range keeps the whole array.
  struct {
    Value* index;
    char const* want;
  } const cases[] = {
      {new IntValue(-1), "40"},
      {new NofIntValue(INT_MAX), "50"},
      {new NofIntValue(BIT30), "50"},
      {range(2, 4), "20,30,40"},
      {range(2, 4, true), "10,50"},
      {range(3, 2), ""},
      {range(3, 2, true), "10,20,30,40,50"},
      {range(4, 10), "40,50"},
      {range(-2, INT_MAX), "30,40,50"},
      {new PositionsIndex({3, 1, 3}), "30,10,30"},
      {new PositionsIndex({2, 4}, true), "10,30,50"},
      {new PositionsIndex({2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4}, true), "10,30,50"},
      {new MaskIndex("01101"), "20,30,50"},
      {new LogicalValue(5, 3), "10,30"},  // true, false, true
      {new LogicalValue(1, 0), ""},
  };
  for (auto const& k : cases) EXPECT_EQ(pick(c, k.index), k.want);
  EXPECT_EQ(output(), "");
  c->release();
}

TEST_F(ArrayTest, IndexErrors) {
  CollectionValue* c = ints({10, 20, 30, 40, 50});
  EXPECT_EQ(pick(c, new PositionsIndex({0})), "null-result");
  EXPECT_EQ(output(), " Error> index 0 out of range [1:5]\n");
  // A mask longer than the array is refused even though none of its bits is set.
  EXPECT_EQ(pick(c, new MaskIndex("000000")), "null-result");
  EXPECT_EQ(output(), " Error> index out of range\n");
  EXPECT_EQ(pick(c, range(7, 9)), "null-result");
  EXPECT_EQ(output(), " Error> index 9 out of range [1:5]\n");
  // A single position past the end gives null silently, whereas a bad range or list entry leaves a
  // message.
  EXPECT_EQ(pick(c, new IntValue(BIT30)), "null-result");  // a plain position past the end
  EXPECT_EQ(output(), "");

  Value* mask = hold(new MaskIndex("000001"));
  Value* zero = hold(new IntValue(0));
  Value* far = hold(new IntValue(BIT30));
  EXPECT_EQ(c->setIndValue(far, zero, in), 0);  // no growth that far
  EXPECT_EQ(output(), " Error> index 1073741824 out of range [1:5]\n");
  EXPECT_EQ(items(c), "10,20,30,40,50");
  far->release();
  // A sort order is set by hand to show that the failed assignment below resets it.
  c->sortOrder = 1;
  EXPECT_EQ(c->setIndValue(mask, zero, in), 0);
  EXPECT_EQ(c->sortOrder, 0);  // cleared even by a failed assignment
  EXPECT_EQ(output(), " Error> index 6 out of range [1:5]\n");
  Value* bad = hold(new PositionsIndex({2, 9}));
  // Entries are written as they are reached and not rolled back, so item 2 is already 0 when
  // position 9 fails the call.
  EXPECT_EQ(c->setIndValue(bad, zero, in), 0);
  EXPECT_EQ(output(), " Error> index out of range\n");
  EXPECT_EQ(items(c), "10,0,30,40,50");  // stops at the bad entry
  bad->release();
  mask->release();
  zero->release();
  c->release();
}

TEST_F(ArrayTest, LogicalValueKeepsNullItems) {
  CollectionValue* c = hold(new CollectionValue());
  c->appendNull();
  c->Insert(new IntValue(5), "", -1, false);
  EXPECT_TRUE(c->isNull(0));
  // The highest of the given bits belongs to the first item: 1 in two bits is 01 and selects the
  // second item, 5.
  EXPECT_EQ(pick(c, new LogicalValue(1, 2)), "5");
  EXPECT_EQ(pick(c, new LogicalValue(3, 2)), "null,5");
  c->release();
}

TEST_F(ArrayTest, RangeAssignmentSplices) {
  CollectionValue* c = ints({1, 2, 3, 4});
  CollectionValue* three = ints({7, 8, 9});
  Value* r = hold(range(2, 3));
  // The range is replaced as a whole, so three items in place of two lengthen the array and shift
  // the 4.
  EXPECT_EQ(c->setIndValue(r, three, in), 1);
  EXPECT_EQ(items(c), "1,7,8,9,4");
  CollectionValue* d = ints({1, 2, 3, 4});
  Value* zero = hold(new IntValue(0));
  // A single value replaces the whole range with one item; it is not repeated for each position.
  EXPECT_EQ(d->setIndValue(r, zero, in), 1);
  EXPECT_EQ(items(d), "1,0,4");
  for (Value* v : {(Value*)c, (Value*)three, r, (Value*)d, zero}) v->release();
}

TEST_F(ArrayTest, PositionAndMaskAssignment) {
  CollectionValue* c = ints({1, 2, 3, 4, 5});
  CollectionValue* values = ints({70, 80});
  Value* positions = hold(new PositionsIndex({5, 1, 3}));
  // Values are handed out in the order of the positions: 70 goes to item 5 and 80 to item 1. Item
  // 3 keeps its old value.
  EXPECT_EQ(c->setIndValue(positions, values, in), 1);
  EXPECT_EQ(items(c), "80,2,3,4,70");  // the third position has no item left
  Value* mask = hold(new MaskIndex("01010"));
  Value* nine = hold(new IntValue(9));
  // Through a mask, a single value goes to each selected item, unlike its use with a range.
  EXPECT_EQ(c->setIndValue(mask, nine, in), 1);
  EXPECT_EQ(items(c), "80,9,3,9,70");
  for (Value* v : {(Value*)c, (Value*)values, positions, mask, nine}) v->release();
}

TEST_F(ArrayTest, Deletion) {
  struct {
    Value* index;
    char const* want;
    int result;
  } const cases[] = {
      {new PositionsIndex({2, 4}), "1,3,5", 1},
      {new PositionsIndex({4, 2, 5}), "1,3", 1},
      {new MaskIndex("11001"), "3,4", 1},
      {range(2, 3), "1,4,5", 1},
      {range(7, 8), "1,2,3,4,5", 0},
      {new IntValue(-1), "1,2,3,5", 1},
      {new IntValue(0), "1,2,3,4,5", 0},
  };
  for (auto const& k : cases) {
    CollectionValue* c = ints({1, 2, 3, 4, 5});
    k.index->incRef();
    // List entries refer to the positions before the deletion, in whatever order they come: 4, 2,
    // 5 leaves items 1 and 3.
    EXPECT_EQ(c->deleteIndValue(k.index), k.result);
    EXPECT_EQ(items(c), k.want);
    Value* two[2] = {k.index, k.index};
    EXPECT_EQ(c->deleteIndValue(2, two), 0);  // a second index is refused
    k.index->release();
    c->release();
  }
  // Only position 0 is reported. The range past the end and the refused second index return 0
  // without a message.
  EXPECT_EQ(output(), " Error> index 0 out of range [1:5]\n");
}

TEST_F(ArrayTest, NamesOfTheBase) {
  CollectionValue* c = ints({1});
  Value* loop = hold(new StringValue("loop_ind"));
  // The qualified call goes past the collection's own lookup and tests the names that the base
  // class answers itself.
  Value* r = c->BaseArrayValue::At(loop, in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(intOf(r), 1);
  r->release();
  Value* handlerName = hold(new StringValue("onItemChange"));
  Value* handler = hold(new IntValue(3));  // stands for a function
  EXPECT_EQ(c->BaseArrayValue::setIndValue(handlerName, handler, in), 1);
  EXPECT_EQ(c->itemChangeHandler, handler);
  Value* got = c->BaseArrayValue::At(handlerName, in);
  EXPECT_EQ(got, handler);
  got->release();
  for (Value* v : {(Value*)c, loop, handlerName, handler}) v->release();
}

TEST_F(ArrayTest, NullMarks) {
  CollectionValue* c = ints({1, 2, 3});
  EXPECT_FALSE(c->isNull(1));
  // Null marks count from 0 and are independent of the length: index 6 can be marked on three
  // items. Asking or clearing beyond the mask does no harm.
  c->setNull(6);
  EXPECT_TRUE(c->isNull(6));
  EXPECT_FALSE(c->isNull(5));
  EXPECT_FALSE(c->isNull(7));  // past the mask
  EXPECT_FALSE(c->isNull(-1));
  c->clearNull(6);
  c->clearNull(100);
  EXPECT_FALSE(c->isNull(6));

  KivBitSet a("100"), b("001");
  // The marks of both masks are united: 100 and 001 leave items 0 and 2 null. Two null pointers
  // remove the mask, and the form with one mask adds to the marks already there.
  c->andMask(&a, &b);
  EXPECT_TRUE(c->isNull(0));
  EXPECT_FALSE(c->isNull(1));
  EXPECT_TRUE(c->isNull(2));
  c->andMask(nullptr, nullptr);
  EXPECT_EQ(c->nullMask, nullptr);
  c->andMask(&b);
  c->andMask(&a);
  EXPECT_TRUE(c->isNull(0) && c->isNull(2));
  // Fitting to length 1 drops the marks beyond it, so the one at index 2 goes.
  c->fitNullMask(1);
  EXPECT_FALSE(c->isNull(2));
  c->release();
}

// A column never points at a table that is gone.
TEST_F(ArrayTest, TableLinkWithoutReferenceIsClearedWhenTheTableGoes) {
  CollectionValue* table = ints({});
  table->incRef();  // a table several holders keep
  CollectionValue* column = ints({1, 2});
  table->Insert(column, "a", -1, false);
  // With two references on the table, the link takes none of its own: the count stays 2 and the
  // column flag stays off.
  column->setOfTable(table, 1);
  EXPECT_FALSE(column->holdsTable);
  EXPECT_EQ(column->flags & VF_COLUMN, 0u);
  EXPECT_EQ(table->refcount, 2);
  EXPECT_EQ(column->column_name(), "a");
  table->release();
  table->release();  // the table goes; the column stays with its holder
  // The link was not counted, so the dying table has to clear it, or the column would point at
  // freed memory.
  EXPECT_EQ(column->ownerTable, nullptr);
  EXPECT_EQ(column->column_name(), "");
  column->release();
}

TEST_F(ArrayTest, TableLinkWithReferenceKeepsTheTable) {
  CollectionValue* table = hold(new CollectionValue());  // one holder
  CollectionValue* column = ints({1, 2});
  // With a single holder the column takes a reference itself, which raises the count to 2 and sets
  // the flag.
  column->setOfTable(table, 1);
  EXPECT_TRUE(column->holdsTable);
  EXPECT_NE(column->flags & VF_COLUMN, 0u);
  EXPECT_EQ(table->refcount, 2);
  table->release();  // the column still holds it
  EXPECT_EQ(table->refcount, 1);
  // The extra reference lets the column outlive the release that unlinks it. That release also
  // gives up the last hold on the table, so the table must not be used afterwards.
  column->incRef();
  column->release();  // every release of a linked column unlinks it first
  EXPECT_EQ(column->ownerTable, nullptr);
  EXPECT_EQ(column->flags & VF_COLUMN, 0u);
  column->release();
}

TEST_F(ArrayTest, AppendNullUpToFillsEveryColumnOfTheTable) {
  CollectionValue* table = hold(new CollectionValue());
  CollectionValue* a = ints({1});
  CollectionValue* b = ints({});
  table->Insert(a, "a", -1, false);
  table->Insert(b, "b", -1, false);
  // Three references keep the link uncounted, as in the test with two, and match the three
  // releases of the table at the end.
  table->incRef();
  table->incRef();
  a->setOfTable(table, 1);
  // The call on one column brings its whole table to three rows: a gains two nulls and the empty b
  // gains three, all marked as null.
  a->appendNullUpTo(3);
  EXPECT_EQ(items(a), "1,null,null");
  EXPECT_EQ(items(b), "null,null,null");
  EXPECT_TRUE(a->isNull(2) && b->isNull(0));
  a->setOfTable(nullptr, 0);
  for (Value* v : {(Value*)a, (Value*)b, (Value*)table, (Value*)table, (Value*)table}) v->release();
}
