#include <gtest/gtest.h>

#include "interpreter/interpreter.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"

TEST(InterpreterMemory, FreshInterpreter) {
  Interpreter in;
  for (int k = 0; k < Interpreter::SMALL_INTS; ++k) {
    ASSERT_EQ(in.smallInts[k]->value, k);
    ASSERT_EQ(in.smallInts[k]->refcount, 1);
  }
  for (int c = 0; c < MAX_CLASSES; ++c) ASSERT_EQ(in.currentObjects[c], nullptr);
  EXPECT_EQ(in.voidValue->type, 0);
  EXPECT_EQ(in.voidValue->flags, 13u);
  EXPECT_EQ(static_cast<NULLValue*>(in.nullValue)->wanted, 0);
  EXPECT_EQ(in.localDepth(), 0);
}

TEST(InterpreterMemory, FastBlocksGoBackToTheirOwnPool) {
  Interpreter a, b;
  void* pa = a.allocFast(Interpreter::FAST_INT, 24);
  void* pb = b.allocFast(Interpreter::FAST_INT, 24);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pa) % alignof(std::max_align_t), 0u);
  Interpreter::freeFast(pa, Interpreter::FAST_INT);
  Interpreter::freeFast(pb, Interpreter::FAST_INT);
  EXPECT_EQ(a.allocFast(Interpreter::FAST_INT, 24), pa);
  EXPECT_EQ(b.allocFast(Interpreter::FAST_INT, 24), pb);
  // A pool serves the size it was made for, never a larger one.
  EXPECT_EQ(a.allocFast(Interpreter::FAST_INT, 64), nullptr);
  Interpreter::freeFast(pa, Interpreter::FAST_INT);
  Interpreter::freeFast(pb, Interpreter::FAST_INT);
  Interpreter::freeFast(nullptr, Interpreter::FAST_INT);
}

TEST(InterpreterMemory, LocalDepthFollowsTheStack) {
  KivStack<Value*> locals(4);
  Interpreter in(nullptr, &locals);
  locals.push(nullptr);
  locals.push(nullptr);
  EXPECT_EQ(in.localDepth(), 2);
  locals.pop();
  EXPECT_EQ(in.localDepth(), 1);
}
