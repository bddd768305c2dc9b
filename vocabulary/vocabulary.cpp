#include "vocabulary/vocabulary.h"

#include "arrays/sarrayvalues.h"
#include "builtins/kdfu_matrix.h"
#include "arrays/stringarray.h"
#include "frontend/scaner.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/stringvalues.h"
#include "values/variablevalues.h"
#include "values/nullvalues.h"
#include "objects/functionvalues.h"
#include "objects/registration.h"
#include "session/commands.h"

namespace {

// Flags given to objects while the vocabulary is registered; inserting
// clears them again, so scripts can neither delete nor retype them.
const uint16_t REGISTERING = 5;

struct ClassRow {
  char const* name;
  char const* prefix;
  VType code;
  bool inRegistry;
  bool arrayBase;  // made with basearray as its base
};

// The built-in classes in registration order.
const ClassRow classRows[BUILTIN_CLASSES] = {
    {"globalvariable", "&", '&', false, false}, {"localvariable", "%", '%', false, false},
    {"index", ".", '.', false, false},          {"range", ".", ':', false, false},
    {"char", "ch", 'h', true, false},           {"class", "cla", 'x', true, false},
    {"link", "lnk", 'k', true, false},          {"folder", "fol", 'F', true, false},
    {"unknown", "u", 0, true, false},           {"null", "0", '0', true, false},
    {"rword", "w", 'w', true, false},           {"pointer", "pnt", 'P', true, false},
    {"property", "prp", 'E', false, false},     {"integer", "int", 'i', true, false},
    {"long", "lng", 'e', true, false},          {"real", "rea", 'r', true, false},
    {"string", "str", 's', true, false},        {"blob", "b", 'o', true, false},
    {"preference", "pre", 'p', true, false},    {"basearray", "bar", 'N', false, false},
    {"rarray", "rar", 'R', true, true},         {"logical", "log", 'l', true, false},
    {"date", "dat", 'd', true, false},          {"iarray", "iar", 'I', true, true},
    {"sarray", "sar", 'S', true, true},         {"larray", "lar", 'L', true, true},
    {"array", "arr", 'Y', true, true},          {"collection", "cll", 'c', true, false},
    {"table", "tab", 'T', true, false},         {"function", "fun", 'f', true, false},
    {"macro", "mac", 'z', true, false},         {"command", "cmd", '#', true, false},
    {"selection", "sel", 'y', true, false},     {"module", "mod", 'u', true, false},
    {"alias", "als", 'G', true, false},         {"matrix", "mat", 'M', true, false},
    {"dbtable", "dtf", 'B', true, false},       {"dbtablefield", "dtf", 'b', true, false},
    {"database", "dbs", 'D', true, false},      {"qtable", "qtb", 'Q', true, false},
    {"remoteObject", "rob", '>', true, false},  {"sparseRVector", "srv", ';', true, false},
    {"sparseIVector", "siv", ',', true, false}, {"infint", "ifi", 'j', true, false}};

FolderValue* addFolder(KIVShell* shell, char const* name) {
  auto* f = new FolderValue(name, shell->rootFolder, true);
  shell->rootList->Insert(f);
  f->flags = 8;
  return f;
}

GlobalVariableValue* addVariable(IndexedKivObjects* list, char const* name, Value* value,
                                  unsigned int flags) {
  auto* v = new GlobalVariableValue(name, value, flags);
  list->Insert(v);
  return v;
}

// A switch of the folder shell: a shared logical with its link slot.
int addSwitch(KIVShell* shell, char const* name, bool on) {
  GlobalVariableValue* v = addVariable(shell->shellFolder->objects, name, sharedLogical(on), REGISTERING);
  return shell->shellFolder->objects->storeLink(v);
}

// A copy of an argument list as a string array; empty without one.
Value* argumentArray(StringArray* list) {
  return list ? new SarrayValue(*list, nullptr, VF_DEFAULT) : new SarrayValue(0, "", VF_DEFAULT);
}

}  // namespace

