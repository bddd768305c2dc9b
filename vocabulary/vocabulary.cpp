#include "vocabulary/vocabulary.h"

#include "arrays/stringarray.h"
#include "frontend/scaner.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/stringvalues.h"
#include "values/variablevalues.h"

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

}  // namespace

void registerReservedWords(KIVShell* shell) {
  for (int i = 0; i < RESERVED_WORDS; ++i)
    shell->rootList->Insert(new RWordValue(KivString(rwdStr[i]), i, VF_DEFAULT));
}

void registerClasses(KIVShell* shell) {
  ClassValue* base = nullptr;
  for (ClassRow const& row : classRows) {
    unsigned int flags = row.code == 'p' ? VF_DEFAULT : REGISTERING;
    auto* cls = new ClassValue(KivString(row.name), row.prefix, row.code, shell->classes, flags,
                               row.arrayBase ? base : nullptr);
    if (row.code == 'N') base = cls;
    if (row.inRegistry) shell->rootList->Insert(cls);
  }
}

void registerSettings(KIVShell* shell, StringArray*, StringArray*) {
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

  shell->errorFolder = addFolder(shell, "error");
  IndexedKivObjects* err = shell->errorFolder->objects;
  char const* format = web ? "Content-type: text/html\n\n<br><font color=red> Error> %s (%F:%L) </font>"
                           : " Error> %s (%F:%L)";
  shell->errorFormatVar = addVariable(err, "format", new StringValue(format, REGISTERING), VF_DEFAULT);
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

void registerCommands(KIVShell*) {}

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
