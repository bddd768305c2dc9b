// Dollar substitution and the inline evaluator.
#include "interpreter/liteparser.h"

#include "interpreter/kivcode.h"

int opSubstitution(Interpreter*, KivInstr* instr) {
  kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
  return GROUP_FAIL;
}
