// The interpreter object: stacks, small integers, the buffer arena, the
// message writer with its template, notices and the texts of values.
#include "tests/interpreter/interp_fixture.h"

#include <cstdint>

// Calls the interpreter and its message functions directly instead of running assembled code; the
// instructions that appear only give messages a place. Many tests provoke a message and compare
// the captured text whole, so earlier output has to be drained before the next check. Settings
// stay in force until the session goes, which makes the order of steps inside a test matter. The
// other tests cover the starting state, the buffer arena and the restoring of a variable.
TEST_F(InterpreterTest, FreshInterpreter) {
  EXPECT_EQ(in->index, 0);
  EXPECT_EQ(in->ip, nullptr);
  EXPECT_FALSE(in->failed || in->inHandler || in->aborted || in->stepping || in->silent);
  for (int k = 0; k < Interpreter::SMALL_INTS; ++k) {
    ASSERT_EQ(in->smallInts[k]->value, k);
    ASSERT_EQ(in->smallInts[k]->refcount, 1);
  }
  EXPECT_EQ(in->valueStack->capacity, 1000);
  EXPECT_EQ(in->localStack->capacity, 2000);
  EXPECT_EQ(in->loopStack->capacity, 50);
  EXPECT_EQ(in->runningStack->capacity, 1000);
  EXPECT_EQ(in->frameBases->capacity, 10);
  EXPECT_EQ(in->bufferSize, 65536);
  // 499 is the last value served from the shared table; 500 already gets an object of its own,
  // which the test must hold and release.
  EXPECT_EQ(in->intResult(499), in->smallInts[499]);
  Value* big = hold(in->intResult(500));
  EXPECT_NE(dynamic_cast<FastIntValue*>(big), nullptr);
  big->release();
}

TEST_F(InterpreterTest, ReverseIndex) {
  Value* v[5];
  for (int i = 0; i < 5; ++i) v[i] = in->smallInts[i];
  Value* popped[5] = {v[4], v[3], v[2], v[1], v[0]};
  Interpreter::reverse_index(popped, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(popped[i], v[i]);
  Value* two[2] = {v[0], v[1]};
  // An even count swaps every item, the five above leave the middle one in place, and a count of
  // one changes nothing.
  Interpreter::reverse_index(two, 2);
  EXPECT_EQ(two[0], v[1]);
  Interpreter::reverse_index(two, 1);
  EXPECT_EQ(two[0], v[1]);
}

TEST_F(InterpreterTest, BufferArena) {
  in->bufferSize = 1024;
  ASSERT_TRUE(in->breset());
  // 1022 characters and the closing zero take 1023 of the 1024 bytes. After that even an empty
  // string is refused, and the hint names twice the current size.
  char* s = in->bsnew(1022);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[1022], 0);
  EXPECT_EQ(in->bsnew(0), nullptr);
  EXPECT_EQ(output(), " Error> out of buffer memory. Hint: restart kiv with -B2048 \n");

  ASSERT_TRUE(in->breset());
  // An odd size is taken first, so that the next block has to be moved to a multiple of 8 and is
  // not there by luck.
  in->bunew(3);
  char* aligned = static_cast<char*>(in->banew(16));
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 8, 0u);
  EXPECT_TRUE(in->isbfcm(aligned));

  ASSERT_TRUE(in->breset());
  auto** rows = static_cast<double**>(in->bmnew(3, 4, sizeof(double)));
  ASSERT_NE(rows, nullptr);
  // One block holds the three row pointers and then the numbers row by row, so row 2 begins 8
  // doubles after the pointers.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(rows[r], reinterpret_cast<double*>(rows + 3) + r * 4);
  EXPECT_EQ(in->bmnew(1000, 1000, 8), nullptr);
  // The request for 8,000,000 bytes wrote an error, which would otherwise show up in the
  // comparison below.
  output();

  // Freeing moves the position back to the given pointer. The start of the buffer is the lowest
  // address accepted, and the address just past its end is already refused.
  EXPECT_TRUE(in->bffree(in->buffer + 10));
  EXPECT_EQ(in->bufferPos, in->buffer + 10);
  EXPECT_FALSE(in->bffree(in->buffer - 1));
  EXPECT_FALSE(in->bffree(in->buffer + in->bufferSize));
  EXPECT_EQ(output(), " Error> absurd in bfree \n Error> absurd in bfree \n");
  // 803 is rounded up to the next multiple of 8, which is 808; the pointer is never read through.
  char* p = reinterpret_cast<char*>(8 * 100 + 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Interpreter::memali(&p)), 808u);
}

