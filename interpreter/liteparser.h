// Dollar substitution in strings, the dollar operations and the inline
// evaluator of names and simple expressions.
#ifndef KIV_INTERPRETER_LITEPARSER_H
#define KIV_INTERPRETER_LITEPARSER_H

#include "interpreter/interpreter.h"

class KivInstr;

// OP_EVAL, OP_SUBSTSCAN, OP_SUBSTFIRST, OP_SUBSTADD, OP_DOLLAR,
// OP_DOLLARREF, OP_DOLLARMEMBER; a GroupResult.
int opSubstitution(Interpreter* in, KivInstr* instr);

#endif
