// Equal literal constants of one compile share one value; a place that
// changes its constant in place gets a copy of its own first.
#include <string>
#include <vector>

#include "arrays/stringvalues.h"
#include "objects/userclassvalues.h"
#include "tests/frontend/parser_fixture.h"

namespace {

class SharedConstantsTest : public ParserTest {
protected:
    // The operands of the pushes of constants (no variables), in code order.
    std::vector<Value*> constants() {
        std::vector<Value*> found;
        for (int i = 0; i < code->count; ++i) {
            KivInstr* instr = code->at(i);
            Value* v = instr->kind <= BC_HELD ? instr->operand.value : nullptr;
            if (v && v->type != '&' && v->type != '%') found.push_back(v);
        }
        return found;
    }

    static std::string textOf(Value* v) { return v->asString(nullptr, nullptr).c_str(); }
};

TEST_F(SharedConstantsTest, EqualTokensOfOneTextGiveOneValue) {
    std::string longText(SharedConstants::MAX_TOKEN, 'x');
    std::string longTwice = "a = \"" + longText + "\"\nb = \"" + longText + "\"";
    struct {
        std::string text;
        bool shared;
    } const cases[] = {
        {"a = 87\nb = 87", true},
        {"a = 2.5\nb = 2.5", true},
        {"a = \"x\"\nb = \"x\"", true},
        {"a = 'a.*'\nb = 'a.*'", true},
        {"a = 'a.*':i\nb = 'a.*':i", true},
        {"a = 101L\nb = 101L", true},
        {"a = 0x10\nb = 0x10", true},
        {"a = 87\nb = 88", false},
        {"a = 87\nb = 87.0", false},
        {"a = 0x10\nb = 16", false},  // equal, but made from other tokens
        {"a = \"x\"\nb = 'x'", false},
        {"a = 'a.*':i\nb = 'a.*'", false},
        {"a = 'a.*':i\nb = 'a.*':n", false},
        {"a = \"a\\tb\"\nb = \"a\\\\tb\"", false},
        {"a = 99999999999\nb = 99999999999", false},  // a 64-bit integer
        {longTwice, false},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(compile(c.text.c_str()), 0) << c.text << output();
        std::vector<Value*> found = constants();
        ASSERT_EQ(found.size(), 2u) << c.text;
        EXPECT_EQ(found[0] == found[1], c.shared) << c.text;
    }
}

TEST_F(SharedConstantsTest, FoldingLeavesTheSharedValueAsWritten) {
    ASSERT_EQ(compile("a = 5\nb = -5\nc = 5 + 1\nd = 5 * 5\ne = {5, 5}\nf = 5"), 0) << output();
    std::vector<Value*> found = constants();
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0], found[5]);
    std::vector<std::string> texts;
    for (Value* v : found) texts.push_back(textOf(v));
    EXPECT_EQ(texts, (std::vector<std::string>{"5", "-5", "6", "25", "{ 5,5 }", "5"}));
    for (int i = 1; i < 5; ++i) EXPECT_NE(found[i], found[0]) << i;
}

// Also when a statement is read once without code first.
TEST_F(SharedConstantsTest, ARepeatedConstantIsParkedOnce) {
    ASSERT_EQ(compile("a = 1\nb = 1\nc = 1\nd = \"s\"\ne = \"s\"\nx + 1\nx + 1"), 0) << output();
    EXPECT_EQ(parser->parkedValues.count, 2);
    std::vector<Value*> found = constants();
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found[0]->refcount, 6);  // five pushes and the parked reference
}

TEST_F(SharedConstantsTest, SharingEndsWithTheCompile) {
    ASSERT_EQ(compile("a = 1\nb = 1"), 0);
    EXPECT_EQ(parser->constants.size(), 0u);
    Value* first = constants()[0];
    first->incRef();
    parser->Reset(new Source("c = 1", "sock"), nullptr, code.get(), nullptr);
    int start = 0;
    ASSERT_TRUE(parser->parse(start, 1)) << output();
    EXPECT_NE(code->at(start + 1)->operand.value, first);
    first->release();
}

