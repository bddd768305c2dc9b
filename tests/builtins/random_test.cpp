// Seeded Random and Shuffle against draws made directly from the C
// library's generator (data/random_draws.c writes data/random_draws.txt),
// and Index reached by the interpreter for the positions of a selection.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "builtins/kdfu_numeric.h"
#include "interpreter/ops_index.h"
#include "objects/miscobjects.h"

namespace {

// Maps the first word of each line to the rest of it, kept as text so that the comparison covers
// the printed digits. A file that cannot be opened gives an empty map.
std::map<std::string, std::string> draws() {
  std::map<std::string, std::string> t;
  char const* dir = std::getenv("KIV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "data") + "/random_draws.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    t[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return t;
}

class ScriptTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Starting the session may print; output() is drained here so that run() returns just what its
    // script wrote.
    start({});
    output();
  }
  std::string run(char const* text) {
    shell->runBuffer(shell->interpreter, nullptr, "t", text, -1, true, nullptr);
    return output();
  }
};

TEST_F(ScriptTest, SeededDrawsFollowTheGenerator) {
  auto want = draws();
  // Without this check a lookup by operator[] would quietly supply empty strings for a missing
  // file.
  ASSERT_FALSE(want.empty());
  // All draws come from one seeded sequence, so their order in the script matters: moving or
  // adding a draw shifts the ones after it.
  std::string got = run(
      "randomSeed = 12345\n"
      "printf \"real %.9g\\n\", Random()\n"
      "printf \"die %d\\n\", Random(6)\n"
      "r = Random(1.0, 2.0, 3)\n"
      "printf \"reals %.17g %.17g %.17g\\n\", r[1], r[2], r[3]\n"
      "i = Random(1, 6, 4)\n"
      "printf \"ints %d %d %d %d\\n\", i[1], i[2], i[3], i[4]\n"
      "b = Random({1.0, 2.0, 1.0}, 5)\n"
      "printf \"bins %d %d %d %d %d\\n\", b[1], b[2], b[3], b[4], b[5]\n"
      "printf \"wide %d\\n\", Random(5, 2147483647)\n"
      "printf \"shuffle %s\\n\", Shuffle(\"abcdef\")\n");
  // Setting the seed echoes an Info line ahead of the printed draws.
  std::string expected = " Info> randomSeed = 12345\n";
  for (char const* key : {"real", "die", "reals", "ints", "bins", "wide", "shuffle"})
    expected += std::string(key) + " " + want[key] + "\n";
  EXPECT_EQ(got, expected);
  // The same seed again restarts the same sequence.
  EXPECT_EQ(run("randomSeed = 12345\nprintf \"real %.9g\\n\", Random()\n"), " Info> randomSeed = 12345\nreal " + want["real"] + "\n");
}

TEST_F(ScriptTest, IndexGivesThePositionsOfASelection) {
  // The variable a stays in the session and serves the later runs of this test.
  EXPECT_EQ(run("a = {10, 20, 30, 40, 50}\nprint Index(a[3:5])\n"), "{3,4,5} \n");
  // A reversed range selects nothing, an index list keeps its own order, and a logical array gives
  // the positions of its ones.
  EXPECT_EQ(run("print Index(a[5:3])\n"), "{} \n");
  EXPECT_EQ(run("print Index(a[{4, 2}])\n"), "{4,2} \n");
  EXPECT_EQ(run("print Index(a[larray(\"01101\")])\n"), "{2,3,5} \n");
  // A selection whose index is of another kind: the interpreter's report.
  EXPECT_EQ(run("print Index(a[2])\n"), " Error> error while running: Index(selection.iarray.integer) (t:1)\n");
}

}  // namespace
