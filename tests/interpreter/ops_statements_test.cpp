// Statement-like operations on hand-assembled code: show, texts, script
// files, directories and folders, deleting.
#include "tests/interpreter/interp_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/indexvalues.h"
#include "db/dbtablevalues.h"
#include "interpreter/ops_statements.h"
#include "arrays/stringvalues.h"

namespace {

// The tests first assemble instructions with push, pushInt and op. Nothing executes until run(),
// which gives 1 for success and 0 for failure.
class StatementsTest : public InterpreterTest {
 protected:
  Value* str(char const* text) { return newStringValue(KivString(text)); }
  // Returns the index of the added instruction. The flags are written into it after op() has
  // placed it, so show() must come before the run.
  int show(uint16_t flags = 0) {
    int i = op(OP_SHOW);
    at(i)->flags = flags;
    return i;
  }
};

TEST_F(StatementsTest, ShowWritesTheValueAndALineFeed) {
  pushInt(7);
  show();
  push(global("x", new IntValue(42)));
  show();
  push(str("abc"));
  show();
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(), "7\n42\nabc\n");
  EXPECT_EQ(depth(), 0);
}

TEST_F(StatementsTest, ShowSkipsMarkedValuesOnce) {
  // One object is shown twice and its flags are read after the run, so it has to outlive both
  // shows.
  Value* v = keep(new IntValue(5));
  v->flags |= VF_NO_SHOW;
  push(v);
  show();
  push(v);
  show();
  pushInt(9);
  show(IF_NOSHOW);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  // The first show clears the mark, the second shows; IF_NOSHOW hides.
  EXPECT_EQ(output(), "5\n");
  EXPECT_EQ(v->flags & VF_NO_SHOW, 0u);
}

// The failure ends the run: the second show would have written 1, yet the output holds the error
// alone. The failed operand is off the stack as well.
TEST_F(StatementsTest, ShowOfUnknownWordFails) {
  push(global("nosuch", nullptr));
  show();
  pushInt(1);
  show();
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> unknown word 'nosuch' \n");
  EXPECT_EQ(depth(), 0);
}

// A void value writes nothing, not even the line feed, and the run still succeeds.
TEST_F(StatementsTest, ShowOfVoidResultIsSilent) {
  push(in->voidValue);
  show();
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(), "");
}

// No OP_END follows, since the run stops at the failing show.
TEST_F(StatementsTest, ShowOfEmptyStackFails) {
  show();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> error in show \n");
}

// The variable on the stack is replaced by a string whose single reference is the stack's own.
TEST_F(StatementsTest, ToTextGivesTheTextOfTheValue) {
  push(global("n", new IntValue(12)));
  op(OP_TOTEXT);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(depth(), 1);
  EXPECT_EQ(top()->type, 's');
  EXPECT_EQ(top()->asString(nullptr, nullptr), "12");
  EXPECT_EQ(top()->refcount, 1);
}

// Directories: the process's working directory is put back by each test.
class DirectoryTest : public StatementsTest {
 protected:
  void SetUp() override {
    StatementsTest::SetUp();
    char buf[4096];
    start = getcwd(buf, sizeof buf) ? buf : ".";
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array.
    char templ[] = "/tmp/kivcdXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    tmp = templ;
  }
  // The working directory belongs to the whole process and would carry over into later tests. A
  // failed chdir is recorded without leaving the method, so the cleanup after it still runs. rmdir
  // removes an empty directory only, so a test has to delete the files it made.
  void TearDown() override {
    if (chdir(start.c_str()) != 0) ADD_FAILURE();
    rmdir(tmp.c_str());
    StatementsTest::TearDown();
  }
  std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
  }
  std::string start, tmp;
};

// Works in two runs: the second starts at the index of OP_POPDIR and finds the directory that the
// first run left on dirStack. The session's currentDir ends in a slash, while the path from getcwd
// has none.
TEST_F(DirectoryTest, PushCdPopReturns) {
  KivString before = shell->currentDir;
  op(OP_PUSHDIR);
  push(str(tmp.c_str()));
  op(OP_CD);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(cwd(), tmp);
  EXPECT_EQ(std::string(shell->currentDir.c_str()), tmp + "/");
  EXPECT_EQ(in->dirStack->count, 1);

  int from = op(OP_POPDIR);
  op(OP_END);
  EXPECT_EQ(run(from), 1);
  EXPECT_EQ(shell->currentDir, before);
  EXPECT_EQ(cwd(), start);
  EXPECT_EQ(in->dirStack->count, 0);
  EXPECT_EQ(output(), "");
}

