// A session built from an argument list, with kivout captured.
#ifndef KIV_TESTS_SESSION_FIXTURE_H
#define KIV_TESTS_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "session/kivsh.h"

class SessionTest : public ::testing::Test {
 protected:
  // Null until start() runs; deleting null does nothing, so a test without a session still tears
  // down.
  KIVShell* shell = nullptr;
  KivOut::WriteRoutine savedWrite = nullptr;

  // Static because capture() is installed as a plain function pointer and has no fixture to reach.
  // The text outlives each test, so SetUp() empties it.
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
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    captured().clear();
  }

  // Flushes while capture() is still installed, so leftover text does not go to the saved routine.
  // QuitShell is global and would carry over into the next test.
  void TearDown() override {
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    delete shell;
    QuitShell = false;
    KivDone();
  }

  // Builds the session from "kiv" followed by `args`.
  void start(std::vector<char const*> args, bool vocabulary = true, bool tolerate = true) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("kiv"));
    for (char const* a : args) argv.push_back(const_cast<char*>(a));
    shell = new KIVShell(static_cast<int>(argv.size()), argv.data(), true, vocabulary, tolerate);
  }

  // Flushes first to bring in buffered text, then empties the capture, so each call gives only
  // what came since the last.
  std::string output() {
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }
};

#endif
