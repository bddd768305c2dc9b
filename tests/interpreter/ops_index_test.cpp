// Attribute operations and element deletion on a hand-filled value stack;
// the indexing group (several indices, selections, the index stack,
// compound element assignment, the index conversions) on hand-assembled
// code run by the main loop.
#include <gtest/gtest.h>

#include "tests/interpreter/interp_fixture.h"

#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/matrixvalues.h"
#include "builtins/kdfu_numeric.h"
#include "objects/functionvalues.h"
#include "arrays/sarrayvalues.h"
#include "frontend/kivcode.h"
#include "interpreter/ops_index.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"
#include "objects/miscobjects.h"

namespace {

// The operations called on a stack of their own, in a session whose
// messages are captured.
struct OpsIndex : InterpreterTest {
  // Each entry owns one reference. The operations consume the references of their operands, and
  // TearDown releases whatever a test leaves behind.
  ValueStack stack{16};

  void TearDown() override {
    while (stack.count) stack.pop()->release();
    InterpreterTest::TearDown();
  }
  Value* held(Value* v) { return v->incRef(); }
  Value* name(char const* text) { return held(newStringValue(KivString(text))); }
};

TEST_F(OpsIndex, StoreThenGetAttribute) {
  Value* o = held(new IntValue(1));
  // The stack gets a reference of its own, which the operation consumes; the test's reference
  // keeps o alive for the reads that follow.
  stack.push(held(o));
  stack.push(name("unit"));
  stack.push(held(new IntValue(12)));
  ASSERT_TRUE(opStoreAtt(in, stack));
  EXPECT_EQ(0, stack.count);
  ASSERT_NE(nullptr, o->attlist);

  stack.push(held(o));
  stack.push(name("unit"));
  ASSERT_TRUE(opGetAtt(in, stack));
  EXPECT_EQ(12, int32Of(stack.items[0]));
  EXPECT_EQ(2, stack.items[0]->refcount);  // the list's and the stack's
  stack.pop()->release();

  // Compound assignment goes through the attribute list.
  stack.push(held(o));
  stack.push(name("unit"));
  stack.push(held(new IntValue(5)));
  // Adds 5 to the stored 12 and leaves nothing on the stack, so the attribute has to be read again
  // to see 17.
  ASSERT_TRUE(opCompoundAssignAtt(in, stack, OP_ADDEQATT));
  stack.push(held(o));
  stack.push(name("unit"));
  ASSERT_TRUE(opGetAtt(in, stack));
  EXPECT_EQ(17, int32Of(stack.items[0]));
  stack.pop()->release();
  o->release();
}

TEST_F(OpsIndex, MissingAttributeFailsWithMessage) {
  stack.push(held(new IntValue(1)));
  stack.push(name("nope"));
  EXPECT_FALSE(opGetAtt(in, stack));
  EXPECT_EQ(" Error> attlist has no member 'nope' \n", output());
  // A failing operation consumes its operands as well, so the next case starts on an empty stack.
  EXPECT_EQ(0, stack.count);

  stack.push(held(new IntValue(1)));
  stack.push(name("nope"));
  stack.push(held(new IntValue(1)));
  EXPECT_FALSE(opCompoundAssignAtt(in, stack, OP_SUBEQATT));
  EXPECT_EQ(" Error> type mismatch in: integer(1)::string(\"nope\") -= integer(1) \n", output());
}

TEST_F(OpsIndex, AssignAttributeOnSharedValueMakesCopy) {
  // Here the new attribute value lies lowest, followed by the target and the name, and the changed
  // target stays on the stack as the result.
  stack.push(held(new IntValue(3)));
  stack.push(held(TrueLogicalValue));
  stack.push(name("why"));
  ASSERT_TRUE(opAssignAtt(in, stack));
  ASSERT_EQ(1, stack.count);
  Value* r = stack.items[0];
  EXPECT_NE(TrueLogicalValue, r);
  EXPECT_EQ('l', r->type);
  EXPECT_NE(nullptr, r->attlist);
  // The shared true value must stay without attributes, or every other holder of it would see them
  // too.
  EXPECT_EQ(nullptr, TrueLogicalValue->attlist);
}

TEST_F(OpsIndex, DeleteElement) {
  CollectionValue* c = new CollectionValue();
  c->incRef();
  c->append(new IntValue(1));
  c->append(new IntValue(2));
  // The collection is pushed directly and not through a variable, so the element is removed from
  // this very object, although the test holds it as well.
  stack.push(held(c));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opDeleteIndex(in, stack));
  EXPECT_EQ(1, c->size(0, -1));
  // Elements count from 1, so the former second element has moved up to position 1.
  EXPECT_EQ(2, int32Of(c->at(1, in)));
  c->release();
}

