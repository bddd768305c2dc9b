// Statement-like operations of the main loop.
#include "interpreter/ops_statements.h"

#include "interpreter/kivcode.h"
#include "interpreter/liteparser.h"
#include "interpreter/profile.h"

int opStatementsGroup(Interpreter* in, KivInstr* instr) {
  switch (instr->opcode) {
    case OP_EVAL: case OP_SUBSTSCAN: case OP_SUBSTFIRST: case OP_SUBSTADD:
    case OP_DOLLAR: case OP_DOLLARREF: case OP_DOLLARMEMBER:
      return opSubstitution(in, instr);
    case OP_PROFSTART: case OP_PROFEND:
      return opProfile(in, instr);
    default:
      kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
      return GROUP_FAIL;
  }
}
