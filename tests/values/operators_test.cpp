#include "objects/miscobjects.h"
#include "tests/values/value_fixture.h"
#include "values/operators.h"

namespace {

// A value of any class code that answers no operation of its own.
struct Plain : Value {
  explicit Plain(VType t) : Value(t, VF_DEFAULT) {}
};

// A value that stands for another, as variables do.
struct Holder : Value {
  Value* held;
  explicit Holder(Value* v) : Value('&', VF_DEFAULT), held(v) {}
  Value* getValue(Interpreter*) override { return held; }
  int setValue(Value* v, Interpreter*) override {
    v->incRef();
    releaseValue(held);
    held = v;
    return 1;
  }
  ~Holder() override { releaseValue(held); }
};

// A one-item set for loops.
struct OneItem : Value {
  Value* item;
  bool done = false;
  explicit OneItem(Value* v) : Value('c', VF_DEFAULT), item(v) {}
  Value* getFirstItem(Interpreter*) override {
    done = false;
    return getNextItem(nullptr);
  }
  Value* getNextItem(Interpreter*) override {
    if (done || !item) return nullptr;
    done = true;
    return item->incRef();
  }
};

}  // namespace

using OperatorTest = ValueTest;

TEST_F(OperatorTest, NullRightOperandGivesNullOfTheLeftType) {
  IntValue* x = hold(new IntValue(5));
  NULLValue* n = hold(new NULLValue('r'));
  for (OperatorFunction f : {add, sub, mul, dv, land, lor}) {
    Value* r = f(x, n, in);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, '0');
    EXPECT_EQ(r->getType(0), 'i');
    r->release();
  }
  // A null left operand answers with its own wanted type.
  Value* r = add(n, x, in);
  EXPECT_EQ(r->getType(0), 'r');
  r->release();
  r = lor(n, x, in);
  EXPECT_EQ(intOf(r), 5);
  r->release();
  EXPECT_TRUE(isTrue(lnot(n, nullptr, in)));
  n->release();
  x->release();
}

TEST_F(OperatorTest, ArithmeticRoutes) {
  IntValue* i = hold(new IntValue(2));
  RealValue* r = hold(new RealValue(0.5));
  Value* v = add(i, r, in);  // the integer knows reals
  EXPECT_DOUBLE_EQ(realOf(v), 2.5);
  v->release();
  v = add(r, i, in);
  EXPECT_DOUBLE_EQ(realOf(v), 2.5);
  v->release();
  v = sub(r, i, in);
  EXPECT_DOUBLE_EQ(realOf(v), -1.5);
  v->release();
  v = mul(r, i, in);
  EXPECT_DOUBLE_EQ(realOf(v), 1.0);
  v->release();
  v = dv(i, r, in);
  EXPECT_DOUBLE_EQ(realOf(v), 4.0);
  v->release();

  // A logical operand: the integer refuses it; the reflected form asks the
  // logical, which adds as the integer of its bits.
  v = add(i, TrueLogicalValue, in);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(intOf(v), 3);
  v->release();
  i->release();
  r->release();
}

TEST_F(OperatorTest, NoRouteGivesNullAndKeepsOperands) {
  Plain* a = hold(new Plain('P'));
  Plain* b = hold(new Plain('P'));
  EXPECT_EQ(add(a, b, in), nullptr);
  EXPECT_EQ(sub(a, b, in), nullptr);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  // Temporaries with no holder survive the conversion steps too.
  Plain* c = new Plain('P');
  Plain* d = new Plain('P');
  EXPECT_EQ(add(c, d, in), nullptr);
  EXPECT_EQ(c->refcount, 0);
  EXPECT_EQ(d->refcount, 0);
  c->release();
  d->release();
  EXPECT_EQ(mul(a, b, in), nullptr);
  EXPECT_EQ(dv(a, b, in), nullptr);
  EXPECT_EQ(pwr(a, b, in), nullptr);
  a->release();
  b->release();
}