TEST_F(OpsIndex, WriteThenReadElementThroughVariable) {
  CollectionValue* c = new CollectionValue();
  c->append(new IntValue(1));
  // The variable is the only lasting holder of the collection, so the writes below need no copy
  // and the final release of x lets both go.
  GlobalVariableValue* x = new GlobalVariableValue("x", c);
  x->incRef();
  // x[1] = 5 as a statement, then x[1] = 6 as an expression
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  stack.push(held(new IntValue(5)));
  ASSERT_TRUE(opStoreIndex(in, stack, OP_STOREIX));
  EXPECT_EQ(0, stack.count);
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opIndex(in, stack, false));
  EXPECT_EQ(5, int32Of(stack.items[0]));
  stack.pop()->release();

  // The assigning form takes the value first and leaves it as the result, whereas the storing form
  // takes it last and leaves nothing.
  stack.push(held(new IntValue(6)));
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opStoreIndex(in, stack, OP_ASSIGNIX));
  ASSERT_EQ(1, stack.count);
  EXPECT_EQ(6, int32Of(stack.items[0]));
  stack.pop()->release();
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opIndex(in, stack, false));
  EXPECT_EQ(6, int32Of(stack.items[0]));
  stack.pop()->release();
  x->release();
}

TEST_F(OpsIndex, ElementOfTemporaryAndMissingElementFail) {
  CollectionValue* c = new CollectionValue();
  c->append(new IntValue(1));
  // The collection is on the stack without a variable around it, so there is no place for the
  // assignment to go and it is refused.
  stack.push(held(c));
  stack.push(held(new IntValue(1)));
  stack.push(held(new IntValue(5)));
  EXPECT_FALSE(opStoreIndex(in, stack, OP_STOREIX));
  EXPECT_EQ(0, stack.count);
  // Position 0 means that the output begins with this text; the rest of the message is left open.
  EXPECT_EQ(0u, output().find(" Error> wrong assignment: "));

  stack.push(held(new IntValue(4)));
  stack.push(held(new NULLValue(0)));
  EXPECT_FALSE(opIndex(in, stack, false));
  EXPECT_EQ(0u, output().find(" Error> bad index expression: "));
}

}  // namespace

// ---------------------------------------------------------------------------
// The indexing group through the main loop

namespace {

// A container of a chosen number of dimensions whose elements can be read
// (always 1) but whose writes and item-change checks answer as told.
class Box : public Value {
 public:
  explicit Box(int dims = 1) : Value('c', VF_DEFAULT | VF_COLLECTION), dims(dims) {}
  // Both readers return a value that already carries a reference for the caller, as reading an
  // element of a real container does.
  Value* At(Value*, Interpreter*) override { return (new IntValue(1))->incRef(); }
  Value* At(int, Value**, Interpreter*) override { return (new IntValue(1))->incRef(); }
  // The comma counts the attempt first and then gives the answer, so writes also counts refused
  // writes.
  int setIndValue(Value*, Value*, Interpreter*) override { return ++writes, writable; }
  int setIndValue(int, Value**, Value*, Interpreter*) override { return ++writes, writable; }
  int OnItemChange(Value*, Value*, void*) override { return agrees; }
  int numInd() override { return dims; }
  int dims;
  // By default writes are refused and item changes accepted; the tests change these members
  // between runs.
  int writable = 0, agrees = 1, writes = 0;
};

// A value that has no text form.
class Mute : public Value {
 public:
  Mute() : Value('q', VF_DEFAULT) {}
  // The null answer makes the conversion to a string fail, which ToStringByType uses for its error
  // case.
  Value* asStringValue(Interpreter*) override { return nullptr; }
};

class IndexGroup : public InterpreterTest {
 protected:
  CollectionValue* list(std::vector<Value*> items) {
    auto* c = new CollectionValue();
    for (Value* v : items) c->Insert(v, nullptr, -1, false);
    return c;
  }
  // {{1, 2}, {3, 4}}
  CollectionValue* grid() {
    return list({list({new IntValue(1), new IntValue(2)}), list({new IntValue(3), new IntValue(4)})});
  }
  int item(Value* c, int i) {
    // at() hands out a reference, so the number is read first and the element released afterwards.
    Value* v = c->at(i, nullptr);
    int n = int32Of(v);
    v->release();
    return n;
  }
  int item(Value* c, int i, int j) {
    Value* row = c->at(i, nullptr);
    int n = item(row, j);
    row->release();
    return n;
  }
  // Pushes the argument marker and the indices in written order.
  void indices(std::vector<int> ix) {
    pushMarker();
    for (int i : ix) pushInt(i);
  }
  // True when the messages written so far hold the text.
  bool says(char const* text) {
    messages += output();
    return messages.find(text) != std::string::npos;
  }

