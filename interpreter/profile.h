// Profiling of calls and the listing of compiled code.
#ifndef KIV_INTERPRETER_PROFILE_H
#define KIV_INTERPRETER_PROFILE_H

#include "interpreter/interpreter.h"

class KivInstr;

// OP_PROFSTART and OP_PROFEND; a GroupResult.
int opProfile(Interpreter* in, KivInstr* instr);

#endif
