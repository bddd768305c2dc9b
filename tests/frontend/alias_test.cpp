// Aliases spliced into the text being compiled, their limits, `show
// alias`, the `unix` command's body, and the in-line forms of Index, Nof
// and Ord.
#include <string>

#include "foundation/exceptions.h"
#include "objects/functionvalues.h"
#include "tests/frontend/parser_fixture.h"

namespace {

class AliasTest : public ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        shell->insertMark = 0;
        for (auto const& c : {std::make_pair("function", 'f'), std::make_pair("alias", 'G')}) {
            if (ClassValue* known = shell->classAt(VType(c.second))) root->Insert(known);
            else root->Insert(new ClassValue(KivString(c.first), c.first, VType(c.second)));
        }
        for (char const* name : {"show", "unix"}) root->Insert(new CommandValue(KivString(name)));
    }

    // The code of a text, or the error code and message when it fails.
    std::string codeOf(std::string const& text, bool strict = false) {
        Parser& p = open(text.c_str());
        p.strictNames = strict;
        int start = 0;
        if (!p.parse(start, 1)) return "error " + std::to_string(p.errorCode) + ":" + output();
        return instructions();
    }

    void addBuiltins() {
        for (char const* name : {"Index", "Nof", "Ord", "Eval"})
            root->Insert(new BuildFunctionValue(KivString(name), nullptr));
    }
};

TEST_F(AliasTest, ExpansionCompilesLikeTheTextItStandsFor) {
    struct {
        char const* text;
        char const* same;
    } const cases[] = {
        {"alias sq ($1*$1)\nx = sq y", "x = (y*y)"},
        // an argument is a whole expression, taken as written
        {"alias sq ($1*$1)\nx = sq(y) + 1", "x = ((y) + 1*(y) + 1)"},
        {"alias sq ($1*$1)\nx = 1 + sq y", "x = 1 + (y*y)"},
        {"alias d $1 - $2\nx = d y z", "x = y - z"},
        {"alias sum(a,b) (a+b)\nx = sum(y, z)", "x = (y+z)"},
        {"alias sum(a,b) (a+b)\nx = sum(b=z, a=y)", "x = (y+z)"},
        {"alias f(a, b= 10 ) g(a,b)\nx = f(y)", "x = g(y, 10)"},
        {"alias f(a, b=10) g(a,b)\nx = f(y, z)", "x = g(y, z)"},
        {"alias one 1\nalias two one + one\nx = two", "x = 1 + 1"},
        // a later definition replaces the first
        {"alias v y\nalias v z\nx = v", "x = z"},
    };
    for (auto const& c : cases) {
        std::string expected = codeOf(c.same);
        EXPECT_EQ(codeOf(c.text), expected) << c.text;
    }
}

TEST_F(AliasTest, DefinitionsAfterAnExpansionKeepTheirText) {
    ASSERT_EQ(compile("alias three (1 + 2)\nx = three\nfunction f() return 2 endfunction"), 0);
    KivObjectValue* o = root->atObj("f", false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<UserFunctionValue*>(static_cast<Value*>(o))->source,
              " f() return 2 endfunction");
}

TEST_F(AliasTest, Errors) {
    root->Insert(new KivObjectValue(KivString("taken"), 'f'));
    std::string params;
    for (int i = 0; i < 31; ++i) params += (i ? ",p" : "p") + std::to_string(i);
    struct {
        std::string text;
        bool strict;
        char const* result;
    } const cases[] = {
        {"alias sum(a,b) (a+b)\nx = sum(c=1)", false,
         "error 1: Error> unknown argument 'c' in alias 'sum' (sock:2)\n"},
        {"alias taken 1", false,
         "error 30: Error> name 'taken' is busy: use different alias name (sock:1)\n"},
        {"alias v 1\nalias v 2", true, "error 1: Error> redefinition of alias 'v' (sock:2)\n"},
        {"alias 1 2", false,
         "error 1: Error> wrong alias; ex.: alias ls list; alias sum(a,b) (a+b) (sock:1)\n"},
        {"alias w(a,,", false,
         "error 1: Error> wrong parameter in 'alias name(arg1,arg2..) ..' expression (sock:1)\n"},
        {"alias w(" + params + ") 1", false,
         "error 1: Error> alias 'w' has more than 30 parameters (sock:1)\n"},
        // an alias that gives only itself, two naming each other, and one
        // whose text holds itself
        {"alias a a\nx = a", false, "error 1: Error> alias 'a' expands without end (sock:2)\n"},
        {"alias a b\nalias b a\nx = a", false,
         "error 1: Error> alias 'a' expands without end (sock:3)\n"},
        {"alias a 1 + a\nx = a", false,
         "error 1: Error> alias 'a' expands without end (sock:2)\n"},
    };
    for (auto const& c : cases) {
        for (char const* name : {"sum", "v", "w", "a", "b"}) root->remove(name, nullptr, 1);
        EXPECT_EQ(codeOf(c.text, c.strict), c.result) << c.text;
    }
    // Expansions may not grow a text without bound.
    for (char const* name : {"sum", "v", "w", "a", "b"}) root->remove(name, nullptr, 1);
    std::string text = "alias big #" + std::string(20000, 'x') + "\n";
    for (int i = 0; i < 60; ++i) text += "big\n";
    EXPECT_EQ(codeOf(text), "error 1: Error> alias 'big' expands without end (sock:54)\n");
}

