// Compiled-code files: a write, read and run round trip, and damaged
// images, each refused with a message and without any effect.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/kivcode.h"
#include "frontend/parser.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/userclassvalues.h"
#include "session_fixture.h"

namespace {

class CompiledCodeTest : public SessionTest {
 protected:
  std::string file = "kivcode_" + std::to_string(getpid()) + ".kvc";

  void TearDown() override {
    std::remove(file.c_str());
    SessionTest::TearDown();
  }

  int run(char const* text) { return shell->runBuffer(nullptr, nullptr, "sock", text, -1, true, nullptr); }

  std::string bytes() {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A new session in place of the current one.
  void restart() {
    delete shell;
    shell = nullptr;
    KivDone();
    KivInit();
    start({"-n"});
  }

  // A fresh session that runs the file; its output.
  std::string runFile() {
    restart();
    output();
    shell->runScript(file.c_str(), false, false, true);
    return output();
  }

  // An image made by tests/session/data/kivcode_image.py.
  std::string pythonImage() {
    char const* data = getenv("KIV_TEST_DATA");
    std::string command = std::string("python3 ") + (data ? data : ".") + "/kivcode_image.py " + file;
    EXPECT_EQ(0, system(command.c_str()));
    return bytes();
  }

  // Every cut and every byte set to an extreme in the image of `program`:
  // a refused image leaves the code and the names as they were; an accepted
  // one (a prefix that is whole) is read into a fresh session.
  void damageEveryByte(char const* program, std::vector<char const*> const& names) {
    start({"-n"});
    ASSERT_EQ(0, run(program));
    ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0);
    damageImage(bytes(), names);
  }

