/*
 * Tests a printf engine that makes its own decimal digits, from single directives up to the
 * commands that print, store or write the result. The directive tests call format(), which puts
 * the format string in front of the values, runs precPrintf and gives back the text or "<fail>".
 * Messages gather separately and output() hands over those written since its last call, so a test
 * that provokes one drains it before the next check. The digit tests compare with exact expansions
 * from the C library, allowing for ties, which the engine rounds up. The command tests look at the
 * s_out variable and at files in a temporary directory.
 */
#include "io/kivprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "objects/kivobjects.h"
#include "tests/io/io_fixture.h"

namespace {

// Compared as a whole, so the double space is part of the expected message.
char const* const BadArguments = " Error> wrong argument(s) in  printf command";

}  // namespace

class PrintfTest : public IoTest {
 protected:
  // The engine's text for a format and its values; "<fail>" when it fails.
  std::string format(char const* fmt, std::vector<Value*> values) {
    std::vector<Value*> args;
    // The format travels as the first argument, so the count passed on is one more than the number
    // of values.
    args.push_back(S(fmt));
    args.insert(args.end(), values.begin(), values.end());
    // The starting text is a marker: a call that fails must leave the output string as it was.
    KivString out("untouched");
    if (!precPrintf(static_cast<int>(args.size()), args.data(), in, out, 0)) {
      EXPECT_EQ(std::string(out.c_str()), "untouched");
      return "<fail>";
    }
    // The length is passed along because the result may hold a zero byte, as %c of an empty string
    // does; c_str() alone would end there.
    return std::string(out.c_str(), static_cast<size_t>(out.length()));
  }

  std::string readFile(char const* name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Looks the variable up afresh on each call, so it sees what the last command stored; null means
  // that no s_out exists yet.
  Value* sOut() {
    Value* var = shell->rootList->getVariable("s_out", in);
    return var ? var->getValue(in) : nullptr;
  }
};

// Some results differ from C. %u and %x write the magnitude, so -5 gives 5 and -255 gives ff,
// while %o writes the 64-bit two's complement, so -8 gives 22 octal digits. As in C, a precision
// switches zero padding off: %08.3d of 7 is 007 padded with blanks.
TEST_F(PrintfTest, IntegerDirectives) {
  struct Case {
    char const* fmt;
    int64_t value;
    bool big;
    char const* want;
  } cases[] = {
      {"%d", 42, false, "42"},
      {"%5d", 42, false, "   42"},
      {"%-6d|", -12, false, "-12   |"},
      {"%6d", -12, false, "   -12"},
      {"%+d", 5, false, "+5"},
      {"% d", 5, false, " 5"},
      {"%+ d", 5, false, "+5"},
      {"% +d", 5, false, "+5"},
      {"%05d", -42, false, "-0042"},
      {"%-05d|", 42, false, "42   |"},
      {"%.3d", 7, false, "007"},
      {"%.3d", -7, false, "-007"},
      {"%08.3d", 7, false, "     007"},
      {"%.0d|", 0, false, "|"},
      {"%i", -3, false, "-3"},
      {"%u", -5, false, "5"},
      {"%x", -255, false, "ff"},
      {"%#x", 255, false, "0xff"},
      {"%#X", 255, false, "0XFF"},
      {"%#x", 0, false, "0"},
      {"%#08x", 255, false, "0x0000ff"},
      {"%o", 8, false, "10"},
      {"%#o", 8, false, "010"},
      {"%#.0o", 0, false, "0"},
      {"%o", -8, false, "1777777777777777777770"},
      {"%O", 8, false, "10"},
      {"%d", -2147483647 - 1, false, "-2147483648"},
      {"%d", 5000000000LL, true, "5000000000"},
      {"%d", INT64_MIN, true, "-9223372036854775808"},
      {"%x", -1, true, "1"},
      {"%o", -1, true, "1777777777777777777777"},
  };
  for (auto const& c : cases) {
    // The flag picks a 64-bit value instead of a 32-bit one. Both must give full-width octal for a
    // negative number, so the narrow value has to be sign-extended first.
    Value* v = c.big ? B(c.value) : I(static_cast<int32_t>(c.value));
    EXPECT_EQ(format(c.fmt, {v}), c.want) << c.fmt << " " << c.value;
  }
  // The l, h and q prefixes are accepted and change nothing for a 32-bit value, and %D acts as %d.
  EXPECT_EQ(format("%D %ld %hd %qd", {I(12), I(12), I(12), I(12)}), "12 12 12 12");
  EXPECT_EQ(format("%x %X", {I(255), I(255)}), "ff FF");
}

// Halves go up, so %.0f of 2.5 is 3 where the C library gives 2. A negative zero loses its sign,
// but -0.0001 cut to two places keeps it as -0.00. For %g the style is chosen after rounding:
// 999999.7 becomes 1000000 at six digits, its exponent 6 reaches the precision, and the e style is
// used.
TEST_F(PrintfTest, RealDirectives) {
  struct Case {
    char const* fmt;
    double value;
    char const* want;
  } cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%.2f", 3.14159, "3.14"},
      {"%.0f", 2.5, "3"},  // round half up on the generated digits
      {"%.0f", 0.5, "1"},
      {"%.0f", 0.4, "0"},
      {"%#.0f", 2.0, "2."},
      {"%.1f", 1.25, "1.3"},
      {"%8.3f", -1.5, "  -1.500"},
      {"%-8.1f|", 2.25, "2.3     |"},
      {"%08.2f", -3.14159, "-0003.14"},
      {"%+.1f", 2.0, "+2.0"},
      {"%f", 0.0, "0.000000"},
      {"%f", -0.0, "0.000000"},
      {"%.2f", 0.005, "0.01"},
      {"%.2f", 0.0001, "0.00"},
      {"%.2f", -0.0001, "-0.00"},
      {"%.3f", 9.9996, "10.000"},
      {"%f", 1e20, "100000000000000000000.000000"},
      {"%e", 1234.5, "1.234500e+03"},
      {"%E", 0.00048828125, "4.882813E-04"},
      {"%e", 0.0, "0.000000e+00"},
      {"%.0e", 12345.0, "1e+04"},
      {"%#.0e", 12345.0, "1.e+04"},
      {"%e", 1e100, "1.000000e+100"},
      {"%.2e", -9.999, "-1.00e+01"},
      {"%g", 0.0001234, "0.0001234"},
      {"%g", 0.00012, "0.00012"},
      {"%g", 1234567.0, "1.23457e+06"},
      {"%g", 123456.0, "123456"},
      {"%g", 100.0, "100"},
      {"%g", 1.5, "1.5"},
      {"%G", 0.00001, "1E-05"},
      {"%#g", 1.5, "1.50000"},
      {"%#g", 100.0, "100.000"},
      {"%g", 0.0, "0"},
      {"%#g", 0.0, "0.00000"},
      {"%.0g", 3.7, "4"},
      {"%.1g", 0.001, "0.001"},
      {"%g", 999999.7, "1e+06"},
      {"%#g", 999999.7, "1.00000e+06"},  // rounded up into the e style, zeros kept
      {"%10.3g|", 3.14159, "      3.14|"},
      {"%F", 1234.5, "1234.500000"},  // f with INF and NAN in capitals, as in C
      {"%.2F", -3.14159, "-3.14"},
      {"%Lf", 1.0, "1.000000"},
  };
  for (auto const& c : cases) EXPECT_EQ(format(c.fmt, {R(c.value)}), c.want) << c.fmt << " " << c.value;
  EXPECT_EQ(output(), "");  // reals never warn about their width
}