void registerReservedWords(KIVShell* shell) {
  for (int i = 0; i < RESERVED_WORDS; ++i)
    shell->rootList->Insert(new RWordValue(KivString(rwdStr[i]), i, VF_DEFAULT));
}

namespace {

// A constructor made with its first template (null: none) and added to its
// class. The handlers belong to the built-in function library; until it is
// part of the build they are null and a call answers "can not find
// suitable function template".
BuildFunctionValue* constructor(KIVShell* shell, ClassValue* cls, char const* first,
                                IndexedKivObjects* objects = nullptr) {
  KivString name = cls->obj_name(false);
  BuildFunctionValue* f = first ? new BuildFunctionValue(name, nullptr, first, shell->classes, objects, VF_DEFAULT)
                                : new BuildFunctionValue(name, nullptr, VF_DEFAULT);
  cls->addMethod(name.c_str(), f);
  return f;
}

void addTemplates(BuildFunctionValue* f, KIVShell* shell, std::initializer_list<char const*> texts) {
  for (char const* t : texts) f->addTemplate(nullptr, t, shell->classes, nullptr, false, true);
}

// The constructor of `matrix` with its option, then the later templates of
// `string` (its picture of a matrix first).
void matrixSection(KIVShell* shell, ClassValue* cls) {
  KivString name = cls->obj_name(false);
  auto* f = new BuildFunctionValue(name, fMatrix_, "", shell->classes, nullptr, VF_DEFAULT);
  cls->addMethod(name.c_str(), f);
  f->addTemplate(fMatrix_i, "i_size", shell->classes, nullptr, false, true);
  f->addTemplate(nullptr, "R_vector1 R_vector2", shell->classes, nullptr, false, true);
  f->addTemplate(fMatrix_iir, "i_nRows i_nColumns [r_value]", shell->classes, nullptr, false, true);
  cls->addOption("format", new StringValue(""));
  ClassValue* stringClass = shell->classes['s'];
  auto* s = stringClass ? static_cast<BuildFunctionValue*>(stringClass->getMethod("string")) : nullptr;
  if (!s) return;
  s->addTemplate(fString_M, "M_ [s_translate]", shell->classes, nullptr, false, true);
  addTemplates(s, shell, {"R_ [s_translate]", "I_ [s_translate]", "S_", "d_ s_format"});
  s->_addLocalRwords_("standard", {490});
  addTemplates(s, shell, {"d_ w_format"});
}

// The section of a scalar or object class, right after the class is made.
// `integer` waits for the constructor of `class` (made after `string`,
// whose class its template names) for its third template.
void classSection(KIVShell* shell, ClassValue* cls, BuildFunctionValue*& integer) {
  switch (cls->code) {
    case '&': case '%': case ':': case 'k': case 'F': case 0: case '0': case 'w': case 'e':
    case 'f': case 'j':
      constructor(shell, cls, cls->code == 'j' ? "i_num" : "");
      break;
    case 'r':
      constructor(shell, cls, "");
      cls->addOption("format", new StringValue("%f"));
      break;
    case 'h':
    case 'o':
      addTemplates(constructor(shell, cls, nullptr), shell, {""});
      break;
    case 'i':
      integer = constructor(shell, cls, nullptr);
      addTemplates(integer, shell, {"", "i_"});
      cls->addOption("format", new StringValue("%d"));
      break;
    case 's': {
      BuildFunctionValue* f = constructor(shell, cls, "");
      f->_addLocalRwords_("url", {455});
      addTemplates(f, shell, {"s_ i_repeat", "s_ s_default", "s_ i_offset i_length", "i_from i_to s_"});
      f->addSearchPath("date.options", nullptr);
      f->addSearchPath("integer.options", nullptr);
      f->addSearchPath("real.options", nullptr);
      ClassValue* classClass = shell->classes['x'];
      if (classClass) constructor(shell, classClass, "[s_name='']");
      if (integer) addTemplates(integer, shell, {"s_ i_base"});
      break;
    }
    case 'p': {
      BuildFunctionValue* f = constructor(shell, cls, "");
      addTemplates(f, shell, {"p_ i_", "s_ i_default", "s_ s_"});
      break;
    }
    case 'l': {
      BuildFunctionValue* f = constructor(shell, cls, "");
      f->addTemplate(nullptr, "r_ r_min r_max i_n", shell->classes, shell->rootList, true, true);
      f->addTemplate(nullptr, "R_ r_min r_max i_n", shell->classes, shell->rootList, true, true);
      f->addTemplate(nullptr, "i_ i_n", shell->classes, nullptr, true, false);
      addTemplates(f, shell, {"s_"});
      break;
    }
    case 'd': {
      cls->addOption("format", new StringValue("%MM/%DD/%Y"));
      BuildFunctionValue* f = constructor(shell, cls, "");
      f->addSearchPath("date.options", nullptr);
      f->addSearchPath("date.options.part", nullptr);
      addTemplates(f, shell, {"s_"});
      shell->setDateFormat("%MM/%DD/%Y");
      break;
    }
    case 'y': {
      BuildFunctionValue* f = constructor(shell, cls, "");
      shell->selectionConstructor = f;
      f->flags |= 0x2000;
      break;
    }
    case 'M':
      matrixSection(shell, cls);
      break;
    default:
      break;
  }
}

}  // namespace

