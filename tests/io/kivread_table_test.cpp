// Reading tables from text: the field cutters, type guessing, appending and
// converting columns, and the delimited, comma-separated and record layouts.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "io/kivread.h"
#include "io_fixture.h"
#include "tests/heapcount.h"
#include "foundation/exceptions.h"
#include "vocabulary/vocabulary.h"

namespace {

class TableReadTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    registerClasses(shell);
  }

  void TearDown() override {
    for (std::string const& p : files) unlink(p.c_str());
    IoTest::TearDown();
  }

  std::string file(std::string const& text) {
    std::string path = "kivtable_" + std::to_string(getpid()) + "_" + std::to_string(files.size()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    files.push_back(path);
    return path;
  }

  struct Read {
    char const* delimiters = " \t";
    bool several = false;
    RWStyle style = RW_DEFAULT;
    bool namesFirst = false;
    bool byExpression = false;
  };

  // Reads `text` into a new table; the table, or null when fromText failed.
  TableValue* read(std::string const& text, Read const& how) {
    TableValue* t = static_cast<TableValue*>(keep(new TableValue()));
    KivIn input(file(text).c_str(), 1, false);
    KivString name;
    bool ok = how.byExpression
                  ? t->fromTextReg(in, input, name, how.delimiters, how.several, how.style, how.namesFirst)
                  : t->fromText(in, input, name, how.delimiters, how.several, how.style, how.namesFirst);
    lastName = name.c_str();
    return ok ? t : nullptr;
  }
  TableValue* read(std::string const& text) { return read(text, Read()); }

  // Each column as name:type[items], items by their text, null as null.
  static std::string describe(TableValue* t) {
    std::string out;
    for (int k = 1; k <= t->numCols(); ++k) {
      BaseArrayValue* c = t->AtCol(k);
      if (k > 1) out += ' ';
      out += std::string(t->nameAt(k - 1)) + ':' + (char)itemTypeOf(c) + '[';
      for (int i = 0; i < c->size(0, -1); ++i) {
        if (i) out += ',';
        out += itemText(c, i);
      }
      out += ']';
    }
    return out;
  }

  static VType itemTypeOf(BaseArrayValue* c) {
    VType t = c->getType(1);
    return c->type == 'Y' && t == 'i' ? 'e' : t;
  }

  static std::string itemText(BaseArrayValue* c, int i) {
    if (c->isNull(i)) return "null";
    if (CollectionValue* y = dynamic_cast<CollectionValue*>(c)) {
      Value* v = y->store->getAt(i);
      return v->type == '0' ? "null" : v->asString(nullptr, nullptr).c_str();
    }
    if (SarrayValue* s = dynamic_cast<SarrayValue*>(c)) return s->item(i).c_str();
    return static_cast<OrdinaryArrayValue*>(c)->itemAsString(i, "%g", RW_TEXT).c_str();
  }

  std::vector<std::string> files;
  std::string lastName;
};

// The fields of a line, each as its text, <null> or "quoted".
std::string fields(FieldScaner& f, char const* line) {
  std::string out;
  f.setLine(line);
  while (f.next()) {
    if (!out.empty()) out += '|';
    if (f.isNull)
      out += "<null>";
    else if (f.quoted)
      out += "\"" + std::string(f.text, (size_t)f.length) + "\"";
    else
      out += std::string(f.text, (size_t)f.length);
    if (f.csv && f.atEnd) break;
  }
  return out;
}

