/*
 * Stores a value in the session's root list under the path `out.` plus name.
 */
#include "builtins/kdfu.h"

#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"

bool setOutResult(Interpreter* in, char const* name, Value* v) {
  if (!in) in = Current_Interpreter;
  KIVShell* shell = in && in->shell ? in->shell : Current_Shell;
  // This early return leaves v unreleased, even a newly made one.
  if (!shell || !shell->rootList || !v) return false;
  KivString path("out.");
  path += name;
  return shell->rootList->addUpdateVariable(in, path.c_str(), v, false, false, true) != nullptr;
}
