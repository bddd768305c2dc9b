#include "interpreter/decoded.h"

#include <climits>
#include <new>

#include "foundation/exceptions.h"
#include "frontend/kivcode.h"
#include "values/values.h"

namespace {

// A jump target the records can reach: an instruction of the code. Others
// (past the end, INT_MAX) end the run, which the general route does.
inline bool inCode(KivCode* code, int target) { return target >= 0 && target < code->count; }

DecodedStep operationStep(int opcode) {
  switch (opcode) {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_AND: case OP_OR: case OP_BITAND: case OP_BITOR: case OP_SHL:
    case OP_SHR: case OP_EQ: case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_NE:
      return DS_BINARY;
    case OP_CONDEQ: case OP_CONDLT: case OP_CONDGT: case OP_CONDLE: case OP_CONDGE:
      return DS_COND;
    case OP_JUMP: return DS_JUMP;
    case OP_JUMPCOND: case OP_JUMPNCOND: return DS_JUMPCOND;
    case OP_STORE: case OP_STOREDEF: return DS_STORE;
    case OP_ADDEQ: case OP_SUBEQ: case OP_MULEQ: return DS_COMPOUND;
    case OP_INC: return DS_INC;
    case OP_POP: return DS_POP;
    case OP_INDEX: return DS_INDEX;
    case OP_STOREIX: return DS_STOREIX;
    case OP_ADDEQIX: case OP_SUBEQIX: case OP_MULEQIX: return DS_COMPOUNDIX;
    case OP_NOP: case OP_NOPARG: case OP_NOPEND: case OP_NOP102: return DS_NOP;
    case OP_RETURN: case OP_RETURNVAL: return DS_RETURN;
    case OP_SHORTAND: case OP_SHORTOR: return DS_SHORT;
    case OP_JUMPTRUE: case OP_JUMPFALSE: return DS_JUMPTRUTH;
    default: return DS_SLOW;
  }
}

DecodedStep operationStep(KivInstr const* instr) {
  return instr && instr->kind == BC_OPERATION ? operationStep(instr->opcode) : DS_SLOW;
}

bool isCondJump(KivInstr const* instr) {
  return instr && (instr->isOperation(OP_JUMPCOND) || instr->isOperation(OP_JUMPNCOND));
}

// The variable that is the whole of a loop's set, named by the carriers
// of its path at `carriers` (path start, selection base, end); null for a
// longer path or none.
Value* setVariable(KivCode* code, int carriers) {
  KivInstr* from = inCode(code, carriers) ? code->at(carriers) : nullptr;
  KivInstr* whole = from && inCode(code, carriers + 2) ? code->at(carriers + 2) : nullptr;
  if (!whole || whole->arg != from->arg + 1 || !inCode(code, from->arg)) return nullptr;
  KivInstr* root = code->at(from->arg);
  Value* var = root && root->kind <= BC_HELD ? root->operand.value : nullptr;
  return var && (var->type == '%' || var->type == '&') ? var : nullptr;
}

// The first instruction after `index` that is no OP_NOP (or the end).
int afterNops(KivCode* code, int index) {
  int next = index + 1;
  while (next < code->count && operationStep(code->at(next)) == DS_NOP) ++next;
  return next;
}

}  // namespace

DecodedCode::~DecodedCode() { delete[] records; }

void freeDecoded(DecodedCode* decoded) { delete decoded; }

