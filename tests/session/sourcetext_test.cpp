// A compiled text is held once, by its source record: the record takes a
// read buffer over or shares a request string, the scanner reads it in
// place, and compiling leaves it byte for byte as it was (error lines,
// stepping and crash reports read it later).
#include <cstdlib>
#include <cstring>
#include <string>

#include "session_fixture.h"

namespace {

class SourceTextTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({"-n"});
  }

  // A malloc'd copy of `text`, as a file reader gives it.
  static char* buffer(std::string const& text) {
    char* b = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(b, text.data(), text.size());
    b[text.size()] = 0;
    return b;
  }
};

struct NulCase {
  char const* name;
  std::string text;
  int nulByte;
};

TEST_F(SourceTextTest, EveryWayInFindsTheSameNulByte) {
  NulCase const cases[] = {
      {"plain", "print 1\n", -1},
      {"inside", std::string("print 1\nprint\0 2\n", 17), 13},
      {"only at the end", std::string("print 1\n\0\0", 10), -1},
      {"empty", "", -1},
  };
  for (NulCase const& c : cases) {
    SCOPED_TRACE(c.name);
    Source copied(c.text.c_str(), "t", int(c.text.size()));
    EXPECT_EQ(copied.nulByte, c.nulByte);
    char* b = buffer(c.text);
    Source* adopted = Source::adopt(b, c.text.size(), "t");
    EXPECT_EQ(adopted->text, b);
    EXPECT_EQ(adopted->nulByte, c.nulByte);
    delete adopted;
    KivString request = KivString("RUNCODE") + KivString(c.text.data(), int(c.text.size()));
    {
      Source shared(request, 7, "sock", int(c.text.size()));
      EXPECT_EQ(shared.text, request.c_str() + 7);
      EXPECT_EQ(shared.nulByte, c.nulByte);
      EXPECT_EQ(request.refCount(), 2);
    }
    EXPECT_EQ(request.refCount(), 1);
  }
  Source* none = Source::adopt(nullptr, 0, "t");
  EXPECT_STREQ(none->text, "");
  delete none;
}

TEST_F(SourceTextTest, CompilingLeavesTheTextAsItWas) {
  struct {
    char const* name;
    std::string text;
  } const cases[] = {
      {"here-document", "i = 1\nt = << END\nvalue $i $(i + 1) \\$ # \"open\nEND\nprint t\n"},
      {"alias expansion", "alias twice ($1*2)\nx = twice 3\nalias d $1 - $2\ny = d x 1\n"},
      {"escapes and comments", "s = \"a\\tb\\x41\\n\"\n#* block #* nested *# *#\n/* c */ r = 'x''y':i\n"},
      {"line continuation", "z = 1 + \\\n  2\n"},
      {"syntax error", "q = (1 +\nprint \"unterminated\n"},
      {"NUL byte", std::string("print 1\0print 2\n", 16)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Source* src = new Source(c.text.c_str(), "t", int(c.text.size()));
    std::string before(src->text);
    Parser p(src, nullptr, shell->code, shell->rootList, false);
    ASSERT_NE(p.scanner, nullptr);
    EXPECT_EQ(p.scanner->text(), src->text);  // read in place, not copied
    int start = 0;
    p.parse(start, 0);
    EXPECT_EQ(std::string(src->text), before);
    output();
  }
}

// The texts a session runs by name, from a descriptor and by request are
// the records' own: each run reports the right line.
TEST_F(SourceTextTest, EachWayInReportsItsLines) {
  std::string const text = "x = 2\nt = << END\n$x\nEND\nfor k = 1, 1\n  y = k % 2\nendfor\nprint \"on\"\n";
  char const* const line = " Error> type mismatch in: integer(1) % integer(2) (";
  EXPECT_EQ(shell->runOwnedBuffer(nullptr, "owned", buffer(text), text.size(), true), 0);
  EXPECT_EQ(output(), std::string(line) + "owned:6)\non \n");
  KivString request = KivString("RUNCODE") + KivString(text.c_str());
  EXPECT_EQ(shell->runSharedText(nullptr, "sock", request, 7, -1, true), 0);
  EXPECT_EQ(output(), std::string(line) + "sock:6)\non \n");
  EXPECT_EQ(request.refCount(), 1);  // a text that defined nothing is dropped
  EXPECT_EQ(shell->runSharedText(nullptr, "sock", request, 7 + 2, -1, true), 1);
  EXPECT_NE(output().find("(sock:1)"), std::string::npos);
}

// A shared text that defined a function stays with the session although
// its string changes or goes.
TEST_F(SourceTextTest, ASharedTextOutlivesItsString) {
  {
    KivString whole("function g(a)\n  return a * 3\nendfunction\nfunction h(a)\n  return a % 2\nendfunction\n");
    EXPECT_EQ(shell->runSharedText(nullptr, "defs", whole, 0, -1, true), 0);
    whole += "print 0\n";  // a private copy for the string, the source keeps its own
    EXPECT_EQ(whole.refCount(), 1);
  }
  EXPECT_EQ(shell->runBuffer(nullptr, nullptr, "t", "print g(5)\nprint h(5)", -1, true, nullptr), 1);
  std::string out = output();
  EXPECT_EQ(out.substr(0, 4), "15 \n");
  EXPECT_NE(out.find("(defs:5)"), std::string::npos) << out;
}

}  // namespace
