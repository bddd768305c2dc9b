// A for-in loop whose body assigns its item variable owns the set it
// writes into.
#include "tests/frontend/parser_fixture.h"

namespace {

class ForInSetTest : public ParserTest {};

// A loop whose body assigns its item variable writes into its set: a
// variable's value is made its own first, and a constant set is copied
// when the loop starts; a loop that only reads its items changes nothing.
TEST_F(ForInSetTest, ALoopThatAssignsItsItemsOwnsItsSet) {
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
