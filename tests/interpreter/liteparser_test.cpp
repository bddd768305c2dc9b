// The inline evaluator, dollar substitution in texts and the dollar and
// substitution operations on hand-assembled code.
#include "tests/interpreter/interp_fixture.h"

#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "interpreter/liteparser.h"
#include "objects/functionvalues.h"
#include "frontend/registration.h"
#include "arrays/stringvalues.h"

namespace {

// Rewritten by each add2 call and emptied in SetUp, so a vector that is still empty after an
// evaluation shows that Add2 never ran.
std::vector<int> seenArgs;

// Add2(a, b): records its arguments and gives their sum.
Value* add2(int n, Value** args, Interpreter*) {
  // Cleared on each call, so the record holds the arguments of the latest call only.
  seenArgs.clear();
  for (int i = 0; i < n; ++i) seenArgs.push_back(int32Of(args[i]->getValue(nullptr)));
  // The sum is formed only for exactly two arguments; for other counts the result is -1, which
  // keeps the two subscripts within the vector.
  return new IntValue(n == 2 ? seenArgs[0] + seenArgs[1] : -1);
}

class LiteParserTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    // The object is reached only through the class table passed here. Its code 'c' is the type
    // that BraceLists expects of a brace list.
    new ClassValue(KivString("collection"), "cll", 'c', shell->classes);
    global("a", new IntValue(2));
    BuildFunctionValue* f = addFunction(root, "Add2", root);
    // A fatal failure here leaves SetUp at once, which protects the dereference of f below, and
    // gtest then skips the test body.
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->addTemplate(add2, "i_a i_b", shell->classes, root));
    seenArgs.clear();
  }
  void TearDown() override {
    // The scan and fill operations leave their records in the interpreter, so they are cleared
    // first, before the base fixture takes the session down.
    in->clearSubsts();
    InterpreterTest::TearDown();
  }

  // Expects evalString to succeed even where a form stays as written: an unclosed, refused or
  // unknown form keeps its text and still counts as success. A failure is not fatal, and the
  // helper then returns whatever r holds.
  std::string subst(char const* text, bool literalQuotes = true) {
    KivString r;
    EXPECT_TRUE(evalString(KivString(text), r, literalQuotes, in)) << text;
    return std::string(r.c_str(), size_t(r.length()));
  }
  Value* str(char const* text) { return new StringValue(KivString(text)); }
  std::string textOf(Value* v) {
    // getValue may give null, in which case the value's own text is used. The helper therefore
    // serves variables and plain values alike.
    Value* w = v->getValue(in);
    KivString t = (w ? w : v)->asString(nullptr, nullptr);
    return std::string(t.c_str());
  }
};

// Without parentheses a form ends after the name, so "$a+1" turns only $a into 2 and keeps "+1".
// Parentheses take the whole expression: "$(a*(1+2))" is 2*3, giving 6.
TEST_F(LiteParserTest, SubstitutedTexts) {
  struct Case {
    char const* text;
    char const* result;
  } cases[] = {
      {"$a+1", "2+1"},              // one operand only
      {"$(a+1)", "3"},
      {"$(a==1)", "$(a==1)"},       // comparisons give no value
      {"\\$a", "\\$a"},             // escaped
      {"x is $a today", "x is 2 today"},  // the blank after the form stays
      {"$a$a", "22"},
      {"$(a*(1+2))", "6"},
      {"$(-a)", "-2"},
      {"$(!!a)", "-2"},
      {"$(Add2(1, 2))", "3"},
      {"$(\"s\"+\"t\")", "st"},
      {"cost $5", "cost $5"},       // a digit starts no form
      {"$(a", "$(a"},               // unclosed
      {"'$a'", "'2'"},              // single quotes are plain with literalQuotes
  };
  for (auto& c : cases) EXPECT_EQ(subst(c.text), c.result) << c.text;
  // With literalQuotes false the single-quoted stretch is copied unchanged, and only the second $a
  // becomes 2.
  EXPECT_EQ(subst("'$a' $a", false), "'$a' 2");
  EXPECT_EQ(output(), "");
}

TEST_F(LiteParserTest, CallArgumentsInOrder) {
  EXPECT_EQ(subst("$(Add2(5,7))"), "12");
  EXPECT_EQ(seenArgs, (std::vector<int>{5, 7}));
}

TEST_F(LiteParserTest, UnknownNameBecomesVoidGlobal) {
  // The text keeps its form because the new variable has no value to show, yet the lookup leaves a
  // global behind.
  EXPECT_EQ(subst("[$nothing]"), "[$nothing]");
  // A lookup with false makes no object itself, as the null answers for "fresh" and "ghost" in
  // later tests show, so this one must come from the evaluation.
  KivObjectValue* o = root->atObj("nothing", false);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, '&');
}

