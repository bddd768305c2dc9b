// Script functions: argument binding, frames, write-back, closures, packets.
// The bodies are stand-ins run by a test harness in place of the main loop.
#include "function_fixture.h"

#include <functional>

#include "values/nullvalues.h"

namespace {

// Checks what running a script function does around its body: binding arguments, pushing and
// removing the frame, writing references back and building closures. A test stores a C++ lambda in
// the single static slot returned here. SetUp installs runTestBody as the body runner, which
// passes each call on to that lambda. The slot is shared by all functions, so a lambda that may
// serve several must compare the function it is given. Tests read the local stack's depth before
// and after a call to see that no frame stays behind.
std::function<Value*(Interpreter*, UserFunctionValue*, bool&)>& body() {
  static std::function<Value*(Interpreter*, UserFunctionValue*, bool&)> b;
  return b;
}

// Clears the flag first, so a call fails only if the lambda sets it. A null result with the flag
// clear is a normal return without a value, and so is a call with no lambda stored.
Value* runTestBody(Interpreter* in, UserFunctionValue* f, bool& failed) {
  failed = false;
  return body() ? body()(in, f, failed) : nullptr;
}

class UserFunctionTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    // The stacks are made only if the base fixture left them out. A non-null locals or bases then
    // marks a stack that this fixture owns and must delete.
    if (!in->localStack) {
      locals = new KivStack<Value*>(4);
      in->localStack = locals;
    }
    if (!in->frameBases) {
      bases = new KivStack<int>(10);
      in->frameBases = bases;
    }
    UserFunctionValue::bodyRunner = runTestBody;
    body() = nullptr;
  }
  void TearDown() override {
    // The slot is static and outlives the test, while the lambdas capture the test's local
    // variables by reference.
    body() = nullptr;
    UserFunctionValue::bodyRunner = nullptr;
    // The interpreter's pointers are cleared before the stacks are deleted, and only where this
    // fixture set them, so none is left dangling.
    if (locals) in->localStack = nullptr;
    if (bases) in->frameBases = nullptr;
    delete locals;
    delete bases;
    FunctionTest::TearDown();
  }

  // A function with a body and the given parameters ("name" or "&name" by reference).
  UserFunctionValue* userFunction(char const* name, std::vector<std::string> names,
                                  std::vector<VType> types = {}) {
    // Each function made here starts at 10, which the equality check in the last test relies on.
    auto* f = new UserFunctionValue(10, name);
    held(f);
    f->bodyEnd = 20;
    for (size_t k = 0; k < names.size(); ++k) {
      bool ref = names[k][0] == '&';
      std::string n = ref ? names[k].substr(1) : names[k];
      // The parameter's place in the list is its slot in the frame. The -1 marks a variable of the
      // function's own frame, unlike the 0 used in the closure test.
      auto* v = new LocalVariableValue(n.c_str(), int(k), -1);
      // The types list may be shorter than the names; parameters past its end get type 0 and
      // accept any value.
      EXPECT_TRUE(f->addParam(n.c_str(), v, ref ? PARAM_BYREF : 0, k < types.size() ? types[k] : 0));
    }
    return f;
  }

  // Holds a reference to each argument for the length of the call. The array has 30 slots, so a
  // test must not pass more. The caller owns the result, which is null when the call fails.
  Value* call(Value* f, std::vector<Value*> args) {
    Value* argv[30] = {};
    for (size_t k = 0; k < args.size(); ++k) argv[k] = args[k]->incRef();
    Value* r = f->run(int(args.size()), argv, in);
    for (size_t k = 0; k < args.size(); ++k) argv[k]->release();
    return r;
  }

  KivStack<Value*>* locals = nullptr;
  KivStack<int>* bases = nullptr;
};