// The template of error lines, with and without a location.
TEST_F(InterpreterTest, ErrorTemplate) {
  Source a("x = 1\n", "a.kiv");
  Source stdinText("x = 1\n", "stdin");
  Source* source = &a;
  Source* stdinSource = &stdinText;
  int place = op(OP_NOP);
  KivInstr* instr = at(place);

  // With no source, the location vanishes together with the colons around it. An unknown %d stays
  // as written, %% gives one percent sign, and a format without a newline still ends the line.
  struct Case {
    char const* format;  // null: the default
    Source* source;
    char const* expected;
  } const cases[] = {
      {nullptr, source, " Error> pipe is empty (a.kiv:12)\n"},
      {nullptr, stdinSource, " Error> pipe is empty \n"},
      {nullptr, nullptr, " Error> pipe is empty \n"},
      {"E:%s:%L", nullptr, "Epipe is empty\n"},
      {"[%L] %s in %F\n", source, "[12] pipe is empty in a.kiv\n"},
      {"%d %s %%", nullptr, "%d pipe is empty %\n"},
      {"%F|%L|%s", source, "a.kiv|12|pipe is empty\n"},
  };
  // A format stays set for the cases after it, so those that expect the default must come first.
  for (Case const& c : cases) {
    if (c.format) setting("error.format", new TestText(c.format));
    // Positions count lines from zero: 11 is shown as 12.
    code->setPosition(place, c.source, 11);
    in->iwrer(instr, "pipe is empty\n");
    EXPECT_EQ(output(), c.expected) << (c.format ? c.format : "default");
  }
  // The sources are locals of this test, while the code lives until TearDown and must not go on
  // pointing at them.
  code->setPosition(place, nullptr, -1);
}