  std::string messages;
};

// The grid starts as {{1, 2}, {3, 4}}: 9 replaces the 3 at [2, 1] and 7 replaces the 2 at [1, 2].
// Only the read and the assigning form leave an entry, hence a depth of 2.
TEST_F(IndexGroup, SeveralIndicesReadWriteAndAssign) {
  GlobalVariableValue* x = global("x", grid());
  // x[2, 1] = 9
  push(x);
  indices({2, 1});
  pushInt(9);
  op(OP_STOREIXN);
  // x[2, 1] read back
  push(x);
  indices({2, 1});
  op(OP_INDEXN);
  // 7 => x[1, 2] leaves 7 on the stack
  pushInt(7);
  push(x);
  indices({1, 2});
  op(OP_ASSIGNIXN);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(topInt(1), 9);
  EXPECT_EQ(topInt(0), 7);
  EXPECT_EQ(item(x->value, 2, 1), 9);
  EXPECT_EQ(item(x->value, 1, 2), 7);
  EXPECT_EQ(top(0)->refcount, 3);  // the instruction's, the stack's and the element's
  EXPECT_EQ(output(), "");
}

// The grid has two rows and two levels, so row 5 or row 3 does not exist and a third index finds
// nothing to enter. Every failure must leave the value stack empty.
TEST_F(IndexGroup, SeveralIndicesFailures) {
  GlobalVariableValue* x = global("x", grid());
  struct Case {
    OpCode op;
    std::vector<int> ix;
    bool value;
    char const* message;
  } cases[] = {
      {OP_INDEXN, {5, 1}, false, "bad index expression: x["},
      {OP_STOREIXN, {1, 1, 1}, true, "wrong assignment: x["},
      {OP_DELIXN, {1, 1}, false, "error in: delete x["},
      {OP_ADDEQIXN, {3, 1}, true, "bad index expression: x["},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    // The code grows from case to case, so each run starts at the first instruction of its own
    // case.
    int from = code->count;
    push(x);
    indices(c.ix);
    if (c.value) pushInt(1);
    op(c.op);
    op(OP_END);
    EXPECT_EQ(run(from), 0);
    EXPECT_EQ(depth(), 0);
    EXPECT_TRUE(says(c.message));
  }
  // The failed operations have given back every reference to the collection, and only the variable
  // still holds it.
  EXPECT_EQ(x->value->refcount, 1);
  // A global variable without a value fails the read.
  GlobalVariableValue* empty = global("e", nullptr);
  int from = code->count;
  push(empty);
  indices({1, 1});
  op(OP_INDEXN);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("bad index expression: e["));
}

// Without the marker the operation cannot tell the container from the indices. It fails, clears
// the stack and returns the reference it held to x.
TEST_F(IndexGroup, IndexListWithoutMarkerIsAnAssertion) {
  GlobalVariableValue* x = global("x", grid());
  push(x);
  pushInt(1);
  pushInt(9);
  op(OP_STOREIXN);
  op(OP_END);
  int before = x->refcount;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(depth(), 0);
  EXPECT_TRUE(says("assertion failed: opCode=75"));
  EXPECT_EQ(x->refcount, before);
}

