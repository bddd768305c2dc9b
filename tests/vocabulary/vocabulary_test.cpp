/*
 * Samples a newly started session: reserved words and their ids, classes looked up by code, name
 * and short name, default settings and how start options alter them, argument arrays, and
 * constructor templates. The tests call start, which leaves the session in the fixture's shell
 * pointer, and then query its root list or class table. Settings are read through one helper that
 * resolves a dotted path and evaluates the object it finds. A test that needs a second session
 * deletes the first and resets the pointer before it goes on.
 */
#include "../session/session_fixture.h"
#include "arrays/sarrayvalues.h"
#include "frontend/scaner.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "values/logvalues.h"
#include "vocabulary/vocabulary.h"

namespace {

// Resolves a path such as shell.prompt from the root list and has the session's interpreter
// evaluate the object. Null when the path names no object.
Value* setting(KIVShell* shell, char const* path) {
  KivObjectValue* o = shell->rootList->existObject(path, true);
  return o ? o->getValue(shell->interpreter) : nullptr;
}

TEST_F(SessionTest, ReservedWordsByIndex) {
  start({});
  struct Case {
    char const* word;
    int index;
  } cases[] = {{"while", 0}, {"onError", 11}, {"cd", 33}, {"private", 43}};
  for (Case& c : cases) {
    KivObjectValue* o = shell->rootList->atObj(c.word, false);
    ASSERT_NE(o, nullptr) << c.word;
    // Asserted before the static_cast below, which does not check the type itself.
    ASSERT_EQ(o->type, 'w');
    EXPECT_EQ(static_cast<RWordValue*>(o)->id, c.index);
    // The mask 5 covers the bits 1 and 4, and both must be clear: a flags word of 8 passes, 9 or
    // 12 fails.
    EXPECT_EQ(o->flags & 5u, 0u) << "built-in words cannot be deleted";
  }
  // Four ids are sampled above; counting the words also catches one that is missing or surplus.
  int words = 0;
  for (int i = 0; i < shell->rootList->count; ++i)
    if (static_cast<KivObjectValue*>(shell->rootList->items[i])->type == 'w') ++words;
  EXPECT_EQ(words, RESERVED_WORDS);
  EXPECT_EQ(shell->getShellState(), SHELL_READY);
  EXPECT_EQ(shell->insertMark, 0);
}

TEST_F(SessionTest, BuiltInClasses) {
  start({});
  struct Case {
    char const* name;
    VType code;
    bool inRegistry;
  } cases[] = {{"globalvariable", '&', false}, {"range", ':', false}, {"unknown", 0, true},
               {"integer", 'i', true},        {"basearray", 'N', false}, {"table", 'T', true},
               {"infint", 'j', true}};
  for (Case& c : cases) {
    // Lookup by code and lookup by name must lead to the same object, whether or not the class
    // stands in the root list. The class range, for instance, is found by ':' and by name, while
    // atObj must return null for it.
    ClassValue* cls = shell->classAt(c.code);
    ASSERT_NE(cls, nullptr) << c.name;
    EXPECT_EQ(cls->name, c.name);
    EXPECT_EQ(shell->getClassByName(c.name), cls);
    EXPECT_EQ(shell->rootList->atObj(c.name, false) != nullptr, c.inRegistry) << c.name;
  }
  EXPECT_EQ(shell->getClassByShortName(".")->name, "index");
  EXPECT_EQ(shell->getClassByShortName("dtf")->name, "dbtable");
  // Nothing was drained after start, so this covers the messages of the registration too.
  EXPECT_EQ(output(), "") << "no class letter is taken twice";
}

TEST_F(SessionTest, DefaultSettings) {
  start({});
  EXPECT_EQ(setting(shell, "shell.prompt")->asString(nullptr, nullptr), "%p/%c> ");
  EXPECT_EQ(setting(shell, "shell.editor")->asString(nullptr, nullptr), "vi");
  EXPECT_EQ(setting(shell, "error.format")->asString(nullptr, nullptr), " Error> %s (%F:%L)");
  EXPECT_EQ(setting(shell, "error.varStringLength")->asString(nullptr, nullptr), "30");
  EXPECT_EQ(setting(shell, "misc.tcp_transfer_timeout")->asString(nullptr, nullptr), "30");
  EXPECT_EQ(setting(shell, "delimiter")->asString(nullptr, nullptr), " \t");
  EXPECT_EQ(setting(shell, "translateString")->asString(nullptr, nullptr), ".:*#");
  EXPECT_EQ(setting(shell, "s_out")->asString(nullptr, nullptr), "");
  // The variable belongs to the root, so looking for it inside the folder out must find nothing.
  EXPECT_EQ(shell->rootList->existObject("out.s_out", true), nullptr);
  struct Case {
    char const* path;
    bool on;
  } switches[] = {{"shell.error", true}, {"shell.more", true}, {"shell.commands", false},
                  {"shell.info", true},  {"shell.warn", true}, {"shell.bug", false}};
  // Compares pointers, not truth values: a switch has to hold the shared logical itself, and a
  // separate value with the same truth would fail.
  for (Case& c : switches) EXPECT_EQ(setting(shell, c.path), sharedLogical(c.on)) << c.path;
  // The slot is a position among the folder's links and has to lead back to the variable named
  // warn.
  EXPECT_EQ(shell->shellFolder->objects->linkAt(shell->warnSlot)->name, "warn");
}

TEST_F(SessionTest, SilentAndWebSettings) {
  for (char const* option : {"-s", "-w", "-d"}) {
    start({option});
    // True for -s and -w, which turn more, info and warn off; -d leaves these three on.
    bool silent = option[1] != 'd';
    for (char const* path : {"shell.more", "shell.info", "shell.warn"})
      EXPECT_EQ(setting(shell, path), sharedLogical(!silent)) << option << " " << path;
    EXPECT_EQ(setting(shell, "shell.bug"), sharedLogical(false));
    KivString format = setting(shell, "error.format")->asString(nullptr, nullptr);
    // The format begins with 'C' under -w and must not do so under the other two options.
    EXPECT_EQ(format.c_str()[0] == 'C', option[1] == 'w') << format.c_str();
    // Each round starts its own session, so this one ends here. Clearing the pointer keeps a
    // deleted session from being used or deleted again.
    delete shell;
    shell = nullptr;
  }
}

TEST_F(SessionTest, BuiltInObjectsCannotBeDeleted) {
  start({});
  // The dotted path adds a member of a folder to the objects that stand directly in the root list.
  for (char const* path : {"shell", "shell.prompt", "while", "integer", "randomSeed"}) {
    KivObjectValue* o = shell->rootList->existObject(path, true);
    ASSERT_NE(o, nullptr) << path;
    EXPECT_EQ(o->flags & 1u, 0u) << path;
  }
}

}  // namespace

