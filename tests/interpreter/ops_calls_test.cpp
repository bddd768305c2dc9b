// Methods, binding, the current object and class, scopes, fields,
// reference parameters and the options set for one call, on hand-assembled
// code.
#include "tests/interpreter/interp_fixture.h"

#include <string>

#include "arrays/collectionvalues.h"
#include "interpreter/ops_calls.h"
#include "objects/functionvalues.h"
#include "arrays/stringvalues.h"

namespace {

// A class defined by a script, as far as the class operations ask.
class ScriptClass : public ClassValue {
 public:
  ScriptClass(char const* name, VType code, ClassValue** table)
      : ClassValue(KivString(name), "scr", code, table) {}
  // The class operations accept only classes that answer 1 here. A built-in class such as the
  // integer one fails OP_CLASSMETHOD with an assertion.
  int isUser() override { return 1; }
};

class CallsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    // The constructor is handed the class table, and the code 700 is also the index under which
    // the current object of this class is set later.
    cls = new ScriptClass("thing", 700, shell->classes);
    method = keep(new TestFunction("size"));
    cls->methods->set_at("size", method);
  }
  // Some tests end with entries still on these stacks, as after OP_FIELDCALL. Entries of the
  // object stack each hold a reference and are released; the scope and kind entries hold none and
  // are only popped.
  void TearDown() override {
    while (in->scopeKindStack->count) in->scopeKindStack->pop();
    while (in->objectStack->count) releaseValue(in->objectStack->pop());
    while (in->scopeStack->count) in->scopeStack->pop();
    InterpreterTest::TearDown();
  }
  Value* str(char const* text) { return newStringValue(KivString(text)); }
  // A held instance with integer fields.
  ClassInstanceValue* instance(std::initializer_list<int> values) {
    auto* o = keep(new ClassInstanceValue(cls, int(values.size())));
    int k = 0;
    for (int v : values) {
      // The new instance already has a value in every field, so the old one is released before the
      // slot is overwritten. The index moves on only in the next line, after both uses of the
      // slot.
      releaseValue(o->fields[size_t(k)]);
      o->fields[size_t(k++)] = (new IntValue(v))->incRef();
    }
    return o;
  }
  ScriptClass* cls = nullptr;
  TestFunction* method = nullptr;
};

// ---------------------------------------------------------------------------
// Methods

TEST_F(CallsTest, MethodOfInstanceComesFromItsClass) {
  ClassInstanceValue* o = instance({1});
  push(global("obj", o));
  push(str("size"));
  op(OP_METHOD);
  op(OP_END);
  // Read after the code is built, so the only reference the run may add is the one on the value
  // stack.
  int before = method->refcount;
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(top(), method);
  EXPECT_EQ(method->refcount, before + 1);
}

TEST_F(CallsTest, MethodOfOtherValueAsksTheClassTable) {
  Value* twice = keep(new TestFunction("twice"));
  // An integer has no method table of its own, so the lookup goes by its type code 'i' to the
  // class in the table.
  shell->classes['i']->methods->set_at("twice", twice);
  pushInt(4);
  push(str("twice"));
  op(OP_METHOD);
  pushInt(4);
  push(str("nope"));
  op(OP_METHOD);
  op(OP_END);
  // The first lookup succeeds and the second fails the run, so the only message is the one about
  // 'nope'.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> 'integer' has no method 'nope' \n");
}

TEST_F(CallsTest, MissingMethodOfInstanceIsReported) {
  push(instance({}));
  push(str("nope"));
  op(OP_METHOD);
  // No OP_END is needed, because the failing operation ends the run. It also leaves the value
  // stack empty.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> 'thing' has no method 'nope' \n");
  EXPECT_EQ(depth(), 0);
}

