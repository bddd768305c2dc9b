/*
 * Exercises the integer values: arithmetic that widens from 32 to 64 bits, operations that refuse
 * with a null result, in-place forms, conversions, text, packets, iteration and pooled allocation.
 * The tables describe operands as a kind and a double; make turns them into values, a member
 * pointer picks the operator, and expectResult checks the kind as well as the number. Messages are
 * read through output(), which also empties the text, so an expectation sees only what was printed
 * since the last read. Heap values are reference counted, so a test gives back what it holds or
 * receives.
 */
#include <climits>
#include <cstring>

#include "tests/values/value_fixture.h"

namespace {

enum Kind { INT, BIG, CHAR, REAL };

// Operands are doubles so that one table column serves all kinds. Whole numbers up to 2^53 are
// exact, and so are larger powers of two such as 4611686018427387904; other 64-bit operands would
// be rounded. The caller owns the new value.
Value* make(Kind kind, double x) {
  switch (kind) {
    // A double outside the 32-bit range has no defined direct conversion to int32_t, so it passes
    // through int64_t first.
    case INT: return new IntValue((int32_t)(int64_t)x);
    case BIG: return new BigIntValue((int64_t)x);
    case CHAR: return new CharValue((int32_t)x);
    default: return new RealValue(x);
  }
}

// The expected result: a kind and its number, or no value.
struct Want {
  // False means the operation must return null; kind and number are then ignored.
  bool made;
  Kind kind;
  // Cast to the integer type of the kind before comparing, so it must be a number that a double
  // holds exactly.
  double number;
};

const Want NONE = {false, INT, 0};
Want I(double n) { return {true, INT, n}; }
Want B(double n) { return {true, BIG, n}; }
Want C(double n) { return {true, CHAR, n}; }
Want R(double n) { return {true, REAL, n}; }

// A failed ASSERT leaves only this helper, so the calling loop still goes on to its next row; what
// names the row that failed.
void expectResult(Value* r, Want const& want, char const* what) {
  ASSERT_EQ(r != nullptr, want.made) << what;
  if (!r) return;
  switch (want.kind) {
    case INT:
      EXPECT_EQ(r->type, 'i') << what;
      // Subtype 0 is the plain integer. Without this check a result that wrongly became a
      // character or a 64-bit value could pass on its number alone.
      EXPECT_EQ(r->subtype, 0) << what;
      EXPECT_EQ(intOf(r), (int32_t)(int64_t)want.number) << what;
      break;
    case BIG:
      EXPECT_EQ(r->subtype, ST_BIGINT) << what;
      EXPECT_EQ(bigOf(r), (int64_t)want.number) << what;
      break;
    case CHAR:
      EXPECT_EQ(r->subtype, ST_CHAR) << what;
      EXPECT_EQ(intOf(r), (int32_t)want.number) << what;
      break;
    case REAL:
      EXPECT_EQ(r->type, 'r') << what;
      EXPECT_DOUBLE_EQ(realOf(r), want.number) << what;
      break;
  }
}

}  // namespace

using IntValueTest = ValueTest;