// Positions count from 0 and point at the dollar sign, not at the quote before it: the quote is at
// 4 and $a at 5. The length covers the whole form, so "$(a+1)" counts 6.
TEST_F(LiteParserTest, RecordsKnowPositionLengthAndQuotes) {
  SubstInfo r[4];
  int n = evalString(KivString("say \"$a\" and $(a+1)."), r, 4, false, in);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(r[0].position, 5);
  EXPECT_EQ(r[0].length, 2);
  EXPECT_EQ(r[0].quoted, 1);
  // A bare name is recorded as the variable itself, while an expression such as a+1 is recorded as
  // its computed value.
  EXPECT_EQ(r[0].value->type, '&');
  EXPECT_EQ(r[1].position, 13);
  EXPECT_EQ(r[1].length, 6);
  EXPECT_EQ(r[1].quoted, 0);
  EXPECT_EQ(textOf(r[1].value), "3");
  // The caller owns a reference to the value in each filled record and gives it back after the
  // last read.
  for (int k = 0; k < n; ++k) r[k].value->release();
}

TEST_F(LiteParserTest, TooManyRecordsAreRefused) {
  SubstInfo r[2];
  // Three forms do not fit two records, and the answer is -1 instead of a count. The limit named
  // in the message is the capacity passed in.
  EXPECT_EQ(evalString(KivString("$a $a $a"), r, 2, false, in), -1);
  EXPECT_EQ(output(), " Error> too many '$' substitutions in one text (at most 2) \n");
}

// Commas and blanks both separate values. A syntax error anywhere discards the whole list, so
// "1,,2" gives nothing at this level, although BraceLists shows the same gap accepted inside
// braces.
TEST_F(LiteParserTest, ListEvaluation) {
  struct Case {
    char const* text;
    std::vector<std::string> values;  // empty: nothing
  } cases[] = {
      {"1, 2", {"1", "2"}},
      {"1 2", {"1", "2"}},
      {"a, (a+1)", {"2", "3"}},
      {"(1", {}},
      {"1,,2", {}},
      {"{1, 2", {}},
  };
  for (auto& c : cases) {
    LiteParser p(KivString(c.text), in, true, nullptr);
    Value** v = p.eval();
    std::vector<std::string> got;
    // The result is either null or an array ended by a null entry; each entry carries a reference
    // that the reader must release.
    for (int i = 0; v && v[i]; ++i) {
      got.push_back(textOf(v[i]));
      v[i]->release();
    }
    EXPECT_EQ(got, c.values) << c.text;
  }
}

TEST_F(LiteParserTest, BraceLists) {
  LiteParser p(KivString("{x=1, y=\"s\"} {1,,2}"), in, true, nullptr);
  Value** v = p.eval();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v[0], nullptr);
  ASSERT_NE(v[1], nullptr);
  EXPECT_EQ(v[2], nullptr);
  ASSERT_EQ(v[0]->type, 'c');
  EXPECT_EQ(v[0]->size(0, -1), 2);
  // nameAt counts from 0, whereas at() counts from 1: at(2) below is the middle one of three
  // elements.
  EXPECT_STREQ(v[0]->nameAt(0), "x");
  EXPECT_STREQ(v[0]->nameAt(1), "y");
  ASSERT_EQ(v[1]->type, 'c');
  ASSERT_EQ(v[1]->size(0, -1), 3);
  // The gap between the two commas is kept as a null element of type '0', so the list has size 3
  // and not 2.
  Value* middle = v[1]->at(2, in);
  EXPECT_EQ(middle->type, '0');
  middle->release();
  v[0]->release();
  v[1]->release();
}

TEST_F(LiteParserTest, MembersAndIndices) {
  auto* t = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  // Position -1 appends, so x becomes element 1 and y element 2, which is why t[2] gives "text".
  t->Insert(new IntValue(5), "x", -1, false);
  t->Insert(str("text"), "y", -1, false);
  global("t", t);
  EXPECT_EQ(subst("<$t.y>"), "<text>");
  EXPECT_EQ(subst("$(t[2])"), "text");
  EXPECT_EQ(subst("$(t.x*3)"), "15");
  // output() hands over only what was written since it was last read, so each check sees the
  // messages of the steps just before it.
  EXPECT_EQ(output(), "");
  // A dot with no member name after it gives a message, and the whole form, dot included, stays in
  // the text.
  EXPECT_EQ(subst("end $t."), "end $t.");
  EXPECT_EQ(output(), " Error> '.member' field expected \n");
}

