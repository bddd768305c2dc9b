// A session with its registry for the object-model tests, kivout captured.
#ifndef KIV_TESTS_OBJECTS_REGISTRY_FIXTURE_H
#define KIV_TESTS_OBJECTS_REGISTRY_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"
#include "values/variablevalues.h"

// A string value for indexing: type 's' with its text; the string class
// itself lives elsewhere.
class TestText : public Value {
 public:
  explicit TestText(char const* t) : Value('s', VF_DEFAULT), text(t) {}
  KivString asString(char const*, char const*) override { return text; }
  KivString text;
};

class RegistryTest : public ::testing::Test {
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
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    captured().clear();
  }

  void TearDown() override {
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    delete shell;
    KivDone();
  }

  std::string output() {
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }

  GlobalVariableValue* global(char const* name, int value, KivObjects* list = nullptr) {
    auto* g = new GlobalVariableValue(name, new IntValue(value));
    (list ? list : root)->Insert(g);
    return g;
  }

  // A folder made in a list, as the compiler's folder statement does.
  FolderValue* folder(char const* name, FolderValue* parent) {
    auto* f = new FolderValue(name, parent, true);
    parent->objects->Insert(f);
    return f;
  }

  int intOf(Value* v) { return static_cast<IntValue*>(v)->value; }

  KIVShell* shell = nullptr;
  Interpreter* in = nullptr;
  IndexedKivObjects* root = nullptr;
  KivOut::WriteRoutine savedWrite = nullptr;
};

// Reads a class part from at most `size` bytes into v: the bytes read, or 0.
inline int readPart(Value& v, char const* data, int size) {
  PacketReader r(data, size);
  return v.from_bin_packet(r) ? r.offset() : 0;
}

#endif