TEST_F(InterpreterTest, ProgramWideWriterUsesTheTemplate) {
  kiv_wrer("bad %s %d\n", "thing", 3);
  EXPECT_EQ(output(), " Error> bad thing 3 \n");
  std::string longText(3000, 'x');
  kiv_wrer("%s", longText.c_str());
  std::string line = output();
  // The 3000 characters are cut, but the line still has to end in a newline.
  EXPECT_LE(line.size(), 2049u);
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(InterpreterTest, SilentAndSwitchedOffErrors) {
  in->silent = true;
  kiv_wrer("nothing\n");
  EXPECT_EQ(output(), "");
  in->silent = false;
  setting("shell.error", new LogicalValue(0, 1));
  kiv_wrer("nothing\n");
  EXPECT_EQ(output(), "");
  setting("shell.error", new LogicalValue(1, 1));
  kiv_wrer("shown\n");
  EXPECT_EQ(output(), " Error> shown \n");
}

TEST_F(InterpreterTest, ErrorsInsideATryBlockAreNotWritten) {
  int instr = op(OP_NOP);
  code->setTarget(instr, TARGET_TRY, 5);
  // Nothing is running, so the index is set by hand; it decides which instruction's try target the
  // writer looks at. INT_MAX below stands for no target.
  in->index = instr;
  in->kiv_wrer("collected\n");
  EXPECT_EQ(output(), "");
  code->setTarget(instr, TARGET_TRY, INT_MAX);
  in->kiv_wrer("written\n");
  EXPECT_EQ(output(), " Error> written \n");
}

TEST_F(InterpreterTest, Notices) {
  EXPECT_EQ(in->warn("careful %d\n", 1), 1);
  EXPECT_EQ(in->wrin("info\n"), 1);
  EXPECT_EQ(in->wrbug("bug\n"), 1);
  // All three calls return 1, yet only the warning is written.
  EXPECT_EQ(output(), " Warning> careful 1\n");
}

TEST_F(InterpreterTest, TextsOfValues) {
  Value* s = keep(new TestText("ab"));
  Value* i = keep(new IntValue(5));
  Value* v = keep(new Value(VF_DEFAULT));
  EXPECT_EQ(std::string(rvalue(s).c_str()), "string(\"ab\")");
  EXPECT_EQ(std::string(rvalue(i).c_str()), "integer(5)");
  Value* list[] = {s, i};
  EXPECT_EQ(std::string(index2str(2, list).c_str()), "string(\"ab\"),integer(5)");
  Value* skipped[] = {i, v};
  // A plain value has no text here, but its comma stays.
  EXPECT_EQ(std::string(index2str(2, skipped).c_str()), "integer(5),");

  setting("error.varStringLength", new IntValue(4));
  Value* longer = keep(new TestText("abcdef"));
  // Four characters of the quoted text survive, the opening quote and abc, so the closing quote is
  // lost as well.
  EXPECT_EQ(std::string(rvalue(longer).c_str()), "string(\"abc...)");

  GlobalVariableValue* g = global("gv", new IntValue(1));
  EXPECT_EQ(std::string(lvalue(g).c_str()), "gv");
}

TEST_F(InterpreterTest, OperandMessages) {
  BinaryOpError("+", hold(new IntValue(1)), hold(new TestText("x")));
  UnaryOpError("-", hold(new TestText("x")));
  InlineError("Ord", hold(new IntValue(300)));
  GetIndexError(hold(new TestText("s")), hold(new IntValue(9)));
  Value* idx[] = {hold(new IntValue(1)), hold(new IntValue(2))};
  GetMulIndexError(hold(new TestText("m")), 2, idx);
  EXPECT_EQ(output(),
            " Error> type mismatch in: integer(1) + string(\"x\") \n"
            " Error> type mismatch in: -string(\"x\") \n"
            " Error> error while running: Ord(integer(300)) \n"
            " Error> bad index expression: string(\"s\")[integer(9)] \n"
            " Error> bad index expression: string(\"m\")[integer(1),integer(2)] \n");
}

// A failed operation that said why gets no type-mismatch line besides; one
// that said nothing gets it.
TEST_F(InterpreterTest, OperandMessagesOnlyForSilentFailures) {
  ErrorMark silent;
  BinaryOpError("/", hold(new IntValue(1)), hold(new TestText("x")), &silent);
  // The mark is made before the message, so the calls given it find that an error was already
  // reported and add nothing. No message follows the first mark before its use, hence the type
  // mismatch line.
  ErrorMark said;
  kiv_wrer("Division by zero\n");
  BinaryOpError("/", hold(new IntValue(1)), hold(new IntValue(0)), &said);
  BinaryOpAssignError("/=", hold(new IntValue(1)), hold(new IntValue(0)), &said);
  UnaryOpError("-", hold(new TestText("x")), &said);
  Value* index = hold(new IntValue(1));
  OpAssignIndexError("/=", hold(new TestText("s")), index, hold(new IntValue(0)), &said);
  EXPECT_EQ(output(),
            " Error> type mismatch in: integer(1) / string(\"x\") \n"
            " Error> Division by zero \n");
}

TEST_F(InterpreterTest, RestoreDataWritesBack) {
  GlobalVariableValue* g = global("opt", new IntValue(7));
  // Made while the variable still holds 7, since that is the value restore has to bring back after
  // the change to 3.
  auto* data = new RestoreData(g, g->value, nullptr, in, true);
  g->setValue(in->smallInts[3], in);
  EXPECT_EQ(static_cast<IntValue*>(g->value)->value, 3);
  EXPECT_EQ(data->restore(), 1);
  EXPECT_EQ(static_cast<IntValue*>(g->value)->value, 7);
  delete data;
  // With the last argument false, restore does nothing and returns 0.
  RestoreData idle(g, in->smallInts[1], nullptr, in, false);
  EXPECT_EQ(idle.restore(), 0);
}