TEST_F(IndexGroup, DeleteWithSeveralIndicesKeepsSharedValue) {
  CollectionValue* c = list({new IntValue(1), new IntValue(2)});
  GlobalVariableValue* x = global("x", c);
  GlobalVariableValue* y = global("y", c);  // both hold the same collection
  push(x);
  // The list form also accepts a single index.
  indices({1});
  op(OP_DELIXN);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(x->value->size(0, -1), 1);
  EXPECT_EQ(item(x->value, 1), 2);
  EXPECT_EQ(y->value->size(0, -1), 2);
  // Deleting through x changes a copy made for x, because y holds the same collection; y keeps its
  // two elements.
  EXPECT_NE(x->value, y->value);
}

TEST_F(IndexGroup, TooManyIndicesAreRefused) {
  GlobalVariableValue* x = global("x", grid());
  push(x);
  pushMarker();
  // The loop includes its upper bound, so it pushes ARG_BUFFER + 1 indices, here 906 against a
  // limit of 905.
  for (int k = 0; k <= Interpreter::ARG_BUFFER; ++k) pushInt(1);
  op(OP_INDEXN);
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(depth(), 0);
  EXPECT_TRUE(says("too many indices in an index expression: 906 (at most 905)"));
  EXPECT_EQ(marker->refcount, 2);  // the test's and the instruction's
}

TEST_F(IndexGroup, CompoundAssignmentOnOneElement) {
  // The bit cases work on 12 = 1100: with 10 = 1010 the and is 1000, which is 8, and with 3 = 0011
  // the or is 1111, which is 15.
  struct Case {
    OpCode op;
    int element, right;
    char const* expected;
  } cases[] = {
      {OP_ADDEQIX, 10, 5, "15"},   {OP_SUBEQIX, 10, 4, "6"},     {OP_MULEQIX, 10, 3, "30"},
      {OP_DIVEQIX, 12, 4, "3"},    {OP_BITANDEQIX, 12, 10, "8"}, {OP_BITOREQIX, 12, 3, "15"},
  };
  int k = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.op));
    std::string name = "x" + std::to_string(k++);
    // Every case gets a variable of its own, and the element under test is the second, so index 2
    // must be used for both the read and the write.
    GlobalVariableValue* x = global(name.c_str(), list({new IntValue(0), new IntValue(c.element)}));
    int from = code->count;
    push(x);
    pushInt(2);
    pushInt(c.right);
    op(c.op);
    op(OP_END);
    EXPECT_EQ(run(from), 1);
    EXPECT_EQ(depth(), 0);
    Value* e = x->value->at(2, nullptr);
    // Compared as text, so the check does not depend on the number type that an operator such as
    // division returns.
    EXPECT_STREQ(e->asString(nullptr, nullptr).c_str(), c.expected);
    e->release();
  }
  EXPECT_EQ(output(), "");
}

TEST_F(IndexGroup, CompoundAssignmentOnNullAndFailingElements) {
  Value* seven = keep(new IntValue(7));
  GlobalVariableValue* x = global("x", list({new NULLValue(0), new IntValue(1)}));
  push(x);  // x[1] += 7 on a null element stores 7 itself
  pushInt(1);
  push(seven);
  op(OP_ADDEQIX);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  Value* first = x->value->at(1, nullptr);
  // The same object is stored, not a computed sum: for a null element the operator is skipped and
  // the right side taken over.
  EXPECT_EQ(first, seven);
  first->release();
  EXPECT_EQ(output(), "");

  int failing = code->count;  // x[2] += void: the operator fails, the element stays
  push(x);
  pushInt(2);
  push(new Value(VF_DEFAULT));
  op(OP_ADDEQIX);
  op(OP_END);
  EXPECT_EQ(run(failing), 0);
  Value* second = x->value->at(2, nullptr);
  EXPECT_EQ(int32Of(second), 1);
  second->release();
  EXPECT_TRUE(says("type mismatch in: x[integer(2)] += "));

  int from = code->count;  // a missing element
  push(x);
  pushInt(9);
  pushInt(1);
  op(OP_SUBEQIX);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("bad index expression: x["));
}

