// Global and local variables: assignment, declared types, class chains,
// copy on write, indexed access and packets.
#include <vector>

#include "objects/kivobjects.h"
#include "value_fixture.h"
#include "values/variablevalues.h"

namespace {

// A value that takes assignments itself (as properties and links do).
class Forwarding : public Value {
 public:
  Forwarding() : Value('k', VF_DEFAULT | VF_ASSIGN_THROUGH) {}
  int setValue(Value* v, Interpreter*) override {
    received = v;
    return 1;
  }
  Value* received = nullptr;
};

Value* realToInt(Value* v, VType, Interpreter*) { return new IntValue(int32_t(realOf(v))); }
Value* logicalToNull(Value*, VType want, Interpreter*) { return new NULLValue(want); }

class Variables : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    addClass("integer", 'i');
    addClass("real", 'r');
  }
  GlobalVariableValue* global(char const* name, Value* v) {
    auto* g = new GlobalVariableValue(name, v);
    shell->rootList->Insert(g);
    return g;
  }
};

TEST_F(Variables, UntypedGlobalChangesClassChain) {
  GlobalVariableValue* a = global("a", new IntValue(1));
  GlobalVariableValue* x = global("x", new IntValue(2));
  EXPECT_EQ(in->currentObjects['i'], x);
  EXPECT_EQ(x->setValue(new RealValue(1.5), in), 1);
  EXPECT_EQ(x->value->type, 'r');
  EXPECT_EQ(in->currentObjects['r'], x);
  EXPECT_EQ(in->currentObjects['i'], a);  // x left the integer chain
  EXPECT_EQ(a->nextInstance, nullptr);
  // Same type again: x stays the current real object.
  EXPECT_EQ(x->setValue(new RealValue(2.5), in), 1);
  EXPECT_EQ(in->currentObjects['r'], x);
}

TEST_F(Variables, DeclaredTypeConverts) {
  RegisterConvertFunction('r', 'i', realToInt);
  RegisterConvertFunction('l', 'i', logicalToNull);
  GlobalVariableValue* x = global("x", new IntValue(1));
  x->declaredVType = 'i';
  x->flags &= ~uint32_t(VF_ANY_TYPE);

  EXPECT_EQ(x->setValue(new RealValue(7.9), in), 1);
  EXPECT_EQ(x->value->type, 'i');
  EXPECT_EQ(intOf(x->value), 7);

  // A conversion to a typed null fails and leaves the variable.
  Value* old = x->value;
  LogicalValue* truth = hold(new LogicalValue(1, 1));
  EXPECT_EQ(x->setValue(truth, in), 0);
  EXPECT_EQ(x->value, old);
  drop(truth);

  // A null and a value of the declared type are stored as they are.
  NULLValue* none = new NULLValue('i');
  EXPECT_EQ(x->setValue(none, in), 1);
  EXPECT_EQ(x->value, none);
  IntValue* five = new IntValue(5);
  EXPECT_EQ(x->setValue(five, in), 1);
  EXPECT_EQ(x->value, five);

  // With bit 4 (any type) nothing is converted.
  x->flags |= VF_ANY_TYPE;
  EXPECT_EQ(x->setValue(new RealValue(2.5), in), 1);
  EXPECT_EQ(x->value->type, 'r');
}

TEST_F(Variables, ForwardingValueTakesAssignmentsOfOtherTypes) {
  auto* link = new Forwarding();
  GlobalVariableValue* x = global("x", link);
  EXPECT_TRUE(x->flags & VF_ASSIGN_THROUGH);
  IntValue* five = hold(new IntValue(5));
  EXPECT_EQ(x->setValue(five, in), 1);
  EXPECT_EQ(x->value, link);
  EXPECT_EQ(link->received, five);
  drop(five);
}

