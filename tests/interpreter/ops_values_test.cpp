// Expression operators and assignments on a hand-filled value stack.
#include <gtest/gtest.h>

#include "tests/interpreter/interp_fixture.h"

#include <climits>
#include <string>

#include "frontend/kivcode.h"
#include "interpreter/ops_values.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "objects/miscobjects.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// The operations on a stack of their own, in a session whose messages are
// captured.
struct OpsValues : InterpreterTest {
  // The tests call the operator functions directly on this stack, without assembling instructions.
  ValueStack stack{16};

  // Values that a test leaves behind, also after a failed assertion, are released before the
  // fixture's own teardown.
  void TearDown() override {
    while (stack.count) stack.pop()->release();
    InterpreterTest::TearDown();
  }

  // A new value starts with a count of 0, so it needs this reference before it goes on the stack,
  // which releases one reference per entry.
  Value* held(Value* v) { return v->incRef(); }

  // Runs a binary opcode on two integers; the result stays on the stack.
  Value* binary(int opcode, int32_t a, int32_t b) {
    // The left operand goes first and the right one ends on top. The stack must be empty
    // beforehand, because the result is looked for in the bottom entry. The returned pointer is
    // borrowed and is valid while that entry stays.
    stack.push(held(new IntValue(a)));
    stack.push(held(new IntValue(b)));
    EXPECT_TRUE(opBinary(in, stack, opcode, false));
    EXPECT_EQ(1, stack.count);
    return stack.items[0];
  }
};

// Subtraction wraps around: INT_MIN - 1 gives INT_MAX. A right shift keeps the sign, and its count
// is not reduced modulo 32: 64 shr 36 gives 0, where a count of 4 would give 4, and -1 shr 35
// stays -1.
TEST_F(OpsValues, IntegerFastPathsKeep32BitSemantics) {
  struct Case {
    int opcode;
    int32_t a, b, want;
  } const cases[] = {
      {OP_ADD, 2, 3, 5},
      {OP_SUB, INT_MIN, 1, INT_MAX},
      {OP_SUB, 5, 7, -2},
      {OP_SHL, 3, 4, 48},
      {OP_SHL, -1, 31, INT_MIN},
      {OP_SHR, -8, 1, -4},
      {OP_SHR, -1, 35, -1},
      {OP_SHR, 64, 36, 0},
      {OP_BITAND, 12, 10, 8},
      {OP_BITOR, 12, 10, 14},
      {OP_ADD, INT_MIN, -1 + 1, INT_MIN},
  };
  for (auto const& c : cases) {
    Value* r = binary(c.opcode, c.a, c.b);
    EXPECT_EQ('i', r->type);
    EXPECT_EQ(c.want, int32Of(r)) << operatorText(c.opcode) << " " << c.a << " " << c.b;
    stack.pop()->release();
  }
}

// Unlike subtraction, a sum that leaves the 32-bit range widens: INT_MAX + 1 becomes 2147483648.
// The expected values are cast before the addition, since the int sum would itself overflow.
TEST_F(OpsValues, SumOverflowGivesBigInteger) {
  Value* r = binary(OP_ADD, INT_MAX, 1);
  EXPECT_TRUE(isBigInt(r));
  EXPECT_EQ((int64_t)INT_MAX + 1, int64Of(r));
  stack.pop()->release();
  r = binary(OP_ADD, INT_MIN, -1);
  EXPECT_EQ((int64_t)INT_MIN - 1, int64Of(r));
}