namespace {

TEST_F(SessionTest, ArgumentArrays) {
  // The script name opens the second array: run.kiv, x and y are its three entries, with run.kiv
  // at index 0.
  start({"-s", "run.kiv", "x", "y"});
  Value* own = setting(shell, "shell.kivArgs");
  Value* script = setting(shell, "shell.scriptArgs");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(own->type, 'S');
  EXPECT_EQ(static_cast<SarrayValue*>(own)->strings->count, 2);
  EXPECT_EQ(static_cast<SarrayValue*>(script)->strings->count, 3);
  EXPECT_EQ((*static_cast<SarrayValue*>(script)->strings)[0], "run.kiv");
  delete shell;
  shell = new KIVShell();
  // Built by hand with null for the last two parameters. The array must then still exist and be
  // empty, so scripts can ask for its size without a null check.
  addDefObjects(shell, nullptr, nullptr);
  Value* empty = setting(shell, "shell.scriptArgs");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, 'S');
  EXPECT_EQ(static_cast<SarrayValue*>(empty)->strings->count, 0);
}

}  // namespace

namespace {

// Constructors are methods named like their class; the texts of their
// templates in registration order.
std::vector<std::string> constructorTexts(KIVShell* shell, VType code, uint32_t* flags) {
  ClassValue* cls = shell->classes[code];
  // Finds the constructor by asking the class for a method with its own name. Without a class or
  // such a method the list is empty and flags keeps its former value, so flags means something
  // only after a non-empty result.
  Value* m = cls ? cls->getMethod(cls->obj_name(false).c_str()) : nullptr;
  std::vector<std::string> texts;
  if (!m) return texts;
  *flags = m->flags;
  for (KivString const& t : static_cast<BuildFunctionValue*>(m)->templateTexts) texts.push_back(t.c_str());
  return texts;
}

}  // namespace