TEST_F(DirectoryTest, CdToMissingDirectoryFails) {
  push(str("/nonexistent/kiv-dir"));
  op(OP_CD);
  op(OP_END);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> Unable to change directory to /nonexistent/kiv-dir \n");
  EXPECT_EQ(cwd(), start);
}

// OP_CD fails on an integer operand, and OP_POPDIR fails with no OP_PUSHDIR before it. The output
// is read once, after both runs, so it holds both messages. They contain the opcode numbers, so
// renumbering the opcodes changes the expected text.
TEST_F(DirectoryTest, BrokenDirectoryOperandsAreAssertions) {
  pushInt(3);
  op(OP_CD);
  EXPECT_EQ(run(), 0);
  int from = op(OP_POPDIR);
  EXPECT_EQ(run(from), 0);
  EXPECT_EQ(output(), " Error> assertion failed: opCode=97 \n Error> assertion failed: opCode=99 \n");
}

TEST_F(DirectoryTest, CallFileRunsTheScriptAndComesBack) {
  std::string file = tmp + "/called.kiv";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("called = 5\n", f);
  fclose(f);
  // The script compiles into the session's code, so the caller runs there too.
  in->code = shell->code;
  // The fixture's code pointer and the interpreter's are switched together, so that instructions
  // are added where they will run. Both are put back at the end.
  KivCode* own = code;
  code = shell->code;
  push(str(file.c_str()));
  op(OP_CALLFILE);
  pushInt(1);
  op(OP_END);
  int from = 0;
  EXPECT_EQ(run(from), 1);
  EXPECT_EQ(depth(), 1);  // the run went on after the call
  KivObjectValue* called = root->atObj("called", false);
  ASSERT_NE(called, nullptr);
  Value* v = called->getValue(in);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(int32Of(v), 5);
  EXPECT_EQ(output(), "");
  code = own;
  in->code = own;
  // The directory must be empty again before TearDown calls rmdir.
  remove(file.c_str());
}

TEST_F(StatementsTest, CallFileNeedsAString) {
  pushInt(3);
  op(OP_CALLFILE);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> can not call 'integer' \n");
  EXPECT_EQ(depth(), 0);
}

TEST_F(StatementsTest, CallFileOfMissingFileFails) {
  push(str("no-such-script-file.kiv"));
  op(OP_CALLFILE2);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output(), " Error> file 'no-such-script-file.kiv' not found \n");
}

TEST_F(StatementsTest, SetFolderMakesItCurrent) {
  auto* folder = new FolderValue("sub", shell->rootFolder, true);
  root->Insert(folder);
  push(folder);
  op(OP_SETFOLDER);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(shell->currentFolder, folder);
  shell->currentFolder = shell->rootFolder;
}

// Deleting

TEST_F(StatementsTest, DeleteLocalGlobalClassAndPattern) {
  // A frame with one local slot.
  Value* old = (new IntValue(3))->incRef();
  in->localStack->push(old->incRef());
  in->localStack->base = 0;
  auto* local = keep(new LocalVariableValue("loc", 0, -1));
  local->flags |= VF_LOCAL_SET;
  GlobalVariableValue* g = global("g", new RealValue(1.5));
  GlobalVariableValue* i1 = global("i1", new IntValue(1));
  GlobalVariableValue* r1 = global("r1", new RealValue(2.5));

  // The marker bounds the argument list from below. The delete consumes it along with the
  // arguments, which is why the final depth is 0.
  pushMarker();
  push(local);
  push(g);
  // i1 is an integer whose name starts with i, while r1 fits neither the class nor the pattern. g
  // is a real too, but it is deleted because it is named directly.
  push(shell->classes['i']);
  push(str("i*"));
  op(OP_DELETE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(depth(), 0);
  EXPECT_EQ(in->localStack->items[0], in->voidValue);
  EXPECT_EQ(local->flags & VF_LOCAL_SET, 0u);
  EXPECT_EQ(old->refcount, 1);
  EXPECT_EQ(g->getValue(in)->type, 0);
  EXPECT_EQ(i1->getValue(in)->type, 0);   // an integer named i*
  EXPECT_EQ(r1->getValue(in)->type, 'r');  // neither
  EXPECT_EQ(output(), "");
  in->localStack->pop()->release();
  old->release();
}

// Refused arguments give warnings and do not stop the run. The messages come in the order of
// pushing: two for the integer, then two for the reserved word.
TEST_F(StatementsTest, DeleteWarnsAboutObjectsOutsideTheRegistry) {
  pushMarker();
  pushInt(4);
  push(new RWordValue(KivString("other"), 301));
  op(OP_DELETE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(),
            " Warning> cannot delete 'integer'\n Warning> permission denied for ''\n"
            " Warning> cannot delete ''\n Warning> permission denied for 'other'\n");
}

// The error is reported, but the run goes on to OP_END and returns 1.
TEST_F(StatementsTest, DeleteOfSearchResultWithoutDatabase) {
  pushMarker();
  push(new DBTableValue(new TSearchResult(KivString("t"), KivString(""))));
  op(OP_DELETE);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(), " Error> Not connected to SQL \n");
}