TEST_F(UserFunctionTest, BindsArgumentsInANewFrameAndRemovesIt) {
  UserFunctionValue* f = userFunction("add", {"a", "b"});
  // Slot 2 follows the two parameters in slots 0 and 1.
  auto* tmp = new LocalVariableValue("t", 2, -1);
  f->addLocal("t", tmp, 1);
  int depth = in->localStack->count;
  body() = [&](Interpreter* i, UserFunctionValue* fn, bool&) -> Value* {
    Value* a = fn->getLocalValue("a", i, false);
    Value* b = fn->getLocalValue("b", i, false);
    // With false the lookup gives the variable's value, here void because nothing was assigned;
    // with true it gives the variable itself.
    EXPECT_EQ(fn->getLocalValue("t", i, false), i->voidValue);
    EXPECT_EQ(fn->getLocalValue("t", i, true), tmp);
    // The body hands over a reference, which the test releases through the result of run.
    return (new IntValue(static_cast<IntValue*>(a)->value + static_cast<IntValue*>(b)->value))
        ->incRef();
  };
  Value* r = call(f, {i(2), i(3)});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(intOf(r), 5);
  r->release();
  EXPECT_EQ(in->localStack->count, depth);

  // A missing trailing argument is the void value.
  body() = [&](Interpreter* i, UserFunctionValue* fn, bool&) -> Value* {
    EXPECT_EQ(fn->getLocalValue("b", i, false), i->voidValue);
    return nullptr;
  };
  r = call(f, {i(2)});
  // The body returned null without setting the failure flag, so run gives a value of type 0
  // instead of null.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, 0);
  r->release();
}