TEST_F(SessionTest, ClassConstructorsAndOptions) {
  start({});
  uint32_t flags = 0;
  // The vectors are compared element by element, so the order of registration counts as well as
  // the texts.
  EXPECT_EQ(constructorTexts(shell, 'i', &flags), (std::vector<std::string>{"", "i_", "s_ i_base"}));
  EXPECT_EQ(flags, 0x400du);
  EXPECT_EQ(constructorTexts(shell, 'x', &flags), (std::vector<std::string>{"[s_name='']", "x_class"}));
  EXPECT_EQ(constructorTexts(shell, 'j', &flags), (std::vector<std::string>{"i_num"}));
  EXPECT_EQ(constructorTexts(shell, 's', &flags),
            (std::vector<std::string>{"", "s_ i_repeat", "s_ s_default", "s_ i_offset i_length",
                                      "i_from i_to s_", "c_ w_=url", "M_ [s_translate]",
                                      "R_ [s_translate]", "I_ [s_translate]", "S_", "d_ s_format",
                                      "d_ w_format"}));
  EXPECT_EQ(constructorTexts(shell, 'R', &flags),
            (std::vector<std::string>{"", "i_n [r_value]", "i_n r_from r_to", "r_from r_to r_step"}));
  EXPECT_EQ(constructorTexts(shell, 'T', &flags), (std::vector<std::string>{"", "s_url [w_]"}));
  EXPECT_EQ(constructorTexts(shell, 'M', &flags),
            (std::vector<std::string>{"", "i_size", "R_vector1 R_vector2", "i_nRows i_nColumns [r_value]"}));
  for (VType code : {'R', 'I', 'S', 'L', 'Y'})
    for (char const* method : {"Each", "Collect", "Filter", "Insert"})
      EXPECT_NE(shell->classes[code]->getMethod(method), nullptr) << char(code) << method;
  // Strings are left out of the loop above because their class must not have Insert.
  EXPECT_EQ(shell->classes['s']->getMethod("Insert"), nullptr);
  EXPECT_EQ(constructorTexts(shell, 'l', &flags).size(), 5u);
  // The call stands left of && because it fills flags before the masks read it. The last mask
  // demands its four bits together: 0x600d passes, while 0x400d alone fails for want of 0x2000.
  EXPECT_TRUE(constructorTexts(shell, 'y', &flags).size() == 1 && (flags & 0x2000) && (flags & 0x400d) == 0x400d);
  EXPECT_EQ(shell->selectionConstructor, shell->classes['y']->getMethod("selection"));
  // Classes without a constructor.
  for (VType code : {'.', 'P', 'E', 'z', '#', 'u', 'G'})
    EXPECT_TRUE(constructorTexts(shell, code, &flags).empty()) << code;
  // Wrapping the result in std::string makes the comparison one of texts, not of character
  // pointers.
  EXPECT_EQ(std::string(shell->classes['r']->getFormat().c_str()), "%f");
  EXPECT_EQ(std::string(shell->classes['i']->getFormat().c_str()), "%d");
  EXPECT_EQ(std::string(shell->classes['d']->getFormat().c_str()), "%MM/%DD/%Y");
  EXPECT_EQ(std::string(shell->classes['M']->getFormat().c_str()), "");
}
