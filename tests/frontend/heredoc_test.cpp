#include <set>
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
        {"a $x b", "a  x ADD  b ADD"},
        {"no forms", "no forms"},
        {"cost \\$5", "cost $5"},
        {"$1", "$1"},
        {"$a$b", "a ADD  ADD b ADD  ADD"},
        {"$(a+(b))", "a b ADD ADD  ADD"},
        {"$name.first", "name first INDEX ADD  ADD"},
        {"\"$x\"", "\" x ADD \" ADD"},
        // single-quoted stretches stay as written, as at run time
        {"'$x' $y", "'$x'  y ADD  ADD"},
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
    EXPECT_EQ(substituted("a $x b '$(y)'", true), "x SUBSTFIRST y SUBSTADD a $x b '$(y)'");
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
        {"x = << END\nline 1\nline 2\nEND", "x NOP line 1\nline 2 STORE END"},
        {"x = <<END\nEND", "x NOP  STORE END"},
        {"x = << END\nENDX\nXEND\nEND\ny = 1", "x NOP ENDX\nXEND STORE y 1 STORE END"},
        {"x = << END\nv=$v\nEND", "x NOP v= v ADD  ADD STORE END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(listing(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
    // Lines are counted past the here-document.
    ASSERT_EQ(compile("x = << END\na\nb\nEND\ny = __LINE__"), 0);
    EXPECT_EQ(listing(), "x NOP a\nb STORE y 5 STORE END");
}

TEST_F(HeredocTest, CommandsTakeTheHereDocumentAsAnArgumentOrOption) {
    auto* pr = new FakeFunction("pr", {});
    pr->type = '#';
    pr->flags |= VF_HERE_TEXT;
    root->Insert(pr);
    ASSERT_EQ(compile("pr << END\nhi $x\nEND\n"), 0);
    EXPECT_EQ(listing(), "pr [term] NOP hi  x ADD \n ADD CALL END");
    output();
    ASSERT_EQ(compile("pr 1 << END\ntext\nEND\n"), 0);
    EXPECT_EQ(listing(), "pr [term] NOP text\n 1 CALL END");

    auto* rd = new CommandValue(KivString("rd"));
    rd->flags |= VF_HERE_TEXT;
    rd->hereDocOption = "input";
    root->Insert(rd);
    ASSERT_EQ(compile("rd << END\nline\nEND\n"), 0);
    EXPECT_EQ(listing(), "rd rd options INDEX input line\n SETOPTIX [term] CALL RESTORE(1) ENDCLEANUP END");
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

// A long text of forms repeats a few pieces, one join and one name: each
// is made once and pushed or joined by one instruction in its places,
// within the holder count of an instruction; constants still fold with the
// pieces.
TEST_F(HeredocTest, RepeatedPiecesAndJoinsAreMadeOnce) {
    const int forms = 70000;  // more places than a 16-bit holder count takes
    std::string text = "x = << END\n";
    for (int i = 0; i < forms; ++i) text += "$x ";
    text += "\\$ $(1+2)\nEND";
    ASSERT_EQ(compile(text.c_str()), 0);
    std::set<KivInstr*> joins;
    std::set<Value*> spaces;
    std::set<KivInstr*> spacePushes;
    std::set<KivInstr*> xPushes;
    for (int i = 0; i < code->count; ++i) {
        KivInstr* in = code->at(i);
        EXPECT_GE(in->count, 1);
        EXPECT_LE(in->count, 60000);
        if (in->isOperation(OP_ADD)) joins.insert(in);
        if (in->kind <= BC_HELD && in->operand.value && in->operand.value->type == '&') xPushes.insert(in);
        Value* v = in->kind == BC_OPERAND ? in->operand.value : nullptr;
        if (v && v->type == 's' && v->asString(nullptr, nullptr) == " ") {
            spaces.insert(v);
            spacePushes.insert(in);
        }
    }
    EXPECT_GE(joins.size(), 2u);
    EXPECT_LE(joins.size(), 3u);
    EXPECT_EQ(spaces.size(), 1u);
    EXPECT_LE(spacePushes.size(), 3u);
    EXPECT_GE(xPushes.size(), 3u);  // two for the forms, one for the target
    EXPECT_LE(xPushes.size(), 4u);
    EXPECT_GT(code->count, 4 * forms);
    // The escaped '$' folds into one piece; $(1+2) is a constant of its own.
    EXPECT_EQ(listing(code->count - 8), "$  ADD 3 ADD  ADD STORE END");
}

// A name form that compiles to the push of a variable alone is pushed by
// one instruction in all its places; other forms are compiled in each.
TEST_F(HeredocTest, RepeatedNameFormsShareTheirPush) {
    struct {
        char const* text;
        bool collect;
        size_t pushes;  // distinct instructions pushing a variable
    } const cases[] = {
        {"$x $x $x", false, 1},
        {"$x $y $x $y", false, 2},
        {"$x $(x) $(x)", false, 3},
        {"$n.a $n.a", false, 2},
        {"$x '$x' $x", true, 1},
        // a push records the variable's declared type, which the middle form sets
        {"$x $(5 => x) $x", false, 3},
    };
    for (auto const& c : cases) {
        bool ok = false;
        substituted(c.text, c.collect, &ok);
        EXPECT_TRUE(ok) << c.text;
        std::set<KivInstr*> pushes;
        for (int i = 0; i < code->count; ++i) {
            KivInstr* in = code->at(i);
            Value* v = in->kind <= BC_HELD ? in->operand.value : nullptr;
            if (v && (v->type == '&' || v->type == '%')) pushes.insert(in);
        }
        EXPECT_EQ(pushes.size(), c.pushes) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
    // Shared or not, the code reads the same.
    EXPECT_EQ(substituted("$x-$x", false), "x ADD - ADD x ADD  ADD");
}

}  // namespace