TEST_F(LiteParserTest, ArgumentAndIndexLimits) {
  std::string args = "$(Add2(1";
  // The text already holds one argument and the loop adds MAX_ARGS more, which makes 101 against a
  // limit of 100.
  for (int i = 1; i < LiteParser::MAX_ARGS + 1; ++i) args += ",1";
  args += "))";
  EXPECT_EQ(subst(args.c_str()), args);
  EXPECT_EQ(output(), " Error> too many arguments in '$' substitution (at most 100) \n");
  // The excess is found before the call is made, so Add2 never sees a shortened argument list.
  EXPECT_TRUE(seenArgs.empty());
  EXPECT_EQ(subst("$(a[1,1,1,1,1,1])"), "$(a[1,1,1,1,1,1])");
  EXPECT_EQ(output(), " Error> too many indices in '$' substitution (at most 5) \n");
}

TEST_F(LiteParserTest, ListLimit) {
  std::string many;
  // MAX_VALUES values are already too many, as the message allows 99. The array that eval hands
  // out also needs its closing null entry.
  for (int i = 0; i < LiteParser::MAX_VALUES; ++i) many += "1 ";
  LiteParser p(KivString(many.c_str()), in, true, nullptr);
  EXPECT_EQ(p.eval(), nullptr);
  EXPECT_EQ(output(), " Error> too many values in '$' substitution (at most 99) \n");
}

TEST_F(LiteParserTest, NamesWithoutLookupOrCreation) {
  LiteParser p(KivString("a"), in, false, nullptr);
  // With lookup off a name comes back as a string holding its own text, although the global a
  // exists and has the value 2.
  p.lookup = false;
  Value** v = p.eval();
  ASSERT_TRUE(v && v[0]);
  EXPECT_EQ(v[0]->type, 's');
  EXPECT_EQ(textOf(v[0]), "a");
  v[0]->release();
  // The parser is reused for a new text. Its false argument keeps the unknown name from becoming a
  // global, which the last check confirms.
  p.Reset(KivString("fresh"), false, nullptr);
  v = p.eval();
  ASSERT_TRUE(v && v[0]);
  EXPECT_EQ(v[0]->type, 's');
  v[0]->release();
  EXPECT_EQ(root->atObj("fresh", false), nullptr);
}

TEST_F(LiteParserTest, ContextIsAssigned) {
  Value* ctx = keep(new IntValue(9));
  LiteParser p(KivString("b"), in, true, ctx);
  Value** v = p.eval();
  ASSERT_TRUE(v && v[0]);
  // The result is released before b is read again, so the 9 seen below must be held by the new
  // global b and not by this list.
  v[0]->release();
  EXPECT_EQ(subst("$b"), "9");
}

// ---------------------------------------------------------------- operations

TEST_F(LiteParserTest, EvalOperation) {
  // A single-quoted stretch stays as written, as with the built-in Eval.
  push(str("v=$a, '$(a+1)'"));
  op(OP_EVAL);
  op(OP_END);
  ASSERT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(textOf(top()), "v=2, '$(a+1)'");

  in->unwindTo(0);
  // The push returns the index of its instruction. Starting there skips the code of the first run,
  // which is still in the same code object.
  int start = pushInt(4);
  op(OP_EVAL);
  op(OP_END);
  run(start);
  EXPECT_EQ(output(), " Error> type mismatch in 'eval(string)' \n");
}

// The scan fills the interpreter's records and leaves the very same string object on the stack.
// Positions count from 0: $a stands at 10 and $(a*2) at 21, with the value 2*2 = 4.
TEST_F(LiteParserTest, SubstScanKeepsRecordsAndValue) {
  Value* s = keep(str("where x = $a and y = $(a*2)"));
  push(s);
  op(OP_SUBSTSCAN);
  op(OP_END);
  ASSERT_EQ(run(), 1);
  ASSERT_EQ(in->substCount, 2);
  EXPECT_EQ(in->substs[0].position, 10);
  EXPECT_EQ(in->substs[1].position, 21);
  EXPECT_EQ(textOf(in->substs[1].value), "4");
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(top(), s);
}

