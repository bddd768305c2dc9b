// The loop's own steps for reals, mixed integer-real operands and logical
// conditions give what the operators' general route gives, whichever
// records (joined pushes or single steps) run them.
#include "tests/interpreter/interp_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "values/operators.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Operand {
  bool real;
  double x;  // an integer operand's value too
  Value* make() const { return real ? static_cast<Value*>(new RealValue(x)) : new IntValue(int32_t(x)); }
};

struct Pair {
  Operand a, b;
};

// Pairs where at least one operand is real: ordinary values, values apart by
// less than the equality tolerance, NaN, infinities and signed zeros.
Pair const pairs[] = {
    {{true, 1.5}, {true, 2.25}},
    {{true, -3.0}, {false, 2}},
    {{false, 7}, {true, 0.5}},
    {{true, 1.0}, {true, 1.0 + 1e-15}},
    {{true, 1.0 + 1e-15}, {true, 1.0}},
    {{false, 1}, {true, 1.0 - 1e-16}},
    {{true, 1.0 - 1e-16}, {false, 1}},
    {{false, 1}, {true, 1.0 + 1e-15}},
    {{true, NaN}, {true, NaN}},
    {{true, NaN}, {false, 3}},
    {{false, 3}, {true, NaN}},
    {{true, INFINITY}, {true, -INFINITY}},
    {{true, -0.0}, {true, 0.0}},
    {{false, -2147483647 - 1}, {true, 0.25}},
};

struct Operator {
  OpCode op;
  OperatorFunction general;
};

Operator const operators[] = {
    {OP_ADD, add}, {OP_SUB, sub}, {OP_MUL, mul}, {OP_DIV, dv}, {OP_EQ, eq},
    {OP_NE, neq},  {OP_LT, ls},   {OP_GT, gt},   {OP_LE, lse}, {OP_GE, gte},
};

// How the operands reach the operator: both joined with it, the second
// alone joined, or each record on its own.
enum Layout { JOINED_TWO, JOINED_ONE, APART };

bool sameBits(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

std::string describe(Pair const& p, OpCode op, int layout) {
  char text[160];
  snprintf(text, sizeof text, "%s%g %s %s%g (layout %d)", p.a.real ? "r" : "i", p.a.x, opCodeName(op),
           p.b.real ? "r" : "i", p.b.x, layout);
  return text;
}

}  // namespace

TEST_F(InterpreterTest, RealOperatorsAsTheGeneralRoute) {
  GlobalVariableValue* ga = global("ga", new IntValue(0));
  GlobalVariableValue* gb = global("gb", new IntValue(0));
  for (Pair const& p : pairs) {
    for (Operator const& o : operators) {
      if (o.op == OP_DIV && p.b.x == 0) continue;  // below
      Value* a = p.a.make()->incRef();
      Value* b = p.b.make()->incRef();
      Value* expected = o.general(a, b, in);
      ASSERT_NE(expected, nullptr) << describe(p, o.op, 0);
      for (int layout = JOINED_TWO; layout <= APART; ++layout) {
        ASSERT_TRUE(ga->setValue(a, in));
        ASSERT_TRUE(gb->setValue(b, in));
        code->FreeAll();
        push(ga, BC_VALUE);
        if (layout == APART) op(OP_NOP);
        push(gb, BC_VALUE);
        if (layout != JOINED_TWO) op(OP_NOP);
        op(o.op);
        op(OP_END);
        EXPECT_EQ(run(), 1) << describe(p, o.op, layout) << output();
        ASSERT_EQ(depth(), 1) << describe(p, o.op, layout);
        Value* r = top();
        ASSERT_EQ(r->type, expected->type) << describe(p, o.op, layout);
        if (r->type == 'r')
          EXPECT_TRUE(sameBits(static_cast<RealValue*>(r)->value, static_cast<RealValue*>(expected)->value))
              << describe(p, o.op, layout);
        else
          EXPECT_EQ(isTrueResult(r), isTrueResult(expected)) << describe(p, o.op, layout);
        in->unwindTo(0);
      }
      releaseTemp(expected);
      a->release();
      b->release();
    }
  }
}