TEST_F(Variables, AssigningTheHeldValueAgainKeepsIt) {
  IntValue* v = new IntValue(3);
  GlobalVariableValue* x = global("x", v);
  EXPECT_EQ(v->refcount, 1);
  EXPECT_EQ(x->setValue(v, in), 1);
  EXPECT_EQ(x->value, v);
  EXPECT_EQ(v->refcount, 1);
  EXPECT_EQ(intOf(x->value), 3);
}

TEST_F(Variables, CompoundAssignmentCopiesSharedValue) {
  IntValue* shared = new IntValue(10);
  GlobalVariableValue* a = global("a", shared);
  GlobalVariableValue* b = global("b", shared);
  EXPECT_EQ(shared->refcount, 2);
  IntValue one(1);
  Value* r = a->addAssign(&one, in);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(a->value, shared);
  EXPECT_EQ(intOf(a->value), 11);
  EXPECT_EQ(intOf(b->value), 10);
  EXPECT_EQ(shared->refcount, 1);

  // Shared in place (a value shared with a caller for a call): never
  // copied, the change is seen by all holders.
  IntValue* inPlace = new IntValue(20, VF_DEFAULT | VF_SHARED_IN_PLACE);
  GlobalVariableValue* c = global("c", inPlace);
  GlobalVariableValue* d = global("d", inPlace);
  inPlace->flags |= VF_SHARED_IN_PLACE | VF_PRIVATE_ASSIGN;
  c->addAssign(&one, in);
  EXPECT_EQ(c->value, inPlace);
  EXPECT_EQ(intOf(d->value), 21);

  // The mark a selection leaves on its base alone keeps no two holders
  // together: the one that changes the value copies it.
  IntValue* marked = new IntValue(30);
  GlobalVariableValue* e = global("e", marked);
  GlobalVariableValue* f = global("f", marked);
  marked->flags |= VF_SHARED_IN_PLACE;
  e->addAssign(&one, in);
  EXPECT_NE(e->value, marked);
  EXPECT_EQ(intOf(e->value), 31);
  EXPECT_EQ(intOf(f->value), 30);

  b->inc(in);
  EXPECT_EQ(intOf(b->value), 11);
}

TEST_F(Variables, HandlerKeysThroughIndexedAssignment) {
  GlobalVariableValue* x = global("x", new IntValue(1));
  Value* hook = new Value('f', VF_DEFAULT);
  // The string class is not part of this test: a bare string-typed value.
  struct Key : Value {
    KivString t;
    explicit Key(char const* s) : Value('s', VF_DEFAULT), t(s) {}
    KivString asString(char const*, char const*) override { return t; }
  } k("onChange");
  EXPECT_EQ(x->SetIndValue(&k, hook, in), 1);
  EXPECT_EQ(x->changeHandler, hook);
}

TEST_F(Variables, GlobalPacket) {
  GlobalVariableValue* x = global("x", new IntValue(5));
  ASSERT_EQ(x->get_packet_size(), 18);
  std::vector<char> packet(18);
  x->get_as_packet(packet.data());
  unsigned char const expect[18] = {'&', 0, 0, 0, 1, 0, 0, 0, 'x', 0, 'i', 0, 0, 0, 5, 0, 0, 0};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(static_cast<unsigned char>(packet[size_t(i)]), expect[i]) << i;
  // Read back: the name, then the held value's complete packet.
  GlobalVariableValue back(VF_DEFAULT);
  EXPECT_EQ(readClassPart(back, packet.data(), 18), 18);
  EXPECT_EQ(back.name, "x");
  ASSERT_NE(back.value, nullptr);
  EXPECT_EQ(back.value->type, 'i');
  EXPECT_EQ(intOf(back.value), 5);
  EXPECT_EQ(readClassPart(back, packet.data(), 17), 0);  // the held value cut short
  EXPECT_TRUE(x->showInList());
  x->setValue(in->voidValue, in);
  EXPECT_FALSE(x->showInList());
}

