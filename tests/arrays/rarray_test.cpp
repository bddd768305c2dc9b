/*
 * Checks how real arrays are built, computed, converted, packed and printed, by comparing them
 * with short literal lists in which NUL stands for a null item. The fixture's rarray makes an
 * operand from such a list and realsOf turns a result back into one. Whether an operation may
 * write into its left operand depends on the number of holders, so the tests set that number with
 * hold, incRef or refcount before they compute. They release by hand what they hold.
 */
#include <cmath>
#include <cstring>

#include "foundation/stringarray.h"
#include "objects/miscobjects.h"
#include "tests/arrays/typed_fixture.h"
#include "values/packets.h"

namespace {

using R = std::vector<OptReal>;

class RarrayTest : public TypedArrayTest {};

TEST_F(RarrayTest, EvenlySpacedAndFilled) {
  // Both ends are included, so 5 items from 0 to 1 are (1 - 0) / 4 = 0.25 apart. A single item has
  // no step and is the first value.
  struct Case {
    int n;
    double first, last;
    R out;
  } cases[] = {
      {5, 0, 1, {0, 0.25, 0.5, 0.75, 1}},
      {1, 3, 9, {3}},
      {0, 3, 9, {}},
  };
  for (auto const& c : cases) {
    RarrayValue* a = hold(new RarrayValue(c.n, c.first, c.last));
    EXPECT_EQ(realsOf(a), c.out);
    a->release();
  }
}

TEST_F(RarrayTest, ArithmeticTable) {
  // A null on either side makes the result null. The result is as long as the shorter operand:
  // three items plus one give one.
  struct Case {
    R left;
    char op;
    R right;
    R out;
  } cases[] = {
      {{1.5, 2.5}, '+', {1, 2}, {2.5, 4.5}},
      {{1.5, 2.5}, '-', {1, 2}, {0.5, 0.5}},
      {{1.5, 2.5}, '*', {2, 2}, {3, 5}},
      {{1.0, NUL}, '+', {NUL, 2.0}, {NUL, NUL}},
      {{1, 2, 3}, '+', {1}, {2}},
      {{3, 6}, '/', {1.5, 2}, {2, 3}},  // through the generic operation
  };
  for (auto const& c : cases) {
    RarrayValue* a = rarray(c.left);
    a->incRef()->incRef();  // two holders: never computed into
    RarrayValue* b = hold(rarray(c.right));
    Value* r = c.op == '+' ? a->add(b) : c.op == '-' ? a->sub(b) : c.op == '*' ? a->mul(b) : a->div(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(realsOf(r), c.out);
    EXPECT_NE(r, a);
    EXPECT_EQ(realsOf(a), c.left);
    r->release();
    a->refcount = 1;
    a->release();
    b->release();
  }
  RarrayValue* x = rarray({1.0, NUL});
  x->incRef()->incRef();
  RarrayValue* y = hold(rarray({NUL, 2.0}));
  Value* r = x->add(y);
  EXPECT_EQ(realsOf(r), (R{NUL, NUL}));
  // The result has nulls from both operands, but neither operand may pick up a null from the
  // other.
  EXPECT_TRUE(x->isNull(1) && !x->isNull(0));
  EXPECT_TRUE(y->isNull(0) && !y->isNull(1));
  r->release();
  x->refcount = 1;
  x->release();
  y->release();
}

TEST_F(RarrayTest, ScalarsAndDivisionByZero) {
  RarrayValue* a = rarray({1.5, 2.5});
  Value* two = hold(new IntValue(2));
  Value* r = a->mul(two);
  EXPECT_EQ(r, a);  // a temporary is reused
  EXPECT_EQ(realsOf(r), (R{3, 5}));
  Value* zero = hold(new IntValue(0));
  Value* realZero = hold(new RealValue(-0.0));
  a->incRef();
  EXPECT_EQ(a->div(zero), nullptr);
  EXPECT_EQ(a->div(realZero), nullptr);
  EXPECT_EQ(output(), " Error> division by zero\n Error> division by zero\n");
  for (Value* v : {(Value*)a, two, zero, realZero}) v->release();
}

TEST_F(RarrayTest, NegAbsAndLength) {
  RarrayValue* a = hold(rarray({0.0, -2.5}));
  EXPECT_EQ(a->neg(), a);  // one holder: in place
  EXPECT_TRUE(std::signbit(a->item(0)));
  EXPECT_EQ(a->item(1), 2.5);
  RarrayValue* b = hold(rarray({-0.0, -2.5}));
  b->AbsItem(0);
  b->AbsItem(1);
  b->AbsItem(7);
  EXPECT_FALSE(std::signbit(b->item(0)));
  EXPECT_EQ(b->item(1), 2.5);
  RarrayValue* c = hold(rarray({3, 4}));
  // For a real array this is the Euclidean length, sqrt(9 + 16) = 5, not the number of items.
  Value* len = c->length();
  EXPECT_DOUBLE_EQ(realOf(len), 5.0);
  len->release();
  for (Value* v : {(Value*)a, (Value*)b, (Value*)c}) v->release();
}

TEST_F(RarrayTest, FromTextsAndConversions) {
  StringArray texts;
  for (char const* s : {"1.5", "abc", "2e3"}) texts.insertAt(texts.count, KivString(s));
  RarrayValue* a = hold(new RarrayValue(texts, nullptr));
  // Text that is no number becomes null and stays null as an integer; 1.5 is rounded to 2, not cut
  // to 1.
  EXPECT_EQ(realsOf(a), (R{1.5, NUL, 2000}));
  Value* i = a->asIarrayValue(nullptr);
  EXPECT_EQ(itemsOf(i), (std::vector<OptInt>{2, NUL, 2000}));
  i->release();
  a->release();
}

TEST_F(RarrayTest, Packets) {
  RarrayValue* a = hold(rarray({0.5}));
  a->sortOrder = 1;
  std::string bytes = packetOf(a);
  ASSERT_EQ(bytes.size(), 18u);
  // Byte 4 is the sort order and bytes 5 to 8 the count, low byte first; the number starts at byte
  // 10. The length 10 is given because the literal contains zero bytes.
  EXPECT_EQ(bytes.substr(0, 10), std::string("R\0\0\0\1\1\0\0\0\0", 10));
  double half = 0.5;
  EXPECT_EQ(memcmp(bytes.data() + 10, &half, 8), 0);
  RarrayValue* b = hold(rarray({}));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(b->from_bin_packet(r));
  EXPECT_EQ(realsOf(b), (R{0.5}));
  EXPECT_EQ(b->sortOrder, 1);
  a->release();
  b->release();
}

TEST_F(RarrayTest, RangesAndText) {
  RarrayValue* a = hold(rarray({1.5, NUL, 3}));
  RangeValue* range = hold(new RangeValue(2, 2147483647));
  Value* r = a->At(range, nullptr);
  EXPECT_EQ(realsOf(r), (R{NUL, 3}));
  r->release();
  range->release();
  EXPECT_EQ(written(a, "a", "(%5.2f)", nullptr, false, RW_TEXT), " 1.50null 3.00");
  a->release();
}

}  // namespace
