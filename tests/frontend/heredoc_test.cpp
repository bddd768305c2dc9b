#include <string>

#include "objects/functionvalues.h"
#include "tests/frontend/call_fixture.h"

namespace {

class HeredocTest : public CallTest {
protected:
    // The code evalI makes of a text, on a parser over an empty text.
    std::string substituted(char const* text, bool collect, bool* ok = nullptr) {
        Parser& p = open("");
        p.getLexem();
        bool done = p.evalI(KivString(text), nullptr, collect);
        if (ok) *ok = done;
        return listing();
    }
};

TEST_F(HeredocTest, FormsCompileJoinedToTheTextAroundThem) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"a $x b", "a  x op0  b op0"},
        {"no forms", "no forms"},
        {"cost \\$5", "cost $5"},
        {"$1", "$1"},
        {"$a$b", "a op0  op0 b op0  op0"},
        {"$(a+(b))", "a b op0 op0  op0"},
        {"$name.first", "name first op68 op0  op0"},
        {"\"$x\"", "\" x op0 \" op0"},
        // single-quoted stretches stay as written, as at run time
        {"'$x' $y", "'$x'  y op0  op0"},
        {"'$x", "'$x"},
    };
    for (auto const& c : cases) {
        bool ok = false;
        EXPECT_EQ(substituted(c.text, false, &ok), c.code) << c.text;
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(HeredocTest, CollectedFormsKeepTheirPlaceInTheText) {
    EXPECT_EQ(substituted("a $x b '$(y)'", true), "x op108 y op107 a $x b '$(y)'");
    KivInstr* first = code->at(1);
    EXPECT_EQ(first->substPos, 2);
    EXPECT_EQ(first->operand.length, 2);
    EXPECT_EQ(first->substQuoted, 0);
    KivInstr* second = code->at(3);
    EXPECT_EQ(second->substPos, 8);
    EXPECT_EQ(second->operand.length, 4);
    EXPECT_EQ(second->substQuoted, 1);
}

TEST_F(HeredocTest, FailedSubstitutions) {
    bool ok = true;
    substituted("a $(b", false, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(parser->errorCode, 0);
    EXPECT_EQ(output(), "");
    substituted("a $(b +)", false, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(parser->errorCode, ERR_SYNTAX);
    output();
}

TEST_F(HeredocTest, HereDocumentsPushTheLinesBetweenTheLabels) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"x = << END\nline 1\nline 2\nEND", "x op119 line 1\nline 2 op38 op141"},
        {"x = <<END\nEND", "x op119  op38 op141"},
        {"x = << END\nENDX\nXEND\nEND\ny = 1", "x op119 ENDX\nXEND op38 y 1 op38 op141"},
        {"x = << END\nv=$v\nEND", "x op119 v= v op0  op0 op38 op141"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(listing(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
    // Lines are counted past the here-document.
    ASSERT_EQ(compile("x = << END\na\nb\nEND\ny = __LINE__"), 0);
    EXPECT_EQ(listing(), "x op119 a\nb op38 y 5 op38 op141");
}

TEST_F(HeredocTest, CommandsTakeTheHereDocumentAsAnArgumentOrOption) {
    auto* pr = new FakeFunction("pr", {});
    pr->type = '#';
    pr->flags |= CALLABLE_HERE_TEXT;
    root->Insert(pr);
    ASSERT_EQ(compile("pr << END\nhi $x\nEND\n"), 0);
    EXPECT_EQ(listing(), "pr [term] op119 hi  x op0 \n op0 op53 op141");
    output();
    ASSERT_EQ(compile("pr 1 << END\ntext\nEND\n"), 0);
    EXPECT_EQ(listing(), "pr [term] op119 text\n 1 op53 op141");

    auto* rd = new CommandValue(KivString("rd"));
    rd->flags |= CALLABLE_HERE_TEXT;
    rd->hereDocOption = "input";
    root->Insert(rd);
    ASSERT_EQ(compile("rd << END\nline\nEND\n"), 0);
    EXPECT_EQ(listing(), "rd rd options op68 input line\n op74 [term] op53 op41(1) op142 op141");
    EXPECT_EQ(output(), "");
}

TEST_F(HeredocTest, Errors) {
    struct {
        char const* text;
        char const* message;
    } const cases[] = {
        {"x = <<", " Error> label expected after << (sock:1)\n"},
        {"x = << END\nabc", " Error> end of <<END not found (sock:2)\n"},
        {"x = << END\nabc $(1 +)\nEND", " Error> unexpected token ')' (sock:3)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), ERR_SYNTAX) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
    // Input that may continue waits for the closing label.
    code.reset(new KivCode());
    parser.reset(new Parser(new Source("x = << END\nabc", "sock"), nullptr, code.get(), root, true));
    int start = 0;
    EXPECT_FALSE(parser->parse(start, 1));
    EXPECT_EQ(parser->errorCode, ERR_OPEN_EXPR);
    EXPECT_EQ(output(), "");
}

}  // namespace