// Past the table's room constants are made each time.
TEST_F(SharedConstantsTest, TheTableIsBounded) {
    std::string text;
    for (size_t i = 0; i <= SharedConstants::MAX_ENTRIES; ++i) text += "a = " + std::to_string(i) + "\n";
    text += "b = 7\nc = " + std::to_string(SharedConstants::MAX_ENTRIES) + "\n";
    ASSERT_EQ(compile(text.c_str()), 0) << output();
    std::vector<Value*> found = constants();
    size_t n = SharedConstants::MAX_ENTRIES;
    ASSERT_EQ(found.size(), n + 3);
    EXPECT_EQ(found[n + 1], found[7]);
    EXPECT_NE(found[n + 2], found[n]);
    EXPECT_EQ(textOf(found[n + 2]), textOf(found[n]));
}

// A place that changes its constant in place (the base of an assignment
// target, a constant target, which is marked, and a pointer's target,
// which is written through) takes a copy; the other places keep the value
// as it was.
TEST_F(SharedConstantsTest, APlaceThatChangesItsConstantTakesACopy) {
    struct {
        char const* text;
        size_t changed;  // among the constants
    } const cases[] = {
        {"x = 1\n1 = 2\ny = 1", 1},
        {"x = 1\np = &1\ny = 1", 1},
        {"x = \"s\"\n\"s\"::t = 1\ny = \"s\"", 1},
        {"x = \"s\"\n\"s\"[1] = \"z\"\ny = \"s\"", 1},
        {"x = \"s\"\n\"s\"::t += 1\ny = \"s\"", 1},
        {"x = \"s\"\n1 => \"s\"::t\ny = \"s\"", 2},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(compile(c.text), 0) << c.text << output();
        std::vector<Value*> found = constants();
        ASSERT_GT(found.size(), c.changed + 1) << c.text;
        EXPECT_EQ(found[0], found.back()) << c.text;
        EXPECT_NE(found[c.changed], found[0]) << c.text;
        EXPECT_EQ(textOf(found[c.changed]), textOf(found[0])) << c.text;
        EXPECT_FALSE(found[0]->flags & VF_CONSTANT) << c.text;
    }
    // A regular expression's copy stays one, with its flags.
    ASSERT_EQ(compile("r = 'a.*':i\n'a.*':i = 2"), 0) << output();
    std::vector<Value*> found = constants();
    ASSERT_EQ(found.size(), 3u);
    ASSERT_NE(found[1], found[0]);
    EXPECT_TRUE(found[1]->flags & VF_CONSTANT);
    EXPECT_FALSE(found[0]->flags & VF_CONSTANT);
    EXPECT_EQ(found[1]->subtype, ST_REGEXP);
    EXPECT_EQ(static_cast<StringValue*>(found[1])->singleQuoted, 1);
    EXPECT_EQ(textOf(found[1]), textOf(found[0]));
}

// A loop whose body assigns its item variable writes into its set: a
// variable's value is made its own first, and a constant set is copied
// when the loop starts; a loop that only reads its items changes nothing.
TEST_F(SharedConstantsTest, ALoopThatAssignsItsItemsOwnsItsSet) {
    struct {
        char const* text;
        bool unsharedPush;
        bool copiedSet;
    } const cases[] = {
        {"for c in s\n  c = 1\nendfor", true, false},
        {"for c in s\n  x = c\nendfor", false, false},
        {"for c in \"abc\"\n  c = 1\nendfor", false, true},
        {"for c in \"abc\"\n  x = c\nendfor", false, false},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(compile(c.text), 0) << c.text << output();
        KivInstr* set = code->at(1);  // after the push of the item variable
        ASSERT_LE(set->kind, BC_HELD) << c.text;
        KivInstr* begin = nullptr;
        for (int i = 0; i < code->count && !begin; ++i)
            if (code->at(i)->isOperation(OP_FORIN)) begin = code->at(i);
        ASSERT_NE(begin, nullptr) << c.text;
        EXPECT_EQ((set->flags & IF_UNSHARE) != 0, c.unsharedPush) << c.text;
        EXPECT_EQ((begin->flags & IF_UNSHARE) != 0, c.copiedSet) << c.text;
    }
}

}  // namespace
