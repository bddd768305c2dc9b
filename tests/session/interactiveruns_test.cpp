// Texts typed one after another into the session's own compiler: each is
// appended to the one code array and run, with functions defined anew, a
// text left open and completed, and loops over code that ran before.
#include "frontend/parser.h"
#include "session_fixture.h"

namespace {

class InteractiveRunsTest : public SessionTest {
 protected:
  // One text of the prompt through the session's own compiler; its status.
  int line(char const* text) {
    shell->parser->partialInput = true;
    int r = shell->runBuffer(shell->interpreter, shell->parser, "stdin", text, -1, true, nullptr);
    shell->parser->partialInput = false;
    return r;
  }
};

TEST_F(InteractiveRunsTest, LoopsRunEachDefinitionAsItStands) {
  start({});
  ASSERT_EQ(line("function f(x)\n  return x + 1\nendfunction"), 0);
  ASSERT_EQ(line("s = 0\nfor i = 1, 10\n  s = s + f(i)\nendfor\nprint s"), 0);
  EXPECT_EQ(output(), "65 \n");
  ASSERT_EQ(line("function f(x)\n  return x * 2\nendfunction"), 0);
  ASSERT_EQ(line("s = 0\nfor i = 1, 10\n  s = s + f(i)\nendfor\nprint s"), 0);
  EXPECT_EQ(output(), "110 \n");

  // A loop left open runs nothing; completed, it runs once.
  std::string open = "while s > 0\n  try\n    s -= 7\n";
  EXPECT_TRUE(isOpenBlockCode(line(open.c_str())));
  EXPECT_EQ(shell->incomplete, 1);
  EXPECT_EQ(output(), "");
  std::string whole = open + "  endtry\nendwhile\nprint s, f(s)";
  ASSERT_EQ(line(whole.c_str()), 0);
  EXPECT_EQ(output(), "-2 -4 \n");
}

// The code of a text left open goes with what its closed loops set: a
// failure in the next text, compiled at the same places, is no loop exit.
TEST_F(InteractiveRunsTest, CodeOfAnOpenTextLeavesNoTargetsBehind) {
  start({});
  ASSERT_EQ(line("s = 3"), 0);
  std::string open = "while s > 0\n  for i = 1, 2\n    for j = 1, 2\n      s -= 1\n    endfor\n  endfor\n";
  EXPECT_TRUE(isOpenBlockCode(line(open.c_str())));
  std::string next = "a = 1\nb = 2\nc = 3\ny = 5 % 3\n";
  for (int i = 0; i < 20; ++i) next += "print " + std::to_string(i) + "\n";
  EXPECT_NE(line(next.c_str()), 0);
  EXPECT_EQ(output(), " Error> type mismatch in: integer(5) % integer(3) \n");
}

}  // namespace
