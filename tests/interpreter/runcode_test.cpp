// The main loop over hand-assembled code: operands, jumps, conditions,
// for-in loops, try blocks and cleanup, error actions with unwinding, and
// the built-in call step.
#include "tests/interpreter/interp_fixture.h"

#include <new>

namespace {

// The value of in->index after a return has ended the run, and of lastResult too if the run had a
// stop index. No stop index can lie beyond it.
const int NONE = INT_MAX;

}  // namespace

// Running no instructions at all counts as success, whether the code is empty or the start index
// is already at its end.
TEST_F(InterpreterTest, EmptyRunsAndEnd) {
  EXPECT_EQ(run(0), 1);
  EXPECT_EQ(lastResult, -1);
  op(OP_END);
  EXPECT_EQ(run(0), 1);
  EXPECT_EQ(in->index, -1);
  EXPECT_EQ(run(code->count), 1);
  EXPECT_EQ(lastResult, -1);
}

TEST_F(InterpreterTest, OperandsAndVariables) {
  GlobalVariableValue* g = global("g", new IntValue(42));
  pushInt(1);
  // BC_OPERAND pushes the variable itself, while BC_VALUE and BC_HELD push the value it holds.
  push(g, BC_OPERAND);
  push(g, BC_VALUE);
  push(g, BC_HELD);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 4);
  EXPECT_EQ(topInt(3), 1);
  EXPECT_EQ(top(2), g);
  EXPECT_EQ(top(1), g->value);
  EXPECT_EQ(top(0), g->value);
  // One reference is the variable's own and one belongs to each of the two stack entries.
  EXPECT_EQ(g->value->refcount, 3);
}

TEST_F(InterpreterTest, StackOperations) {
  pushInt(1);
  pushInt(2);
  // The stack goes from 1 2 to 2 1; the 3 is pushed and popped; the pipe takes the 1 away, 9 is
  // pushed, and the 1 comes back on top: 2 9 1.
  op(OP_SWAP);
  pushInt(3);
  op(OP_POP);
  op(OP_PIPEPUT);
  pushInt(9);
  op(OP_PIPEGET);
  op(OP_NOP);
  op(OP_NOPARG);
  op(OP_NOP102);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 3);
  EXPECT_EQ(topInt(0), 1);  // set aside by the pipe and taken back
  EXPECT_EQ(topInt(1), 9);
  EXPECT_EQ(topInt(2), 2);
}

// Each case: a value, a jump, then 1 pushed when the jump falls through and
// 2 pushed at its target.
TEST_F(InterpreterTest, JumpsTestTheirValue) {
  struct Case {
    char const* name;
    Value* value;
    OpCode jump;
    bool jumps;
    bool keepsValue;
  };
  // The short-circuit jumps leave their value on the stack whether they jump or not; the plain
  // jumps consume it. A string is converted for OP_JUMPTRUE but does not make OP_SHORTOR jump.
  Case const cases[] = {
      {"true int", new IntValue(3), OP_JUMPTRUE, true, false},
      {"zero int", new IntValue(0), OP_JUMPTRUE, false, false},
      {"false logical", new LogicalValue(0, 1), OP_JUMPFALSE, true, false},
      {"no logical form", new Value(VF_DEFAULT), OP_JUMPFALSE, true, false},
      {"no logical form", new Value(VF_DEFAULT), OP_JUMPTRUE, false, false},
      {"string converts", new TestText("x"), OP_JUMPTRUE, true, false},
      {"or on true", new IntValue(1), OP_SHORTOR, true, true},
      {"or on a string", new TestText("x"), OP_SHORTOR, false, true},
      {"and on zero", new LogicalValue(0, 1), OP_SHORTAND, true, true},
      {"and on true", new IntValue(5), OP_SHORTAND, false, true},
  };
  for (Case const& c : cases) {
    code->FreeAll();
    push(c.value);
    // Target 4 is the push of 2: the value is at 0, this jump at 1, the push of 1 at 2 and its end
    // at 3.
    op(c.jump, 4);
    pushInt(1);
    op(OP_END);
    pushInt(2);
    op(OP_END);
    EXPECT_EQ(run(), 1) << c.name;
    EXPECT_EQ(topInt(), c.jumps ? 2 : 1) << c.name;
    EXPECT_EQ(depth(), c.keepsValue ? 2 : 1) << c.name;
    in->unwindTo(0);
  }
}