TEST_F(PrintfTest, RealsBeyondTheUsualRange) {
  std::string big = format("%.300f", {R(1e308)});
  // 1e308 has 309 digits before the point, then come the point itself and 300 decimals.
  EXPECT_EQ(big.size(), 309u + 1 + 300);
  EXPECT_EQ(big.substr(0, 4), "1000");
  std::string wide = format("%.400e", {R(1.0)});  // precision capped at 300
  // One digit, the point, 300 decimals and the four characters of e+00.
  EXPECT_EQ(wide.size(), 1u + 1 + 300 + 4);
  EXPECT_EQ(format("%f|%e", {R(HUGE_VAL), R(-HUGE_VAL)}), "inf|-inf");
  EXPECT_EQ(format("%5G", {R(NAN)}), "  NAN");
  EXPECT_EQ(format("%F|%F", {R(-HUGE_VAL), R(NAN)}), "-INF|NAN");
  // The literal is stored as the smallest denormal, about 4.9407e-324, hence 4.940 as the first
  // characters rather than 4.900.
  EXPECT_EQ(format("%e", {R(4.9e-324)}).substr(0, 5), "4.940");
}

TEST_F(PrintfTest, StringsCharactersAndLiterals) {
  EXPECT_EQ(format("%s", {S("abc")}), "abc");
  EXPECT_EQ(format("%5s|%-5s|", {S("abc"), S("abc")}), "  abc|abc  |");
  EXPECT_EQ(format("%.2s", {S("abc")}), "ab");
  EXPECT_EQ(format("%c", {S("abc")}), "a");
  EXPECT_EQ(format("%3c", {S("xyz")}), "  x");
  // An empty string still yields one character, the zero byte, so the expected value is built with
  // an explicit length.
  EXPECT_EQ(format("%c", {S("")}), std::string(1, '\0'));
  EXPECT_EQ(format("100%%", {}), "100%");
  // A letter that is no directive is written as itself, without the percent sign and without using
  // up an argument.
  EXPECT_EQ(format("%z", {}), "z");
  EXPECT_EQ(format("%5%", {}), "    %");
  // A carriage return at the very start of the format is dropped; one further on is ordinary text.
  EXPECT_EQ(format("\rab\rc", {}), "ab\rc");
  // A directive cut off by the end of the format writes nothing, and the call still succeeds.
  EXPECT_EQ(format("abc%5", {}), "abc");
  EXPECT_EQ(format("abc%", {}), "abc");
  EXPECT_EQ(format("%d", {I(1), I(2)}), "1");  // extra arguments are ignored
}