// For one index the container is asked through OnItemChange before the write. A write that is
// refused fails the run, while a refused item change skips the write silently and the run
// succeeds.
TEST_F(IndexGroup, CompoundAssignmentWriteRefusedOrSkipped) {
  Box* box = keep(new Box());
  push(box);
  pushInt(1);
  pushInt(1);
  op(OP_ADDEQIX);
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(says("type mismatch in: "));
  EXPECT_TRUE(says("] += "));
  EXPECT_EQ(box->refcount, 2);

  box->agrees = 0;  // the item-change check refuses: nothing written, no failure
  // Runs the same code again from its start. The number of writes stays at 1, so setIndValue was
  // not called this time.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(box->writes, 1);
  EXPECT_EQ(output(), "");

  int from = code->count;  // several indices: no item-change check
  push(box);
  indices({1, 1});
  pushInt(2);
  op(OP_MULEQIXN);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("] *= "));
  // agrees is still 0, yet the write is tried, which brings the count from 1 to 2.
  EXPECT_EQ(box->writes, 2);
  EXPECT_EQ(box->refcount, 3);  // the test's and two instructions'

}

TEST_F(IndexGroup, CompoundAssignmentWithSeveralIndices) {
  GlobalVariableValue* x = global("x", grid());
  push(x);
  indices({2, 1});
  pushInt(10);
  op(OP_ADDEQIXN);
  push(x);
  indices({1, 2});
  pushInt(3);
  op(OP_MULEQIXN);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 0);
  // Row 2 column 1 goes from 3 to 13 and row 1 column 2 from 2 to 6; neither operation leaves a
  // value on the stack.
  EXPECT_EQ(item(x->value, 2, 1), 13);
  EXPECT_EQ(item(x->value, 1, 2), 6);
}

TEST_F(IndexGroup, StoreDefaultOnlyIntoNullElements) {
  // Held by the test and by the push instruction, so it is shared when stored. The element gets a
  // copy of the same type and size, and the count is still 2 at the end.
  IarrayValue* array = keep(new IarrayValue(2, 4));
  GlobalVariableValue* x = global("x", list({new NULLValue(0), new IntValue(5), new NULLValue(0)}));
  push(x);
  pushInt(1);
  push(array);  // held elsewhere: a copy is written
  op(OP_STOREIXDEF);
  push(x);
  pushInt(2);
  pushInt(8);  // not null: kept
  op(OP_STOREIXDEF);
  push(x);
  pushInt(3);
  push(new Value(VF_DEFAULT));  // the void value is never written
  op(OP_STOREIXDEF);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  Value* first = x->value->at(1, nullptr);
  EXPECT_NE(first, array);
  EXPECT_EQ(first->type, 'I');
  EXPECT_EQ(first->size(0, -1), 2);
  first->release();
  EXPECT_EQ(item(x->value, 2), 5);
  Value* third = x->value->at(3, nullptr);
  EXPECT_EQ(third->type, '0');
  third->release();
  EXPECT_EQ(array->refcount, 2);

  // A missing element is an error and not treated as null: index 7 in a list of three fails
  // instead of extending it.
  int from = code->count;
  push(x);
  pushInt(7);
  pushInt(1);
  op(OP_STOREIXDEF);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("bad index expression: x["));
}

TEST_F(IndexGroup, UnsharedElementReadIsHeldByStoreAndStack) {
  CollectionValue* inner = keep(list({new IntValue(1)}));
  GlobalVariableValue* x = global("x", list({inner}));
  push(x);
  pushInt(1);
  // The flag asks for an element that may be changed in place. Since inner is held elsewhere, the
  // container first replaces it by a copy and then hands out that copy.
  at(op(OP_INDEX))->flags |= IF_UNSHARE;  // x[1][...] = v reads x[1] this way
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  Value* e = top();
  EXPECT_NE(e, inner);  // shared with the test: replaced by a copy
  EXPECT_EQ(e->refcount, 2);
  Value* stored = x->value->at(1, nullptr);
  EXPECT_EQ(stored, e);
  // at() added a reference for this look, which must go before the counts below are checked.
  stored->release();
  in->unwindTo(0);
  EXPECT_EQ(e->refcount, 1);
  // The container has dropped the original, so only the test's reference to it remains.
  EXPECT_EQ(inner->refcount, 1);
}