TEST_F(CallsTest, ClassMethodNeedsAScriptClass) {
  push(cls);
  push(str("size"));
  op(OP_CLASSMETHOD);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(top(), method);
  in->unwindTo(0);

  // The integer class is refused as an operand before any lookup, hence the assertion message
  // instead of a missing method.
  int from = push(shell->classes['i']);
  push(str("size"));
  op(OP_CLASSMETHOD);
  EXPECT_EQ(run(from), 0);
  from = push(cls);
  push(str("nope"));
  op(OP_CLASSMETHOD);
  EXPECT_EQ(run(from), 0);
  EXPECT_EQ(output(),
            " Error> assertion failed: opCode=66 \n Error> 'thing' has no method 'nope' \n");
}

// Binding takes the instance first and then the function. The function itself stays unbound, since
// the owner is set on a copy, and the instance notes that copy in safePointers so that it can
// clear the owner when it goes.
TEST_F(CallsTest, BindGivesABoundCopy) {
  ClassInstanceValue* o = instance({});
  auto* m = keep(new UserFunctionValue(0, KivString("get")));
  push(o);
  push(m);
  op(OP_BIND);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  auto* b = dynamic_cast<UserFunctionValue*>(top());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, m);
  EXPECT_EQ(b->owner, o);
  EXPECT_EQ(m->owner, nullptr);
  ASSERT_EQ(o->safePointers.size(), 1u);
  in->unwindTo(0);  // the copy goes and leaves the instance
  EXPECT_TRUE(o->safePointers.empty());
}

TEST_F(CallsTest, BoundCopyIsUnboundWhenTheInstanceGoes) {
  auto* o = new ClassInstanceValue(cls, 0);
  auto* m = keep(new UserFunctionValue(0, KivString("get")));
  push(o);
  push(m);
  op(OP_BIND);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  // Keeps the bound copy alive past the unwinding; otherwise it would go together with the stack
  // entry.
  auto* b = keep(static_cast<UserFunctionValue*>(top()));
  in->unwindTo(0);  // the instance was held by the code only
  // The push instruction still holds the instance, so the code must go before the instance can. A
  // new code object is then set in both the fixture and the interpreter, because the old pointer
  // is dangling.
  delete code;
  code = new KivCode();
  in->code = code;
  EXPECT_EQ(b->owner, nullptr);
}

TEST_F(CallsTest, CurrentGivesTheCurrentInstance) {
  ClassInstanceValue* o = instance({3});
  GlobalVariableValue* g = global("cur", o);
  // The table is indexed by the type code and holds a variable, while OP_CURRENT pushes the
  // instance inside it.
  in->currentObjects[700] = g;
  push(cls);
  op(OP_CURRENT);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(top(), o);
  in->unwindTo(0);
  in->currentObjects[700] = nullptr;
  int from = push(cls);
  op(OP_CURRENT);
  EXPECT_EQ(run(from), 0);
  EXPECT_EQ(output(), " Error> class 'thing' has no current object \n");
}

// ---------------------------------------------------------------------------
// Objects and scopes

TEST_F(CallsTest, EnterThisLeaveKeepStacksBalanced) {
  ClassInstanceValue* o = instance({});
  // Read before the global is made, so the count at the end is one higher for the variable, once
  // the stack has been unwound.
  int before = o->refcount;
  push(global("obj", o), BC_OPERAND);
  op(OP_ENTER);
  op(OP_THIS);
  op(OP_THISCLASS);
  op(OP_LEAVE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  // THIS and THISCLASS account for the two upper entries; a third lies below them. Leaving empties
  // the object and kind stacks but does not touch these results.
  ASSERT_EQ(depth(), 3);
  EXPECT_EQ(top(1), o);
  EXPECT_EQ(top(), cls);
  EXPECT_EQ(in->objectStack->count, 0);
  EXPECT_EQ(in->scopeKindStack->count, 0);
  in->unwindTo(0);
  EXPECT_EQ(o->refcount, before + 1);  // the variable's
}

// A class can be entered by OP_ENTERCLASS or by OP_ENTER, and both must give the same class. Each
// half leaves two entries, so the answer of the first half is at top(2).
TEST_F(CallsTest, EnterClassGivesThisClass) {
  push(cls);
  op(OP_ENTERCLASS);
  op(OP_THISCLASS);
  op(OP_LEAVECLASS);
  push(cls);
  op(OP_ENTER);
  op(OP_THISCLASS);
  op(OP_LEAVE);
  op(OP_END);
  // Read after both pushes, so the references held by the instructions are already counted and the
  // run must add none.
  int before = cls->refcount;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 4);
  EXPECT_EQ(top(), cls);
  EXPECT_EQ(top(2), cls);
  EXPECT_EQ(in->scopeStack->count, 0);
  in->unwindTo(0);
  EXPECT_EQ(cls->refcount, before);
}

