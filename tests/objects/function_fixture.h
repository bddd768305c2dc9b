// A session with the classes that templates name, and handlers that record
// what they were called with.
#ifndef KIV_TESTS_OBJECTS_FUNCTION_FIXTURE_H
#define KIV_TESTS_OBJECTS_FUNCTION_FIXTURE_H

#include <string>
#include <vector>

#include "objects/functionvalues.h"
#include "registry_fixture.h"

// What the last handler call received.
struct Received {
  int handler = 0;
  int argc = -1;
  std::vector<Value*> argv;
};

inline Received& received() {
  static Received r;
  return r;
}

template <int N>
Value* recordingHandler(int argc, Value** argv, Interpreter* in) {
  received().handler = N;
  received().argc = argc;
  received().argv.assign(argv, argv + argc);
  return in->voidValue;
}

class FunctionTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    received() = Received();
    static struct { char const* name; char const* prefix; VType code; } const classes[] = {
        {"unknown", "", 0},     {"integer", "int", 'i'}, {"real", "rea", 'r'},
        {"string", "str", 's'}, {"logical", "log", 'l'}, {"rword", "rwd", 'w'},
        {"rarray", "rar", 'R'}, {"iarray", "iar", 'I'},  {"function", "fun", 'f'},
        {"basearray", "bas", 'N'}, {"sparse", "srv", 'V'}};
    for (auto const& c : classes)
      if (!shell->classes[c.code]) new ClassValue(c.name, c.prefix, c.code, shell->classes);
  }

  // A function held by the test for its whole run.
  BuildFunctionValue* function(char const* name) {
    auto* f = new BuildFunctionValue(name, nullptr);
    f->incRef();
    made.push_back(f);
    return f;
  }

  void TearDown() override {
    for (Value* v : made) v->release();
    made.clear();
    RegistryTest::TearDown();
  }

  // Argument values owned by the test, one reference each.
  Value* held(Value* v) {
    v->incRef();
    made.push_back(v);
    return v;
  }
  Value* i(int v) { return held(new IntValue(v)); }
  Value* r(double v) { return held(new RealValue(v)); }
  Value* s(char const* t) { return held(new TestText(t)); }

  std::vector<Value*> made;
};

#endif
