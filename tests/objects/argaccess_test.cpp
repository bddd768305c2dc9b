// Reading handler arguments by letters, numbers in a base, live identities.
#include "function_fixture.h"

#include "frontend/scaner.h"
#include "objects/argaccess.h"

namespace {

// Holds the argument list that each gefuar call reads. The values themselves are owned elsewhere,
// by the fixture's held list or the registry, since args stores bare pointers.
class ArgAccessTest : public FunctionTest {
 protected:
  Value* argv[30] = {};
  int argc = 0;
  // The list may have up to 30 values. Slots past argc keep pointers from an earlier, longer list,
  // so argc has to be passed along with argv.
  void args(std::vector<Value*> list) {
    argc = int(list.size());
    for (size_t k = 0; k < list.size(); ++k) argv[k] = list[k];
  }
};

TEST_F(ArgAccessTest, LetterTable) {
  // The word table is global and may exist already, so it is created only when it is absent.
  if (!rwords) rwords = new Rwords();
  rwords->addRword("ascending", -1, false);
  Value* word = rwords->getRWord("ascending");
  Value* logical = held(new LogicalValue(5, 3));
  Value* rarr = held(new Value('R', VF_DEFAULT));
  // Each row offers one value to one letter. The letter i cuts reals toward zero (-2.9 gives -2),
  // while u refuses -0.5 although it would be cut to 0. The letter z takes integers only, Z reals
  // only, and r both.
  struct Case {
    char code;
    Value* arg;
    bool ok;
    double stored;  // the int or double stored, where the letter stores a number
  } const cases[] = {
      {'i', i(7), true, 7},       {'i', r(2.9), true, 2},     {'i', r(-2.9), true, -2},
      {'i', s("x"), false, 0},    {'u', i(0), true, 0},       {'u', i(-1), false, 0},
      {'u', r(-0.5), false, 0},   {'u', r(3.7), true, 3},     {'z', i(4), true, 4},
      {'z', r(4.0), false, 0},    {'r', i(3), true, 3},       {'r', r(2.5), true, 2.5},
      {'Z', i(3), false, 0},      {'Z', r(1.25), true, 1.25}, {'w', word, true, 0},
      {'w', i(1), false, 0},      {'R', rarr, true, 0},       {'R', r(1), false, 0},
      {'_', s("x"), true, 0},     {'l', logical, true, 5},    {'l', i(1), false, 0},
  };
  for (auto const& c : cases) {
    args({c.arg});
    char codes[2] = {c.code, 0};
    // The presets differ from every number in the table, so a value that was never stored shows
    // up.
    int iv = -99, count = -99;
    double dv = -99;
    Value* vv = nullptr;
    KivString sv;
    bool got;
    // The type of the out pointer has to fit the letter, so the letters are grouped by int, double
    // and Value pointers; l needs two ints.
    switch (c.code) {
      case 'i': case 'u': case 'z': case 'w': got = gefuar(0, argv, argc, in, codes, &iv); break;
      case 'r': case 'Z': got = gefuar(0, argv, argc, in, codes, &dv); break;
      case 'l': got = gefuar(0, argv, argc, in, codes, &iv, &count); break;
      default: got = gefuar(0, argv, argc, in, codes, &vv); break;
    }
    EXPECT_EQ(got, c.ok) << c.code;
    if (!got) continue;
    switch (c.code) {
      case 'i': case 'u': case 'z': EXPECT_EQ(iv, int(c.stored)) << c.code; break;
      case 'r': case 'Z': EXPECT_DOUBLE_EQ(dv, c.stored) << c.code; break;
      // For a reserved word its id is stored, not the value object.
      case 'w': EXPECT_EQ(iv, static_cast<RWordValue*>(word)->id); break;
      case 'l': EXPECT_EQ(iv, 5); EXPECT_EQ(count, 3); break;
      default: EXPECT_EQ(vv, c.arg) << c.code; break;
    }
  }
}

TEST_F(ArgAccessTest, VariablesAreReadThroughExceptByAt) {
  GlobalVariableValue* v = global("n", 12);
  args({v});
  int n = 0;
  EXPECT_TRUE(gefuar(0, argv, argc, in, "i", &n));
  EXPECT_EQ(n, 12);
  Value* var = nullptr;
  EXPECT_TRUE(gefuar(0, argv, argc, in, "@", &var));
  // The letter @ hands over the variable itself, where i gave its content 12. A plain value such
  // as i(1) is refused.
  EXPECT_EQ(var, v);
  args({i(1)});
  EXPECT_FALSE(gefuar(0, argv, argc, in, "@", &var));
}

TEST_F(ArgAccessTest, CountsAndOmittedArguments) {
  double x = 0;
  int n = 0;
  args({r(2.9), r(3.7)});
  EXPECT_TRUE(gefuar(0, argv, argc, in, "ri", &x, &n));
  EXPECT_DOUBLE_EQ(x, 2.9);
  // The letter i cuts 3.7 to 3 here too.
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(gefuar(0, argv, argc, in, "r", &x));  // one argument too many
  // A trailing ? lifts the upper limit on the number of arguments.
  EXPECT_TRUE(gefuar(0, argv, argc, in, "r?", &x));
  // Reading starts at argv[1], so one letter matches the one argument left.
  EXPECT_TRUE(gefuar(1, argv, argc, in, "i", &n));

  // An omitted argument keeps the preset value; '_' stores the void value.
  args({i(1), in->voidValue});
  x = 8.5;
  EXPECT_TRUE(gefuar(0, argv, argc, in, "ir", &n, &x));
  EXPECT_DOUBLE_EQ(x, 8.5);
  Value* any = nullptr;
  EXPECT_TRUE(gefuar(0, argv, argc, in, "i_", &n, &any));
  EXPECT_EQ(any, in->voidValue);

  KivString text;
  args({});
  // The ? allows extra arguments only; the s before it still needs one.
  EXPECT_FALSE(gefuar(0, argv, argc, in, "s?", &text));
  EXPECT_TRUE(gefuar(0, argv, argc, in, ""));
  // A null argv with count 0 is accepted, although the letter i has no argument to read.
  EXPECT_TRUE(gefuar(0, nullptr, 0, in, "i", &n));
  args({s("a"), i(1), i(2)});
  EXPECT_TRUE(gefuar(0, argv, argc, in, "s?", &text));
  EXPECT_EQ(std::string(text.c_str()), "a");
}

TEST_F(ArgAccessTest, OutVariablesMustFitTheLetters) {
  args({i(1)});
  double x = 0;
  EXPECT_FALSE(gefuar(0, argv, argc, in, "i", &x));  // an int letter, a double variable
  int n = 0, m = 0;
  EXPECT_FALSE(gefuar(0, argv, argc, in, "i", &n, &m));  // one variable too many
  // A mismatch between letters and out variables is reported as a failed assertion, and the call
  // returns false.
  EXPECT_NE(output().find("assertion failed"), std::string::npos);
}

TEST(Atoi, BasesDigitsSignsAndWidth) {
  // A malformed text sets error, a number beyond 64 bits sets tooWide, and both give 0. Digits
  // above 9 must be upper case. 2^63 is too wide, but with a minus sign it is INT64_MIN and fits.
  struct Case {
    char const* text;
    int base;
    int64_t value;
    bool error;
    bool tooWide;
  } const cases[] = {
      {"FF", 16, 255, false, false},   {"ff", 16, 0, true, false},     {"-101", 2, -5, false, false},
      {"+17", 8, 15, false, false},    {"12", 1, 0, true, false},      {"12", 17, 0, true, false},
      {"", 10, 0, true, false},        {"-", 10, 0, false, false},     {"19", 8, 0, true, false},
      {"1-2", 10, 0, true, false},     {"4294967297", 10, 4294967297LL, false, false},
      {"-2147483648", 10, INT32_MIN, false, false},
      {"7FFFFFFFFFFFFFFF", 16, INT64_MAX, false, false},
      {"-9223372036854775808", 10, INT64_MIN, false, false},
      {"9223372036854775808", 10, 0, false, true},
      {"100000000000000000000", 16, 0, false, true},
  };
  for (auto const& c : cases) {
    // Both flags start as the opposite of what is expected, so the test passes only if Atoi writes
    // each of them.
    bool error = !c.error, tooWide = !c.tooWide;
    EXPECT_EQ(Atoi(c.text, c.base, error, tooWide), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(tooWide, c.tooWide) << c.text;
  }
}

TEST(ValueIDs, OnlyLiveRememberedValues) {
  Value* v = (new Value(VF_DEFAULT))->incRef();
  // Identifier 0 never stands for a value, which leaves it free to mean "none".
  EXPECT_EQ(valueOfID(0), nullptr);
  uint32_t id = rememberValueID(v);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(rememberValueID(v), id) << "one value keeps its identifier";
  EXPECT_EQ(valueOfID(id), v);
  // This drops the only reference, so the value is destroyed here.
  v->release();
  EXPECT_EQ(valueOfID(id), nullptr) << "a destroyed value leaves the table";
  // A new value, even at the same address, gets a new identifier.
  Value* w = (new Value(VF_DEFAULT))->incRef();
  uint32_t next = rememberValueID(w);
  EXPECT_NE(next, id);
  // The old identifier must not lead to the new value, or a stale one would reach the wrong
  // object.
  EXPECT_EQ(valueOfID(id), nullptr);
  EXPECT_EQ(valueOfID(next), w);
  w->release();
}

}  // namespace

#include "builtins/kdfu.h"

namespace {

TEST_F(ArgAccessTest, SecondaryResultsGoToTheFolderOut) {
  Value* v = new IntValue(3);
  ASSERT_TRUE(setOutResult(in, "exitCode", v));
  KivObjectValue* found = root->existObject("out.exitCode", true);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(intOf(found->getValue(in)), 3);
  // A second result of the same name replaces the first one, so the path leads to 4.
  ASSERT_TRUE(setOutResult(in, "exitCode", new IntValue(4)));
  EXPECT_EQ(intOf(root->existObject("out.exitCode", true)->getValue(in)), 4);
}

}  // namespace
