/*
 * Checks real values: comparison, arithmetic, conversion to integers and logicals, text, copies
 * and packets. Most tests run a table of inputs or call the methods directly on stack objects,
 * releasing just the results they get back. Two kinds of refusal recur: a null result with no
 * message, where the operand's type is not handled, and a null result with an error text, as for
 * division by zero or integer overflow.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/values/value_fixture.h"

using RealValueTest = ValueTest;

TEST_F(RealValueTest, EqualityTolerance) {
  // The tolerance is a fixed distance, not a relative one. 0.1 + 0.2 misses 0.3 by about 5.5e-17
  // and passes, while 3e-15 is too far. Near 1e20 neighbouring doubles are 16384 apart, so even
  // adjacent ones differ.
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {{0.1 + 0.2, 0.3, true},     {1e20, 1e20 + 16384, false}, {1e-16, 0.0, true},
               {1.0, 1.0 + 3e-15, false},  {-0.0, 0.0, true},
               {std::numeric_limits<double>::quiet_NaN(), 1.0, false}};
  for (auto const& c : cases) {
    RealValue a(c.a), b(c.b);
    Value* r = a.eq(&b);
    EXPECT_EQ(isTrue(r), c.equal) << c.a << " " << c.b;
  }
  RealValue one(1.0);
  IntValue i1(1);
  EXPECT_TRUE(isTrue(one.eq(&i1)));
  Value untyped(VF_DEFAULT);
  // No answer at all, which is different from false.
  EXPECT_EQ(one.eq(&untyped), nullptr);
}

TEST_F(RealValueTest, OrderAndWeights) {
  RealValue a(1.5);
  IntValue two(2);
  EXPECT_TRUE(isTrue(a.ls(&two)));
  EXPECT_TRUE(isFalse(a.gt(&two)));
  Value untyped(VF_DEFAULT);
  EXPECT_EQ(a.ls(&untyped), nullptr);
  // By number 1.5 is not below 1, so a true result here shows that the type weights decide and not
  // the values.
  LogicalValue yes(1, 1);  // weight 4 above real's 3
  EXPECT_TRUE(isTrue(a.ls(&yes)));
  EXPECT_TRUE(isFalse(a.gt(&yes)));
}

TEST_F(RealValueTest, Arithmetic) {
  RealValue x(6.0);
  IntValue two(2);
  RealValue half(0.5);
  // Each operation returns a new value and leaves x at 6.0, so the expected results below do not
  // build on each other.
  Value* r = x.add(&two);
  EXPECT_DOUBLE_EQ(realOf(r), 8.0);
  r->release();
  r = x.sub(&half);
  EXPECT_DOUBLE_EQ(realOf(r), 5.5);
  r->release();
  r = x.mul(&two);
  EXPECT_DOUBLE_EQ(realOf(r), 12.0);
  r->release();
  r = x.div(&two);
  EXPECT_DOUBLE_EQ(realOf(r), 3.0);
  r->release();
  r = x.power(&two);
  EXPECT_DOUBLE_EQ(realOf(r), 36.0);
  r->release();
  r = x.neg();
  EXPECT_DOUBLE_EQ(realOf(r), -6.0);
  r->release();
  // Using only the low 32 bits would add 3 and give 9; the whole operand gives 6 + 4294967299.
  BigIntValue big(((int64_t)1 << 32) + 3);  // a big operand counts whole
  r = x.add(&big);
  EXPECT_DOUBLE_EQ(realOf(r), 4294967305.0);
  r->release();
  r = x.div(&big);
  EXPECT_GT(realOf(r), 0.0);
  r->release();
  LogicalValue yes(1, 1);
  // A real refuses a logical operand with a null result and leaves the caller to try another
  // route.
  EXPECT_EQ(x.add(&yes), nullptr);
}

TEST_F(RealValueTest, DivisionByZero) {
  RealValue one(1.0);
  IntValue zero(0);
  // Negative zero compares equal to zero, so it has to be caught as a zero divisor too.
  RealValue negZero(-0.0);
  EXPECT_EQ(one.div(&zero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
  EXPECT_EQ(one.div(&negZero), nullptr);
  EXPECT_EQ(output(), " Error> Division by zero\n");
  // The in-place form words its message with a small "d", and a failure must leave the value as it
  // was.
  EXPECT_EQ(one.divAssign(&zero, in), nullptr);
  EXPECT_EQ(output(), " Error> division by zero\n");
  EXPECT_EQ(one.value, 1.0);
  // Not-a-number is not equal to zero, so the division goes ahead and the result is not-a-number.
  RealValue nan(std::numeric_limits<double>::quiet_NaN());
  Value* r = one.div(&nan);
  EXPECT_TRUE(std::isnan(realOf(r)));
  r->release();
}

TEST_F(RealValueTest, InPlace) {
  RealValue x(1.0);
  IntValue two(2);
  // A null operand changes nothing and still returns the value itself.
  EXPECT_EQ(x.addAssign(nullptr, in), &x);
  EXPECT_EQ(x.value, 1.0);
  // The value runs 1 + 2 = 3, 3 - 2 = 1, 1 * 2 = 2, 2 / 2 = 1, and inc brings it to 2.
  EXPECT_EQ(x.addAssign(&two, in), &x);
  EXPECT_EQ(x.subAssign(&two, in), &x);
  EXPECT_EQ(x.mulAssign(&two, in), &x);
  EXPECT_EQ(x.divAssign(&two, in), &x);
  EXPECT_EQ(x.inc(in), &x);
  EXPECT_DOUBLE_EQ(x.value, 2.0);
  LogicalValue yes(1, 1);
  EXPECT_EQ(x.mulAssign(&yes, in), nullptr);
}

// Halves go up, computed exactly (no rounding of x + 0.5 first); past 32
// bits the integer is a big one; past 64 bits (and for infinities and
// not-a-number) "integer overflow" and no value.
TEST_F(RealValueTest, RoundingToIntegers) {
  // The cases sit where floor(x + 0.5) goes wrong. 0.49999999999999994 + 0.5 rounds to 1.0
  // although the answer is 0, and 4503599627370497 + 0.5 rounds to an even neighbour one too high.
  // Halves go up and not away from zero, so -2.5 gives -2. The largest double below 2 to the 63rd,
  // 9223372036854774784, fits; 2 to the 63rd itself does not.
  struct Case {
    double x;
    bool fits;
    // Not used when fits is false.
    int64_t want;
  } cases[] = {{2.5, true, 3},
               {-2.5, true, -2},
               {-0.5, true, 0},
               {0.49, true, 0},
               {0.5, true, 1},
               {-1.5, true, -1},
               {0.49999999999999994, true, 0},
               {-0.49999999999999994, true, 0},
               {0.5000000000000001, true, 1},
               {1e-300, true, 0},
               {-1e-300, true, 0},
               {4503599627370497.0, true, 4503599627370497LL},
               {-4503599627370497.0, true, -4503599627370497LL},
               {4503599627370495.5, true, 4503599627370496LL},
               {-4503599627370495.5, true, -4503599627370495LL},
               {9007199254740991.0, true, 9007199254740991LL},
               {-9007199254740991.0, true, -9007199254740991LL},
               {2147483647.4999998, true, 2147483647},
               {9223372036854774784.0, true, 9223372036854774784LL},
               {-9223372036854775808.0, true, INT64_MIN},
               {9223372036854775808.0, false, 0},
               {2147483646.5, true, 2147483647},
               {2147483647.5, true, 2147483648LL},
               {-2147483648.5, true, -2147483648LL},
               {-2147483649.0, true, -2147483649LL},
               {1e12, true, 1000000000000LL},
               {-9.2e18, true, -9200000000000000000LL},
               {9.3e18, false, 0},
               {1e300, false, 0},
               {-1e300, false, 0},
               {HUGE_VAL, false, 0},
               {std::nan(""), false, 0}};
  for (auto const& c : cases) {
    RealValue v(c.x);
    // The three conversions run before the output is looked at, so their messages arrive joined
    // together.
    Value* r = v.asIntValue(in);
    Value* b = v.asBigIntValue(in);
    Value* a = v.asIarrayValue(in);
    // Decided by the rounded result, not the input: 2147483647.5 rounds to 2147483648 and is no
    // longer small, while -2147483648.5 rounds up to the lowest 32-bit integer and still is.
    bool small = c.fits && c.want >= INT32_MIN && c.want <= INT32_MAX;
    if (!c.fits) {
      EXPECT_EQ(r, nullptr) << c.x;
      EXPECT_EQ(b, nullptr) << c.x;
      EXPECT_EQ(a, nullptr) << c.x;
      std::string once = " Error> integer overflow\n";
      EXPECT_EQ(output(), once + once + once) << c.x;
    } else {
      ASSERT_NE(r, nullptr) << c.x;
      ASSERT_NE(b, nullptr) << c.x;
      EXPECT_EQ(r->subtype, small ? 0 : ST_BIGINT) << c.x;
      EXPECT_EQ(small ? intOf(r) : bigOf(r), c.want) << c.x;
      // Asking for a big integer gives one even for a small number such as 3.
      EXPECT_EQ(b->subtype, ST_BIGINT) << c.x;
      EXPECT_EQ(bigOf(b), c.want) << c.x;
      EXPECT_EQ(a != nullptr, small) << c.x;  // an integer array holds 32 bits
      // For a number past 32 bits only the array conversion complains, hence one message and not
      // three.
      EXPECT_EQ(output(), small ? "" : " Error> integer overflow\n") << c.x;
    }
    if (r) r->release();
    if (b) b->release();
    if (a) a->release();
  }
}

// Truncation toward zero into 32 bits: the ends of the range are kept, a
// real past them (or not-a-number) does not fit.
TEST_F(RealValueTest, TruncatingToInt32) {
  // The fraction is dropped before the range is checked, so 2147483647.9 fits as 2147483647 while
  // 2147483648.0 does not.
  struct Case {
    double x;
    bool fits;
    int32_t want;
  } cases[] = {{2.9, true, 2},
               {-2.9, true, -2},
               {2147483647.9, true, INT32_MAX},
               {-2147483648.9, true, INT32_MIN},
               {2147483648.0, false, 0},
               {-2147483649.0, false, 0},
               {5e9, false, 0},
               {-HUGE_VAL, false, 0},
               {std::nan(""), false, 0}};
  for (auto const& c : cases) {
    // The 7 is a marker: on failure the output argument must keep its earlier content.
    int32_t n = 7;
    EXPECT_EQ(truncatesToInt32(c.x, n), c.fits) << c.x;
    EXPECT_EQ(n, c.fits ? c.want : 7) << c.x;
  }
}

TEST_F(RealValueTest, TextForms) {
  // A format is used only if it asks for exactly one real; otherwise the default six decimals
  // apply. "%d" and "%s" would misread a double, and "%f%f" would want a second argument. Plain
  // text around the conversion, as in "x=%e", is kept.
  struct Case {
    double x;
    char const* format;
    char const* want;
  } cases[] = {{1.5, nullptr, "1.500000"}, {1.5, "", "1.500000"}, {1.5, "%.2f", "1.50"},
               {1.5, "%g", "1.5"},         {1.5, "%d", "1.500000"}, {1.5, "%s", "1.500000"},
               {1.5, "x=%e", "x=1.500000e+00"}, {1.5, "%f%f", "1.500000"}};
  for (auto const& c : cases) {
    RealValue v(c.x);
    EXPECT_STREQ(v.asString(c.format, nullptr).c_str(), c.want) << (c.format ? c.format : "(none)");
  }
  RealValue v(1.0);
  EXPECT_STREQ(v.getTypePrefix(), "#>r");
  EXPECT_STREQ(v.getDefName(), "r_out");
  EXPECT_STREQ(v.getDefFileName(), "real");
}

TEST_F(RealValueTest, ReadingText) {
  // A hexadecimal number stops at the point, so "0x10.5" is 16. Text after a valid number is
  // ignored, and text with no number at its start reads as 0.
  struct Case {
    char const* text;
    double want;
  } cases[] = {{"0x10.5", 16.0}, {"2.5e1xyz", 25.0}, {"", 0.0}, {"abc", 0.0}, {"-1.25", -1.25}};
  for (auto const& c : cases) EXPECT_DOUBLE_EQ(RealValue(c.text).value, c.want) << c.text;
  EXPECT_DOUBLE_EQ(RealValue((char const*)nullptr).value, 0.0);
}

TEST_F(RealValueTest, LogicalForm) {
  // Only zero is false. 0.1 must not be cut to an integer first, and not-a-number counts as true
  // because it is not equal to zero.
  RealValue zero(0.0), x(0.1), nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(isFalse(zero.asLogicalValue(in)));
  EXPECT_TRUE(isTrue(x.asLogicalValue(in)));
  EXPECT_TRUE(isTrue(nan.asLogicalValue(in)));
}

TEST_F(RealValueTest, CopiesAndFastValues) {
  RealValue x(2.5);
  // A fast copy remembers the interpreter it was made with, and copying it passes that on. Its
  // empty form starts at 0.0 and does not take over the 2.5.
  Value* fast = x.makeFastCopy(in);
  EXPECT_EQ(static_cast<FastRealValue*>(fast)->interpreter, in);
  EXPECT_DOUBLE_EQ(realOf(fast), 2.5);
  Value* copy = fast->makeCopy();
  EXPECT_EQ(static_cast<FastRealValue*>(copy)->interpreter, in);
  Value* empty = fast->makeEmpty();
  EXPECT_DOUBLE_EQ(realOf(empty), 0.0);
  empty->release();
  copy->release();
  fast->release();
  Value* plain = x.makeCopy();
  EXPECT_DOUBLE_EQ(realOf(plain), 2.5);
  plain->release();
}

TEST_F(RealValueTest, Packet) {
  RealValue x(1.5);
  char b[12];
  EXPECT_EQ(x.get_packet_size(), 12);
  x.get_as_packet(b);
  // Four header bytes, with 0x72 for 'r', then the eight bytes of the double, low byte first: 1.5
  // is 0x3ff8000000000000.
  unsigned char const want[] = {0x72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
  EXPECT_EQ(memcmp(b, want, 12), 0);
  // Starts at 0.0, so the 1.5 checked below must have come from the packet.
  RealValue back(0.0);
  EXPECT_EQ(readClassPart(back, b, sizeof b), 12);
  EXPECT_EQ(back.value, 1.5);
}
