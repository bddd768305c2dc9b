/*
 * Checks the text that values produce: the full form from asString, the one-line form from
 * asShortString, and what print writes. Most tests build a value, ask for its text with a format
 * and a delimiter, and compare it byte for byte. Two small classes stand in for an array without a
 * text form of its own and for a set of null marks, so the shared formatting paths run without a
 * concrete typed array. Printed text is compared through the fixture's output(), which yields what
 * was written since the previous call, so the order of prints and checks matters.
 */
#include "io/kivshow.h"

#include <string>

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "tests/io/io_fixture.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"

namespace {

// Builds the string from the stored length, not up to the first zero byte, so a stray zero byte or
// a wrong length shows up in the comparison.
std::string str(KivString const& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// An array on the array base whose items are given values: the form that
// every array without a text form of its own takes.
class PlainArray : public BaseArrayValue {
 public:
  // The parameter hides the member of the same name and is moved from, so the body has to walk
  // this->items. The array takes one reference per item and gives it back in the destructor.
  explicit PlainArray(std::vector<Value*> items) : BaseArrayValue(VF_DEFAULT, 'Y'), items(std::move(items)) {
    for (Value* v : this->items) v->incRef();
  }
  ~PlainArray() override {
    for (Value* v : items) v->release();
  }
  int size(int, int) override { return static_cast<int>(items.size()); }
  // Positions count from 1, unlike the index into items. The result carries a new reference that
  // the caller has to release; a position outside 1..size gives nullptr.
  Value* at(int p, Interpreter*) override {
    if (p < 1 || p > size(0, -1)) return nullptr;
    return items[static_cast<size_t>(p - 1)]->incRef();
  }
  using Value::at;
  std::vector<Value*> items;
};

// Null marks of a typed array: the given positions are null.
class Marks : public Value {
 public:
  explicit Marks(std::vector<int> nulls) : nulls(std::move(nulls)) {}
  // Positions count from 0 here: Marks({1}) makes the second item null.
  int isNull(int i) override {
    for (int n : nulls)
      if (n == i) return 1;
    return 0;
  }
  std::vector<int> nulls;
};

}  // namespace

class ShowTest : public IoTest {
 protected:
  // The fixture keeps the collection, so a test does not release it. A nullptr name makes an
  // unnamed item, and the items are shown in the order given.
  CollectionValue* collection(std::vector<std::pair<char const*, Value*>> items) {
    auto* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    keep(c);
    for (auto& item : items) c->Insert(item.second, item.first, -1, false);  // the item takes its own reference
    return c;
  }
};

TEST_F(ShowTest, RealsUseTheirFormatOrPercentF) {
  // A format counts only if it holds exactly one conversion, and that one for a real; plain text
  // around it is kept. "%*f" and "%f %f" would each consume an argument that is not there, so they
  // fall back to %f, as do null, "" and "%d".
  struct Case {
    double v;
    char const* format;
    char const* want;
  } cases[] = {
      {1.5, nullptr, "1.500000"},  {1.5, "", "1.500000"},          {1.5, "%.2f", "1.50"},
      {1.5, "%d", "1.500000"},     {1.5, "%*f", "1.500000"},       {1.5, "%f %f", "1.500000"},
      {1.5, "x=%g;", "x=1.5;"},    {-2.0, "%+08.2f", "-0002.00"},  {3.0, "%e", "3.000000e+00"},
  };
  for (auto const& c : cases) {
    RealValue r(c.v);
    EXPECT_EQ(str(r.asString(c.format, nullptr)), c.want) << (c.format ? c.format : "null");
  }
  // A field wider than the usual room is written whole.
  EXPECT_EQ(RealValue(1.0).asString("%2000f", nullptr).length(), 2000);
  EXPECT_EQ(str(formatInt(7, "%03d")), "007");
  // The fallback for an integer is its plain decimal form.
  EXPECT_EQ(str(formatInt(7, "%f")), "7");
}

TEST_F(ShowTest, ScalarForms) {
  // 5 in three bits is 101, with the suffix L; a single bit reads as yes or no instead.
  EXPECT_EQ(str(LogicalValue(5, 3).asString(nullptr, nullptr)), "101L");
  EXPECT_EQ(str(LogicalValue(1, 1).asString(nullptr, nullptr)), "yes");
  EXPECT_EQ(str(LogicalValue(0, 1).asString(nullptr, nullptr)), "no");
  EXPECT_EQ(str(NULLValue('i').asString(nullptr, nullptr)), "null");
}

TEST_F(ShowTest, StringForms) {
  StringValue s("abc");
  struct Case {
    char const* format;
    char const* text;
    char const* shortText;
  } cases[] = {
      {nullptr, "abc", "\"abc\""}, {"%5s", "  abc", "\"  abc\""}, {"%d", "abc", "\"abc\""},
      {"", "abc", "\"abc\""},      {"<%-4s>", "<abc >", "\"<abc >\""}, {"%S", "abc", "\"abc\""},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(str(s.asString(c.format, nullptr)), c.text) << (c.format ? c.format : "null");
    // The quotes go around the formatted text, so padding lands inside them: "%5s" gives "  abc"
    // between quotes.
    EXPECT_EQ(str(s.asShortString(const_cast<char*>(c.format))), c.shortText);
  }
  // Without a format the text stays whole, zero bytes included; a format
  // ends it at the first zero byte.
  StringValue zero(KivString("a\0b", 3));
  EXPECT_EQ(zero.asString(nullptr, nullptr).length(), 3);
  EXPECT_EQ(str(zero.asString("%s", nullptr)), "a");
  s.print();
  EXPECT_EQ(output(), "abc");
}

TEST_F(ShowTest, NumberArrays) {
  int32_t ints[] = {1, 0, 3};
  Marks marks({1});
  // The mark decides, not the stored number: item 1 holds 0 and shows as null here, but as 000
  // below, where no marks are passed.
  EXPECT_EQ(str(intArrayAsString(ints, 3, &marks, nullptr, nullptr)), "{ 1,null,3 }");
  EXPECT_EQ(str(intArrayAsString(ints, 3, &marks, nullptr, "; ")), "{ 1; null; 3 }");
  EXPECT_EQ(str(intArrayAsString(ints, 3, nullptr, "%03d", nullptr)), "{ 001,000,003 }");
  EXPECT_EQ(str(intArrayAsString(ints, 3, nullptr, "%f", nullptr)), "{ 1,0,3 }");
  // The two blanks are the one after the opening brace and the one before the closing brace, with
  // nothing between them.
  EXPECT_EQ(str(intArrayAsString(ints, 0, nullptr, nullptr, nullptr)), "{  }");
  double reals[] = {1.5, 2.25};
  EXPECT_EQ(str(realArrayAsString(reals, 2, nullptr, nullptr, nullptr)), "{ 1.500000,2.250000 }");
  // 2.25 is exact in binary, so "%.1f" meets a tie and rounds to the even digit, 2.2.
  EXPECT_EQ(str(realArrayAsString(reals, 2, nullptr, "%.1f", "|")), "{ 1.5|2.2 }");
}

TEST_F(ShowTest, TypedArrays) {
  int32_t ints[] = {1, 2, 3};
  IarrayValue ia(ints, 3);
  ia.setNull(1);
  EXPECT_EQ(str(ia.asString(nullptr, nullptr)), "{ 1,null,3 }");
  // The format applies to numbers only; null is written without padding.
  EXPECT_EQ(str(ia.asString("%02d", "; ")), "{ 01; null; 03 }");
  char none[] = "";
  EXPECT_EQ(str(ia.asShortString(none)), "{ 1, ...}");
  double reals[] = {0.5};
  RarrayValue ra(reals, 1);
  EXPECT_EQ(str(ra.asString(nullptr, nullptr)), "{ 0.500000 }");
  EXPECT_EQ(str(ra.asString("%g", nullptr)), "{ 0.5 }");
  KivString texts[] = {KivString("a"), KivString("b c")};
  SarrayValue sa(texts, 2);
  EXPECT_EQ(str(sa.asString(nullptr, nullptr)), "{ a,b c }");
  EXPECT_EQ(str(sa.asShortString(nullptr)), "{ \"a\", ...}");
  IarrayValue empty(ints, 0);
  EXPECT_EQ(str(empty.asString(nullptr, nullptr)), "{  }");
}

TEST_F(ShowTest, ArraysThroughTheirItems) {
  PlainArray a({I(1), S("x"), R(0.5)});
  EXPECT_EQ(str(a.asString(nullptr, nullptr)), "{ 1,x,0.500000 }");
  // Each item gets the same format and uses it only if it fits: the integer and the string keep
  // their own form, and only 0.5 is formatted.
  EXPECT_EQ(str(a.asString("%.1f", " ")), "{ 1 x 0.5 }");
  char fmt[] = "%.1f";
  EXPECT_EQ(str(a.asShortString(nullptr)), "{ 1, ...}");
  PlainArray one({R(2.0)});
  // With a single item nothing is left out, so there is no ellipsis.
  EXPECT_EQ(str(one.asShortString(fmt)), "{ 2.0 }");
  PlainArray none({});
  EXPECT_EQ(str(none.asString(nullptr, nullptr)), "{  }");
  EXPECT_EQ(str(none.asShortString(nullptr)), "{  }");
  a.print();
  EXPECT_EQ(output(), "{ 1,x,0.500000 }");
}

TEST_F(ShowTest, Collections) {
  CollectionValue* empty = collection({});
  EXPECT_EQ(str(empty->asString(nullptr, nullptr)), "{  }");
  EXPECT_EQ(str(empty->asShortString(nullptr)), "{  }");

  CollectionValue* c = collection({{"a", I(1)}, {"b", S("x")}});
  EXPECT_EQ(str(c->asString(nullptr, nullptr)), "{ a=1,b=x }");
  EXPECT_EQ(str(c->asString(nullptr, "; ")), "{ a=1; b=x }");
  EXPECT_EQ(str(c->asShortString(nullptr)), "{ a=1, ...}");

  // Nested collections take the same format and delimiter; unnamed items
  // stand without "=".
  CollectionValue* inner = collection({{nullptr, R(1.25)}, {"q", R(2.0)}});
  CollectionValue* outer = collection({{"in", inner}, {nullptr, S("s")}});
  EXPECT_EQ(str(outer->asString("%.2f", "|")), "{ in={ 1.25|q=2.00 }|s }");
  // The nested collection is shortened too, so an ellipsis appears at both levels.
  EXPECT_EQ(str(outer->asShortString(nullptr)), "{ in={ 1.250000, ...}, ...}");
  // Printed, a collection is written in its kiv form: no blanks, each item
  // in its own kiv form.
  outer->print();
  EXPECT_EQ(output(), "{in={1.250000,q=2.000000},\"s\"}");
}

TEST_F(ShowTest, Matrices) {
  double m[2][2] = {{1, 2}, {3, 4}};
  auto at = [&](int r, int c) { return m[r][c]; };
  // Each brace group is a column: the first holds m[0][0] and m[1][0], that is 1 and 3. Printing
  // below goes row by row.
  EXPECT_EQ(str(matrixAsString(2, 2, at, nullptr, nullptr)), "{1.000000,3.000000}///{2.000000,4.000000}");
  EXPECT_EQ(str(matrixAsString(2, 2, at, "%.0f", ";")), "{1;3}///{2;4}");
  double row[3] = {1, 2, 3};
  EXPECT_EQ(str(matrixAsString(1, 3, [&](int, int c) { return row[c]; }, "%g", nullptr)), "{1}///{2}///{3}");
  EXPECT_EQ(str(matrixAsShortString(2, 3)), "matrix(2,3)");

  matrixPrint(2, 2, at);
  EXPECT_EQ(output(), "1.000000 2.000000\n3.000000 4.000000");
  EXPECT_FALSE(kivout.chopLines);
  // The last argument asks for the header line with the name; without it only the rows are
  // written.
  matrixShow(2, 2, at, "m", "%.1f", ";", true);
  EXPECT_EQ(output(), "#>M m\n1.0;2.0\n3.0;4.0");
  matrixShow(2, 2, at, "m", "%d", nullptr, false);  // not a real format
  EXPECT_EQ(output(), "1.000000 2.000000\n3.000000 4.000000");
}

TEST_F(ShowTest, ListingForms) {
  EXPECT_EQ(str(tableAsShortString(2, 4)), "0 headers, 2 arrays[4]");
  KivString params[] = {KivString("x"), KivString("y")};
  EXPECT_EQ(str(userFunctionShortString("function", "f", params, 2)), "function f( x y );");
  // Without parameters the parentheses hold no blanks, and the null array is not read.
  EXPECT_EQ(str(userFunctionShortString("function", "g", nullptr, 0)), "function g();");
  EXPECT_EQ(str(linkShortString(I(5))), "->5");
  EXPECT_EQ(str(linkShortString(S("t"))), "->\"t\"");
  GlobalVariableValue* v = new GlobalVariableValue("counter", new IntValue(3));
  keep(v);
  // A variable is shown by its name, not by the value 3 it holds.
  EXPECT_EQ(str(linkShortString(v)), "->counter");
  KivString choices[] = {KivString("html"), KivString("xml")};
  // The chosen index counts from 0 in the call and from 1 in the text.
  EXPECT_EQ(str(preferenceText(choices, 2, 0)), "preference(\"html\", \"xml\", 1)");
}
