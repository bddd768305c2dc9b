/*
 * Looks up commands in the root list of a running session, runs them as a script would, and
 * compares the captured output and the session's state. The tests call start() first, because it
 * fills the list the commands are found in. Most go through the call helper; the class tree test
 * runs a short script instead, so that parsing and choosing a template are covered too.
 */
#include "../session/session_fixture.h"
#include "frontend/scaner.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/commands.h"
#include "values/intvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Runs a registered command with held arguments; the arguments are
// released afterwards.
Value* call(KIVShell* shell, char const* name, std::vector<Value*> args) {
  KivObjectValue* c = shell->rootList->atObj(name, false);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return nullptr;
  for (Value* a : args) a->incRef();
  // The result is passed on without an extra hold, and callers hand it to releaseValue.
  Value* r = c->run(static_cast<int>(args.size()), args.data(), shell->interpreter);
  for (Value* a : args) releaseValue(a);
  return r;
}

TEST_F(SessionTest, CommandsInRegistrationOrder) {
  start({});
  char const* names[] = {"show", "print", "printf", "fprintf", "sprintf", "Sprintf", "write", "web",
                         "read", "list", "delete", "quit", "unix", "rename", "edit", "sort", "history",
                         "help", "set", "pause", "make", "mkdir", "connect", "disconnect", "disable",
                         "enable", "register", "clear"};
  // Starting below index 0 lets the first command sit at the head of the list. Positions must
  // strictly rise, but other entries may lie in between.
  int last = -1;
  for (char const* n : names) {
    int found = -1;
    for (int i = 0; i < shell->rootList->count; ++i)
      if (static_cast<KivObjectValue*>(shell->rootList->items[i])->name == n) found = i;
    ASSERT_GT(found, last) << n;
    last = found;
    KivObjectValue* o = shell->rootList->atObj(n, false);
    // "Sprintf" differs from "sprintf" only in case and is a function, type 'f'; the rest are
    // commands, type '#'.
    EXPECT_EQ(o->type, std::string(n) == "Sprintf" ? 'f' : '#') << n;
    EXPECT_EQ(o->flags & 1u, 0u) << n;
  }
  EXPECT_EQ(shell->showCommand, shell->rootList->atObj("show", false));
  EXPECT_EQ(shell->readCommand, shell->rootList->atObj("read", false));
  EXPECT_EQ(shell->helpCommand, shell->rootList->atObj("help", false));
  EXPECT_EQ(shell->mkdirCommand, shell->rootList->atObj("mkdir", false));
  EXPECT_EQ(static_cast<BuildFunctionValue*>(shell->showCommand)->templates.size(), 8u);
  // Only the masked bit is compared, so other flags may change freely.
  EXPECT_EQ(shell->rootList->atObj("print", false)->flags & 0x200u, 0x200u);
  EXPECT_EQ(shell->rootList->atObj("sort", false)->flags & 0x20u, 0x20u);
  EXPECT_EQ(output(), "") << "the vocabulary registers without messages";
}

TEST_F(SessionTest, ListClassTreeIndentsSubclasses) {
  start({});
  shell->runBuffer(nullptr, nullptr, "sock", "class A\nendclass\nclass B(A)\nendclass\nlist classtree\n", -1,
                   true, nullptr);
  std::string text = output();
  EXPECT_EQ(text.find("can not find suitable function template"), std::string::npos);
  // The newline in the pattern pins A to the start of a line, without indent. B is searched from
  // there on, so it must follow its parent, two blanks further in.
  size_t a = text.find("\nA id=");
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_NE(text.find("\n  B id=", a), std::string::npos) << text;
}

TEST_F(SessionTest, PrintWritesEachValueAndABlank) {
  start({"-b"});
  Value* r = call(shell, "print", {new IntValue(1), new StringValue("a")});
  EXPECT_EQ(r, shell->interpreter->voidValue);
  releaseValue(r);
  // The blank follows the last value too, before the newline.
  EXPECT_EQ(output(), "1 a \n");
}

TEST_F(SessionTest, ShowVersionAndDirectory) {
  start({});
  RWordValue* version = rwords->getRWord("version");
  ASSERT_NE(version, nullptr);
  // The word belongs to the shared table; the helper's hold and release cancel out, leaving it
  // usable.
  releaseValue(call(shell, "show", {version}));
  EXPECT_EQ(output(), "KIV version 1.70 built May 20 2009 16:38:25\n");
  releaseValue(call(shell, "show", {rwords->getRWord("directory")}));
  EXPECT_EQ(output(), std::string(shell->currentDir.c_str()) + "\n");
}

TEST_F(SessionTest, QuitStopsTheSession) {
  start({});
  releaseValue(call(shell, "quit", {new StringValue(""), new IntValue(3)}));
  // The command only sets the flag and the exit value, 3 from its second argument, and returns, so
  // the test can go on.
  EXPECT_TRUE(QuitShell);
  EXPECT_EQ(shell->exitValue, 3);
}

}  // namespace
