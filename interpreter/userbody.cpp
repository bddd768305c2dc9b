// The main loop's run of a script function's body: the entry past a
// parameter prologue that changes nothing, and the nested run itself.
#include "objects/userfunctions.h"

#include <algorithm>

#include "frontend/kivcode.h"
#include "interpreter/interpreter.h"
#include "values/variablevalues.h"

namespace {

// A push of the operand itself, without unsharing.
inline Value* pushedOperand(KivInstr const* instr) {
  return instr && instr->kind == BC_OPERAND && !(instr->flags & IF_UNSHARE) ? instr->operand.value
                                                                            : nullptr;
}

// How many leading parameters have the prologue a bound value makes a
// no-op: push of the parameter's variable, push of a constant (or none)
// that is no variable, store-by-default. The shape depends on the code
// alone, so it is found once per code version and body start; a parameter
// list changed since is caught by the variable check in bodyEntry.
int shapedParams(KivCode* code, UserFunctionValue* f) {
  if (f->prologueCode == code && f->prologueVersion == code->version && f->prologueStart == f->bodyStart)
    return f->prologueShaped;
  KivInstr* const* ins = reinterpret_cast<KivInstr**>(code->items);
  int at = f->bodyStart;
  int shaped = 0;
  for (FunctionParam const& p : f->params) {
    if (at + 2 >= code->count || !p.variable || pushedOperand(ins[at]) != p.variable) break;
    Value* given = pushedOperand(ins[at + 1]);
    if (!given || given->type == '&' || given->type == '%' || !ins[at + 2] ||
        !ins[at + 2]->isOperation(OP_STOREDEF))
      break;
    ++shaped;
    at += 3;
  }
  f->prologueCode = code;
  f->prologueVersion = code->version;
  f->prologueStart = f->bodyStart;
  f->prologueShaped = shaped;
  return shaped;
}

// Where the body starts running. Its parameter prologue is, per parameter,
// push variable, push default, store-by-default; the store keeps a value
// the slot already holds, so for a constant default (or none) and a bound
// value the three instructions change nothing and are stepped over, up to
// the first parameter for which that does not hold. Stepping runs them all.
int bodyEntry(Interpreter* in, UserFunctionValue* f) {
  int at = f->bodyStart;
  KivCode* code = in->code;
  KivStack<Value*>* frame = in->localStack;
  if (in->stepping || !code || !frame || at < 0 || frame->base < 0 || frame->base > frame->count)
    return at;
  int shaped = std::min(shapedParams(code, f), int(f->params.size()));
  KivInstr* const* ins = reinterpret_cast<KivInstr**>(code->items);
  Value* const* slots = frame->items + frame->base;
  unsigned count = unsigned(frame->count - frame->base);
  FunctionParam const* params = f->params.data();
  int const last = code->count - 2;
  for (int k = 0; k < shaped; ++k, at += 3) {
    LocalVariableValue* var = params[k].variable;
    if (at >= last || ins[at]->operand.value != var || var->depth != -1 ||
        unsigned(var->slot) >= count)
      break;
    Value* held = slots[var->slot];
    if (!held || held->type == 0) break;
  }
  return at;
}

}  // namespace

// Runs the body in the interpreter from its entry until its return; the
// caller's place in the code and its handler state come back.
Value* runBody(Interpreter* in, UserFunctionValue* f, bool& failed) {
  KivStack<Value*>* stack = in->valueStack;
  int depth = stack ? stack->count : 0;
  int savedIndex = in->index;
  bool savedHandler = in->inHandler;
  int stop = -1;
  int ok;
  try {
    ok = in->runSubCode(bodyEntry(in, f), -1, stop);
  } catch (...) {
    in->jumpTo(savedIndex);
    in->inHandler = savedHandler;
    throw;
  }
  Value* result = nullptr;
  if (ok && in->aborted) result = in->voidValue->incRef();
  else if (ok && stack && stack->count > depth) result = stack->pop();  // the stack's reference
  in->jumpTo(savedIndex);
  in->inHandler = savedHandler;
  failed = !ok;
  return result;
}
