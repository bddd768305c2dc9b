/*
 * These tests check IarrayValue, an array of 32-bit integers that may contain null items, in
 * arithmetic, indexing, storing, inserting, text output, packets and conversions. Arrays are built
 * from lists in which NUL stands for a null item, and itemsOf() turns results back into such lists
 * for comparison. The number of references matters throughout: an array nobody holds is a
 * temporary that an operation may overwrite with its result, while a held operand has to keep its
 * items. Failing operations return null and leave a message, which the test reads through
 * output().
 */
#include <climits>

#include "objects/miscobjects.h"
#include "tests/arrays/typed_fixture.h"
#include "values/packets.h"

namespace {

using V = std::vector<OptInt>;

class IarrayTest : public TypedArrayTest {};

// [1, 2, 3] - [10, 20, 30] whichever operand is a temporary: the result is
// computed into a temporary operand, else into a new array, and a held
// operand never changes.
TEST_F(IarrayTest, SubtractionReusesTemporaries) {
  struct Case {
    bool holdLeft, holdRight;
    int resultIs;  // 0 left, 1 right, 2 new
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 0}, {true, true, 2}};
  for (auto const& c : cases) {
    IarrayValue* a = iarray({1, 2, 3});
    IarrayValue* b = iarray({10, 20, 30});
    // Two references make the operand a shared one. An operand left without a reference is a
    // temporary.
    if (c.holdLeft) a->incRef()->incRef();
    if (c.holdRight) b->incRef()->incRef();
    Value* r = a->sub(b);
    ASSERT_NE(r, nullptr);
    // The order of the operands must survive the choice of the target: even when the result goes
    // into the right array, the first item is 1 - 10 = -9 and not 9.
    EXPECT_EQ(itemsOf(r), (V{-9, -18, -27}));
    EXPECT_EQ(r == a ? 0 : (r == b ? 1 : 2), c.resultIs);
    if (c.holdLeft) {
      EXPECT_EQ(itemsOf(a), (V{1, 2, 3}));
    }
    if (c.holdRight) {
      EXPECT_EQ(itemsOf(b), (V{10, 20, 30}));
    }
    // A result that is one of the operands is freed with that operand below, so only a new array
    // is released here.
    if (r != a && r != b) r->release();
    // Setting the count to 1 drops the extra reference at once, so the single release below frees
    // the array.
    if (c.holdLeft) a->refcount = 1;
    if (c.holdRight) b->refcount = 1;
    a->release();
    b->release();
  }
}

