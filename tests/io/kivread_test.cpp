// Reading values from text: the header line and the readers of integers,
// reals, logicals, dates and strings.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "io_fixture.h"
#include "vocabulary/vocabulary.h"
#include "io/kivread.h"
#include "foundation/exceptions.h"
#include "values/datevalues.h"
#include "values/logvalues.h"

namespace {

class ReadTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    registerClasses(shell);
  }

  void TearDown() override {
    for (std::string const& p : files) unlink(p.c_str());
    IoTest::TearDown();
  }

  // A file holding `text`, named after the test.
  std::string file(std::string const& text) {
    std::string path = "kivread_" + std::to_string(getpid()) + "_" + std::to_string(files.size()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    files.push_back(path);
    return path;
  }

  // Reads `text` into v; the result of fromText.
  bool readInto(Value* v, std::string const& text, bool several = false, KivString* name = nullptr) {
    KivIn input(file(text).c_str(), 1, false);
    KivString local;
    return v->fromText(in, input, name ? *name : local, nullptr, several, RW_DEFAULT, false);
  }

  std::vector<std::string> files;
};

TEST_F(ReadTest, HeaderLines) {
  struct {
    char const* line;
    bool header;
    VType type;
    char const* name;
  } const cases[] = {
      {"#>i n", true, 'i', "n"},
      {"#>i", true, 'i', ""},
      {"#>r  values  ", true, 'r', ""},  // the name field between the first two blanks is empty
      {"#>i a\tb", true, 'i', "ab"},
      {"#>q n", false, 0, ""},      // no class under q
      {"#>\xe9 n", false, 0, ""},   // a letter above 127
      {"# i n", false, 0, ""},
      {"", false, 0, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    VType type = 0;
    KivString name;
    EXPECT_EQ(c.header, parseType(c.line, type, name, nullptr, false, nullptr, nullptr));
    EXPECT_EQ(c.type, type);
    EXPECT_STREQ(c.name, name.c_str());
  }
  VType type = 0;
  KivString name, extra;
  RWStyle style = RW_DEFAULT;
  EXPECT_TRUE(parseType("#>s t data \";|\"", type, name, nullptr, false, &style, &extra));
  EXPECT_EQ(RW_DATA, style);
  EXPECT_STREQ("t", name.c_str());
  EXPECT_STREQ(";|", extra.c_str());
  EXPECT_TRUE(parseType("#>s t column", type, name, nullptr, false, &style, &extra));
  EXPECT_EQ(RW_COLUMN, style);
  EXPECT_STREQ("", extra.c_str());
  EXPECT_FALSE(parseType("#>s t rows", type, name, nullptr, false, &style, &extra));
  EXPECT_EQ(" Error> wrong style in header\n", output());
  EXPECT_TRUE(parseType("#>s t \"x\"", type, name, nullptr, false, nullptr, &extra));
  EXPECT_STREQ("x", extra.c_str());
}

TEST_F(ReadTest, Integers) {
  struct {
    char const* text;
    bool ok;
    int32_t value;
  } const cases[] = {
      {"42\n", true, 42},
      {"  -7 apples\n", true, -7},
      {"", true, 11},          // no line: unchanged
      {"#>i n\n\n", false, 11},  // an empty data line
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    IntValue* v = static_cast<IntValue*>(keep(new IntValue(11)));
    EXPECT_EQ(c.ok, readInto(v, c.text));
    EXPECT_EQ(c.value, v->value);
  }
  KivString name;
  IntValue* v = static_cast<IntValue*>(keep(new IntValue(0)));
  EXPECT_TRUE(readInto(v, "#>i n\n42\n", false, &name));
  EXPECT_EQ(42, v->value);
  EXPECT_STREQ("n", name.c_str());
  EXPECT_EQ("", output());
  // A line that holds no number is refused by name, not read as 0.
  EXPECT_FALSE(readInto(v, "x\n"));
  EXPECT_EQ(42, v->value);
  EXPECT_EQ(" Error> the line 'x' holds no number\n", output());
  RealValue* r = static_cast<RealValue*>(keep(new RealValue(1.5)));
  EXPECT_FALSE(readInto(r, "{1,2}\n"));
  EXPECT_EQ(1.5, r->value);
  EXPECT_EQ(" Error> the line '{1,2}' holds no number\n", output());
}

// An integer keeps every bit it reads or refuses the text: never held at a
// limit. The 64-bit integer reads what the 32-bit one refuses.
TEST_F(ReadTest, IntegersPastTheirBits) {
  struct {
    char const* text;
    bool big;
    bool ok;
    int64_t value;
  } const cases[] = {
      {"99999999999\n", false, false, 11},          {"-99999999999\n", false, false, 11},
      {"99999999999\n", true, true, 99999999999LL}, {"-9223372036854775808 x\n", true, true, INT64_MIN},
      {"#>i n\n5000000000\n", true, true, 5000000000LL},
      {"99999999999999999999\n", true, false, 11},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    Value* v = keep(c.big ? static_cast<Value*>(new BigIntValue(11)) : new IntValue(11));
    EXPECT_EQ(c.ok, readInto(v, c.text));
    EXPECT_EQ(c.value, int64Of(v));
    EXPECT_EQ(c.ok ? "" : " Error> integer overflow\n", output());
  }
}

TEST_F(ReadTest, HeaderOfAnotherTypeOrWithoutDataThrows) {
  Value* v = keep(new IntValue(0));
  EXPECT_THROW(readInto(v, "#>r n\n1.5\n"), ERunFunction);
  EXPECT_EQ(" Error> error in type, wrong file format.\n", output());
  EXPECT_THROW(readInto(v, "#>i n\n"), ERunFunction);
  EXPECT_EQ(" Error> file is empty\n", output());
}

TEST_F(ReadTest, SeveralObjectsEndAtAHeaderOrAnEmptyLine) {
  IntValue* v = static_cast<IntValue*>(keep(new IntValue(0)));
  EXPECT_TRUE(readInto(v, "#>i a\n5\n#>i b\n6\n", true));
  EXPECT_EQ(5, v->value);
  EXPECT_TRUE(readInto(v, "6\n\n", true));
  EXPECT_FALSE(readInto(v, "7\n8\n", true));
  EXPECT_TRUE(readInto(v, "9\n8\n", false));
  EXPECT_EQ(9, v->value);
}

TEST_F(ReadTest, RealsLogicalsAndDates) {
  RealValue* r = static_cast<RealValue*>(keep(new RealValue(0.0)));
  EXPECT_TRUE(readInto(r, "#>r x\n2.5e3\n"));
  EXPECT_EQ(2500.0, r->value);
  LogicalValue* l = static_cast<LogicalValue*>(keep(new LogicalValue(0, 1)));
  EXPECT_TRUE(readInto(l, "0110\n"));
  EXPECT_STREQ("0110L", l->asString(nullptr, nullptr).c_str());
  DateValue* d = static_cast<DateValue*>(keep(new DateValue()));
  EXPECT_TRUE(readInto(d, "#>d day\n12/25/2024\n"));
  EXPECT_EQ(2024, d->date.year);
  EXPECT_EQ(12, d->date.month);
  EXPECT_EQ(25, d->date.day);
  EXPECT_FALSE(readInto(d, "not a date\n"));
  EXPECT_EQ("", output());
}

TEST_F(ReadTest, Strings) {
  StringValue* s = static_cast<StringValue*>(keep(new StringValue("")));
  EXPECT_TRUE(readInto(s, "#>s n\nline one\r\nline two"));
  EXPECT_STREQ("#>s n\nline one\r\nline two", s->text.c_str());  // the whole file, header included
  s->text = "";
  KivString name;
  EXPECT_TRUE(readInto(s, "#>s n\nline one\nline two\n#>s m\nother\n", true, &name));
  EXPECT_STREQ("line one\nline two", s->text.c_str());
  EXPECT_STREQ("n", name.c_str());
  s->text = "kept";
  EXPECT_TRUE(readInto(s, "", true));
  EXPECT_STREQ("kept", s->text.c_str());
}

// Wide text without a mark is what can be wide text: whole units, a line
// break unit, units that decode, a character outside ASCII with a byte
// outside it. The sample may be the start of a longer file.
TEST_F(ReadTest, WideTextOnlyWhenItCanBe) {
  struct {
    std::string bytes;
    long long total;  // -1: the sample's own length
    bool wide;
  } const cases[] = {
      {std::string("a\0b\0\n\0", 6), -1, true},                    // UTF-16LE "ab\n"
      {std::string("a\0b\0\n\0", 6), 7, false},                    // an odd length
      {std::string("\0a\0b\0\n", 6), -1, true},                    // UTF-16BE
      {std::string("h\0i\0", 4), -1, false},                        // no line break
      {std::string("hello\0world\0", 12), -1, false},               // records ending in NUL
      {std::string("a\0b\0\x3d\xd8\x01\xde\n\0", 10), -1, true},  // a surrogate pair
      {std::string("a\0b\0\x3d\xd8\n\0", 8), -1, false},           // a high surrogate alone
      {std::string("a\0b\0\x01\xde\n\0", 8), -1, false},           // a low surrogate alone
      {std::string("a\0b\0\n\0\x3d\xd8", 8), 12, true},            // the sample ends inside a pair
      {std::string("a\0b\0\n\0\x3d\xd8", 8), 8, false},            // the file ends inside one
      {std::string("a\0\0\0\n\0\0\0", 8), -1, true},                // UTF-32LE
      {std::string("a\0\0\0\n\0\0\0", 8), 10, false},               // not whole units
      {std::string("a\0\0\0\n\0\0\0\0\0\x11\0", 12), -1, false},    // above U+10FFFF
      {std::string("abc\0\0\0\0\nabc\0\0\0\0\n", 16), -1, false},   // NUL-padded lines
      {std::string("10\0\n11\0\n12\0\n", 12), -1, false},             // ASCII records ending in NUL
      {std::string("#>S r\n\0a\0b\0\n", 13), -1, false},              // the readers' own header
      {std::string("\xc3\xa9\0\n\xc3\xa9\0\n", 8), -1, true},          // well-formed UTF-16BE too
  };
  for (auto const& c : cases) {
    bool wide = wideTextRefused(c.bytes.data(), int(c.bytes.size()), c.total);
    EXPECT_EQ(c.wide, wide) << testing::PrintToString(c.bytes) << " of " << c.total << " bytes";
    EXPECT_EQ(c.wide, output().find("save it as UTF-8") != std::string::npos);
  }
}

TEST_F(ReadTest, IntegerAndRealArrays) {
  struct {
    char const* text;
    bool several;
    bool ok;
    std::vector<int32_t> items;
  } const cases[] = {
      {"1\n\n3\n", false, true, {1, 0, 3}},  // a blank line is the item 0
      {"#>I a\n4\n5\n", false, true, {4, 5}},
      {"#>I a\n1\n2\n#>I b\n3\n", true, true, {1, 2}},  // up to the next header
      {"", false, false, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    IarrayValue* a = static_cast<IarrayValue*>(keep(new IarrayValue(static_cast<int const*>(nullptr), 0)));
    EXPECT_EQ(c.ok, readInto(a, c.text, c.several));
    ASSERT_EQ((int)c.items.size(), a->count());
    for (int k = 0; k < a->count(); ++k) EXPECT_EQ(c.items[k], a->item(k));
  }
  RarrayValue* r = static_cast<RarrayValue*>(keep(new RarrayValue(static_cast<double const*>(nullptr), 0)));
  EXPECT_TRUE(readInto(r, "#>R x\n1.5\n\n-2e1\n"));
  ASSERT_EQ(3, r->count());
  EXPECT_EQ(1.5, r->item(0));
  EXPECT_EQ(0.0, r->item(1));
  EXPECT_EQ(-20.0, r->item(2));
  EXPECT_FALSE(readInto(keep(new RarrayValue(static_cast<double const*>(nullptr), 0)), ""));
  EXPECT_EQ("", output());
  // An item past 32 bits is refused, not held at a limit.
  EXPECT_FALSE(readInto(keep(new IarrayValue(static_cast<int const*>(nullptr), 0)), "1\n99999999999\n-99999999999\n"));
  EXPECT_EQ(" Error> integer overflow\n", output());
  // Read as an item, a header line holds no number: refused, not read as 0.
  EXPECT_FALSE(readInto(keep(new IarrayValue(static_cast<int const*>(nullptr), 0)), "#>I a\n1\n2\n#>I b\n3\n"));
  EXPECT_EQ(" Error> the line '#>I b' holds no number\n", output());
  EXPECT_FALSE(readInto(keep(new RarrayValue(static_cast<double const*>(nullptr), 0)), "1.5\nn/a\n"));
  EXPECT_EQ(" Error> the line 'n/a' holds no number\n", output());
}

TEST_F(ReadTest, LogicalArrays) {
  struct {
    char const* text;
    int items;
    int bits;
    char const* shown;  // item by item, bits as 0 and 1
  } const cases[] = {
      {"0110\n", 4, 1, "0 1 1 0"},        // one line: its characters are the items
      {"01\n10\n", 2, 2, "01 10"},        // one item per line
      {"01\n10\n\n11\n", 2, 2, "01 10"},  // an empty line ends the array
      {"#>L m\n101L\n011L\n", 2, 3, "101 011"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    LarrayValue* a = static_cast<LarrayValue*>(keep(new LarrayValue((short)1)));
    EXPECT_TRUE(readInto(a, c.text));
    EXPECT_EQ(c.items, a->count());
    EXPECT_EQ(c.bits, a->bitCount);
    std::string shown;
    for (int k = 0; k < a->count(); ++k) {
      if (k) shown += ' ';
      if (a->bitCount == 1) {
        shown += a->bitAt(k) ? '1' : '0';
      } else {
        for (int j = 0; j < a->bitCount; ++j) shown += a->bitSets->items[k]->intAt(j, 1) ? '1' : '0';
      }
    }
    EXPECT_EQ(c.shown, shown);
  }
  EXPECT_FALSE(readInto(keep(new LarrayValue((short)1)), ""));
  LarrayValue* wide = static_cast<LarrayValue*>(keep(new LarrayValue((short)1)));
  std::string row(40000, '1');
  EXPECT_FALSE(readInto(wide, row + "\n" + row + "\n"));
  EXPECT_EQ(" Error> logical array item of 40000 bits: at most 32767 bits can be read\n", output());
}

TEST_F(ReadTest, Matrices) {
  struct {
    char const* text;
    bool ok;
    int rows, cols;
    std::vector<double> elements;  // row by row
  } const cases[] = {
      {"1 2\n3 4\n", true, 2, 2, {1, 2, 3, 4}},
      {"1 2 3\n4 5\n6\n", true, 3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6}},  // an upper triangle
      {"1\n2 3\n4 5 6\n", true, 3, 3, {1, 2, 4, 2, 3, 5, 4, 5, 6}},  // a lower triangle
      {"1 2\n3\n4 5\n", false, 0, 0, {}},
      {"row1 1 2\nrow2 3 4\n", true, 2, 2, {1, 2, 3, 4}},  // labels are no numbers
      {"! comment\n* note\n1 2\n> x\n3 4\n", true, 2, 2, {1, 2, 3, 4}},
      {"# comment\n1 -2.5\n+3 .5 # tail\n", true, 2, 2, {1, -2.5, 3, 0.5}},
      {"1 2\n3 4\n\n5 6\n", true, 2, 2, {1, 2, 3, 4}},  // an empty line ends the matrix
      {"#>M m\n7 8 9\n", true, 1, 3, {7, 8, 9}},
      {"a b\n", false, 0, 0, {}},
      {"", false, 0, 0, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    MatrixValue* m = static_cast<MatrixValue*>(keep(new MatrixValue(1, 1, 9.0, VF_DEFAULT)));
    ASSERT_EQ(c.ok, readInto(m, c.text));
    if (!c.ok) {
      EXPECT_EQ(1, m->rows());  // the old matrix stays
      continue;
    }
    ASSERT_EQ(c.rows, m->rows());
    ASSERT_EQ(c.cols, m->cols());
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < c.cols; ++j) EXPECT_EQ(c.elements[i * c.cols + j], m->table()[i][j]) << i << "," << j;
  }
  MatrixValue* m = static_cast<MatrixValue*>(keep(new MatrixValue(1, 1, 0.0, VF_DEFAULT)));
  EXPECT_TRUE(readInto(m, "#>M a\n1 2\n#>M b\n3\n", true));
  EXPECT_EQ(2, m->cols());
  EXPECT_FALSE(readInto(m, "1 2\nextra\n", true));  // a line of no numbers breaks the shape
  EXPECT_EQ("", output());
}

TEST_F(ReadTest, CollectionsHaveNoTextForm) {
  EXPECT_FALSE(readInto(keep(new CollectionValue()), "1\n2\n"));
  EXPECT_FALSE(readInto(keep(new ArrayValue()), "1\n2\n"));
  EXPECT_EQ("", output());
}

}  // namespace
