// Statement-like operations: deleting, script files, directories and
// folders, showing values, dollar substitution and eval, profiling hooks.
#ifndef KIV_INTERPRETER_OPS_STATEMENTS_H
#define KIV_INTERPRETER_OPS_STATEMENTS_H

#include "interpreter/interpreter.h"

class KivInstr;

// The second-level operations and OP_SUBSTSCAN, OP_SUBSTFIRST,
// OP_SUBSTADD; a GroupResult.
int opStatementsGroup(Interpreter* in, KivInstr* instr);

// Deletes the elements a selection ('y') selects from its container; the
// selection class installs it. False when nothing could be deleted.
typedef bool (*SelectionDeleter)(Value* selection, Interpreter* in);
extern SelectionDeleter deleteSelection;

#endif