TEST_F(OpsValues, SmallResultsAreSharedOthersGoIntoATemporary) {
  // The table is indexed by the value itself, so 400 + 99 must give the very object at 499. The
  // next sum, 500, is not taken from the table.
  EXPECT_EQ(in->smallInts[499], binary(OP_ADD, 400, 99));
  stack.pop()->release();
  // Operands held by the stack alone: the result is written into one.
  Value* a = new IntValue(400);
  // After the call b serves to show by its address that the result was written into it. a is not
  // touched again, as the stack held its sole reference.
  Value* b = new IntValue(100);
  stack.push(held(a));
  stack.push(held(b));
  ASSERT_TRUE(opBinary(in, stack, OP_ADD, false));
  Value* r = stack.items[0];
  EXPECT_EQ(b, r);  // the right operand is taken first
  EXPECT_EQ(500, int32Of(r));
  EXPECT_EQ(1, r->refcount);  // held by the stack alone
  stack.pop()->release();
  // Operands with other holders stay as they are: a new value from the pool.
  Value* x = held(new IntValue(1000));
  Value* y = held(new IntValue(-3));
  stack.push(held(x));
  stack.push(held(y));
  ASSERT_TRUE(opBinary(in, stack, OP_SUB, false));
  r = stack.items[0];
  // The cast tells a pool value from a plain IntValue. The counts of 1 below show that the
  // operator gave back the stack's references and kept none.
  EXPECT_NE(nullptr, dynamic_cast<FastIntValue*>(r));
  EXPECT_EQ(1003, int32Of(r));
  EXPECT_EQ(1000, int32Of(x));
  EXPECT_EQ(-3, int32Of(y));
  EXPECT_EQ(1, x->refcount);
  EXPECT_EQ(1, y->refcount);
  x->release();
  y->release();
}

// The addresses are compared, not the contents: a comparison must yield the shared object, entry 0
// for false and entry 1 for true.
TEST_F(OpsValues, ComparisonsGiveSharedLogicals) {
  EXPECT_EQ(LogicalValues[1], binary(OP_LT, -5, 3));
  stack.pop()->release();
  EXPECT_EQ(LogicalValues[0], binary(OP_GE, -5, 3));
  stack.pop()->release();
  EXPECT_EQ(LogicalValues[1], binary(OP_NE, 1, 2));
}

TEST_F(OpsValues, SameObjectIsEqual) {
  Value* v = new RealValue(2.5);
  stack.push(held(v));
  // Both entries point to one object, and each still needs a reference of its own because each is
  // released separately.
  stack.push(held(v));
  ASSERT_TRUE(opBinary(in, stack, OP_EQ, false));
  EXPECT_EQ(TrueLogicalValue, stack.items[0]);
}

TEST_F(OpsValues, GeneralRouteForMixedOperands) {
  stack.push(held(new IntValue(1)));
  stack.push(held(new RealValue(2.5)));
  ASSERT_TRUE(opBinary(in, stack, OP_MUL, false));
  EXPECT_EQ('r', stack.items[0]->type);
}

// A real cannot be shifted. On failure both operands are gone and no result is pushed, so a caller
// has nothing to pop.
TEST_F(OpsValues, FailureReleasesOperandsAndNamesOperator) {
  stack.push(held(new RealValue(2.5)));
  stack.push(held(new IntValue(2)));
  EXPECT_FALSE(opBinary(in, stack, OP_SHL, false));
  EXPECT_EQ(0, stack.count);
  EXPECT_EQ(" Error> type mismatch in: real(2.500000) shl integer(2) \n", output());
}

// The single sign is the logical operator and the doubled one works on bits, the reverse of C.
TEST_F(OpsValues, OperatorTexts) {
  EXPECT_STREQ("&", operatorText(OP_AND));
  EXPECT_STREQ("&&", operatorText(OP_BITAND));
  EXPECT_STREQ("->", operatorText(OP_JOIN));
  EXPECT_STREQ("||=", operatorText(OP_BITOREQ));
  EXPECT_STREQ("!!", operatorText(OP_BITNOT));
}

TEST_F(OpsValues, UnaryNegation) {
  stack.push(held(new IntValue(7)));
  ASSERT_TRUE(opUnary(in, stack, OP_NEG, false));
  EXPECT_EQ(-7, int32Of(stack.items[0]));
}

// The test keeps its own reference to the variable, so x can be read after the stack has released
// its entry.
struct OpsAssign : OpsValues {
  GlobalVariableValue* x = nullptr;
  void SetUp() override {
    OpsValues::SetUp();
    x = new GlobalVariableValue("x", nullptr);
    x->incRef();
  }
  void TearDown() override {
    x->release();
    OpsValues::TearDown();
  }
};