TEST_F(InterpreterTest, ConditionsAndJumpTable) {
  struct Case {
    Value* a;
    Value* b;
    OpCode cond;
    bool expected;
  };
  Case const cases[] = {
      {new IntValue(1), new IntValue(2), OP_CONDLT, true},
      {new IntValue(2), new IntValue(2), OP_CONDEQ, true},
      {new IntValue(-1), new IntValue(2), OP_CONDGE, false},
      {new RealValue(2.5), new IntValue(2), OP_CONDGT, true},
      {new IntValue(2), new RealValue(2.0), OP_CONDLE, true},
  };
  for (Case const& c : cases) {
    code->FreeAll();
    push(c.a);
    push(c.b);
    op(c.cond);
    // The comparison leaves its answer in in->condition rather than on the stack, and this jump
    // reads it there. Index 6 is the push of 1.
    op(OP_JUMPCOND, 6);
    pushInt(0);
    op(OP_END);
    pushInt(1);
    op(OP_END);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(topInt(), c.expected ? 1 : 0);
    EXPECT_EQ(in->condition, c.expected);
    in->unwindTo(0);
  }

  // switch over 0..2 with a default
  KivJumpTable* table = new KivJumpTable();
  // Value 1 finds the entry that jumps to 3 and gives 11. Values -1 and 3 lie outside the table
  // and 2 meets a null entry, so all three take the default at 8 and give 99. The real 1.0 is not
  // looked up at all: it falls through to the push of 0.
  struct Row {
    Value* value;
    int expected;
  } const rows[] = {{new IntValue(1), 11},  {new IntValue(-1), 99}, {new IntValue(3), 99},
                    {new IntValue(2), 99},  {new RealValue(1.0), 0}};
  code->FreeAll();
  int jt = op(OP_JUMPTABLE, 8);
  pushInt(0);
  op(OP_END);
  pushInt(11);
  op(OP_END);
  op(OP_NOP);
  op(OP_NOP);
  op(OP_NOP);
  pushInt(99);
  op(OP_END);
  KivInstr* entry = new KivInstr(OP_JUMP, 3);
  entry->count = 1;
  table->insertAt(0, nullptr);
  table->insertAt(1, entry);
  table->insertAt(2, nullptr);
  at(jt)->operand.table = table;
  // Each row appends its own push and a jump back to the table, and its run starts there. The code
  // is not freed between rows, so the fixed targets 3 and 8 stay valid.
  int valueAt = code->count;
  for (Row const& r : rows) {
    push(r.value);
    op(OP_JUMP, jt);
    EXPECT_EQ(run(valueAt), 1);
    EXPECT_EQ(topInt(), r.expected);
    EXPECT_EQ(depth(), 2);  // the switch value stays
    in->unwindTo(0);
    valueAt = code->count;
  }
}

TEST_F(InterpreterTest, CaseComparison) {
  pushInt(4);
  pushInt(4);
  // Each OP_CASE replaces its label with the shared true or false value and leaves what lies
  // beneath. No jump consumes the first answer here, so the stack ends as 4, true, false.
  op(OP_CASE);
  pushInt(5);
  op(OP_CASE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 3);
  EXPECT_EQ(top(0), FalseLogicalValue);
  EXPECT_EQ(top(1), TrueLogicalValue);
  EXPECT_EQ(topInt(2), 4);
}

