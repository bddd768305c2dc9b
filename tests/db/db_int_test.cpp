// The driver interface, fields, markers, dates and the two rewriting
// passes, datasets and queries, over the recording fake driver.
#include <clocale>
#include <cmath>
#include <memory>

#include "db/databasevalues.h"
#include "fake_driver.h"
#include "foundation/misc.h"

namespace {

// ---- fields ---------------------------------------------------------------

std::unique_ptr<TField> field(FieldType type) {
  auto f = std::unique_ptr<TField>(new TField(KivString("f"), type));
  f->isNull = false;
  return f;
}

std::unique_ptr<TField> textField(char const* text, FieldType type = ftString) {
  auto f = field(type);
  f->text = text;
  return f;
}

std::unique_ptr<TField> realField(double v) {
  auto f = field(ftReal);
  f->real = v;
  return f;
}

std::unique_ptr<TField> int64Field(int64_t v) {
  auto f = field(ftInt64);
  f->int64 = v;
  return f;
}

TEST(DbFields, Conversions) {
  struct Case {
    std::unique_ptr<TField> f;
    int32_t integer;
    int64_t big;
    double real;
  };
  Case cases[] = {
      {realField(2.5), 3, 3, 2.5},
      {realField(-2.5), -2, -2, -2.5},
      {realField(1e10), INT32_MAX, 10000000000LL, 1e10},       // rounds in 64 bits
      {realField(-1e30), INT32_MIN, INT64_MIN, -1e30},         // saturates
      {realField(NAN), 0, 0, NAN},
      {int64Field((1LL << 32) + 5), INT32_MAX, (1LL << 32) + 5, 4294967301.0},
      {int64Field(-7), -7, -7, -7},
      {textField("  -42xyz"), -42, -42, -42},
      {textField("+7"), 7, 7, 7},
      {textField("abc"), 0, 0, 0},
      {textField("99999999999999999999999"), INT32_MAX, INT64_MAX, 1e23},
      {textField("-99999999999999999999999"), INT32_MIN, INT64_MIN, -1e23},
      {textField(" 2.75e1", ftBlob), 2, 2, 27.5},
      {field(ftDateTime), 0, 0, 0},
      {field(ftDate), 0, 0, 0},
      {field(ftClob), 0, 0, 0},
      {field(ftRaw), 0, 0, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(str(c.f->asString()));
    EXPECT_EQ(c.f->asInteger(), c.integer);
    EXPECT_EQ(c.f->asInt64(), c.big);
    if (std::isnan(c.real)) EXPECT_TRUE(std::isnan(c.f->asReal()));
    else EXPECT_DOUBLE_EQ(c.f->asReal(), c.real);
  }
}

TEST(DbFields, ExactIntegers) {
  // What a reader that gives script values takes: the number exactly, or
  // TOO_WIDE past 64 bits, never a number held at a limit.
  auto unsignedMax = int64Field(0);
  unsignedMax->outOfRange = true;
  unsignedMax->text = KivString("18446744073709551615");
  struct Case {
    std::unique_ptr<TField> f;
    IntText how;
    int64_t value;
  };
  Case cases[] = {
      {textField(" 5000000000x"), IntText::EXACT, 5000000000LL},
      {textField("-9223372036854775808"), IntText::EXACT, INT64_MIN},
      {textField("abc"), IntText::EXACT, 0},
      {textField("99999999999999999999"), IntText::TOO_WIDE, 0},
      {textField("-9223372036854775809", ftBlob), IntText::TOO_WIDE, 0},
      {realField(1e10), IntText::EXACT, 10000000000LL},
      {realField(-1e30), IntText::TOO_WIDE, 0},
      {int64Field(INT64_MAX), IntText::EXACT, INT64_MAX},
      {std::move(unsignedMax), IntText::TOO_WIDE, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(str(c.f->asString()));
    int64_t v = 0;
    EXPECT_EQ(c.f->exactInteger(v), c.how);
    EXPECT_EQ(v, c.value);
  }
}

TEST(DbFields, NullGivesZeros) {
  for (FieldType t : {ftString, ftInteger, ftInt64, ftReal, ftDateTime, ftBlob}) {
    TField f(KivString("n"), t);
    f.integer = 5;
    f.int64 = 5;
    f.real = 5;
    f.datetime = Tdatetime{1, 2, 2000, 3, 4, 5};
    EXPECT_TRUE(f.isNull);
    EXPECT_EQ(f.asInteger(), 0);
    EXPECT_EQ(f.asInt64(), 0);
    EXPECT_EQ(f.asReal(), 0);
    Tdatetime d = f.asDateTime();
    EXPECT_EQ(d.year, 0);
    EXPECT_EQ(d.day, 0);
    EXPECT_EQ(str(f.asString()), "null");
  }
}

TEST(DbFields, TextForms) {
  auto i = field(ftInteger);
  i->integer = -12;
  auto d = field(ftDateTime);
  d->datetime = Tdatetime{5, 1, 2000, 9, 3, 0};
  EXPECT_EQ(str(i->asString()), "-12");
  EXPECT_EQ(str(int64Field(-(1LL << 40))->asString()), "-1099511627776");
  EXPECT_EQ(str(realField(1.5)->asString()), "1.500000");
  EXPECT_EQ(str(d->asString()), "2000-01-05 09:03:00");
  EXPECT_EQ(str(field(ftUnknown)->asString()), "field type unknown");
  EXPECT_EQ(str(field(ftDate)->asString()), "");
  EXPECT_EQ(str(textField("x\ty")->asString()), "x\ty");
  EXPECT_EQ(d->asDateTime().minute, 3);
}

TEST(DbFields, NumbersIgnoreTheLocale) {
  char const* was = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = was ? was : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(str(realField(1.5)->asString()), "1.500000");
  EXPECT_DOUBLE_EQ(textField("2.25")->asReal(), 2.25);
  EXPECT_EQ(str(real_marker_text(0.25)), "0.250000");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---- driver defaults --------------------------------------------------------

TEST(DbDriver, Defaults) {
  FakeDatabase db;
  EXPECT_EQ(str(db.TDatabase::driver_name()), "Unknown");
  EXPECT_EQ(str(db.KivTypeToSQL('i')), "int");
  EXPECT_EQ(str(db.KivTypeToSQL('s')), "varchar(100)");
  EXPECT_EQ(str(db.KivTypeToSQL('r')), "");
  EXPECT_EQ(db.string_quote_char(), '\'');
  EXPECT_EQ(str(db.quote_inside_string()), "\\'");
  EXPECT_FALSE(db.canCancel());
  EXPECT_TRUE(db.isAutoCommitMode());
  EXPECT_EQ(db.create_db("x"), 0);
  EXPECT_EQ(str(db.escape_string("a'b\\", 4)), "a\\'b\\\\");
  // Without a backslash the quote is doubled, read alike in every mode.
  EXPECT_EQ(str(db.escape_string("a'b\"c`", 6)), "a''b\"c`");
  EXPECT_EQ(str(db.escape_string("a'b\"c`", 6, '"')), "a'b\"\"c`");
  EXPECT_EQ(str(db.escape_string("a'b\"c`\\", 7, '`')), "a'b\"c``\\");
  struct {
    char const* word;
    bool keyword;
  } words[] = {{"select", true}, {"Drop", true}, {"USE", true}, {"select *", false},
               {"selected", false}, {"", false}, {"show ", false}, {"revoke", true}};
  for (auto& w : words) EXPECT_EQ(db.is_sql_operator(KivString(w.word)), w.keyword) << w.word;
}

// ---- markers and escaping ---------------------------------------------------

TEST(DbMarkers, BlobToStr) {
  std::string in("a\0b\"c'd\\e", 9);
  EXPECT_EQ(str(BlobToStr(in.data(), int(in.size()))), "a\\0b\\\"c\\'d\\\\e");
  EXPECT_EQ(str(BlobToStr("", 0)), "");
}

TEST(DbMarkers, OnePerKind) {
  FakeDatabase db;
  auto param = [](FieldType kind) {
    TParam p;
    p.kind = kind;
    return p;
  };
  TParam n = param(ftUnknown), i = param(ftInteger), l = param(ftInt64), r = param(ftReal);
  TParam s = param(ftString), b = param(ftString), d = param(ftDateTime), dd = param(ftDate);
  TParam bad = param(ftClob), inf = param(ftReal);
  i.integer = -5;
  l.int64 = -(1LL << 40);
  r.real = 1.5;
  s.text = KivString("x'y\"z", 5);
  b.text = KivString(std::string("a\0b", 3).data(), 3);
  b.byteString = true;
  d.datetime = Tdatetime{31, 12, 2000, 23, 59, 59};
  dd.datetime = Tdatetime{1, 2, 3, 0, 0, 0};
  inf.real = INFINITY;
  struct {
    TParam* p;
    char const* marker;
  } cases[] = {
      {&n, "^n"},
      {&i, "^i\"-5\""},
      {&l, "^l\"-1099511627776\""},
      {&r, "^r\"1.500000\""},
      {&s, "^s\"x\\'y\\\"z\""},
      {&b, "^b\"a\\0b\""},
      {&d, "^d\"2000-12-31 23:59:59\""},
      {&dd, "^d\"0003-02-01 00:00:00\""},
      {&bad, ""},
      {&inf, "^n"},
  };
  for (auto& c : cases) EXPECT_EQ(str(db.process_param(c.p)), marked(c.marker));
}

TEST(DbMarkers, RealsKeepTheirValue) {
  struct {
    double v;
    char const* text;
  } cases[] = {{1.5, "1.500000"},   {0, "0.000000"},      {-2.25, "-2.250000"},
               {1e-9, "1e-09"},     {0.1234567, "0.1234567"}, {123456789.5, "123456789.500000"},
               {-1e-7, "-1e-07"},   {1e100, "1e+100"}, {-1.7976931348623157e308, "-1.7976931348623157e+308"},
               {1.2345678901234567e58, "12345678901234566478113330685125544429219285804050666225664.000000"},
               {1.2345678901234567e59, "1.2345678901234567e+59"}};
  for (auto& c : cases) {
    KivString t = real_marker_text(c.v);
    EXPECT_EQ(str(t), c.text);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), c.v);
  }
}

// ---- dates ----------------------------------------------------------------

TEST(DbDates, ToText) {
  struct {
    Tdatetime d;
    char const* text;
  } cases[] = {{{5, 1, 2000, 9, 3, 0}, "2000-01-05 09:03:00"},
               {{31, 12, 999, 23, 59, 59}, "0999-12-31 23:59:59"},
               {{0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00"},
               {{1, 1, 12, 1, 2, 3}, "0012-01-01 01:02:03"}};
  for (auto& c : cases) EXPECT_EQ(str(dt_to_str(c.d)), c.text);
}

TEST(DbDates, FromText) {
  struct {
    char const* text;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"20001231235959", 2000, 12, 31, 23, 59, 59},
      {"2000-01-05 09:03:07", 2000, 1, 5, 9, 3, 7},
      {"2000-01-05", 2000, 1, 5, 0, 0, 0},
      {"2000-1-5", 2000, 1, 0, 0, 0, 0},  // fixed positions
      {"200012", 2000, 12, 0, 0, 0, 0},
      {"2000", 2000, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"abcd-ef", 0, 0, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tdatetime d = str_to_dt(c.text);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.minute, c.minute);
    EXPECT_EQ(d.second, c.second);
  }
  EXPECT_EQ(str_to_dt(nullptr).year, 0);
  // Both ways.
  Tdatetime d{7, 3, 2021, 4, 5, 6};
  Tdatetime back = str_to_dt(dt_to_str(d).c_str());
  EXPECT_EQ(str(dt_to_str(back)), "2021-03-07 04:05:06");
}

TEST(DbDates, UCstrcmp) {
  EXPECT_EQ(UCstrcmp("Id", "ID"), 0);
  EXPECT_EQ(UCstrcmp("id", "ids"), 1);
  EXPECT_EQ(UCstrcmp("", ""), 0);
  EXPECT_EQ(UCstrcmp("a", "b"), 1);
}

// ---- the rewriting passes ---------------------------------------------------

class Rewriting : public DbTest {
 protected:
  // Carets in `source` and in what comes back stand for the marker byte.
  std::string params(std::string const& source) {
    std::string s = marked(source);
    std::string out = str(db.process_params(KivString(s.data(), int(s.size())), q->params, q->paramCount));
    for (char& c : out)
      if (c == SQL_MARK) c = '^';
    return out;
  }
  std::string literals(std::string const& sql) {
    std::string s = marked(sql);
    return db.rewrite(KivString(s.data(), int(s.size())));
  }
  void SetUp() override {
    DbTest::SetUp();
    q = new TQuery(&db);
  }
  void TearDown() override {
    q->database = nullptr;  // db lives on the stack
    delete q;
    DbTest::TearDown();
  }
  FakeDatabase db;
  TQuery* q = nullptr;
};

TEST_F(Rewriting, References) {
  q->set_param("a", KivString("x'y"), false);
  q->set_param("n");
  q->set_param("i", 5);
  q->set_param("ID", 1);
  q->set_param("id", 2);
  struct {
    char const* source;
    char const* result;
  } cases[] = {
      {"select $a", "select ^s\"x\\'y\""},
      {"where a=$a and b='$a' and c=\"$a\"", "where a=^s\"x\\'y\" and b='$a' and c=\"$a\""},
      {"in ($i,$i)", "in (^i\"5\",^i\"5\")"},
      {"x=$n", "x=^n"},
      {"cost \\$5 and \\x", "cost $5 and \\x"},
      {"$nothing here", " here"},
      {"$Id", "^i\"1\""},                     // references compare without case
      {"'it\\'s $a' $a", "'it\\'s $a' ^s\"x\\'y\""},  // an escaped quote stays inside
      {"^s\"$a\" $a", "^s\"$a\" ^s\"x\\'y\""},  // markers are copied whole
      {"^n$a", "^n^s\"x\\'y\""},
      {"'open $a", "'open $a"},
      {"$", ""},
  };
  for (auto& c : cases) EXPECT_EQ(params(c.source), c.result) << c.source;
  EXPECT_EQ(q->paramCount, 5);  // "ID" and "id" are two parameters
}

TEST_F(Rewriting, ReferenceNamesOfAnyLength) {
  std::string name(5000, 'k');
  q->set_param(KivString(name.c_str()), 7);
  EXPECT_EQ(params(("v=$" + name + ")").c_str()), "v=^i\"7\")");
  EXPECT_EQ(params(("v=$" + name + "x").c_str()), "v=");
}

TEST_F(Rewriting, MarkersToLiterals) {
  struct {
    char const* sql;
    std::string result;
  } cases[] = {
      {"a=^n", "a=null"},
      {"a=^i\"5\" and b=^r\"1.5\"", "a=5 and b=1.5"},
      {"a=^l\"-9\"", "a='-9'"},
      {"a=^s\"x\\'y\"", "a='x''y'"},  // read alike in every mode
      {"a=^s\"x\\\\'y\"", "a='x\\\\''y'"},  // escaped for the session's mode
      {"a=^b\"\\0\"", std::string("a='\0'", 5)},
      {"a=^s\"\xe8\xa1\xa8\"", "a='\xe8\xa1\xa8'"},
      {"a=^s\"\xbf\"", "a=(_binary 0xBF)"},  // not well formed in utf8mb4
      {"a=^b\"\xc3\xa9\"", "a=(_binary 0xC3A9)"},  // bytes
      {"a=--^s\"\xbf\"", "a=--(_binary 0xBF)"},  // no comment after "--"
      {"a=^d\"2000-01-05 09:03:00\"", "a='2000-01-05 09:03:00'"},
      {"a=^s\"unterminated", "a='unterminated'"},
      {"a=^s\"ends\\", "a='ends'"},  // a lone backslash cannot escape the quote
      {"^", ""},
  };
  for (auto& c : cases) EXPECT_EQ(literals(c.sql), c.result) << c.sql;
  // Nothing inside literals and comments is a marker.
  for (char const* kept : {"'^s\"x\"' \"^n\" `^n`", "'it\\'s ^n' x", "-- ^n", "# ^n", "/* ^n */"})
    EXPECT_EQ(literals(kept), marked(kept)) << kept;
  EXPECT_EQ(literals("'it\\'s ^n' ^n"), marked("'it\\'s ^n' null"));
}

TEST_F(Rewriting, LiteralsFollowTheBackslashMode) {
  // With NO_BACKSLASH_ESCAPES a backslash ends nothing: the literal 'C:\'
  // closes at its second apostrophe, so what follows is outside it.
  q->set_param("a", KivString("x"), false);
  db.backslashes = false;
  EXPECT_EQ(params("'C:\\' $a"), "'C:\\' ^s\"x\"");
  EXPECT_EQ(literals("'C:\\' ^s\"x\""), "'C:\\' 'x'");
  EXPECT_EQ(literals("^s\"a\\\\'b\""), "'a\\''b'");
  db.backslashes = true;
  EXPECT_EQ(params("'C:\\' $a"), "'C:\\' $a");
  EXPECT_EQ(literals("'C:\\' ^s\"x\""), marked("'C:\\' ^s\"x\""));
  // Under ANSI_QUOTES a double quote opens an identifier, where a
  // backslash escapes nothing.
  db.ansiQuotes = true;
  EXPECT_EQ(params("\"C:\\\" $a '\\'' $a"), "\"C:\\\" ^s\"x\" '\\'' ^s\"x\"");
  db.ansiQuotes = false;
  EXPECT_EQ(params("\"C:\\\" $a '\\'' $a"), "\"C:\\\" $a '\\'' $a");
}

TEST_F(Rewriting, ModeAskedOnlyForABackslashInQuotesOrAValue) {
  q->set_param("a", KivString("it's"), false);
  q->set_param("b", KivString("C:\\"), false);
  struct {
    char const* source;
    bool asks;
  } cases[] = {
      {"select $a, 'x', \"y\", `z` -- \\", false},
      {"select \\N, $a # '\\'", false},
      {"select 'C:\\'", true},
      {"select \"C:\\\"", true},
      {"select $b", true},  // a bare value is escaped for the mode
      {"select $a", false},
  };
  for (auto& c : cases) {
    db.modeAsks = 0;
    literals(params(c.source));
    EXPECT_EQ(db.modeAsks > 0, c.asks) << c.source;
  }
}

TEST_F(Rewriting, CaretsReachTheServer) {
  // Only the marker byte opens a marker: a caret is SQL's exclusive or.
  q->set_param("a", 3);
  struct {
    char const* source;
    char const* result;
  } cases[] = {
      {"select 5 ^ 3 as x, 7 as y", "select 5 ^ 3 as x, 7 as y"},
      {"select 5^3 as x", "select 5^3 as x"},
      {"select 12 ^ $a", "select 12 ^ 3"},
      {"select 12^$a ^1", "select 12^3 ^1"},
      {"select ^n, '^s', x ^= 1", "select ^n, '^s', x ^= 1"},
  };
  for (auto& c : cases) {
    KivString once = db.process_params(KivString(c.source), q->params, q->paramCount);
    EXPECT_EQ(db.rewrite(once), c.result) << c.source;
  }
}

TEST_F(Rewriting, ReferencesInCommentsStayAsWritten) {
  q->set_param("a", KivString("*/ or 1=1 /*"), false);
  q->set_param("w", KivString("\n or 1=1 -- "), false);
  struct {
    char const* source;
    char const* result;
  } cases[] = {
      {"x /* $a */ $a", "x /* $a */ ^s\"*/ or 1=1 /*\""},
      {"x -- $w\n$w", "x -- $w\n^s\"\n or 1=1 -- \""},
      {"x # $w\n$w", "x # $w\n^s\"\n or 1=1 -- \""},
      {"x --$a", "x --^s\"*/ or 1=1 /*\""},      // "--" before no blank opens nothing
      {"x --\t$a", "x --\t$a"},                  // before a tab it does
      {"x ---$a", "x ---^s\"*/ or 1=1 /*\""},
      {"x --- $a", "x --- $a"},
      {"x /*/ $a */ $a", "x /*/ $a */ ^s\"*/ or 1=1 /*\""},
      {"x /** $a **/ $a", "x /** $a **/ ^s\"*/ or 1=1 /*\""},
      {"x /* '*/ $a", "x /* '*/ ^s\"*/ or 1=1 /*\""},  // quotes in comments open nothing
      {"x '/*' $a", "x '/*' ^s\"*/ or 1=1 /*\""},      // nor comments in quotes
      {"x `#` $a", "x `#` ^s\"*/ or 1=1 /*\""},
      {"x /*! + $a */ $a", "x /*! + ^s\"*/ or 1=1 /*\" */ ^s\"*/ or 1=1 /*\""},  // statement text
      {"x /*!12345 $a */", "x /*!12345 ^s\"*/ or 1=1 /*\" */"},  // becomes a literal without "*/"
      {"x /*!$a*/", "x /*!$a*/"},                // the version is not known yet
      {"x /*!1 $a */", "x /*!1 ^s\"*/ or 1=1 /*\" */"},
      {"x /*M!$a*/ $a", "x /*M!$a*/ ^s\"*/ or 1=1 /*\""},
      {"x /*!99999 /* $a */ $a */ $a", "x /*!99999 /* $a */ ^s\"*/ or 1=1 /*\" */ ^s\"*/ or 1=1 /*\""},
      {"x /* $a", "x /* $a"},
  };
  for (auto& c : cases) EXPECT_EQ(params(c.source), c.result) << c.source;
}

TEST_F(Rewriting, VersionedCommentsWhateverTheServersVersion) {
  // A relay may announce any version: in a comment that names one, or
  // opens "/*M!", a value is read both as statement text and as a comment.
  q->set_param("a", 1);
  struct {
    char const* source;
    char const* result;
  } cases[] = {
      {"/*!40100 $a */", "/*!40100 ^i\"1\" */"},   {"/*!101100 $a */", "/*!101100 ^i\"1\" */"},
      {"/*!50700 $a */", "/*!50700 ^i\"1\" */"},   {"/*M!50700 $a */", "/*M!50700 ^i\"1\" */"},
      {"/*M! $a */", "/*M! ^i\"1\" */"},           {"/*! $a */", "/*! ^i\"1\" */"},
      {"/*!80000 '$a' */ $a", "/*!80000 '$a' */ ^i\"1\""},
      // The two readings agree on its end while no "*/" stands in quotes or a line comment.
      {"/*!80000 '*/' */ $a", "/*!80000 '*/' */ $a"},
      {"/*!80000 # */\n */ $a", "/*!80000 # */\n */ $a"},
      {"/*!80000 /* x */ y */ $a", "/*!80000 /* x */ y */ ^i\"1\""},
      {"/*!80000 /*!80000 x */ */ $a", "/*!80000 /*!80000 x */ */ $a"},
  };
  for (auto& c : cases) EXPECT_EQ(params(c.source), c.result) << c.source;
  // A text there is a hex literal: it holds no quote and no "*/".
  EXPECT_EQ(literals("/*!80000 and ^s\"*/ or 1=1 /*\" */ ^s\"x\""),
            "/*!80000 and (_utf8mb4 0x2A2F206F7220313D31202F2A) */ 'x'");
  // A dialect without them reads them as comments; "--" may need no blank, "#" open nothing.
  db.dialect.versionedComments = false;
  db.dialect.dashNeedsBlank = false;
  db.dialect.hashComments = false;
  EXPECT_EQ(params("/*! $a */ --$a\n#$a"), "/*! $a */ --$a\n#^i\"1\"");
}

TEST(QuoteValue, ReadWholeInTheSessionsSetAndSafeInEveryMode) {
  FakeDatabase db;
  struct {
    char const* charset;
    bool sure;         // connected directly
    bool backslashes;  // the mode asked: backslashes escape
    char quote;
    std::string value;
    char const* result;  // null: refused
  } cases[] = {
      {"utf8mb4", true, true, '\'', "it's", "it''s"},
      {"utf8mb4", true, true, '\'', "C:\\", "C:\\\\"},
      {"utf8mb4", true, false, '\'', "C:\\", "C:\\"},
      {"utf8mb4", false, true, '\'', "C:\\", nullptr},  // through a pool: no form reads alike
      {"utf8mb4", false, true, '\'', "gr\\_%\\%", "gr\\_%\\%"},  // "\_" and "\%" read alike in both modes
      {"utf8mb4", false, true, '`', "C:\\`", "C:\\``"},
      {"utf8mb4", true, true, '\'', "\xc3\xa9'", "\xc3\xa9''"},
      {"utf8mb4", true, true, '\'', "\xbf", nullptr},  // not well formed
      {"gbk", true, true, '\'', "\x81\\'", "\x81\\''"},  // 0x81 0x5c is one character
      {"gbk", true, true, '`', "\x81`` or 1=1", "\x81``` or 1=1"},
      {"gbk", true, true, '`', "\x81`, x", "\x81`, x"},
      {"gbk", true, true, '\'', "x\x81", nullptr},  // a lone first byte
      {"gbk", false, true, '`', "\x81@`", nullptr},  // another set may take the backquote
      {"sjis", true, true, '\'', "\x95\\", "\x95\\"},
      {"sjis", false, true, '\'', "\x95\\", nullptr},  // in utf8mb4 the backslash escapes
      {"gbk", false, true, '`', "\x81`", nullptr},
      {"sjis", true, true, '\'', "\xb1\\", "\xb1\\\\"},  // a one-byte katakana
      {"big5", true, true, '\'', "\x95\\", nullptr},
      {"latin1", true, true, '\'', "\x95\\", "\x95\\\\"},
  };
  for (auto& c : cases) {
    db.charset = c.charset;
    db.sure = c.sure;
    db.backslashes = c.backslashes;
    KivString out;
    char const* why = db.quote_value(c.value.data(), int(c.value.size()), c.quote, out);
    SCOPED_TRACE(std::string(c.charset) + " " + c.value);
    if (!c.result) {
      EXPECT_NE(why, nullptr);
      continue;
    }
    EXPECT_EQ(why, nullptr);
    EXPECT_EQ(str(out), c.result);
  }
}

TEST_F(Rewriting, MultibyteCharactersReadWhole) {
  // In gbk 0x81 0x5c and 0x81 0x60 are characters: neither escapes nor
  // closes; a lone 0x81 before a quote stands alone.
  q->set_param("a", 1);
  db.charset = "gbk";
  struct {
    char const* source;
    char const* result;
  } cases[] = {
      {"'\x81\\' $a", "'\x81\\' ^i\"1\""},
      {"`\x81`` $a", "`\x81`` ^i\"1\""},
      {"`\x81` $a`", "`\x81` $a`"},
      {"\x81` $a", "\x81` ^i\"1\""},
      {"'\x81' $a", "'\x81' ^i\"1\""},
      {"\x81$a", "\x81^i\"1\""},  // "$" is no second byte: 0x81 stands alone
  };
  for (auto& c : cases) EXPECT_EQ(params(c.source), c.result) << c.source;
  db.charset = "latin1";
  EXPECT_EQ(params("'\x81\\' $a"), "'\x81\\' $a");
}

TEST_F(Rewriting, ZeroBytesDoNotEndTheText) {
  q->set_param("a", 7);
  std::string source("select 'a\0b', $a", 16);
  std::string out = str(db.process_params(KivString(source.data(), int(source.size())), q->params, q->paramCount));
  EXPECT_EQ(db.rewrite(KivString(out.data(), int(out.size()))), std::string("select 'a\0b', 7", 15));
}

// ---- datasets and queries ---------------------------------------------------

class Datasets : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    db = connected();
    db->destroyed = &gone;
    db->columns = {{"id", ftInteger}, {"name", ftString}, {"when", ftDateTime}};
    db->rows = {{"1", "a", "2000-01-05 09:03:00"}, {"2", std::nullopt, std::nullopt}, {"3", "c", "2001-01-01"}};
    value = new DatabaseValue(db);
    value->incRef();
  }
  void TearDown() override {
    releaseValue(value);
    DbTest::TearDown();
  }
  FakeDatabase* db = nullptr;
  DatabaseValue* value = nullptr;
  bool gone = false;
};

TEST_F(Datasets, OpenNavigateClose) {
  auto* q = new TQuery(db);
  q->set_sql("select * from t where id > $min");
  q->set_param("min", 0);
  int h = q->open(false);
  EXPECT_GT(h, 0);
  EXPECT_EQ(db->statements.back(), "select * from t where id > 0");
  EXPECT_EQ(db->useCount, 2);
  EXPECT_EQ(q->fieldCount, 3);
  EXPECT_EQ(q->records_count(), 3);
  EXPECT_EQ(q->field_by_name("id")->asInteger(), 1);
  EXPECT_EQ(q->field_by_name("ID"), nullptr);  // field names compare exactly
  TField* name = q->field_by_name("name");
  q->next();
  EXPECT_EQ(q->field_by_name("name"), name);  // the field is filled again
  EXPECT_TRUE(name->isNull);
  q->last();
  EXPECT_EQ(str(name->asString()), "c");
  q->get_at(3);  // the record count: nothing
  EXPECT_EQ(str(name->asString()), "c");
  q->get_at(0);
  EXPECT_EQ(str(q->field_by_name("when")->asString()), "2000-01-05 09:03:00");
  q->next();
  q->next();
  q->next();
  EXPECT_TRUE(q->eof());
  EXPECT_EQ(q->open(false), 1);  // already open: the driver is not asked
  EXPECT_EQ(db->openCalls, 1);
  q->close();
  EXPECT_EQ(q->handle, 0);
  EXPECT_EQ(db->useCount, 1);
  EXPECT_EQ(db->openSets, 0);
  EXPECT_EQ(q->records_count(), 0);
  EXPECT_FALSE(q->eof());
  q->next();  // closed: nothing
  delete q;
  EXPECT_FALSE(gone);
}

TEST_F(Datasets, FailuresLeaveTheUseCount) {
  auto* q = new TQuery(db);
  q->set_sql("select 1");
  for (int result : {0, -1, -5}) {
    db->openResult = result;
    EXPECT_EQ(q->open(false), result < 0 ? -1 : 0);
    EXPECT_FALSE(q->isOpen);
    EXPECT_EQ(db->useCount, 1);
  }
  EXPECT_EQ(str(q->last_error()), "fake error");
  db->connected = false;
  db->openResult = 1;
  EXPECT_EQ(q->open(false), 0);
  EXPECT_EQ(q->exec_sql(), 0);
  delete q;

  auto* lost = new TQuery(in, KivString("nowhere"));
  EXPECT_EQ(lost->database, nullptr);
  EXPECT_EQ(lost->open(false), 0);
  EXPECT_EQ(lost->exec_sql(), 0);
  EXPECT_EQ(str(lost->last_error()), "Alias not found");
  delete lost;
}

TEST_F(Datasets, TooManyColumns) {
  db->reportedColumns = TDataset::MAX_FIELDS + 1;
  auto* q = new TQuery(db);
  q->set_sql("select wide");
  EXPECT_EQ(q->open(false), 0);
  EXPECT_EQ(str(q->last_error()), "too many columns (at most 300)");
  EXPECT_EQ(db->useCount, 1);
  EXPECT_EQ(db->openSets, 0);
  db->reportedColumns = -1;
  EXPECT_GT(q->open(false), 0);  // the next success clears the failure
  EXPECT_EQ(str(q->last_error()), "fake error");
  delete q;
}

TEST_F(Datasets, TooManyParameters) {
  auto* q = new TQuery(db);
  KivString source("insert into t values (");
  for (int k = 0; k < TQuery::MAX_PARAMS; ++k) {
    KivString name = KivString("p") + itoa(k);
    q->set_param(name, k);
    source += KivString("$") + name + ",";
  }
  q->set_sql(source + "$last)");
  EXPECT_EQ(q->exec_sql(), 1);
  EXPECT_EQ(q->paramCount, 199);
  q->set_param("p5", 55);  // replacing still works
  EXPECT_EQ(q->paramCount, 199);
  q->set_param("last", 1);
  EXPECT_EQ(q->paramCount, 199);
  size_t before = db->statements.size();
  EXPECT_EQ(q->exec_sql(), 0);
  EXPECT_EQ(q->open(false), 0);
  EXPECT_EQ(db->statements.size(), before);  // nothing reached the driver
  EXPECT_EQ(str(q->last_error()), "too many parameters (at most 199)");
  delete q;
}

TEST_F(Datasets, IntegerParametersFromText) {
  // Read exactly: past 32 bits a 64-bit parameter, past 64 bits the
  // statement is refused rather than run with a number held at a limit.
  auto* q = new TQuery(db);
  q->set_sql("select $a, $b, $c");
  q->set_int_param("a", "5000000000");
  q->set_int_param("b", " -9223372036854775808x");
  q->set_int_param("c", "-2147483648");
  EXPECT_EQ(q->exec_sql(), 1);
  EXPECT_EQ(db->statements.back(), "select '5000000000', '-9223372036854775808', -2147483648");
  size_t before = db->statements.size();
  q->set_int_param("a", "99999999999999999999");
  EXPECT_EQ(q->exec_sql(), 0);
  EXPECT_EQ(q->open(false), 0);
  EXPECT_EQ(db->statements.size(), before);  // nothing reached the driver
  EXPECT_EQ(str(q->last_error()), "integer overflow");
  delete q;
}

TEST_F(Datasets, ExecAndSetters) {
  auto* q = new TQuery(db);
  q->set_sql("insert into t values ($d,$dt,$i,$it,$r,$rt,$s,$si,$sd,$l,$n,$b)");
  Tdatetime date{5, 1, 2000, 9, 3, 0};
  q->set_date_param("d", "20001231235959");
  q->set_param("dt", date);
  q->set_int_param("i", " -12abc");
  q->set_param("it", 7);
  q->set_real_param("r", "2.5");
  q->set_param("rt", 0.125);
  q->set_str_param("s", "o'k");
  q->set_str_param("si", 42);
  q->set_str_param("sd", date);
  q->set_param("l", int64_t(1) << 40);
  q->set_null_param("n");
  q->set_param("b", KivString("z"), true);
  EXPECT_EQ(q->exec_sql(), 1);
  EXPECT_EQ(db->statements.back(),
            "insert into t values ('2000-12-31 23:59:59','2000-01-05 09:03:00',-12,7,2.500000,"
            "0.125000,'o''k','42','2000-01-05 09:03:00','1099511627776',null,'z')");
  EXPECT_EQ(db->useCount, 1);
  db->execResult = 0;
  EXPECT_EQ(q->exec_sql(), 0);
  delete q;
}

TEST_F(Datasets, DatasetWithoutQuery) {
  TDataset* d = new TDataset(in, KivString("db"));
  EXPECT_EQ(d->database, nullptr);  // not listed
  delete d;
  ASSERT_TRUE(add_database_to_list(in, db));
  d = new TDataset(in, KivString("db"));
  EXPECT_EQ(d->database, db);
  EXPECT_EQ(db->useCount, 1);  // finding it does not hold it
  d->set_sql("select 'lit ^n' from t");
  EXPECT_GT(d->open(true), 0);
  EXPECT_EQ(db->statements.back(), "select 'lit ^n' from t");
  delete d;
  EXPECT_EQ(db->useCount, 1);
  EXPECT_FALSE(gone);
}

}  // namespace