TEST_F(OperatorTest, ComparisonsByWeight) {
  struct Case {
    VType a, b;
    bool eq, ls, gt;
  } cases[] = {
      {850, 851, true, false, false},   // two script classes weigh the same
      {'i', 'd', false, true, false},   // integer 2 below date 13
      {'s', 'I', false, true, false},   // string 5 below integer array 6
      {'0', 'r', false, true, false},   // a null below everything typed
      {'T', 'S', false, false, true},
  };
  for (auto const& c : cases) {
    Plain* a = hold(new Plain(c.a));
    Plain* b = hold(new Plain(c.b));
    EXPECT_EQ(eql(a, b, in), c.eq) << c.a << " " << c.b;
    EXPECT_EQ(lsl(a, b, in), c.ls) << c.a << " " << c.b;
    EXPECT_EQ(gtl(a, b, in), c.gt) << c.a << " " << c.b;
    Value* ne = neq(a, b, in);
    EXPECT_EQ(isTrue(ne), !c.eq);
    a->release();
    b->release();
  }
  // gte and lse need an answer from gt or ls and eq: the weights give them.
  Plain* a = hold(new Plain('s'));
  Plain* b = hold(new Plain('I'));
  EXPECT_TRUE(isTrue(lse(a, b, in)));
  EXPECT_TRUE(isFalse(gte(a, b, in)));
  a->release();
  b->release();
  // Without type codes nothing answers.
  Value* u = hold(new Value(VF_DEFAULT));
  Value* w = hold(new Value(VF_DEFAULT));
  EXPECT_EQ(eq(u, w, in), nullptr);
  EXPECT_EQ(gte(u, w, in), nullptr);
  EXPECT_EQ(neq(u, w, in), nullptr);
  EXPECT_FALSE(eql(u, w, in));
  u->release();
  w->release();
}

TEST_F(OperatorTest, ComparisonsAskBothSides) {
  IntValue* one = hold(new IntValue(1));
  RealValue* two = hold(new RealValue(2.0));
  Plain* other = hold(new Plain('P'));
  EXPECT_TRUE(isTrue(ls(one, two, in)));
  EXPECT_TRUE(isTrue(gt(two, one, in)));
  EXPECT_TRUE(isTrue(gte(two, one, in)));
  EXPECT_TRUE(isFalse(lse(two, one, in)));
  // The plain value has no ls: the real's gt answers the reversed question
  // by the weights (real 3, pointer 2147483647).
  EXPECT_TRUE(isFalse(ls(other, two, in)));
  EXPECT_TRUE(isTrue(gt(other, two, in)));
  EXPECT_TRUE(isFalse(eq(one, two, in)));
  EXPECT_TRUE(isTrue(eq(two, two, in)));
  one->release();
  two->release();
  other->release();
}

TEST_F(OperatorTest, LogicalFunctions) {
  IntValue* zero = hold(new IntValue(0));
  IntValue* three = hold(new IntValue(3));
  RealValue* half = hold(new RealValue(0.5));
  Value* r = land(three, zero, in);
  EXPECT_EQ(intOf(r), 0);
  r->release();
  // A real knows no land: the logical forms of both decide.
  EXPECT_TRUE(isTrue(land(half, three, in)));
  EXPECT_TRUE(isTrue(lor(half, zero, in)));
  EXPECT_TRUE(isFalse(lnot(half, nullptr, in)));
  EXPECT_TRUE(isTrue(lnot(zero, nullptr, in)));
  EXPECT_EQ(lnot(nullptr, nullptr, in), nullptr);
  r = bit_not(three, nullptr, in);
  EXPECT_EQ(intOf(r), -4);
  r->release();
  r = uminus(three, nullptr, in);
  EXPECT_EQ(intOf(r), -3);
  r->release();
  EXPECT_EQ(uminus(nullptr, nullptr, in), nullptr);
  r = shift_left(three, three, in);
  EXPECT_EQ(intOf(r), 24);
  r->release();
  zero->release();
  three->release();
  half->release();
}

TEST_F(OperatorTest, PowerDereferencesItsOperands) {
  IntValue* two = hold(new IntValue(2));
  Holder* h = hold(new Holder(hold(new IntValue(3))));
  Value* r = pwr(two, h, in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, 'i');
  EXPECT_EQ(intOf(r), 8);
  r->release();
  h->release();
  two->release();
}

