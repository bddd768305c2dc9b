// A session with the classes that templates name, and handlers that record
// what they were called with.
#ifndef KIV_TESTS_OBJECTS_FUNCTION_FIXTURE_H
#define KIV_TESTS_OBJECTS_FUNCTION_FIXTURE_H

#include <string>
#include <vector>

#include "objects/functionvalues.h"
#include "registry_fixture.h"

// A stand-in for the option collection of a function: named items in order.
class TestOptions : public Value {
 public:
  TestOptions() : Value('c', VF_DEFAULT) {}
  ~TestOptions() override {
    for (auto& item : items) releaseValue(item.second);
  }
  int Insert(Value* v, char const* name, int, bool) override {
    items.emplace_back(name, v->incRef());
    return int(items.size()) - 1;
  }
  int name2index(char const* name, int from) override {
    for (size_t k = 0; k < items.size(); ++k)
      if (items[k].first == name) return int(k) + 1;
    return from;
  }
  Value* at(int index, Interpreter*) override {
    if (index < 1 || index > int(items.size())) return nullptr;
    return items[size_t(index - 1)].second->incRef();
  }
  using Value::at;
  char const* nameAt(int index) override { return items[size_t(index)].first.c_str(); }
  int size(int, int) override { return int(items.size()); }
  std::vector<std::pair<std::string, Value*>> items;
};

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
