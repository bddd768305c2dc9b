/*
 * Checks the big integers InfInt and InfUInt against a table of expected results and against
 * hand-picked edge cases. The table test builds its operands straight from hexadecimal digits,
 * applies the operator named on each line and compares the result as hexadecimal and as decimal
 * text. The remaining integer tests cover carries, borrows, the sign of zero, text forms, shift
 * and divisor limits and the sharing of storage between copies. A last test fixes what BigNumValue
 * answers, such as null for a copy, a sum or a comparison.
 */
#include "numerics/infint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A number from signed hexadecimal text, digit by digit (no arithmetic).
InfInt fromHex(const std::string& text) {
  bool neg = text[0] == '-';
  std::string hex = neg ? text.substr(1) : text;
  std::vector<uint32_t> digits;
  // Takes four hex characters at a time from the right, so the digits are base 65536 with the
  // lowest first: "12345" gives 0x2345, then 1. The test against 4 keeps the unsigned position
  // from wrapping below zero.
  for (size_t end = hex.size(); end > 0; end = end > 4 ? end - 4 : 0) {
    size_t begin = end > 4 ? end - 4 : 0;
    digits.push_back(uint32_t(std::stoul(hex.substr(begin, end - begin), nullptr, 16)));
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  InfUInt m;
  m.assign(digits);
  return InfInt(m, neg);
}

std::string hexText(const InfInt& n) {
  std::vector<uint32_t> d = n.magnitude.items();
  std::string s = n.negative ? "-" : "";
  char buf[8];
  // Zero has no digits and prints without a sign, whatever the flag says.
  if (d.empty()) return "0";
  for (size_t k = d.size(); k-- > 0;) {
    // Digits below the top one are padded to four characters; without that, {5, 1} would print as
    // 15 instead of 10005.
    snprintf(buf, sizeof buf, k + 1 == d.size() ? "%x" : "%04x", d[k]);
    s += buf;
  }
  return s;
}

}  // namespace

TEST(InfIntTest, MatchesPythonIntegers) {
  char const* dir = std::getenv("KIV_TEST_DATA");
  // If the file can't be opened the loop runs zero times, and the count check at the end fails the
  // test.
  std::ifstream in(std::string(dir ? dir : "data") + "/infint.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string op, a, b, r, dec;
    f >> op >> a >> b >> r >> dec;
    InfInt x = fromHex(a), y = fromHex(b);
    // A shift takes a plain count, so b is parsed again as a hexadecimal machine integer.
    uint32_t s = (op == "shl" || op == "shr") ? uint32_t(std::stoul(b, nullptr, 16)) : 0;
    if (op == "cmp") {
      int c = x.compareWith(y);
      EXPECT_EQ(std::to_string(c), dec) << line;
      EXPECT_EQ(x < y, c < 0) << line;
      EXPECT_EQ(x == y, c == 0) << line;
      EXPECT_EQ(x >= y, c >= 0) << line;
      ++cases;
      continue;
    }
    if (op == "add") x += y;
    else if (op == "sub") x -= y;
    else if (op == "mul") x *= y;
    else if (op == "and") x &= y;
    else if (op == "or") x |= y;
    else if (op == "shl") x <<= s;
    else if (op == "shr") x >>= s;
    EXPECT_EQ(hexText(x), r) << line;
    EXPECT_EQ(std::string(x.toDecimalString().c_str()), dec) << line;
    // The top digit must not be zero, or equal numbers could have digit lists of different length.
    if (x.magnitude.nofDigits() > 0) {
      EXPECT_NE(x.magnitude.items().back(), 0u) << line;
    }
    ++cases;
  }
  EXPECT_GT(cases, 4000);
}

TEST(InfIntTest, CarriesBorrowsAndZero) {
  InfUInt n(65535);
  // 65535 is the largest single digit, so the increment carries into a new digit and the decrement
  // must drop it again.
  ++n;
  EXPECT_EQ(n.items(), (std::vector<uint32_t>{0, 1}));
  --n;
  EXPECT_EQ(n.items(), (std::vector<uint32_t>{65535}));
  InfUInt zero;
  // Decrementing zero leaves zero, while subtracting a larger number throws.
  --zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_THROW(InfUInt(0) -= InfUInt(1), EInfIntRTError);
  EXPECT_THROW(InfUInt(65536) -= InfUInt(65537), EInfIntRTError);
  InfInt s(-7);
  s += InfInt(7);
  EXPECT_TRUE(s.isZero());
  EXPECT_FALSE(s.negative);
  InfInt t(5);
  t -= InfInt(8);
  EXPECT_EQ(t.toDecimalString(), KivString("-3"));
  InfInt z(0);
  z.changeSign();
  EXPECT_FALSE(z.negative);
}

