#include "frontend/kivcode.h"
#include "frontend/parser.h"

#include "values/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A value that logs its destruction, so that a test sees what the
// instructions release and when.
std::vector<int>& destroyed() {
    static std::vector<int> log;
    return log;
}

class TracedValue : public Value {
public:
    explicit TracedValue(int id) : id(id) {}
    ~TracedValue() override { destroyed().push_back(id); }
    int id;
};

// Operands are held once by their instruction, owners once by the code array.
Value* held(int id) { return (new TracedValue(id))->incRef(); }

class KivInstrTest : public ::testing::Test {
protected:
    void SetUp() override { destroyed().clear(); }
};

void expectDefaults(KivInstr const& in) {
    EXPECT_EQ(in.arg, INT_MAX);
    EXPECT_EQ(in.column, -1);
    EXPECT_EQ(in.count, 0);
    EXPECT_EQ(in.flags, 0);
    EXPECT_EQ(in.resultType, 0);
    EXPECT_EQ(in.substQuoted, 0);
}

TEST_F(KivInstrTest, Constructors) {
    KivInstr nop;
    EXPECT_EQ(nop.kind, BC_OPERATION);
    EXPECT_EQ(nop.opcode, OP_NOP);
    EXPECT_EQ(nop.operand.raw, nullptr);
    expectDefaults(nop);

    KivInstr jump(OP_JUMP, 17);
    EXPECT_EQ(jump.kind, BC_OPERATION);
    EXPECT_EQ(jump.opcode, OP_JUMP);
    EXPECT_EQ(jump.arg, 17);

    KivInstr op(BC_OPERATION, OP_ADD);
    EXPECT_EQ(op.opcode, OP_ADD);
    expectDefaults(op);

    Value* v = held(0);
    KivInstr push(BC_VALUE, v);
    EXPECT_EQ(push.kind, BC_VALUE);
    EXPECT_EQ(push.operand.value, v);
    expectDefaults(push);

    Value* w = held(1);
    KivInstr plain(w, false);
    EXPECT_EQ(plain.kind, BC_OPERAND);
    EXPECT_EQ(plain.operand.value, w);
    {
        Value* c = held(2);
        KivInstr cell(c, true);
        EXPECT_EQ(cell.kind, BC_INDIRECT);
        EXPECT_EQ(*cell.operand.cell, c);
    }
    EXPECT_EQ(destroyed(), std::vector<int>{2});
}

TEST_F(KivInstrTest, DestructorReleasesWhatTheKindHolds) {
    for (ByteCodeType kind : {BC_OPERAND, BC_VALUE, BC_HELD}) {
        destroyed().clear();
        Value* operand = held(0);
        operand->incRef();  // also held elsewhere: survives the instruction
        delete new KivInstr(kind, operand);
        EXPECT_EQ(operand->refcount, 1);
        operand->release();
        EXPECT_EQ(destroyed(), std::vector<int>{0});
    }
    // An operation's operand is no value: nothing is released.
    destroyed().clear();
    auto* subst = new KivInstr(OP_SUBSTADD, INT_MAX);
    subst->operand.length = 12;
    delete subst;
    EXPECT_TRUE(destroyed().empty());
}

TEST_F(KivInstrTest, SharedInstructionLivesUntilItsLastHolder) {
    // One case entry held by the code (count 1) and by a switch table; its
    // operand shows when it goes.
    auto* jump = new KivInstr(BC_OPERAND, held(3));
    jump->count = 2;
    auto* sw = new KivInstr(OP_JUMPTABLE, 9);
    sw->operand.table = new KivJumpTable();
    sw->operand.table->insertAt(-1, nullptr);
    sw->operand.table->insertAt(-1, jump);
    releaseInstr(sw);  // the table releases the jump once
    EXPECT_EQ(jump->count, 1);
    EXPECT_TRUE(destroyed().empty());
    releaseInstr(jump);  // last holder
    EXPECT_EQ(destroyed(), std::vector<int>{3});
    releaseInstr(nullptr);
}

