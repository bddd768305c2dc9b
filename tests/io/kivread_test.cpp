// Reading values from text: the header line and the readers of integers,
// reals, logicals, dates and strings.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "io_fixture.h"
#include "vocabulary/vocabulary.h"
#include "io/kivread.h"
#include "session/exceptions.h"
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
      {"x\n", true, 0},
      {"99999999999\n", true, INT32_MAX},
      {"-99999999999\n", true, INT32_MIN},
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

}  // namespace
