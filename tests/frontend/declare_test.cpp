// Declarations and deletion: locals of the function being compiled,
// globals, class-name declarations and the delete statement.
#include <string>

#include "objects/functionvalues.h"
#include "tests/frontend/parser_fixture.h"

namespace {

class DeclareTest : public ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        shell->insertMark = 0;
        for (auto const& c : {std::make_pair("function", 'f'), std::make_pair("integer", 'i'),
                              std::make_pair("string", 's'), std::make_pair("selection", 'y'),
                              std::make_pair("class", 'x')}) {
            if (ClassValue* known = shell->classAt(VType(c.second))) root->Insert(known);
            else root->Insert(new ClassValue(KivString(c.first), c.first, VType(c.second)));
        }
        auto* del = new CommandValue(KivString("delete"));
        del->addLocalRword("index", 500);
        root->Insert(del);
    }

    // Compiles a text as the body of a function `fn` with one parameter.
    int compileInFunction(char const* text) {
        Parser& p = open(text);
        body = new UserFunctionValue(0, KivString("fn"));
        body->addParam(KivString("p"), new LocalVariableValue("p", 0, -1), 0, 0);
        p.functions.push(body->incRef());
        p.openFunctionBlock();
        p.downLocalLevel();
        int start = 0;
        p.parse(start, 1);
        return p.errorCode;
    }

    UserFunctionValue* body = nullptr;
};

TEST_F(DeclareTest, LocalsTakeTheNextFrameSlots) {
    struct {
        char const* text;
        char const* code;
        char const* names;  // name:slot:type of the function's locals
    } const cases[] = {
        {"local a, b = 2", "push0 push0 STORE END", "a:1:0 b:2:0"},
        // names without commas on one line; the line ends the list
        // (x, unknown, becomes a local of the function on assignment)
        {"local a b\nx = a", "push0 push1 STORE END", "a:1:0 b:2:0 x:3:0"},
        // an initial value that ends its line ends the list too
        {"local integer a = 1\nb = 2", "push0 push0 STORE push0 push0 STORE END",
         "a:1:105 b:2:0"},
        {"local a = 1, b", "push0 push0 STORE END", "a:1:0 b:2:0"},
        {"local integer a, string b", "END", "a:1:105 b:2:115"},
        // a class name in a function body declares locals of that class
        {"integer a, b = 2", "push0 push0 STORE END", "a:1:105 b:2:105"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compileInFunction(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
        std::string names;
        for (auto const& l : body->locals) {
            if (!names.empty()) names += ' ';
            names += std::string(l.name.c_str()) + ":" + std::to_string(l.variable->slot) + ":" +
                     std::to_string(l.variable->declaredVType);
        }
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST_F(DeclareTest, LocalsAreVisibleInTheirBlock) {
    // A name declared again in an inner block is accepted, in the same block not.
    EXPECT_EQ(compileInFunction("local a\nif p then\n local a = 2\nendif"), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(body->locals.size(), 2u);
    EXPECT_NE(body->locals[0].block, body->locals[1].block);
    EXPECT_EQ(compileInFunction("local a\nlocal a"), ERR_SYNTAX);
    EXPECT_EQ(output(), " Error> illegal 'local ..' statement: name 'a' is busy (sock:2)\n");
}

TEST_F(DeclareTest, GlobalsAndClassNameDeclarations) {
    ASSERT_EQ(compile("global x = 1, y"), 0);
    EXPECT_EQ(instructions(), "push0 push0 STORE push0 push0 STORE END");
    EXPECT_EQ(code->at(4)->operand.value->type, '0');  // y without a value: null
    ASSERT_NE(root->atObj("y", false), nullptr);
    // Declared again before anything was assigned: accepted.
    EXPECT_EQ(compile("global y"), 0);

    ASSERT_EQ(compile("integer a, b = 2"), 0);
    EXPECT_EQ(instructions(), "DECLARE(105) DECLARE(105) push0 push0 STORE END");
    EXPECT_EQ(code->at(0)->operand.value, root->atObj("a", false));
    EXPECT_EQ(output(), "");
}

TEST_F(DeclareTest, Delete) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"delete a", "push0 push0 DELETE END"},
        {"delete a, b", "push0 push0 DELETE push0 push0 DELETE END"},
        {"delete a b", "push0 push0 push0 DELETE END"},
        {"delete selection s", "push0 push0 DELSEL END"},
        {"delete class c", "push0 push0 DELCLASS END"},
        // the local option word makes it the command's call
        {"delete index 1", "push0 push0 push0 push0 CALL END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
    ASSERT_EQ(compile("delete a, b"), 0);
    EXPECT_TRUE(code->at(1)->flags & IF_UNSHARE);    // the first value only
    EXPECT_FALSE(code->at(4)->flags & IF_UNSHARE);
    ASSERT_EQ(compile("delete selection s"), 0);
    EXPECT_FALSE(code->at(1)->flags & IF_UNSHARE);

    // An alias goes at compile time.
    defineAlias("AL");
    ASSERT_EQ(compile("delete AL"), 0);
    EXPECT_EQ(instructions(), "END");
    EXPECT_EQ(root->atObj("AL", false), nullptr);
}

TEST_F(DeclareTest, Errors) {
    struct {
        char const* text;
        bool inFunction;
        int code;
        char const* message;
    } const cases[] = {
        {"local a", false, ERR_LOCAL,
         " Error> 'local ..' declaration outside macro or function body (sock:1)\n"},
        {"local 1", true, ERR_SYNTAX,
         " Error> illegal 'local ..' statement: bad name '1' for a variable (sock:1)\n"},
        {"local integer 1", true, ERR_SYNTAX,
         " Error> illegal 'local ..' statement: bad name 'integer' for a variable (sock:1)\n"},
        {"local function f", true, ERR_SYNTAX,
         " Error> illegal 'local ..' statement: bad name 'function' for a variable (sock:1)\n"},
        {"local a = ", true, ERR_SYNTAX,
         " Error> wrong initialization of local variable: ex. local a=1 (sock:1)\n"},
        {"global integer x", false, ERR_SYNTAX,
         " Error> variable name expected in 'global' declaration (sock:1)\n"},
        {"global 1", false, ERR_SYNTAX,
         " Error> variable name expected in 'global' declaration (sock:1)\n"},
        {"integer a, 1", false, ERR_SYNTAX,
         " Error> variable expected in declaration. (e.g. integer a) (sock:1)\n"},
        {"delete )", false, ERR_SYNTAX, ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.inFunction ? compileInFunction(c.text) : compile(c.text), c.code) << c.text;
        std::string out = output();
        if (c.message[0]) {
            EXPECT_EQ(out, c.message) << c.text;
        }
    }
    // A global whose name holds a value is busy.
    root->Insert(new GlobalVariableValue("v", new IntValue(1)));
    EXPECT_EQ(compile("global v = 2"), ERR_SYNTAX);
    EXPECT_EQ(output(), " Error> variable name 'v' is busy (sock:1)\n");
}

}  // namespace
