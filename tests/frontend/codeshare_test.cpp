// Equal instructions of the statements of a text share one record once
// the compiler is done with them; each place keeps its own line, and
// instructions that may still change keep records of their own.
#include "tests/frontend/parser_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

class CodeShareTest : public ParserTest {
protected:
    // The places of instructions that push a constant of type `type`.
    std::vector<int> constantPlaces(VType type) {
        std::vector<int> places;
        for (int i = 0; i < code->count; ++i) {
            KivInstr* instr = code->at(i);
            if (instr->kind <= BC_HELD && instr->operand.value && instr->operand.value->type == type)
                places.push_back(i);
        }
        return places;
    }
};

// Statements of one text: the push of a variable, of an equal number and
// the store are one record in every statement, each place on its own line.
// A statement is shared once the one after it is done (the last two of a
// text keep their records).
TEST_F(CodeShareTest, EqualInstructionsOfStatementsShareARecord) {
    ASSERT_EQ(compile("a = 5\nb = 5\na = 5\nb = 5\nc = 1\n"), 0) << output();
    ASSERT_EQ(instructions(), "push0 push0 STORE push0 =1 =2 =0 =1 =2 push0 push0 STORE push0 push0 STORE END");
    for (int i = 0; i < 15; ++i) EXPECT_EQ(code->line(i), i / 3) << "place " << i;
}

// Reals are equal by their bits: 0.0 and -0.0 stay apart.
TEST_F(CodeShareTest, ConstantsShareByTypeAndValue) {
    ASSERT_EQ(compile("a = 2\nb = 2.0\nc = 0.0\nd = -0.0\ne = 2.0\nf = 0.0\ng = 1\ng = 1\n"), 0) << output();
    std::vector<int> reals = constantPlaces('r');
    ASSERT_EQ(reals.size(), 5u);
    EXPECT_EQ(code->at(reals[0]), code->at(reals[3]));  // 2.0
    EXPECT_EQ(code->at(reals[1]), code->at(reals[4]));  // 0.0
    EXPECT_NE(code->at(reals[1]), code->at(reals[2]));  // 0.0, -0.0
}

// A jump that a label still holds, and the jumps of loops, keep their own
// records: they are patched through their places.
TEST_F(CodeShareTest, JumpsKeepTheirOwnRecords) {
    ASSERT_EQ(compile("goto there\nx = 1\nthere:\nx = 1\nfor i = 1, 2\nx = 1\nendfor\nfor i = 1, 2\nx = 1\nendfor\nx = 1\n"),
              0)
        << output();
    for (int i = 0; i < code->count; ++i) {
        KivInstr* instr = code->at(i);
        if (instr->kind != BC_OPERATION || instr->arg == KIV_NOTARGET) continue;
        for (int k = 0; k < code->count; ++k)
            EXPECT_TRUE(k == i || code->at(k) != instr) << "place " << i << " and " << k;
    }
}

// Shared code runs as written, the same as code of records of its own.
TEST_F(CodeShareTest, SharedCodeRunsAsWritten) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "s = s + " + std::to_string(i % 5) + "\n";
    text = "s = 0\n" + text;
    ASSERT_EQ(compile(text.c_str()), 0) << output();
    int records = 0;
    for (int i = 0; i < code->count; ++i) {
        bool first = true;
        for (int k = 0; k < i && first; ++k) first = code->at(k) != code->at(i);
        records += first;
    }
    EXPECT_LT(records, 25) << code->count << " places";
    ASSERT_EQ(shell->runBuffer(nullptr, nullptr, "run", text.c_str(), 0, false, nullptr), 0);
    KivObjectValue* o = root->atObj("s", false);
    Value* v = o ? o->getValue(nullptr) : nullptr;
    ASSERT_TRUE(v && v->type == 'i');
    EXPECT_EQ(static_cast<IntValue*>(v)->value, 100);
}

// A record takes at most MAX_SHARED_HOLDERS places; the next ones get a
// record of their own, which serves the places after them. The code runs
// as written and every record is let go with the code.
TEST_F(CodeShareTest, AFullRecordIsFollowedByAnother) {
    const int statements = Parser::MAX_SHARED_HOLDERS + 5000;
    std::string text = "n = 0\n";
    text.reserve(size_t(statements) * 12);
    for (int i = 0; i < statements; ++i) text += "n = n + 1\n";
    ASSERT_EQ(compile(text.c_str()), 0) << output();
    std::vector<KivInstr*> adds;
    for (int i = 0; i < code->count; ++i) {
        KivInstr* instr = code->at(i);
        if (instr->isOperation(OP_ADD) && (adds.empty() || adds.back() != instr) &&
            std::find(adds.begin(), adds.end(), instr) == adds.end())
            adds.push_back(instr);
    }
    ASSERT_GE(adds.size(), 2u);
    EXPECT_LE(adds.size(), 4u);  // one full record, one for the rest, the last statements' own
    // Its places alone hold it: the table let go when it was full.
    EXPECT_EQ(adds[0]->count, Parser::MAX_SHARED_HOLDERS - 1);
    code.reset();
    parser.reset();
    ASSERT_EQ(shell->runBuffer(nullptr, nullptr, "run", text.c_str(), 0, false, nullptr), 0);
    KivObjectValue* o = root->atObj("n", false);
    Value* v = o ? o->getValue(nullptr) : nullptr;
    ASSERT_TRUE(v && v->type == 'i');
    EXPECT_EQ(static_cast<IntValue*>(v)->value, statements);
}

}  // namespace