// For the assign opcodes the target lies on top of the value. OP_ASSIGN leaves the target on the
// stack, OP_ASSIGNVAL the value.
TEST_F(OpsAssign, AssignPushesTargetAndStoresValue) {
  stack.push(held(new IntValue(42)));
  stack.push(held(x));
  ASSERT_TRUE(opAssign(in, stack, OP_ASSIGN));
  ASSERT_EQ(1, stack.count);
  EXPECT_EQ(x, stack.items[0]);
  EXPECT_EQ(42, int32Of(x->getValue(in)));
  stack.pop()->release();
  // OP_ASSIGNVAL pushes the value.
  stack.push(held(new IntValue(7)));
  stack.push(held(x));
  ASSERT_TRUE(opAssign(in, stack, OP_ASSIGNVAL));
  EXPECT_EQ(7, int32Of(stack.items[0]));
}

// The store opcodes take the reverse order, target first and value on top, and leave nothing on
// the stack. The default 9 is dropped because x already holds 3 from the store before it.
TEST_F(OpsAssign, StoreOfVoidFailsStoreDefOnlyWhenUnset) {
  Value* nothing = new Value(0, VF_DEFAULT);
  stack.push(held(x));
  stack.push(held(nothing));
  EXPECT_FALSE(opAssign(in, stack, OP_STORE));
  EXPECT_EQ(" Error> wrong assignment: x()= \n", output());  // no declared type, a void value
  EXPECT_EQ(0, stack.count);

  stack.push(held(x));
  stack.push(held(new IntValue(3)));
  ASSERT_TRUE(opAssign(in, stack, OP_STORE));
  EXPECT_EQ(0, stack.count);
  EXPECT_EQ(3, int32Of(x->getValue(in)));
  // A default does not override a received argument.
  stack.push(held(x));
  stack.push(held(new IntValue(9)));
  ASSERT_TRUE(opAssign(in, stack, OP_STOREDEF));
  EXPECT_EQ(3, int32Of(x->getValue(in)));
}

TEST_F(OpsAssign, CompoundAssignments) {
  x->setValue(new IntValue(10), in);
  struct Case {
    int opcode;
    int32_t operand, want;
  } const cases[] = {{OP_ADDEQ, 5, 15}, {OP_SUBEQ, 3, 12}, {OP_MULEQ, 2, 24}, {OP_DIVEQ, 5, 4}};
  for (auto const& c : cases) {
    stack.push(held(x));
    stack.push(held(new IntValue(c.operand)));
    ASSERT_TRUE(opCompoundAssign(in, stack, c.opcode)) << operatorText(c.opcode);
    EXPECT_EQ(0, stack.count);
    EXPECT_EQ(c.want, int32Of(x->getValue(in))) << operatorText(c.opcode);
  }
}

using OpsInline = OpsValues;

// The conversion to a character keeps the low byte: 321 - 256 = 65. Ord then leaves the number as
// it is and clears the subtype. For the byte e9 the result is 233 - 256 = -23.
TEST_F(OpsInline, CharAndOrd) {
  stack.push(held(new IntValue(321)));
  ASSERT_TRUE(opInline(in, stack, OP_TOCHAR));
  EXPECT_EQ(ST_CHAR, stack.items[0]->subtype);
  EXPECT_EQ(65, int32Of(stack.items[0]));
  ASSERT_TRUE(opInline(in, stack, OP_ORD));
  EXPECT_EQ(0, stack.items[0]->subtype);
  EXPECT_EQ(65, int32Of(stack.items[0]));
  stack.pop()->release();

  stack.push(held(newStringValue(KivString("\xe9"))));
  ASSERT_TRUE(opInline(in, stack, OP_ORD));
  EXPECT_EQ(-23, int32Of(stack.items[0]));  // the byte read as a signed char
  stack.pop()->release();
}

