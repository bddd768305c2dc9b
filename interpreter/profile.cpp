// Profiling of calls and the listing of compiled code.
#include "interpreter/profile.h"

#include "interpreter/kivcode.h"

int opProfile(Interpreter*, KivInstr* instr) {
  kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
  return GROUP_FAIL;
}