  void damageImage(std::string const& image, std::vector<char const*> const& names) {
    output();
    int code = 0;
    auto fresh = [&]() {
      restart();
      code = shell->code->count;
    };
    fresh();
    auto attempt = [&](std::string const& data) {
      int r = shell->code->read(data.data(), int(data.size()), '7', shell->rootFolder, nullptr, false);
      if (r == 0) {
        EXPECT_EQ(code, shell->code->count);
        for (char const* name : names) EXPECT_EQ(nullptr, shell->rootList->atObj(name, false)) << name;
        EXPECT_NE("", output());
      } else {
        fresh();
      }
      return r;
    };
    int refused = 0;
    // Cut at every byte: nothing that runs past the end is read.
    for (size_t n = 6; n < image.size(); ++n) refused += attempt(image.substr(0, n)) == 0;
    EXPECT_GT(refused, int(image.size()) / 2);
    for (size_t at = 6; at < image.size(); ++at)
      for (char c : {char(0xFF), char(0x80)}) {
        std::string bad = image;
        bad[at] = c;
        attempt(bad);
      }
    output();
  }
};

char const* const PROGRAM =
    "function twice(x)\n return x * 2\nendfunction\n"
    "function outer(a)\n local s = twice(a)\n return s * 10\nendfunction\n"
    "alias greet print \"hi\"\n"
    "total = 0\nfor i = 1, 3\n total += twice(i)\nendfor\n"
    "print total, outer(4), {1, 2, 3}\n"
    "greet\n"
    "switch total\n case 12: print \"twelve\"\n default: print \"other\"\nendswitch\n"
    "try\n x = nosuchfunction(1)\nonError\n print \"caught\"\nendtry\n";

TEST_F(CompiledCodeTest, WrittenCodeRunsAgainInAnotherSession) {
  start({"-n"});
  ASSERT_EQ(0, run(PROGRAM));
  std::string expected = output();
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string image = bytes();
  ASSERT_EQ("QVX107", image.substr(0, 6));
  EXPECT_EQ(expected, runFile());
  // The writer writes what the reader read.
  std::string again = file + ".2";
  ASSERT_GT(shell->code->write(again.c_str(), shell->interpreter), 0);
  std::ifstream in(again, std::ios::binary);
  std::string second((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(again.c_str());
  // (a function read keeps no end index), followed by the end instruction
  // that the run appended.
  std::string end("\x03\x00\x00\x8d\x00\x00\x00\x00", 8);
  ASSERT_EQ(image.size() + 8, second.size());
  EXPECT_TRUE(second.compare(second.size() - 8, 8, end) == 0);
  EXPECT_TRUE(second.compare(second.size() - 1000, 992, image, image.size() - 992, 992) == 0);
}

// The constants read from a file are the code's own, as compiled ones are:
// a write through a pointer to one leaves the code as it was.
TEST_F(CompiledCodeTest, ReadConstantsStayAsWritten) {
  start({"-n"});
  char const* program =
      "function text()\n return \"abc\"\nendfunction\n"
      "p = &text()\n(*p)[1] = \"z\"\nq = &5\n(*q) += 1\n"
      "print *p, text(), *q, 5\n";
  ASSERT_EQ(0, run(program));
  EXPECT_EQ("zbc abc 6 5 \n", output());
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  EXPECT_EQ("zbc abc 6 5 \n", runFile());
}

// Shapes of switch and stepped for that the reader tells from other code:
// a default before the cases, only a default, no clause at all, texts as
// cases (a '$' text first, a loop's item, a '|'), switches nested in cases
// and defaults, a stepped for counting down inside a function.
char const* const HELD_SHAPES =
    "function first(x)\n switch x\n  default: r = 0\n  case 1: r = 1\n endswitch\n return r\nendfunction\n"
    "function only(x)\n switch x\n  default: return 1\n endswitch\n return 0\nendfunction\n"
    "switch 1\nendswitch\n"
    "y = \"b\"\n"
    "for x in {\"a\", \"b\"}\n"
    " switch x\n  case \"$y\": print 1\n  case x: print 2\n endswitch\n"
    " switch \"k\"\n  case x | y: print 3\n  case \"a\": print 4\n endswitch\n"
    " switch y\n  case \"a$y\", x: print 5\n  default: print 6\n endswitch\n"
    "endfor\n"
    "function nested(a, b)\n"
    " switch a\n"
    "  case \"p\":\n"
    "   switch b\n"
    "    case 1:\n"
    "     for i = 10, 1, -3\n"
    "      switch i\n       case 4: return i\n      endswitch\n"
    "     endfor\n"
    "    default:\n"
    "     switch b\n      default: b = 0\n     endswitch\n"
    "   endswitch\n"
    "  default:\n"
    "   for j = 1, b, 2\n    try\n     r = Sqrt(-1.0)\n    onError\n    endtry\n   endfor\n"
    " endswitch\n"
    " return 0\n"
    "endfunction\n";

// Code read from a file holds on the stacks, at every place, what its
// compilation held there: the reader finds the switches and stepped for
// loops that the file does not mark.
TEST_F(CompiledCodeTest, ReadCodeHoldsWhatItsCompilationHeld) {
  char const* data = getenv("KIV_TEST_DATA");
  std::string scripts = std::string(data ? data : ".") + "/../../scripts/";
  std::vector<std::pair<std::string, std::string>> cases;
  for (char const* name :
       {"switchloops", "control", "heldvalues", "callbackerrors", "loopedges", "failuretargets", "elements"}) {
    std::ifstream in(scripts + name + ".kiv");
    cases.push_back({name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  cases.push_back({"shapes", HELD_SHAPES});
  start({"-n"});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.first);
    restart();
    ASSERT_FALSE(c.second.empty());
    ASSERT_EQ(0, shell->compileBuffer(c.first.c_str(), c.second.c_str(), false)) << output();
    KivCode& code = *shell->code;
    int const compiled = code.count;
    ASSERT_GT(code.write(file.c_str(), shell->interpreter), 0) << output();
    ASSERT_NE(0, code.read(file.c_str(), shell->rootFolder, nullptr, false)) << output();
    ASSERT_EQ(2 * compiled, code.count);
    int holding = 0;
    std::string differ;
    for (int at = 0; at < compiled; ++at) {
      CodeHeld const want = code.held(at), got = code.held(compiled + at);
      holding += want.values + want.steps > 0;
      if (!(want == got) && differ.size() < 200)
        differ += " " + std::to_string(at) + ":" + std::to_string(want.values) + "/" +
                  std::to_string(want.steps) + "~" + std::to_string(got.values) + "/" + std::to_string(got.steps);
    }
    EXPECT_EQ("", differ);
    EXPECT_GT(holding, 0);
  }
}

// Scripts made of the shapes the compiler gives switches, loops and try
// blocks: switches dispatched through a table and case by case, empty,
// with only a default, a default first or last, breaks and continues in
// their clauses, nested in each other and in loops and try blocks, at the
// top level, in functions, methods and constructors.
class ShapeScripts {
 public:
  explicit ShapeScripts(uint32_t seed) : state(seed) {}

  std::string script() {
    std::string out = "n = 1\n" + block(0, false) + "print \"top\", n\n";
    for (int k = 0; k < 2; ++k) {
      int id = ++ids;
      switch (pick(3)) {
        case 0:
          out += "function f" + std::to_string(id) + "(n)\n" + block(1, false) + " return n\nendfunction\n" +
                 "print f" + std::to_string(id) + "(" + std::to_string(k) + ")\n";
          break;
        case 1: {
          std::string c = "C" + std::to_string(id);
          out += "class " + c + "\n v = 0\n function " + c + "(n)\n" + block(1, false) + "  v = n\n endfunction\n" +
                 " function m(n)\n" + block(1, false) + "  return n + v\n endfunction\nendclass\n" + "o" +
                 std::to_string(id) + " = " + c + "(" + std::to_string(k) + ")\nprint o" + std::to_string(id) +
                 ".m(2)\n";
          break;
        }
        default:
          out += block(0, false);
      }
    }
    return out;
  }

 private:
  uint32_t state;
  int ids = 0;

  int pick(int n) {
    state = state * 1103515245u + 12345u;
    return int((state >> 16) % uint32_t(n));
  }

  // One to three statements; `inFor`: a continue may leave for the next pass.
  std::string block(int depth, bool inFor) {
    std::string out;
    for (int k = pick(3); k >= 0; --k) out += statement(depth, inFor);
    return out;
  }

  std::string statement(int depth, bool inFor) {
    int kinds = depth < 3 ? 9 : 2;
    std::string id = std::to_string(++ids);
    switch (pick(kinds)) {
      case 0: return " n = n + 1\n";
      case 1: return " print \"at " + id + "\", n\n";
      case 2:
      case 3:
      case 4: return switchStatement(depth, inFor);
      case 5: return " for i" + id + " = 3, 1, -1\n" + block(depth + 1, true) + " endfor\n";
      case 6: return " for e" + id + " in {1, 2}\n" + block(depth + 1, true) + " endfor\n";
      case 7:
        return " try\n" + block(depth + 1, inFor) + "  r = {1}[n + 5]\n onError\n" + block(depth + 1, inFor) +
               " endtry\n";
      default:
        return " if n > 2 then\n" + block(depth + 1, inFor) + " else\n" + block(depth + 1, inFor) + " endif\n";
    }
  }

  std::string switchStatement(int depth, bool inFor) {
    bool table = pick(2) == 0;
    std::string out = table ? " switch n\n" : " switch \"s\" + n\n";
    int clauses = pick(4), defaultAt = pick(clauses + 2);
    for (int k = 0; k < clauses; ++k) {
      if (k == defaultAt) out += " default:\n" + clause(depth, inFor);
      out += table ? "  case " + std::to_string(k) + ":\n" : "  case \"s" + std::to_string(k) + "\":\n";
      out += clause(depth, inFor);
    }
    if (defaultAt == clauses) out += " default:\n" + clause(depth, inFor);
    return out + " endswitch\n";
  }

  std::string clause(int depth, bool inFor) {
    switch (pick(6)) {
      case 0: return "";
      case 1: return "  break\n";
      case 2: return inFor ? "  continue\n" : "  n = n + 2\n";
      default: return block(depth + 1, inFor);
    }
  }
};

// Code read from a file holds, at every place, what its compilation held
// there, and it runs as its source does.
TEST_F(CompiledCodeTest, GeneratedShapesHoldAndRunAsCompiled) {
  start({"-n"});
  int differing = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::string text = ShapeScripts(seed).script();
    SCOPED_TRACE(text);
    restart();
    ASSERT_EQ(0, run(text.c_str())) << output();
    std::string expected = output();
    restart();
    shell->flags |= SH_POSITIONS;
    ASSERT_EQ(0, shell->compileBuffer("sock", text.c_str(), false)) << output();
    KivCode& code = *shell->code;
    int const compiled = code.count;
    ASSERT_GT(code.write(file.c_str(), shell->interpreter), 0) << output();
    ASSERT_NE(0, code.read(file.c_str(), shell->rootFolder, nullptr, false)) << output();
    ASSERT_EQ(2 * compiled, code.count);
    std::string differ;
    for (int at = 0; at < compiled; ++at) {
      CodeHeld const want = code.held(at), got = code.held(compiled + at);
      if (!(want == got) && differ.size() < 200)
        differ += " " + std::to_string(at) + ":" + std::to_string(want.values) + "/" +
                  std::to_string(want.steps) + "~" + std::to_string(got.values) + "/" + std::to_string(got.steps);
    }
    EXPECT_EQ("", differ) << "seed " << seed;
    std::string ran = runFile();
    EXPECT_EQ(expected, ran) << "seed " << seed;
    differing += !differ.empty() || expected != ran;
    if (differing > 5) break;
  }
}

TEST_F(CompiledCodeTest, EmptyImageReadsAndAVersionOtherThanSevenIsRefused) {
  start({"-n"});
  std::string empty = std::string("QVX107") + std::string(18, '\0');
  int before = shell->code->count;
  EXPECT_NE(0, shell->code->read(empty.data(), int(empty.size()), '7', shell->rootFolder, nullptr, true));
  EXPECT_EQ(before + 1, shell->code->count);
  output();
  std::ofstream(file, std::ios::binary) << "QVX106" << std::string(18, '\0');
  EXPECT_EQ(RUN_BAD_CODE, shell->runScript(file.c_str(), false, false, true));
  EXPECT_NE(std::string::npos, output().find("can not read kiv code version '6' (need recompilation)"));
}

std::string le16(int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(int v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

// An image of the given source names and instruction records, without
// modules, functions, classes and aliases.
std::string image(std::vector<std::string> const& names, std::string const& instructions) {
  std::string out = std::string("QVX107") + le16(int(names.size()));
  for (auto const& n : names) out += le32(int(n.size())) + n;
  return out + le32(0) + le32(0) + le32(0) + le32(0) + instructions;
}

// An operation record without argument and targets; with a line, its
// position (line and source-name number) follows the flags.
std::string operation(int word, int line = -1, int source = 0) {
  std::string out = "\x03";
  out += line < 0 ? le16(0) : le16(0x0008) + le16(line) + le16(source);
  return out + le16(word) + le16(0) + std::string(1, '\0');
}

// Every valid code fits the byte an instruction keeps it in: a number past
// a byte is refused, never read as the code of its low byte.
TEST_F(CompiledCodeTest, OpcodesOutsideTheListAreRefused) {
  start({"-n"});
  int before = shell->code->count;
  for (int word : {OP_NOP + 256, OP_END + 512, 0x7FFF, OP_LAST + 1}) {
    std::string bad = image({}, operation(word));
    EXPECT_EQ(0, shell->code->read(bad.data(), int(bad.size()), '7', shell->rootFolder, nullptr, false)) << word;
    EXPECT_EQ(before, shell->code->count) << word;
    EXPECT_NE("", output()) << word;
  }
  std::string good = image({}, operation(OP_NOP));
  EXPECT_NE(0, shell->code->read(good.data(), int(good.size()), '7', shell->rootFolder, nullptr, false));
  ASSERT_EQ(before + 1, shell->code->count);
  EXPECT_EQ(OP_NOP, shell->code->at(before)->opcode);
}

// Positions stored with instructions go to their code places.
TEST_F(CompiledCodeTest, PositionsAreReadPerPlace) {
  start({"-n"});
  int base = shell->code->count;
  std::string data = image({"one.kiv", "two.kiv"}, operation(OP_NOP, 4, 1) + operation(OP_NOP) +
                                                      operation(OP_NOP, 7, 0) + operation(OP_NOP, 2, 0));
  ASSERT_NE(0, shell->code->read(data.data(), int(data.size()), '7', shell->rootFolder, nullptr, false)) << output();
  ASSERT_EQ(base + 4, shell->code->count);
  struct {
    char const* source;
    int line;
  } const places[] = {{"two.kiv", 4}, {nullptr, -1}, {"one.kiv", 7}, {"one.kiv", 2}};
  for (int i = 0; i < 4; ++i) {
    Source* s = shell->code->source(base + i);
    EXPECT_EQ(places[i].source ? std::string(places[i].source) : "", s ? s->name.c_str() : "") << i;
    EXPECT_EQ(places[i].line, shell->code->line(base + i)) << i;
    EXPECT_EQ(0, shell->code->at(base + i)->flags) << i;  // the file's position bit is cleared
  }
}

// A child whose name sorts before its parent's (the parent's record goes
// inside the child's), fields, a property, a class field and a class method.
char const* const CLASSES =
    "class Zoo\n integer a = 1\n static total = 5\n"
    " function Zoo(v)\n  a = v\n endfunction\n"
    " function who()\n  return \"Zoo \" + a\n endfunction\n"
    " static function make(v)\n  return Zoo(v + 100)\n endfunction\nendclass\n"
    "class Ant(Zoo)\n b = 2\n function area()\n  return a * b\n endfunction\n"
    " function setB(v)\n  b = v\n endfunction\n property width read b write setB\n"
    " function who()\n  return \"Ant \" + b\n endfunction\nendclass\n"
    "x = Ant(3)\nx.width = 7\nprint x.a, x.b, x.who(), x.area(), x.width\n"
    "print Zoo.make(1).who(), Zoo.total\ny = Zoo(4)\nprint y.who(), Ant.IsKidOf(Zoo)\n";

TEST_F(CompiledCodeTest, ScriptClassesRunAgainInAnotherSession) {
  start({"-n"});
  ASSERT_EQ(0, run(CLASSES));
  std::string expected = output();
  ASSERT_EQ("3 7 Ant 7 21 7 \nZoo 101 5 \nZoo 4 yes \n", expected);
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string image = bytes();
  // Classes built in code (file, FILE, the XML classes) are not written.
  EXPECT_EQ(std::string::npos, image.find("XmlNode"));
  EXPECT_EQ(expected, runFile());
  // Read into a session where the names are taken by other objects.
  restart();
  ASSERT_EQ(0, run("Zoo = 1\n"));
  output();
  int before = shell->code->count;
  EXPECT_EQ(0, shell->code->read(image.data(), int(image.size()), '7', shell->rootFolder, nullptr, true));
  EXPECT_NE(std::string::npos, output().find("object with name 'Zoo'"));
  EXPECT_EQ(before, shell->code->count);
  EXPECT_EQ(nullptr, shell->rootList->atObj("Ant", false));
}

// `$` and `$ - 1` are the sizes of the indexed value at run time, in a
// read file as in the session that wrote it; positions past 2^30 stay plain.
char const* const POSITIONS =
    "function ends()\n a = {10, 20, 30}\n s = \"hello\"\n t = table({x = {1, 2, 3}, y = {4, 5, 6}})\n"
    " a[$ - 1] = 9\n print a[$], a[$ - 1], a[2:], a[$ - 1:$], s[$], s[$ - 1], t[$, $], t[$ - 1, 1]\n"
    " try\n  print a[1073741824]\n onError\n  print \"refused\"\n endtry\nendfunction\nends()\n";

TEST_F(CompiledCodeTest, EndPositionsRunAgainInAnotherSession) {
  start({"-n"});
  ASSERT_EQ(0, run(POSITIONS));
  std::string expected = output();
  ASSERT_EQ("30 9 {9,30} {9,30} o l 6 2 \nrefused \n", expected);
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  EXPECT_EQ(expected, runFile());
}

// Functions defined inside functions, two deep, one never called, and a
// macro defined inside a function: the read parents keep their children
// for the calls by name after the read.
char const* const NESTED =
    "function outer(x)\n function inner(y)\n  function deep(z)\n   return z * 3\n  endfunction\n"
    "  return deep(y) + 1\n endfunction\n function unused()\n  return 0\n endfunction\n"
    " return inner(x) * 2\nendfunction\n"
    "function maker()\n macro shout v\n  print \"shout\", v\n endmacro\n return 1\nendfunction\n"
    "print outer(1), outer(2)\nshout 5\nprint maker()\n";

TEST_F(CompiledCodeTest, NestedFunctionsRunAgainInAnotherSession) {
  start({"-n"});
  ASSERT_EQ(0, run(NESTED));
  std::string expected = output();
  ASSERT_EQ("8 14 \nshout 5 \n1 \n", expected);
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string image = bytes();
  EXPECT_EQ(expected, runFile());
  // Read without running: the parents written again give the same records.
  restart();
  ASSERT_NE(0, shell->code->read(image.data(), int(image.size()), '7', shell->rootFolder, nullptr, false));
  ASSERT_EQ(0, run("print outer(3)\n"));
  EXPECT_EQ("20 \n", output());
}

// A name ending in '&' is followed by the record of an anonymous function
// nested there: the instruction naming it holds it after the read.
TEST_F(CompiledCodeTest, AnonymousFunctionInANameIsHeldByItsInstruction) {
  start({"-n"});
  ASSERT_EQ(0, run("function outer(x)\n function inner(y)\n  return y\n endfunction\n return inner(x)\nendfunction\n"));
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string image = bytes();
  std::string named = le32(11) + "outer&inner";
  size_t at = image.find(named);
  ASSERT_NE(std::string::npos, at);
  // External byte, no body, no end, empty name, no locals, parameters or children.
  std::string record = std::string(1, '\0') + le32(0x7FFFFFFF) + le32(0x7FFFFFFF) + le32(0) + le16(0) + le16(0) + le16(0);
  image.replace(at, named.size(), le32(6) + "outer&" + record);
  restart();
  output();
  ASSERT_NE(0, shell->code->read(image.data(), int(image.size()), '7', shell->rootFolder, nullptr, false)) << output();
  KivString written;
  ASSERT_GT(shell->code->write(written, shell->interpreter), 0) << output();
  EXPECT_NE(std::string::npos, std::string(written.c_str(), size_t(written.length())).find("outer&" + record));
}

// Small, so that every byte can be damaged in turn.
char const* const SMALL =
    "function twice(x)\n return x * 2\nendfunction\nalias greet print \"hi\"\n"
    "total = 0\nfor i = 1, 3\n total += twice(i)\nendfor\nprint total\ngreet\n";

TEST_F(CompiledCodeTest, DamagedImagesChangeNothing) {
  damageEveryByte(SMALL, {"twice", "outer", "greet", "total"});
}

char const* const SMALL_CLASSES =
    "class Zoo\n a = 1\n private s = 3\n static n = 5\n function get()\n  return a\n endfunction\n"
    " private function hid()\n  return s\n endfunction\n"
    " property p read get\n static function make()\n  return Zoo()\n endfunction\nendclass\n"
    "class Ant(Zoo)\n b = 2\nendclass\nx = Ant()\nprint x.p, Zoo.make().a, Zoo.n\n";

TEST_F(CompiledCodeTest, ImageMadeFromTheFormatRunsAndIsWrittenAlike) {
  start({"-n"});
  std::string image = pythonImage();
  ASSERT_EQ("QVX107", image.substr(0, 6));
  EXPECT_EQ("42\n5\n7\n", runFile());
  // Read without running into a fresh session without aliases: the writer
  // gives the same bytes.
  restart();
  std::vector<std::string> aliases;
  for (int k = 0; k < shell->rootList->count; ++k) {
    auto* o = static_cast<KivObjectValue*>(shell->rootList->items[k]);
    if (o && o->type == 'G') aliases.push_back(o->name.c_str());
  }
  for (auto const& a : aliases) shell->rootList->removeFromList(a.c_str());
  ASSERT_EQ(0, shell->code->count);
  ASSERT_NE(0, shell->code->read(image.data(), int(image.size()), '7', shell->rootFolder, nullptr, false));
  KivString written;
  ASSERT_GT(shell->code->write(written, shell->interpreter), 0) << output();
  EXPECT_EQ(image.substr(6), std::string(written.c_str(), size_t(written.length())));
}

TEST_F(CompiledCodeTest, DamagedPythonImageChangesNothing) {
  start({"-n"});
  std::string image = pythonImage();
  delete shell;
  shell = nullptr;
  damageImage(image, {"twice", "Pt", "p"});
}

TEST_F(CompiledCodeTest, DamagedImagesWithClassesChangeNothing) {
  damageEveryByte(SMALL_CLASSES, {"Zoo", "Ant", "x"});
}

// What the code names besides its instructions, as the file keeps it: a
// function called before its definition, a variable whose name a later
// function takes, an index property, a global declared with a script
// class, aliases pushed as values, the leftovers of a redefined function,
// a profile, an untyped field. The file runs as its source did (the code
// of a text kept by its functions: a session drops the rest).
TEST_F(CompiledCodeTest, NamedThingsRunAsTheirSource) {
  struct Case {
    char const* program;
    char const* expected;
  };
  Case const cases[] = {
      {"print f(2)\nfunction f(x)\n return x + 1\nendfunction\nprint f(3)\n", "3 \n4 \n"},
      {"s = \"text\"\nprint s\nfunction s()\n return 7\nendfunction\nprint s()\n", "text \n7 \n"},
      {"class O\n items = {10, 20, 30}\n function item(i)\n  return items[i]\n endfunction\n"
       " property at[] read item\nendclass\np = O()\nprint p.at[2]\n",
       "20 \n"},
      {"class Pair\n first = 1\n second = 2\nendclass\nglobal Pair r\nr = {second = 7}\nprint r, Type(r)\n",
       "{first = 1,second = 7} Pair \n"},
      {"alias greet print \"hi\"\nfunction f()\n greet\n show alias greet\nendfunction\nf()\n",
       "hi \n print \"hi\"\n"},
      // Folders made by mkdir while the text compiled, and the root folder
      // (a function keeps the code of the text in the session).
      {"mkdir box.inner\nbox.n = 5\nbox.inner.w = \"deep\"\nfunction report()\n print box.n, box.inner.w\n"
       "endfunction\nreport()\n",
       "5 deep \n"},
      {"mkdir box\ncd box\nv = 1\ncd\nfunction report(d)\n print box.v + d\nendfunction\nreport(0)\ncd box\n"
       "cd ..\nreport(1)\n",
       "1 \n2 \n"},
      {"class Pair\n first = 1\n second = 2\nendclass\nglobal Pair r = {second = 7}, Pair q = {first = 3}\n"
       "print r, Type(r), q\n",
       "{first = 1,second = 7} Pair {first = 3,second = 2} \n"},
      // Run again, the declaration's value reads what the variable holds.
      {"class Pair\n first = 1\nendclass\nfunction bump()\n global Pair acc = {first = acc.first + 1}\n"
       "endfunction\nacc = {first = 5}\nbump()\nbump()\nprint acc, Type(acc)\n",
       "{first = 7} Pair \n"},
      // an alias deleted after code shows it, its name then a variable's
      {"alias greet print \"hi\"\nfunction f()\n show alias greet\nendfunction\ndelete greet\nf()\n"
       "greet = 5\nprint greet\n",
       " print \"hi\"\n5 \n"},
      // a variable whose name an alias takes afterwards
      {"x = 1\nprint x\nalias x print \"alias x\"\nfunction f()\n x\n show alias x\nendfunction\nf()\n",
       "1 \nalias x \n print \"alias x\"\n"},
      // the code of a body that a redefinition replaced names a local and
      // a nested function the new body does not have
      {"function f(x)\n local a = 1\n function g(y)\n  return y + a\n endfunction\n return g(x)\nendfunction\n"
       "function f(x)\n return x * 2\nendfunction\nprint f(3)\n",
       "6 \n"},
      // profiling switched on while the text compiles
      {"profile\nfunction g(x)\n return x * 2\nendfunction\ny = g(3)\nendprofile\n"
       "print prof_info.func, prof_info.parent\n",
       "{\"g\",\"main\"} {\"\",\"\"} \n"},
      // a field declared without a type
      {"class C\n y = 2\n integer z\nendclass\nshow class C\nprint C()\n",
       "Class: C ( id=U )\n  Members: \n    y     integer z\n{y = 2,z = null} \n"},
  };
  for (Case const& c : cases) {
    if (shell) restart();
    else start({"-n"});
    ASSERT_EQ(0, run(c.program)) << c.program;
    EXPECT_EQ(c.expected, output()) << c.program;
    ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << c.program;
    EXPECT_EQ(c.expected, runFile()) << c.program;
  }
}

// A function of a folder below the root goes by its folder's path, which
// the file's function records do not carry: its file is refused at load
// rather than calling the root's function of the same name.
TEST_F(CompiledCodeTest, AFolderFunctionIsNotTakenForTheRootOne) {
  start({"-n"});
  ASSERT_EQ(0, run("mkdir box\ncd box\nfunction g()\n return 2\nendfunction\ncd\n"
                   "function g()\n return 1\nendfunction\nprint g(), box.g()\n"));
  EXPECT_EQ("1 2 \n", output());
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0);
  EXPECT_EQ(" Error> unresolved name 'box.g' \n", runFile());
}

// Only a folder that a mkdir of the file's code names is made at load: a
// folder made by an earlier text, whose code is gone, does not resolve.
TEST_F(CompiledCodeTest, AFolderOfAnEarlierTextDoesNotResolve) {
  start({"-n"});
  ASSERT_EQ(0, run("mkdir box\n"));
  ASSERT_EQ(0, run("function f(d)\n cd box\n cd\n return d\nendfunction\nprint f(1)\n"));
  EXPECT_EQ("1 \n", output());
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0);
  EXPECT_EQ(" Error> unresolved name 'box' \n", runFile());
}

}  // namespace

// A library called by other code, from its source and from its compiled
// file: the code that calls it runs alike. Private members stay private to
// the code compiled after the call, a function held by a global is called
// by that global's name, and a function in a folder, which the file can not
// define, is named as such when the file is refused.
TEST_F(CompiledCodeTest, ALibraryRunsAsItsSourceForTheCodeThatCallsIt) {
  struct Case {
    char const* library;
    char const* caller;  // after the call of the library
    char const* expected;
    char const* compiled;  // when the file runs otherwise, with a word
  };
  char const* const klass =
      "class K\n integer a = 1\n private string z\n private function hidden()\n  return 41\n endfunction\n"
      " function shown()\n  return hidden() + a\n endfunction\nendclass\n"
      "class L(K)\n private b = 2\n function both()\n  return b + hidden()\n endfunction\nendclass\n";
  Case const cases[] = {
      {klass, "k = K()\nprint k.shown(), L().both()\n", "42 43 \n", nullptr},
      {klass, "k = K()\nprint k.shown()\nprint k.hidden()\n", " Error> method 'hidden' is private (sock:4)\n",
       nullptr},
      {klass, "k = K()\nprint k.z\n", " Error> class member 'K.z' is private (sock:4)\n", nullptr},
      {klass, "l = L()\nprint l.b\n", " Error> class member 'L.b' is private (sock:4)\n", nullptr},
      {klass, "show class K\nshow class L\n",
       "Class: K ( id=U )\n  Members: \n    integer a\n    private string z\n"
       "  Functions:\n    private hidden();\n    shown();\n"
       "Class: L ( id=U, type=L<-K )\n  Members: \nprivate b \n  Function:\n    both();\n",
       nullptr},
      {"f5 = function(x) x * 7\n", "print f5(2)\n", "14 \n", nullptr},
      {"f5 = function(x) x * 7\nf6 = 1\n", "print f6, f5(3)\n", "1 21 \n", nullptr},
      {"mkdir fd\ncd fd\nfunction ff(x)\n return x + 1\nendfunction\ncd\n", "print fd.ff(1)\n", "2 \n",
       " Error> unresolved name 'fd.ff' \n Error> syntax error in file '%s' (sock:2)\n"},
  };
  std::string const held = std::string(klass) + "k2 = L()\nm = 5\nm = K()\n";
  Case const more[] = {
      // instances the library's code makes: their classes are known
      {held.c_str(), "print k2.hidden()\n", " Error> method 'hidden' is private (sock:2)\n", nullptr},
      {held.c_str(), "print m.z\n", " Error> class member 'K.z' is private (sock:3)\n", nullptr},
      {held.c_str(), "print k2.both(), m.shown()\n", "43 42 \n", nullptr},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(more), std::end(more));
  std::string library = "kivcode_" + std::to_string(getpid()) + "_lib";
  for (Case const& c : all) {
    SCOPED_TRACE(c.library + std::string("--\n") + c.caller);
    // The file, written as kivcompile writes it.
    if (shell) restart();
    else start({"-n"});
    ASSERT_EQ(0, shell->compileBuffer("lib", c.library, false)) << output();
    ASSERT_GT(shell->code->write((library + ".kvc").c_str(), shell->interpreter), 0) << output();
    std::ofstream(library + ".kiv") << c.library;
    for (char const* extension : {".kiv", ".kvc"}) {
      restart();
      output();
      std::string text = "call " + library + extension + "\n" + c.caller;
      run(text.c_str());
      std::string expected = c.expected;
      if (c.compiled && std::string(extension) == ".kvc") {
        expected = c.compiled;
        expected.replace(expected.find("%s"), 2, library + extension);
      }
      EXPECT_EQ(expected, output()) << extension;
    }
  }
  std::remove((library + ".kvc").c_str());
  std::remove((library + ".kiv").c_str());
}

// The marks ride where a reader of the original layout skips: the top bit
// of a private method's end word, and bits of the target mask above the
// four targets. A file without private members or assignments to globals
// has none of them.
TEST_F(CompiledCodeTest, MarksRideInWordsTheOriginalReaderSkips) {
  start({"-n"});
  ASSERT_EQ(0, shell->compileBuffer("lib", "class K\n private f = 3\n private function hidden()\n  return 1\n"
                                           " endfunction\nendclass\ng = 5\nk = K()\n", false));
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string image = bytes();
  // The method record: external byte, start, end, name.
  size_t name = image.find(le32(6) + "hidden");
  ASSERT_NE(std::string::npos, name);
  uint32_t end = uint32_t(uint8_t(image[name - 4])) | uint32_t(uint8_t(image[name - 1])) << 24;
  EXPECT_EQ(0x80u, end >> 24);
  // The global's operand: kind, flags, type '&', its name, then the mask.
  size_t g = image.find(le16('&') + le32(1) + "g");
  ASSERT_NE(std::string::npos, g);
  EXPECT_EQ(CODE_MASK_ASSIGNED, image[g + 7] & ~CODE_MASK_TARGETS);
  // A global given a new instance: its operand, then the class's.
  size_t k = image.find(le16('&') + le32(1) + "k");
  ASSERT_NE(std::string::npos, k);
  EXPECT_EQ(CODE_MASK_ASSIGNED | CODE_MASK_KNOWN_CLASS, image[k + 7] & ~CODE_MASK_TARGETS);
  EXPECT_EQ(le16('x') + le32(1) + "K", image.substr(k + 11, 7));
  // The field number 1 after OP_THIS in the class body: an integer packet.
  size_t field = image.find(le16('i') + std::string(1, '\0') + le16('i') + le16(0) + le32(1));
  ASSERT_NE(std::string::npos, field);
  EXPECT_EQ(CODE_MASK_PRIVATE_FIELD, image[field + 11] & ~CODE_MASK_TARGETS);

  restart();
  ASSERT_EQ(0, shell->compileBuffer("lib", "class K\n f = 3\n function shown()\n  return 1\n endfunction\nendclass\n"
                                           "print g\n", false));
  ASSERT_GT(shell->code->write(file.c_str(), shell->interpreter), 0) << output();
  std::string plain = bytes();
  name = plain.find(le32(5) + "shown");
  ASSERT_NE(std::string::npos, name);
  EXPECT_EQ(0, plain[name - 1]);
  // Every target mask: kind 0 operands of the image end in a mask of the
  // four target bits only; none carries a mark.
  g = plain.find(le16('&') + le32(1) + "g");
  ASSERT_NE(std::string::npos, g);
  EXPECT_EQ(0, plain[g + 7] & ~CODE_MASK_TARGETS);
}

// A private field whose class has no initialisation code in the code block
// (a class made otherwise than by compiling its body) has no place for its
// mark: the file is refused, not written without it.
TEST_F(CompiledCodeTest, APrivateFieldWithoutItsCodeIsNotWritten) {
  start({"-n"});
  ASSERT_EQ(0, run("class C\n private x = 1\nendclass\n"));
  auto* c = dynamic_cast<UserClassValue*>(static_cast<Value*>(shell->rootList->atObj("C", false)));
  ASSERT_NE(nullptr, c);
  c->initStart = c->initEnd = CLASS_DECLARED;
  output();
  EXPECT_EQ(0, shell->code->write(file.c_str(), shell->interpreter));
  EXPECT_EQ(" Error> can not keep field 'C.x' private in compiled code \n", output());
  EXPECT_NE(0, access(file.c_str(), F_OK));
}