static DecodedInstr decodeOne(KivCode* code, int index) {
  DecodedInstr d{DS_SLOW, 0, 0, 0, -1, nullptr};
  KivInstr* instr = code->at(index);
  if (!instr) return d;
  if (instr->kind == BC_OPERAND || instr->kind == BC_VALUE || instr->kind == BC_HELD) {
    Value* v = instr->operand.value;
    if (!v || (instr->flags & IF_UNSHARE)) return d;
    d.operand = v;
    d.kind = uint8_t(instr->kind);
    if (instr->kind == BC_OPERAND) d.step = DS_PUSH_CONST;
    else if (v->type == '&') d.step = DS_PUSH_GLOBAL;
    else if (v->type == '%') d.step = DS_PUSH_LOCAL;
    return d;
  }
  if (instr->kind != BC_OPERATION || instr->opcode > OP_LAST) return d;
  bool direct = instr->opcode == OP_PUSHSET && (instr->flags & IF_DIRECT);
  if (direct || instr->opcode == OP_PUSHINDEX) {
    d.step = instr->opcode == OP_PUSHINDEX ? DS_ITEM_INDEX : instr->flags & IF_UNSHARE ? DS_ITEM_PLACE : DS_ITEM_HELD;
    d.when = uint8_t(loopDepthOf(instr->flags));
    d.target = afterNops(code, index);
    if (d.step == DS_ITEM_HELD) d.operand = setVariable(code, instr->arg);
    return d;
  }
  DecodedStep step = operationStep(instr->opcode);
  d.op = uint8_t(instr->opcode);
  switch (step) {
    case DS_JUMP:
    case DS_JUMPCOND:
    case DS_JUMPTRUTH:
    case DS_SHORT:
      if (!inCode(code, instr->arg)) return d;
      d.target = instr->arg;
      d.when = instr->opcode == OP_JUMPCOND || instr->opcode == OP_JUMPTRUE ||
               instr->opcode == OP_SHORTOR;
      break;
    case DS_COND: {
      // Compare and branch in one step when the jump follows; the jump
      // keeps its own record for whatever jumps to it.
      KivInstr* next = code->at(index + 1);
      if (isCondJump(next) && inCode(code, next->arg)) {
        step = DS_COND_JUMP;
        d.target = next->arg;
        d.when = next->opcode == OP_JUMPCOND;
      }
      break;
    }
    case DS_INDEX:
      if (instr->flags & IF_UNSHARE) return d;
      break;
    case DS_COMPOUNDIX:
      d.op = uint8_t(instr->opcode - OP_ADDEQIX);  // the operator
      break;
    case DS_NOP:
      d.target = afterNops(code, index);
      break;
    default:
      break;
  }
  d.step = step;
  return d;
}

namespace {

bool isPush(int step) {
  return step == DS_PUSH_CONST || step == DS_PUSH_GLOBAL || step == DS_PUSH_LOCAL;
}

}  // namespace

// A push joins the integer operator, comparison or increment that follows
// it; the records after it stay as they are, for jumps into them and for
// the general route when the joined step declines.
DecodedInstr DecodedCode::decode(KivCode* code, int index) {
  DecodedInstr d = decodeOne(code, index);
  if (!isPush(d.step)) return d;
  DecodedInstr next = decodeOne(code, index + 1);
  bool variable = d.step == DS_PUSH_CONST && (d.operand->type == '&' || d.operand->type == '%');
  int joined = DS_SLOW;
  if (next.step == DS_INC) {
    if (variable) joined = DS_INC_VAR;
  } else if (next.step == DS_BINARY) {
    joined = DS_PUSH_BINARY;
  } else if (isPush(next.step)) {
    int third = decodeOne(code, index + 2).step;
    if (third == DS_BINARY) joined = DS_PUSH2_BINARY;
    else if (third == DS_COND_JUMP) joined = DS_PUSH2_COND_JUMP;
    else if (third == DS_COMPOUND && variable) joined = DS_PUSH2_COMPOUND;
  }
  if (joined != DS_SLOW) {
    d.when = d.step;
    d.step = uint8_t(joined);
  }
  return d;
}

DecodedInstr* DecodedCode::of(KivCode* code) {
  DecodedCode* d = code->decoded;
  if (!d) d = code->decoded = new DecodedCode();
  return d->version == code->version ? d->records : d->update(code);
}

// Records after the last decoded one are decoded, and the last few again
// (they may join the instructions after them). A change among the decoded
// ones decodes everything: a jump target may name removed code.
DecodedInstr* DecodedCode::update(KivCode* code) {
  int n = code->count;
  int from = code->changedFrom < count ? 0 : count - LOOKAHEAD;
  if (from < 0) from = 0;
  if (n + 1 > capacity) {
    // Room for the code and an eighth more at once, then half again per
    // growth: a long text is decoded in one go, short ones one by one.
    int64_t size = int64_t(capacity) + capacity / 2;
    if (size < int64_t(n) + 1 + n / 8) size = int64_t(n) + 1 + n / 8;
    if (size < 64) size = 64;
    if (size > INT_MAX) size = INT_MAX;
    // Memory that cannot be had fails the run with "out of memory", the
    // records as they were.
    DecodedInstr* more = new (std::nothrow) DecodedInstr[size_t(size)];
    if (!more) throw EOutOfMemory();
    for (int i = 0; i < from; ++i) more[i] = records[i];
    delete[] records;
    records = more;
    capacity = int(size);
  }
  for (int i = from; i < n; ++i) records[i] = decode(code, i);
  records[n] = DecodedInstr{DS_SLOW, 0, 0, 0, -1, nullptr};
  count = n;
  version = code->version;
  code->changedFrom = INT_MAX;
  return records;
}
