// Texts the compiler once spun on, refused without a word, or read wrongly:
// each ends with its message, and the session goes on.
#include <string>

#include "session_fixture.h"

namespace {

class CompileFailureTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({"-n"});
  }

  int run(std::string const& text) {
    return shell->runBuffer(shell->interpreter, nullptr, "t", text.c_str(), int(text.size()), true,
                            nullptr);
  }
};

struct Case {
  char const* name;
  std::string text;
  std::string output;
};

TEST_F(CompileFailureTest, EveryFailureSaysWhereItStopped) {
  Case const cases[] = {
      // What cannot follow the arguments of a command.
      {"stray bracket", "print )", " Error> unexpected token ')' (t:1)\n"},
      {"stray bracket after an argument", "print 1 )", " Error> unexpected token ')' (t:1)\n"},
      {"stray bracket after show", "show )", " Error> unexpected token ')' (t:1)\n"},
      {"stray brace", "print }", " Error> unexpected token '}' (t:1)\n"},
      {"stray bracket on a later line", "x = 1\nprint )", " Error> unexpected token ')' (t:2)\n"},
      {"operator after an argument", "print 5 ^ 3", " Error> unexpected token '^' (t:1)\n"},
      {"goto without its label", "goto nowhere", " Error> label 'nowhere' is not defined (t:1)\n"},
      // A NUL byte cut the text short, silently.
      {"NUL byte", std::string("print 1\nprint 2\0print 3\n", 24), " Error> NUL byte in the text (t:2)\n"},
      // Big integers where a 32-bit number is read.
      {"break level past 32 bits", "while 1\nbreak 4294967298\nendwhile\nprint 7",
       " Error> wrong level '4294967298' specified in 'break' command (t:2)\n"},
      {"largest unsigned break level", "while 1\nbreak 4294967295\nendwhile",
       " Error> wrong level '4294967295' specified in 'break' command (t:2)\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run(c.text), 0);
    EXPECT_EQ(output(), c.output);
  }
  EXPECT_EQ(run("print 6 * 7"), 0);
  EXPECT_EQ(output(), "42 \n");
}

// The list of delete once stood still on a shell command it did not read;
// now the command is an expression like any other.
TEST_F(CompileFailureTest, DeleteOfAShellCommandEnds) {
  EXPECT_EQ(run("delete `true`\nprint 5"), 0);
  EXPECT_EQ(output(), "5 \n");
}

TEST_F(CompileFailureTest, TrailingNulBytesEndTheTextQuietly) {
  EXPECT_EQ(run(std::string("print 3\n\0\0", 10)), 0);
  EXPECT_EQ(output(), "3 \n");
}

TEST_F(CompileFailureTest, IndexPastThirtyTwoBitsIsRefused) {
  Case const cases[] = {
      {"store", "a = {10, 20}\na[4294967297] = 1\nprint a", "index 4294967297 out of range"},
      {"read", "a = {10, 20}\nprint a[4294967297]", "index 4294967297 out of range"},
      {"two indices", "m = matrix(2, 2)\nm[4294967297, 1] = 1", "index 4294967297 out of range"},
      {"negative", "a = {10, 20}\nprint a[-4294967295]", "index -4294967295 out of range"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run(c.text), 0);
    std::string out = output();
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
    EXPECT_EQ(out.find("{1,20}"), std::string::npos) << out;
  }
  EXPECT_EQ(run("a = {10, 20}\nb = 4294967296 - 4294967294\nprint a[b]"), 0);
  EXPECT_EQ(output(), "20 \n");
}

TEST_F(CompileFailureTest, SortOrdersIntegersAndRealsByValue) {
  Case const cases[] = {
      {"Sort", "s = Sort({3, 1.5, 2})\nprint s[1], s[2], s[3]", "1.500000 2 3 \n"},
      {"sort", "s = {3, 1.5, 2}\nsort s\nprint s[1], s[2], s[3]", "1.500000 2 3 \n"},
      {"reverse", "s = {1, 2.5, \"a\", 2}\nsort s reverse\nprint s[2], s[3], s[4]", "2.500000 2 1 \n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.text), 0);
    EXPECT_EQ(output(), c.output);
  }
}

}  // namespace
