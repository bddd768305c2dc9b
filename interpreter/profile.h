// Profiling of calls and the listing of compiled code.
#ifndef KIV_INTERPRETER_PROFILE_H
#define KIV_INTERPRETER_PROFILE_H

#include <cstdint>

#include "interpreter/interpreter.h"

class KivInstr;
class KivCode;

// OP_PROFSTART and OP_PROFEND; a GroupResult.
int opProfile(Interpreter* in, KivInstr* instr);

// Microseconds from one clock reading to another in 32-bit signed
// arithmetic: durations beyond 2147483647 microseconds wrap.
int32_t profileDuration(int64_t fromSeconds, int64_t fromMicros, int64_t toSeconds,
                        int64_t toMicros);

// A plain listing of a code array on kivout: constants and operation codes.
void showCode(KivCode* code);

#endif
