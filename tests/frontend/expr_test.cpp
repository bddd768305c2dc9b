/*
 * Turns expression texts into instruction lists through the ParserTest fixture and compares the
 * code, the operand values and the messages with exact expectations. Case tables go through
 * expectAll, which wants error code 0, the listed code and no message; folded looks at the
 * constant itself where a listing would show just a push. Names that must be functions or commands
 * are inserted into root before compiling, because the parser's choice depends on what a name
 * already stands for. The last tests call parser methods directly, after getLexem has read the
 * first token.
 */
#include <sstream>
#include <string>

#include "tests/frontend/parser_fixture.h"

namespace {

// Compiled texts: "push<kind>" operands, "op<code>[(target)]" operations,
// "=<index>" a jump shared with an earlier place.
struct Case {
    char const* text;
    // Targets in parentheses are zero-based places in the listing, so one added instruction shifts
    // the targets behind it. In `x | y | z` the SHORTOR(9) at place 1 leads to SHOW at 9, and the
    // later =1 is the same instruction again, so both exits share one target.
    char const* code;
};


class ExprTest : public ParserTest {
protected:
    void expectAll(Case const* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(compile(cases[i].text), 0) << cases[i].text;
            EXPECT_EQ(instructions(), cases[i].code) << cases[i].text;
            EXPECT_EQ(output(), "") << cases[i].text;
        }
    }

    // The value of the single constant push a text compiles to.
    std::string folded(char const* text) {
        EXPECT_EQ(compile(text), 0) << text;
        // Just place 0 is read, which is enough to notice a missing fold: `1 + 2 * 3` left as
        // operations would start with the push of 1 and give "i:1" instead of "i:7". A place that
        // is no push, or has no operand value, gives "?".
        KivInstr* i = code->at(0);
        if (!i || i->kind > BC_HELD || !i->operand.value) return "?";
        Value* v = i->operand.value;
        // The temporary string lives to the end of the full expression, so its characters are
        // copied in time. The type letter in front keeps an integer 7 apart from a string "7".
        return std::string(1, char(v->type)) + ":" + v->asString(nullptr, nullptr).c_str();
    }
};