void registerClasses(KIVShell* shell) {
  ClassValue* base = nullptr;
  BuildFunctionValue* integer = nullptr;
  for (ClassRow const& row : classRows) {
    unsigned int flags = row.code == 'p' ? VF_DEFAULT : REGISTERING;
    auto* cls = new ClassValue(KivString(row.name), row.prefix, row.code, shell->classes, flags,
                               row.arrayBase ? base : nullptr);
    if (row.code == 'N') base = cls;
    if (row.inRegistry) shell->rootList->Insert(cls);
    classSection(shell, cls, integer);
  }
}

void registerSettings(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs) {
  bool silent = (shell->flags & (SH_SILENT | SH_WEB)) != 0;
  bool web = (shell->flags & SH_WEB) != 0;
  bool echo = (shell->flags & 0x4) != 0;

  shell->miscFolder = addFolder(shell, "misc");
  IndexedKivObjects* misc = shell->miscFolder->objects;
  addVariable(misc, "tcp_transfer_timeout", new IntValue(30, 8), REGISTERING);
  addVariable(misc, "mail_transfer_timeout", new IntValue(30, 8), REGISTERING);

  shell->shellFolder = addFolder(shell, "shell");
  IndexedKivObjects* sh = shell->shellFolder->objects;
  shell->promptVar = addVariable(sh, "prompt", new StringValue("%p/%c> ", 8), REGISTERING);
  shell->editorVar = addVariable(sh, "editor", new StringValue("vi", 8), REGISTERING);
  shell->browserVar = addVariable(sh, "browser", new StringValue("/var/netscape", 8), REGISTERING);
  shell->errorSlot = addSwitch(shell, "error", true);
  shell->moreSlot = addSwitch(shell, "more", !silent);
  shell->commandsSlot = addSwitch(shell, "commands", echo);
  shell->infoSlot = addSwitch(shell, "info", !silent);
  shell->warnSlot = addSwitch(shell, "warn", !silent);
  shell->bugSlot = addSwitch(shell, "bug", false);
  addVariable(sh, "kivArgs", argumentArray(programArgs), VF_DEFAULT);
  addVariable(sh, "scriptArgs", argumentArray(scriptArgs), VF_DEFAULT);

  shell->errorFolder = addFolder(shell, "error");
  IndexedKivObjects* err = shell->errorFolder->objects;
  char const* format = web ? "Content-type: text/html\n\n<br><font color=red> Error> %s (%F:%L) </font>"
                           : " Error> %s (%F:%L)";
  shell->errorFormatVar = addVariable(err, "format", new StringValue(format, REGISTERING), VF_DEFAULT);
  auto* action = new PreferenceValue("none|break|exit|quit", silent ? 3 : 1, REGISTERING);
  GlobalVariableValue* actionVar = addVariable(err, "action", action, VF_DEFAULT);
  action->setClassHolder(actionVar);
  shell->errorMessageVar = addVariable(err, "message", new StringValue("", REGISTERING), VF_DEFAULT);
  shell->varStringLengthVar = addVariable(err, "varStringLength", new IntValue(30, REGISTERING), VF_DEFAULT);

  shell->outFolder = addFolder(shell, "out");
  IndexedKivObjects* root = shell->rootList;
  addVariable(root, "s_out", new StringValue("", VF_DEFAULT), REGISTERING);
  shell->randomSeedVar = addVariable(root, "randomSeed", new IntValue(0, REGISTERING), VF_DEFAULT);
  shell->delimiterVar = addVariable(root, "delimiter", new StringValue(" \t", VF_DEFAULT), VF_DEFAULT);
  shell->translateStringVar =
      addVariable(root, "translateString", new StringValue(".:*#", VF_DEFAULT), VF_DEFAULT);
}