TEST_F(KivInstrTest, SourceLines) {
    char const text[] = "first\r\nsecond line\nthird";
    Source source(text, "t");
    KivCode code;
    code.Insert(new KivInstr());
    EXPECT_STREQ(code.sourceLine(0, "none").c_str(), "none");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "");

    code.setPosition(0, nullptr, 1);  // no source: the fallback
    EXPECT_STREQ(code.sourceLine(0, "none").c_str(), "none");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "");
    code.setPosition(0, &source, 1);
    EXPECT_STREQ(code.sourceLine(0, "none").c_str(), "second line");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "first");

    code.setPosition(0, &source, 2);  // "third": no line end after it
    EXPECT_STREQ(code.sourceLine(0, "").c_str(), "third");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "second line");

    // First line: nothing before it, and nothing read before the text.
    code.setPosition(0, &source, 0);
    EXPECT_STREQ(code.sourceLine(0, "").c_str(), "first\r");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "");

    // A line past the end of the text is unknown, and so is a place
    // outside the code.
    code.setPosition(0, &source, 3);
    EXPECT_STREQ(code.sourceLine(0, "none").c_str(), "none");
    EXPECT_STREQ(code.sourceLinePrev(0).c_str(), "");
    EXPECT_STREQ(code.sourceLine(5, "none").c_str(), "none");
}

// The record is what a compilation costs per token: keep it dense, and
// keep the substitution position apart from the length it sits beside.
TEST_F(KivInstrTest, DenseRecordKeepsEveryField) {
    EXPECT_LE(sizeof(KivInstr), 24u);
    auto* subst = new KivInstr(OP_SUBSTFIRST, INT_MAX);
    EXPECT_EQ(subst->substPos, 0);
    subst->substPos = 7;
    subst->operand.length = 12;
    subst->substQuoted = 1;
    EXPECT_EQ(subst->substPos, 7);
    EXPECT_EQ(subst->operand.length, 12);
    subst->setColumn(70000);  // a column of a very long line stays "known"
    EXPECT_EQ(subst->column, KivInstr::COLUMN_MAX);
    subst->setColumn(-1);
    EXPECT_EQ(subst->column, -1);
    subst->opcode = OpCode(OP_LAST + 25);
    EXPECT_EQ(int(subst->opcode), OP_LAST + 25);
    delete subst;
}

TEST_F(KivInstrTest, CodeArrayReleasesByCount) {
    auto* shared = new KivInstr(BC_OPERAND, held(0));
    {
        KivCode code;
        EXPECT_EQ(code.at(0), nullptr);
        for (int i = 0; i < 3; ++i) {
            // A shared jump is appended wherever it is used.
            shared->count++;
            code.Insert(shared);
        }
        auto* operand = new KivInstr(BC_OPERAND, held(1));
        operand->count++;
        code.Insert(operand);
        shared->count++;  // also held by a loop record
        EXPECT_EQ(code.count, 4);
        EXPECT_EQ(code.at(3), operand);
        EXPECT_EQ(code.at(4), nullptr);
    }
    EXPECT_EQ(destroyed(), std::vector<int>{1});
    EXPECT_EQ(shared->count, 1);
    releaseInstr(shared);
    EXPECT_EQ(destroyed(), (std::vector<int>{1, 0}));
}

TEST_F(KivInstrTest, CodeArrayFreeItemDestroysOutright) {
    KivCode code;
    auto* in = new KivInstr(BC_VALUE, held(2));
    in->count = 5;
    code.Insert(in);
    code.Free(0);
    EXPECT_EQ(code.count, 0);
    EXPECT_EQ(destroyed(), std::vector<int>{2});
}

// The targets of every place of a code array: "b,e,t,c" per place, '-'
// where unset.
std::string targetList(KivCode const& code) {
    std::string out;
    for (int i = 0; i < code.count; ++i) {
        if (i) out += ' ';
        for (int k = 0; k < KIV_TARGET_KINDS; ++k) {
            int t = code.target(i, KivTarget(k));
            if (k) out += ',';
            out += t == KIV_NOTARGET ? "-" : std::to_string(t);
        }
    }
    return out;
}

void appendNops(KivCode& code, int n) {
    for (int i = 0; i < n; ++i) {
        auto* in = new KivInstr();
        in->count = 1;
        code.Insert(in);
    }
}

// Code taken from the end, as a failed or finished text gives it up.
void cutTo(KivCode& code, int length) { code.cut(length); }