TEST_F(TableReadTest, FieldCutter) {
  struct {
    char const* line;
    char const* delimiters;
    bool csv;
    char const* fields;
  } const cases[] = {
      {"1 2.5 x", " \t", false, "1|2.5|x"},
      {"  a \t  b  ", " \t", false, "a|b"},  // runs of delimiters are one, blanks dropped
      {"a;;b", ";", false, "a|b"},
      {"\"two words\" z", " ", false, "\"two words\"|z"},
      {"null \"null\"", " ", false, "<null>|\"null\""},
      {"a\\tb \\065\\66 \\\"q\\\" \\x", " ", false, "a\tb|AB|\"q\"|x"},
      {"ab\\0cd e", " ", false, "ab|e"},  // code 0 ends the field's text
      {"end\\", " ", false, "end"},
      {"a,b,,\"c,d\"", ",", true, "a|b|<null>|\"c,d\""},
      {"\"say \"\"hi\"\"\",2", ",", true, "\"say \"hi\"\"|2"},
      {"a,", ",", true, "a|<null>"},
      {" a , b ", ",", true, " a | b "},  // no trimming under the csv rule
      {"", " ", false, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    FieldScaner f("", c.delimiters);
    f.csv = c.csv;
    f.collapse = !c.csv;
    EXPECT_EQ(c.fields, fields(f, c.line));
  }
  FieldScaner plain("", ",");
  plain.collapse = false;
  EXPECT_EQ("a|<null>|b", fields(plain, "a,,b"));
}

TEST_F(TableReadTest, FieldLongerThanTheBufferGrowsIt) {
  std::string big(FIELD_BUFFER_SIZE * 2 + 17, 'x');
  std::string line = "a " + big + " b";
  FieldScaner f("", " ");
  EXPECT_EQ("a|" + big + "|b", fields(f, line.c_str()));
  RegexpFieldScaner r("", ";");
  line = "a;" + big;
  EXPECT_EQ("a|" + big, fields(r, line.c_str()));
}

TEST_F(TableReadTest, ExpressionCutter) {
  struct {
    char const* line;
    char const* expression;
    char const* fields;
  } const cases[] = {
      {"a;b ;c", " *; *", "a|b|c"},
      {"a\"x;y\";b", ";", "a\"x;y\"|b"},  // no match inside quotes
      {"\"q;r\";s", ";", "\"q;r\"|s"},
      {"abc", "x*", "abc"},              // a match of no text never ends a field
      {"a1b22c", "[0-9]+", "a|b|c"},
      {"a;b;", ";", "a|b"},
      {"null", ";", "null"},  // no null word here
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    RegexpFieldScaner r("", c.expression);
    EXPECT_EQ(c.fields, fields(r, c.line));
  }
  try {
    RegexpFieldScaner bad("", "(a");
    FAIL() << "no exception";
  } catch (ERegexError& e) {
    EXPECT_GT(e.code, 0);
  }
}

TEST_F(TableReadTest, GuessType) {
  struct {
    char const* text;  // null: no text
    bool quoted;
    VType type;
  } const cases[] = {
      {nullptr, false, 's'}, {"", false, 's'},          {"42", false, 'i'},
      {"-7", false, 'i'},    {"007", false, 'i'},       {"+5", false, 'i'},
      {" 5", false, 'i'},    {"+5000000000", false, 'e'},
      {"2147483647", false, 'i'}, {"2147483648", false, 'e'}, {"-2147483649", false, 'e'},
      {"9223372036854775807", false, 'e'}, {"99999999999999999999", false, 'r'},  // past 64 bits a real
      {"1.5", false, 'r'},   {"1e3", false, 'r'},       {"12/25/2024", false, 'd'},
      {"12/25/2024", true, 'd'}, {"42", true, 's'},      {"x", false, 's'},
      {"1 2", false, 's'},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    KivString text(c.text ? c.text : "");
    EXPECT_EQ(c.type, guessType(c.text ? &text : nullptr, c.quoted, in));
  }
}

TEST_F(TableReadTest, DelimitedTables) {
  struct {
    char const* text;
    char const* table;
  } const cases[] = {
      {"1 2.5 x\n3 4 y\n", "A:i[1,3] B:r[2.5,4] C:s[x,y]"},
      {"a b c\n1 2 3\n", "A:s[a,1] B:s[b,2] C:s[c,3]"},
      {"#> id -- value\n1 x\n2 y\n", "id:i[1,2] value:s[x,y]"},
      {"id ** value\n", "id:s[] value:s[]"},
      {"1\n1.5\n", "A:r[1,1.5]"},  // an integer column becomes real
      {"1\nx\n", "A:s[1,x]"},
      {"1 2\n3\n", "A:i[1,3] B:i[2,null]"},  // missing fields are null
      {"null 1\n2 2\n", "A:i[null,2] B:i[1,2]"},
      {"null \"null\"\n", "A:s[null] B:s[null]"},
      {"\"two words\" 5\n", "A:s[two words] B:i[5]"},
      {"12/25/2024 1\n01/02/2025 2\n", "A:d[12/25/2024,01/02/2025] B:i[1,2]"},
      {"99999999999\n5\n", "A:e[99999999999,5]"},
      {"\n\n1\n\n \n2\n\n", "A:i[1,2]"},  // empty and blank lines are skipped
      {"1 # a comment\n# a comment line\n2\n", "A:i[1,2]"},
      {"x 1\n\"12/25/2024\" 2\n", "A:s[x,12/25/2024] B:i[1,2]"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    TableValue* t = read(c.text);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.table, describe(t));
  }
  EXPECT_EQ("", output());
}

TEST_F(TableReadTest, TooManyFieldsFailWithTheLineNumber) {
  EXPECT_THROW(read("1 2\n3 4 5\n"), ERunFunction);
  EXPECT_EQ(" Error> wrong columns count [3 vs 2] in string number '2'\n", output());
  Read names;
  names.namesFirst = true;
  EXPECT_THROW(read("a b\n1 2\n3 4\n5 6 7\n", names), ERunFunction);
  EXPECT_EQ(" Error> wrong columns count [3 vs 2] in string number '4'\n", output());
}

TEST_F(TableReadTest, TwentySevenColumnsAreNamedAToZAndAA) {
  std::string line;
  for (int k = 0; k < 27; ++k) line += std::to_string(k) + " ";
  TableValue* t = read(line + "\n");
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(27, t->numCols());
  EXPECT_STREQ("A", t->nameAt(0));
  EXPECT_STREQ("Z", t->nameAt(25));
  EXPECT_STREQ("AA", t->nameAt(26));
}

// Default names grow with the column number (column 100,000 is a letter
// written 3,847 times, 1,923 bytes on average): the tables share them, so
// that what a table of unnamed columns keeps grows with its columns alone.
const int MANY_COLUMNS = 100000;
const size_t MAX_HEAP_PER_COLUMN = 1000;

TEST_F(TableReadTest, ManyUnnamedColumnsKeepHeapPerColumn) {
  Read csv;
  csv.style = RW_CSV;
  csv.delimiters = "";
  std::string line;
  for (int k = 0; k < MANY_COLUMNS; ++k) line += k ? ",1" : "1";
  line += "\r\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    size_t before = heapInUse();
    TableValue* t = read(line, csv);
    ASSERT_NE(nullptr, t);
    size_t kept = heapInUse() - before;
    EXPECT_LT(kept / MANY_COLUMNS, MAX_HEAP_PER_COLUMN) << kept;
    ASSERT_EQ(MANY_COLUMNS, t->numCols());
    int last = MANY_COLUMNS - 1;
    EXPECT_EQ(std::string((size_t)(last / 26 + 1), (char)('A' + last % 26)), t->nameAt(last));
    EXPECT_STREQ("AA", t->nameAt(26));
  }
}

