// Calls, objects and frames of the main loop: methods, binding, the current
// object and class, scopes, fields, reference parameters and the options
// set for one call.
#ifndef KIV_INTERPRETER_OPS_CALLS_H
#define KIV_INTERPRETER_OPS_CALLS_H

#include "interpreter/interpreter.h"

class KivInstr;

// OP_METHOD .. OP_THISCLASS, OP_LINK, OP_UNLINK, OP_CURRENT, OP_BIND,
// OP_SETOPT and OP_SETOPTIX; a GroupResult.
int opCallsGroup(Interpreter* in, KivInstr* instr);

// Leaves every scope entered above `depth` entries of the scope-kind stack,
// as OP_LEAVE would: after a failure the statement that entered them never
// reaches its leave operation.
void leaveScopesTo(Interpreter* in, int depth);

#endif
