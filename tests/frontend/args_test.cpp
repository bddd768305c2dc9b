/*
 * Checks how the argument list of a call compiles: which slot each argument lands in, how options
 * wrap the call, and which lists are refused. SetUp puts three fake callables in root before each
 * test. A test then compiles a short text and compares the code listing, the error code or the
 * printed message.
 */
#include <string>

#include "tests/frontend/call_fixture.h"

namespace {

class ArgsTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        f = new FakeFunction("f", {"a", "b"}, {"opt"}, {"fast"});
        root->Insert(f);
        root->Insert(new FakeFunction("g", {"p", "q", "r"}));
        root->Insert(new FakeFunction("h", {}));
    }
    FakeFunction* f = nullptr;
};

// Slots are pushed from the last to the first, so f(1, 2) lists 2 before 1. In f(b=2, 1) the name
// puts 2 in slot 2 and the plain 1 takes slot 1. A declared slot left unfilled is pushed as void,
// as in g(1); h declares no parameters yet still takes three arguments.
TEST_F(ArgsTest, ArgumentsGoToTheirParametersSlots) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"f(1, 2)", "f [term] 2 1 CALL SHOW END"},
        {"f(b=2, 1)", "f [term] 2 1 CALL SHOW END"},
        {"f(1 2)", "f [term] 2 1 CALL SHOW END"},
        {"f(1,)", "f [term] void 1 CALL SHOW END"},
        {"g(1)", "g [term] void void 1 CALL SHOW END"},
        {"h(x y z)", "h [term] z y x CALL SHOW END"},
        {"f(fast)", "f [term] void [] CALL SHOW END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(listing(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(ArgsTest, OptionsAreSetBeforeTheCallAndRestoredAfterIt) {
    ASSERT_EQ(compile("f(x, opt)"), 0);
    EXPECT_EQ(listing(), "f f options INDEX opt yes SETOPTIX [term] void x CALL RESTORE(1) ENDCLEANUP SHOW END");
    // Places 1 to 10 run from the second f to CALL, and each has place 11, the RESTORE(1), as its
    // clean-up target.
    for (int i = 1; i < 11; ++i) {  // every instruction of the argument list
        EXPECT_EQ(code->target(i, TARGET_CLEANUP), 11) << i;
        EXPECT_TRUE(code->at(i)->flags & IF_HANDLER) << i;
    }
    ASSERT_EQ(compile("f(opt = 3)"), 0);
    EXPECT_EQ(listing(), "f f options INDEX opt 3 SETOPTIX [term] void void CALL RESTORE(1) ENDCLEANUP SHOW END");
}

TEST_F(ArgsTest, ReorderingCallablesTakeADoubledNameInTheNextSlot) {
    // Slot 1 already holds 1 when a=2 arrives, so 2 moves on to slot 2; with reorder left at 0 the
    // same text is an error, as the Errors test expects.
    f->reorder = 1;
    ASSERT_EQ(compile("f(1, a=2)"), 0);
    EXPECT_EQ(listing(), "f [term] 2 1 CALL SHOW END");
}

TEST_F(ArgsTest, Errors) {
    struct {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"f(1, a=2)", 1, " Error> wrong argument(s) order in f (sock:1)\n"},
        {"f(, a)", 1, " Error> wrong argument(s) order in f (sock:1)\n"},
        {"f(1 + )", 1, " Error> unexpected token ')' (sock:1)\n"},
        {"f(1 ; 2)", 1, " Error> ')' expected (sock:1)\n"},
        {"f(1 ] 2)", 18, " Error> unexpected token ']' (sock:1)\n"},
        {"f(opt = )", 4, " Error> syntax error near ')' (sock:1)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

TEST_F(ArgsTest, MoreSlotsThanTheTableHoldsAreRefused) {
    std::string text = "h(";
    for (int i = 0; i < 50; ++i) text += "1 ";
    EXPECT_EQ(compile((text + ")").c_str()), 0);
    output();
    // The text already holds 50 arguments, which compile; this one is the 51st.
    EXPECT_EQ(compile((text + "1)").c_str()), 1);
    EXPECT_EQ(output(), " Error> too many arguments (more than 50) in a call of 'h' (sock:1)\n");
}

TEST_F(ArgsTest, InlineArgumentsAreAllOrNothing) {
    Parser& p = open("(1 + x) (1, 2)");
    p.getLexem();
    EXPECT_TRUE(p.inlineArgsI(nullptr, 1, false));
    EXPECT_EQ(listing(), "1 x ADD");
    // Two arguments stand where one is asked for. The refusal must leave the three earlier
    // instructions, no error, and the lexem back on '(', so that the list can still be parsed
    // another way.
    EXPECT_FALSE(p.inlineArgsI(nullptr, 1, false));
    EXPECT_EQ(code->count, 3);
    EXPECT_EQ(p.lexem->type, LEX_DELIM);
    EXPECT_EQ(p.lexem->ch, '(');
    EXPECT_EQ(p.errorCode, 0);
}

}  // namespace