// The stream a table is read from, noting the heap in use beyond `base`
// at each refill of its buffer: the most the reader holds as it goes.
class HeapSampledInput : public KivIn {
 public:
  HeapSampledInput(char const* path, size_t base) : KivIn(path, 1, false), base(base) {}
  int read(void* data, int count) override {
    size_t now = heapInUse();
    if (now > base && now - base > peak) peak = now - base;
    return KivIn::read(data, count);
  }
  size_t base;
  size_t peak = 0;
};

// A csv file of two number columns is read within three times its size:
// the texts a number column keeps beside its numbers, in case it turns to
// text, cost a few bytes a cell.
const int NUMBER_ROWS = 100000;

TEST_F(TableReadTest, CsvOfNumbersIsReadWithinThreeTimesItsSize) {
  std::string text = "id,value\r\n";
  for (int i = 1; i <= NUMBER_ROWS; ++i)
    text += std::to_string(100000 + i) + "," + std::to_string(i * 7919 % 10000019 / 100.0) + "\r\n";
  std::string path = file(text);
  auto* t = static_cast<TableValue*>(keep(new TableValue()));
  KivString name;
  HeapSampledInput input(path.c_str(), heapInUse());
  ASSERT_TRUE(t->fromText(in, input, name, nullptr, false, RW_CSV, true));
  ASSERT_EQ(2, t->numCols());
  EXPECT_EQ('I', t->AtCol(1)->type);
  EXPECT_EQ('R', t->AtCol(2)->type);
  EXPECT_EQ(NUMBER_ROWS, t->numRows());
  EXPECT_GT(input.peak, 0u);
  EXPECT_LT(input.peak, 3 * text.size()) << input.peak << " bytes for a file of " << text.size();
}