TEST_F(PrintfTest, StarTakesWidthAndPrecision) {
  EXPECT_EQ(format("%*d", {I(5), I(42)}), "   42");
  // A negative width from an argument means left-justified: -4 pads 7 to four columns on the
  // right. A negative precision counts as none given, so the next %.*f falls back to six decimals.
  EXPECT_EQ(format("%*d|", {I(-4), I(7)}), "7   |");
  EXPECT_EQ(format("%.*f", {I(2), R(3.14159)}), "3.14");
  EXPECT_EQ(format("%.*f", {I(-1), R(1.0)}), "1.000000");
  // The star wants an integer value. Even a whole real such as 5.0 is refused here, although %d
  // itself would take it.
  EXPECT_EQ(format("%*d", {R(5.0), I(1)}), "<fail>");
  EXPECT_EQ(format("%*d", {I(5)}), "<fail>");
  // Throws away the messages of the two refused calls, whose wording is checked in
  // RefusedArguments.
  output();
}

// One directive uses up a whole array and is applied to each item with its flags and width, while
// the text around it appears once: [%3d] with 1, 2, 3 gives [  1  2  3]. An empty array therefore
// writes nothing between the literals.
TEST_F(PrintfTest, ArraysRepeatTheDirective) {
  EXPECT_EQ(format("[%3d]", {IA({1, 2, 3})}), "[  1  2  3]");
  EXPECT_EQ(format("%+d ", {IA({-1, 2})}), "-1+2 ");
  EXPECT_EQ(format("a%db", {IA({})}), "ab");
  EXPECT_EQ(format("%d,%s", {IA({1, 2}), S("x")}), "12,x");
  EXPECT_EQ(format("%.1f;", {RA({1.25, 2.5})}), "1.32.5;");
  EXPECT_EQ(format("%s-", {SA({"a", "bc"})}), "abc-");
  EXPECT_EQ(format("%x", {IA({255, -255})}), "ffff");
  // %o and %c take single values only; the same items inside an array make the call fail.
  EXPECT_EQ(format("%o", {IA({1})}), "<fail>");
  EXPECT_EQ(format("%c", {SA({"a"})}), "<fail>");
  output();
}

// The typed arrays take the same route as the ones above, but the item type must suit the
// directive: integers are not converted for %f or %s.
TEST_F(PrintfTest, TypedArrays) {
  int32_t ints[] = {-1, 2, 30};
  auto* ia = new IarrayValue(ints, 3);
  ia->setNull(1);  // the stored item is written; null marks are not read
  keep(ia);
  EXPECT_EQ(format("%+d ", {ia}), "-1+2+30 ");
  // Flags and width hold for each item: -1, 2 and 30 become 1, 2 and 1e, each padded to three
  // columns.
  EXPECT_EQ(format("<%-3x>", {ia}), "<1  2  1e >");  // the magnitude in hex
  double reals[] = {0.5, 1e6};
  EXPECT_EQ(format("%g;", {keep(new RarrayValue(reals, 2))}), "0.51e+06;");
  KivString texts[] = {KivString("ab"), KivString("c")};
  EXPECT_EQ(format("%3s|%s", {keep(new SarrayValue(texts, 2)), S("z")}), " ab  c|z");
  EXPECT_EQ(format("%d", {keep(new IarrayValue(ints, 0))}), "");
  EXPECT_EQ(format("%f", {ia}), "<fail>");
  EXPECT_EQ(format("%s", {ia}), "<fail>");
  output();
}