// for x in set: push x's value; the loop's cleanup pops the set.
TEST_F(InterpreterTest, ForInLoop) {
  GlobalVariableValue* x = global("x", new IntValue(0));
  // This set yields 5, 6 and 7, so three passes each leave one value and the depth ends at 3.
  TestSet* set = keep(new TestSet(5, 7));
  push(x);                       // 0
  push(set);                     // 1
  op(OP_FORIN, 8);               // 2
  push(x, BC_VALUE);             // 3
  // The index is popped again at once, so a pass adds nothing to the stack but x's value.
  op(OP_PUSHINDEX);              // 4
  op(OP_POP);                    // 5
  // OP_FORNEXT needs the loop variable on the stack again; while elements remain it goes back to
  // 3, the start of the body.
  push(x);                       // 6
  op(OP_FORNEXT, 3);             // 7
  op(OP_FOREND);                 // 8
  op(OP_ENDCLEANUP);             // 9
  op(OP_END);                    // 10
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 3);
  EXPECT_EQ(topInt(0), 7);
  EXPECT_EQ(topInt(2), 5);
  EXPECT_EQ(in->loopStack->count, 0);
  EXPECT_EQ(set->upLevels, 1);
  EXPECT_EQ(set->refcount, 2);  // the test and the code

  in->unwindTo(0);
  TestSet* empty = keep(new TestSet(1, 0));
  // The code holds its own reference to an operand, so the old set's is released and the new set
  // gets one in exchange.
  at(1)->operand.value->release();
  at(1)->operand.value = empty->incRef();
  code->changed(1);  // an instruction changed after its text ran
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 0);
  EXPECT_EQ(empty->upLevels, 0);  // nothing reached loopStack
}

TEST_F(InterpreterTest, ForInNeedsAVariable) {
  // The integer stands where OP_FORIN expects the loop variable.
  pushInt(1);
  push(new TestSet(1, 2));
  op(OP_FORIN, 3);
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> non-variable in 'for x in set' loop \n");
}

// ---- error actions

class ErrorActionTest : public InterpreterTest {
 protected:
  // A value pushed, then a failing operation (the pipe is empty).
  int failing() {
    // The 77 is there to be unwound: it is on the stack when the pipe operation fails.
    pushInt(77);
    // Returns the index of the failing instruction, not of the push before it, for use in the
    // target marks.
    return op(OP_PIPEGET);
  }
};

TEST_F(ErrorActionTest, NoneOutsideLoopsEndsTheRun) {
  setting("error.action", new IntValue(0));
  // This value was on the stack before the run began, so unwinding after the failure must stop
  // above it and remove the 77 alone.
  in->valueStack->push(in->smallInts[5]->incRef());  // below the run's entry
  failing();
  op(OP_END);
  int before = depth();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(in->index, -1);
  EXPECT_EQ(depth(), before);
  EXPECT_EQ(output(), " Error> pipe is empty \n");
}

TEST_F(ErrorActionTest, BreakContinuesAtTheLoopExit) {
  setting("error.action", new IntValue(1));
  int f = failing();
  pushInt(1);
  op(OP_END);
  int exit = pushInt(2);
  op(OP_END);
  // Both ends of a marked range belong to it; f, the last index here, is the instruction that
  // fails. The run goes on at exit with the 77 gone.
  mark(0, f, TARGET_BREAK, exit);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 2);
  EXPECT_FALSE(in->failed);
}

TEST_F(ErrorActionTest, ExitGoesToTheEndOfTheBody) {
  setting("error.action", new IntValue(2));
  int f = failing();
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(in->index, -1);
  // Without an exit target the failed run leaves -1 in in->index. With one it still returns 0, but
  // in->index holds the target, 7, although this code has no instruction there.
  code->setTarget(f, TARGET_EXIT, 7);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(in->index, 7);
  EXPECT_EQ(depth(), 0);
}

TEST_F(ErrorActionTest, QuitStopsEveryLaterRun) {
  setting("error.action", new TestText("quit"));
  failing();
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(in->aborted);
  int later = pushInt(3);
  op(OP_END);
  // Once aborted is set, a later run reports success but executes nothing, so the 3 never reaches
  // the stack.
  EXPECT_EQ(run(later), 1);
  EXPECT_EQ(depth(), 0);
}