namespace {

const uint32_t HERE_TEXT = 0x200;    // the compiler reads "<<" and a label after the command
const uint32_t TARGET_ARGS = 0x20;   // arguments compiled as assignment targets

BuildFunctionValue* command(KIVShell* shell, char const* spec, bool anyOrder = false) {
  return addCommand(shell->rootList, spec, anyOrder, shell->rootList);
}

// A command made from its name alone; its templates follow.
BuildFunctionValue* bareCommand(KIVShell* shell, char const* name) {
  auto* c = new CommandValue(KivString(name), VF_DEFAULT);
  shell->rootList->Insert(c);
  return c;
}

// A command made with its first template.
BuildFunctionValue* templCommand(KIVShell* shell, char const* name, BuildFunction handler,
                                 char const* templ) {
  auto* c = new CommandValue(KivString(name), handler, templ, shell->classes, nullptr, VF_DEFAULT);
  shell->rootList->Insert(c);
  return c;
}

void templ(BuildFunctionValue* f, KIVShell* shell, BuildFunction handler, char const* text,
           bool fixedCount = false) {
  f->addTemplate(handler, text, shell->classes, nullptr, fixedCount, true);
}

}  // namespace

// Commands without a handler yet answer every call with "can not find
// suitable function template"; their templates stand in their final
// order, which decides which template answers a call.
void registerCommands(KIVShell* shell) {
  BuildFunctionValue* c = command(shell, "show {format='' delimiter='' header=no all=no names='' output=null}");
  shell->showCommand = c;
  c->_addLocalRwords_("stack version history index object class directory", {405, 406, 407, 408, 411, 435, 460});
  templ(c, shell, cmdShow, "");
  templ(c, shell, nullptr, "w_=stack");
  templ(c, shell, cmdShow_ver, "w_=version");
  templ(c, shell, nullptr, "w_=history");
  templ(c, shell, nullptr, "w_=index");
  templ(c, shell, nullptr, "w_=object s_file");
  templ(c, shell, cmdShowClass, "w_=class");
  templ(c, shell, cmdShowDir, "w_=directory");
  c->addSearchPath("shell", "more");
  c->addSearchPath("table.options.style", nullptr);
  c->addSearchPath("table.options", nullptr);

  c = command(shell, "print");
  c->addSearchPath("shell", "more");
  templ(c, shell, cmdPrint, "");
  c->flags |= HERE_TEXT;

  c = command(shell, "printf");
  templ(c, shell, cmdPrintf, "s_format");
  c = command(shell, "fprintf {append=no file=''}");
  templ(c, shell, cmdfPrintf, "s_file s_format");
  c = command(shell, "sprintf {append=no}");
  templ(c, shell, cmdsPrintf, "s_format");
  BuildFunctionValue* f = addFunction(shell->rootList, "Sprintf", shell->rootList);
  templ(f, shell, fnSprintf, "s_format");

  c = command(shell,
              "write {name='' file='' format='' delimiter='' output='' append=no confirm=no all=no "
              "header=no recursive=no only=no names='' gzip=no}",
              true);
  c->_addLocalRwords_("session history", {409, 407});
  templ(c, shell, nullptr, "");
  templ(c, shell, nullptr, "w_=history");
  templ(c, shell, nullptr, "w_=session");
  c->addSearchPath("table.options.style", nullptr);
  templ(c, shell, nullptr, "x_ _obj [p_style] [s_]");
  templ(c, shell, nullptr, "_obj p_style [s_]", true);
  c->addSearchPath("table.options", nullptr);

  c = command(shell, "web {name='' format='' names=''}");
  templ(c, shell, nullptr, "T_");
  c->addSearchPath("web.options.style", nullptr);

  c = command(shell,
              "read {name='' object='' input=null delimiter=\"\" format='' types=null all=no "
              "confirm=no header=no unzip=yes}",
              true);
  c->hereDocOption = "input";
  c->flags |= HERE_TEXT;
  shell->readCommand = c;
  templ(c, shell, nullptr, "");
  c->addSearchPath("table.options.style", nullptr);
  c->addSearchPath("table.options", nullptr);
  templ(c, shell, nullptr, "x_ [p_style] [s_file]");
  templ(c, shell, nullptr, "p_style s_file", true);

  c = command(shell, "list {output=null}");
  c->_addLocalRwords_("mute object classtree", {410, 411, 487});
  templ(c, shell, nullptr, "");
  templ(c, shell, nullptr, "w_=object s_file");
  templ(c, shell, nullptr, "w_=classtree");
  c->addSearchPath("shell", "more");

  c = bareCommand(shell, "delete");
  shell->deleteCommand = c;
  c->_addLocalRwords_("index", {408});
  templ(c, shell, nullptr, "w_=index");

  templCommand(shell, "quit", cmdQuit, "[s_message=''] [i_returnValue=0]");

  c = bareCommand(shell, "unix");
  shell->unixCommand = c;
  templ(c, shell, nullptr, "s_cmd");

  templCommand(shell, "rename", nullptr, "");
  templCommand(shell, "edit", nullptr, "");

  c = templCommand(shell, "sort", nullptr, "_array");
  c->flags |= TARGET_ARGS;
  c->addOptionalArg("compare", new NULLValue('f', VF_DEFAULT));
  c->_addLocalRwords_("number unique reverse icase", {412, 413, 414, 486});
  templ(c, shell, nullptr, "T_ _key");

  c = command(shell, "history {number=no}");
  templ(c, shell, nullptr, "");
  c->_addLocalRwords_("unique reverse", {413, 414});

  c = command(shell, "help");
  shell->helpCommand = c;
  templ(c, shell, nullptr, "[s_='']");

  c = bareCommand(shell, "set");
  shell->setCommand = c;
  c->_addLocalRwords_("path directory", {432, 460});
  templ(c, shell, nullptr, "w_=directory s_path");

  c = command(shell, "pause", true);
  templ(c, shell, nullptr, "[s_message] [i_nSeconds]");

  c = bareCommand(shell, "make");
  c->_addLocalRwords_("link index", {415, 408});
  templ(c, shell, nullptr, "w_=link");
  templ(c, shell, nullptr, "w_=link b_left b_right");
  templ(c, shell, nullptr, "w_=index");

  shell->mkdirCommand = templCommand(shell, "mkdir", nullptr, "");
  templCommand(shell, "connect", nullptr, "");
  templCommand(shell, "disconnect", nullptr, "");

  for (char const* name : {"disable", "enable"}) {
    c = bareCommand(shell, name);
    c->_addLocalRwords_("remote command get put func", {416, 417, 418, 419, 436});
    templ(c, shell, nullptr, "w_=remote [w_] [w_] [w_] [w_]");
  }
  c = bareCommand(shell, "register");
  c->_addLocalRwords_("for read write", {437, 422, 423});
  templ(c, shell, nullptr, "");

  templCommand(shell, "clear", nullptr, "");
}

void addDefObjects(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs) {
  shell->insertMark = REGISTERING;
  registerReservedWords(shell);
  registerClasses(shell);
  shell->setDateFormat("%MM/%DD/%Y");
  registerSettings(shell, programArgs, scriptArgs);
  registerCommands(shell);
  shell->insertMark = 0;
  shell->setShellState(SHELL_READY);
}