// An interrupt ends reading after the line it came in, and writing before
// the next row or item.
TEST_F(TableReadTest, InterruptStopsReadingAndWriting) {
  TableValue* whole = read("1 a\n2 b\n3 c\n");
  ASSERT_NE(nullptr, whole);
  sigQuit = 1;
  TableValue* cut = read("1 a\n2 b\n3 c\n");
  output();
  whole->write(kivout, "t", nullptr, ",", false, RW_CSV);
  std::string written = output();
  whole->AtCol(1)->write(kivout, "a", nullptr, ",", false, RW_KIV);
  std::string array = output();
  sigQuit = 0;
  EXPECT_EQ("{}", array);
  ASSERT_NE(nullptr, cut);
  EXPECT_EQ("A:i[1] B:s[a]", describe(cut));
  EXPECT_EQ(std::string::npos, written.find('1')) << written;
  whole->write(kivout, "t", nullptr, ",", false, RW_CSV);
  written = output();
  EXPECT_NE(std::string::npos, written.find("3,\"c\"")) << written;
}

TEST_F(TableReadTest, HeaderGivesNameStyleAndDelimiters) {
  TableValue* t = read("#>T prices column \";\"\na;1\nb;2\n");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("prices", lastName);
  EXPECT_EQ("A:s[a,b] B:i[1,2]", describe(t));
  EXPECT_THROW(read("#>I x\n1\n"), ERunFunction);
  EXPECT_EQ(" Error> error in type, wrong file format.\n", output());
  EXPECT_EQ(nullptr, read(""));
}

TEST_F(TableReadTest, ColumnTypeListKeepsAndTypesFields) {
  TableValue* t = static_cast<TableValue*>(keep(new TableValue()));
  t->columnTypes = new std::vector<VType>{'s', 0, 'r'};
  KivIn input(file("1 2 3 4\n5 6 7 8\n").c_str(), 1, false);
  KivString name;
  ASSERT_TRUE(t->fromText(in, input, name, " ", false, RW_DEFAULT, false));
  EXPECT_EQ("A:s[1,5] B:r[3,7]", describe(t));
}

TEST_F(TableReadTest, SeveralTablesInOneFile) {
  std::string text = "#>T a\n1 2\n3 4\n#>T b\nx\n";
  Read several;
  several.several = true;
  TableValue* t = static_cast<TableValue*>(keep(new TableValue()));
  KivIn input(file(text).c_str(), 1, false);
  KivString name;
  ASSERT_TRUE(t->fromText(in, input, name, " ", true, RW_DEFAULT, false));
  EXPECT_EQ("A:i[1,3] B:i[2,4]", describe(t));
  EXPECT_STREQ("a", name.c_str());
  TableValue* u = static_cast<TableValue*>(keep(new TableValue()));
  KivString second;
  ASSERT_TRUE(u->fromText(in, input, second, " ", true, RW_DEFAULT, false));
  EXPECT_EQ("A:s[x]", describe(u));
  EXPECT_STREQ("b", second.c_str());
}