TEST_F(ExprTest, OperatorsCompileLeftAssociativeInPrecedenceOrder) {
    // Grouping shows in the order of operations. `a - b - c` subtracts b before c is pushed, while
    // `a + b * c` pushes all three and multiplies first. The conditional binds tighter than a
    // comparison: `a > b ? 1 : 2` chooses between 1 and 2 by b and runs GT last, so the
    // parentheses in the row before it change the meaning. After a pipe, `- 1` subtracts from the
    // piped value, but `- @` negates it, and a NOP stands before the PIPEGET.
    Case const cases[] = {
        {"a - b - c", "push1 push1 SUB push1 SUB SHOW END"},
        {"2 ** 3 ** x", "push1 push0 POW push1 POW SHOW END"},
        {"a < b < c", "push1 push1 LT push1 LT SHOW END"},
        {"a + b * c", "push1 push1 push1 MUL ADD SHOW END"},
        {"a == b + 1 & c", "push1 push1 push0 ADD EQ SHORTAND(8) push1 AND SHOW END"},
        {"x | y | z", "push1 SHORTOR(9) NOP push1 OR =1 NOP push1 OR SHOW END"},
        {"a && b || c", "push2 push2 BITAND NOP push2 BITOR SHOW END"},
        {"a // b", "push1 push1 APPEND SHOW END"},
        {"a /// b", "push0 push0 APPENDCOL SHOW END"},
        {"a ~ b", "push1 push1 MATCH SHOW END"},
        {"a in b", "push1 push1 IN SHOW END"},
        {"- a", "push1 NEG SHOW END"},
        {"!! a", "push2 BITNOT SHOW END"},
        {"& a", "push0 POINTER SHOW END"},
        {"* a", "push1 DEREF SHOW END"},
        {"(a > b) ? 1 : 2", "push1 push1 CONDGT JUMPNCOND(6) push0 JUMP(7) push0 SHOW END"},
        {"a > b ? 1 : 2", "push1 push1 JUMPFALSE(5) push0 JUMP(6) push0 GT SHOW END"},
        {"5 => x", "push0 push0 ASSIGNVAL NOPEND SHOW END"},
        {"x::y", "push1 push0 GETATT SHOW END"},
        {"$x", "push0 DOLLAR SHOW END"},
        {"<o, a=1, b=2>", "push0 VALINDEXED TOPINDEXED push0 push0 STOREATT TOPINDEXED push0 push0 STOREATT TOPINDEXED POPINDEXED SHOW END"},
        {"<o, attlist=x>", "push0 VALINDEXED TOPINDEXED push0 push1 STOREIX TOPINDEXED POPINDEXED SHOW END"},
        {"x >> - 1", "push1 PIPEPUT PIPEGET push0 SUB SHOW END"},
        {"x >> - @", "push1 PIPEPUT NOP PIPEGET NEG SHOW END"},
        {"x >> @ + 1", "push1 PIPEPUT PIPEGET push0 ADD SHOW END"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);
}

TEST_F(ExprTest, APipeIntoAFunctionCallsItWithThePipedValue) {
    // The name has to be known as a function before the text is compiled; that is what makes the
    // bare `f` a call with PIPEGET as its argument.
    root->Insert(new KivObjectValue(KivString("f"), 'f'));
    EXPECT_EQ(compile("x >> f"), 0);
    EXPECT_EQ(instructions(), "push0 PIPEPUT push0 push0 PIPEGET CALL SHOW END");
}

TEST_F(ExprTest, AtInACallOnAPipesRightSideIsThePipedValue) {
    root->Insert(new KivObjectValue(KivString("f"), 'f'));
    root->Insert(new KivObjectValue(KivString("g"), 'f'));
    // The right side has to take the piped value exactly once in these rows. Nesting it in an
    // inner call or in parentheses counts, taking it twice (`f(@) + @`) or not at all (`f(1)`)
    // gives error 1.
    struct {
        char const* text;
        int code;
    } const cases[] = {{"x >> f(@)", 0}, {"x >> f(1, g(@))", 0}, {"x >> (@ + 1)", 0},
                       {"x >> f(@) + @", 1}, {"x >> f(1)", 1}};
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        output();
    }
    // Outside a pipe, f(@) is an implicit function again.
    EXPECT_EQ(compile("x >> f(@)\ny = f(@)"), 0);
}

TEST_F(ExprTest, ConstantsFoldAsTheyAreAppended) {
    EXPECT_EQ(folded("1 + 2 * 3"), "i:7");
    EXPECT_EQ(folded("(1 + 2) * 3"), "i:9");
    EXPECT_EQ(folded("- 5"), "i:-5");
    EXPECT_EQ(folded("1 shl 4"), "i:16");
    // Folding needs two constants next to each other as operands. `x + 1 + 2` groups as (x + 1) +
    // 2, so neither ADD has two constants and both stay; `1 + 2 + x` folds its first ADD and
    // pushes 3.
    EXPECT_EQ(compile("x + 1 + 2"), 0);
    EXPECT_EQ(instructions(), "push1 push0 ADD push0 ADD SHOW END");
    EXPECT_EQ(compile("1 + 2 + x"), 0);
    EXPECT_EQ(instructions(), "push1 push1 ADD SHOW END");
    output();
}

