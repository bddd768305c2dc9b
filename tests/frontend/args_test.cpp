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

TEST_F(ArgsTest, ArgumentsGoToTheirParametersSlots) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"f(1, 2)", "f [term] 2 1 op53 op122 op141"},
        {"f(b=2, 1)", "f [term] 2 1 op53 op122 op141"},
        {"f(1 2)", "f [term] 2 1 op53 op122 op141"},
        {"f(1,)", "f [term] void 1 op53 op122 op141"},
        {"g(1)", "g [term] void void 1 op53 op122 op141"},
        {"h(x y z)", "h [term] z y x op53 op122 op141"},
        {"f(fast)", "f [term] void [] op53 op122 op141"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(listing(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(ArgsTest, OptionsAreSetBeforeTheCallAndRestoredAfterIt) {
    ASSERT_EQ(compile("f(x, opt)"), 0);
    EXPECT_EQ(listing(), "f f options op68 opt yes op74 [term] void x op53 op41(1) op142 op122 op141");
    for (int i = 1; i < 11; ++i) {  // every instruction of the argument list
        EXPECT_EQ(code->at(i)->cleanupTarget, 11) << i;
        EXPECT_TRUE(code->at(i)->flags & IF_HANDLER) << i;
    }
    ASSERT_EQ(compile("f(opt = 3)"), 0);
    EXPECT_EQ(listing(), "f f options op68 opt 3 op74 [term] void void op53 op41(1) op142 op122 op141");
}

TEST_F(ArgsTest, ReorderingCallablesTakeADoubledNameInTheNextSlot) {
    f->reorder = 1;
    ASSERT_EQ(compile("f(1, a=2)"), 0);
    EXPECT_EQ(listing(), "f [term] 2 1 op53 op122 op141");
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
        {"f(1 ] 2)", 18, ""},
        {"f(opt = )", 4, ""},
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
    EXPECT_EQ(compile((text + "1)").c_str()), 1);
    EXPECT_EQ(output(), " Error> too many arguments (more than 50) in a call of 'h' (sock:1)\n");
}

TEST_F(ArgsTest, InlineArgumentsAreAllOrNothing) {
    Parser& p = open("(1 + x) (1, 2)");
    p.getLexem();
    EXPECT_TRUE(p.inlineArgsI(nullptr, 1, false));
    EXPECT_EQ(listing(), "1 x op0");
    EXPECT_FALSE(p.inlineArgsI(nullptr, 1, false));
    EXPECT_EQ(code->count, 3);
    EXPECT_EQ(p.lexem->type, LEX_DELIM);
    EXPECT_EQ(p.lexem->ch, '(');
    EXPECT_EQ(p.errorCode, 0);
}

}  // namespace