TEST_F(TableReadTest, CommaSeparated) {
  Read csv;
  csv.style = RW_CSV;
  csv.delimiters = "";
  Read named = csv;
  named.namesFirst = true;
  struct {
    char const* text;
    Read how;
    char const* table;
  } const cases[] = {
      {"1,2.5,x\r\n3,4,y", csv, "A:i[1,3] B:r[2.5,4] C:s[x,y]"},
      {"\"id\",\"name\"\r\n1,\"a,b\"\r\n2,\"say \"\"hi\"\"\"", named, "id:i[1,2] name:s[a,b,say \"hi\"]"},
      {"id,2\r\n3,4\r\n", named, "id:i[3] 2:i[4]"},  // asked for, a names line whatever it holds
      {"\xEF\xBB\xBFid,v\r\n1,2\r\n", named, "id:i[1] v:i[2]"},  // a byte-order mark is no text
      {"v\r\n12.5\r\n007\r\nn/a\r\n", named, "v:s[12.5,007,n/a]"},  // every cell's text kept
      {"v\r\n1\r\n\"007\"\r\n", named, "v:s[1,007]"},  // a quoted cell is text
      {"v,w\r\n1,a\r\n,b\r\nx,c\r\n", named, "v:s[1,null,x] w:s[a,b,c]"},  // a null stays null
      {"d,w\r\n03/04/2024,a\r\n,b\r\nsoon,c\r\n", named, "d:s[03/04/2024,null,soon] w:s[a,b,c]"},
      {"d\r\n03/04/2024\r\n\"03/05/2024\"\r\n", named, "d:d[03/04/2024,03/05/2024]"},
      {"a,b\r\n\"x\ny\",2\r\n", named, "a:s[x\ny] b:i[2]"},  // a line break inside quotes
      {"1,\r\n2,3\r\n", csv, "A:i[1,2] B:i[null,3]"},
      {"# not a comment,1\r\n", csv, "A:s[# not a comment] B:i[1]"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    TableValue* t = read(c.text, c.how);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.table, describe(t));
  }
  // A text too long for one length byte comes back whole.
  std::string longNumber(300, '9');
  TableValue* turned = read("v\r\n" + longNumber + "\r\n2.5\r\nn/a\r\n", named);
  ASSERT_NE(nullptr, turned);
  EXPECT_EQ("v:s[" + longNumber + ",2.5,n/a]", describe(turned));
  Read semicolon = csv;
  semicolon.delimiters = ";";
  TableValue* t = read("1;2\n", semicolon);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("A:i[1] B:i[2]", describe(t));
}

TEST_F(TableReadTest, ByExpression) {
  Read regex;
  regex.byExpression = true;
  regex.delimiters = " *; *";
  TableValue* t = read("1 ; x\n2;\"y;z\"\n", regex);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("A:i[1,2] B:s[x,y;z]", describe(t));
  t = read("#>-id-name--\n1;a\n", regex);  // a names line cut at its own characters
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("id:i[1] name:s[a]", describe(t));
  regex.delimiters = "(";
  EXPECT_THROW(read("1\n", regex), ERegexError);
}

TEST_F(TableReadTest, Records) {
  Read data;
  data.style = RW_DATA;
  struct {
    char const* text;
    Read how;
    char const* table;
  } const cases[] = {
      {"x=1\ny=2\n\nx=3\n", data, "x:i[1,3] y:i[2,null]"},
      {"x 1 \ny abc \n\nx 2 \ny de f \n", data, "x:i[1,2] y:s[abc,de f]"},  // the writer's blanks go
      {"x=1\nx=2\n", data, "x:s[1\n2]"},  // a repeated name continues its value
      {"x=1\n\n\nx=2\n", data, "x:i[1,null,2]"},  // a record without values: a row of nulls
      {"#>T t data\na 1.5 \n\nb 2 \n", Read(), "a:r[1.5,null] b:i[null,2]"},  // typed by its values, not its null
      {"\nx=1\n", data, "x:i[1]"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    TableValue* t = read(c.text, c.how);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(c.table, describe(t));
  }
}

TEST_F(TableReadTest, ConvertColumns) {
  std::vector<BaseArrayValue*> columns;
  std::vector<VType> types{'i', 'r', 's', 'd'};
  KivString texts[] = {"1", "12/25/2024"};
  for (int k = 0; k < 4; ++k) columns.push_back(static_cast<BaseArrayValue*>((new SarrayValue(&texts[k == 3 ? 1 : 0], 1))->incRef()));
  convertColumns(types, columns, in, 1);  // only the second
  EXPECT_EQ('s', columns[0]->getType(1));
  EXPECT_EQ('r', columns[1]->getType(1));
  convertColumns(types, columns, in, -1);
  EXPECT_EQ('i', columns[0]->getType(1));
  EXPECT_EQ('s', columns[2]->getType(1));
  EXPECT_EQ('d', columns[3]->getType(1));
  // Reals written back as texts by %g.
  BaseArrayValue* back = convertColumn('s', columns[1], in);
  EXPECT_EQ("1", itemText(back, 0));
  columns[1] = back;
  for (BaseArrayValue* c : columns) c->release();

  TableValue* t = read("1.25 2\n");
  ASSERT_NE(nullptr, t);
  convertColumns({'s', 'r'}, t, in, -1);
  EXPECT_EQ("A:s[1.25] B:r[2]", describe(t));
}

}  // namespace