TEST_F(ExprTest, AFoldThatFailsSaysNothingAndLeavesTheOperationToTheRun) {
    // Each row fails for its own reason: a zero divisor, a product of about 6.4e21 that exceeds 64
    // bits, 4000000000 and the negated -2147483648 that exceed a 32-bit array item, and a string
    // operand. The operation must then remain in the code with its operands unchanged.
    Case const cases[] = {
        {"1 / 0", "push1 push0 DIV SHOW END"},
        {"2147483647 * 3000000000000", "push1 push0 MUL SHOW END"},
        {"{2000000000} * 2", "push1 push0 MUL SHOW END"},
        {"- {2147483647, -2147483648}", "push0 NEG SHOW END"},
        {"\"abc\" - 1", "push1 push0 SUB SHOW END"},
    };
    // The counters are read before the cases run, so an error that was raised and quietly
    // swallowed during folding would still be noticed, even with no output.
    int raised = raisedErrors(), reported = reportedErrors();
    expectAll(cases, sizeof cases / sizeof *cases);
    // Items that fit no integer array make a collection.
    EXPECT_EQ(folded("{2147483648, 1}"), "c:{ 2147483648,1 }");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(raisedErrors(), raised);
    EXPECT_EQ(reportedErrors(), reported);
}

TEST_F(ExprTest, ArrayLiterals) {
    Case const cases[] = {
        {"{1, 2, 3}", "push0 SHOW END"},
        {"{1 2}", "push0 SHOW END"},
        {"{a = 1, b = 2}", "push0 SHOW END"},
        {"{}", "push0 SHOW END"},
        {"{x, 1}", "push0 push0 push0 ARRAY SHOW END"},
        {"{1:3}", "push0 push0 push0 RANGE ARRAY SHOW END"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    ASSERT_EQ(compile("{1, 2, 3}"), 0);
    Value* v = code->at(0)->operand.value;
    EXPECT_EQ(v->size(0, 0), 3);
    ASSERT_EQ(compile("{a = 1, b = 2}"), 0);
    v = code->at(0)->operand.value;
    EXPECT_EQ(v->type, 'c');
    EXPECT_STREQ(v->nameAt(1), "b");
    struct {
        // An empty place beside a comma counts as an item, so `{1,}` and `{,1}` have size 2, and
        // an explicit null counts too. Only the literal with nothing in it has size 0.
        char const* text;
        int size;
    } const sizes[] = {{"{1,}", 2}, {"{,1}", 2}, {"{}", 0}, {"{1, null, 2}", 3}};
    for (auto const& c : sizes) {
        ASSERT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(code->at(0)->operand.value->size(0, 0), c.size) << c.text;
    }
}

TEST_F(ExprTest, LongLiteralsAreBuiltInChunks) {
    // The 600 items are expected in three chunks: ARRAY builds the first and two ARRAYAPPEND add
    // the rest. Whole words are counted, since a search for "ARRAY" would also hit "ARRAYAPPEND".
    std::string text = "{";
    for (int i = 0; i < 600; ++i) text += "x ";
    text += "}";
    ASSERT_EQ(compile(text.c_str()), 0);
    std::string code = instructions();
    int chunks = 0, appends = 0;
    std::istringstream words(code);
    for (std::string w; words >> w;) {
        chunks += w == "ARRAY";
        appends += w == "ARRAYAPPEND";
    }
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(appends, 2);

    std::string constants = "{";
    for (int i = 0; i < 600; ++i) constants += "1 ";
    constants += "}";
    ASSERT_EQ(compile(constants.c_str()), 0);
    // Searching backwards from position 0 is a test for a prefix. The first chunk of constants
    // must not have become one array push followed by an append; the 14 characters checked next
    // show that the items are still pushed one by one.
    EXPECT_EQ(instructions().rfind("push0 ARRAYAPPEND", 0), std::string::npos);
    EXPECT_EQ(instructions().substr(0, 14), "push0 push0 pu");
}

TEST_F(ExprTest, CompileTimeNames) {
    // The leading line break moves the name to the second line, so a constant 1 would not pass.
    ASSERT_EQ(compile("\n__LINE__"), 0);
    EXPECT_EQ(code->at(0)->operand.value->asString(nullptr, nullptr), "2");
    ASSERT_EQ(compile("__FUNCTION__"), 0);
    EXPECT_EQ(code->at(0)->operand.value->asString(nullptr, nullptr), "no function");
    ASSERT_EQ(compile("__FILE__", "mine"), 0);
    EXPECT_EQ(code->at(0)->operand.value->asString(nullptr, nullptr), "mine");
}

TEST_F(ExprTest, Errors) {
    // Code and text are both compared exactly. Similar ends of input differ in code: `3 *` gives
    // 1, while `3 |` and `x >>` give 38. An unclosed parenthesis names its starting line once the
    // input has moved past it, as in the row with a line break.
    struct {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"x ? : y", 4, " Error> wrong '(..)?x:y' expression (sock:1)\n"},
        {"x ? y y", 33, " Error> colon expected in '(expr)?x:y' expression (sock:1)\n"},
        {"/ 3", 1, " Error> unexpected token '/' (sock:1)\n"},
        {"3 *", 1, " Error> unexpected end of file (sock:1)\n"},
        {"3 |", 38, " Error> unexpected end of file (sock:1)\n"},
        {"x >>", 38, " Error> unexpected end of file (sock:1)\n"},
        {"x >> 1 + 1", 1, " Error> unbalanced pipe (sock:1)\n"},
        {"(1", 1, " Error> ')' expected (sock:1)\n"},
        {"(1\n+ 2", 1, " Error> ')' expected. Expression started at line 1 (sock:2)\n"},
        {"$", 1, " Error> can not use '$' outside index expression (sock:1)\n"},
        {"<o, 1>", 1, " Error> '=' expected (sock:1)\n"},
        {"<o, a=1", 1, " Error> '>' expected (sock:1)\n"},
        {"x::", 1, " Error> 'attlist' member expected (sock:1)\n"},
        {"superclass", 1, " Error> can not user 'super' keyword outside class method (sock:1)\n"},
        {"{1, ", 1, " Error> truncated array expr.: '}' expected (sock:1)\n"},
        {"{1: }", 1, " Error> unfinished '{.. from:to ..}' expression (sock:1)\n"},
        {"x >> return", 23, " Error> can not 'return' outside a function or a macro (sock:1)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

TEST_F(ExprTest, ACommandNameIsAValueOnlyBeforeTheEnd) {
    root->Insert(new KivObjectValue(KivString("print"), '#'));
    Parser& p = open("print 1");
    p.getLexem();
    // F2 is called directly so that the refusal of a command name inside an expression can be seen
    // without the statement parser, which would take `print 1` as a command.
    EXPECT_FALSE(p.F2(1, nullptr, 1, 1));
    EXPECT_EQ(output(), " Error> wrong usage of 'print' command (sock:1)\n");
}

TEST_F(ExprTest, TheEmptyExpression) {
    Parser& p = open("");
    p.getLexem();
    int empty = 0;
    // Finding nothing is a success here: expression returns true and reports it through its first
    // argument. A closing parenthesis counts as nothing just like the end of the text.
    EXPECT_TRUE(p.expression(empty, 1, 0, nullptr));
    EXPECT_EQ(empty, 1);
    Parser& q = open(")");
    q.getLexem();
    EXPECT_TRUE(q.expression(empty, 1, 0, nullptr));
    EXPECT_EQ(empty, 1);
}

TEST_F(ExprTest, ConstantExpressionTakesTheOperandOver) {
    Parser& p = open("2 * 21");
    p.getLexem();
    Value* v = p.constant_expression();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->asString(nullptr, nullptr), "42");
    // The operand has left the code, so the count is back to 0 and the caller now holds the value
    // and has to release it. An expression that needs the run, such as `x + 1`, gives null.
    EXPECT_EQ(code->count, 0);
    v->release();
    Parser& q = open("x + 1");
    q.getLexem();
    EXPECT_EQ(q.constant_expression(), nullptr);
}

}  // namespace