TEST_F(ErrorActionTest, TryBlockTakesOver) {
  pushInt(1);               // 0: stays, pushed before the try
  op(OP_TRY);               // 1
  int f = failing();        // 2, 3
  op(OP_JUMP, 7);           // 4
  int handler = op(OP_ONERROR);  // 5
  pushInt(9);               // 6
  op(OP_END);               // 7
  // The range covers the failing operation at 3, which sends the run to the handler at 5.
  // Unwinding drops the 77 but keeps the 1, because holdSwitch marks it as held.
  mark(2, 4, TARGET_TRY, handler);
  code->holdSwitch(1, 7);   // the 1 is held there, as a switch holds its value
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 2);
  EXPECT_EQ(topInt(0), 9);
  EXPECT_EQ(topInt(1), 1);
  // The result names the onError block the run passed through, even though execution went on to
  // push the 9.
  EXPECT_EQ(lastResult, handler);
  EXPECT_FALSE(in->failed || in->inHandler);
  EXPECT_EQ(output(), "");  // collected for error.message, not written
  (void)f;
}

// A failure in two nested for-in loops inside a try block: the inner
// cleanup, the outer cleanup, then the onError block.
TEST_F(ErrorActionTest, CleanupOfNestedLoopsThenTry) {
  GlobalVariableValue* x = global("x", new IntValue(0));
  GlobalVariableValue* y = global("y", new IntValue(0));
  TestSet* outer = keep(new TestSet(1, 3));
  TestSet* inner = keep(new TestSet(1, 3));
  op(OP_TRY);                 // 0
  push(x);                    // 1
  push(outer);                // 2
  op(OP_FORIN, 12);           // 3
  push(y);                    // 4
  push(inner);                // 5
  op(OP_FORIN, 10);           // 6
  op(OP_PIPEGET);             // 7 fails
  push(y);                    // 8
  op(OP_FORNEXT, 7);          // 9
  op(OP_FOREND);              // 10 inner cleanup
  op(OP_ENDCLEANUP);          // 11
  op(OP_FOREND);              // 12 outer cleanup ...
  op(OP_ENDCLEANUP);          // 13
  op(OP_JUMP, 17);            // 14
  int handler = op(OP_ONERROR);  // 15
  pushInt(5);                 // 16
  op(OP_END);                 // 17
  // The failure at 7 lies in all three ranges and the innermost acts first, going to 10. The
  // OP_ENDCLEANUP at 11 is still inside 4 to 11, so the failure passes on to 12; the one at 13 is
  // inside the try range alone and leads to the handler at 15. No range covers its own cleanup,
  // which would otherwise be entered again.
  mark(1, 14, TARGET_TRY, handler);
  mark(4, 11, TARGET_CLEANUP, 12);
  mark(7, 9, TARGET_CLEANUP, 10);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(in->loopStack->count, 0);
  // A count of 1 for each set shows that its cleanup ran, and ran only once.
  EXPECT_EQ(outer->upLevels, 1);
  EXPECT_EQ(inner->upLevels, 1);
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 5);
}

// A try block inside a loop takes the failure directly.
TEST_F(ErrorActionTest, TryInsideALoop) {
  GlobalVariableValue* x = global("x", new IntValue(0));
  TestSet* set = keep(new TestSet(1, 2));
  push(x);                    // 0
  push(set);                  // 1
  op(OP_FORIN, 10);           // 2
  op(OP_TRY);                 // 3
  op(OP_PIPEGET);             // 4 fails
  op(OP_JUMP, 7);             // 5
  op(OP_ONERROR);             // 6
  pushInt(8);                 // 7
  push(x);                    // 8
  op(OP_FORNEXT, 3);          // 9
  op(OP_FOREND);              // 10
  op(OP_ENDCLEANUP);          // 11
  op(OP_END);                 // 12
  // The failure at 4 lies in this range and in the try range below. The try range is the inner one
  // and wins, so the loop is not cleaned up and goes on to its second pass.
  mark(3, 9, TARGET_CLEANUP, 10);
  mark(4, 5, TARGET_TRY, 6);
  EXPECT_EQ(run(), 1);
  // Both passes ran the handler; a failure unwinds to what is held, so
  // the 8 the first pass left is gone and the last pass's stays.
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topInt(0), 8);
  EXPECT_EQ(in->loopStack->count, 0);
}