TEST(InfIntTest, Texts) {
  EXPECT_EQ(InfUInt(74565).toString(" "), KivString("[0x.1 2345]"));
  // Inner digits are not padded here: 65541 is the digits 1 and 5, which the separator keeps
  // apart.
  EXPECT_EQ(InfUInt(65536 + 5).toString(" "), KivString("[0x.1 5]"));
  EXPECT_EQ(InfUInt(65536).toString("."), KivString("[0x.1.0]"));
  EXPECT_EQ(InfUInt(0xABCD).toString(" "), KivString("[0x.ABCD]"));
  EXPECT_EQ(InfUInt(0).toString(" "), KivString("[0x.]"));
  EXPECT_EQ(InfInt(-65536).toDecimalString(), KivString("-65536"));
  EXPECT_EQ(InfInt(-65536).toString(" "), KivString("-[0x.1 0]"));
  EXPECT_EQ(InfInt(0).toDecimalString(), KivString("0"));
  InfInt inf(-1);
  inf.infinity = true;
  EXPECT_EQ(inf.toDecimalString(), KivString("-INF"));
  // Decimal digits inside the number keep their zeros.
  InfUInt big(1);
  big <<= 64;
  EXPECT_EQ(big.toDecimalString(), KivString("18446744073709551616"));
  // The lowest digit comes first: 2^64 is 16^16, hence sixteen zeros and then a one.
  EXPECT_EQ(big.changeBase(16), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(InfIntTest, ShiftsAndLimits) {
  InfInt one(1);
  one <<= 100;
  one >>= 100;
  EXPECT_EQ(one.toDecimalString(), KivString("1"));
  InfInt five(5);
  five >>= 40;
  EXPECT_TRUE(five.isZero());
  InfInt m(-5);
  // The shift works on the magnitude, 5 >> 1 = 2, so the result is -2 and not the -3 of rounding
  // down.
  m >>= 1;
  EXPECT_EQ(m.toDecimalString(), KivString("-2"));
  InfInt big(1);
  big <<= INFINT_MAX_BITS - 1;
  EXPECT_EQ(big.magnitude.bitLength(), INFINT_MAX_BITS);
  EXPECT_THROW(big <<= 1, EInfIntRTError);
  int rem;
  InfUInt n(100);
  EXPECT_THROW(n.div(0, rem), EInfIntRTError);
  EXPECT_THROW(n.div(INFINT_MAX_DIVISOR + 1, rem), EInfIntRTError);
  // The quotient replaces n, so 100 divided by a larger divisor leaves n zero and the remainder
  // 100.
  n.div(INFINT_MAX_DIVISOR, rem);
  EXPECT_EQ(rem, 100);
  EXPECT_TRUE(n.isZero());
}

TEST(InfIntTest, CopiesShareUntilChanged) {
  InfUInt a(70000);
  InfUInt b(a);
  EXPECT_EQ(a.digits.storage(), b.digits.storage());
  // Changing b must first detach it from the shared storage, or a would become 70001 too.
  b += InfUInt(1);
  EXPECT_EQ(a.toDecimalString(), KivString("70000"));
  EXPECT_EQ(b.toDecimalString(), KivString("70001"));
}

TEST(BigNumValueTest, EveryOperationIsEmpty) {
  BigNumValue v(5, char(4));
  EXPECT_EQ(v.type, 'n');
  EXPECT_EQ(v.count, 5);
  EXPECT_EQ(v.makeCopy(), nullptr);
  EXPECT_EQ(v.add(&v), nullptr);
  EXPECT_EQ(v.eq(&v), nullptr);
  EXPECT_EQ(v.get_packet_size(), 0);
  EXPECT_EQ(v.isBinWritable(), 1);
  BigNumValue w(7LL, VF_DEFAULT);
  EXPECT_EQ(w.buffer, nullptr);
}
