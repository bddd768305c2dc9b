/*
 * Checks a string class's printf-style formatting, the conversions between numbers and text, and
 * the splitting of delimited lines into typed columns. Formatting cases go through a variadic
 * helper that demands success, while failing formats are called directly so that the partial
 * result can be inspected. The delimited-text cases build line arrays on the heap, let parse_csv
 * fill caller-supplied arrays, and hand the columns back through free_csv_buffer. Exact real
 * output is a scoped switch that ftoa consults, so its cases also check the state before, inside
 * and after the scopes.
 */
#include "foundation/kivts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stringarray.h"

namespace {

// Forwards to vsprintf on a string that already holds text, so each comparison also shows that the
// old contents are replaced. Use it for formats that should succeed, since a false return is
// itself a test failure.
KivString formatted(char const* format, ...) {
  va_list args;
  va_start(args, format);
  KivString s("old text");
  EXPECT_TRUE(s.vsprintf(format, args)) << format;
  va_end(args);
  return s;
}

TEST(PrintfEngine, Directives) {
  EXPECT_STREQ("a%b", formatted("a%%b").c_str());
  EXPECT_STREQ("   42", formatted("%5d", 42).c_str());
  EXPECT_STREQ("[]", formatted("[%s]", static_cast<char const*>(nullptr)).c_str());
  EXPECT_STREQ("<>", formatted("<%lc>").c_str());  // takes no argument
  // %ls consumes nothing, so the 7 is still there for %d.
  EXPECT_STREQ("<>7", formatted("<%ls>%d", 7).c_str());
  EXPECT_STREQ("1234567890", formatted("%d", 1234567890).c_str());
  EXPECT_STREQ("1234567", formatted("%3d", 1234567).c_str());
  EXPECT_STREQ("x=-5 y=ff z=1.500000", formatted("x=%ld y=%lx z=%f", -5, 255, 1.5).c_str());
  // Just the low 16 bits survive: 70000 - 65536 = 4464.
  EXPECT_STREQ("4464", formatted("%hd", 70000).c_str());
  EXPECT_STREQ("0x1f (nil)", formatted("%p %p", 31, 0).c_str());
  EXPECT_STREQ("-12 A 1.5e+00", formatted("%I64d %c %.1e", -12, 'A', 1.5).c_str());
  EXPECT_STREQ("ab", formatted("a%yb").c_str());        // unknown letter: skipped
  EXPECT_STREQ("5d", formatted("%-+5d").c_str());       // second flag ends the directive
  // Width 403 less the three characters of 1.0 leaves 400 spaces of padding.
  EXPECT_STREQ(std::string(400, ' ').append("1.0").c_str(), formatted("%403.1f", 1.0).c_str());
}

TEST(PrintfEngine, FailuresKeepWhatWasFormatted) {
  KivString s;
  EXPECT_FALSE(s.sprintf("ab%I32d", 5));
  EXPECT_STREQ("ab", s.c_str());
  int n = 0;
  EXPECT_FALSE(s.sprintf("x%n", &n));  // never writes through an argument
  EXPECT_EQ(0, n);
  EXPECT_FALSE(s.sprintf("%99999999999d", 1));
  // The static form returns the string itself, so failure shows up as a null string instead of a
  // false result.
  EXPECT_TRUE(KivString::printf("%I6d", 1).isNull());
  EXPECT_STREQ("7 of 9", KivString::printf("%d of %s", 7, "9").c_str());
}

TEST(PrintfEngine, TheStringMayFormatItsOwnText) {
  KivString s("%s and %s");
  // Both the format and the first argument point into s's own buffer, so that text has to stay
  // readable until the result is complete.
  EXPECT_TRUE(s.sprintf(s.c_str(), s.c_str(), "b"));
  EXPECT_STREQ("%s and %s and b", s.c_str());
}

TEST(PrintfEngine, AppendfGrowsBeyondItsBound) {
  KivString s("x");
  // The first argument is an estimate, not a limit: 2 is given, yet 5000 + 3 characters are
  // appended.
  EXPECT_TRUE(s.appendf(2, "%s-%d", std::string(5000, 'y').c_str(), 12));
  EXPECT_EQ(1 + 5000 + 3, s.length());
  EXPECT_EQ('2', s.c_str()[s.length() - 1]);
  KivString shared(s);
  EXPECT_TRUE(shared.appendf(10, "!"));
  EXPECT_EQ(5004, s.length());  // the copy was unshared first
  EXPECT_EQ(5005, shared.length());
}

// A format that itoa does not accept falls back to plain decimal. Two directives, %ld, * and %n
// each give just the number, whereas literal text and %% around one accepted directive are kept.
TEST(IntegerText, FormatsAndTheirBounds) {
  struct Case {
    char const* format;
    int value;
    char const* text;
  } const cases[] = {
      {"%04x", 255, "00ff"}, {"%d-%d", 7, "7"}, {"%ld", 7, "7"},      {"", 7, "7"},
      {"%*d", 7, "7"},       {"n=%d%%", 3, "n=3%"}, {"%-5i|", 42, "42   |"}, {"%n", 1, "1"},
  };
  for (auto const& c : cases) EXPECT_STREQ(c.text, itoa(c.value, c.format).c_str()) << c.format;

  bool accepted = false;
  EXPECT_EQ(32, upboundFormattedIntWidth("n=%d", &accepted));
  EXPECT_TRUE(accepted);
  EXPECT_EQ(5, upboundFormattedIntWidth("%5x", &accepted));
  EXPECT_TRUE(accepted);
  // Set beforehand so that an untouched flag can be told from a cleared one.
  accepted = true;
  EXPECT_EQ(0, upboundFormattedIntWidth("%ld", &accepted));
  EXPECT_TRUE(accepted);  // a refused letter leaves the flag alone
  // With no directive the bound is the length of the literal text, and the flag is cleared.
  EXPECT_EQ(3, upboundFormattedIntWidth("abc", &accepted));
  EXPECT_FALSE(accepted);
  upboundFormattedIntWidth("%d %d", &accepted);
  EXPECT_FALSE(accepted);
}

TEST(IntegerText, PlainHexAndBits) {
  // INT_MIN has no positive counterpart in int, so a conversion that simply negates would overflow
  // here.
  EXPECT_STREQ("-2147483648", itoa(INT_MIN).c_str());
  EXPECT_STREQ("ffffffff", xtoa(-1).c_str());
  // Digits come lowest bit first: 5 is 101 in binary, and the fourth digit is a 0 at the end.
  EXPECT_STREQ("1010", itob(5, 4).c_str());
  EXPECT_STREQ("", itob(5, 0).c_str());
  EXPECT_EQ(40, itob(-1, 40).length());
}

TEST(RealText, FtoaUsesDtoa) {
  EXPECT_STREQ("0.5", ftoa(0.5, "").c_str());
  EXPECT_STREQ("1.e+07", ftoa(1e7, nullptr).c_str());
  EXPECT_STREQ("3.14", ftoa(3.14159, "%.2f").c_str());
  EXPECT_STREQ("0.25", ftoa(0.25f, "").c_str());
}

// The exact form reads back to the same double and, integral or not, as a
// real; ftoa takes it while exact reals are on and a format is absent.
TEST(RealText, ExactFormReadsBackTheSame) {
  struct {
    double x;
    char const* text;
  } const cases[] = {
      {0.1, "0.1"},        {1.0 / 3, "0.3333333333333333"}, {1e-9, "1e-09"},     {3.0, "3.0"},
      {-0.0, "-0.0"},      {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1e+21"}, {-2.5e300, "-2.5e+300"},
      {123456789.0, "123456789.0"}, {5e-324, "5e-324"}, {HUGE_VAL, "inf"},       {-HUGE_VAL, "-inf"},
  };
  for (auto const& c : cases) {
    EXPECT_STREQ(c.text, exactReal(c.x).c_str());
    // -0.0 == 0.0 holds, so the sign of zero is verified by the text comparison above, not by this
    // one.
    EXPECT_EQ(std::strtod(c.text, nullptr), c.x) << c.text;
  }
  // Kept out of the table because NaN never compares equal, not even to itself.
  EXPECT_STREQ("nan", exactReal(std::nan("")).c_str());
  EXPECT_FALSE(exactRealsOn());
  {
    ExactReals outer;
    {
      // Scopes nest: the end of the inner one must leave the mode on for the outer one.
      ExactReals inner;
      EXPECT_STREQ("0.1", ftoa(0.1, nullptr).c_str());
    }
    EXPECT_TRUE(exactRealsOn());
    EXPECT_STREQ("1e-09", ftoa(1e-9, "").c_str());
    // An explicit format takes precedence over the exact mode.
    EXPECT_STREQ("0.10", ftoa(0.1, "%.2f").c_str());
  }
  EXPECT_FALSE(exactRealsOn());
  EXPECT_STREQ("1.e-09", ftoa(1e-9, nullptr).c_str());
}

TEST(TextToNumber, ToIntAndToDouble) {
  bool ok = false;
  EXPECT_EQ(0, KivString("").toInt(&ok));
  EXPECT_TRUE(ok);
  // Leading blanks are accepted but a trailing one clears ok, although the number is still
  // returned.
  EXPECT_EQ(12, KivString("12 ").toInt(&ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(-7, KivString("  -7").toInt(&ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(INT_MAX, KivString("99999999999").toInt(&ok));
  EXPECT_DOUBLE_EQ(2.5, KivString("2.5").toDouble(&ok));
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(2.5, KivString("2.5x").toDouble(&ok));
  EXPECT_FALSE(ok);
}

TEST(TextToNumber, FromStringAtACursor) {
  int cursor = 2, value = -1;
  char const* text = "a=0x1F;rest";
  // Reading starts at index 2 and leaves the cursor at 6, just past 0x1F.
  EXPECT_TRUE(KivString::fromString(text, 0, &cursor, value));
  EXPECT_EQ(31, value);
  EXPECT_EQ(';', text[cursor]);

  // A leading 0 means octal, so 010 is 8. Both int extremes are refused just like text that
  // overflows.
  struct Case {
    char const* text;
    bool ok;
    int value;
  } const cases[] = {
      {"010", true, 8},           {"-12x", true, -12},        {"2147483647", false, 0},
      {"-2147483648", false, 0},  {"99999999999", false, 0},  {"x1", false, 0},
      {"", false, 0},
  };
  for (auto const& c : cases) {
    cursor = 0;
    value = 0;
    EXPECT_EQ(c.ok, KivString::fromString(c.text, 0, &cursor, value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    if (!c.ok) {
      EXPECT_EQ(0, cursor);
    }
  }

  double d = 0;
  cursor = 0;
  EXPECT_TRUE(KivString::fromString("1.5e3,", 0, &cursor, d));
  EXPECT_DOUBLE_EQ(1500, d);
  EXPECT_EQ(5, cursor);
  cursor = 0;
  EXPECT_FALSE(KivString::fromString("1e999", 0, &cursor, d));
  EXPECT_FALSE(KivString::fromString("abc", 0, &cursor, d));
}

// ---- comma-separated lines ---------------------------------------------------------

std::vector<std::string> texts(StringArray const& a) {
  std::vector<std::string> v;
  for (int i = 0; i < a.count; ++i) v.push_back(a[i].c_str());
  return v;
}

// The caller owns the returned array; the tests hold it in a unique_ptr.
StringArray* makeLines(std::vector<char const*> const& lines) {
  StringArray* a = new StringArray();
  for (char const* l : lines) a->insertAt(a->count, KivString(l));
  return a;
}

std::vector<int> values(Array<int> const& a) {
  std::vector<int> v;
  for (int i = 0; i < a.count; ++i) v.push_back(a[i]);
  return v;
}

TEST(Csv, TypesNarrowFromIntegerToRealToText) {
  std::unique_ptr<StringArray> lines(makeLines({"a,b", "1,2.5"}));
  Array<StringArray*> columns;
  Array<int> types;
  // The last argument marks a header line: a and b are stored in the columns but do not affect the
  // types, so 1 gives 13 and 2.5 gives 15.
  parse_csv(*lines, ",", &columns, nullptr, types, nullptr, true);
  EXPECT_EQ((std::vector<int>{13, 15}), values(types));
  ASSERT_EQ(2, columns.count);
  EXPECT_EQ((std::vector<std::string>{"a", "1"}), texts(*columns[0]));
  EXPECT_EQ((std::vector<std::string>{"b", "2.5"}), texts(*columns[1]));
  free_csv_buffer(columns);
  EXPECT_EQ(0, columns.count);

  lines.reset(makeLines({"a,b", "1,2.5", "x,y"}));
  // A filled types array also acts as input, so the second parse starts with an empty one.
  Array<int> again;
  parse_csv(*lines, ",", nullptr, nullptr, again, nullptr, true);
  EXPECT_EQ((std::vector<int>{17, 17}), values(again));
}

TEST(Csv, QuotedFieldsShortLinesAndWidths) {
  std::unique_ptr<StringArray> lines(makeLines({"\"x, y\",\"a\"\"b\",3", "4"}));
  Array<StringArray*> columns;
  StringArray fields;
  Array<int> types, widths;
  parse_csv(*lines, ",", &columns, &fields, types, &widths, false);
  ASSERT_EQ(3, columns.count);
  EXPECT_EQ((std::vector<std::string>{"x, y", "4"}), texts(*columns[0]));
  EXPECT_EQ((std::vector<std::string>{"a\"b", ""}), texts(*columns[1]));
  EXPECT_EQ((std::vector<std::string>{"3", ""}), texts(*columns[2]));
  // The short second line pads the columns with empty strings, but the flat field list holds just
  // the four fields present.
  EXPECT_EQ((std::vector<std::string>{"x, y", "a\"b", "3", "4"}), texts(fields));
  // The missing third field does not turn the integer column into text.
  EXPECT_EQ((std::vector<int>{17, 17, 13}), values(types));
  // Widths are the longest field per column after unquoting: a"b counts 3.
  EXPECT_EQ((std::vector<int>{4, 3, 1}), values(widths));
  free_csv_buffer(columns);
}

TEST(Csv, MoleculeBlocksAndGivenTypes) {
  std::unique_ptr<StringArray> lines(makeLines({"mol\nM  END;7;x"}));
  Array<int> types;
  types.insertAt(0, 42);
  types.insertAt(1, 15);
  // Types given in advance steer the parse: 15 stays although 7 is an integer, and 42 becomes 41
  // for the field with M  END.
  parse_csv(*lines, ";", nullptr, nullptr, types, nullptr, false);
  EXPECT_EQ((std::vector<int>{41, 15}), values(types));  // fields beyond the types are ignored
}

TEST(Csv, TextIsCutIntoLinesOutsideQuotes) {
  Array<StringArray*> columns;
  Array<int> types;
  // This overload takes the whole text; the newline inside quotes belongs to the field and starts
  // no new line.
  parse_csv(KivString("h1;h2\n1;\"two\nlines\""), ";", columns, types, true);
  ASSERT_EQ(2, columns.count);
  EXPECT_EQ((std::vector<std::string>{"h1", "1"}), texts(*columns[0]));
  EXPECT_EQ((std::vector<std::string>{"h2", "two\nlines"}), texts(*columns[1]));
  EXPECT_EQ((std::vector<int>{13, 17}), values(types));
  free_csv_buffer(columns);

  Array<int> none;
  std::unique_ptr<StringArray> empty(new StringArray());
  parse_csv(*empty, ",", &columns, nullptr, none, nullptr, false);
  EXPECT_EQ(0, columns.count);
  EXPECT_EQ(0, none.count);
}

}  // namespace