// Ord takes a character or a string of one byte. A longer string and an integer without the
// character subtype are refused, and the operand is released.
TEST_F(OpsInline, OrdRefusesOtherOperands) {
  struct Case {
    Value* operand;
    char const* message;
  } const cases[] = {
      {newStringValue(KivString("AB")), " Error> error while running: Ord(string(\"AB\")) \n"},
      {new IntValue(5), " Error> error while running: Ord(integer(5)) \n"},
  };
  for (auto const& c : cases) {
    stack.push(held(c.operand));
    EXPECT_FALSE(opInline(in, stack, OP_ORD));
    // The comparison is with the message of this pass alone, so it relies on output() emptying the
    // captured text when read.
    EXPECT_EQ(c.message, output());
    EXPECT_EQ(0, stack.count);
  }
}

// The three conversions are chained on one stack entry, each replacing the operand with its
// result: the length 5, then a real, then an integer again.
TEST_F(OpsInline, SizeAndConversions) {
  stack.push(held(newStringValue(KivString("hello"))));
  ASSERT_TRUE(opInline(in, stack, OP_SIZE));
  EXPECT_NE(nullptr, dynamic_cast<FastIntValue*>(stack.items[0]));
  EXPECT_EQ(1, stack.items[0]->refcount);
  EXPECT_EQ(5, int32Of(stack.items[0]));
  ASSERT_TRUE(opInline(in, stack, OP_TOREAL));
  EXPECT_EQ('r', stack.items[0]->type);
  ASSERT_TRUE(opInline(in, stack, OP_TOINT));
  EXPECT_EQ(5, int32Of(stack.items[0]));
}

// Two integers become one range value. With a string as the upper bound the call fails, names both
// types in order and releases both operands.
TEST_F(OpsInline, RangeMismatchNamesTypes) {
  stack.push(held(new IntValue(1)));
  stack.push(held(new IntValue(3)));
  ASSERT_TRUE(opRange(in, stack));
  EXPECT_EQ(':', stack.items[0]->type);
  stack.pop()->release();

  stack.push(held(new IntValue(1)));
  stack.push(held(newStringValue(KivString("x"))));
  EXPECT_FALSE(opRange(in, stack));
  EXPECT_EQ(0, stack.count);
  EXPECT_EQ(" Error> type mismatch in an index range expression '[integer:string]' \n", output());
}

// The message has room for two operands. The one entry present appears on the right and the left
// side stays blank.
TEST_F(OpsInline, ForEachWithoutOperandFails) {
  stack.push(held(new IntValue(1)));
  EXPECT_FALSE(opForEach(in, stack, OP_FOREACH));
  EXPECT_EQ(" Error> type mismatch in:  % integer(1) \n", output());  // the void value has no text
  EXPECT_EQ(0, stack.count);
}

struct OpsArray : OpsInline {
  // Pushes the marker and then the items last first, as the compiler does.
  void pushItems(std::vector<Value*> const& v) {
    // The marker lies below the items and tells the operator where the list ends.
    stack.push(held(new RWordValue(KivString("term"), ARGUMENT_MARKER)));
    // The first item written ends on top: for {1, null, 2} the stack holds the marker, 2, null, 1,
    // so popping yields the written order.
    for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push(held(*it));
  }
};

TEST_F(OpsArray, ItemsInWrittenOrderAndTypedWhenUniform) {
  pushItems({new IntValue(1), new NULLValue(0), new IntValue(2)});
  ASSERT_TRUE(opArray(in, stack, OP_ARRAY));
  ASSERT_EQ(1, stack.count);
  Value* r = stack.items[0];
  EXPECT_EQ(3, r->size(0, -1));
  EXPECT_EQ('I', r->type);  // a null item leaves the type to the others
  stack.pop()->release();

  // An integer and a real have no common item type here, so the result is a general collection.
  // Its items keep their own types, and positions count from 1.
  pushItems({new IntValue(1), new RealValue(2.5)});
  ASSERT_TRUE(opArray(in, stack, OP_ARRAY));
  EXPECT_EQ('c', stack.items[0]->type);
  EXPECT_EQ('i', stack.items[0]->at(1, in)->type);
  EXPECT_EQ('r', stack.items[0]->at(2, in)->type);
  stack.pop()->release();

  // With the marker alone on the stack the result is a collection too, as there is no item to take
  // a type from.
  pushItems({});
  ASSERT_TRUE(opArray(in, stack, OP_ARRAY));
  EXPECT_EQ('c', stack.items[0]->type);
  EXPECT_EQ(1, stack.count);
}