TEST(CodeTargets, SetsFillsAndRemovals) {
    // One step on a code array; `a`, `b`: range or index and count.
    enum Step { FILL, SET, APPEND, CUT, FREE, INSERT };
    struct Op {
        Step step;
        int a, b;
        KivTarget which;
        int value;
        unsigned unsetToo;
    };
    struct {
        char const* name;
        int size;
        std::vector<Op> ops;
        char const* targets;
    } const cases[] = {
        {"inner loop closes first, the outer fills the rest", 6,
         {{FILL, 2, 4, TARGET_BREAK, 4, 0}, {FILL, 0, 5, TARGET_BREAK, 5, 0}},
         "5,-,-,- 5,-,-,- 4,-,-,- 4,-,-,- 5,-,-,- -,-,-,-"},
        {"break and cleanup of one stepped loop", 4,
         {{FILL, 0, 3, TARGET_BREAK, 3, 0}, {FILL, 0, 3, TARGET_CLEANUP, 3, 0}},
         "3,-,-,3 3,-,-,3 3,-,-,3 -,-,-,-"},
        {"a body inside a try block keeps its exit and gets no handler", 5,
         {{FILL, 1, 3, TARGET_EXIT, 3, 0}, {FILL, 0, 4, TARGET_TRY, 4, 1u << TARGET_EXIT}},
         "-,-,4,- -,3,-,- -,3,-,- -,-,4,- -,-,-,-"},
        {"a single set overwrites a fill", 4,
         {{FILL, 0, 4, TARGET_CLEANUP, 4, 0}, {SET, 2, 1, TARGET_CLEANUP, 3, 0}},
         "-,-,-,4 -,-,-,4 -,-,-,3 -,-,-,4"},
        {"a range set overwrites, a later fill keeps it", 5,
         {{FILL, 0, 2, TARGET_CLEANUP, 2, 0}, {SET, 1, 3, TARGET_CLEANUP, 3, 0},
          {FILL, 0, 5, TARGET_CLEANUP, 5, 0}},
         "-,-,-,2 -,-,-,3 -,-,-,3 -,-,-,5 -,-,-,5"},
        {"code cut from the end is appended again unset", 4,
         {{FILL, 0, 4, TARGET_BREAK, 4, 0}, {CUT, 2, 0, TARGET_BREAK, 0, 0}, {APPEND, 3, 0, TARGET_BREAK, 0, 0}},
         "4,-,-,- 4,-,-,- -,-,-,- -,-,-,- -,-,-,-"},
        {"a cut inside a filled run, then a new fill", 6,
         {{FILL, 1, 6, TARGET_TRY, 6, 0}, {CUT, 3, 0, TARGET_BREAK, 0, 0}, {APPEND, 2, 0, TARGET_BREAK, 0, 0},
          {FILL, 0, 5, TARGET_TRY, 9, 0}},
         "-,-,9,- -,-,6,- -,-,6,- -,-,9,- -,-,9,-"},
        {"a place freed in the middle moves the later ones down", 5,
         {{SET, 1, 1, TARGET_BREAK, 7, 0}, {FILL, 3, 5, TARGET_EXIT, 5, 0}, {FREE, 1, 0, TARGET_BREAK, 0, 0}},
         "-,-,-,- -,-,-,- -,5,-,- -,5,-,-"},
        {"a place inserted in the middle starts unset", 3,
         {{FILL, 0, 3, TARGET_BREAK, 3, 0}, {INSERT, 1, 0, TARGET_BREAK, 0, 0}},
         "3,-,-,- -,-,-,- 3,-,-,- 3,-,-,-"},
        {"everything cut", 3,
         {{FILL, 0, 3, TARGET_BREAK, 3, 0}, {CUT, 0, 0, TARGET_BREAK, 0, 0}, {APPEND, 2, 0, TARGET_BREAK, 0, 0}},
         "-,-,-,- -,-,-,-"},
    };
    for (auto const& c : cases) {
        KivCode code;
        appendNops(code, c.size);
        for (Op const& op : c.ops) {
            switch (op.step) {
            case FILL: code.fillTargets(op.a, op.b, op.which, op.value, op.unsetToo); break;
            case SET:
                if (op.b == 1) code.setTarget(op.a, op.which, op.value);
                else code.setTargets(op.a, op.b, op.which, op.value);
                break;
            case APPEND: appendNops(code, op.a); break;
            case CUT: cutTo(code, op.a); break;
            case FREE: code.Free(op.a); break;
            case INSERT: {
                auto* in = new KivInstr();
                in->count = 1;
                code.InsertAt(op.a, in);
                break;
            }
            }
        }
        EXPECT_EQ(targetList(code), c.targets) << c.name;
    }
}