// Expansions stop at an interrupt raised while the text compiles; the
// session that owns the compile reports it.
TEST_F(AliasTest, AnInterruptStopsTheExpansions) {
    sigQuit = 1;
    std::string interrupted = codeOf("alias a 1 + 2\nx = a");
    sigQuit = 0;
    EXPECT_EQ(interrupted, "error 1:");
    root->remove("a", nullptr, 1);
    EXPECT_EQ(codeOf("alias a 1 + 2\nx = a"), codeOf("x = 1 + 2"));
}

TEST_F(AliasTest, ShowAliasAndDeleteTakeTheAliasItself) {
    ASSERT_EQ(compile("alias ls y"), 0);
    AliasValue* ls = static_cast<AliasValue*>(static_cast<Value*>(root->atObj("ls", false)));
    ASSERT_NE(ls, nullptr);
    EXPECT_EQ(ls->text, " y");
    ASSERT_EQ(compile("show alias ls"), 0);
    EXPECT_EQ(instructions(), "push0 push0 push0 push0 CALL END");
    EXPECT_TRUE(code->at(2)->operand.value == ls || code->at(3)->operand.value == ls);
    root->Insert(new CommandValue(KivString("delete")));
    ASSERT_EQ(compile("delete ls"), 0);
    EXPECT_EQ(instructions(), "END");
    EXPECT_EQ(root->atObj("ls", false), nullptr);
}

TEST_F(AliasTest, UnixTakesTheRestOfTheLine) {
    // The rest of the line goes whole: the command substitutes its '$'
    // forms once, when it runs.
    EXPECT_EQ(codeOf("unix ls -l $d\nx = 1"), "push0 push0 push0 CALL push0 push0 STORE END");
    ASSERT_TRUE(code->at(2)->operand.value);
    EXPECT_STREQ(code->at(2)->operand.value->asString(nullptr, nullptr).c_str(), " ls -l $d");
    EXPECT_EQ(codeOf("unix ls -l\n"), "push0 push0 push0 CALL END");
    // A here-document follows the line's text.
    ASSERT_EQ(compile("unix cat <<END\nline $d\nEND\n"), 0);
    KivInstr* text = code->at(2);
    ASSERT_TRUE(text->operand.value);
    EXPECT_EQ(std::string(text->operand.value->asString(nullptr, nullptr).c_str()),
              " cat <<END\nline $d");
}

TEST_F(AliasTest, InlineForms) {
    addBuiltins();
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"x = Nof(y)", "push0 push1 SIZE STORE END"},
        {"x = Ord(y)", "push0 push1 ORD STORE END"},
        // Index: a plain operand is pushed as held; an element read selects
        // from the variable indexed
        {"x = Index(y)", "push0 push2 STORE END"},
        {"x = Index(y[2])", "push0 push0 NOP NOP push0 SELECT TOINDEX STORE END"},
        // Eval of a constant text substitutes at compile time; the joins
        // of its pieces are one instruction in two places
        {"x = Eval(\"v is $v\")", "push0 NOP push0 push1 ADD push0 =4 STORE END"},
        // a single-quoted stretch stays as written, as at run time
        {"x = Eval(\"'$v' $v\")", "push0 NOP push0 push1 ADD push0 =4 STORE END"},
        {"x = Eval(s)", "push0 push1 EVAL STORE END"},
    };
    for (auto const& c : cases) EXPECT_EQ(codeOf(c.text), c.code) << c.text;
    // two arguments: an ordinary call
    std::string call = codeOf("x = Nof(y, z)");
    EXPECT_NE(call.find("CALL"), std::string::npos);
    EXPECT_EQ(call.find("SIZE"), std::string::npos);
    EXPECT_EQ(codeOf("x = Eval(s"), "error 1: Error> ')' expected (sock:1)\n");
}

TEST_F(AliasTest, ScriptFunctionsOfTheSameNameAreOrdinaryCalls) {
    // Only the registry's own built-ins compile in line, not a name alone.
    for (char const* name : {"Index", "Ord", "Eval"})
        root->Insert(new BuildFunctionValue(KivString(name), nullptr));
    ASSERT_EQ(compile("function Nof(a) return a endfunction\nx = Nof(y)"), 0);
    std::string code = instructions();
    EXPECT_EQ(code.find("SIZE"), std::string::npos);
    EXPECT_NE(code.find("CALL"), std::string::npos);
}

}  // namespace