// The index stack grows to v, v, 5. The first OP_TOPINDEXED copies the 5 to the value stack,
// OP_POPINDEXED removes it, and the second copies v. That leaves 5 and v on the value stack and v
// twice on the index stack.
TEST_F(IndexGroup, IndexStack) {
  GlobalVariableValue* g = global("g", new IntValue(5));
  Value* v = keep(new IntValue(3));
  push(v);
  op(OP_PUSHINDEXED);  // moves v
  push(v);
  op(OP_DUPINDEXED);   // copies v, which stays
  // The duplicating form leaves its operand on the value stack, so it is dropped by hand here.
  op(OP_POP);
  push(g);
  op(OP_VALINDEXED);   // the variable's value
  op(OP_TOPINDEXED);
  op(OP_POPINDEXED);
  op(OP_TOPINDEXED);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(top(1), g->value);
  EXPECT_EQ(top(0), v);
  EXPECT_EQ(in->indexStack->count, 2);
  EXPECT_EQ(v->refcount, 6);  // the test, two instructions, the index stack twice, the value stack
  in->unwindTo(0);
  while (in->indexStack->count) in->indexStack->pop()->release();
  EXPECT_EQ(v->refcount, 3);

  int from = code->count;
  // Reading the top of an empty index stack fails the run with an assertion.
  op(OP_TOPINDEXED);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("assertion failed: opCode=83"));
}

TEST_F(IndexGroup, IndexThroughTheVariable) {
  GlobalVariableValue* x = global("x", list({new IntValue(1), new IntValue(2)}));
  GlobalVariableValue* s = global("s", newStringValue(KivString("abc")));
  push(x);
  pushInt(2);
  op(OP_INDEXREF);
  push(s);
  pushInt(2);
  // An index into a string gives one character as an integer value of subtype ST_CHAR: position 2
  // of "abc" is 'b'.
  op(OP_INDEXREF);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(topInt(1), 2);
  EXPECT_EQ(top(0)->subtype, ST_CHAR);
  EXPECT_EQ(topInt(0), 'b');
  in->unwindTo(0);

  int from = code->count;  // past the end
  push(x);
  pushInt(3);
  op(OP_INDEXREF);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("bad index expression: x["));
}

TEST_F(IndexGroup, SelectionsHoldTheContainerUntilReleased) {
  GlobalVariableValue* x = global("x", grid());
  // The selection refers to the variable's value, not to the variable, and holds one reference to
  // it, which unwinding the stack must give back.
  auto check = [&](int from) {
    EXPECT_EQ(run(from), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(top()->type, 'y');
    EXPECT_EQ(static_cast<SelectionValue*>(top())->base, x->value);
    EXPECT_EQ(x->value->refcount, 2);  // the variable's and the selection's
    in->unwindTo(0);
    EXPECT_EQ(x->value->refcount, 1);
  };
  // With a range as its index, OP_INDEXREF makes the same kind of selection as OP_SELECT.
  for (OpCode o : {OP_SELECT, OP_INDEXREF}) {
    SCOPED_TRACE(opCodeName(o));
    int from = code->count;
    push(x);
    push(new RangeValue(1, 2));
    op(o);
    op(OP_END);
    check(from);
  }
  int from = code->count;
  push(x);
  indices({1, 2});
  op(OP_SELECTN);
  op(OP_END);
  check(from);
  EXPECT_EQ(output(), "");
}

TEST_F(IndexGroup, SelectionsMadeThroughTheSelectionClass) {
  GlobalVariableValue* x = global("x", grid());
  push(x);
  push(new RangeValue(2, 2));
  op(OP_SELECT);
  Value* m = keep(new MatrixValue(3, 3, 0.0, VF_DEFAULT));
  push(m);
  indices({2, 3});
  op(OP_SELECTN);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  auto* row = static_cast<SelectionValue*>(top(1));
  ASSERT_EQ(row->type, 'y');
  EXPECT_EQ(row->base, x->value);
  // Only the value stack holds the selection, so unwinding would free it.
  EXPECT_EQ(row->refcount, 1);
  Value* rows = row->MakeCopy(in);  // the second row only
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->size(0, -1), 1);
  // The copy is numbered afresh: row 2 of the grid is row 1 here, and its second element is 4.
  EXPECT_EQ(item(rows, 1, 2), 4);
  // MakeCopy returns a value without a reference for the caller, so taking one and releasing it
  // frees the copy.
  rows->incRef()->release();
  // Two dimensions: the second index opens the next one.
  auto* cell = static_cast<SelectionValue*>(top(0));
  EXPECT_EQ(cell->base, m);
  // Two indices make three steps: the index 2, the move to the next dimension, and the index 3.
  ASSERT_EQ(cell->stepCount, 3);
  EXPECT_EQ(int32Of(cell->steps[0].index), 2);
  EXPECT_EQ(cell->steps[1].kind, SLICE_NEXT);
  EXPECT_EQ(int32Of(cell->steps[2].index), 3);

  int from = code->count;  // no dimensions: refused
  // An integer has no dimensions to select from, so the list form is refused.
  push(new IntValue(4));
  indices({1, 2});
  op(OP_SELECTN);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("bad index expression: "));
}

