// Texts that once crashed a session, corrupted values or ran without end:
// each gives its message or its right output, and the session goes on.
#include <string>

#include "session_fixture.h"
#include "interpreter/interpreter.h"

namespace {

class RobustnessTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({"-n"});
  }

  int run(std::string const& text) {
    return shell->runBuffer(shell->interpreter, nullptr, "t", text.c_str(), -1, true, nullptr);
  }

  // The session still runs plain text after the case.
  void expectUsable() {
    EXPECT_EQ(run("print 6 * 7"), 0);
    EXPECT_EQ(output(), "42 \n");
  }
};

std::string repeat(std::string const& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

struct Case {
  char const* name;
  std::string text;
  std::string output;  // exact, or contained when `contains`
  bool contains;
};

TEST_F(RobustnessTest, CrashesAndWrongAnswers) {
  Case const cases[] = {
      // An operator that gives back its operand was used after it was freed.
      {"string array plus number", "print 1 + {\"a\"}", "{\"1a\"} \n", false},
      {"variable plus number", "y = {\"a\",\"b\"}\nprint 1 + y", "{\"1a\",\"1b\"} \n", false},
      // A big integer read as a 32-bit one.
      {"short-circuit and", "print 4294967296 & 0", "0 \n", false},
      {"short-circuit or", "print 4294967296 | 3", "4294967296 \n", false},
      {"truth", "if 4294967296 then\n print \"yes\"\nelse\n print \"no\"\nendif", "yes \n", false},
      {"comparison", "x = 4294967296\nif x == 0 then\n print \"zero\"\nelse\n print \"big\"\nendif",
       "big \n", false},
      // A class name alone: the instruction holds the class past the registry.
      {"class name", "Table", "", false},
      {"class name integer", "Integer", "", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.text);
    EXPECT_EQ(output(), c.output);
  }
  expectUsable();
}

TEST_F(RobustnessTest, StackOverflowIsReported) {
  Case const cases[] = {
      {"recursion", "g = function(x) g(x)\ng(1)\nprint \"not reached\"", "stack overflow", true},
      {"recursion in try", "g = function(x) g(x)\ntry\n g(1)\nonError\n print \"caught\"\nendtry",
       "stack overflow", true},
      {"dollar recursion", "f = function() $\"f()\"\nf()", "stack overflow", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.text), 34);
    std::string out = output();
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    EXPECT_EQ(out.find("not reached"), std::string::npos);
    EXPECT_EQ(shell->interpreter->nestedRuns, 0);
    expectUsable();
  }
}

TEST_F(RobustnessTest, NestingLimitOfTheCompiler) {
  std::string const limit = "nested more than 256 deep";
  Case const cases[] = {
      {"parentheses", "x = " + repeat("(", 3000) + "1" + repeat(")", 3000), limit, true},
      {"prefix operators", "x = " + repeat("- ", 3000) + "1", limit, true},
      {"array literals", "x = " + repeat("{", 3000) + "1" + repeat("}", 3000), limit, true},
      {"calls", "f = function(x) x\nx = " + repeat("f(", 3000) + "1" + repeat(")", 3000), limit, true},
      {"if blocks", repeat("if 1 then\n", 20000) + "print 1\n" + repeat("endif\n", 20000), limit, true},
      {"try blocks", repeat("try\n", 20000) + "print 1\n" + repeat("onError\nendtry\n", 20000), limit,
       true},
      {"dollar text", "x = $\"" + repeat("(", 1000) + "1" + repeat(")", 1000) + "\"", "", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run(c.text), 0);
    std::string out = output();
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    // One message, not one per level.
    EXPECT_EQ(out.find(limit), out.rfind(limit));
    expectUsable();
  }
  // Below the limit the same forms compile and run.
  EXPECT_EQ(run("print " + repeat("(", 100) + "1" + repeat(")", 100)), 0);
  EXPECT_EQ(output(), "1 \n");
  EXPECT_EQ(run("print " + repeat("- ", 100) + "1"), 0);
  EXPECT_EQ(output(), "1 \n");
}

// Each nested argument list or array literal was read twice per level:
// 60 levels would never finish.
TEST_F(RobustnessTest, CompileTimeIsLinearInNesting) {
  EXPECT_EQ(run("f = function(x) x\nx = " + repeat("f(", 60) + "1" + repeat(")", 60) + "\nprint x"), 0);
  EXPECT_EQ(output(), "1 \n");
  EXPECT_EQ(run("x = " + repeat("{", 60) + "7" + repeat("}", 60) + "\nprint \"ok\""), 0);
  EXPECT_EQ(output(), "ok \n");
  std::string items = "{1,2}";
  for (int i = 1; i < 20000; ++i) items += ",{1,2}";
  EXPECT_EQ(run("x = {" + items + "}\nprint \"ok\""), 0);
  EXPECT_EQ(output(), "ok \n");
}

// A "$" form pushes every value of its text, where a statement takes one:
// each text ends with the value stack where it began, or the values left
// over pile up from request to request.
TEST_F(RobustnessTest, RunEndsAtItsStackDepth) {
  Case const cases[] = {
      {"statement", "s = \"print 5\"\n$s", "5\n", false},
      {"in a function", "t = \"1, 2, 3\"\nf = function() $t\nf()", "3\n", false},
      {"in a failing assignment", "u = \"1, 2\"\nx = $u", "wrong assignment", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.text);
    std::string out = output();
    if (c.contains)
      EXPECT_NE(out.find(c.output), std::string::npos) << out;
    else
      EXPECT_EQ(out, c.output);
    EXPECT_EQ(shell->interpreter->valueStack->count, 0);
  }
  expectUsable();
}

TEST_F(RobustnessTest, OutOfMemoryReachesTheScript) {
  Case const cases[] = {
      {"folded constant", "x = \"ab\" * 1073741824", "out of memory", true},
      {"at run time", "n = 1073741824\nx = \"ab\" * n", "out of memory", true},
      {"element past what the items may cost", "a = {}\na[50000000] = 1", "out of memory", true},
      {"element past what an array may hold", "a[100000000 + 1] = 1", "index 100000001 out of range [1:0]", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run(c.text), 0);
    std::string out = output();
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    expectUsable();
  }
  // The failed growth changed nothing.
  EXPECT_EQ(run("print a"), 0);
  EXPECT_EQ(output(), "{} \n");
}

}  // namespace