// Two plain integers give a plain integer while the result fits 32 bits and a big otherwise: 65536
// * 65536 = 4294967296 grows, -46341 * 46340 = -2147441940 does not. In sums, products and
// quotients a big operand makes the result big even when it is small, as in 1 - 3 = -2. Power
// differs: a big 3 squared is a plain 9, and an exponent of zero or less gives a real, so 2 ^ 0 is
// 1.0.
TEST_F(IntValueTest, ArithmeticTable) {
  typedef Value* (Value::*Op)(Value*);
  struct Case {
    char const* what;
    Kind ak;
    double a;
    // Left shifts refuse only when the number would not fit 64 bits: 1 << 63 is one above
    // INT64_MAX, while 0 << 64 is still 0. Right shifts past the width leave the sign, so -8 >> 64
    // is -1. A negative count has no result in either direction.
    Op op;
    Kind bk;
    // A 64-bit shift count must not be cut to 32 bits: 4294967297 would turn into 1, and 8 >> 1
    // would give 4 instead of the expected 0.
    double b;
    // A character on the left keeps its kind and only 8 bits: 255 + 1 gives 0, and 0x81 << 1 =
    // 0x102 gives 2. On the right it counts as a number, so 1 plus character 2 is a plain 3.
    Want want;
  } cases[] = {
      {"max + 1 grows", INT, 2147483647, &Value::add, INT, 1, B(2147483648.0)},
      {"min + -1 grows", INT, -2147483648.0, &Value::add, INT, -1, B(-2147483649.0)},
      {"plain sum", INT, 2, &Value::add, INT, 3, I(5)},
      {"max - -1 grows", INT, 2147483647, &Value::sub, INT, -1, B(2147483648.0)},
      {"min - 1 grows", INT, -2147483648.0, &Value::sub, INT, 1, B(-2147483649.0)},
      {"product grows", INT, 65536, &Value::mul, INT, 65536, B(4294967296.0)},
      {"100000 * 100000", INT, 100000, &Value::mul, INT, 100000, B(10000000000.0)},
      {"negative product grows", INT, -65536, &Value::mul, INT, 65536, B(-4294967296.0)},
      {"product that fits", INT, -46341, &Value::mul, INT, 46340, I(-2147441940.0)},
      {"big product", INT, 65536, &Value::mul, BIG, 65536, B(4294967296.0)},
      {"big times int", BIG, 65536, &Value::mul, INT, 65536, B(4294967296.0)},
      {"int plus real", INT, 1, &Value::add, REAL, 0.5, R(1.5)},
      {"int minus big", INT, 1, &Value::sub, BIG, 3, B(-2)},
      {"7 / 2", INT, 7, &Value::div, INT, 2, I(3)},
      {"-7 / 2", INT, -7, &Value::div, INT, 2, I(-3)},
      {"min / -1 grows", INT, -2147483648.0, &Value::div, INT, -1, B(2147483648.0)},
      {"int / real", INT, 1, &Value::div, REAL, 4, R(0.25)},
      {"big / int", BIG, -9, &Value::div, INT, 2, B(-4)},
      {"2 ^ 3", INT, 2, &Value::power, INT, 3, I(8)},
      {"2 ^ 0", INT, 2, &Value::power, INT, 0, R(1)},
      {"2 ^ -1", INT, 2, &Value::power, INT, -1, R(0.5)},
      {"2 ^ 40 grows", INT, 2, &Value::power, INT, 40, B(1099511627776.0)},
      {"-3 ^ 3", INT, -3, &Value::power, INT, 3, I(-27)},
      {"2 ^ 64 overflows", INT, 2, &Value::power, INT, 64, NONE},
      {"2 ^ 0.5", INT, 4, &Value::power, REAL, 0.5, R(2)},
      {"big ^ 2 is an int", BIG, 3, &Value::power, INT, 2, I(9)},
      {"6 & 3", INT, 6, &Value::bit_and, INT, 3, I(2)},
      {"-1 & big", INT, -1, &Value::bit_and, BIG, 4294967296.0, B(4294967296.0)},
      {"6 | 3", INT, 6, &Value::bit_or, INT, 3, I(7)},
      {"1 << 33 grows", INT, 1, &Value::shift_left, INT, 33, B(8589934592.0)},
      {"1 << 31 grows", INT, 1, &Value::shift_left, INT, 31, B(2147483648.0)},
      {"-1 << 31 fits", INT, -1, &Value::shift_left, INT, 31, I(-2147483648.0)},
      {"1 << 63 overflows", INT, 1, &Value::shift_left, INT, 63, NONE},
      {"1 << 64 overflows", INT, 1, &Value::shift_left, INT, 64, NONE},
      {"0 << 64", INT, 0, &Value::shift_left, INT, 64, I(0)},
      {"1 << -1 overflows", INT, 1, &Value::shift_left, INT, -1, NONE},
      {"1 << big count overflows", INT, 1, &Value::shift_left, BIG, 4294967297.0, NONE},
      {"-8 >> 1", INT, -8, &Value::shift_right, INT, 1, I(-4)},
      {"-8 >> 64", INT, -8, &Value::shift_right, INT, 64, I(-1)},
      {"8 >> big count", INT, 8, &Value::shift_right, BIG, 4294967297.0, I(0)},
      {"8 >> -1 overflows", INT, 8, &Value::shift_right, INT, -1, NONE},
      {"big << 40", BIG, 1, &Value::shift_left, INT, 40, B(1099511627776.0)},
      {"big << 40 overflows", BIG, 5000000000.0, &Value::shift_left, INT, 40, NONE},
      {"big >> 70", BIG, -5000000000.0, &Value::shift_right, INT, 70, B(-1)},
      {"0 && 5", INT, 0, &Value::land, INT, 5, I(0)},
      {"2 && 5", INT, 2, &Value::land, INT, 5, I(1)},
      {"0 || 5", INT, 0, &Value::lor, INT, 5, I(1)},
      {"int plus char", INT, 1, &Value::add, CHAR, 2, I(3)},
      {"char + 1", CHAR, 'a', &Value::add, INT, 1, C('b')},
      {"char 255 + 1", CHAR, 255, &Value::add, INT, 1, C(0)},
      {"char - 1", CHAR, 'b', &Value::sub, INT, 1, C('a')},
      {"char << 1", CHAR, 0x81, &Value::shift_left, INT, 1, C(2)},
      {"char << 33", CHAR, 0x81, &Value::shift_left, INT, 33, C(0)},
      {"char >> 1", CHAR, 0x81, &Value::shift_right, INT, 1, C(0x40)},
      {"char << -1 overflows", CHAR, 0x81, &Value::shift_left, INT, -1, NONE},
  };
  for (Case const& c : cases) {
    Value* a = hold(make(c.ak, c.a));
    Value* b = hold(make(c.bk, c.b));
    Value* r = (a->*c.op)(b);
    expectResult(r, c.want, c.what);
    // Rows that want NONE leave r null here, so it cannot be released by a direct call.
    drop(r);
    a->release();
    b->release();
  }
}