TEST_F(IarrayTest, ArithmeticTable) {
  // Division cuts toward zero, so -7 / 2 gives -3. INT_MIN + 1 divided by -1 is the largest
  // quotient that still fits. In the row with nulls, a null on either side makes that position
  // null.
  struct Case {
    V left;
    char op;
    V right;  // an array operand
    V out;
  } cases[] = {
      {{1, 2, 3}, '+', {10, 20, 30}, {11, 22, 33}},
      {{7, -7}, '/', {2, 2}, {3, -3}},
      {{INT_MIN + 1, 6}, '/', {-1, -1}, {INT_MAX, -6}},
      {{INT_MAX - 1}, '+', {1}, {INT_MAX}},
      {{3, 4}, '*', {5, 6}, {15, 24}},
      // Arrays of different lengths combine the positions both have.
      {{1, 2, 3}, '+', {1}, {2}},
      {{1}, '*', {4, 5, 6}, {4}},
      {{1, NUL, 3}, '+', {NUL, 1, 1}, {NUL, NUL, 4}},
  };
  for (auto const& c : cases) {
    IarrayValue* a = iarray(c.left);
    IarrayValue* b = hold(iarray(c.right));
    Value* r = c.op == '+' ? a->add(b) : c.op == '*' ? a->mul(b) : c.op == '/' ? a->div(b) : a->sub(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(itemsOf(r), c.out);
    r->release();
    b->release();
  }
}

// An item result that leaves 32 bits is reported and gives no array; the
// operand the result would have been computed into keeps its items.
TEST_F(IarrayTest, OverflowIsReportedAndChangesNothing) {
  // In three of the rows the first item still fits and the second does not. For 5 + 1 and INT_MAX
  // + 1, a 6 written into the left array before the second sum fails would be left behind there.
  // INT_MIN / -1 misses the range by one, and 65536 * 65536 is 2 to the power of 32.
  struct Case {
    V left;
    char op;
    V right;
  } cases[] = {
      {{INT_MIN, 6}, '/', {-1, -1}},
      {{5, INT_MAX}, '+', {1, 1}},
      {{1, INT_MIN}, '-', {0, 1}},
      {{2, 65536}, '*', {2, 65536}},
  };
  for (auto const& c : cases) {
    // Neither operand is held, so either could serve as the target, and both are checked for
    // changes.
    IarrayValue* a = iarray(c.left);
    IarrayValue* b = iarray(c.right);
    Value* r = c.op == '+' ? a->add(b) : c.op == '*' ? a->mul(b) : c.op == '/' ? a->div(b) : a->sub(b);
    EXPECT_EQ(r, nullptr) << c.op;
    EXPECT_EQ(itemsOf(a), c.left) << c.op;
    EXPECT_EQ(itemsOf(b), c.right) << c.op;
    EXPECT_EQ(output(), " Error> integer overflow\n") << c.op;
    a->release();
    b->release();
  }
  // Negating INT_MIN has no 32-bit result. The array is a temporary and could be negated in place,
  // so the 1 before it must not already have become -1.
  IarrayValue* m = iarray({1, INT_MIN});
  EXPECT_EQ(m->neg(), nullptr);
  EXPECT_EQ(itemsOf(m), (V{1, INT_MIN}));
  IntValue* one = hold(new IntValue(INT_MAX));
  EXPECT_EQ(m->addAssign(one, in), nullptr);
  EXPECT_EQ(itemsOf(m), (V{1, INT_MIN}));
  // Both failures, of neg and of addAssign, are read at once, so the message appears twice.
  EXPECT_EQ(output(), " Error> integer overflow\n Error> integer overflow\n");
  m->release();
  one->release();
}

TEST_F(IarrayTest, ScalarOperandsAndNullsStayNull) {
  IarrayValue* a = iarray({1, NUL, 3});
  IntValue* two = hold(new IntValue(2));
  Value* r = a->mul(two);
  EXPECT_EQ(r, a);  // a temporary is reused
  EXPECT_EQ(itemsOf(r), (V{2, NUL, 6}));
  r->release();
  two->release();
}

TEST_F(IarrayTest, DivisionByZero) {
  Value* zero = hold(new IntValue(0));
  Value* realZero = hold(new RealValue(0.0));
  Value* withZero = hold(iarray({1, 0}));
  // In the last divisor only the second item is zero. 7 / 1 would be possible, but one zero
  // refuses the whole division and no partial result is given.
  for (Value* divisor : {zero, realZero, withZero}) {
    IarrayValue* a = hold(iarray({7, -7}));
    EXPECT_EQ(a->div(divisor), nullptr);
    EXPECT_EQ(output(), " Error> division be zero\n");
    EXPECT_EQ(itemsOf(a), (V{7, -7}));
    a->release();
  }
  for (Value* v : {zero, realZero, withZero}) v->release();
}

// A null divisor item divides nothing, whatever is stored under it: its
// quotient is null.
TEST_F(IarrayTest, NullDivisorItemGivesNull) {
  IarrayValue* divisor = hold(iarray({1, NUL}));
  IarrayValue* a = hold(iarray({7, -7}));
  Value* r = a->div(divisor);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(itemsOf(r), (V{7, NUL}));
  // The result may be the array itself or a new one, and only a new one needs a release of its
  // own.
  if (r != a) r->release();
  a->release();
  divisor->release();
}

TEST_F(IarrayTest, RealOperandsGiveRealArrays) {
  IarrayValue* a = hold(iarray({1, 2}));
  RealValue* half = hold(new RealValue(0.5));
  Value* r = a->add(half);
  ASSERT_NE(r, nullptr);
  // One real operand turns the whole result into a real array, since 1 + 0.5 has no place among
  // integers.
  EXPECT_EQ(r->type, 'R');
  EXPECT_EQ(realsOf(r), (std::vector<OptReal>{1.5, 2.5}));
  r->release();
  a->release();
  half->release();
}

TEST_F(IarrayTest, PositionsOfAt) {
  IarrayValue* a = hold(iarray({4, 5}));
  struct Case {
    // Positions count from 1, and -1 is the item before the last, here 2 - 1 = 1. The very large
    // positions must be refused before any address is computed from them: 0x40000000 times four
    // bytes is 2 to the power of 32, which wraps to 0 in 32 bits.
    int position;
    int item;  // 0: range error
  } cases[] = {{1, 4}, {2, 5}, {-1, 4}, {2147483647, 0}, {0x40000000, 0}, {0, 0}, {3, 0}};
  for (auto const& c : cases) {
    Value* v = a->at(c.position, nullptr);
    if (c.item) {
      ASSERT_NE(v, nullptr) << c.position;
      EXPECT_EQ(intOf(v), c.item);
      v->release();
    } else {
      EXPECT_EQ(v, nullptr);
      EXPECT_NE(output().find("out of range [1:2]"), std::string::npos);
    }
  }
  a->release();
}

TEST_F(IarrayTest, StoringItems) {
  IarrayValue* a = hold(iarray({4, 5}));
  a->sortOrder = 1;
  Value* nine = hold(new IntValue(9));
  Value* nullValue = hold(new NULLValue('i'));
  Value* real = hold(new RealValue(2.6));
  EXPECT_EQ(a->set_at(1, nullValue), 1);
  // Storing an item clears the sorted mark, because the new item need not fit the old order.
  EXPECT_EQ(a->sortOrder, 0);
  EXPECT_EQ(itemsOf(a), (V{NUL, 5}));
  EXPECT_EQ(a->set_at(1, real), 1);  // converted with rounding
  EXPECT_EQ(itemsOf(a), (V{3, 5}));
  EXPECT_EQ(a->set_at(5, real), 0);  // only an integer grows the array
  EXPECT_NE(output().find("index 5 out of range [1:2]"), std::string::npos);
  EXPECT_EQ(a->set_at(5, nine), 1);
  // Growing from two items to five leaves positions 3 and 4 null.
  EXPECT_EQ(itemsOf(a), (V{3, 5, NUL, NUL, 9}));
  for (Value* v : {nine, nullValue, real}) v->release();
  a->release();
}

TEST_F(IarrayTest, RangeIndexing) {
  IarrayValue* a = hold(iarray({1, NUL, 3, 4}));
  RangeValue* range = hold(new RangeValue(2, 3));
  Value* r = a->At(range, nullptr);
  ASSERT_NE(r, nullptr);
  // Both ends of the range belong to the result, and the null mark moves with its item from
  // position 2 to position 1.
  EXPECT_EQ(itemsOf(r), (V{NUL, 3}));
  r->release();
  range->release();
  IarrayValue* empty = hold(iarray({}));
  RangeValue* bad = hold(new RangeValue(2, 3));
  EXPECT_EQ(empty->At(bad, nullptr), nullptr);
  // An empty array has no valid position, which the message shows as a range whose end lies before
  // its start.
  EXPECT_EQ(output(), " Error> index out of range [1:0]\n");
  bad->release();
  empty->release();
  a->release();
}

TEST_F(IarrayTest, InsertDeleteAndNullMarksMove) {
  IarrayValue* a = hold(iarray({1, NUL, 3}));
  Value* seven = hold(new IntValue(7));
  // Insert counts from 0 here, and the null marks have to shift together with the items: the null
  // moves from the second to the third place.
  EXPECT_EQ(a->Insert(seven, "", 0, false), 1);
  EXPECT_EQ(itemsOf(a), (V{7, 1, NUL, 3}));
  EXPECT_EQ(a->Insert(seven, "", 9, false), 0);
  IarrayValue* more = hold(iarray({NUL, 8}));
  // Inserting an array adds its items one after another, nulls included, and -1 puts them at the
  // end.
  EXPECT_EQ(a->Insert(more, "", -1, false), 1);
  EXPECT_EQ(itemsOf(a), (V{7, 1, NUL, 3, NUL, 8}));
  // Source and target are the same array, so the six items must be taken as they were before the
  // gap is opened. Deleting the first six afterwards has to leave the original list.
  EXPECT_EQ(a->Insert(a, "", 0, false), 1);  // itself, as it was
  EXPECT_EQ(a->count(), 12);
  EXPECT_EQ(a->Delete(0, 6, 0), 1);
  EXPECT_EQ(itemsOf(a), (V{7, 1, NUL, 3, NUL, 8}));
  // The arguments are the first position, counted from 0, and the number of items, so the 1 and
  // the null go.
  EXPECT_EQ(a->Delete(1, 2, 0), 1);
  EXPECT_EQ(itemsOf(a), (V{7, 3, NUL, 8}));
  // With four items the last valid position is 3, so 4 is refused.
  EXPECT_EQ(a->Delete(4, 1, 0), 0);
  seven->release();
  more->release();
  a->release();
}

TEST_F(IarrayTest, MatchLengthNegAndAlphabet) {
  IarrayValue* a = hold(iarray({3, 4}));
  // 4 against 5 fails although the first items are equal, and a shorter array fails even where its
  // only item agrees.
  struct Case {
    V other;
    bool result;
  } cases[] = {{{3, 5}, false}, {{2, 4}, true}, {{3}, false}};
  for (auto const& c : cases) {
    IarrayValue* o = hold(iarray(c.other));
    EXPECT_EQ(a->match(o), sharedLogical(c.result));
    o->release();
  }
  Value* len = a->length();
  // The length is that of a vector, the root of 9 + 16, and not the number of items, which count()
  // gives.
  EXPECT_DOUBLE_EQ(realOf(len), 5.0);
  len->release();
  a->incRef();  // a second holder: a copy is negated
  Value* n = a->neg();
  EXPECT_NE(n, a);
  EXPECT_EQ(itemsOf(n), (V{-3, -4}));
  EXPECT_EQ(itemsOf(a), (V{3, 4}));
  n->release();
  // With one reference left the array is no longer shared, so the next call may change it
  // directly.
  a->refcount = 1;
  EXPECT_EQ(a->neg(), a);  // one holder: in place
  EXPECT_EQ(itemsOf(a), (V{-3, -4}));
  a->release();

  IarrayValue* b = hold(iarray({0, 5, 10}));
  Value* s = convertToString(b, KivString(".:*#"));
  // Without the string class there is no string value to give.
  if (s) {
    // The smallest item takes the first character and the largest the last. The 5 lies halfway, at
    // 1.5 on a scale from 0 to 3, and takes the character at 1.
    EXPECT_EQ(s->asString(nullptr, nullptr), KivString(".:#"));
    s->release();
  }
  EXPECT_EQ(convertToString(b, KivString("")), nullptr);
  EXPECT_EQ(output(), " Error> empty s_translateString\n");
  b->release();
}

TEST_F(IarrayTest, TextForms) {
  addClass("int", 'i');
  IarrayValue* a = hold(iarray({1, 2, 3}));
  // With the header the type letter and the name come first, then one item on each line.
  EXPECT_EQ(written(a, "a", nullptr, nullptr, true, RW_TEXT), "#>I a\n1\n2\n3\n");
  EXPECT_EQ(written(a, "a", nullptr, nullptr, false, RW_KIV), "{1,2,3}");
  // The part in parentheses is repeated for each item, and what follows the number in it separates
  // the items, so it is left out after the last. The text around the parentheses opens and closes
  // the list.
  EXPECT_EQ(written(a, "a", "[(%d, )]", nullptr, false, RW_KIV), "[1, 2, 3]");
  EXPECT_EQ(written(a, "a", "[(%f, )]", nullptr, false, RW_KIV), " Warning> wrong format '%f' for 'int', reset to the default\n[1, 2, 3]");
  IarrayValue* n = hold(iarray({NUL, 5}));
  // The width 3 pads the 5 to "  5", while the null item is written as a word and ignores the
  // number format.
  EXPECT_EQ(written(n, "n", "(%3d;)", nullptr, false, RW_TEXT), "null;  5");
  IarrayValue* e = hold(iarray({}));
  // No line after the header: a blank line would read back as one item.
  EXPECT_EQ(written(e, "e", nullptr, nullptr, true, RW_TEXT), "#>I e\n");
  EXPECT_EQ(written(e, "e", nullptr, nullptr, false, RW_KIV), "{}");
  for (Value* v : {(Value*)a, (Value*)n, (Value*)e}) v->release();
}

TEST_F(IarrayTest, Packets) {
  IarrayValue* a = hold(iarray({1, NUL, 3}));
  std::string bytes = packetOf(a);
  // Ten bytes come first, then four more, then the mask word at offset 14, then three items of
  // four bytes each, 30 bytes in all.
  ASSERT_EQ(bytes.size(), 10u + 4 + 4 + 12);
  EXPECT_EQ(bytes.substr(0, 10), std::string("I\0\0\0\0\3\0\0\0\1", 10));
  EXPECT_EQ(bytes.substr(14, 4), std::string("\2\0\0\0", 4));  // the mask word: item 2 null
  IarrayValue* b = hold(iarray({9}));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(b->from_bin_packet(r));
  EXPECT_EQ(r.remaining(), 0);
  EXPECT_EQ(itemsOf(b), (V{1, NUL, 3}));

  // A mask of 40 bits carries two words.
  IarrayValue* wide = hold(new IarrayValue(40, 0));
  // Position 39, counted from 0, is the last item and lies in the second mask word, as the first
  // covers 32 items. The 160 bytes below are 40 items of four bytes.
  wide->setNull(39);
  EXPECT_EQ(wide->get_packet_size(), 10 + 4 + 8 + 160);

  // Version 1 has no sorted-mark byte.
  std::string old = bytes.substr(0, 4) + bytes.substr(5);
  PacketReader r1(old.data(), (int)old.size(), PACKET_FORMAT, 1);
  // The mark is set beforehand to show that reading a packet without one resets it to 0 and does
  // not keep the old value.
  b->sortOrder = 2;
  ASSERT_TRUE(b->from_bin_packet(r1));
  EXPECT_EQ(b->sortOrder, 0);
  EXPECT_EQ(itemsOf(b), (V{1, NUL, 3}));

  // Truncated bodies and counts beyond the buffer are refused.
  for (size_t cut : {3u, 9u, 12u, 20u, 29u}) {
    PacketReader rc(bytes.data(), (int)cut);
    EXPECT_FALSE(b->from_bin_packet(rc)) << cut;
    output();
  }
  std::string huge = bytes;
  // This raises the highest byte of the item count, which becomes 0x7f000003. Four bytes for each
  // item would no longer fit into 32 bits, so the count has to be checked without such an
  // overflow.
  huge[8] = 0x7f;
  PacketReader rh(huge.data(), (int)huge.size());
  EXPECT_FALSE(b->from_bin_packet(rh));
  output();
  for (Value* v : {(Value*)a, (Value*)b, (Value*)wide}) v->release();
}

TEST_F(IarrayTest, ConversionsAndCount) {
  IarrayValue* a = hold(iarray({1, NUL}));
  Value* r = a->asRarrayValue(nullptr);
  // Null items stay null in the real and string arrays and are not turned into 0.
  EXPECT_EQ(realsOf(r), (std::vector<OptReal>{1.0, NUL}));
  r->release();
  Value* s = a->asSarrayValue(nullptr);
  EXPECT_EQ(textsOf(s), (std::vector<std::string>{"1", "<null>"}));
  s->release();
  Value* l = a->asLarrayValue(nullptr);
  EXPECT_EQ(l->size(0, 0), 2);
  // Each integer becomes an item of 32 bits: size(0, 0) gives the number of items and size(1, 0)
  // the bits in each.
  EXPECT_EQ(l->size(1, 0), 32);
  l->release();
  IarrayValue* c = hold(iarray({}));
  c->make_count(2, 4);
  c->make_count(5, 3);
  EXPECT_EQ(itemsOf(c), (V{2, 3, 4, 3, 2, 1}));
  // index() gives the position of the first match counted from 1. The 3 also stands at position 4,
  // but 2 is returned. A value that is absent gives 0, which is no valid position.
  EXPECT_EQ(c->index(3), 2);
  EXPECT_EQ(c->index(9), 0);
  c->release();
  a->release();
}

}  // namespace

// Abs makes every item non-negative, the first and the last included.
TEST_F(IarrayTest, AbsReachesEveryItem) {
  IarrayValue* a = iarray({-1, 2, -3});
  a->incRef();
  // The result is the number of items in the array, not of those changed: two of the three were
  // negative.
  EXPECT_EQ(a->Abs(), 3);
  EXPECT_EQ(itemsOf(a), (V{1, 2, 3}));
  a->release();
  RarrayValue* r = rarray({-0.5, -2.5});
  r->incRef();
  EXPECT_EQ(r->Abs(), 2);
  EXPECT_EQ(realsOf(r), (std::vector<OptReal>{0.5, 2.5}));
  r->release();
}