// OP_CONDEQ .. OP_CONDGE with their jump, joined with the pushes or not,
// set the condition as the general comparisons do (no shortcut for an
// operand compared with itself: NaN is not equal to NaN here).
TEST_F(InterpreterTest, RealConditionsAsTheGeneralRoute) {
  GlobalVariableValue* ga = global("ga", new IntValue(0));
  GlobalVariableValue* gb = global("gb", new IntValue(0));
  Operator const conditions[] = {
      {OP_CONDEQ, eq}, {OP_CONDLT, ls}, {OP_CONDGT, gt}, {OP_CONDLE, lse}, {OP_CONDGE, gte},
  };
  for (Pair const& p : pairs) {
    for (Operator const& o : conditions) {
      Value* a = p.a.make()->incRef();
      Value* b = p.b.make()->incRef();
      Value* general = o.general(a, b, in);
      bool expected = isTrueResult(general);
      releaseTemp(general);
      for (int layout = JOINED_TWO; layout <= APART; layout += APART - JOINED_TWO) {
        ASSERT_TRUE(ga->setValue(a, in));
        ASSERT_TRUE(gb->setValue(b, in));
        code->FreeAll();
        push(ga, BC_VALUE);
        push(gb, BC_VALUE);
        if (layout == APART) op(OP_NOP);
        op(o.op);
        int jump = op(OP_JUMPCOND);
        pushInt(1);
        op(OP_END);
        at(jump)->arg = pushInt(2);
        op(OP_END);
        EXPECT_EQ(run(), 1) << describe(p, o.op, layout) << output();
        ASSERT_EQ(depth(), 1) << describe(p, o.op, layout);
        EXPECT_EQ(topInt(), expected ? 2 : 1) << describe(p, o.op, layout);
        EXPECT_EQ(in->condition, expected) << describe(p, o.op, layout);
        in->unwindTo(0);
      }
      a->release();
      b->release();
    }
  }
}

// `&` and `|` with their short-circuit jump, `&&` and `||`, on logical
// values and integers, followed by a jump on the truth of the result.
TEST_F(InterpreterTest, LogicalOperatorsBeforeAJump) {
  struct Case {
    Value* a;
    Value* b;
    OpCode op;
    bool truth;
  };
  Value* t = sharedLogical(true);
  Value* f = sharedLogical(false);
  Value* one = keep(new IntValue(1));
  Value* zero = keep(new IntValue(0));
  Case const cases[] = {
      {t, t, OP_AND, true},   {t, f, OP_AND, false},   {f, t, OP_AND, false},
      {f, t, OP_OR, true},    {f, f, OP_OR, false},    {t, f, OP_OR, true},
      {t, t, OP_BITAND, true}, {t, f, OP_BITAND, false}, {f, t, OP_BITOR, true},
      {f, f, OP_BITOR, false}, {one, t, OP_AND, true},  {zero, t, OP_AND, false},
      {one, zero, OP_OR, true}, {t, zero, OP_AND, false},
  };
  for (Case const& c : cases) {
    for (OpCode jumpOp : {OP_JUMPFALSE, OP_JUMPTRUE}) {
      for (bool shortCircuit : {false, true}) {
        if (shortCircuit && c.op != OP_AND && c.op != OP_OR) continue;
        code->FreeAll();
        push(c.a);
        int skip = shortCircuit ? op(c.op == OP_AND ? OP_SHORTAND : OP_SHORTOR) : -1;
        push(c.b);
        op(c.op);
        int jump = op(jumpOp);
        if (skip >= 0) at(skip)->arg = jump;
        pushInt(1);
        op(OP_END);
        at(jump)->arg = pushInt(2);
        op(OP_END);
        std::string what = std::string(opCodeName(c.op)) + " " + opCodeName(jumpOp) +
                           (shortCircuit ? " short" : "") + " " + std::to_string(&c - cases);
        EXPECT_EQ(run(), 1) << what << output();
        ASSERT_EQ(depth(), 1) << what;
        EXPECT_EQ(topInt(), c.truth == (jumpOp == OP_JUMPTRUE) ? 2 : 1) << what;
        in->unwindTo(0);
      }
    }
  }
}

// A real result written into an operand held by the stack alone, and a
// division by zero, which reports its error the general way.
TEST_F(InterpreterTest, RealResultsInPlaceAndDivisionByZero) {
  GlobalVariableValue* x = global("x", new RealValue(1.5));
  Value* before = x->value;
  push(x, BC_VALUE);
  pushInt(2);
  op(OP_NOP);
  op(OP_MUL);  // 3.0, a new value
  push(x, BC_VALUE);
  op(OP_NOP);
  op(OP_ADD);  // 4.5 into the product
  push(new RealValue(0.5));
  op(OP_NOP);
  op(OP_SUB);  // 4.0
  op(OP_END);
  EXPECT_EQ(run(), 1) << output();
  ASSERT_EQ(depth(), 1);
  ASSERT_EQ(top()->type, 'r');
  EXPECT_EQ(static_cast<RealValue*>(top())->value, 4.0);
  EXPECT_EQ(x->value, before);
  EXPECT_EQ(static_cast<RealValue*>(x->value)->value, 1.5);
  in->unwindTo(0);

  struct Case {
    Value* a;
    Value* b;
  };
  Case const cases[] = {
      {keep(new RealValue(1.0)), keep(new IntValue(0))},
      {keep(new IntValue(3)), keep(new RealValue(0.0))},
      {keep(new RealValue(2.0)), keep(new RealValue(-0.0))},
  };
  for (Case const& c : cases) {
    code->FreeAll();
    push(c.a);
    push(c.b);
    op(OP_DIV);
    op(OP_END);
    run();
    EXPECT_NE(output().find("Division by zero"), std::string::npos) << &c - cases;
    in->unwindTo(0);
  }
}
