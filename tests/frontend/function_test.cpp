// Function definitions, anonymous and implicit functions: the emitted code,
// the function objects made at compile time, and the compile errors.
#include <string>

#include "objects/functionvalues.h"
#include "tests/frontend/parser_fixture.h"

namespace {

class FunctionTest : public ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        shell->insertMark = 0;  // as after the vocabulary: script objects may go
        for (auto const& c : {std::make_pair("function", 'f'), std::make_pair("integer", 'i'),
                              std::make_pair("string", 's'), std::make_pair("macro", 'z')}) {
            if (ClassValue* known = shell->classAt(VType(c.second))) root->Insert(known);
            else root->Insert(new ClassValue(KivString(c.first), c.first, VType(c.second)));
        }
        root->Insert(new KivObjectValue(KivString("apply"), 'f'));
    }

    UserFunctionValue* fn(char const* name) {
        KivObjectValue* o = root->atObj(name, false);
        return o && o->type == 'f' ? dynamic_cast<UserFunctionValue*>(o) : nullptr;
    }

    // The function a constant push at `index` holds.
    UserFunctionValue* pushed(int index) {
        KivInstr* i = code->at(index);
        return i && i->kind == BC_OPERAND ? dynamic_cast<UserFunctionValue*>(i->operand.value)
                                          : nullptr;
    }
};