TEST_F(CallsTest, ThisAndThisClassOutsideMethods) {
  op(OP_THIS);
  EXPECT_EQ(run(), 0);
  // op returns the index of the new instruction, so the second run starts past the failed OP_THIS.
  int from = op(OP_THISCLASS);
  EXPECT_EQ(run(from), 0);
  EXPECT_EQ(output(),
            " Error> can not use 'this' outside method \n"
            " Error> can not use 'thisclass' outside class method \n");
}

// Field numbers start at 1. For -1 the count of three is added, which gives field 2 and so again
// the value 20.
TEST_F(CallsTest, FieldReadsByNumber) {
  ClassInstanceValue* o = instance({10, 20, 30});
  push(o);
  pushInt(2);
  op(OP_FIELD);
  push(o);
  pushInt(-1);  // the count is added: field 2
  op(OP_FIELD);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(topInt(1), 20);
  EXPECT_EQ(topInt(), 20);
  EXPECT_EQ(in->objectStack->count, 0);
}

// Unlike OP_FIELD, this operation leaves the instance on the object stack, as a call through the
// field needs it as its object. TearDown releases it here.
TEST_F(CallsTest, FieldCallLeavesTheObjectCurrent) {
  ClassInstanceValue* o = instance({10});
  push(o);
  pushInt(1);
  op(OP_FIELDCALL);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(topInt(), 10);
  ASSERT_EQ(in->objectStack->count, 1);
  EXPECT_EQ(in->objectStack->items[0], o);
}

TEST_F(CallsTest, FieldOutOfRangeFails) {
  push(instance({1, 2}));
  pushInt(3);
  op(OP_FIELD);
  EXPECT_EQ(run(), 0);
  // Kept in a string because reading empties the captured output, and two parts of the same
  // message are searched.
  std::string out = output();
  EXPECT_NE(out.find("index 3 out of range [1:2]"), std::string::npos);
  EXPECT_NE(out.find("bad index expression: "), std::string::npos);
  EXPECT_EQ(depth(), 0);
  EXPECT_EQ(in->objectStack->count, 0);
}

// ---------------------------------------------------------------------------
// Options for one call

TEST_F(CallsTest, OptionIsRestoredAfterTheCall) {
  // OP_SETOPT saves the old value 1 in the restore list and sets 5. OP_RESTORE with 1 takes back
  // one entry, so the read before it gives 5 and the read after it gives 1.
  GlobalVariableValue* opt = global("opt", new IntValue(1));
  push(opt);
  pushInt(5);
  op(OP_SETOPT);
  push(opt, BC_VALUE);
  op(OP_RESTORE, 1);
  push(opt, BC_VALUE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(topInt(1), 5);
  EXPECT_EQ(topInt(), 1);
  EXPECT_EQ(in->restoreList->count, 0);
  EXPECT_EQ(output(), "");
}

TEST_F(CallsTest, UnknownOptionWarnsAndStillSets) {
  // A global without a value counts as an unknown option. That only warns: the value is set and an
  // entry for restoring it is still recorded.
  GlobalVariableValue* opt = global("nopt", nullptr);
  push(opt);
  pushInt(5);
  op(OP_SETOPT);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(), " Warning> unknown option 'nopt'\n");
  EXPECT_EQ(int32Of(opt->getValue(in)), 5);
  EXPECT_EQ(in->restoreList->count, 1);
}