// The messages go through the interpreter's error writer and its template.
TEST_F(UserFunctionTest, ArgumentErrors) {
  UserFunctionValue* f = userFunction("two", {"a", "b"});
  int depth = in->localStack->count;
  struct Case {
    std::vector<Value*> args;
    char const* message;
  } const cases[] = {
      {{i(1), i(2), i(3)}, "wrong arguments in 'two()'"},
      {{in->voidValue}, "mandatory argument 'a' is missed in function 'two()' call"},
  };
  // A void value passed for the first parameter counts as missing, although the test above may
  // leave out the trailing b.
  for (auto const& c : cases) {
    EXPECT_EQ(call(f, c.args), nullptr);
    EXPECT_NE(output().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(in->localStack->count, depth);
  }
  UserFunctionValue* typed = userFunction("typed", {"n"}, {'i'});
  EXPECT_EQ(call(typed, {s("x")}), nullptr);
  EXPECT_NE(output().find("wrong argument 'n' type ['string' vs 'integer'] in function 'typed()' call"),
            std::string::npos);
  EXPECT_EQ(in->localStack->count, depth);

  // Setting a null value takes the body away. The call without arguments then reports the missing
  // body, not the missing a.
  f->setValue(held(new NULLValue()), in);
  EXPECT_EQ(call(f, {}), nullptr);
  EXPECT_NE(output().find("function 'two' has no body"), std::string::npos);
}

TEST_F(UserFunctionTest, ByReferenceParameterWritesBack) {
  UserFunctionValue* f = userFunction("set", {"&x", "y"});
  GlobalVariableValue* x = global("x", 1);
  GlobalVariableValue* y = global("y", 1);
  body() = [&](Interpreter* i, UserFunctionValue* fn, bool&) -> Value* {
    fn->getVar("x", 0)->setValue(new IntValue(42), i);
    fn->getVar("y", 0)->setValue(new IntValue(43), i);
    return nullptr;
  };
  // The variables themselves are passed, not their values. Only x is declared by reference, so 42
  // reaches the global, while the 43 stays in the frame.
  Value* r = call(f, {x, y});
  ASSERT_NE(r, nullptr);
  r->release();
  EXPECT_EQ(intOf(x->value), 42);
  EXPECT_EQ(intOf(y->value), 1);  // by value
}

TEST_F(UserFunctionTest, FailingBodyGivesNullAndRemovesFrame) {
  UserFunctionValue* f = userFunction("bad", {"a"});
  int depth = in->localStack->count;
  body() = [](Interpreter*, UserFunctionValue*, bool& failed) -> Value* {
    // The flag alone separates this from a body that returns nothing: both return null, but here
    // run returns null too.
    failed = true;
    return nullptr;
  };
  EXPECT_EQ(call(f, {i(1)}), nullptr);
  EXPECT_EQ(in->localStack->count, depth);
}

TEST_F(UserFunctionTest, ReturnedNestedFunctionBecomesAClosure) {
  UserFunctionValue* outer = userFunction("outer", {"a"});
  auto* inner = new UserFunctionValue(30, "inner");
  held(inner);
  inner->bodyEnd = 40;
  inner->setParent(outer);
  EXPECT_EQ(outer->getChild("inner"), inner);
  EXPECT_EQ(std::string(inner->full_name().c_str()), "outer&inner");
  body() = [&](Interpreter*, UserFunctionValue* fn, bool&) -> Value* {
    if (fn == outer) return inner->incRef();
    return nullptr;
  };
  Value* closure = call(outer, {i(7)});
  ASSERT_NE(closure, nullptr);
  // Returning a nested function gives a new function object. It has no parent and carries outer's
  // a, the 7, which would otherwise go with outer's frame.
  ASSERT_NE(closure, inner);
  auto* c = static_cast<UserFunctionValue*>(closure);
  EXPECT_EQ(c->parent, nullptr);
  ASSERT_EQ(c->captured.size(), 1u);
  EXPECT_EQ(intOf(c->captured[0]), 7);
  // Calling the closure reaches the captured value one frame up.
  auto* up = new LocalVariableValue("a", 0, 0);
  held(up);
  body() = [&](Interpreter* i, UserFunctionValue*, bool&) -> Value* {
    return up->getValue(i)->incRef();
  };
  Value* r = call(closure, {});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(intOf(r), 7);
  r->release();
  closure->release();
}

TEST_F(UserFunctionTest, ValueBehaviourAndPacket) {
  UserFunctionValue* f = userFunction("f", {"a"});
  f->source = " f(a) return a endfunction";
  // The source has 26 characters, so the packet is 48 bytes. The length word at 4 holds 35,
  // covering the bytes from 8 up to 43: "function", the source and one more byte. The word at 43
  // follows, and the closing 'f' is byte 47.
  EXPECT_EQ(f->get_packet_size(), f->source.length() + 22);
  std::vector<char> packet(size_t(f->get_packet_size()));
  f->get_as_packet(packet.data());
  EXPECT_EQ(packet[0], 'f');
  EXPECT_EQ(getLE32(packet.data() + 4), uint32_t(f->source.length() + 9));
  EXPECT_EQ(std::string(packet.data() + 8, 8), "function");
  EXPECT_EQ(getLE32(packet.data() + 17 + f->source.length()), 1u);
  EXPECT_EQ(packet.back(), 'f');

  UserFunctionValue* g = userFunction("g", {});
  EXPECT_EQ(f->eq(g), sharedLogical(true));  // same body start
  Value* copy = held(f->MakeCopy());
  EXPECT_EQ(static_cast<UserFunctionValue*>(copy)->params.size(), 1u);
  // Parameters count from one here too, with -1 for an unknown name.
  EXPECT_EQ(f->name2index("a", 0), 1);
  EXPECT_EQ(f->name2index("zz", 0), -1);
  EXPECT_EQ(f->asLogicalValue(in), sharedLogical(true));
  // Without its body the function turns from true to false as a logical and equals a null value.
  EXPECT_TRUE(f->setValue(held(new NULLValue()), in));
  EXPECT_EQ(f->asLogicalValue(in), sharedLogical(false));
  EXPECT_EQ(f->eq(held(new NULLValue())), sharedLogical(true));
  EXPECT_FALSE(f->addParam("a", nullptr, 0, 0));
}

}  // namespace