// Without a try block the loop's cleanup runs, then error.action decides.
TEST_F(ErrorActionTest, CleanupThenSetting) {
  setting("error.action", new IntValue(0));
  GlobalVariableValue* x = global("x", new IntValue(0));
  TestSet* set = keep(new TestSet(1, 2));
  push(x);                    // 0
  push(set);                  // 1
  op(OP_FORIN, 6);            // 2
  op(OP_PIPEGET);             // 3 fails
  push(x);                    // 4
  op(OP_FORNEXT, 3);          // 5
  op(OP_FOREND);              // 6
  op(OP_ENDCLEANUP);          // 7
  op(OP_END);                 // 8
  // The cleanup at 6 and 7 lies outside every range, so when OP_ENDCLEANUP passes the failure on,
  // nothing is left to take it but error.action, and 0 ends the run.
  mark(3, 5, TARGET_CLEANUP, 6);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(in->index, -1);
  EXPECT_EQ(in->loopStack->count, 0);
  EXPECT_EQ(set->upLevels, 1);
}

// Illegal codes: DispatchTest.EveryOtherCodeIsIllegal.
TEST_F(ErrorActionTest, UnknownKind) {
  emit(new KivInstr(new IntValue(1), true));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> unknown instruction type '4' \n");
}

TEST_F(ErrorActionTest, EndIndexAndStop) {
  pushInt(1);
  op(OP_TRY);
  pushInt(2);
  op(OP_END);
  // The stop index is exclusive: the run halts before the push of 2, and the result is the stop
  // index itself.
  EXPECT_EQ(run(0, 2), 1);
  EXPECT_EQ(lastResult, 2);
  EXPECT_EQ(depth(), 1);
  in->unwindTo(0);
  code->FreeAll();
  // A stop is not a failure: the run returns 1, but aborted is set.
  op(OP_STOP);
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(in->aborted);
}

// A return ends the run where it stands: the value stays on the stack, the
// instructions after it do not run; with a stop index the result is the
// return's index (past any stop), else -1.
TEST_F(ErrorActionTest, ReturnEndsTheRun) {
  struct Case { OpCode opcode; int to; int result; };
  Case const cases[] = {{OP_RETURN, -1, -1}, {OP_RETURNVAL, -1, -1},
                        {OP_RETURN, 3, NONE}, {OP_RETURNVAL, 3, NONE}};
  for (Case const& c : cases) {
    // Labels a failure with both parameters in one number, the opcode times 100 plus the stop
    // index.
    SCOPED_TRACE(c.opcode * 100 + c.to);
    code->FreeAll();
    pushInt(7);
    op(c.opcode);
    pushInt(8);
    op(OP_END);
    EXPECT_EQ(run(0, c.to), 1);
    EXPECT_EQ(lastResult, c.result);
    // Unlike the result, the index is NONE in all four cases, with or without a stop index.
    EXPECT_EQ(in->index, NONE);
    EXPECT_FALSE(in->failed);
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topInt(), 7);
    EXPECT_EQ(output(), "");
    in->unwindTo(0);
  }
}

TEST_F(ErrorActionTest, RunawayScriptOverflowsTheStack) {
  // Each round pushes another 1 and nothing pops it, so the value stack fills up to its capacity.
  pushInt(1);
  op(OP_JUMP, 0);
  EXPECT_THROW(run(), EStackOverflow);
  EXPECT_EQ(depth(), in->valueStack->capacity);
  // The exception leaves the full stack as it was, so the test unwinds it. The run pointer, by
  // contrast, has already been reset.
  in->unwindTo(0);
  EXPECT_EQ(in->run, nullptr);
}