// The failures fall into three kinds: a value of the wrong type, a real that is not whole or does
// not fit 64 bits (1e19 is above the limit of about 9.2e18), and too few values. %o also refuses
// an array of reals, even whole ones.
TEST_F(PrintfTest, RefusedArguments) {
  struct Case {
    char const* fmt;
    Value* value;
  } cases[] = {
      {"%d", S("1")}, {"%d", R(1.5)}, {"%d", N()},  {"%f", I(1)},  {"%g", IA({1})},
      {"%s", I(1)},   {"%s", N()},    {"%c", I(65)}, {"%o", R(1.5)}, {"%d", RA({1.0, 2.5})},
      {"%d", R(1e19)}, {"%o", RA({1.0})},
      {"%d", nullptr}, {"%s %s", S("a")},
  };
  for (auto const& c : cases) {
    std::vector<Value*> values;
    // A null in the table stands for no value at all, which tests a directive left without its
    // argument.
    if (c.value) values.push_back(c.value);
    EXPECT_EQ(format(c.fmt, values), "<fail>") << c.fmt;
    // Reading the output inside the loop also proves that each refusal writes its message exactly
    // once.
    EXPECT_EQ(output(), BadArguments) << c.fmt;
  }
  KivString out("kept");
  EXPECT_FALSE(precPrintf(0, nullptr, in, out, 0));  // no format at all
  EXPECT_EQ(std::string(out.c_str()), "kept");
  // A width of a hundred million makes the call fail instead of producing that much padding.
  std::string huge = "%" + std::to_string(100000000) + "d";
  EXPECT_EQ(format(huge.c_str(), {I(1)}), "<fail>");
  output();
}

// A real without a fraction is treated as an integer of up to 64 bits, so 5000000000.0 comes out
// in full although it exceeds 32 bits.
TEST_F(PrintfTest, IntegerDirectivesTakeWholeReals) {
  EXPECT_EQ(format("%d|%5d|%-4d|%x|%o|%u", {R(7.0), R(5000000000.0), R(-3.0), R(255.0), R(8.0), R(9.0)}),
            "7|5000000000|-3  |ff|10|9");
  EXPECT_EQ(format("%d,", {RA({1.0, -2.0})}), "1-2,");
  output();
}

TEST_F(PrintfTest, NarrowWidthWarnsForNonReals) {
  // A field too narrow never cuts the value: 12345 has five digits against a width of 2, so it is
  // written whole and a warning names both numbers.
  EXPECT_EQ(format("%2d", {I(12345)}), "12345");
  EXPECT_EQ(output(), " Warning> width of a field '2' less than real size '5'\n");
  EXPECT_EQ(format("%1s", {S("ab")}), "ab");
  EXPECT_EQ(output(), " Warning> width of a field '1' less than real size '2'\n");
  EXPECT_EQ(format("%2d", {I(-12)}), "-12");  // the sign does not count
  EXPECT_EQ(output(), "");
}

// The digit string has no point; the exponent says where it goes, counted from before the first
// digit. So 123.0 to two significant digits is "12" with 3, read as 0.12e3, and 0.0012 is "12"
// with -2. When digits are counted after the point instead, 9.99 to one decimal is 10.0, which
// gives "100" with 2.
TEST_F(PrintfTest, DigitRoutine) {
  struct Case {
    double value;
    int n;
    bool significant;
    char const* digits;
    int exponent;
    bool negative;
  } cases[] = {
      {2.5, 1, true, "3", 1, false},
      {123.0, 2, true, "12", 3, false},
      {9.99, 1, false, "100", 2, false},   // carry grows the f-style string
      {9.99, 2, true, "10", 2, false},
      {-0.25, 1, true, "3", 0, true},
      {0.0012, 2, true, "12", -2, false},
      {0.0, 3, true, "000", 0, false},
      {0.004, 2, false, "", -2, false},     // nothing before the last position
      {1e300, 3, true, "100", 301, false},
  };
  for (auto const& c : cases) {
    int e = 99;
    // The outputs start with values that the case does not expect, so a routine that forgets to
    // set one of them is caught.
    bool neg = !c.negative;
    char* d = st_cvt(c.value, c.n, e, neg, c.significant);
    EXPECT_STREQ(d, c.digits) << c.value << " " << c.n;
    EXPECT_EQ(e, c.exponent) << c.value;
    EXPECT_EQ(neg, c.negative) << c.value;
  }
  int e;
  bool neg;
  // The two wrappers differ in what the count means: three significant digits of 1.5 are 150,
  // three decimals are 1500.
  EXPECT_STREQ(mecvt(1.5, 3, e, neg), "150");
  EXPECT_STREQ(mfcvt(1.5, 3, e, neg), "1500");
  // 309 digits before the point and 300 after it.
  EXPECT_EQ(strlen(mfcvt(1e308, 300, e, neg)), 609u);  // fits the buffer

  char sign;
  int length;
  // The text is taken by its returned length, since here only the length says how many digits
  // count.
  char* d = cvt(1.5, 3, 0, sign, e, 'g', length);
  EXPECT_EQ(std::string(d, length), "15");  // g drops trailing zeros
  d = cvt(1.5, 3, PF_ALT, sign, e, 'g', length);
  EXPECT_EQ(std::string(d, length), "150");
  // All digits round away, yet one zero and the minus sign remain; this is how %.2f of a tiny
  // negative number comes to be -0.00.
  d = cvt(-0.0001, 2, 0, sign, e, 'f', length);
  EXPECT_EQ(std::string(d, length), "0");
  EXPECT_EQ(e, -1);
  EXPECT_EQ(sign, '-');

  char text[16];
  struct {
    int e;
    char letter;
    char const* want;
  } exps[] = {{5, 'e', "e+05"}, {-12, 'E', "E-12"}, {0, 'F', "F+00"}, {308, 'e', "e+308"}};
  for (auto const& x : exps) {
    // The exponent has at least two digits and grows to three when needed; as with cvt, the text
    // is measured by the returned count.
    int n = exponent(text, x.e, x.letter);
    EXPECT_EQ(std::string(text, n), x.want);
  }
}

