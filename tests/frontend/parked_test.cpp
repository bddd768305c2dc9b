// The constants the scanner makes are parked with the parser until the
// statement of the outermost level that read them is done: a long text
// of statements does not keep one reference per constant until its end,
// and a constant that starts the next statement stays alive.
#include <string>

#include "tests/frontend/parser_fixture.h"

namespace {

class ParkedTest : public ParserTest {};

TEST_F(ParkedTest, FinishedStatementsGiveTheirParkedValuesBack) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "x = y + " + std::to_string(1000 + i) + "\n";
    Parser& p = open(text.c_str());
    int start = 0;
    ASSERT_TRUE(p.parse(start, 1));
    EXPECT_LE(p.parkedValues.count, 1);
    EXPECT_LE(p.parkedValues.limit, 64);
    // Every constant still stands with the instruction that uses it.
    int constants = 0;
    for (int i = start; i < code->count; ++i) {
        KivInstr* in = code->at(i);
        if (in->kind == BC_OPERAND && in->operand.value && in->operand.value->type == 'i') {
            EXPECT_GE(in->operand.value->refcount, 1);
            ++constants;
        }
    }
    EXPECT_EQ(constants, 500);
}

TEST_F(ParkedTest, ValuesStayWhileTheyMayStillBeRead) {
    struct {
        char const* name;
        char const* text;
        int error;
        int fewest, most;  // values parked after the text
    } const cases[] = {
        // The next statement starts with a constant, read before the release.
        {"constant after a statement", "x = 1\n5\n\"s\"\n2.5 + x\n7", 0, 0, 2},
        // Inside a block nothing is released until the block ends.
        {"loop", "while x < 3\n  x = x + 1\nendwhile\ny = 4", 0, 0, 2},
        {"unfinished loop", "while x < 3\n  q = 8\n  z = 9", ERR_SYNTAX, 3, 3},
        {"several on one line", "a = 1; b = 2; c = 3", 0, 0, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Parser& p = open(c.text);
        int start = 0;
        p.parse(start, 1);
        EXPECT_EQ(p.errorCode, c.error);
        EXPECT_GE(p.parkedValues.count, c.fewest);
        EXPECT_LE(p.parkedValues.count, c.most);
        output();
    }
}

}  // namespace