TEST_F(ErrorActionTest, ReturnWarnsAboutAMissingResult) {
  TestFunction* f = keep(new TestFunction("fun"));
  // The warning takes its name from the running function, so one has to be on runningStack.
  // Nothing was pushed as a result, yet the run still succeeds.
  in->runningStack->push(f);
  op(OP_RETURNVAL);
  EXPECT_EQ(run(0, 5), 1);
  EXPECT_EQ(lastResult, INT_MAX);
  EXPECT_EQ(output(), " Warning> function 'fun' returns unknown\n");
  in->runningStack->pop();
}

// ---- the built-in call step

class CallTest : public InterpreterTest {
 protected:
  // callee, marker, arguments (last first), the call, end.
  void call(Value* callee, std::vector<Value*> args, OpCode callOp = OP_CALL, uint16_t flags = 0) {
    push(callee);
    pushMarker();
    // Pushing from the last argument to the first leaves the first on top. The test comes before
    // the decrement, so the unsigned index is safe for an empty list; two arguments give 1, then
    // 0.
    for (size_t i = args.size(); i-- > 0;) push(args[i]);
    at(op(callOp))->flags = flags;
    op(OP_END);
  }
};

TEST_F(CallTest, ResultIsPushedAndArgumentsReleased) {
  TestFunction* f = keep(new TestFunction("f"));
  IntValue* a = keep(new IntValue(1000));
  // The result is ten times the argument count, so 20 shows that exactly the two arguments,
  // without the marker, were counted.
  f->body = [](int n, Value** args, Interpreter* in) { return in->intResult(n * 10); };
  call(f, {a, new TestText("b")});
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(f->seen.size(), 2u);
  EXPECT_EQ(f->seen[0], a);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 20);
  EXPECT_EQ(a->refcount, 2);  // the test and the code
  EXPECT_EQ(in->runningStack->count, 0);
}

// After a call the run goes on, stops at its end index, or ends when the
// callee aborted, as after any other completed step.
TEST_F(CallTest, RunAfterACallStopsAtItsEndOrAnAbort) {
  TestFunction* f = keep(new TestFunction("f"));
  f->body = [](int, Value**, Interpreter* in) { return in->intResult(7); };
  push(f);
  pushMarker();
  int callAt = op(OP_CALL);
  pushInt(5);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 2);
  in->unwindTo(0);
  // The call is at 2 and the stop index is 3, so the run ends right after the call, with its
  // result pushed but not the 5.
  EXPECT_EQ(run(0, callAt + 1), 1);
  EXPECT_EQ(lastResult, callAt + 1);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 7);
  in->unwindTo(0);
  // The abort takes effect after the call step is complete: the 8 is still pushed, and the 5 is
  // not.
  f->body = [](int, Value**, Interpreter* in) {
    in->aborted = true;
    return in->intResult(8);
  };
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topInt(), 8);
}

TEST_F(CallTest, ManyArguments) {
  TestFunction* f = keep(new TestFunction("many"));
  std::vector<Value*> args;
  for (int i = 0; i < 40; ++i) args.push_back(new IntValue(i));
  call(f, args);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(f->seen.size(), 40u);
  // The test keeps no reference to these arguments and seen adds none; they can be read after the
  // run because the code still holds them.
  EXPECT_EQ(static_cast<IntValue*>(f->seen[39])->value, 39);
  EXPECT_EQ(top(), in->voidValue);
}

