// Calls, objects and frames of the main loop.
#include "interpreter/ops_calls.h"

#include "interpreter/kivcode.h"

int opCallsGroup(Interpreter*, KivInstr* instr) {
  kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
  return GROUP_FAIL;
}
