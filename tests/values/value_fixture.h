// A session for value tests: the shared values, a class table with the
// classes a test registers, and kivout captured into a string.
#ifndef KIV_TESTS_VALUES_VALUE_FIXTURE_H
#define KIV_TESTS_VALUES_VALUE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

class ValueTest : public ::testing::Test {
 protected:
  static std::string& captured() {
    static std::string text;
    return text;
  }

  static int capture(int, void const* data, int length) {
    captured().append(static_cast<char const*>(data), (size_t)length);
    return length;
  }

  void SetUp() override {
    KivInit();
    shell = new KIVShell();
    in = shell->interpreter;
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    // Errors are written plainly, without the session's error template.
    savedReporter = errorReporter;
    errorReporter = nullptr;
    captured().clear();
  }

  void TearDown() override {
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    errorReporter = savedReporter;
    delete shell;
  }

  // Everything written to kivout since the last call.
  std::string output() {
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }

  // Registers a class under `code` in the session's class table.
  ClassValue* addClass(char const* name, VType code) {
    return new ClassValue(KivString(name), name, code, shell->classes);
  }

  // Holds a new value for the test; released by `drop`.
  template <class V>
  V* hold(V* v) {
    if (v) v->incRef();
    return v;
  }

  // Lets go of a result: shared logical values are not counted.
  void drop(Value* v) { releaseTemp(v); }

  KIVShell* shell = nullptr;
  Interpreter* in = nullptr;
  KivOut::WriteRoutine savedWrite = nullptr;
  ErrorReporter savedReporter = nullptr;
};

// Reading results.
inline int32_t intOf(Value* v) { return static_cast<IntValue*>(v)->value; }
inline int64_t bigOf(Value* v) { return static_cast<BigIntValue*>(v)->value; }
inline double realOf(Value* v) { return static_cast<RealValue*>(v)->value; }
inline bool isTrue(Value* v) { return v == TrueLogicalValue; }
inline bool isFalse(Value* v) { return v == FalseLogicalValue; }

// Reads a class part from at most `size` bytes into v: the bytes read, or 0.
inline int readClassPart(Value& v, char const* data, int size) {
  PacketReader r(data, size);
  return v.from_bin_packet(r) ? r.offset() : 0;
}

#endif