TEST_F(CallTest, FailuresBecomeMessages) {
  setting("error.action", new IntValue(0));
  struct Case {
    char const* name;
    std::function<Value*(int, Value**, Interpreter*)> body;
    char const* expected;
  } const cases[] = {
      {"null result", [](int, Value**, Interpreter*) -> Value* { return nullptr; },
       " Error> error while running 'f(string(\"ab\"),integer(5))' \n"},
      {"run error", [](int, Value**, Interpreter*) -> Value* { throw ERunFunction(); },
       " Error> error while running 'f(string(\"ab\"),integer(5))' \n"},
      {"unknown", [](int, Value**, Interpreter*) -> Value* { throw EUnknownFunction(); },
       " Error> unknown function 'f()' \n"},
      {"assert", [](int, Value**, Interpreter*) -> Value* { throw EAssert(); },
       " Error> assertion failed \n"},
      {"memory", [](int, Value**, Interpreter*) -> Value* { throw EOutOfMemory(); },
       " Error> out of memory in 'f()' \n"},
      {"allocator", [](int, Value**, Interpreter*) -> Value* { throw std::bad_alloc(); },
       " Error> out of memory in 'f()' \n"},
  };
  TestFunction* f = keep(new TestFunction("f"));
  TestText* s = keep(new TestText("ab"));
  // The code is assembled once and run for every case; only the body changes. A null result and
  // ERunFunction give the same message with the arguments listed, and bad_alloc is reported like
  // EOutOfMemory.
  call(f, {s, new IntValue(5)});
  for (Case const& c : cases) {
    f->body = c.body;
    EXPECT_EQ(run(), 0) << c.name;
    EXPECT_EQ(output(), c.expected) << c.name;
    EXPECT_EQ(depth(), 0) << c.name;
    EXPECT_EQ(in->runningStack->count, 0) << c.name;
    // The stack's reference to the argument must be given back on every way out, leaving the
    // test's and the code's.
    EXPECT_EQ(s->refcount, 2) << c.name;
  }
}

TEST_F(CallTest, ShellCommandsPushNothing) {
  setting("error.action", new IntValue(0));
  // A callee of type '#' leaves no result on the stack, but a null result is still a failure. Its
  // message lists the arguments without parentheses.
  TestFunction* cmd = keep(new TestFunction("ls", '#'));
  call(cmd, {new IntValue(1)});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 0);
  cmd->body = [](int, Value**, Interpreter*) -> Value* { return nullptr; };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> error while running 'ls integer(1)' \n");
}

TEST_F(CallTest, VariableHoldingNullIsAnUnknownFunction) {
  setting("error.action", new IntValue(0));
  GlobalVariableValue* g = global("g", new NULLValue(0));
  // The variable itself is pushed as the callee, so the message can give its name, g, though its
  // value is null.
  call(g, {});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> unknown function 'g()' \n");
}

TEST_F(CallTest, CallInsideATryBlockMarksTheCallee) {
  TestFunction* f = keep(new TestFunction("f"));
  op(OP_TRY);
  call(f, {});
  int handler = op(OP_ONERROR);
  // The range 1 to 3 covers the callee, the marker and the call. The handler only serves as a
  // target, since the end at 4 comes before it.
  mark(1, 3, TARGET_TRY, handler);
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(f->seenTryFlag);
  // The flag is on the function only while the call lasts and must be cleared afterwards.
  EXPECT_EQ(f->flags & VF_IN_TRY, 0u);
}

TEST_F(CallTest, StackOverflowPassesThrough) {
  TestFunction* f = keep(new TestFunction("deep"));
  f->body = [](int, Value**, Interpreter*) -> Value* { throw EStackOverflow(); };
  IntValue* a = keep(new IntValue(1000));
  call(f, {a});
  // Unlike the exceptions in FailuresBecomeMessages, this one leaves the run instead of becoming a
  // message, but the arguments and the runningStack entry are still released on the way.
  EXPECT_THROW(run(), EStackOverflow);
  EXPECT_EQ(in->runningStack->count, 0);
  EXPECT_EQ(a->refcount, 2);
}

// Recursion through the call step ends with a stack overflow, never a crash.
TEST_F(CallTest, DeepRecursionEnds) {
  TestFunction* f = keep(new TestFunction("rec"));
  call(f, {});
  // The body runs the same code again from index 0, which calls the body again. Nothing in the
  // script ends this, so the overflow exception has to.
  f->body = [](int, Value**, Interpreter* in) -> Value* {
    int r;
    in->runSubCode(0, -1, r);
    return in->voidValue;
  };
  EXPECT_THROW(run(), EStackOverflow);
  // What the overflow leaves on runningStack is not checked; the test sets the count to 0 itself.
  in->runningStack->count = 0;
}
