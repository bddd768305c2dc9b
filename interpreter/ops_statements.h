// Statement-like operations: deleting, script files, directories and
// folders, showing values, dollar substitution and eval, profiling hooks.
#ifndef KIV_INTERPRETER_OPS_STATEMENTS_H
#define KIV_INTERPRETER_OPS_STATEMENTS_H

#include "foundation/hooks.h"
#include "interpreter/interpreter.h"

class KivInstr;

// The second-level operations and OP_SUBSTSCAN, OP_SUBSTFIRST,
// OP_SUBSTADD; a GroupResult.
int opStatementsGroup(Interpreter* in, KivInstr* instr);

// The statement `delete` runs for a database table value. Defined in
// db/dbtablevalues.cpp: the database tables are the library's.
void deleteDBTable(Interpreter* in, Value* table);
#endif
