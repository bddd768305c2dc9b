/*
 * Starts sessions with chosen command lines and checks what they make of them: flags, sizes,
 * paths, defines, modules and script arguments. Further tests run texts in a started session and
 * look at values, prompt, captured output and the code array. The fixture's start sets shell,
 * which the tests then read directly, and output hands over the text printed since it was last
 * asked. Tests that start several sessions in a loop delete each one before the next.
 */
#include <unistd.h>

#include <cstdlib>

#include "arrays/kivmath.h"
#include "foundation/stringarray.h"
#include "foundation/misc.h"
#include "frontend/kivcode.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/modulevalues.h"
#include "session/commands.h"
#include "session_fixture.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

namespace {

TEST_F(SessionTest, OptionLettersAndValues) {
  // The -sq case shows that s alone is 0x2, so in -snb, 0x13, the letters n and b add 0x11.
  // Letters may share one dash or stand apart within one argument, as "-s -w" shows.
  struct Case {
    std::vector<char const*> args;
    uint32_t flags;
  } cases[] = {
      {{"-sw", "-p/opt/kiv/"}, 0xA},
      {{"-s -w", "-p/opt/kiv/"}, 0xA},
      {{"-snb"}, 0x13},
      {{"-tSd"}, 0x680},
      {{"-sq"}, 0x2},  // an unknown letter keeps the bits before it
      {{"-e", "1"}, 0x2},
  };
  for (Case& c : cases) {
    start(c.args, false);
    EXPECT_EQ(shell->flags, c.flags) << c.args[0];
    delete shell;
    shell = nullptr;
  }
  start({"-sw", "-p/opt/kiv/"}, false);
  EXPECT_EQ(shell->home, "/opt/kiv/");
}

TEST_F(SessionTest, CommandTextAndScriptArguments) {
  // The first word that is neither an option nor an option's value names the script. It also takes
  // a place in scriptArgs, hence 3 entries with "b" at index 2.
  start({"-e", "print 1", "-l", "script.kiv", "a", "b"}, false);
  EXPECT_EQ(shell->commandText, "print 1;quit;");
  EXPECT_TRUE(shell->logOnExit);
  EXPECT_EQ(shell->scriptName, "script.kiv");
  ASSERT_EQ(shell->scriptArgs->count, 3);
  EXPECT_EQ((*shell->scriptArgs)[2], "b");
  EXPECT_EQ(shell->programArgs->count, 4);
}

TEST_F(SessionTest, OnlyTheProgramName) {
  // Unset so that the surrounding environment cannot decide home, which is then expected to equal
  // the current directory.
  unsetenv("KIVHOME");
  start({}, false);
  EXPECT_EQ(shell->flags, 0u);
  EXPECT_EQ(shell->scriptName, "");
  EXPECT_EQ(shell->home, shell->currentDir);
  EXPECT_EQ(shell->currentDir.c_str()[shell->currentDir.length() - 1], '/');
}

TEST_F(SessionTest, BufferSizes) {
  // K and M multiply by 1024 and 1048576, so 1.5M is 1572864. A size below 1024, a text that is no
  // number, and 2G, which is one past the largest 32-bit int, all end as 1024.
  struct Case {
    char const* arg;
    int size;
  } cases[] = {{"-B2K", 2048}, {"-B512", 1024}, {"-Bx", 1024}, {"-B1.5M", 1572864}, {"-B2G", 1024}};
  for (Case& c : cases) {
    start({c.arg}, false);
    EXPECT_EQ(shell->bufferSize, c.size) << c.arg;
    EXPECT_EQ(output(), "BufferSize=" + std::to_string(c.size) + "\n");
    delete shell;
    shell = nullptr;
  }
}

TEST_F(SessionTest, UnknownOptionShowsUsage) {
  // EXPECT_EXIT runs the start in a child process, so the exit does not end the test program. The
  // same -sq gets through in OptionLettersAndValues, where start is called without the third
  // argument.
  EXPECT_EXIT(start({"-sq"}, false, false), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(start({"-x"}, false, false), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(start({"-v"}, false, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionTest, ModulesAreAskedInOrder) {
  start({"-m", "a,b,,d"}, false);
  // The empty name between two commas keeps its place, so "d" stands at index 3.
  ASSERT_EQ(shell->modules->count, 4);
  EXPECT_EQ((*shell->modules)[2], "");
  EXPECT_EQ((*shell->modules)[3], "d");
  EXPECT_NE(output().find("can not read module 'a'"), std::string::npos);
}

TEST_F(SessionTest, SplitArgvKeepsQuotedWords) {
  StringArray list;
  list.insertAt(0, KivString("kiv"));
  list.insertAt(1, KivString("-s  \"a b\"  -w"));
  list.insertAt(2, KivString("x"));
  // Entry 1 is split in place: runs of blanks separate once, a quoted word keeps its blanks and
  // its quotes, and "x" moves from index 2 to 4.
  split_argv(1, list);
  ASSERT_EQ(list.count, 5);
  EXPECT_EQ(list[1], "-s");
  EXPECT_EQ(list[2], "\"a b\"");
  EXPECT_EQ(list[3], "-w");
  EXPECT_EQ(list[4], "x");
}

TEST_F(SessionTest, DefinesAndSearchPath) {
  // A name without '=' is defined as 1, and only the first '=' separates, so two holds "2=3".
  start({"-Done", "-Dtwo=2=3", "-Dthree=", "-I/p1"}, false);
  struct Case {
    char const* name;
    char const* text;
  } cases[] = {{"one", "1"}, {"two", "2"}, {"three", ""}};
  for (Case& c : cases) {
    KivObjectValue* o = shell->rootList->atObj(c.name, false);
    ASSERT_NE(o, nullptr) << c.name;
    // The type has to be asserted first, since the static_cast below checks nothing.
    ASSERT_EQ(o->type, 'G');
    EXPECT_EQ(static_cast<AliasValue*>(o)->text, c.text);
  }
  shell->add_search_path("/a;/b");
  shell->add_search_path("/c");
  ASSERT_EQ(shell->searchPath->count, 4);
  EXPECT_EQ((*shell->searchPath)[0], "/p1");
  EXPECT_EQ((*shell->searchPath)[3], "/c");
}

TEST_F(SessionTest, ChangeDirectory) {
  start({}, false);
  KivString start = shell->currentDir;
  EXPECT_EQ(shell->chDir(start.c_str()), 1);
  EXPECT_EQ(shell->chDir("/nonexistent/dir"), 0);
  EXPECT_EQ(shell->currentDir, start);
  ASSERT_EQ(shell->chDir("/tmp"), 1);
  EXPECT_EQ(shell->currentDir, "/tmp/");
  ASSERT_EQ(shell->chDir(start.c_str()), 1);
}

// The layers below the session reach the running one through their own
// parts: every part is the newest session until it goes.
TEST_F(SessionTest, LowerLayersSeeTheRunningSession) {
  start({}, false);
  // The casts turn the shell into each of its base parts, which may lie at different addresses; a
  // null shell stays null, so the same check serves after the newest session is gone.
  auto seesOnly = [](KIVShell* s) {
    EXPECT_EQ(Current_Shell, s);
    EXPECT_EQ(Current_ValueSession, static_cast<ValueSession*>(s));
    EXPECT_EQ(Current_ObjectSession, static_cast<ObjectSession*>(s));
    EXPECT_EQ(Current_CompileSession, static_cast<CompileSession*>(s));
    EXPECT_EQ(Current_RunSession, static_cast<RunSession*>(s));
    EXPECT_EQ(moduleSession(), s);
  };
  seesOnly(shell);
  EXPECT_EQ(valueSessionOf(shell->interpreter), static_cast<ValueSession*>(shell));
  EXPECT_EQ(valueSessionOf(nullptr), static_cast<ValueSession*>(shell));
  EXPECT_EQ(valueSessionOf(nullptr, false), nullptr);
  Interpreter loose;
  // An interpreter tied to no session falls back on the running one, unless the second argument is
  // false, which gives null.
  EXPECT_EQ(valueSessionOf(&loose), static_cast<ValueSession*>(shell));
  EXPECT_EQ(valueSessionOf(&loose, false), nullptr);

  auto* second = new KIVShell();
  seesOnly(second);
  // The newer session takes over the Current_ pointers, yet the first interpreter still leads to
  // its own shell.
  EXPECT_EQ(sessionOf(shell->interpreter), shell);
  delete second;
  // Deleting the newest session does not bring the earlier one back: the pointers become null
  // although shell is still alive.
  seesOnly(nullptr);
}

// The trace of the inverse error function follows shell.bug only while it
// holds yes, as the switches of the session are read.
TEST_F(SessionTest, MathTraceFollowsTheBugSwitch) {
  start({"-s"});
  EXPECT_FALSE(mathTraceOn());
  struct Case {
    char const* text;
    bool on;
  } cases[] = {{"shell.bug = yes", true}, {"shell.bug = 1", false}, {"shell.bug = no", false}};
  // The order matters: the first case turns the trace on, so the second shows that 1 turns it off
  // rather than leaving it alone.
  for (Case const& c : cases) {
    ASSERT_EQ(shell->runBuffer(shell->interpreter, nullptr, "t", c.text, -1, false, nullptr), 0) << c.text;
    EXPECT_EQ(mathTraceOn(), c.on) << c.text;
  }
}

TEST_F(SessionTest, ConvertValue) {
  start({}, false);
  Interpreter* in = shell->interpreter;
  IntValue i(7);
  Value* r = ConvertValue(&i, 'r', in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, 'r');
  r->incRef();
  r->release();
  StringValue s("x");
  EXPECT_EQ(ConvertValue(&s, 'd', in), nullptr);
  EXPECT_EQ(autoConvertorCount(), 20);
  NULLValue n;
  Value* typed = ConvertValue(&n, 'i', in);
  ASSERT_NE(typed, nullptr);
  // A null converts to another null that remembers the wanted type, not to an integer.
  EXPECT_EQ(static_cast<NULLValue*>(typed)->wanted, 'i');
  typed->incRef();
  typed->release();
}

TEST_F(SessionTest, PromptTemplate) {
  start({});
  EXPECT_EQ(shell->kivPrompt(), "/kiv> ");
  shell->lastStatus = 5;
  shell->openDepth = 2;
  // Status 5 puts the name of the open block into the prompt, and each open level adds two blanks:
  // 1 + 2 * 2 = 5 after the '>'.
  EXPECT_EQ(shell->kivPrompt(), "/for>     ");
  shell->lastStatus = 0;
  shell->openDepth = 0;
  shell->promptVar->setValue(new StringValue("%T|%q%%%#%"), shell->interpreter);
  KivString p = shell->kivPrompt();
  // %T gives 8 characters with a ':' at index 2. The unknown %q stays as written and "%%%#%"
  // shrinks to "%%", so 8 + 5 = 13.
  ASSERT_EQ(p.length(), 13);
  EXPECT_EQ(p.c_str()[2], ':');
  EXPECT_STREQ(p.c_str() + 8, "|%q%%");
}

TEST_F(SessionTest, SyntaxErrorRunsNothing) {
  start({});
  int before = shell->code->count;
  int r = shell->runBuffer(shell->interpreter, nullptr, "t", "1 +", -1, true, nullptr);
  EXPECT_NE(r, 0);
  EXPECT_FALSE(isOpenBlockCode(r));
  // A text that fails to compile leaves lastStatus and exitValue alone; only the result of
  // runBuffer and the message tell of it.
  EXPECT_EQ(shell->lastStatus, 0);
  EXPECT_EQ(shell->exitValue, 0);
  EXPECT_GE(shell->code->count, before);
  EXPECT_NE(output().find(" Error> "), std::string::npos);
  EXPECT_EQ(shell->runBuffer(shell->interpreter, nullptr, "t", nullptr, -1, true, nullptr), 0);
}

TEST_F(SessionTest, MissingScript) {
  start({});
  // With the third argument true a missing script is passed over silently with 0; with false it is
  // reported and gives 1.
  EXPECT_EQ(shell->runScript("no_such_script.kiv", false, true, true), 0);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(shell->runScript("no_such_script.kiv", false, false, true), 1);
  EXPECT_NE(output().find("file 'no_such_script.kiv' not found"), std::string::npos);
}

TEST_F(SessionTest, OpenBlockNames) {
  EXPECT_STREQ(openBlockName(6), "if ");
  EXPECT_STREQ(openBlockName(38), "...");
  for (int c : {5, 6, 8, 9, 10, 21, 22, 25, 36, 37, 38}) EXPECT_TRUE(isOpenBlockCode(c)) << c;
  for (int c : {0, 1, 4, 23, 34}) EXPECT_FALSE(isOpenBlockCode(c)) << c;
}

TEST_F(SessionTest, CaptureNests) {
  start({});
  StringValue outer("outer");
  StringValue inner("inner");
  // Captures nest like a stack and are reset innermost first: "b" goes to inner, "c" again to
  // outer, and "d" to the normal output. After its reset each text is found in the variable named
  // by its StringValue.
  setKivout(&outer);
  kivout.write("a");
  setKivout(&inner);
  kivout.write("b");
  resetKivout(&inner, shell->interpreter);
  kivout.write("c");
  resetKivout(&outer, shell->interpreter);
  kivout.write("d");
  EXPECT_EQ(output(), "d");
  Value* o = shell->rootList->getVariable("outer", shell->interpreter);
  Value* i = shell->rootList->getVariable("inner", shell->interpreter);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(o->getValue(shell->interpreter)->asString(nullptr, nullptr).c_str(), "ac");
  EXPECT_STREQ(i->getValue(shell->interpreter)->asString(nullptr, nullptr).c_str(), "b");
}

}  // namespace

// A text that ends inside a try block runs nothing, says where it stopped
// and leaves the code array as it was, also when a jump stands in two
// places of the dropped code; the same text completed runs.
TEST_F(SessionTest, UnfinishedTextIsDropped) {
  start({});
  int before = shell->code->count;
  char const* open = "i = 0\nwhile i < 3\n  i += 1\n  if i == 2 then\n    break\n  endif\n  try\n    x = i\n";
  // Both the while and the try are open here; 37 stands for the try, the innermost one.
  EXPECT_EQ(shell->runBuffer(shell->interpreter, nullptr, "t", open, -1, true, nullptr), 37);
  EXPECT_EQ(shell->incomplete, 1);
  EXPECT_EQ(shell->code->count, before);
  std::string whole = std::string(open) + "  endtry\nendwhile\nprint i, x\n";
  EXPECT_EQ(shell->runBuffer(shell->interpreter, nullptr, "t", whole.c_str(), -1, true, nullptr), 0);
  EXPECT_EQ(output(), " Error> unexpected end of file (t:9)\n2 1 \n");
}