class Locals : public Variables {
 protected:
  void SetUp() override {
    Variables::SetUp();
    stack = new KivStack<Value*>(20);
    for (int i = 0; i < 20; ++i) stack->items[i] = nullptr;
    bases = new KivStack<int>(10);
    in->localStack = stack;
    in->frameBases = bases;
  }
  void TearDown() override {
    for (int i = 0; i < 20; ++i) releaseValue(stack->items[i]);
    in->localStack = nullptr;
    in->frameBases = nullptr;
    delete stack;
    delete bases;
    Variables::TearDown();
  }
  KivStack<Value*>* stack = nullptr;
  KivStack<int>* bases = nullptr;
};

TEST_F(Locals, SlotsOfCurrentAndEnclosingFrames) {
  bases->push(0);  // the enclosing function's frame
  stack->base = 5;
  LocalVariableValue current("c", 1, -1);
  LocalVariableValue outer("o", 1, 0);
  EXPECT_EQ(current.setValue(new IntValue(7), in), 1);
  EXPECT_EQ(outer.setValue(new IntValue(8), in), 1);
  EXPECT_EQ(intOf(stack->items[6]), 7);
  EXPECT_EQ(intOf(stack->items[1]), 8);
  EXPECT_EQ(intOf(current.getValue(in)), 7);
  EXPECT_EQ(current.asString(nullptr, nullptr), "7");

  LocalVariableValue tooDeep("d", 0, 3);
  EXPECT_EQ(tooDeep.getValue(in), nullptr);
  IntValue* one = hold(new IntValue(1));
  EXPECT_EQ(tooDeep.setValue(one, in), 0);
  drop(one);
}

TEST_F(Locals, AssignmentRules) {
  LocalVariableValue v("v", 0, -1);
  IntValue* held = new IntValue(1);
  EXPECT_EQ(v.setValue(held, in), 1);
  EXPECT_EQ(v.setValue(held, in), 1);  // the same value: nothing changes
  EXPECT_EQ(held->refcount, 1);

  // A parameter by reference keeps its marks on the new value.
  held->flags |= VF_PRIVATE_ASSIGN | VF_SHARED_IN_PLACE;
  IntValue* given = hold(new IntValue(2));
  EXPECT_EQ(v.setValue(given, in), 1);
  Value* now = v.getValue(in);
  EXPECT_NE(now, given);  // a private copy was asked for
  EXPECT_EQ(intOf(now), 2);
  EXPECT_TRUE(now->flags & VF_PRIVATE_ASSIGN);
  drop(given);

  // Packets carry the name and the slot.
  LocalVariableValue p("abc", 4, -1);
  ASSERT_EQ(p.get_packet_size(), 15);
  char packet[15];
  p.get_as_packet(packet);
  EXPECT_EQ(packet[0], '%');
  LocalVariableValue back("", 0, 2);
  EXPECT_EQ(readClassPart(back, packet, 15), 15);
  EXPECT_EQ(back.name, "abc");
  EXPECT_EQ(back.slot, 4);
  EXPECT_EQ(back.depth, 2);

  Value* copy = p.makeDeepCopy();
  EXPECT_EQ(static_cast<LocalVariableValue*>(copy)->slot, 4);
  delete copy;
}

TEST_F(Locals, LinkedLocalTakesTheSlotAndHandlersWhileItRuns) {
  GlobalVariableValue* warn = global("warn", new IntValue(1));
  Value* hook = new Value('f', VF_DEFAULT);
  warn->changeHandler = hook->incRef();
  int slot = shell->rootList->storeLink(warn);
  LocalVariableValue local("warn", 0, -1);
  local.linkIndex = slot;
  local.linked = warn;
  local.setLink(in);
  EXPECT_EQ(shell->rootList->linkAt(slot), &local);
  EXPECT_EQ(local.changeHandler, hook);
  EXPECT_EQ(hook->refcount, 2);
  local.restoreLink(in);
  EXPECT_EQ(shell->rootList->linkAt(slot), warn);
}

}  // namespace
