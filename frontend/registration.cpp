/*
 * Turns a one-line declaration into a function or command object: a Scaner gives the name, then
 * option names and their defaults in turn, and the finished object goes into the given list.
 * addFunction and addCommand both run through addCommandFunction and differ in the kind they pass.
 * One scanner serves the whole declaration, so a default must be read to its end before the next
 * option name is asked for.
 */
#include "frontend/registration.h"

#include <cstring>

#include "foundation/kivio.h"
#include "frontend/scaner.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// Table slots may be empty, so a slot is tested before its name is compared. An unknown name gives
// null, which optionDefault turns into a new void value.
ClassValue* classNamed(ObjectSession* shell, char const* name) {
  ClassValue** table = shell ? shell->classes : currentClassTable();
  if (!table) return nullptr;
  for (int code = 0; code < MAX_CLASSES; ++code)
    if (table[code] && table[code]->name == name) return table[code];
  return nullptr;
}

// The value of one option default: a constant, a class, else a new void value.
Value* optionDefault(Scaner& scan, ObjectSession* shell) {
  Lexem lex = scan.getLexem(true);
  char const* t = scan.token();
  Value* v = nullptr;
  // getLexem returns constants without a value, so the value is built here from the token text.
  if (lex.type == LEX_CONST && t) {
    if (t[0] == '"' || t[0] == '\'') {
      // For "abc" quotedLength is 5, so 3 bytes are taken from t + 1.
      int length = scan.quotedLength() - 2;  // without the quotes
      v = newStringValue(KivString(t + 1, length < 0 ? 0 : length), nullptr,
                         t[0] == '\'' ? ST_REGEXP : 0);
    } else if (scan.numberKind() == 'r') {
      v = new RealValue(t);
    } else if (scan.numberKind() == 'i') {
      v = new IntValue(t);
    }
  } else if (lex.type == LEX_NAME) {
    if (std::strcmp(lex.name, "yes") == 0 || std::strcmp(lex.name, "no") == 0)
      v = sharedLogical(lex.name[0] == 'y');
    else if (std::strcmp(lex.name, "null") != 0)  // null: an empty value of no type
      v = classNamed(shell, lex.name);
  }
  return v ? v : new Value(VF_DEFAULT);
}

}  // namespace

BuildFunctionValue* addCommandFunction(IndexedKivObjects* list, char const* declaration, VType kind,
                                       IndexedKivObjects* table) {
  Scaner scan(declaration ? declaration : "", table, false, SCRIPT_STYLE);
  char* first = scan.getNext();
  if (!first || !*first) {
    kiv_wrer("no function name\n");
    return nullptr;
  }
  // Copied at once, because the next getNext writes over the scanner's token buffer.
  KivString name(first);
  BuildFunctionValue* f = kind == 'f' ? new BuildFunctionValue(name, nullptr, VF_DEFAULT, 'f')
                                      : new CommandValue(name, VF_DEFAULT);
  ObjectSession* shell = list ? list->session : Current_ObjectSession;
  char* t = scan.getNext();
  if (t && std::strcmp(t, "{") == 0) {
    for (;;) {
      t = scan.getNext();
      if (!t || !*t || std::strcmp(t, "}") == 0) break;
      KivString option(t);
      scan.getNext();  // "="
      Value* v = optionDefault(scan, shell);
      f->addOptionalArg(option.c_str(), v);
      if (v->refcount == 0) {  // refused: nobody holds it
        v->incRef();
        v->release();
      }
    }
  }
  // Inserted only after the options are in place; with a null list the object is just returned to
  // the caller.
  if (list) list->Insert(f);
  return f;
}

BuildFunctionValue* addFunction(IndexedKivObjects* list, char const* declaration,
                                IndexedKivObjects* table) {
  return addCommandFunction(list, declaration, 'f', table);
}

BuildFunctionValue* addCommand(IndexedKivObjects* list, char const* declaration, bool reorder,
                               IndexedKivObjects* table) {
  BuildFunctionValue* c = addCommandFunction(list, declaration, '#', table);
  if (c) c->reorderByType = reorder;
  return c;
}
