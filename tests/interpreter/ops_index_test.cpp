// Attribute operations and element deletion on a hand-filled value stack.
#include <gtest/gtest.h>

#include <string>

#include "arrays/collectionvalues.h"
#include "interpreter/kivcode.h"
#include "interpreter/ops_index.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/logvalues.h"
#include "values/stringvalues.h"
#include "values/variablevalues.h"

namespace {

struct OpsIndex : ::testing::Test {
  Interpreter in;
  ValueStack stack{16};
  static std::string lastMessage;
  static int attErrors;

  static void keepMessage(Interpreter*, char const* text) { lastMessage = text; }
  static void countAtt(Interpreter*, char const*, Value* o, Value* n, Value* v) {
    ++attErrors;
    releaseValue(o);
    releaseValue(n);
    releaseValue(v);
  }

  void SetUp() override {
    makeSharedLogicals();
    lastMessage.clear();
    attErrors = 0;
    operationMessageWriter = keepMessage;
    opAssignAttErrorWriter = countAtt;
  }
  void TearDown() override {
    while (stack.count) stack.pop()->release();
  }
  Value* held(Value* v) { return v->incRef(); }
  Value* name(char const* text) { return held(newStringValue(KivString(text))); }
};
std::string OpsIndex::lastMessage;
int OpsIndex::attErrors = 0;

TEST_F(OpsIndex, StoreThenGetAttribute) {
  Value* o = held(new IntValue(1));
  stack.push(held(o));
  stack.push(name("unit"));
  stack.push(held(new IntValue(12)));
  ASSERT_TRUE(opStoreAtt(&in, stack));
  EXPECT_EQ(0, stack.count);
  ASSERT_NE(nullptr, o->attlist);

  stack.push(held(o));
  stack.push(name("unit"));
  ASSERT_TRUE(opGetAtt(&in, stack));
  EXPECT_EQ(12, int32Of(stack.items[0]));
  EXPECT_EQ(2, stack.items[0]->refcount);  // the list's and the stack's
  stack.pop()->release();

  // Compound assignment goes through the attribute list.
  stack.push(held(o));
  stack.push(name("unit"));
  stack.push(held(new IntValue(5)));
  ASSERT_TRUE(opCompoundAssignAtt(&in, stack, OP_ADDEQATT));
  stack.push(held(o));
  stack.push(name("unit"));
  ASSERT_TRUE(opGetAtt(&in, stack));
  EXPECT_EQ(17, int32Of(stack.items[0]));
  stack.pop()->release();
  o->release();
}

TEST_F(OpsIndex, MissingAttributeFailsWithMessage) {
  stack.push(held(new IntValue(1)));
  stack.push(name("nope"));
  EXPECT_FALSE(opGetAtt(&in, stack));
  EXPECT_EQ("attlist has no member 'nope'\n", lastMessage);
  EXPECT_EQ(0, stack.count);

  stack.push(held(new IntValue(1)));
  stack.push(name("nope"));
  stack.push(held(new IntValue(1)));
  EXPECT_FALSE(opCompoundAssignAtt(&in, stack, OP_SUBEQATT));
  EXPECT_EQ(1, attErrors);
}

TEST_F(OpsIndex, AssignAttributeOnSharedValueMakesCopy) {
  stack.push(held(new IntValue(3)));
  stack.push(held(TrueLogicalValue));
  stack.push(name("why"));
  ASSERT_TRUE(opAssignAtt(&in, stack));
  ASSERT_EQ(1, stack.count);
  Value* r = stack.items[0];
  EXPECT_NE(TrueLogicalValue, r);
  EXPECT_EQ('l', r->type);
  EXPECT_NE(nullptr, r->attlist);
  EXPECT_EQ(nullptr, TrueLogicalValue->attlist);
}

TEST_F(OpsIndex, DeleteElement) {
  CollectionValue* c = new CollectionValue();
  c->incRef();
  c->append(new IntValue(1));
  c->append(new IntValue(2));
  stack.push(held(c));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opDeleteIndex(&in, stack));
  EXPECT_EQ(1, c->size(0, -1));
  EXPECT_EQ(2, int32Of(c->at(1, &in)));
  c->release();
}

TEST_F(OpsIndex, WriteThenReadElementThroughVariable) {
  CollectionValue* c = new CollectionValue();
  c->append(new IntValue(1));
  GlobalVariableValue* x = new GlobalVariableValue("x", c);
  x->incRef();
  // x[1] = 5 as a statement, then x[1] = 6 as an expression
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  stack.push(held(new IntValue(5)));
  ASSERT_TRUE(opStoreIndex(&in, stack, OP_STOREIX));
  EXPECT_EQ(0, stack.count);
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opIndex(&in, stack, false));
  EXPECT_EQ(5, int32Of(stack.items[0]));
  stack.pop()->release();

  stack.push(held(new IntValue(6)));
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opStoreIndex(&in, stack, OP_ASSIGNIX));
  ASSERT_EQ(1, stack.count);
  EXPECT_EQ(6, int32Of(stack.items[0]));
  stack.pop()->release();
  stack.push(held(x));
  stack.push(held(new IntValue(1)));
  ASSERT_TRUE(opIndex(&in, stack, false));
  EXPECT_EQ(6, int32Of(stack.items[0]));
  stack.pop()->release();
  x->release();
}

TEST_F(OpsIndex, ElementOfTemporaryAndMissingElementFail) {
  static int errors;
  errors = 0;
  setIndexErrorWriter = [](Interpreter*, Value* a, Value* i, Value* v) {
    ++errors;
    releaseValue(a);
    releaseValue(i);
    releaseValue(v);
  };
  getIndexErrorWriter = [](Interpreter*, Value* a, Value* i) {
    ++errors;
    releaseValue(a);
    releaseValue(i);
  };
  CollectionValue* c = new CollectionValue();
  c->append(new IntValue(1));
  stack.push(held(c));
  stack.push(held(new IntValue(1)));
  stack.push(held(new IntValue(5)));
  EXPECT_FALSE(opStoreIndex(&in, stack, OP_STOREIX));
  EXPECT_EQ(0, stack.count);

  stack.push(held(new IntValue(4)));
  stack.push(held(new NULLValue(0)));
  EXPECT_FALSE(opIndex(&in, stack, false));
  EXPECT_EQ(2, errors);
}

}  // namespace