TEST_F(OperatorTest, MakeRange) {
  IntValue* three = hold(new IntValue(3));
  IntValue* seven = hold(new IntValue(7));
  RealValue* real = hold(new RealValue(7.0));
  Holder* h = hold(new Holder(hold(new IntValue(9))));
  Value* r = make_range(three, seven, in);
  ASSERT_NE(r, nullptr);
  RangeValue* range = static_cast<RangeValue*>(r);
  EXPECT_EQ(r->type, ':');
  EXPECT_EQ(r->flags, 13u);
  EXPECT_EQ(range->from, 3);
  EXPECT_EQ(range->to, 7);
  EXPECT_EQ(range->current, 3);
  EXPECT_EQ(range->excluded, 0);
  EXPECT_EQ(r->size(0, -1), 5);
  r->release();
  EXPECT_EQ(make_range(three, real, in), nullptr);
  EXPECT_EQ(make_range(three, nullptr, in), nullptr);
  r = make_range(three, h, in);
  EXPECT_EQ(static_cast<RangeValue*>(r)->to, 9);
  r->release();
  // An end past 32 bits is no position: no range, rather than one cut to the low words.
  for (int64_t wide : {int64_t(4294967297), int64_t(-5000000000), INT64_MAX}) {
    Value* big = (new BigIntValue(wide))->incRef();
    EXPECT_EQ(make_range(three, big, in), nullptr);
    EXPECT_EQ(make_range(big, three, in), nullptr);
    big->release();
  }
  RangeValue backwards(7, 3);
  EXPECT_EQ(backwards.size(0, -1), 0);
  three->release();
  seven->release();
  real->release();
  h->release();
}

TEST_F(OperatorTest, LoopSteps) {
  Holder* variable = hold(new Holder(hold(new IntValue(0))));
  OneItem* empty = hold(new OneItem(nullptr));
  EXPECT_EQ(get_first(empty, variable, in), 0);
  EXPECT_EQ(intOf(variable->held), 0);  // unchanged
  EXPECT_EQ(get_first(nullptr, variable, in), 0);
  EXPECT_EQ(get_first(empty, nullptr, in), 0);

  IntValue* item = hold(new IntValue(42));
  OneItem* set = hold(new OneItem(item));
  EXPECT_EQ(get_first(set, variable, in), 1);
  EXPECT_EQ(variable->held, item);
  EXPECT_EQ(item->refcount, 2);  // the set's test hold and the variable's
  EXPECT_EQ(get_next(set, variable, in), 0);

  Plain* selection = hold(new Plain('y'));
  selection->flags |= VF_SELECTION_STATE;
  OneItem* selections = hold(new OneItem(selection));
  EXPECT_EQ(get_first(selections, variable, in), 1);
  EXPECT_EQ(selection->flags & VF_SELECTION_STATE, 0u);

  variable->release();
  empty->release();
  set->release();
  item->release();
  selections->release();
  selection->release();
}

TEST_F(OperatorTest, SwitchComparison) {
  IntValue* one = hold(new IntValue(1));
  EXPECT_EQ(sw_eq(one, nullptr, in), nullptr);
  EXPECT_TRUE(isTrue(sw_eq(one, one, in)));
  one->release();
}

namespace {

// Records what the forwarding functions hand it.
struct Recorder : Value {
  Value* seen = nullptr;
  int count = -1;
  explicit Recorder() : Value('c', VF_DEFAULT) {}
  int deleteIndValue(int n, Value** indices) override {
    count = n;
    seen = indices[0];
    return 1;
  }
  Value* appendCol(Value* v, char const*, char const*) override {
    seen = v;
    return this;
  }
  Value* join(Value* v, int kind, CollectionValue*, Interpreter*, bool) override {
    seen = v;
    count = kind;
    return this;
  }
};

}  // namespace

TEST_F(OperatorTest, ForwardingDereferencesOperands) {
  Recorder* r = hold(new Recorder());
  Holder* holder = hold(new Holder(r->incRef()));
  IntValue* index = hold(new IntValue(2));
  Holder* indexHolder = hold(new Holder(index->incRef()));
  EXPECT_EQ(del_at(holder, indexHolder, in), 1);
  EXPECT_EQ(r->count, 1);
  EXPECT_EQ(r->seen, index);
  EXPECT_EQ(appendCol(holder, indexHolder, "a", "%d", in), r);
  EXPECT_EQ(r->seen, index);
  EXPECT_EQ(r->refcount, 2);  // the extra hold during the call is gone
  EXPECT_EQ(join(index, holder, in), r);  // the right operand decides
  EXPECT_EQ(r->seen, index);
  EXPECT_EQ(r->count, 485);
  indexHolder->release();
  holder->release();
  index->release();
  r->release();
}