TEST_F(StatementsTest, DeleteSelectionRemovesTheSelectedElements) {
  auto* c = new CollectionValue();
  for (int n : {10, 20, 30}) c->append(new IntValue(n));
  global("a", c);
  pushMarker();
  // Indices count from 1, so the selection of 2 covers the element 20 and leaves 10 and 30. The
  // plain integer pushed next is no selection and is skipped with a warning.
  push(global("sel", newSelection(c, new IntValue(2))));
  pushInt(2);
  op(OP_DELSEL);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output(), " Warning> skiping wrong argument(s) in 'delete selection'\n");
  ASSERT_EQ(c->size(0, -1), 2);
  EXPECT_STREQ(c->asString(nullptr, nullptr).c_str(), "{ 10,30 }");
}

TEST_F(StatementsTest, DeleteClassRemovesInstancesThenTheClass) {
  auto* cls = new ClassValue(KivString("thing"), "thi", 700, shell->classes);
  root->Insert(cls);
  // The value carries type number 700, the one the class was created with, which makes it an
  // instance of that class.
  GlobalVariableValue* a = global("a", new Value(700, VF_DEFAULT));
  LinkSettingReader savedReader = linkSettingReader;
  // The reader is a global hook, replaced here by one that answers 1 to whatever setting is asked.
  // It is restored right after the run, so that it does not leak into other tests.
  linkSettingReader = [](LinkSetting) { return 1; };
  pushMarker();
  push(cls);
  pushInt(1);
  op(OP_DELCLASS);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  linkSettingReader = savedReader;
  EXPECT_EQ(a->getValue(in)->type, 0);
  EXPECT_EQ(root->atObj("thing", false), nullptr);
  std::string out = output();
  EXPECT_NE(out.find(" Warning> skiping wrong argument '' in 'delete class'\n"), std::string::npos);
  EXPECT_NE(out.find(" Info> 1 instances of class 'thing' deleted.\n"), std::string::npos);
  EXPECT_NE(out.find(" Info> class 'thing' deleted\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The size along the index being written

TEST_F(StatementsTest, DimSizeOfTheWholeContainer) {
  int32_t items[] = {4, 5, 6};
  Value* a = newIarrayValue(items, 3);
  in->indexStack->push(a->incRef());
  op(OP_DIMSIZE, 0);
  op(OP_END);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(topInt(), 3);
  in->indexStack->pop()->release();
}

// Number 1 needs at least two indices after the marker, and only [2] is given. The failure leaves
// the container on the index stack with its reference count unchanged.
TEST_F(StatementsTest, DimSizeNeedsMoreIndicesThanItsNumber) {
  int32_t items[] = {4, 5, 6};
  Value* a = newIarrayValue(items, 3);
  in->indexStack->push(a->incRef());
  pushMarker();
  pushInt(2);
  op(OP_DIMSIZE, 1);
  EXPECT_EQ(run(), 0);
  std::string out = output();
  // rfind with position 0 matches only at the start, so this checks the beginning of the message.
  EXPECT_EQ(out.rfind(" Error> bad index expression: ", 0), 0u);
  EXPECT_NE(out.find("[integer(2)] \n"), std::string::npos);
  EXPECT_EQ(in->indexStack->count, 1);
  EXPECT_EQ(a->refcount, 1);
  in->indexStack->pop()->release();
}

}  // namespace