// The same saving and restoring for one element of a collection. The new value must have the type
// of the old one: "html" replaces "text", while the integer 3 is refused.
TEST_F(CallsTest, OptionElementIsRestoredAndTypeChecked) {
  Value* options = newCollectionValue(VF_DEFAULT);
  options->set_at("style", str("text"));
  GlobalVariableValue* g = global("options", options);
  push(g);
  push(str("style"));
  push(str("html"));
  op(OP_SETOPTIX);
  push(g, BC_VALUE);
  push(str("style"));
  op(OP_INDEX);
  op(OP_RESTORE, 1);
  push(g, BC_VALUE);
  push(str("style"));
  op(OP_INDEX);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(top(1)->asString(nullptr, nullptr), "html");
  EXPECT_EQ(top()->asString(nullptr, nullptr), "text");
  in->unwindTo(0);

  int from = push(g);
  push(str("style"));
  pushInt(3);
  op(OP_SETOPTIX);
  EXPECT_EQ(run(from), 0);
  EXPECT_EQ(output(), " Error> wrong optional argument 'style' type ['integer' vs 'string'] \n");
  // The refused setting has left no entry, so nothing would be restored for it later.
  EXPECT_EQ(in->restoreList->count, 0);
}

TEST_F(CallsTest, LinkNeedsAVariable) {
  // A plain integer is no variable, so the operation fails its operand check.
  pushInt(1);
  op(OP_LINK);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> assertion failed: opCode=91 \n");
}

// ---------------------------------------------------------------------------
// Locals of the running script functions by name

TEST_F(CallsTest, LocalValueByNameAcrossRunningFunctions) {
  // Both functions share one local stack: outer has a and b at 0 and 1, inner has c at 2. Slots
  // count from the base of the function's own frame, so c is 2+0, and for outer the search has to
  // go back to base 0.
  auto* outer = keep(new UserFunctionValue(0, KivString("outer")));
  outer->addParam(KivString("a"), new LocalVariableValue("a", 0, -1), 0, 0);
  outer->addParam(KivString("b"), new LocalVariableValue("b", 1, -1), 0, 0);
  auto* inner = keep(new UserFunctionValue(0, KivString("inner")));
  inner->addParam(KivString("c"), new LocalVariableValue("c", 0, -1), 0, 0);
  Value* asking = keep(new TestFunction("eval"));
  Value* va = keep(new IntValue(1));
  Value* vb = keep(new IntValue(2));
  Value* vc = keep(new IntValue(3));
  in->localStack->push(va);
  in->localStack->push(vb);
  in->localStack->push(vc);
  in->localStack->base = 2;
  in->runningStack->push(outer);
  in->runningStack->push(inner);
  // The topmost running function is the one asking, and the search begins with the function below
  // it.
  in->runningStack->push(asking);

  EXPECT_EQ(in->getLocalValue("c", false, false), vc);
  EXPECT_EQ(in->getLocalValue("a", false, false), va);
  EXPECT_EQ(in->getLocalValue("b", false, false), vb);
  EXPECT_EQ(in->getLocalValue("a", false, true), nullptr);  // innermost only
  // With the second argument true the answer is the local variable, type '%', instead of its
  // value.
  EXPECT_EQ(in->getLocalValue("c", true, false)->type, '%');
  EXPECT_EQ(in->getLocalValue("nope", false, false), nullptr);
  // The search through outer's frame must leave the base where it was, or inner would afterwards
  // read the wrong slots.
  EXPECT_EQ(in->localStack->base, 2);

  // The entry left is outer itself. As the top entry it is taken for the asking function, so its
  // own a is not found.
  in->runningStack->count = 1;  // the asking function alone
  EXPECT_EQ(in->getLocalValue("a", false, false), nullptr);
  // The entries were pushed without taking references, so the counts are simply set back and
  // nothing is released.
  in->runningStack->count = 0;
  in->localStack->count = 0;
  in->localStack->base = 0;
}

}  // namespace