TEST_F(FunctionTest, DefinitionsCompileBehindASkipJump) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        // jump, prologue (variable, default, 40) per parameter, body, void 56, 120
        {"function f(a, b) return a + b endfunction",
         "JUMP(13) push0 push0 STOREDEF push0 push0 STOREDEF push1 push1 ADD RETURNVAL push0 RETURN NOPARG(0) "
         "END"},
        {"function f(a = 2, integer* b) endfunction",
         "JUMP(9) push0 push0 STOREDEF push0 push0 STOREDEF push0 RETURN NOPARG(0) END"},
        {"function f(a b c) endfunction",
         "JUMP(12) push0 push0 STOREDEF push0 push0 STOREDEF push0 push0 STOREDEF push0 RETURN NOPARG(0) END"},
        {"function f(a,) endfunction", "JUMP(6) push0 push0 STOREDEF push0 RETURN NOPARG(0) END"},
        // a declaration leaves nothing; a prototype's prologue is stepped over
        {"function f;", "END"},
        {"function f(a);", "JUMP(4) push0 push0 STOREDEF END"},
        // a nested function has its own skip jump and end
        {"function f() function g(b) return b endfunction return g endfunction",
         "JUMP(14) JUMP(9) push0 push0 STOREDEF push1 RETURNVAL push0 RETURN NOPARG(1) push0 RETURNVAL push0 RETURN "
         "NOPARG(0) END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(FunctionTest, FunctionObjectRecordsItsRangeParametersAndText) {
    ASSERT_EQ(compile("x = 1\nfunction f(a, integer* b = 3)\n return a\nendfunction"), 0);
    UserFunctionValue* f = fn("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bodyStart, 4);
    EXPECT_EQ(f->bodyEnd, 14);  // the place of the trailing 120
    EXPECT_TRUE(code->at(14)->isOperation(OP_NOPARG));
    EXPECT_EQ(code->at(14)->arg, 3);
    EXPECT_EQ(code->at(3)->arg, 14);
    ASSERT_EQ(f->params.size(), 2u);
    EXPECT_EQ(f->params[0].name, "a");
    EXPECT_EQ(f->params[0].flags, 0);
    EXPECT_EQ(f->params[1].flags, PARAM_BYREF | PARAM_DEFAULT);
    EXPECT_EQ(f->params[1].type, 'i');
    EXPECT_EQ(f->params[1].variable->slot, 1);
    EXPECT_EQ(f->source, " f(a, integer* b = 3)\n return a\nendfunction");
    EXPECT_EQ(f->parent, nullptr);
    // Every body instruction returns to the closing sequence on "exit".
    for (int i = 4; i < 14; ++i) EXPECT_EQ(code->target(i, TARGET_EXIT), 12) << i;
    EXPECT_EQ(code->target(0, TARGET_EXIT), KIV_NOTARGET);
}

TEST_F(FunctionTest, PrototypesAndRedefinitionsKeepTheObject) {
    ASSERT_EQ(compile("function f;"), 0);
    UserFunctionValue* f = fn("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bodyStart, NO_BODY);
    ASSERT_EQ(compile("function f(a) return a endfunction"), 0);
    EXPECT_EQ(fn("f"), f);
    EXPECT_EQ(f->bodyStart, 1);
    ASSERT_EQ(compile("function f(b, c) return b endfunction"), 0);
    EXPECT_EQ(fn("f"), f);
    EXPECT_EQ(f->params.size(), 2u);

    // A variable without a type gives way; a typed one does not.
    ASSERT_EQ(compile("g = 1\nfunction g() endfunction"), 0);
    EXPECT_NE(fn("g"), nullptr);
    auto* typed = new GlobalVariableValue("h", new Value(VF_DEFAULT));
    typed->declaredVType = 'i';
    root->Insert(typed);
    EXPECT_EQ(compile("function h() endfunction"), ERR_SYNTAX);
    EXPECT_EQ(output(), " Error> name 'h' is busy (sock:1)\n");
}

TEST_F(FunctionTest, StrictNames) {
    struct {
        char const* first;
        char const* second;
        char const* message;
    } const cases[] = {
        {"function f(a) endfunction", "function f(a) endfunction",
         " Error> function 'f' is already defined (sock:1)\n"},
        {"function f(a);", "function f(b) endfunction",
         " Error> function 'f' declaration mismatch (sock:1)\n"},
        {"function f;", "function f(b) endfunction", ""},
        {"function f(integer a);", "function f(integer a) endfunction", ""},
    };
    for (auto const& c : cases) {
        root->remove("f", nullptr, 1);
        EXPECT_EQ(root->atObj("f", false), nullptr);
        ASSERT_EQ(compile(c.first), 0) << c.first;
        Parser& p = open(c.second);
        p.strictNames = true;
        int start = 0;
        p.parse(start, 1);
        EXPECT_EQ(p.errorCode, c.message[0] ? ERR_SYNTAX : 0) << c.second;
        EXPECT_EQ(output(), c.message) << c.second;
    }
}

TEST_F(FunctionTest, NestedFunctionsStayOutOfTheRegistry) {
    ASSERT_EQ(compile("function f(a)\n function g(b) return a + b endfunction\n return g\n"
                      "endfunction"),
              0);
    EXPECT_EQ(root->atObj("g", false), nullptr);
    // g's body reads a in the frame one level out, b in its own.
    KivInstr* a = code->at(8);
    KivInstr* b = code->at(9);
    ASSERT_TRUE(a->operand.value && b->operand.value);
    auto* outer = static_cast<LocalVariableValue*>(a->operand.value);
    auto* own = static_cast<LocalVariableValue*>(b->operand.value);
    EXPECT_EQ(outer->name, "a");
    EXPECT_EQ(outer->depth, 0);
    EXPECT_EQ(own->depth, -1);
    UserFunctionValue* g = dynamic_cast<UserFunctionValue*>(code->at(15)->operand.value);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parent, fn("f"));
    EXPECT_EQ(g->bodyStart, 5);
    EXPECT_EQ(output(), "");
}

TEST_F(FunctionTest, AnonymousAndImplicitFunctions) {
    struct {
        char const* text;
        char const* code;
        int fnAt;  // the push of the function made
    } const cases[] = {
        // jump over parameters and one statement whose value is the result
        {"x = function(a, b) a + b",
         "push0 JUMP(13) push0 push0 STOREDEF push0 push0 STOREDEF push1 push1 ADD NOP RETURN push0 STORE "
         "END",
         13},
        {"x = function() y = 1",
         "push0 JUMP(7) push0 push0 STORE push0 RETURN push0 STORE END", 7},
        // a function name followed by an operator: called with the parameter
        {"function f(v) endfunction\nx = f + 1",
         "JUMP(6) push0 push0 STOREDEF push0 RETURN NOPARG(0) push0 JUMP(16) push0 push0 push1 CALL "
         "push0 ADD RETURN push0 STORE END",
         16},
        // '@' in the arguments up to the first ')'
        {"x = apply(@, 2)", "push0 JUMP(8) push0 push0 push0 push1 CALL RETURN push0 STORE END", 8},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
        UserFunctionValue* made = pushed(c.fnAt);
        ASSERT_NE(made, nullptr) << c.text;
        EXPECT_EQ(made->bodyEnd, c.fnAt) << c.text;
        EXPECT_EQ(std::string(made->name.c_str()), std::to_string(made->bodyStart)) << c.text;
        EXPECT_FALSE(made->showInList());
        EXPECT_NE(root->atObj(made->name.c_str(), false), nullptr) << c.text;
    }
    // The search for '@' stops at the first ')'; '@' is then the piped value.
    ASSERT_EQ(compile("x = apply(g(1), @)"), 0);
    EXPECT_EQ(instructions(), "push0 push0 push0 PIPEGET push0 push0 push0 CALL CALL STORE END");
    // The word function not followed by '(' is the class as a value.
    ASSERT_EQ(compile("x = function"), 0);
    EXPECT_EQ(instructions(), "push0 push0 STORE END");
}

TEST_F(FunctionTest, Errors) {
    struct {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"function f a", ERR_SYNTAX, " Error> '(' expected; ex. function f(a,b) (sock:1)\n"},
        {"function (a) endfunction", ERR_SYNTAX,
         " Error> illegal or missing name in 'function name( ... )' statement (sock:1)\n"},
        {"function f(a, a) endfunction", ERR_SYNTAX,
         " Error> local name 'a' already exists (sock:1)\n"},
        {"function f(1) endfunction", ERR_SYNTAX,
         " Error> '1' is wrong name for function argument (sock:1)\n"},
        {"function f(, a) endfunction", ERR_SYNTAX,
         " Error> ',' is wrong name for function argument (sock:1)\n"},
        {"function f(integer a = \"s\") endfunction", ERR_SYNTAX,
         " Error> default value type mismatch ['string' vs 'integer'] (sock:1)\n"},
        {"function f(a)\n return a\n", ERR_SYNTAX, " Error> syntax error (sock:3)\n"},
        {"function f(a) endif", ERR_SYNTAX, " Error> unexpected token 'endif' (sock:1)\n"},
        {"function f(a) : g(a) endfunction", ERR_SYNTAX,
         " Error> can use ':' in constructors only (sock:1)\n"},
        {"while 1 function f() break endfunction endwhile", ERR_SYNTAX,
         " Error> can not 'break' outside a loop or switch (sock:1)\n"},
        {"x = function(a) endif", ERR_SYNTAX,
         " Error> expression expected in lambda form, e.g.: function (x) x*x (sock:1)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
    // A text that ends inside a definition takes the function away again.
    EXPECT_EQ(root->atObj("f", false), nullptr);

    // Within a partial input the open definition waits for more text.
    Parser& p = open("function f(a)\n return a\n");
    p.partialInput = true;
    int start = 0;
    EXPECT_FALSE(p.parse(start, 1));
    EXPECT_EQ(p.errorCode, ERR_OPEN_FUNCTION);
    EXPECT_EQ(output(), "");
}

// Texts run through the session: a function defined by one text is called
// by a later one, recursion and closures keep their frames apart.
TEST_F(FunctionTest, RunsThroughTheInterpreter) {
    auto run = [&](char const* text) {
        return shell->runBuffer(nullptr, nullptr, "run", text, 0, false, nullptr);
    };
    auto number = [&](char const* name) -> int {
        KivObjectValue* o = root->atObj(name, false);
        Value* v = o ? o->getValue(nullptr) : nullptr;
        return v && v->type == 'i' ? static_cast<IntValue*>(v)->value : -999;
    };
    ASSERT_EQ(run("function twice(a) return a * 2 endfunction"), 0);
    ASSERT_EQ(run("y = twice(21)"), 0);
    EXPECT_EQ(number("y"), 42);
    ASSERT_EQ(run("function fact(n)\n if n < 2 then return 1 endif\n return n * fact(n - 1)\n"
                  "endfunction\nz = fact(6)"),
              0);
    EXPECT_EQ(number("z"), 720);
    ASSERT_EQ(run("function adder(a) function add(b) return a + b endfunction return add "
                  "endfunction\nadd3 = adder(3)\nadd5 = adder(5)\nu = add3(1)\nv = add5(1)"),
              0);
    EXPECT_EQ(number("u"), 4);
    EXPECT_EQ(number("v"), 6);
    ASSERT_EQ(run("sq = function(x) x * x\nw = sq(9)\ninc = twice + 1\nk = inc(4)"), 0);
    EXPECT_EQ(number("w"), 81);
    EXPECT_EQ(number("k"), 9);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(shell->localStack ? shell->localStack->count : 0, 0);
}

// A redefinition that fails keeps the previous definition: code compiled
// earlier goes on calling a whole body. Only a new object goes away.
TEST_F(FunctionTest, FailedRedefinitionKeepsThePreviousBody) {
    auto run = [&](char const* text) {
        return shell->runBuffer(nullptr, nullptr, "run", text, 0, false, nullptr);
    };
    auto number = [&](char const* name) -> int {
        KivObjectValue* o = root->atObj(name, false);
        Value* v = o ? o->getValue(nullptr) : nullptr;
        return v && v->type == 'i' ? static_cast<IntValue*>(v)->value : -999;
    };
    ASSERT_EQ(run("function f() return 1 endfunction\nfunction g() return f() endfunction"), 0);
    UserFunctionValue* f = fn("f");
    ASSERT_NE(f, nullptr);
    int start = f->bodyStart;
    EXPECT_NE(run("function f(a)\n return 1 +\nendfunction"), 0);
    EXPECT_NE(output(), "");
    EXPECT_EQ(fn("f"), f);
    EXPECT_EQ(f->bodyStart, start);
    EXPECT_TRUE(f->params.empty());
    ASSERT_EQ(run("y = g()"), 0);
    EXPECT_EQ(number("y"), 1);

    // A prototype whose completion fails stays a prototype.
    EXPECT_NE(compile("function p(a);\nfunction p(a) return ( endfunction"), 0);
    output();
    ASSERT_NE(fn("p"), nullptr);
    EXPECT_EQ(fn("p")->bodyStart, NO_BODY);
    EXPECT_EQ(fn("p")->params.size(), 1u);

    // A macro redefined with an error keeps its body too.
    ASSERT_EQ(run("z = 0\nmacro m v\n z = v\nendmacro"), 0);
    EXPECT_NE(run("macro m v\n z = 1 +\nendmacro"), 0);
    output();
    ASSERT_EQ(run("m 7"), 0);
    EXPECT_EQ(number("z"), 7);
    // A new one that fails is removed.
    EXPECT_NE(run("macro n v\n z = 1 +\nendmacro"), 0);
    output();
    EXPECT_EQ(root->atObj("n", false), nullptr);
}

TEST_F(FunctionTest, Macros) {
    // Parameters to the end of the line with defaults in parentheses; the
    // body closes with a void push and 56, and no 120 follows.
    ASSERT_EQ(compile("macro m a b(5)\n x = a\nendmacro"), 0);
    EXPECT_EQ(instructions(), "JUMP(12) push0 push0 STOREDEF push0 push0 STOREDEF push0 push1 STORE push0 RETURN END");
    KivObjectValue* m = root->atObj("m", false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 'z');
    EXPECT_EQ(m->pushResult(), 0);
    auto* macro = static_cast<UserFunctionValue*>(static_cast<Value*>(m));
    ASSERT_EQ(macro->params.size(), 2u);
    EXPECT_EQ(macro->params[1].flags, PARAM_DEFAULT);
    EXPECT_EQ(output(), "");

    // A macro made inside a function enters the folder, the function its parent.
    ASSERT_EQ(compile("function f()\n macro inner v\n x = v\n endmacro\nendfunction"), 0);
    KivObjectValue* inner = root->atObj("inner", false);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(static_cast<UserFunctionValue*>(static_cast<Value*>(inner))->parent, fn("f"));

    struct {
        char const* text;
        bool partial;
        int code;
        char const* message;
    } const cases[] = {
        {"macro\nendmacro", false, ERR_SYNTAX, " Error> no macro name specified (sock:2)\n"},
        {"macro q a=5\nendmacro", false, ERR_SYNTAX,
         " Error> '=' is wrong name for function argument (sock:1)\n"},
        {"macro q a\n x = a\n", false, ERR_SYNTAX, " Error> syntax error (sock:3)\n"},
        {"macro q a\n x = a\n", true, ERR_OPEN_MACRO, ""},
    };
    for (auto const& c : cases) {
        Parser& p = open(c.text);
        p.partialInput = c.partial;
        int start = 0;
        EXPECT_FALSE(p.parse(start, 1)) << c.text;
        EXPECT_EQ(p.errorCode, c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
        EXPECT_EQ(root->atObj("q", false), nullptr) << c.text;
    }
}

}  // namespace