namespace {

// The exact decimal digits of |v| (every finite double has at most 767
// significant ones) and the position of its point, from the C library.
std::string exactDigits(double v, int& point) {
  // Room for one digit, the point, 900 decimals and the exponent, with space to spare.
  std::vector<char> text(1200);
  snprintf(text.data(), text.size(), "%.900e", std::fabs(v));
  std::string digits;
  char const* p = text.data();
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // The C library puts its point after the first digit, the engine before it, hence the added one:
  // 123 prints as 1.23e+02 and its point is 3.
  point = atoi(p + 1) + 1;
  return digits;
}

// The first n exact digits rounded half up at the next one, as the engine
// rounds; the point moves when the carry runs out of the first digit.
std::string roundedHalfUp(std::string const& exact, int n, int& point) {
  // n must be smaller than the number of exact digits, because the digit after the kept ones is
  // read next. The callers ask for at most 40 out of 901.
  std::string kept = exact.substr(0, static_cast<size_t>(n));
  // One digit settles it: with exact digits, a 5 or more in this place means at least half,
  // whatever follows.
  if (exact[static_cast<size_t>(n)] >= '5') {
    int i = n - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<size_t>(i)];
    } else {
      // Only nines were kept and they have all turned to zeros. 9.99 to two digits goes from 99 to
      // 00 to 10, and its point moves from 1 to 2.
      kept = "1" + kept.substr(0, static_cast<size_t>(n - 1));
      ++point;
    }
  }
  return kept;
}

// The double that a digit string, its point and sign read back as.
double readBack(char const* digits, int point, bool negative) {
  // Putting "0." in front matches the engine's way of counting the point: "12" with point 3 reads
  // back as 0.12e3, that is 120.
  std::string text = std::string(negative ? "-" : "") + "0." + digits + "e" + std::to_string(point);
  return strtod(text.c_str(), nullptr);
}

}  // namespace

