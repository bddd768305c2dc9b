// Attribute operations of the main loop (o::n in scripts) and the deletion of
// one element. Stack conventions as for the value operations: results are
// pushed held, operands released, false after a reported failure.
#ifndef KIV_INTERPRETER_OPS_INDEX_H
#define KIV_INTERPRETER_OPS_INDEX_H

#include "interpreter/ops_values.h"

// The failed deletion of element i of a; releases a and i.
typedef void (*IndexErrorWriter)(Interpreter* in, Value* a, Value* i);
extern IndexErrorWriter deleteIndexErrorWriter;
// The failed compound assignment `op` on attribute n of o; releases o, n, v.
typedef void (*AttErrorWriter)(Interpreter* in, char const* op, Value* o, Value* n, Value* v);
extern AttErrorWriter opAssignAttErrorWriter;

// OP_GETATT (o n → v).
bool opGetAtt(Interpreter* in, ValueStack& stack);
// OP_STOREATT (o n v →).
bool opStoreAtt(Interpreter* in, ValueStack& stack);
// OP_ASSIGNATT (v o n → o).
bool opAssignAtt(Interpreter* in, ValueStack& stack);
// OP_ADDEQATT .. OP_OREQATT, OP_APPENDEQATT (o n v →).
bool opCompoundAssignAtt(Interpreter* in, ValueStack& stack, int opcode);
// OP_DELIX (a i →).
bool opDeleteIndex(Interpreter* in, ValueStack& stack);

#endif