// An instruction standing at two places has targets per place.
TEST(CodeTargets, SharedInstructionHasTargetsPerPlace) {
    KivCode code;
    appendNops(code, 1);
    auto* shared = new KivInstr(OP_JUMP, 9);
    shared->count = 2;
    code.Insert(shared);
    appendNops(code, 2);
    code.Insert(shared);
    code.fillTargets(0, 3, TARGET_BREAK, 3);
    EXPECT_EQ(targetList(code), "3,-,-,- 3,-,-,- 3,-,-,- -,-,-,- -,-,-,-");
    cutTo(code, 4);  // one place of the jump goes, the other keeps its targets
    EXPECT_EQ(shared->count, 1);
    EXPECT_EQ(code.target(1, TARGET_BREAK), 3);
}

// However long a body, nested constructs cost a run each, and cutting the
// code back gives them up.
TEST(CodeTargets, RunsStayFewForLongBodies) {
    CodeRuns<int> runs;
    EXPECT_EQ(runs.size(), 0);
    auto fill = [&](int from, int to, int value) {
        runs.change(from, to, [&](int& v) { if (!v) v = value; });
    };
    fill(100, 5000, 5000);   // an inner loop
    fill(0, 10000, 10000);   // the loop around it
    EXPECT_EQ(runs.size(), 4);  // 0..99, 100..4999, 5000..9999, the rest
    EXPECT_EQ(runs.at(99), 10000);
    EXPECT_EQ(runs.at(100), 5000);
    EXPECT_EQ(runs.at(4999), 5000);
    EXPECT_EQ(runs.at(9999), 10000);
    EXPECT_EQ(runs.at(10000), 0);
    for (int i = 10000; i < 20000; ++i) runs.set(i, 7);  // set place by place
    EXPECT_EQ(runs.size(), 5);
    runs.cut(5000);
    EXPECT_EQ(runs.size(), 3);
    runs.cut(0);
    EXPECT_EQ(runs.size(), 0);
}

// A lookup answers from the run it found last while that run still holds
// the index: after every kind of change, the same places (asked again, so
// the answer could come from before the change) agree with a plain array.
TEST(CodeTargets, RunLookupsFollowEveryChange) {
    const int size = 300, changed = 150;  // changes stay well below `size`
    CodeRuns<int> runs;
    std::vector<int> plain(size, 0);
    unsigned seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % unsigned(n));
    };
    auto agree = [&](char const* what, int step) {
        for (int i = 0; i < size - changed; ++i) ASSERT_EQ(runs.at(i), plain[size_t(i)]) << what << " " << step << " at " << i;
    };
    for (int step = 0; step < 2000; ++step) {
        int asked = next(changed);
        runs.at(asked);  // the run of `asked` is the one found last
        ASSERT_EQ(runs.at(asked), plain[size_t(asked)]);
        int from = next(changed), to = from + next(40), value = next(4);
        char const* what = "";
        switch (next(5)) {
            case 0:
                what = "change";
                runs.change(from, to, [&](int& v) { v = value; });
                std::fill(plain.begin() + from, plain.begin() + to, value);
                break;
            case 1:
                what = "set";
                runs.set(from, value);
                plain[size_t(from)] = value;
                break;
            case 2:
                if (next(4)) continue;  // cuts empty the table: fewer of them
                what = "cut";
                runs.cut(from);
                std::fill(plain.begin() + from, plain.end(), 0);
                break;
            case 3:
                what = "remove";
                runs.remove(from);
                plain.erase(plain.begin() + from);
                plain.push_back(plain.back());
                break;
            default:
                what = "insert";
                runs.insert(from);
                plain.insert(plain.begin() + from, 0);
                plain.pop_back();
        }
        ASSERT_EQ(runs.at(asked), plain[size_t(asked)]) << what << " " << step;
        agree(what, step);
    }
}