// Asking for many digits shows the stored double rather than the literal: 9007199254740993 is 2^53
// + 1, which a double cannot hold, so 9007199254740992 is expected. Whether a decimal half goes up
// likewise depends on the stored value: 1.005 is held slightly below the half and gives 1.00,
// while 0.25 is exact and gives 0.3.
TEST_F(PrintfTest, DigitsAreTheExactDigitsRoundedHalfUp) {
  struct Case {
    char const* fmt;
    double value;
    char const* want;
  } cases[] = {
      {"%.17g", 1e100, "1e+100"},
      {"%.17e", 1e100, "1.00000000000000002e+100"},
      {"%.17g", DBL_MAX, "1.7976931348623157e+308"},
      {"%.17g", -DBL_MAX, "-1.7976931348623157e+308"},
      {"%.17g", DBL_MIN, "2.2250738585072014e-308"},
      {"%.17g", 5e-324, "4.9406564584124654e-324"},
      {"%.17g", 2.2250738585072009e-308, "2.2250738585072009e-308"},  // largest denormal
      {"%.17g", 0.1, "0.10000000000000001"},
      {"%.17g", 1.0 / 3, "0.33333333333333331"},
      {"%.17g", 9007199254740993.0, "9007199254740992"},
      {"%.20g", 0.1, "0.10000000000000000555"},
      {"%.25e", 5e-324, "4.9406564584124654417656879e-324"},
      {"%.0f", 1e23, "99999999999999991611392"},
      {"%.3f", 0.0005, "0.001"},     // 0.0005 lies a little above the half
      {"%.3f", 0.0015, "0.002"},     // and 0.0015 too
      {"%.2f", 1.005, "1.00"},       // 1.005 lies below the half
      {"%.1f", 0.25, "0.3"},         // exact halves round up
      {"%.0f", 0.5, "1"},
      {"%.0f", 1.5, "2"},
      {"%.1e", 1.25, "1.3e+00"},
      {"%.3g", 2.5e-5, "2.5e-05"},
      {"%.15g", 0.3, "0.3"},
      {"%.17g", 0.3, "0.29999999999999999"},
      {"%.17g", 123456789012345678.0, "1.2345678901234568e+17"},
      {"%.10f", 1e-320, "0.0000000000"},
  };
  for (auto const& c : cases) EXPECT_EQ(format(c.fmt, {R(c.value)}), c.want) << c.fmt << " " << c.value;
  char libc[400];
  snprintf(libc, sizeof libc, "%.0f", DBL_MAX);  // an integer: no rounding to differ in
  EXPECT_EQ(format("%.0f", {R(DBL_MAX)}), libc);

  // %.17g reads back to the same double, for hard values and for a sweep
  // over random bit patterns (a fixed seed), with the digits checked
  // against the exact expansion at several lengths.
  std::vector<double> values = {1e100, DBL_MAX, DBL_MIN, 5e-324, 1e-310, 0.1, 0.5, 2.5, 1e23, 8.98846567431158e307,
                                4.35, 0.3, 1.0 / 3, 2.0 / 3, 9007199254740993.0, 1e15 + 0.3, 123.456};
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 100000; ++i) {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    memcpy(&v, &state, sizeof v);
    // Infinities and NaN are left out because they have no digits to compare.
    if (std::isfinite(v)) values.push_back(v);
  }
  int wrong = 0;
  // The sweep stops after about ten failures, so that one broken routine does not flood the log.
  for (size_t i = 0; i < values.size() && wrong < 10; ++i) {
    double v = values[i];
    int e = 0;
    bool negative = false;
    char* digits = mecvt(v, 17, e, negative);
    // Seventeen significant digits are enough to tell any two doubles apart, so reading them back
    // must give exactly the same value.
    if (readBack(digits, e, negative) != v) {
      ADD_FAILURE() << "%.17g digits of " << v << " do not read back: " << digits << " e" << e;
      ++wrong;
    }
    int point = 0;
    std::string exact = exactDigits(v, point);
    // The length runs through 1 to 40 with the index, so it covers short roundings as well as
    // digits far past the seventeenth.
    int n = 1 + static_cast<int>(i % 40);
    std::string want = roundedHalfUp(exact, n, point);
    digits = mecvt(v, n, e, negative);
    // Zero is skipped because the two sides place its point differently: the engine reports 0,
    // exactDigits gives 1.
    if (v != 0 && (digits != want || e != point)) {
      ADD_FAILURE() << v << " to " << n << " digits: " << digits << " e" << e << ", want " << want << " e" << point;
      ++wrong;
    }
  }
  // The first four values, from the largest to the smallest magnitudes, also go through the whole
  // formatting path and not just the digit routine.
  for (int i = 0; i < 4; ++i) {
    std::string text = format("%.17g", {R(values[static_cast<size_t>(i)])});
    EXPECT_EQ(strtod(text.c_str(), nullptr), values[static_cast<size_t>(i)]) << text;
  }
}

namespace {

std::string libc(char const* fmt, double v) {
  char text[400];
  snprintf(text, sizeof text, fmt, v);
  return text;
}

// True when v's exact digits end in a 5 right after the first n: the C
// library rounds that tie to even, the engine up.
bool tieAt(double v, int n) {
  int point = 0;
  std::string exact = exactDigits(v, point);
  size_t last = exact.find_last_not_of('0');
  // A tie has its last nonzero digit, a 5, at index n: for 2.5 and n = 1 the digits are 25000...,
  // and index 1 holds the 5. For zero nothing is found, the first comparison fails and the string
  // is not indexed.
  return last == static_cast<size_t>(n) && exact[last] == '5';
}

}  // namespace

