// A session with kivout captured, and small stand-ins for typed arrays, for
// the tests of value rendering and of the printf engine.
#ifndef KIV_TESTS_IO_IO_FIXTURE_H
#define KIV_TESTS_IO_IO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

// An array of 'I', 'R' or 'S' items read through size and 1-based at, as
// the engine reads any array argument.
class TestArray : public Value {
 public:
  TestArray(VType code, std::vector<Value*> items) : Value(code, VF_DEFAULT), items(std::move(items)) {
    for (Value* v : this->items) v->incRef();
  }
  ~TestArray() override {
    for (Value* v : items) v->release();
  }
  int size(int, int) override { return static_cast<int>(items.size()); }
  Value* at(int p, Interpreter*) override {
    if (p < 1 || p > size(0, -1)) return nullptr;
    return items[static_cast<size_t>(p - 1)]->incRef();
  }
  using Value::at;
  std::vector<Value*> items;
};

class IoTest : public ::testing::Test {
 protected:
  static std::string& captured() {
    static std::string text;
    return text;
  }
  static int capture(int, void const* data, int length) {
    captured().append(static_cast<char const*>(data), static_cast<size_t>(length));
    return length;
  }

  void SetUp() override {
    KivInit();
    shell = new KIVShell();
    in = shell->interpreter;
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    savedReporter = errorReporter;
    errorReporter = nullptr;
    captured().clear();
  }

  void TearDown() override {
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    errorReporter = savedReporter;
    for (Value* v : held) v->release();
    delete shell;
    KivDone();
  }

  // Everything written to kivout since the last call.
  std::string output() {
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }

  // Values kept alive for the length of the test.
  Value* keep(Value* v) {
    held.push_back(v->incRef());
    return v;
  }
  Value* I(int32_t v) { return keep(new IntValue(v)); }
  Value* B(int64_t v) { return keep(new BigIntValue(v)); }
  Value* R(double v) { return keep(new RealValue(v)); }
  Value* S(char const* t) { return keep(new StringValue(t)); }
  Value* N() { return keep(new NULLValue('i')); }
  Value* IA(std::vector<int32_t> const& v) {
    std::vector<Value*> items;
    for (int32_t x : v) items.push_back(new IntValue(x));
    return keep(new TestArray('I', items));
  }
  Value* RA(std::vector<double> const& v) {
    std::vector<Value*> items;
    for (double x : v) items.push_back(new RealValue(x));
    return keep(new TestArray('R', items));
  }
  Value* SA(std::vector<char const*> const& v) {
    std::vector<Value*> items;
    for (char const* x : v) items.push_back(new StringValue(x));
    return keep(new TestArray('S', items));
  }

  KIVShell* shell = nullptr;
  Interpreter* in = nullptr;
  std::vector<Value*> held;
  KivOut::WriteRoutine savedWrite = nullptr;
  ErrorReporter savedReporter = nullptr;
};

// The test data folder, and whole files read and written as bytes.
inline std::string dataDir() {
  char const* dir = getenv("KIV_TEST_DATA");
  return dir ? dir : "";
}

inline std::string readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

#endif