// A zero divisor gives null and one message whether it is a plain integer, a real or a big. The
// in-place form words its message differently and must leave the 7 untouched.
TEST_F(IntValueTest, DivisionByZero) {
  IntValue seven(7), zero(0);
  RealValue rzero(0.0);
  // A literal 0 is also a null pointer constant; the cast makes it plainly a 64-bit number.
  BigIntValue bzero((int64_t)0);
  EXPECT_EQ(seven.div(&zero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
  EXPECT_EQ(seven.div(&rzero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
  EXPECT_EQ(seven.div(&bzero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
  EXPECT_EQ(seven.divAssign(&zero, in), nullptr);
  EXPECT_EQ(output(), " Error> division by zero\n");
  EXPECT_EQ(seven.value, 7);
  BigIntValue big(5);
  EXPECT_EQ(big.div(&zero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
}

// In place while the result fits; a 32-bit result that does not gives a new
// big and leaves the value as it was, a 64-bit one reports the overflow.
TEST_F(IntValueTest, InPlaceOperationsGrow) {
  typedef Value* (Value::*Op)(Value*, Interpreter*);
  struct Case {
    char const* what;
    Kind xk;
    double x;
    Op op;
    Kind vk;
    double v;
    // True when the operator must return its left operand itself. False covers both a new value
    // and a null result.
    bool inPlace;
    Want want;
  } cases[] = {
      {"fits", INT, 5, &Value::addAssign, INT, 2, true, I(7)},
      {"max += 1", INT, 2147483647, &Value::addAssign, INT, 1, false, B(2147483648.0)},
      {"min -= 1", INT, -2147483648.0, &Value::subAssign, INT, 1, false, B(-2147483649.0)},
      {"max *= 2", INT, 2147483647, &Value::mulAssign, INT, 2, false, B(4294967294.0)},
      {"min /= -1", INT, -2147483648.0, &Value::divAssign, INT, -1, false, B(2147483648.0)},
      {"7 += big", INT, 7, &Value::addAssign, BIG, 8589934594.0, false, B(8589934601.0)},
      {"big -= big", BIG, 8589934594.0, &Value::subAssign, BIG, 8589934593.0, true, B(1)},
      {"big *= 2", BIG, 4611686018427387904.0, &Value::mulAssign, INT, 2, false, NONE},
  };
  for (auto const& c : cases) {
    Value* x = make(c.xk, c.x);
    Value* v = make(c.vk, c.v);
    Value* r = (x->*c.op)(v, in);
    if (c.inPlace) {
      EXPECT_EQ(r, x) << c.what;
    } else {
      EXPECT_NE(r, x) << c.what;
      // The left operand survives a result it cannot hold. 4611686018427387904 * 2 is 2^63, one
      // above INT64_MAX, so r is null and x still has its old number.
      EXPECT_EQ(int64Of(x), (int64_t)c.x) << c.what << ": changed";
    }
    expectResult(r, c.want, c.what);
    // When r is x, the release of x below already gives it back; releasing both would count the
    // same value twice.
    if (r && r != x) r->release();
    x->release();
    v->release();
  }
  // One message for the whole table: growing from 32 to 64 bits is silent, and only the last row
  // overflows 64 bits.
  EXPECT_EQ(output(), " Error> integer overflow\n");

  IntValue x(2147483647);
  Value* r = x.inc(in);
  ASSERT_NE(r, &x);
  EXPECT_EQ(bigOf(r), 2147483648LL);
  r->release();
  RealValue half(0.5);
  // A real operand is refused without changing x. The refusal is silent, since the output check at
  // the end finds only the message from b.inc.
  EXPECT_EQ(x.addAssign(&half, in), nullptr);
  EXPECT_EQ(x.value, 2147483647);
  BigIntValue b(INT64_MAX);
  EXPECT_EQ(b.inc(in), nullptr);
  EXPECT_EQ(b.value, INT64_MAX);
  EXPECT_EQ(output(), " Error> integer overflow\n");
}

TEST_F(IntValueTest, UnaryOperations) {
  // The negative of INT_MIN is 2147483648, one past the 32-bit maximum, so neg must widen.
  // INT64_MIN has no wider type to go to and is refused with a message.
  IntValue min(INT_MIN), five(5), zero(0);
  Value* r = min.neg();
  EXPECT_EQ(bigOf(r), 2147483648LL);  // grows
  r->release();
  // Flips the bits, so 5 becomes -6 in two's complement; nnot below asks for truth instead and
  // gives false for 5.
  r = five.bit_nnot();
  EXPECT_EQ(intOf(r), -6);
  r->release();
  EXPECT_TRUE(isFalse(five.nnot()));
  EXPECT_TRUE(isTrue(zero.nnot()));
  BigIntValue big(-INT64_MAX);
  r = big.neg();
  EXPECT_EQ(r->subtype, ST_BIGINT);
  EXPECT_EQ(bigOf(r), INT64_MAX);
  r->release();
  BigIntValue lowest(INT64_MIN);
  EXPECT_EQ(lowest.neg(), nullptr);
  EXPECT_EQ(output(), " Error> integer overflow\n");
}

TEST_F(IntValueTest, Comparisons) {
  IntValue one(1), two(2);
  // Equality with a real allows a small tolerance: 1 + 1e-15 is a different double from 1 and must
  // still compare equal, while 1.1 must not.
  RealValue near(1.0 + 1e-15), far(1.1);
  BigIntValue bigOne(1);
  EXPECT_TRUE(isTrue(one.eq(&near)));
  EXPECT_TRUE(isFalse(one.eq(&far)));
  EXPECT_TRUE(isTrue(one.eq(&bigOne)));
  EXPECT_TRUE(isTrue(one.ls(&two)));
  EXPECT_TRUE(isTrue(one.ls(&far)));
  EXPECT_TRUE(isFalse(two.lse(&one)));
  EXPECT_TRUE(isTrue(two.gte(&bigOne)));
  EXPECT_TRUE(isFalse(bigOne.gt(&near)));
  IntValue six(6), seven(7);
  EXPECT_TRUE(isTrue(six.match(&seven)));   // (6 & 7) == 6
  // Match is not symmetric: 7 & 6 is 6, which is not the left operand 7.
  EXPECT_TRUE(isFalse(seven.match(&six)));
  LogicalValue yes(1, 1);
  // An integer on the left gives no answer for a logical, which is null and not false, so a caller
  // has to test the pointer first.
  EXPECT_EQ(one.eq(&yes), nullptr);
}

TEST_F(IntValueTest, LogicalOperands) {
  IntValue five(5), six(6), zero(0);
  // 5 & true gives 1, 6 & true gives 0: the bit word of true is 1.
  Value* r = five.bit_and(TrueLogicalValue);
  EXPECT_EQ(intOf(r), 1);
  r->release();
  r = six.bit_and(TrueLogicalValue);
  EXPECT_EQ(intOf(r), 0);
  r->release();
  // The logical forms ask only whether the number is nonzero; no bits are lined up as in bit_and
  // above.
  EXPECT_TRUE(isTrue(five.land(TrueLogicalValue)));
  EXPECT_TRUE(isFalse(zero.land(TrueLogicalValue)));
  EXPECT_TRUE(isTrue(zero.lor(TrueLogicalValue)));
  EXPECT_TRUE(isTrue(five.asLogicalValue(in)));
  EXPECT_TRUE(isFalse(zero.asLogicalValue(in)));
}

// Reads the number at the front and ignores what follows; text without one gives 0. An x after a
// digit switches to hexadecimal and drops what came before, so "9x10" is 0x10 = 16. Hexadecimal
// may fill all 32 bits, which makes 0xffffffff come out as -1.
TEST_F(IntValueTest, ReadingText) {
  struct Case {
    char const* text;
    int32_t value;
  } cases[] = {{"0x1F", 31}, {"12abc", 12}, {"9x10", 16}, {"-42", -42}, {"", 0},
               {"+7", 7},    {"0xffffffff", -1}, {"abc", 0}};
  for (Case const& c : cases) EXPECT_EQ(IntValue(c.text).value, c.value) << c.text;
  EXPECT_EQ(IntValue((char const*)nullptr).value, 0);
  // The 64-bit reader skips ahead to the first digit, where the 32-bit one gives 0 for leading
  // letters. The skip takes a minus sign with it, so "x-45" is 45.
  EXPECT_EQ(BigIntValue("abc123", VF_DEFAULT).value, 123);
  EXPECT_EQ(BigIntValue("x-45", VF_DEFAULT).value, 45);
}

TEST_F(IntValueTest, TextForms) {
  IntValue x(255);
  EXPECT_EQ(x.asString(nullptr, nullptr), "255");
  // A given format is applied in printf style: 255 is ff, padded with zeros to four places. A null
  // format gives the default decimal form.
  EXPECT_EQ(x.asString("%04x", nullptr), "00ff");
  // The cast must come before the shift, since shifting a 32-bit 1 by 32 is undefined.
  BigIntValue big((int64_t)1 << 32);
  EXPECT_EQ(big.asString(nullptr, nullptr), "4294967296");
  CharValue ch('z');
  EXPECT_EQ(ch.asString(nullptr, nullptr), "z");
  ch.print();
  EXPECT_EQ(output(), "z");
  EXPECT_STREQ(x.getTypePrefix(), "#>i");
  EXPECT_STREQ(x.getDefName(), "i_out");
  EXPECT_STREQ(x.getDefFileName(), "integer");
}

// A real operand does not turn the result into a real here, as it does for a plain integer; the
// subtraction is refused with a message.
TEST_F(IntValueTest, CharacterMinusOtherTypes) {
  CharValue a('a');
  RealValue r(1.0);
  EXPECT_EQ(a.sub(&r), nullptr);
  EXPECT_EQ(output(), " Error> Invalid type of arg\n");
}

// 64-bit results that do not fit report "integer overflow" and give none.
TEST_F(IntValueTest, BigArithmeticOverflowIsReported) {
  BigIntValue max(INT64_MAX), min(INT64_MIN);
  IntValue one(1), minusOne(-1);
  EXPECT_EQ(max.add(&one), nullptr);
  EXPECT_EQ(min.sub(&one), nullptr);
  // INT64_MIN / -1 would be 2^63. The division must be caught before it is carried out, as it is
  // undefined in C++ and traps on some processors.
  EXPECT_EQ(min.div(&minusOne), nullptr);
  EXPECT_EQ(min.mul(&minusOne), nullptr);
  EXPECT_EQ(min.neg(), nullptr);
  std::string once = " Error> integer overflow\n";
  // Five refused operations, five messages: each reports exactly once.
  EXPECT_EQ(output(), once + once + once + once + once);
  IntValue intMin(INT_MIN);
  BigIntValue bigMinusOne(-1);
  // The same division from the 32-bit minimum fits, because a big divisor makes the result 64 bits
  // wide.
  Value* r = intMin.div(&bigMinusOne);
  EXPECT_EQ(bigOf(r), 2147483648LL);
  r->release();
}

TEST_F(IntValueTest, CountValue) {
  NofIntValue nof;
  EXPECT_EQ(nof.value, 2147483647);
  EXPECT_EQ(nof.subtype, ST_NOFINT);
  IntValue three(3);
  Value* r = nof.add(&three);
  // The stored maximum takes no part in the sum: 3 | 0x40000000 is 1073741827. Subtraction below
  // gives a plain -3 in the same way.
  EXPECT_EQ(intOf(r), 3 | 0x40000000);
  EXPECT_EQ(r->subtype, ST_NOFINT);  // the count plus 3 is still end-relative
  r->release();
  r = nof.sub(&three);
  EXPECT_EQ(intOf(r), -3);
  r->release();
  r = nof.makeCopy();
  // The copy is an ordinary integer and no longer carries the count's subtype.
  EXPECT_EQ(r->subtype, 0);
  r->release();
}

TEST_F(IntValueTest, CopiesAndConversions) {
  CharValue ch('q');
  Value* c = ch.makeCopy();
  EXPECT_EQ(c->subtype, ST_CHAR);
  EXPECT_EQ(intOf(c), 'q');
  c->release();
  Value* i = ch.asIntValue(in);
  EXPECT_EQ(i->subtype, 0);
  i->release();

  BigIntValue big(-5);
  Value* r = big.asRealValue(in);
  EXPECT_DOUBLE_EQ(realOf(r), -5.0);
  r->release();
  r = big.asIntValue(in);
  // Conversion to an integer keeps the 64-bit width; it does not cut the number down to 32 bits.
  EXPECT_EQ(r->subtype, ST_BIGINT);
  r->release();
  IntValue x(3);
  r = x.asLarrayValue(in);
  EXPECT_EQ(r->type, '0');
  EXPECT_EQ(r->getType(0), 'L');
  r->release();
}

TEST_F(IntValueTest, FastIntegersReturnToTheirPool) {
  IntValue x(12);
  Value* fast = x.makeFastCopy(in);
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(intOf(fast), 12);
  EXPECT_EQ(static_cast<FastIntValue*>(fast)->interpreter, in);
  // Copied while the first is still alive, so it needs a block of its own and must carry the same
  // interpreter.
  Value* copy = fast->makeCopy();
  EXPECT_EQ(static_cast<FastIntValue*>(copy)->interpreter, in);
  // Kept for comparing addresses only; the value behind it is gone after the release.
  void* first = fast;
  fast->release();
  Value* again = x.makeFastCopy(in);
  EXPECT_EQ(static_cast<void*>(again), first);  // the block given back is the next handed out
  again->release();
  // Released last on purpose: had its block gone back before makeFastCopy ran again, that block
  // could have been handed out instead of the first.
  copy->release();
}

// The inline destruction of a fast integer still tells the destruction
// hook once, at the last release, and releases the attribute list.
TEST_F(IntValueTest, FastIntegerDestructionIsSeenOnceAndDropsItsAttributes) {
  // The hook is a lambda without captures, so what it writes has to be static. Statics outlive the
  // test, hence the reset for repeated runs.
  static int seen;
  static Value* last;
  seen = 0;
  last = nullptr;
  // The hook is global and would go on counting in later tests if it were not restored. An ASSERT
  // before the restore would leave the test with it still set, so only EXPECT is used in between.
  auto saved = valueDestroyedHook;
  valueDestroyedHook = [](Value* v) {
    ++seen;
    last = v;
  };
  Value* att = (new IntValue(7))->incRef();
  Value* fast = (new (in) FastIntValue(in, 1000))->incRef();
  // The list holds its own reference, which makes two. Destroying the fast integer must give that
  // one back and leave the test's own.
  fast->attlist = att->incRef();
  // With two references the first release only lowers the count; the hook must stay quiet until
  // the second.
  fast->incRef();
  fast->release();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(att->refcount, 2);
  fast->release();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(last, fast);
  EXPECT_EQ(att->refcount, 1);
  (new (in) FastIntValue(in, 1001))->release();  // never held: 0 -> -1
  EXPECT_EQ(seen, 2);
  valueDestroyedHook = saved;
  att->release();
}

TEST_F(IntValueTest, Packets) {
  // Room for the largest packet here, the 12 bytes of a 64-bit value. A plain integer uses 8 and a
  // character 5, and readClassPart returns the bytes it used, not the size it was offered.
  char b[12];
  IntValue five(5);
  EXPECT_EQ(five.get_packet_size(), 8);
  five.get_as_packet(b);
  unsigned char const want[] = {0x69, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(memcmp(b, want, 8), 0);
  IntValue back(0);
  EXPECT_EQ(readClassPart(back, b, sizeof b), 8);
  EXPECT_EQ(back.value, 5);

  // The low 32 bits of this number are all zero, so a packet that carried only half of it would be
  // noticed.
  BigIntValue big((int64_t)1 << 32);
  big.get_as_packet(b);
  unsigned char const wantBig[] = {0x69, 0, 0x65, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(memcmp(b, wantBig, 12), 0);

  // Above 127, so reading it back through a signed byte would give -56.
  CharValue ch(200);
  EXPECT_EQ(ch.get_packet_size(), 5);
  ch.get_as_packet(b);
  CharValue chBack(0);
  EXPECT_EQ(readClassPart(chBack, b, sizeof b), 5);
  EXPECT_EQ(chBack.value, 200);
}

namespace {

// A function value that gives its results in turn, then nothing.
struct Counter : Value {
  int calls = 0;
  int results;
  explicit Counter(int results) : Value('f', VF_DEFAULT), results(results) {}
  // Ignores its arguments. With results = 5 the calls return 1 to 5 and the sixth returns null;
  // with 0 the first call already does.
  Value* run(int, Value**, Interpreter*) override {
    ++calls;
    return calls <= results ? new IntValue(calls) : nullptr;
  }
};

}  // namespace

TEST_F(IntValueTest, ForEachRunsTheFunction) {
  IntValue negative(-1);
  Counter* f = hold(new Counter(5));
  EXPECT_EQ(negative.ForEach(f, in), nullptr);
  EXPECT_EQ(output(), " Error> Unable to make negative number of iterations\n");
  // The negative count is refused before the function is called at all.
  EXPECT_EQ(f->calls, 0);
  Counter* silent = hold(new Counter(0));
  IntValue three(3);
  EXPECT_EQ(three.ForEach(silent, in), nullptr);  // no first result
  // Three rounds were asked for, but a null result ends the loop after the first call.
  EXPECT_EQ(silent->calls, 1);
  f->release();
  silent->release();
}

// Every pair of boundary values against exact 64-bit arithmetic;
// the sanitizers watch that no step overflows a signed integer.
TEST_F(IntValueTest, BoundaryPairsAreExact) {
  // Values around the 32-bit limits, zero and the shift counts 31 to 33.
  const int32_t values[] = {INT_MIN, INT_MIN + 1, -65536, -2, -1, 0, 1, 2, 31, 32, 33, 65536,
                            INT_MAX - 1, INT_MAX};
  for (int32_t a : values) {
    for (int32_t b : values) {
      IntValue x(a), y(b);
      // Sums, differences, products and quotients are exact: an integer
      // while they fit 32 bits, else a big.
      struct {
        Value* (Value::*op)(Value*);
        // Computed in 64 bits by casting a first. The largest case, INT_MIN * INT_MIN = 2^62,
        // still fits.
        int64_t exact;
        // Set for a zero divisor, where the operator returns null and r could not be read. The
        // table is built before the flag is looked at, so the quotient needs its own guard.
        bool skip;
      } exact[] = {{&Value::add, (int64_t)a + b, false},
                   {&Value::sub, (int64_t)a - b, false},
                   {&Value::mul, (int64_t)a * b, false},
                   {&Value::div, b ? (int64_t)a / b : 0, b == 0}};
      for (auto const& e : exact) {
        if (e.skip) continue;
        Value* r = (x.*e.op)(&y);
        if (e.exact >= INT_MIN && e.exact <= INT_MAX) {
          EXPECT_EQ(r->subtype, 0) << a << " " << b;
          EXPECT_EQ(intOf(r), (int32_t)e.exact) << a << " " << b;
        } else {
          EXPECT_EQ(r->subtype, ST_BIGINT) << a << " " << b;
          EXPECT_EQ(bigOf(r), e.exact) << a << " " << b;
        }
        r->release();
      }
      // Shifts are exact in 64 bits; a negative count or a left shift
      // past 64 bits has no result.
      __int128 left = b >= 0 && b < 64 ? (__int128)a * ((__int128)1 << b) : (a == 0 ? 0 : INT64_MAX + (__int128)1);
      // The exact shift needs 128 bits, as INT_MIN << 63 is -2^94. For counts outside 0 to 63 a
      // nonzero a is given INT64_MAX + 1, which fails the range test, while a zero stays 0 and
      // fits. The sign of b is tested again because zero shifted by a negative count has no result
      // either.
      bool leftFits = b >= 0 && left >= INT64_MIN && left <= INT64_MAX;
      Value* r = x.shift_left(&y);
      EXPECT_EQ(r != nullptr, leftFits) << a << " << " << b;
      if (r) {
        EXPECT_EQ(int64Of(r), (int64_t)left) << a << " << " << b;
      }
      releaseValue(r);
      r = x.shift_right(&y);
      EXPECT_EQ(r != nullptr, b >= 0) << a << " >> " << b;
      if (r) {
        // C++ does not define a 32-bit shift by 32 or more, so the expectation stops at 31, where
        // only the sign is left: INT_MIN gives -1.
        EXPECT_EQ(intOf(r), a >> (b < 31 ? b : 31)) << a << " >> " << b;
      }
      releaseValue(r);
      // Discards the messages of refused shifts so they do not pile up over the pairs.
      output();
      BigIntValue big(a);
      r = big.mul(&y);
      // A big operand keeps even a small product big, and no product here exceeds 2^62, so r is
      // not null.
      EXPECT_EQ(bigOf(r), (int64_t)a * b);
      r->release();
    }
  }
}