// g and G count significant digits on both sides of 1, as the C library
// does. No value here lies on a tie at any of these precisions (the engine
// rounds ties up where the C library rounds them to even).
TEST_F(PrintfTest, GCountsSignificantDigitsAsTheCLibrary) {
  char const* formats[] = {"%g",    "%G",     "%.3g",    "%.1g",    "%.0g",    "%.17g",   "%.40g",
                           "%#g",   "%#.3g",  "%#.0g",   "%#.17G",  "%+.4g",   "%12.5g|", "%-12.3G|",
                           "%012.4g", "% .2g"};
  double values[] = {0.0001234, 0.00123456, 0.012345678901234567, 0.1,       1.0 / 3,  0.00099999, 9.9999e-5,
                     9.9999e-6, 0.0001,     1e-5,                 0.5,       0.0,      -0.000123456, -0.7,
                     100.0,     123456.789, 999999.4,             1e300,     1.5e-300, 5e-324,  DBL_MAX};
  // Each format meets each value, so flags, widths and precisions are tried on both sides of the
  // switch between plain and e style.
  for (char const* fmt : formats)
    for (double v : values) EXPECT_EQ(format(fmt, {R(v)}), libc(fmt, v)) << fmt << " " << v;

  // Random doubles (a fixed seed): half of them below 1 at random scales,
  // half random bit patterns. The text matches the C library's but for
  // ties, and %.17g reads back as the same double.
  struct {
    // The digit count must agree with the precision of its format (6 is the default of %g), since
    // tieAt looks for the half at that place.
    char const* fmt;
    int digits;
  } checks[] = {{"%.17g", 17}, {"%g", 6}, {"%.3g", 3}};
  uint64_t state = 0x2545F4914F6CDD1Du;
  auto next = [&state] {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int wrong = 0;
  for (int i = 0; i < 20000 && wrong < 10; ++i) {
    uint64_t bits = next();
    double v;
    if (i % 2) {
      memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // The upper 53 bits scaled by 2^-53 give a value from 0 up to but not including 1; up to 39
      // further halvings spread the values over small scales.
      v = std::ldexp(static_cast<double>(bits >> 11), -53 - static_cast<int>(next() % 40));
      // The lowest bit was shifted out of the fraction above, so it can choose the sign
      // independently.
      if (bits & 1) v = -v;
    }
    for (auto const& c : checks) {
      std::string text = format(c.fmt, {R(v)});
      // A difference from the C library is accepted only for an exact tie at this precision;
      // anything else is an error in the digits or in the layout.
      if (text != libc(c.fmt, v) && !tieAt(v, c.digits)) {
        ADD_FAILURE() << c.fmt << " of " << libc("%.17g", v) << ": " << text << ", the C library " << libc(c.fmt, v);
        ++wrong;
      }
      if (c.digits == 17 && strtod(text.c_str(), nullptr) != v) {
        ADD_FAILURE() << text << " does not read back as " << libc("%.17g", v);
        ++wrong;
      }
    }
  }
}

// A format is valid for a type when it has at most one directive and that directive suits the
// type; plain text, an empty string and null pass too. Stars, positional arguments and a second
// percent directive such as %% are refused, because the format will be used with a single value. A
// lone percent at the very end is tolerated.
TEST_F(PrintfTest, ValidFormat) {
  struct Case {
    char const* fmt;
    VType type;
    bool valid;
  } cases[] = {
      {nullptr, 'i', true},  {"", 'r', true},        {"abc", 'i', true},     {"%d", 'i', true},
      {"%d", 'r', false},    {"%5.2f", 'r', true},   {"%5.2f", 'i', false},  {"%-08.3e", 'R', true},
      {"%f %f", 'r', false}, {"%f%", 'r', true},     {"x%", 'i', true},      {"%5", 'i', false},
      {"%d%%", 'i', false},  {"%*d", 'i', false},    {"%.*f", 'r', false},   {"%1$d", 'i', false},
      {"%s", 's', true},     {"%10s", 'S', true},    {"%S", 's', false},     {"%ld", 'i', false},
      {"%lld", 'e', true},   {"%lld", 'i', false},   {"%d", 'I', true},      {"%c", 'i', true},
      {"%X", 'i', true},     {"%x", 'R', false},     {"%G", 'r', true},      {"%s", 'i', false},
      {"%L", 'r', false},    {"%MM/%DD", 'd', true},
  };
  for (auto const& c : cases)
    EXPECT_EQ(validFormat(c.fmt, c.type, nullptr), c.valid) << (c.fmt ? c.fmt : "null") << " " << char(c.type);

  char buffer[32];
  buffer[0] = 'x';
  // False does not always mean unusable: for type e, L is rewritten as lld and the corrected
  // format is left in the buffer. A caller has to look at both the result and the buffer.
  EXPECT_FALSE(validFormat("%5L", 'e', buffer));
  EXPECT_STREQ(buffer, "%5lld");
  EXPECT_FALSE(validFormat("%L%d", 'e', buffer));
  EXPECT_STREQ(buffer, "");  // the rewritten format is unsound: nothing handed back
  buffer[0] = 'x';
  // The rewriting is for 64-bit values only. For type i the buffer is not touched, which the x
  // placed in it beforehand shows.
  EXPECT_FALSE(validFormat("%L", 'i', buffer));
  EXPECT_EQ(buffer[0], 'x');
}

// The command prints its text and also keeps it in s_out. A failed format writes only the message
// and leaves the earlier s_out in place.
TEST_F(PrintfTest, PrintfWritesAndKeepsTheText) {
  Value* args[] = {S("%d-%s\n"), I(7), S("x")};
  EXPECT_EQ(runPrintf(3, args, in), in->voidValue);
  EXPECT_EQ(output(), "7-x\n");
  ASSERT_NE(sOut(), nullptr);
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "7-x\n");

  Value* bad[] = {S("%d"), S("x")};
  EXPECT_EQ(runPrintf(2, bad, in), in->voidValue);  // void even after a failed format
  EXPECT_EQ(output(), BadArguments);
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "7-x\n");
}