// A long literal's later chunks are appended to the array below: it grows
// in place: new arrays for the whole literal are at most a copy of a
// shared constant and a change of type, once each.
TEST_F(OpsArray, LaterChunksGrowTheArrayBelowInPlace) {
  struct Case {
    char const* chunks[5];  // per item: i an integer, s a string, n null
    bool sharedFirst;       // the first chunk is a shared constant
    VType type;
    // How often the array object changes after the first chunk. The last case needs two: one copy
    // because the first chunk is a shared constant, and one change of type when integers follow
    // the strings.
    int newArrays;
    char const* text;
  };
  const Case cases[] = {
      {{"iii", "ii", "iii", "iii", "iii"}, false, 'I', 0, "1 2 3 4 5 6 7 8 9 10 11 12 13 14"},
      {{"iii", "ni", "iii", "iii", "iii"}, true, 'I', 1, "1 2 3 null 5 6 7 8 9 10 11 12 13 14"},
      {{"nnn", "nn", "iii", "iii", "iii"}, false, 'I', 1, "null null null null null 6 7 8 9 10 11 12 13 14"},
      {{"iii", "ii", "isi", "iii", "nnn"}, false, 'c', 1, "1 2 3 4 5 6 s7 8 9 10 11 null null null"},
      {{"sss", "ss", "sss", "sss", "iii"}, true, 'c', 2, "s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 12 13 14"},
  };
  for (Case const& c : cases) {
    // k numbers the items across all chunks, so the final text shows a lost, doubled or misplaced
    // item: the seventh reads 7, s7 or null.
    int k = 0, newArrays = 0;
    Value* constant = nullptr;
    Value* before = nullptr;
    for (char const* chunk : c.chunks) {
      std::vector<Value*> items;
      for (char const* t = chunk; *t; ++t) {
        ++k;
        if (*t == 'i') items.push_back(new IntValue(k));
        else if (*t == 's') items.push_back(new StringValue(("s" + std::to_string(k)).c_str()));
        else items.push_back(new NULLValue(0));
      }
      pushItems(items);
      // The first chunk creates the array. For the later ones it lies below the marker, and the
      // append must leave it as the one entry on the stack.
      ASSERT_TRUE(opArray(in, stack, before ? OP_ARRAYAPPEND : OP_ARRAY));
      ASSERT_EQ(1, stack.count);
      Value* now = stack.items[0];
      if (!before && c.sharedFirst) {
        // The flag alone marks the array as a constant. The extra reference keeps it alive, so
        // that its size can be checked after the appends have moved on to a copy.
        now->flags |= VF_SHARED_CONSTANT;
        constant = held(now);
      }
      // Only addresses are compared, because the previous array may already have been released.
      if (before && now != before) ++newArrays;
      before = now;
    }
    Value* r = stack.items[0];
    EXPECT_EQ(c.type, r->type) << c.text;
    EXPECT_EQ(c.newArrays, newArrays) << c.text;
    std::string text;
    for (int i = 1; i <= r->size(0, -1); ++i) {
      Value* v = r->at(i, in);
      text += (i > 1 ? " " : "") + std::string(v->type == '0' ? "null" : v->asString(nullptr, nullptr).c_str());
      // at() hands over a reference here, which has to be given back after use.
      v->release();
    }
    EXPECT_EQ(c.text, text);
    if (constant) {
      EXPECT_EQ(3, constant->size(0, -1)) << c.text;  // never changed
      constant->release();
    }
    stack.pop()->release();
  }
}