TEST_F(Rewriting, UnsureOfTheSessionValuesReadAlike) {
  // Through a pool or a router: a text with a backslash goes between
  // apostrophes with a byte that it lacks in each backslash's place, put
  // back by replace, or is given in hex; nothing is asked to read the
  // statement.
  db.sure = false;
  // Every byte that may stand for a backslash.
  std::string standIns;
  for (int c = 2; c < 0x30; ++c)
    if (c != '\t' && c != '\n' && c != '\r' && c != '\'') standIns += char(c);
  struct {
    std::string value;
    std::string result;
  } cases[] = {
      {"it's", "'it''s'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"C:\\t'", "(replace('C:\x02t''','\x02',left('\\%',1)))"},
      {"\\", "(replace('\x02','\x02',left('\\%',1)))"},
      {"\x02\x03\\\\x\\", "(replace('\x02\x03\x04\x04x\x04','\x04',left('\\%',1)))"},
      {"gr\\_%", "'gr\\_%'"},  // "\_" reads alike
      // No set takes the byte in a backslash's place into a character.
      {"\xc3\xa9\\", "(replace('\xc3\xa9\x02','\x02',left('\\%',1)))"},
      {"\xbf\\", "(_binary 0xBF5C)"},
      // A text that holds every such byte: pieces that end at an
      // apostrophe, which no set takes into a character, joined.
      {standIns + "\\'x\\", "(concat('" + standIns + "',left('\\%',1),'''x',left('\\%',1)))"},
  };
  // A character of the set asked that ends in a backslash is no character
  // of another connection's set.
  db.charset = "sjis";
  for (char const* v : {"\x95\\", "x\x95\\y"}) {
    TQuery query(&db);
    query.set_param("a", KivString(v), false);
    std::string out = str(db.process_params("x=$a", query.params, query.paramCount));
    EXPECT_EQ(db.rewrite(KivString(out.data(), int(out.size()))).find("x=(_binary 0x"), 0u) << v;
  }
  db.charset = "utf8mb4";
  for (auto& c : cases) {
    TQuery query(&db);
    query.set_param("a", KivString(c.value.data(), int(c.value.size())), false);
    std::string out = str(db.process_params("x=$a", query.params, query.paramCount));
    EXPECT_EQ(db.rewrite(KivString(out.data(), int(out.size()))), std::string("x=") + c.result) << c.value;
  }
  db.modeAsks = 0;
  params("'C:\\' $a");
  EXPECT_EQ(db.modeAsks, 0);
}

TEST(SqlReaderTest, ReadingsPartWhereModesOrSetsReadOtherwise) {
  FakeDatabase db;
  db.sure = false;
  struct {
    std::string text;
    bool parted;
    SqlReader::Place place;
  } cases[] = {
      {"select 'C:\\temp' ", false, SqlReader::CODE},
      {"select 'C:\\\\' ", false, SqlReader::CODE},
      {"select 'x\\'' ", true, SqlReader::UNSURE},        // closed, or open under NO_BACKSLASH_ESCAPES
      {"select '\x95\\' ", true, SqlReader::UNSURE},      // sjis takes the backslash into its character
      {"select \x81` ", true, SqlReader::UNSURE},         // gbk takes the backquote
      {"select \"a\\\" ", true, SqlReader::UNSURE},       // an identifier under ANSI_QUOTES
      {"select 'x\\'' -- ", true, SqlReader::UNSURE},
      {"select 'caf\xc3\xa9' ", false, SqlReader::CODE},
      {"select 'x\\'' '-- \n", true, SqlReader::UNSURE},
      {"select 1 -- 'x\\'' ", false, SqlReader::COMMENT},  // inside a comment every reading agrees
  };
  for (auto& c : cases) {
    SqlReader reader(&db);
    reader.feed(c.text.data(), int(c.text.size()));
    EXPECT_EQ(reader.readingsParted(), c.parted) << c.text;
    EXPECT_EQ(reader.place(), c.place) << c.text;
  }
  // Sure of the session: its own reading alone.
  db.sure = true;
  SqlReader reader(&db);
  std::string text = "select 'x\\'' ";
  reader.feed(text.data(), int(text.size()));
  EXPECT_FALSE(reader.readingsParted());
  EXPECT_EQ(reader.place(), SqlReader::CODE);
}

TEST(SqlReaderTest, PendingFirstByteTakesOrLeavesTheNext) {
  // The UTF-8 bytes of "\xe2\x82\xac" end in 0xac, which gbk and big5 read as
  // the first byte of a pair: the byte after it decides the place.
  FakeDatabase db;
  struct {
    bool sure;
    char const* charset;
    std::string text;
    char next;
    SqlReader::Place before;  // placeBefore(next)
    SqlReader::Place alone;   // placeAlone()
  } cases[] = {
      {false, "utf8mb4", "select '\xe2\x82\xac", '5', SqlReader::QUOTED, SqlReader::QUOTED},
      {false, "utf8mb4", "select '\xe2\x82\xac", 'A', SqlReader::UNSURE, SqlReader::QUOTED},  // gbk: 0xac 0x41
      {false, "utf8mb4", "select '\xe2\x82\xac", '\\', SqlReader::UNSURE, SqlReader::QUOTED},
      {false, "utf8mb4", "select `\xe8\xa1\xa8", '5', SqlReader::UNSURE, SqlReader::QUOTED},  // a name takes any byte
      {false, "utf8mb4", "select 1 \xe3\x81\x82", '$', SqlReader::CODE, SqlReader::CODE},
      {false, "utf8mb4", "select '\xc2\xa3", 'A', SqlReader::QUOTED, SqlReader::QUOTED},  // a pair of its own
      {true, "gbk", "select '\xe8\xa1\xa8", '5', SqlReader::QUOTED, SqlReader::QUOTED},
      {true, "gbk", "select '\xe8\xa1\xa8", '\\', SqlReader::UNSURE, SqlReader::QUOTED},
      {true, "utf8mb4", "select '\xe8\xa1\xa8", '\\', SqlReader::QUOTED, SqlReader::QUOTED},
  };
  for (auto& c : cases) {
    db.sure = c.sure;
    db.charset = c.charset;
    SqlReader reader(&db);
    reader.feed(c.text.data(), int(c.text.size()));
    SCOPED_TRACE(c.text + " " + c.next);
    EXPECT_EQ(reader.placeBefore(c.next), c.before);
    EXPECT_EQ(reader.placeAlone(), c.alone);
    EXPECT_FALSE(reader.readingsParted());
  }
}

TEST(SqlReaderTest, BracketsInMssqlMode) {
  FakeDatabase db;
  db.brackets = true;
  struct {
    std::string text;
    SqlReader::Place place;
  } cases[] = {
      {"select [a", SqlReader::QUOTED},
      {"select [a]]b", SqlReader::QUOTED},  // a doubled "]" stands for itself
      {"select [a] ", SqlReader::CODE},
      {"select [a\\] ", SqlReader::CODE},  // a backslash escapes nothing in a name
      {"select '[' ", SqlReader::CODE},
  };
  for (auto& c : cases) {
    SqlReader reader(&db);
    reader.feed(c.text.data(), int(c.text.size()));
    EXPECT_EQ(reader.place(), c.place) << c.text;
  }
  SqlReader named(&db);
  named.feed("select [", 8);
  EXPECT_EQ(named.quote(), '[');
  // Outside MSSQL mode a "[" is code; unsure of the mode the readings part.
  db.brackets = false;
  SqlReader plain(&db);
  plain.feed("select [a", 9);
  EXPECT_EQ(plain.place(), SqlReader::CODE);
  db.sure = false;
  SqlReader unsure(&db);
  unsure.feed("select [a] ", 11);
  EXPECT_TRUE(unsure.readingsParted());
  EXPECT_EQ(unsure.place(), SqlReader::UNSURE);
}

TEST(SqlReaderTest, ReadingsAlikeReadInOneStep) {
  // A long literal with backslashes reads as byte after byte does.
  FakeDatabase db;
  db.sure = false;
  std::string text = "select '";
  for (int k = 0; k < 1000; ++k) text += k % 3 ? "a\\" : "\\'";
  text += "' -- ";
  for (size_t end : {size_t(9), size_t(500), size_t(501), text.size() - 4, text.size()}) {
    SqlReader whole(&db), single(&db);
    whole.feed(text.data(), int(end));
    for (size_t i = 0; i < end; ++i) single.feed(text[i]);
    EXPECT_EQ(whole.place(), single.place()) << end;
    EXPECT_EQ(whole.readingsParted(), single.readingsParted()) << end;
  }
}

TEST(TextLiteralTest, CharacterBeforeBackslashStaysText) {
  // Through a pool a text whose "\xc3\x89" stands before a backslash is
  // still a quoted text, which every mode reads alike.
  FakeDatabase db;
  db.sure = false;
  KivString value("C:\\ANDR\xc3\x89\\D");
  EXPECT_EQ(str(db.text_literal(value, false)), "(replace('C:\x02" "ANDR\xc3\x89\x02" "D','\x02',left('\\%',1)))");
  // A backslash that is the second byte of a character of the session's
  // set has no such form.
  db.charset = "sjis";
  EXPECT_EQ(str(db.text_literal(KivString("\x95\\"), false)), "(_binary 0x955C)");
}

TEST(QuoteValueTest, BracketNameDoublesItsClose) {
  FakeDatabase db;
  KivString out;
  EXPECT_EQ(db.quote_value("] , x -- ", 9, '[', out), nullptr);
  EXPECT_EQ(str(out), "]] , x -- ");
  EXPECT_EQ(db.quote_value("C:\\", 3, '[', out), nullptr);
  EXPECT_EQ(str(out), "C:\\");
}
