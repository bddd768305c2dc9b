// The constants a compile makes are marked as shared constants; variables,
// named objects, argument markers and the shared logical values are not,
// and no copy of a constant takes the mark over.
#include "tests/frontend/parser_fixture.h"

#include "values/logvalues.h"

namespace {

class SharedConstantTest : public ParserTest {};

// Every operand of the code, by kind: plain data carries the mark.
TEST_F(SharedConstantTest, ConstantOperandsAreMarkedAndNothingElse) {
    ASSERT_EQ(compile("x = \"abc\"\ny = 5 + 2\nz = {1, \"a\"}\nw = true\nv = null\nu = -3\nt = x"), 0)
        << output();
    int constants = 0;
    for (int i = 0; i < code->count; ++i) {
        KivInstr* instr = code->at(i);
        if (instr->kind > BC_HELD || !instr->operand.value) continue;
        Value* v = instr->operand.value;
        bool marked = (v->flags & VF_SHARED_CONSTANT) != 0;
        bool data = v->type == 's' || v->type == 'i' || v->type == 'c' || v->type == '0' ||
                    (v->type == 'l' && !isSharedLogical(v));
        EXPECT_EQ(marked, data) << "instruction " << i << " of type " << char(v->type);
        if (isSharedLogical(v)) {
            EXPECT_EQ(v->flags, uint32_t(VF_LIST_MARK));
        }
        if (marked) {
            ++constants;
            Value* copy = v->makeCopy();
            ASSERT_NE(copy, nullptr);
            copy->incRef();
            EXPECT_FALSE(copy->flags & VF_SHARED_CONSTANT) << char(v->type);
            copy->release();
        }
    }
    EXPECT_EQ(constants, 5);  // "abc", 7, {1,"a"}, null, -3
}

// A variable made with a constant and an item inserted into a marked
// collection do not take the mark over; an in-place change goes to a copy.
TEST_F(SharedConstantTest, HoldersDoNotTakeTheMarkOver) {
    ASSERT_EQ(compile("z = {1, \"a\"}"), 0) << output();
    Value* constant = nullptr;
    for (int i = 0; i < code->count && !constant; ++i)
        if (code->at(i)->kind <= BC_HELD && code->at(i)->operand.value &&
            code->at(i)->operand.value->type == 'c')
            constant = code->at(i)->operand.value;
    ASSERT_NE(constant, nullptr);
    ASSERT_TRUE(constant->flags & VF_SHARED_CONSTANT);

    auto* holder = (new GlobalVariableValue("holder", constant, VF_DEFAULT))->incRef();
    EXPECT_FALSE(holder->flags & VF_SHARED_CONSTANT);
    holder->release();

    Value* item = (new IntValue(3))->incRef();
    constant->Insert(item, "", -1, false);
    EXPECT_FALSE(item->flags & VF_SHARED_CONSTANT);
    item->release();

    Value* held = constant->incRef();
    Value* own = ownedForChange(held);
    EXPECT_NE(own, constant);
    EXPECT_EQ(own->refcount, 1);
    EXPECT_FALSE(own->flags & VF_SHARED_CONSTANT);
    own->release();
    Value* plain = (new IntValue(4))->incRef();
    EXPECT_EQ(ownedForChange(plain), plain);
    plain->release();
}

}  // namespace