// Items of a group are assignment targets, so an integer among them makes the whole group fail.
// The loop afterwards clears whatever the failure left, so the second part starts with an empty
// stack. A group of variables alone becomes a collection.
TEST_F(OpsArray, GroupRefusesConstants) {
  GlobalVariableValue* a = new GlobalVariableValue("a", nullptr);
  pushItems({a, new IntValue(3)});
  EXPECT_FALSE(opGroup(in, stack));
  EXPECT_EQ(" Error> cannot assign to a constant in {a b c}={x y z} \n", output());
  while (stack.count) stack.pop()->release();

  pushItems({new GlobalVariableValue("b", nullptr)});
  ASSERT_TRUE(opGroup(in, stack));
  EXPECT_EQ('c', stack.items[0]->type);
}

TEST_F(OpsArray, GroupItemsOfScalarAndArray) {
  // This stack is local and TearDown does not empty it, so the test releases its entries itself.
  ValueStack indexStack(4);
  indexStack.push(held(new IntValue(5)));
  ASSERT_TRUE(opGroupItem(in, stack, indexStack, 3));
  EXPECT_EQ(5, int32Of(stack.items[0]));  // every target receives a scalar
  stack.pop()->release();
  indexStack.pop()->release();

  pushItems({new IntValue(1), new IntValue(2)});
  ASSERT_TRUE(opArray(in, stack, OP_ARRAY));
  // The reference moves from one stack to the other, so no new one is taken.
  indexStack.push(stack.pop());
  // The array has two items, so the third target receives null. Item 2 exists and arrives as an
  // integer.
  ASSERT_TRUE(opGroupItem(in, stack, indexStack, 3));
  EXPECT_EQ('0', stack.items[0]->type);
  stack.pop()->release();
  ASSERT_TRUE(opGroupItem(in, stack, indexStack, 2));
  EXPECT_EQ('i', stack.items[0]->type);
  indexStack.pop()->release();
}

// The stack holds the sole reference to the target, so the pointer has to take ownership, or the
// target would vanish with its entry. p is not used after the dereference, which replaces the
// pointer on the stack.
TEST_F(OpsInline, PointerOwnsUnheldTargetAndDereferences) {
  stack.push(held(new IntValue(77)));  // held by the stack only
  ASSERT_TRUE(opPointer(in, stack));
  PointerValue* p = dynamic_cast<PointerValue*>(stack.items[0]);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(p->flags & VF_OWNS_TARGET);
  ASSERT_TRUE(opDeref(in, stack, OP_DEREF));
  EXPECT_EQ(77, int32Of(stack.items[0]));
}

// The variable has another holder, so the pointer does not own it. OP_DEREFVAR yields the variable
// itself, not its value 4, so it can still be assigned to.
TEST_F(OpsInline, DerefVarPushesVariableOrPointer) {
  GlobalVariableValue* x = new GlobalVariableValue("x", new IntValue(4));
  x->incRef();
  stack.push(held(x));
  ASSERT_TRUE(opPointer(in, stack));
  EXPECT_FALSE(stack.items[0]->flags & VF_OWNS_TARGET);
  ASSERT_TRUE(opDeref(in, stack, OP_DEREFVAR));
  EXPECT_EQ(x, stack.items[0]);
  stack.pop()->release();
  x->release();
}

// The exclusion is a mark inside the range object. Setting it on a range with other holders would
// change the range for them too, so the operator marks a copy and the original stays at 0.
TEST_F(OpsValues, NegatedIndexMarksPrivateCopy) {
  Value* range = new RangeValue(2, 4);
  range->incRef();  // shared: held elsewhere too
  stack.push(held(range));
  ASSERT_TRUE(opUnary(in, stack, OP_NEGINDEX, false));
  RangeValue* r = dynamic_cast<RangeValue*>(stack.items[0]);
  ASSERT_NE(nullptr, r);
  EXPECT_NE(range, r);
  EXPECT_EQ(1, r->excluded);
  EXPECT_EQ(0, static_cast<RangeValue*>(range)->excluded);
  range->release();

  stack.push(held(new IntValue(3)));
  ASSERT_TRUE(opUnary(in, stack, OP_NEGINDEX, false));
  // The marked range still occupies entry 0, so the negated integer is in entry 1. For an integer
  // the sign alone carries the exclusion.
  EXPECT_EQ(-3, int32Of(stack.items[1]));
}

}  // namespace