TEST_F(LiteParserTest, SubstFirstAndAddFillRecords) {
  pushInt(10);
  // Position, length and quote mark come from fields of the instruction itself; only the value is
  // taken from the stack, which is empty at the end.
  int first = op(OP_SUBSTFIRST);
  at(first)->substPos = 3;
  at(first)->operand.length = 2;
  at(first)->substQuoted = 1;
  pushInt(11);
  int add = op(OP_SUBSTADD);
  at(add)->substPos = 8;
  at(add)->operand.length = 4;
  at(add)->substQuoted = 0;
  op(OP_END);
  ASSERT_EQ(run(), 1);
  ASSERT_EQ(in->substCount, 2);
  EXPECT_EQ(in->substs[0].position, 3);
  EXPECT_EQ(in->substs[0].length, 2);
  EXPECT_EQ(in->substs[0].quoted, 1);
  EXPECT_EQ(textOf(in->substs[0].value), "10");
  EXPECT_EQ(in->substs[1].position, 8);
  EXPECT_EQ(in->substs[1].length, 4);
  EXPECT_EQ(textOf(in->substs[1].value), "11");
  EXPECT_EQ(depth(), 0);
}

TEST_F(LiteParserTest, SubstAddBeyondCapacityFails) {
  pushInt(0);
  op(OP_SUBSTFIRST);
  // One SUBSTFIRST and MAX_SUBSTS additions make one record more than fits. The last addition
  // fails the run, and the count stays at MAX_SUBSTS.
  for (int i = 1; i <= Interpreter::MAX_SUBSTS; ++i) {
    pushInt(i);
    op(OP_SUBSTADD);
  }
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(in->substCount, Interpreter::MAX_SUBSTS);
  EXPECT_EQ(output(), " Error> too many '$' substitutions in one text (at most 100) \n");
}

// The operand's text is evaluated as an expression: name holds "a", so the result is a, whose
// value is 2. OP_DOLLAR gives that value and OP_DOLLARREF the variable, which the type codes 'i'
// and '&' tell apart.
TEST_F(LiteParserTest, DollarOperations) {
  global("name", str("a"));
  GlobalVariableValue* zz = global("zz", new IntValue(1));
  struct Case {
    OpCode op;
    Value* x;
    char const* value;  // text of the pushed value
    char type;          // type code of the pushed value
  } cases[] = {
      {OP_DOLLAR, root->atObj("name", false), "2", 'i'},   // the value, not the variable
      {OP_DOLLARREF, root->atObj("name", false), "2", '&'},  // the variable itself
      {OP_DOLLAR, new StringValue("a+3"), "5", 'i'},
      {OP_DOLLARMEMBER, new StringValue("zz"), "zz", 's'},   // names are not looked up
  };
  for (auto& c : cases) {
    int start = push(c.x);
    op(c.op);
    op(OP_END);
    ASSERT_EQ(run(start), 1) << int(c.op);
    ASSERT_EQ(depth(), 1) << int(c.op);
    EXPECT_EQ(top()->type, c.type) << int(c.op);
    EXPECT_EQ(textOf(top()), c.value) << int(c.op);
    in->unwindTo(0);
  }
  // The count is back at 1, so the member case took no lasting reference to the global of the same
  // name.
  EXPECT_EQ(zz->refcount, 1);
  EXPECT_EQ(output(), "");
}

TEST_F(LiteParserTest, DollarFailures) {
  struct Case {
    OpCode op;
    char const* text;
    char const* message;
  } cases[] = {
      {OP_DOLLAR, "", " Error> empty string $ \n"},
      {OP_DOLLARREF, "", " Error> empty string $ \n"},
      {OP_DOLLARREF, "(1", " Error> error in dollar substitution \n"},
  };
  for (auto& c : cases) {
    int start = push(str(c.text));
    op(c.op);
    op(OP_END);
    EXPECT_EQ(run(start), 0) << c.text;
    EXPECT_EQ(output(), c.message) << c.text;
  }
  // Nothing is pushed this time: an empty stack is reported with the same message as an empty
  // string.
  int start = op(OP_DOLLAR);
  op(OP_END);
  EXPECT_EQ(run(start), 0);
  EXPECT_EQ(output(), " Error> empty string $ \n");
}

TEST_F(LiteParserTest, SteppingPromptEvaluates) {
  // Each value of the list is printed on a line of its own: 2*10 gives 20, then a gives 2.
  EXPECT_TRUE(showEvaluated(in, KivString("a*10, a")));
  EXPECT_EQ(output(), "20\n2\n");
  EXPECT_FALSE(showEvaluated(in, KivString("(")));
  // The prompt makes no variables of unknown names.
  EXPECT_TRUE(showEvaluated(in, KivString("ghost")));
  EXPECT_EQ(output(), "ghost\n");
  EXPECT_EQ(root->atObj("ghost", false), nullptr);
}

}  // namespace