// The last argument chooses between replacing s_out and adding to it. Two appends turn a1 into
// a1b2b2, and a plain call starts over with a1.
TEST_F(PrintfTest, SprintfKeepsOrAppends) {
  Value* first[] = {S("a%d"), I(1)};
  Value* second[] = {S("b%d"), I(2)};
  EXPECT_EQ(runSprintf(2, first, in, false), in->voidValue);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "a1");
  runSprintf(2, second, in, true);
  runSprintf(2, second, in, true);
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "a1b2b2");
  runSprintf(2, first, in, false);
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "a1");

  Value* bad[] = {S("%f"), I(1)};
  // Unlike printf, a failed sprintf returns null, so the caller can tell; s_out keeps its old
  // text.
  EXPECT_EQ(runSprintf(2, bad, in, false), nullptr);
  EXPECT_EQ(output(), BadArguments);
  EXPECT_EQ(std::string(sOut()->asString(nullptr, nullptr).c_str()), "a1");
}

// The arguments are the file name, the format and its values; the flag after the interpreter
// selects append over truncate, and the last parameter is the name given as an option.
TEST_F(PrintfTest, FprintfWritesFiles) {
  char dir[] = "/tmp/kivprintXXXXXX";
  // mkdtemp writes the final name into the array it is given, so dir must be a writable array and
  // not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/out.txt";

  Value* args[] = {S(name.c_str()), S("%d;"), I(1)};
  EXPECT_EQ(runFprintf(3, args, in, false, nullptr), in->voidValue);
  EXPECT_EQ(readFile(name.c_str()), "1;");
  EXPECT_EQ(runFprintf(3, args, in, true, nullptr), in->voidValue);
  EXPECT_EQ(readFile(name.c_str()), "1;1;");
  // Back without append, the file shrinks from two copies of the text to one.
  EXPECT_EQ(runFprintf(3, args, in, false, nullptr), in->voidValue);
  EXPECT_EQ(readFile(name.c_str()), "1;");

  // The option names the file; the first argument is then not used.
  std::string other = std::string(dir) + "/other.txt";
  Value* unused[] = {S("ignored"), S("%s"), S("z")};
  runFprintf(3, unused, in, false, other.c_str());
  EXPECT_EQ(readFile(other.c_str()), "z");

  // A failed format leaves a truncated file empty.
  Value* bad[] = {S(name.c_str()), S("%d"), S("x")};
  EXPECT_EQ(runFprintf(3, bad, in, false, nullptr), in->voidValue);
  EXPECT_EQ(readFile(name.c_str()), "");
  EXPECT_EQ(output(), BadArguments);

  Value* noName[] = {S(""), S("x")};
  // An empty option does not count as a name, and the first argument is empty as well, so there is
  // nothing to open and the usage line is shown.
  EXPECT_EQ(runFprintf(2, noName, in, false, ""), nullptr);
  EXPECT_EQ(output(),
            " Error> bad or missing s_fileName. Usage:  fprintf [append] s_fileName \"format\" args ...");

  std::string missingDir = std::string(dir) + "/no/such.txt";
  Value* noDir[] = {S(missingDir.c_str()), S("x")};
  EXPECT_EQ(runFprintf(2, noDir, in, false, nullptr), nullptr);
  EXPECT_EQ(output(), " Error> can not open file '" + missingDir + "'\n");

  // Appending first looks at how the file begins: the refused markers stop it, while ordinary text
  // and an empty file are accepted.
  struct {
    char const* bytes;
    size_t length;
    bool refused;
  } markers[] = {{"\x7f" "ELF", 4, true}, {"\xa0\x7f\xc0\x03", 4, true}, {"MZP\0", 4, true},
                 {"MZ\x90\0", 4, true}, {"\xcc\0\x86\x80", 4, true},    {"text", 4, false},
                 {"", 0, false}};
  std::string bin = std::string(dir) + "/bin";
  for (auto const& m : markers) {
    FILE* f = fopen(bin.c_str(), "wb");
    // The length is stated because some markers contain a zero byte, where a string function would
    // stop.
    fwrite(m.bytes, 1, m.length, f);
    fclose(f);
    Value* a[] = {S(bin.c_str()), S("t")};
    Value* r = runFprintf(2, a, in, true, nullptr);
    if (m.refused) {
      EXPECT_EQ(r, nullptr) << m.bytes;
      EXPECT_EQ(output(), " Error> can not append text to a binary file '" + bin + "'\n");
    } else {
      EXPECT_EQ(r, in->voidValue) << m.bytes;
      EXPECT_EQ(readFile(bin.c_str()).back(), 't');
    }
  }
  // rmdir removes only an empty directory, so the three files have to go first.
  unlink(name.c_str());
  unlink(other.c_str());
  unlink(bin.c_str());
  rmdir(dir);
}
