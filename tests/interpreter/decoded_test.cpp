// The loop over the decoded records of the code: a comparison joined with
// the conditional jump after it, jumps into such a pair, code that changes
// between runs, and the position the interpreter shows when a step throws.
#include "tests/interpreter/interp_fixture.h"

#include "arrays/iarrayvalues.h"

// A jump straight to the conditional jump of a comparison-and-jump pair
// tests the condition as it stands, not the pair's comparison; the pair
// itself jumps on its own comparison.
TEST_F(InterpreterTest, JumpIntoAComparisonAndItsJump) {
  struct Case {
    int first, second;  // the comparison before the jump into the pair
    OpCode jump;        // the pair's jump
    int expected;       // 1: fell through, 2: jumped
  };
  Case const cases[] = {
      {5, 3, OP_JUMPCOND, 1},  // 5 < 3 is false: no jump
      {1, 3, OP_JUMPCOND, 2},
      {5, 3, OP_JUMPNCOND, 2},
      {1, 3, OP_JUMPNCOND, 1},
  };
  for (Case const& c : cases) {
    code->FreeAll();
    pushInt(c.first);   // 0
    pushInt(c.second);  // 1
    op(OP_CONDLT);      // 2
    op(OP_JUMP, 7);     // 3: into the pair below
    pushInt(7);         // 4: the pair's operands
    pushInt(9);         // 5
    op(OP_CONDGT);      // 6: jumped over
    op(c.jump, 10);     // 7
    pushInt(1);         // 8
    op(OP_END);         // 9
    pushInt(2);         // 10
    op(OP_END);         // 11
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(depth(), 1) << c.first << " " << opCodeName(c.jump);
    EXPECT_EQ(topInt(), c.expected) << c.first << " " << opCodeName(c.jump);
    in->unwindTo(0);

    // Run from the pair: 7 > 9 is false.
    EXPECT_EQ(run(4), 1);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topInt(), c.jump == OP_JUMPCOND ? 1 : 2);
    EXPECT_FALSE(in->condition);
    in->unwindTo(0);
  }
}

// Pushes joined with the operator, comparison or increment after them:
// entered at their first record they run as one step, entered further on
// each record runs as it stands.
TEST_F(InterpreterTest, JumpsIntoJoinedPushes) {
  GlobalVariableValue* g = global("g", new IntValue(1000));
  struct Case {
    int entry;     // where the jump at 2 goes
    int expected;  // top of the stack at the end
  };
  Case const cases[] = {
      {3, 1000 - 7},  // g - 7 as one step
      {4, 2 - 7},     // 7 joined with the subtraction
      {5, 40 - 2},    // the subtraction alone
  };
  for (Case const& c : cases) {
    code->FreeAll();
    pushInt(40);          // 0
    pushInt(2);           // 1
    op(OP_JUMP, c.entry); // 2
    push(g, BC_VALUE);    // 3
    pushInt(7);           // 4
    op(OP_SUB);           // 5
    op(OP_END);           // 6
    EXPECT_EQ(run(), 1) << c.entry;
    ASSERT_GE(depth(), 1) << c.entry;
    EXPECT_EQ(topInt(), c.expected) << c.entry;
    in->unwindTo(0);
  }
}

// Code appended after a run, and an instruction changed after its text ran
// and announced, run as they now stand.
TEST_F(InterpreterTest, CodeChangedBetweenRuns) {
  GlobalVariableValue* g = global("g", new IntValue(10));
  push(g, BC_VALUE);  // 0
  push(g);            // 1
  op(OP_INC);         // 2: g + 1, its old value stays pushed
  op(OP_JUMP, 4);     // 3
  int end = op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 10);
  in->unwindTo(0);

  int next = pushInt(5);  // 5
  push(g, BC_VALUE);      // 6
  op(OP_ADD);             // 7
  op(OP_END);             // 8
  at(3)->arg = next;
  code->changed(3);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(topInt(0), 5 + 12);
  EXPECT_EQ(topInt(1), 11);
  in->unwindTo(0);

  // Code taken away and put back differently at the same places.
  while (code->count > next) {
    KivInstr* last = at(code->count - 1);
    code->Delete(code->count - 1);
    releaseInstr(last);
  }
  pushInt(100);  // 5
  op(OP_JUMP, end);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(topInt(0), 100);
  EXPECT_EQ(topInt(1), 12);
}

// An exception out of a fast step leaves `index` and `ip` at the step that
// threw, as the run routine's report reads them.
TEST_F(InterpreterTest, OverflowOfAFastPushShowsItsInstruction) {
  GlobalVariableValue* g = global("g", new IntValue(3));
  int first = push(g, BC_VALUE);
  push(g);
  op(OP_JUMP, first);
  EXPECT_THROW(run(), EStackOverflow);
  EXPECT_EQ(depth(), in->valueStack->capacity);
  int expected = in->valueStack->capacity % 2 ? 1 : 0;  // pushes alternate
  EXPECT_EQ(in->index, expected);
  EXPECT_EQ(in->currentInstr(), at(expected));
  in->unwindTo(0);
}

// `a[i] += v` on an integer array: in place while the sum stays a 32-bit
// integer; the general route (a big integer, a null item, a shared array)
// otherwise.
TEST_F(InterpreterTest, ElementCompoundOnIntegerArrays) {
  int items[] = {1, 2147483647, 5};
  auto* a = new IarrayValue(items, 3);
  GlobalVariableValue* g = global("a", a);
  struct Case {
    int index, add;
    OpCode op;
    int expected;
    bool ok;
  };
  Case const cases[] = {
      {1, 41, OP_ADDEQIX, 42, true},
      {3, 7, OP_SUBEQIX, -2, true},
      {3, -3, OP_MULEQIX, 6, true},
      {2, 1, OP_ADDEQIX, 2147483647, false},  // a big sum has no place in the array
      {2, -2, OP_MULEQIX, 2147483647, false},
  };
  for (Case const& c : cases) {
    code->FreeAll();
    push(g);
    pushInt(c.index);
    pushInt(c.add);
    op(c.op);
    op(OP_END);
    std::string said;
    EXPECT_EQ(run(), c.ok ? 1 : 0) << (said = output());
    if (!c.ok) {
      EXPECT_NE((said + output()).find("integer overflow"), std::string::npos);
    }
    EXPECT_EQ(a->item(c.index - 1), c.expected) << opCodeName(c.op) << " " << c.index;
  }
}