// The function an instruction was compiled in is held by the code array
// while the place stands.
TEST_F(KivInstrTest, CodeArrayHoldsOwnersPerPlace) {
    Value* f = held(1);
    Value* g = held(2);
    {
        KivCode code;
        appendNops(code, 4);
        code.setOwner(1, f);
        code.setOwner(2, f);
        code.setOwner(3, g);
        EXPECT_EQ(code.owner(0), nullptr);
        EXPECT_EQ(code.owner(1), f);
        EXPECT_EQ(code.owner(2), f);
        EXPECT_EQ(code.owner(3), g);
        f->release();
        g->release();
        cutTo(code, 3);  // g's place goes, and g with it
        EXPECT_EQ(destroyed(), std::vector<int>{2});
        appendNops(code, 1);
        EXPECT_EQ(code.owner(3), nullptr);
        code.setOwner(2, nullptr);
        EXPECT_EQ(code.owner(1), f);
        EXPECT_EQ(code.owner(2), nullptr);
        EXPECT_EQ(destroyed(), std::vector<int>{2});
    }
    EXPECT_EQ(destroyed(), (std::vector<int>{2, 1}));
}

TEST(OpCodes, TheListNamesEachValidCodeOnce) {
    std::set<std::string> names;
    int valid = 0;
    for (int c = 0; c <= OP_LAST; ++c) {
        EXPECT_EQ(isValidOpCode(c), opCodeName(c) != nullptr) << c;
        if (!isValidOpCode(c)) continue;
        ++valid;
        EXPECT_TRUE(names.insert(opCodeName(c)).second) << opCodeName(c);
    }
    EXPECT_EQ(valid, 184);
    EXPECT_EQ(valid, OP_VALID_COUNT);
    for (int c : {-1, 27, 76, 204, 231}) {
        EXPECT_FALSE(isValidOpCode(c)) << c;
        EXPECT_EQ(opCodeName(c), nullptr) << c;
    }
    EXPECT_STREQ(opCodeName(OP_JUMP), "JUMP");
    EXPECT_STREQ(opCodeText(OP_ADDEQ), "+=");
    EXPECT_STREQ(opCodeText(OP_INNAME), "in");
    EXPECT_EQ(opCodeText(OP_STORE), nullptr);
}

// Compiled-code files store these numbers.
TEST(OpCodes, NumbersAreFixed) {
    std::map<int, int> const pinned = {
        {OP_ADD, 0},        {OP_JOIN, 28},      {OP_CONDEQ, 30},    {OP_GROUPITEM, 37},
        {OP_JUMP, 45},      {OP_JUMPTABLE, 46}, {OP_CALL, 53},      {OP_JUMPNCOND, 59},
        {OP_INDEX, 68},     {OP_DELIX, 77},     {OP_INC, 94},       {OP_DECLARE, 104},
        {OP_FORIN, 109},    {OP_NOP, 119},      {OP_SHOW, 122},     {OP_END, 141},
        {OP_ENDCLEANUP, 142}, {OP_SIZE, 149},   {OP_TOINDEXINV, 156}, {OP_APPENDEQATT, 230},
    };
    for (auto const& [code, number] : pinned) EXPECT_EQ(code, number);
    EXPECT_EQ(BC_INDIRECT, 4);
}

TEST(OpCodes, CompoundAssignmentsAreBasePlusOperator) {
    // Operator numbers: + 0, - 1, * 2, / 3, & 4, | 5, && 6, || 7, // 19, /// 20, ~ 21.
    struct {
        int base, op, code;
    } const cases[] = {
        {OP_COMPOUND_VAR, 0, OP_ADDEQ},      {OP_COMPOUND_VAR, 7, OP_BITOREQ},
        {OP_COMPOUND_VAR, 19, OP_APPENDEQ},  {OP_COMPOUND_VAR, 21, OP_MATCHEQ},
        {OP_COMPOUND_IX, 3, OP_DIVEQIX},     {OP_COMPOUND_IX, 20, OP_APPENDCOLEQIX},
        {OP_COMPOUND_IXN, 3, OP_DIVEQIXN},   {OP_COMPOUND_ATT, 5, OP_OREQATT},
        {OP_COMPOUND_ATT, 19, OP_APPENDEQATT},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.base + c.op, c.code);
        EXPECT_TRUE(isValidOpCode(c.code));
    }
    // Formed by the compiler from valid operators, but illegal when run.
    EXPECT_FALSE(isValidOpCode(OP_COMPOUND_ATT + 6));   // &&= on an attribute
    EXPECT_FALSE(isValidOpCode(OP_COMPOUND_IX + 21));   // ~= on an element
    EXPECT_FALSE(isValidOpCode(OP_COMPOUND_IXN + 4));   // &= with several indices
}

}  // namespace