TEST_F(IndexGroup, ToIndexCallsTheBuiltinAndInvertsSelections) {
  // The operation finds the function by name when it runs, so before the registration below it can
  // only fail.
  int from = code->count;  // no Index function registered
  pushInt(3);
  op(OP_TOINDEX);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("error while running: Index("));

  // The built-in as the vocabulary registers it.
  auto* index = new BuildFunctionValue(KivString("Index"), nullptr, VF_DEFAULT, 'f');
  index->addTemplate(fIndex_, "", shell->classes, nullptr, false, true);
  index->flags |= VF_RAW_ARGS;
  root->Insert(index);
  // All five elements are 0, so the numbers in the results can only be positions: 2 and 3 for the
  // selection, and the remaining 1, 4 and 5 for its complement.
  GlobalVariableValue* a = global("a", new IarrayValue(5, 0));
  from = code->count;
  push(a);  // Index(a[2:3]) gives the positions 2 3
  push(new RangeValue(2, 3));
  op(OP_SELECT);
  op(OP_TOINDEX);
  push(a);  // its complement 1 4 5
  push(new RangeValue(2, 3));
  op(OP_SELECT);
  op(OP_TOINDEXINV);
  op(OP_END);
  EXPECT_EQ(run(from), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_STREQ(top(1)->asString(nullptr, nullptr).c_str(), "{ 2,3 }");
  EXPECT_STREQ(top(0)->asString(nullptr, nullptr).c_str(), "{ 1,4,5 }");
  in->unwindTo(0);

  from = code->count;  // only a selection has a complement
  pushInt(3);
  op(OP_TOINDEXINV);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("error while running: Index("));
}

// An integer becomes its decimal text and an integer array one character per element. A string
// array gives its first string, or an empty one when it has no elements.
TEST_F(IndexGroup, ToStringByType) {
  int ints[] = {0, 3};
  KivString texts[] = {KivString("ab"), KivString("cd")};
  struct Case {
    Value* value;
    char const* text;
  } cases[] = {
      {new IntValue(12), "12"},
      {new IarrayValue(ints, 2), ".#"},  // scaled onto the alphabet ".:*#"
      {new SarrayValue(texts, 2), "ab"},
      {new SarrayValue(texts, 0), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    int from = code->count;
    push(c.value);
    op(OP_TOSTRING);
    op(OP_END);
    ASSERT_EQ(run(from), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(top()->type, 's');
    EXPECT_STREQ(top()->asString(nullptr, nullptr).c_str(), c.text);
    // The result is held by the value stack alone, so nothing is left over after the unwinding.
    EXPECT_EQ(top()->refcount, 1);
    in->unwindTo(0);
  }
  int from = code->count;
  // Its asStringValue gives null, which the operation must turn into a failed run with a message.
  push(new Mute());
  op(OP_TOSTRING);
  op(OP_END);
  EXPECT_EQ(run(from), 0);
  EXPECT_TRUE(says("error while running: KivString("));
}

}  // namespace
