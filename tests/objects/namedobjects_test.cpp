// Named objects: change hooks, handler attributes, order by name, packets.
#include <vector>

#include "registry_fixture.h"
#include "values/nullvalues.h"
#include "values/operators.h"

namespace {

// A callable that records its arguments and answers a chosen value.
class Hook : public Value {
 public:
  // The answer is kept as a plain pointer with no reference taken, so it must stay alive as long
  // as the hook can be called. A null answer makes run return null.
  explicit Hook(Value* answer) : Value('f', VF_DEFAULT), answer(answer) {}
  Value* run(int argc, Value** argv, Interpreter*) override {
    calls++;
    // Only the pointers are kept. The tests compare them for identity and need not follow them
    // after the call.
    args.assign(argv, argv + argc);
    // Copies the number during the call, so the compound test can check it without following a
    // pointer in args later. The cast is unchecked: a second argument must be an IntValue or null.
    if (argc > 1 && argv[1]) seen = static_cast<IntValue*>(argv[1])->value;
    // Like every callable, hands one reference to its answer to the caller.
    return answer ? answer->incRef() : nullptr;
  }
  Value* answer;
  int calls = 0;
  int seen = 0;
  std::vector<Value*> args;
};

using NamedObjects = RegistryTest;

TEST_F(NamedObjects, OnlyTheSharedFalseRefusesAChange) {
  GlobalVariableValue* x = global("x", 10);
  IntValue three(3);
  EXPECT_EQ(x->OnChange(&three, nullptr), 1);  // no handler

  // The integer 0 separates falseness from identity: it is zero, but it is not the shared false
  // object, so the change still goes through.
  Value* answers[] = {nullptr, TrueLogicalValue, new IntValue(0), FalseLogicalValue};
  int const expect[] = {1, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    auto* hook = new Hook(answers[i]);
    TestText key("onChange");
    ASSERT_EQ(x->setIndValue(&key, hook, in), 1);
    EXPECT_EQ(x->OnChange(&three, nullptr), expect[i]) << i;
    // Each round installs a fresh hook in place of the previous one, so its count starts at 0 and
    // one change must bring it to exactly 1.
    EXPECT_EQ(hook->calls, 1);
    ASSERT_EQ(hook->args.size(), 2u);
    EXPECT_EQ(hook->args[0], x);
    EXPECT_EQ(hook->args[1], &three);
  }
  // A null new value without an operator asks nobody.
  auto* hook = static_cast<Hook*>(x->changeHandler);
  // The hook left from the last round answers false. Had it been asked, the result would be 0 and
  // its count 2.
  EXPECT_EQ(x->OnChange(nullptr, nullptr), 1);
  EXPECT_EQ(hook->calls, 1);
}

TEST_F(NamedObjects, CompoundChangeAsksWithTheWouldBeValue) {
  GlobalVariableValue* x = global("x", 10);
  auto* hook = new Hook(nullptr);
  TestText key("onChange");
  x->setIndValue(&key, hook, in);
  IntValue three(3);
  // The operator travels as an untyped function pointer. It is applied to the current 10 and the
  // operand 3 before the hook is asked, so the hook sees 13 and not 3.
  EXPECT_EQ(x->OnChange(&three, reinterpret_cast<void*>(&add)), 1);
  EXPECT_EQ(hook->seen, 13);
  EXPECT_EQ(intOf(x->value), 10);  // the object itself is unchanged
}

TEST_F(NamedObjects, ItemChangeGetsObjectValueAndIndex) {
  GlobalVariableValue* x = global("x", 10);
  auto* hook = new Hook(FalseLogicalValue);
  TestText key("onItemChange");
  x->setIndValue(&key, hook, in);
  IntValue index(2), item(7);
  // The call takes the index before the item, but the hook receives the object, then the item,
  // then the index.
  EXPECT_EQ(x->OnItemChange(&index, &item, nullptr), 0);
  ASSERT_EQ(hook->args.size(), 3u);
  EXPECT_EQ(hook->args[0], x);
  EXPECT_EQ(hook->args[1], &item);
  EXPECT_EQ(hook->args[2], &index);
  // The attached hook would refuse with false, so an answer of 1 shows that deletion does not ask
  // the item handler.
  EXPECT_EQ(x->OnDelete(), 1);
}

TEST_F(NamedObjects, HandlerAttributes) {
  // A variable's At goes to its value; any other named object answers itself.
  auto* x = new AliasValue(KivString("x"), KivString("t"));
  root->Insert(x);
  auto* first = new Hook(nullptr);
  // This extra reference keeps the hook alive after it is replaced, so its count can still be
  // read: 2 once attached, 3 while At's result is held, 1 after the replacement.
  first->incRef();
  TestText key("onChange");
  EXPECT_EQ(x->setIndValue(&key, first, in), 1);
  EXPECT_EQ(first->refcount, 2);
  Value* got = x->At(&key, in);
  EXPECT_EQ(got, first);
  EXPECT_EQ(first->refcount, 3);
  got->release();
  auto* second = new Hook(nullptr);
  x->setIndValue(&key, second, in);
  EXPECT_EQ(first->refcount, 1);  // the first handler was released
  first->release();

  // Attribute names must match exactly. A different case, a trailing space or an unknown name is
  // refused with 0 on writing and gives null on reading.
  for (char const* wrong : {"onchange", "onChange ", "OnItemChange", "", "header"}) {
    TestText k(wrong);
    EXPECT_EQ(x->setIndValue(&k, second, in), 0) << wrong;
    EXPECT_EQ(x->At(&k, in), nullptr) << wrong;
  }
  IntValue notText(1);
  EXPECT_EQ(x->At(&notText, in), nullptr);
  TestText item("onItemChange");
  EXPECT_EQ(x->At(&item, in), nullptr);  // nothing attached there
}

TEST_F(NamedObjects, OrderByName) {
  // In each pair a sorts before b. Bytes compare as signed characters: 0xE9 counts as -23 and
  // comes before 'a', which is 97. The end of a name still comes before any further byte, so "a"
  // precedes "a\xE9".
  struct Case {
    char const* a;
    char const* b;
  } const smaller[] = {{"Zed", "abc"}, {"ab", "abc"}, {"\xE9t\xE9", "abc"}, {"a", "a\xE9"}, {"", "a"}};
  for (auto const& c : smaller) {
    AliasValue a(KivString(c.a), KivString("")), b(KivString(c.b), KivString(""));
    EXPECT_EQ(a.ls(&b), TrueLogicalValue) << c.a << " < " << c.b;
    EXPECT_EQ(a.gt(&b), FalseLogicalValue) << c.a << " < " << c.b;
    EXPECT_EQ(b.gt(&a), TrueLogicalValue) << c.a << " < " << c.b;
    EXPECT_EQ(a.eq(&b), FalseLogicalValue);
  }
  // The texts differ while the names agree, so equality here rests on the name alone.
  AliasValue x(KivString("same"), KivString("1")), y(KivString("same"), KivString("2"));
  EXPECT_EQ(x.eq(&y), TrueLogicalValue);
  EXPECT_EQ(x.ls(&y), FalseLogicalValue);

  // Against other values: no equality answer; order by type weight.
  IntValue n(1);
  EXPECT_EQ(x.eq(&n), nullptr);
  EXPECT_EQ(x.ls(&n), FalseLogicalValue);
  EXPECT_EQ(x.gt(&n), TrueLogicalValue);
  Value untyped(VF_DEFAULT);
  EXPECT_EQ(x.ls(&untyped), nullptr);
}

TEST_F(NamedObjects, PacketCarriesTheName) {
  AliasValue a(KivString("name"), KivString("text"));
  // Eight header bytes and the four of "name", without a terminator. The alias text is not part of
  // the packet.
  ASSERT_EQ(a.get_packet_size(), 12);
  char packet[12];
  a.get_as_packet(packet);
  EXPECT_EQ(packet[0], 'G');
  EXPECT_EQ(packet[4], 4);
  EXPECT_EQ(std::string(packet + 8, 4), "name");
  // Starts with type 0, so the 'G' checked below can only come from the packet.
  KivObjectValue back(KivString(""), 0);
  EXPECT_EQ(readPart(back, packet, 12), 12);
  EXPECT_EQ(back.name, "name");
  EXPECT_EQ(back.type, 'G');

  KivObjectValue empty(KivString(""), 'w');
  EXPECT_EQ(empty.get_packet_size(), 8);
}

TEST_F(NamedObjects, CopiesAreTheObjectItself) {
  GlobalVariableValue* x = global("x", 1);
  int before = x->refcount;
  // The same pointer comes back with one reference more, which the release below gives up again.
  EXPECT_EQ(x->makeCopy(), x);
  EXPECT_EQ(x->refcount, before + 1);
  x->release();
  EXPECT_EQ(x->asString(nullptr, nullptr), "1");
  AliasValue a(KivString("al"), KivString("t"));
  // The qualified call bypasses any override in AliasValue: the base class answers with the name
  // "al", not the text "t".
  EXPECT_EQ(static_cast<KivObjectValue&>(a).KivObjectValue::asString(nullptr, nullptr), "al");
  EXPECT_EQ(a.headerAt(&a), nullptr);
}

}  // namespace
