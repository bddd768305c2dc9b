// A session whose interpreter runs hand-assembled code, kivout captured.
#ifndef KIV_TESTS_INTERPRETER_INTERP_FIXTURE_H
#define KIV_TESTS_INTERPRETER_INTERP_FIXTURE_H

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "values/variablevalues.h"

// A string for messages and settings: type 's' with its text.
class TestText : public Value {
 public:
  explicit TestText(char const* t) : Value('s', VF_DEFAULT), text(t) {}
  KivString asString(char const*, char const*) override { return text; }
  Value* asLogicalValue(Interpreter*) override { return sharedLogical(!text.empty()); }
  KivString text;
};

// A set of the integers first..last for for-in loops.
class TestSet : public Value {
 public:
  TestSet(int first, int last) : Value('c', VF_DEFAULT), first(first), last(last) {}
  // Null past `last` is the end signal, so a set whose first exceeds its last ends at once.
  // Otherwise each call makes a new integer that already carries one reference for the caller.
  Value* item() { return pos <= last ? (new IntValue(pos))->incRef() : nullptr; }
  Value* getFirstItem(Interpreter*) override {
    pos = first;
    return item();
  }
  Value* getNextItem(Interpreter*) override {
    ++pos;
    return item();
  }
  Value* getCurrentItem(Interpreter*) override { return item(); }
  // Counted from zero: in a set of 3..5 standing at 4 the index is 1.
  int getCurrentIndex() override { return pos - first; }
  void upLevel() override { ++upLevels; }
  int first, last, pos = 0, upLevels = 0;
};

// A built-in function whose behaviour a test chooses.
class TestFunction : public Value {
 public:
  TestFunction(char const* name, VType type = 'f') : Value(type, VF_DEFAULT), name(name) {}
  KivString obj_name(bool) override { return name; }
  int pushResult() override { return type == 'f'; }
  Value* run(int n, Value** args, Interpreter* in) override {
    ++calls;
    seenTryFlag = (flags & VF_IN_TRY) != 0;
    seen.clear();
    // The pointers are kept without a reference, so they are good for inspection only while
    // something else holds the arguments.
    for (int i = 0; i < n; ++i) seen.push_back(args[i]);
    // Like every callable, hands one reference to its result to the caller.
    Value* r = body ? body(n, args, in) : in->voidValue;
    return r ? r->incRef() : nullptr;
  }
  KivString name;
  std::function<Value*(int, Value**, Interpreter*)> body;
  std::vector<Value*> seen;
  int calls = 0;
  bool seenTryFlag = false;
};

// Each test gets its own session, with the interpreter pointed at an empty code object. emit, op
// and push append instructions, run executes them, and top and depth read what is left on the
// value stack. What the session writes to kivout lands in a static string, because the write
// routine gets no pointer to the fixture.
class InterpreterTest : public ::testing::Test {
 protected:
  static std::string& captured() {
    static std::string text;
    return text;
  }
  static int capture(int, void const* data, int length) {
    captured().append(static_cast<char const*>(data), size_t(length));
    return length;
  }

  void SetUp() override {
    KivInit();
    shell = new KIVShell();
    in = shell->interpreter;
    root = shell->rootList;
    code = new KivCode();
    in->code = code;
    // Saved before it is replaced, since kivout outlives the fixture and TearDown must put the old
    // routine back.
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    captured().clear();
    marker = hold(new RWordValue(KivString("term"), Interpreter::MARK_ID));
    // The letters tie values to class names: a TestText has type 's', which is how messages come
    // to call it string.
    new ClassValue(KivString("integer"), "int", 'i', shell->classes);
    new ClassValue(KivString("string"), "str", 's', shell->classes);
    new ClassValue(KivString("real"), "rea", 'r', shell->classes);
    new ClassValue(KivString("logical"), "log", 'l', shell->classes);
  }

  void TearDown() override {
    // The stacks are emptied first, while the code, the marker and the session their values may
    // refer to still exist.
    in->unwindTo(0);
    while (in->loopStack->count) in->loopStack->pop()->release();
    while (in->heldStack->count) in->heldStack->pop()->release();
    // Flushed while capture is still installed, so that leftover text does not reach the real
    // output.
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    // The interpreter lives on until the session is deleted, so it must not keep a pointer to the
    // deleted code.
    in->code = nullptr;
    delete code;
    marker->release();
    for (Value* v : held) v->release();
    delete shell;
    KivDone();
  }

  std::string output() {
    // Text still buffered in kivout has to reach the capture first. Reading also clears it, so
    // each call returns only what was written since the last one.
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }

  template <class V>
  V* hold(V* v) {
    // Nothing in the fixture drops this reference. Use keep for a value that TearDown should
    // release.
    v->incRef();
    return v;
  }
  // Kept alive for the whole test.
  template <class V>
  V* keep(V* v) {
    held.push_back(v->incRef());
    return v;
  }

  // Appends an instruction; returns its index.
  int emit(KivInstr* i) {
    i->count = 1;
    code->Insert(i);
    // The first instruction gets index 0, and the result can serve directly as a jump argument.
    return code->count - 1;
  }
  int op(OpCode o, int arg = INT_MAX) { return emit(new KivInstr(o, arg)); }
  int push(Value* v, ByteCodeType kind = BC_OPERAND) {
    // The instruction gets a reference of its own, so the shared marker can be pushed many times
    // without using up the fixture's reference.
    v->incRef();
    return emit(new KivInstr(kind, v));
  }
  int pushInt(int v) { return push(new IntValue(v)); }
  int pushMarker() { return push(marker); }
  KivInstr* at(int i) { return code->at(i); }
  // Gives instructions from..to a target field.
  void mark(int from, int to, KivTarget which, int target) { code->setTargets(from, to + 1, which, target); }

  GlobalVariableValue* global(char const* name, Value* v) {
    auto* g = new GlobalVariableValue(name, v);
    root->Insert(g);
    return g;
  }
  // A setting as the vocabulary registers it: a variable in a folder.
  void setting(char const* path, Value* v) {
    // This reference keeps the value alive through the call. Once it is dropped, only references
    // taken by the variable remain.
    v->incRef();
    ASSERT_NE(root->addUpdateVariable(in, path, v, false, true, true), nullptr);
    v->release();
  }

  int run(int from = 0, int to = -1) {
    int result = 0;
    // `last` is the routine's return value and `lastResult` what it stored through the reference
    // argument; tests can read both after the run.
    last = in->runSubCode(from, to, result);
    lastResult = result;
    return last;
  }

  // k counts down from the top: with three items, top(0) is item 2 and top(2) is item 0. k must be
  // below depth().
  Value* top(int k = 0) { return in->valueStack->items[in->valueStack->count - 1 - k]; }
  // The cast is unchecked, so the slot must really hold an IntValue.
  int topInt(int k = 0) { return static_cast<IntValue*>(top(k))->value; }
  int depth() { return in->valueStack->count; }

  KIVShell* shell = nullptr;
  Interpreter* in = nullptr;
  IndexedKivObjects* root = nullptr;
  KivCode* code = nullptr;
  Value* marker = nullptr;
  std::vector<Value*> held;
  int last = 0, lastResult = 0;
  KivOut::WriteRoutine savedWrite = nullptr;
};

#endif
