// The main loop: instruction kinds, dispatch, the completion and failure
// steps with error actions and try blocks, and control flow. The call step
// is in callstep.cpp, the stepping prompt in stepprompt.cpp.
#include <new>

#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "interpreter/decoded.h"
#include "interpreter/errorwriters.h"
#include "frontend/kivcode.h"
#include "interpreter/ops_calls.h"
#include "interpreter/ops_index.h"
#include "interpreter/ops_reals.h"
#include "objects/classvalues.h"
#include "interpreter/ops_statements.h"
#include "interpreter/ops_values.h"
#include "objects/miscobjects.h"
#include "arrays/indexvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/tablevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/operators.h"
#include "values/variablevalues.h"

namespace {

const int NONE = KIV_NOTARGET;

enum Action { ACT_NONE = 1, ACT_BREAK = 2, ACT_EXIT = 3, ACT_QUIT = 4, ACT_TRY = 5, ACT_CLEANUP = 6 };

inline bool isPlainInt(Value* v) { return v->type == 'i' && v->subtype == 0; }

// The cell of a local variable: of the current frame straight away, of
// an enclosing one through slotPtr.
inline Value** localSlot(Interpreter* in, LocalVariableValue* x) {
  KivStack<Value*>* locals = in->localStack;
  if (x->depth >= 0 || !locals) return x->slotPtr(in);
  int i = locals->base + x->slot;
  return i >= 0 && i < locals->capacity ? &locals->items[i] : nullptr;
}


}  // namespace

// ---------------------------------------------------------------------------
// Small helpers

void Interpreter::jumpTo(int target) {
  index = target;
  ip = (code && target >= 0 && target < code->count)
           ? reinterpret_cast<KivInstr**>(code->items) + target
           : nullptr;
}

void Interpreter::unwindTo(int depth, bool leaveScopes) {
  if (depth < 0) depth = 0;
  while (valueStack->count > depth) releaseValue(valueStack->items[--valueStack->count]);
  // Scopes and indexed values the failed statements set up go with them.
  if (run && leaveScopes) {
    leaveScopesTo(this, run->start.scopes);
    while (indexStack->count > run->start.indexed) releaseValue(indexStack->items[--indexStack->count]);
  }
}

// The stacks go back to what they held when control last passed `place`:
// the run's start plus the switch values and loop steps the constructs
// around the place keep. A depth taken from the run's latest try statement
// would outlive that statement: after a switch case ran a try block, a
// failure leaving a later loop would leave the failed statement's values
// behind.
void Interpreter::unwindFor(int place, bool leaveScopes) {
  Run::Depths depths = run->start;
  if (place != NONE && place >= 0 && code && place < code->count) {
    CodeHeld const held = code->held(place);
    depths.values += held.values;
    depths.indexed += held.steps;
  }
  while (valueStack->count > depths.values) releaseValue(valueStack->items[--valueStack->count]);
  if (!leaveScopes) return;
  leaveScopesTo(this, depths.scopes);
  while (indexStack->count > depths.indexed) releaseValue(indexStack->items[--indexStack->count]);
}

// The innermost call was made inside a try block, or the run it belongs
// to was: script code that a built-in or an operation runs takes the try
// state of the instruction that ran it.
bool Interpreter::calledFromTry() const {
  if (run && run->inTry) return true;
  if (runningStack->count == 0) return false;
  Value* f = runningStack->items[runningStack->count - 1];
  return f && (f->flags & VF_IN_TRY);
}

// A call's own messages are written with no current instruction; the try
// block around the call still collects them. Every call asks: code without
// try blocks answers first.
bool Interpreter::inTryBlock() {
  if (code && code->target(index, TARGET_TRY) != NONE && code->at(index)) return true;
  return calledFromTry();
}

// The try state of a run starting at the current instruction: the body of
// the call just made takes the call's. Out of line, it leaves the loop's
// registers to the loop.
__attribute__((noinline)) bool Interpreter::tryOnEntry() {
  Value* f = tryFound;
  tryFound = nullptr;
  if (f && runningStack->count && runningStack->items[runningStack->count - 1] == f)
    return (f->flags & VF_IN_TRY) != 0;
  return inTryBlock();
}

// Kinds 0 to 2: the operand itself, or the value it stands for.
inline void Interpreter::pushOperand(KivInstr* instr) {
  Value* v = instr->operand.value;
  if (instr->flags & IF_UNSHARE) v->Unlink(this);
  if (instr->kind != BC_OPERAND) {
    Value* w;
    if (v->type == '&') {
      w = static_cast<GlobalVariableValue*>(v)->value;
    } else if (v->type == '%') {
      Value** cell = localSlot(this, static_cast<LocalVariableValue*>(v));
      w = cell ? *cell : nullptr;
    } else {
      w = v->getValue(this);
    }
    v = w ? w : voidValue;  // a variable never assigned reads as void
    if (v->type == 'k') v->flags |= VF_REFERENCE;
    if (instr->kind == BC_VALUE && (v->flags & VF_REFERENCE)) {
      Value* target = v->getValue(this);
      if (target) v = target;
    }
  }
  valueStack->push(v);
  v->incRef();
  advance();
}

// ---------------------------------------------------------------------------
// The loop

namespace {
// Counts one nested run for as long as it lives.
struct NestedRun {
  int& count;
  explicit NestedRun(int& c) : count(c) {
    if (count >= Interpreter::MAX_NESTED_RUNS || stackNearlyFull()) throw EStackOverflow();
    ++count;
  }
  ~NestedRun() { --count; }
  NestedRun(NestedRun const&) = delete;
  NestedRun& operator=(NestedRun const&) = delete;
};
}  // namespace

namespace {

// Comparison of two plain integers for OP_CONDEQ .. OP_CONDGE.
inline bool compareInts(int opcode, int32_t x, int32_t y) {
  switch (opcode) {
    case OP_CONDEQ: return x == y;
    case OP_CONDLT: return x < y;
    case OP_CONDGT: return x > y;
    case OP_CONDLE: return x <= y;
    default: return x >= y;
  }
}

// The slot of the value a variable holds: a global's own field, a local's
// cell in the frame; null for other operands and an unreachable frame.
inline Value** heldSlot(Interpreter* in, Value* x) {
  if (x->type == '&') return &static_cast<GlobalVariableValue*>(x)->value;
  if (x->type == '%') return localSlot(in, static_cast<LocalVariableValue*>(x));
  return nullptr;
}

// OP_STORE of `v` into variable `t` when the assignment is the plain
// exchange of values of one type: no change handler, no conversion, no
// copy, nothing the value stands for. It does what setValue does in that
// case, in the same order (the old value goes before the operands); false
// leaves everything untouched for opAssign.
inline bool storeSameType(Interpreter* in, Value* t, Value* v) {
  const uint32_t refused = VF_STANDS_FOR | VF_COLLECTION | VF_SHARED_IN_PLACE;
  if (v->type == 0 || v->type == 'y' || (v->flags & refused)) return false;
  Value** slot = heldSlot(in, t);
  if (!slot || static_cast<VariableValue*>(t)->changeHandler) return false;
  Value* held = *slot;
  if (!held || held->type != v->type) return false;
  if (t->type == '&') {
    if (v->type >= 0 && v->type < MAX_CLASSES) in->currentObjects[v->type] = t;
  } else if (held->flags & (VF_PRIVATE_ASSIGN | VF_SHARED_IN_PLACE)) {
    return false;
  } else if (v == held) {
    return true;
  }
  v->incRef();
  held->release();
  *slot = v;
  t->flags = (t->flags & ~uint32_t(VF_ASSIGN_THROUGH)) | (v->flags & VF_ASSIGN_THROUGH);
  if (t->type == '&') v->flags &= ~uint32_t(VF_SHARED_IN_PLACE);
  return true;
}

// `s = s + t` of strings, with s's value held only by its variable and
// the stack, and the store after it: t is appended to that value in
// place, as `s += t` appends, and the store puts it back. A loop that
// grows a string so stays linear instead of copying it every round. A
// text that does not fit is left as it was to the general way, which
// reports it where a try block hears it.
inline bool appendBeforeStore(Interpreter* in, ValueStack& stack, DecodedInstr const* pc) {
  if (pc->op != OP_ADD || pc[1].step != DS_STORE || pc[1].op != OP_STORE || stack.count < 3)
    return false;
  Value* t = stack.items[stack.count - 3];
  Value* a = stack.items[stack.count - 2];
  Value* b = stack.items[stack.count - 1];
  const uint32_t refused = VF_STANDS_FOR | VF_COLLECTION | VF_SHARED_IN_PLACE | VF_PRIVATE_ASSIGN;
  if (a->type != 's' || b->type != 's' || a->refcount != 2 || (a->flags & refused)) return false;
  Value** slot = heldSlot(in, t);
  if (!slot || *slot != a || static_cast<VariableValue*>(t)->changeHandler) return false;
  try {
    if (!a->addAssign(b, in)) return false;
  } catch (EOutOfMemory&) {
    return false;
  } catch (std::bad_alloc&) {
    return false;
  }
  --stack.count;
  b->release();
  return true;
}

// The two top entries of the stack (`top` the last pushed); false when
// there are fewer.
inline bool topTwo(ValueStack& stack, Value*& below, Value*& top) {
  if (stack.count < 2) return false;
  top = stack.items[stack.count - 1];
  below = stack.items[stack.count - 2];
  return true;
}

// Takes the two top entries off the stack, releasing them in this order.
inline void dropPair(ValueStack& stack, Value* first, Value* second) {
  stack.count -= 2;
  first->release();
  second->release();
}

// A variable holding a value other than void.
inline bool holdsValue(Interpreter* in, Value* t) {
  Value** slot = heldSlot(in, t);
  return slot && *slot && (*slot)->type != 0;
}

// The plain integer a variable holds alone (so that it changes in place as
// the variable's own inc or compound assignment would), or null.
inline IntValue* ownInt(Interpreter* in, Value* x) {
  if (x->type != '&' && x->type != '%') return nullptr;
  if (static_cast<VariableValue*>(x)->changeHandler) return nullptr;
  Value** slot = heldSlot(in, x);
  Value* held = slot ? *slot : nullptr;
  if (!held || held->refcount != 1 || !isPlainIntValue(held)) return nullptr;
  return static_cast<IntValue*>(held);
}

// The integer array a variable holds, or null.
inline IarrayValue* heldIarray(Interpreter* in, Value* x) {
  Value** slot = heldSlot(in, x);
  Value* held = slot ? *slot : nullptr;
  return held && held->type == 'I' ? static_cast<IarrayValue*>(held) : nullptr;
}

// The 1-based position `i` names among the items of `a` when it is a plain
// integer inside the bounds; 0 otherwise.
inline int plainPosition(IarrayValue* a, Value* i) {
  if (!a || !isPlainIntValue(i)) return 0;
  int32_t p = static_cast<IntValue*>(i)->value;
  return p >= 1 && p <= a->count() ? p : 0;
}

// The operands a i v of an element write on top of the stack, when `a` is
// a variable holding an integer array alone (its unlink copies nothing),
// with no item handler on the variable (OnItemChange agrees) and the array
// in no table (no column to tell), `i` a plain integer inside the bounds
// and `v` a plain integer: the array, else null.
inline IarrayValue* ownIarrayItem(Interpreter* in, ValueStack& stack, Value*& a, Value*& i,
                                  Value*& v) {
  if (stack.count < 3) return nullptr;
  v = stack.items[stack.count - 1];
  i = stack.items[stack.count - 2];
  a = stack.items[stack.count - 3];
  IarrayValue* items = heldIarray(in, a);
  if (!plainPosition(items, i) || !isPlainIntValue(v) || items->refcount > 1 ||
      static_cast<VariableValue*>(a)->itemChangeHandler || items->OfTable())
    return nullptr;
  return items;
}

// Takes the operands a i v of an element write off the stack, releasing
// them in this order.
inline void dropThree(ValueStack& stack, Value* a, Value* i, Value* v) {
  stack.count -= 3;
  a->release();
  i->release();
  v->release();
}

// The value a push record would push, found without side effects and with
// no reference to follow; null otherwise (the push goes the general way).
inline Value* pushedValue(Interpreter* in, unsigned step, unsigned kind, Value* operand) {
  Value* v;
  if (step == DS_PUSH_CONST) return operand;
  if (step == DS_PUSH_GLOBAL) {
    v = static_cast<GlobalVariableValue*>(operand)->value;
  } else if (step == DS_PUSH_LOCAL) {
    auto* x = static_cast<LocalVariableValue*>(operand);
    KivStack<Value*>* locals = in->localStack;
    if (x->depth >= 0 || !locals) return nullptr;
    int at = locals->base + x->slot;
    if (at < 0 || at >= locals->capacity) return nullptr;
    v = locals->items[at];
  } else {
    return nullptr;
  }
  if (!v || v->type == 'k' || (kind == BC_VALUE && (v->flags & VF_REFERENCE))) return nullptr;
  return v;
}

// The push step of a record that pushes: its own, or the one a joined
// record keeps.
inline unsigned pushStep(DecodedInstr const& d) { return d.step >= DS_PUSH_BINARY ? d.when : d.step; }

// The plain integer a joined push would push, or null.
inline IntValue* pushedInt(Interpreter* in, unsigned step, unsigned kind, Value* operand) {
  Value* v = pushedValue(in, step, kind, operand);
  return v && isPlainIntValue(v) ? static_cast<IntValue*>(v) : nullptr;
}

// x op y of two plain integers as the operator's fast path gives it: a
// shared small integer or logical, the result written into `temp` (an
// operand held by the stack alone) or a new value; null without a fast
// path. Operands a joined push did not push are never written into.
inline Value* intOpResult(Interpreter* in, int op, int32_t x, int32_t y, Value* temp) {
  int32_t n;
  switch (fastBinary(op, x, y, n)) {
    case ::FAST_INT:
      if (n >= 0 && n < Interpreter::SMALL_INTS && in->smallInts[n]) return in->smallInts[n];
      if (!temp) return new (in) FastIntValue(in, n);
      static_cast<IntValue*>(temp)->value = n;
      return temp;
    case ::FAST_LOGICAL:
      return sharedLogical(n != 0);
    default:
      return nullptr;
  }
}

// Makes `ip` and `index` name the instruction at `at` again.
inline void leadFrom(Interpreter* in, ptrdiff_t at) {
  in->index = int(at);
  in->ip = reinterpret_cast<KivInstr**>(in->code->items) + at;
}

// Whether `held` is the integer that an integer array `set` holds at its
// loop's current place: the variable needs no new value.
bool sameInteger(Value* set, Value* held) {
  if (set->type != 'I' || !held || !isPlainIntValue(held) || held->attlist) return false;
  auto* items = static_cast<IarrayValue*>(set);
  int k = items->getCurrentIndex();
  return k >= 0 && k < items->count() && !items->isNull(k) && items->item(k) == static_cast<IntValue*>(held)->value;
}

// A loop item's read (DS_ITEM_HELD) after script code ran: the item is
// read again where the loop stands (the run led from the record: storing
// into the variable may run a handler), when that is still the value of
// the variable that is the set and no loop further in walks it; the
// general route follows the set's path first. Out of the main loop, which
// keeps its registers for the common steps.
enum ItemStep { ITEM_GENERAL, ITEM_HELD, ITEM_READ };
__attribute__((noinline)) ItemStep loopItemReadAgain(Interpreter* in, DecodedInstr const* pc, DecodedInstr* base) {
  KivStack<Value*>* loops = in->loopStack;
  int at = loops->count - 1 - pc->when - in->loopPathShift;
  Value* set = at >= 0 && size_t(at) < in->loopScriptRuns.size() ? loops->items[at] : nullptr;
  Value* var = base[pc->target].operand;
  if (!set || !pc->operand || at != loops->count - 1 || set->type == 'y' || !var ||
      (var->type != '%' && var->type != '&') || pc->operand->getValue(in) != set)
    return ITEM_GENERAL;
  in->loopScriptRuns[size_t(at)].seen = in->scriptRuns;
  if (sameInteger(set, var->getValue(in))) return ITEM_HELD;
  leadFrom(in, pc - base);
  get_current(set, var, in);
  return ITEM_READ;
}

}  // namespace


// The loop runs the decoded records of the code (interpreter/decoded.h):
// one dispatch per record, through a table of label addresses under GCC
// and a switch elsewhere. The current record `pc` leads while the fast
// steps run; `ip` and `index` are written back from it before anything
// that can read them (the general route, a release that may run script
// code, an exception) and lead again until `pc` is taken from them. A fast
// step that declines goes the general way, which gives the same result
// the slow way. After anything that can compile or quit, the records are
// checked against the code's version and `aborted` is read again.
#if defined(__GNUC__) && !defined(KIV_LOOP_SWITCH)
#define KIV_LOOP_LABELS 1
#else
#define KIV_LOOP_LABELS 0
#endif
#if KIV_LOOP_LABELS
#define KIV_STEP(name) L_##name:
#define KIV_NEXT goto* labels[pc->step]
#else
#define KIV_STEP(name) case name:
#define KIV_NEXT goto L_TOP
#endif
// After a step whose releases may have run script code.
#define KIV_NEXT_CHECKED                                          \
  do {                                                            \
    if (aborted || code->version != seen) goto L_LEAD_FROM_PC;    \
    KIV_NEXT;                                                     \
  } while (0)

// out = x op y for a compound step (OP_ADDEQ, OP_SUBEQ, OP_MULEQ); a
// result beyond 32 bits goes the general way. Each case tests its own
// overflow flag, so the common case is one compare, the operation and one
// flag jump.
#define KIV_COMPOUND_OR_SLOW(opcode, x, y, out)                   \
  do {                                                            \
    switch (opcode) {                                             \
      case OP_ADDEQ:                                              \
        if (__builtin_add_overflow(x, y, &out)) goto L_SLOW;      \
        break;                                                    \
      case OP_SUBEQ:                                              \
        if (__builtin_sub_overflow(x, y, &out)) goto L_SLOW;      \
        break;                                                    \
      default:                                                    \
        if (__builtin_mul_overflow(x, y, &out)) goto L_SLOW;      \
    }                                                             \
  } while (0)

// After a jump: every loop passes one, so an interrupt ends the run there.
#define KIV_NEXT_JUMPED                   \
  do {                                    \
    if (sigQuit) goto L_LEAD_FROM_PC;     \
    KIV_NEXT;                             \
  } while (0)

int Interpreter::runSubCode(int from, int to, int& result) {
  NestedRun nested(nestedRuns);
  ++scriptRuns;
  ScriptCodeRun ownOverflows;
  // `index` still names the instruction of the enclosing run that runs
  // this code (a call, an operator, a store with a handler).
  bool inTry = run && tryOnEntry();
  Run::Depths const start{valueStack->count, scopeKindStack->count, indexStack->count};
  Run state{start, to, &result, inTry, false};
  Run* outer = run;
  run = &state;
  result = -1;
  failed = inHandler = false;
  jumpTo(from);
  int r = 1;
  KivInstr* instr;
  int at = -1;  // the code index of `instr`: its failure targets
  ValueStack& stack = *valueStack;
  DecodedInstr* base = nullptr;  // the records, current for `seen`
  DecodedInstr* pc = nullptr;    // the current record while it leads, else null
  uint32_t seen = 0;
#if KIV_LOOP_LABELS
  static void* const labels[DS_COUNT] = {
      &&L_DS_SLOW,     &&L_DS_PUSH_CONST, &&L_DS_PUSH_GLOBAL, &&L_DS_PUSH_LOCAL,
      &&L_DS_BINARY,   &&L_DS_COND,       &&L_DS_COND_JUMP,   &&L_DS_JUMP,
      &&L_DS_JUMPCOND, &&L_DS_STORE,      &&L_DS_COMPOUND,    &&L_DS_INC,
      &&L_DS_POP,      &&L_DS_INDEX,      &&L_DS_STOREIX,     &&L_DS_COMPOUNDIX,
      &&L_DS_NOP,
      &&L_DS_PUSH_BINARY, &&L_DS_PUSH2_BINARY, &&L_DS_PUSH2_COND_JUMP, &&L_DS_INC_VAR,
      &&L_DS_PUSH2_COMPOUND, &&L_DS_RETURN, &&L_DS_SHORT,        &&L_DS_JUMPTRUTH,
      &&L_DS_ITEM_HELD, &&L_DS_ITEM_PLACE, &&L_DS_ITEM_INDEX};
#endif
  try {
  L_FROM_IP:
    // `ip` and `index` lead: stop, or take the record of `index`. An
    // interrupt ends the run here too, for loops that never complete a step.
    if (!ip || aborted || sigQuit) goto L_END;
    if (!base || code->version != seen) {
      base = DecodedCode::of(code);
      seen = code->version;
    }
    if (unsigned(index) > unsigned(code->count)) {
      ip = nullptr;
      goto L_END;
    }
    pc = base + index;
#if KIV_LOOP_LABELS
    KIV_NEXT;
#else
  L_TOP:
    switch (pc->step) {
#endif

    KIV_STEP(DS_PUSH_CONST) {
      if (stack.count >= stack.capacity) goto L_SLOW;  // the general push reports the overflow
      stack.items[stack.count++] = pc->operand->incRef();
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_PUSH_GLOBAL)
    KIV_STEP(DS_PUSH_LOCAL) {
      // A variable's value; a local of an enclosing frame, a reference to
      // follow and a variable never assigned go the general way.
      Value* v = pushedValue(this, pc->step, pc->kind, pc->operand);
      if (!v || stack.count >= stack.capacity) goto L_SLOW;
      stack.items[stack.count++] = v->incRef();
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_BINARY) {
      if (!fastIntBinary(this, stack, pc->op)) goto L_BINARY_MIXED;
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_COND) {
      Value *a, *b;
      if (!topTwo(stack, a, b) || !isPlainIntValue(a) || !isPlainIntValue(b)) goto L_COND_REAL;
      condition = compareInts(pc->op, static_cast<IntValue*>(a)->value,
                              static_cast<IntValue*>(b)->value);
      dropPair(stack, a, b);
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_COND_JUMP) {
      // The comparison and the jump after it; `condition` is left as the
      // comparison sets it.
      Value *a, *b;
      if (!topTwo(stack, a, b) || !isPlainIntValue(a) || !isPlainIntValue(b)) goto L_COND_REAL;
      bool c = compareInts(pc->op, static_cast<IntValue*>(a)->value,
                           static_cast<IntValue*>(b)->value);
      condition = c;
      dropPair(stack, a, b);
      pc = c == bool(pc->when) ? base + pc->target : pc + 2;
      KIV_NEXT_JUMPED;
    }

    KIV_STEP(DS_JUMP) {
      pc = base + pc->target;
      KIV_NEXT_JUMPED;
    }

    KIV_STEP(DS_JUMPCOND) {
      pc = condition == bool(pc->when) ? base + pc->target : pc + 1;
      KIV_NEXT_JUMPED;
    }

    KIV_STEP(DS_STORE) {
      // t v →. OP_STORE of a value of the held type; OP_STOREDEF on a
      // variable that already holds a value, which keeps it. Operands go
      // in opAssign's order. The old value may be an object whose
      // destructor runs script code: `ip` and `index` are written first.
      Value *t, *v;
      if (!topTwo(stack, t, v)) goto L_SLOW;
      leadFrom(this, pc - base);
      bool byDefault = pc->op == OP_STOREDEF;
      if (byDefault ? !holdsValue(this, t) : !storeSameType(this, t, v)) goto L_SLOW;
      if (byDefault)
        dropPair(stack, t, v);
      else
        dropPair(stack, v, t);
      ++pc;
      KIV_NEXT_CHECKED;
    }

    KIV_STEP(DS_COMPOUND) {
      // x v →: the variable's plain integer changes in place as its
      // compound assignment changes it; an overflow goes the general way.
      Value *x, *v;
      if (!topTwo(stack, x, v) || !isPlainIntValue(v)) goto L_SLOW;
      IntValue* held = ownInt(this, x);
      int32_t n;
      if (!held) goto L_SLOW;
      KIV_COMPOUND_OR_SLOW(pc->op, held->value, static_cast<IntValue*>(v)->value, n);
      held->value = n;
      dropPair(stack, x, v);
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_INC) {
      if (stack.count < 1) goto L_SLOW;
      Value* x = stack.items[stack.count - 1];
      IntValue* held = ownInt(this, x);
      int32_t n;
      if (!held || __builtin_add_overflow(held->value, 1, &n)) goto L_SLOW;
      held->value = n;
      --stack.count;
      x->release();
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_POP) {
      leadFrom(this, pc - base);
      if (stack.count > 0) releaseValue(stack.items[--stack.count]);
      ++pc;
      KIV_NEXT_CHECKED;
    }

    KIV_STEP(DS_INDEX) {
      // a i → e: an item of an integer array, or of the one a variable
      // holds, read as opIndex reads it when nothing is to be unshared.
      Value *a, *i;
      if (!topTwo(stack, a, i)) goto L_SLOW;
      IarrayValue* items = a->type == 'I' ? static_cast<IarrayValue*>(a) : heldIarray(this, a);
      int p = plainPosition(items, i);
      if (!p || items->isNull(p - 1)) goto L_SLOW;
      stack.items[stack.count - 2] = (new (this) FastIntValue(this, items->item(p - 1)))->incRef();
      --stack.count;
      a->release();
      i->release();
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_STOREIX)
    KIV_STEP(DS_COMPOUNDIX) {
      // a i v →: a plain integer into an item of the integer array a
      // variable holds alone, with no item handler on the variable and no
      // table over the array, which is what either variable's element
      // writer does then; `a[i] += v` and the like on such an item when the
      // operator gives a plain 32-bit integer (an overflowing sum becomes a
      // big integer the general way).
      Value *a, *i, *v;
      IarrayValue* items = ownIarrayItem(this, stack, a, i, v);
      if (!items) goto L_SLOW;
      int p = static_cast<IntValue*>(i)->value;
      if (pc->step == DS_STOREIX) {
        items->set_at(p, v);
      } else {
        int32_t n;
        if (items->isNull(p - 1) ||
            fastBinary(pc->op, items->item(p - 1), static_cast<IntValue*>(v)->value, n) != ::FAST_INT)
          goto L_SLOW;
        items->itemsChanged();
        items->items->items[p - 1] = n;
      }
      dropThree(stack, a, i, v);
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_NOP) {
      pc = base + pc->target;
      KIV_NEXT;
    }

    KIV_STEP(DS_ITEM_HELD) {
      // A read of a loop's item that no script code has touched since the
      // loop last read it: the variable after it holds the item.
      int at = loopStack->count - 1 - pc->when - loopPathShift;
      if (at >= 0 && size_t(at) < loopScriptRuns.size() && loopScriptRuns[size_t(at)].seen == scriptRuns) {
        pc = base + pc->target;
        KIV_NEXT;
      }
      switch (loopItemReadAgain(this, pc, base)) {
        case ITEM_GENERAL: goto L_SLOW;
        case ITEM_HELD: pc = base + pc->target; KIV_NEXT;
        default: pc = base + pc->target; KIV_NEXT_CHECKED;  // read again
      }
    }

    KIV_STEP(DS_ITEM_PLACE) {
      // A change through such an item: the set where the loop stands (a
      // selection names its container's place).
      int at = loopStack->count - 1 - pc->when - loopPathShift;
      if (at < 0 || size_t(at) >= loopScriptRuns.size() || loopScriptRuns[size_t(at)].owned != scriptRuns ||
          stack.count >= stack.capacity)
        goto L_SLOW;
      Value* set = loopStack->items[at];
      if (set->type == 'y') goto L_SLOW;
      set->loopItemChanging();
      stack.items[stack.count++] = set->incRef();
      pc = base + pc->target;
      KIV_NEXT;
    }

    KIV_STEP(DS_ITEM_INDEX) {
      // The item's position in a set walked by no loop further in.
      int at = loopStack->count - 1 - pc->when - loopPathShift;
      if (at < 0 || at != loopStack->count - 1 || stack.count >= stack.capacity) goto L_SLOW;
      Value* set = loopStack->items[at];
      if (set->type == 'y') goto L_SLOW;
      stack.items[stack.count++] = (new (this) FastIntValue(this, set->getCurrentIndex() + 1))->incRef();
      pc = base + pc->target;
      KIV_NEXT;
    }

    KIV_STEP(DS_PUSH_BINARY) {
      // a, push y, op → a op y: the top of the stack with the pushed value,
      // as the operator's step after the push would give it. The push
      // would have counted on the stack, so it must have room.
      if (pc[1].step != DS_BINARY || stack.count < 1 || stack.count >= stack.capacity)
        goto L_SLOW;
      Value* a = stack.items[stack.count - 1];
      IntValue* y = pushedInt(this, pc->when, pc->kind, pc->operand);
      if (!y || !isPlainIntValue(a)) goto L_PUSH_BINARY_REAL;
      Value* r = intOpResult(this, pc[1].op, static_cast<IntValue*>(a)->value, y->value,
                             isStackTemp(a) ? a : nullptr);
      if (!r) goto L_SLOW;
      stack.items[stack.count - 1] = r->incRef();
      a->release();
      pc += 2;
      KIV_NEXT;
    }

    KIV_STEP(DS_PUSH2_BINARY) {
      // push x, push y, op → x op y.
      if (pc[2].step != DS_BINARY || stack.count + 2 > stack.capacity) goto L_SLOW;
      IntValue* x = pushedInt(this, pc->when, pc->kind, pc->operand);
      IntValue* y = x ? pushedInt(this, pushStep(pc[1]), pc[1].kind, pc[1].operand) : nullptr;
      if (!y) goto L_PUSH2_BINARY_REAL;
      Value* r = intOpResult(this, pc[2].op, x->value, y->value, nullptr);
      if (!r) goto L_SLOW;
      stack.items[stack.count++] = r->incRef();
      pc += 3;
      KIV_NEXT;
    }

    KIV_STEP(DS_PUSH2_COND_JUMP) {
      // push x, push y, compare, jump: `condition` is left as the
      // comparison sets it.
      DecodedInstr const& cond = pc[2];
      if (cond.step != DS_COND_JUMP || stack.count + 2 > stack.capacity) goto L_SLOW;
      IntValue* x = pushedInt(this, pc->when, pc->kind, pc->operand);
      IntValue* y = x ? pushedInt(this, pushStep(pc[1]), pc[1].kind, pc[1].operand) : nullptr;
      if (!y) goto L_PUSH2_COND_REAL;
      bool c = compareInts(cond.op, x->value, y->value);
      condition = c;
      pc = c == bool(cond.when) ? base + cond.target : pc + 4;
      KIV_NEXT_JUMPED;
    }

    KIV_STEP(DS_INC_VAR) {
      // push x, inc: the variable's own plain integer goes up by one.
      if (pc[1].step != DS_INC || stack.count >= stack.capacity) goto L_SLOW;
      IntValue* held = ownInt(this, pc->operand);
      int32_t n;
      if (!held || __builtin_add_overflow(held->value, 1, &n)) goto L_SLOW;
      held->value = n;
      pc += 2;
      KIV_NEXT;
    }

    KIV_STEP(DS_PUSH2_COMPOUND) {
      // push x, push v, x op= v: the variable's own plain integer changes
      // in place as the compound step after the pushes would change it.
      DecodedInstr const& assign = pc[2];
      if (assign.step != DS_COMPOUND || stack.count + 2 > stack.capacity) goto L_SLOW;
      IntValue* v = pushedInt(this, pushStep(pc[1]), pc[1].kind, pc[1].operand);
      IntValue* held = v ? ownInt(this, pc->operand) : nullptr;
      if (!held || held == v) goto L_SLOW;  // pushed, it would be shared
      int32_t n;
      KIV_COMPOUND_OR_SLOW(assign.op, held->value, v->value, n);
      held->value = n;
      pc += 3;
      KIV_NEXT;
    }

    KIV_STEP(DS_RETURN) {
      // The end of a run with no stop index, as opReturn and the completion
      // step end it; a value-less OP_RETURNVAL (its warning), a stop index
      // and stepping go the general way.
      if (run->to != -1 || stepping ||
          (pc->op == OP_RETURNVAL && (stack.count == 0 || stack.items[stack.count - 1]->type == 0)))
        goto L_SLOW;
      instrFlags = int16_t(code->at(int(pc - base))->flags);
      failed = false;
      index = NONE;
      *run->result = -1;
      ip = nullptr;
      pc = nullptr;
      goto L_END;
    }

    KIV_STEP(DS_SHORT) {
      // The short-circuit jump of `&` and `|`: the condition stays on the
      // stack for the jump at the target.
      int truth = stack.count > 0 ? plainTruth(stack.items[stack.count - 1]) : -1;
      if (truth < 0) goto L_SLOW;
      pc = truth == pc->when ? base + pc->target : pc + 1;
      KIV_NEXT;
    }

    KIV_STEP(DS_JUMPTRUTH) {
      int truth = stack.count > 0 ? plainTruth(stack.items[stack.count - 1]) : -1;
      if (truth < 0) goto L_SLOW;
      stack.items[--stack.count]->release();
      pc = truth == pc->when ? base + pc->target : pc + 1;
      KIV_NEXT;
    }

  L_BINARY_MIXED: {
      // DS_BINARY on reals or logical values. `&`, `&&`, `|` and `||` of two
      // shared logical values that a jump on its truth takes at once jump
      // straight away.
      Value *a, *b;
      if (!topTwo(stack, a, b)) goto L_SLOW;
      int truth = logicalTruth(pc->op, a, b);
      if (truth >= 0 && pc[1].step == DS_JUMPTRUTH) {
        dropPair(stack, a, b);
        pc = truth == pc[1].when ? base + pc[1].target : pc + 2;
        KIV_NEXT;
      }
      if (!fastMixedBinary(this, stack, pc->op) && !appendBeforeStore(this, stack, pc)) goto L_SLOW;
      ++pc;
      KIV_NEXT;
    }

  L_COND_REAL: {
      // DS_COND and DS_COND_JUMP on reals.
      Value *a, *b;
      bool c;
      if (!topTwo(stack, a, b) || !realCondition(pc->op, a, b, c)) goto L_SLOW;
      condition = c;
      dropPair(stack, a, b);
      if (pc->step == DS_COND)
        ++pc;
      else
        pc = c == bool(pc->when) ? base + pc->target : pc + 2;
      KIV_NEXT;
    }

  L_PUSH_BINARY_REAL: {
      // DS_PUSH_BINARY on reals; else the push alone.
      Value* a = stack.items[stack.count - 1];
      Value* y = pushedValue(this, pc->when, pc->kind, pc->operand);
      Value* r = y ? fastRealResult(this, pc[1].op, a, y, true, false) : nullptr;
      if (!r) goto L_JOINED_PUSH;
      stack.items[stack.count - 1] = r->incRef();
      a->release();
      pc += 2;
      KIV_NEXT;
    }

  L_PUSH2_BINARY_REAL: {
      // DS_PUSH2_BINARY on reals; else the first push alone.
      Value* x = pushedValue(this, pc->when, pc->kind, pc->operand);
      Value* y = x ? pushedValue(this, pushStep(pc[1]), pc[1].kind, pc[1].operand) : nullptr;
      Value* r = y ? fastRealResult(this, pc[2].op, x, y, false, false) : nullptr;
      if (!r) goto L_JOINED_PUSH;
      stack.items[stack.count++] = r->incRef();
      pc += 3;
      KIV_NEXT;
    }

  L_PUSH2_COND_REAL: {
      // DS_PUSH2_COND_JUMP on reals; else the first push alone.
      DecodedInstr const& cond = pc[2];
      Value* x = pushedValue(this, pc->when, pc->kind, pc->operand);
      Value* y = x ? pushedValue(this, pushStep(pc[1]), pc[1].kind, pc[1].operand) : nullptr;
      bool c;
      if (!y || !realCondition(cond.op, x, y, c)) goto L_JOINED_PUSH;
      condition = c;
      pc = c == bool(cond.when) ? base + cond.target : pc + 4;
      KIV_NEXT;
    }

  L_JOINED_PUSH: {
      // A joined record whose operator declined: its push alone, with room
      // on the stack checked; the records after it run their own steps.
      Value* v = pushedValue(this, pc->when, pc->kind, pc->operand);
      if (!v || stack.count >= stack.capacity) goto L_SLOW;
      stack.items[stack.count++] = v->incRef();
      ++pc;
      KIV_NEXT;
    }

    KIV_STEP(DS_SLOW)
    L_SLOW: {
      // The record's instruction the general way, from `ip` and `index`.
      leadFrom(this, pc - base);
      pc = nullptr;
      at = index;
      instr = code->at(at);
      if (!instr) {
        ip = nullptr;  // past the end of the code
        goto L_END;
      }
      unsigned kind = unsigned(instr->kind);
      if (kind < unsigned(BC_OPERATION)) {
        pushOperand(instr);
        goto L_FROM_IP;
      }
      if (kind != unsigned(BC_OPERATION)) {
        iwrer(instr, "unknown instruction type '%d'\n", int(instr->kind));
        r = 0;
        goto L_END;
      }
      failed = false;
      instrFlags = int16_t(instr->flags);
      state.nestedFailed = false;
      int overflows = overflowsRaised();
      Step step;
      try {
        // Calls, the commonest slow instruction, skip the dispatch table.
        if (instr->opcode == OP_CALL)
          step = runFunction(instr->flags, index, index, false) ? STEP_COMPLETE : STEP_FAIL;
        else
          step = dispatch(instr);
      } catch (EOutOfMemory&) {
        kiv_wrer("out of memory\n");
        step = STEP_FAIL;
      } catch (std::bad_alloc&) {
        kiv_wrer("out of memory\n");
        step = STEP_FAIL;
      } catch (EAssert&) {
        kiv_wrer("assertion failed: opCode=%d\n", int(instr->opcode));
        step = STEP_FAIL;
      }
      // Script code the instruction ran failed (and said why), or a value
      // was refused on the way where nothing could say so (rendering a
      // value as text, say): so has the instruction, whatever it made of
      // that.
      if (state.nestedFailed || overflowsRaised() != overflows) step = STEP_FAIL;
      if (step == STEP_NEXT) goto L_FROM_IP;
      // A step that completed with nothing for the completion and failure
      // steps to do (no stop index, no stepping, no failure) goes on; an
      // abort or interrupt ends the run at the top as those steps end it.
      if (step == STEP_COMPLETE && !failed && !stepping && run->to == -1 && index != -1)
        goto L_FROM_IP;
      int end;
      if (step == STEP_COMPLETE) {
        end = completionStep();
        if (end < 0) end = failureStep(at);
      } else {
        failed = true;
        inHandler = false;
        end = failureStep(at);
      }
      if (end < 0) goto L_FROM_IP;
      r = end;
      goto L_END;
    }

  L_LEAD_FROM_PC:
    leadFrom(this, pc - base);
    pc = nullptr;
    goto L_FROM_IP;
#if !KIV_LOOP_LABELS
    }
#endif
  L_END:;
  } catch (...) {
    // EStackOverflow and the like pass to the caller, which reports them
    // at the instruction that was running.
    if (pc) leadFrom(this, pc - base);
    run = outer;
    throw;
  }
  run = outer;
  // A failure not handled here fails the instruction that ran this code;
  // one looked for with messages off (`silent`) is left to its caller.
  if (r == 0 && outer && !silent) {
    outer->nestedFailed = true;
    countScriptFailure();
  }
  return r;
}

#undef KIV_STEP
#undef KIV_NEXT
#undef KIV_NEXT_CHECKED
#undef KIV_NEXT_JUMPED
#undef KIV_COMPOUND_OR_SLOW
#undef KIV_LOOP_LABELS

// -1: go on with the failure step; else the run's result.
int Interpreter::completionStep() {
  if (index == -1) return 1;
  if (aborted) return 1;
  if (run->to != -1 && index >= run->to) {
    *run->result = index;
    return 1;
  }
  if (stepping) stepPrompt();
  return -1;
}

namespace {

// How far ahead of a change through a loop's item the statement's read of
// the item stands, at most (the read that names the item in a refusal).
const int LOOP_ITEM_READ_AHEAD = 4096;

// The name of the loop item that the statement at `at` changes: the
// variable the statement reads its item into afterwards (OP_FORITEM).
char const* changedLoopItem(KivCode* code, int at) {
  for (int k = at + 1; code && k < code->count && k <= at + LOOP_ITEM_READ_AHEAD; ++k) {
    KivInstr* instr = code->at(k);
    if (!instr || !instr->isOperation(OP_FORITEM) || instr->arg != KIV_NOTARGET) continue;
    KivInstr* item = code->at(k - 1);
    Value* v = item && item->kind <= BC_HELD ? item->operand.value : nullptr;
    if (v && (v->type == '%' || v->type == '&')) return static_cast<KivObjectValue*>(v)->name.c_str();
    return "";
  }
  return "";
}

}  // namespace

bool Interpreter::runPath(int from, int to, bool reading) {
  for (int k = from; k < to; ++k) {
    KivInstr* instr = code->at(k);
    if (!instr) return false;
    jumpTo(k);
    Value* var = instr->kind < BC_OPERATION ? instr->operand.value : nullptr;
    if (reading && var && (var->type == '%' || var->type == '&')) {
      valueStack->push(var->incRef());  // the variable itself: the element read makes nothing its own
      continue;
    }
    if (instr->kind < BC_OPERATION) {
      pushOperand(instr);
      continue;
    }
    // A read makes nothing its own on the way, which a change in progress
    // may hold already.
    instrFlags = int16_t(reading ? instr->flags & ~IF_UNSHARE : instr->flags);
    failed = false;
    if (dispatch(instr) == STEP_FAIL) return false;
  }
  return true;
}

namespace {

// The container the loop at `entry` names now: its set's path [from, to)
// run again (its reads unshare as a change's do); null after the path's own
// message. A path through an outer loop's item names that loop from the
// body around the loop at `entry`.
Value* loopPathNow(Interpreter* in, Value** entry, int from, int to, bool reading = false) {
  KivStack<Value*>* stack = in->valueStack;
  int depth = stack->count, savedIndex = in->index, savedFlags = in->instrFlags;
  int savedShift = in->loopPathShift;
  in->loopPathShift = int(in->loopStack->items + in->loopStack->count - entry);
  bool ok = false;
  try {
    ok = in->runPath(from, to, reading);
  } catch (...) {
    in->jumpTo(savedIndex);
    in->instrFlags = savedFlags;
    in->loopPathShift = savedShift;
    throw;
  }
  in->jumpTo(savedIndex);
  in->instrFlags = savedFlags;
  in->loopPathShift = savedShift;
  Value* now = ok && stack->count > depth ? stack->pop() : nullptr;
  while (stack->count > depth) stack->pop()->release();
  if (now && (now->type == '%' || now->type == '&')) {  // a variable: its own value
    if (!reading) now->Unlink(in);
    Value* held = now->getValue(in);
    if (held) held->incRef();
    now->release();
    now = held;
  }
  return now;
}

// The place on the loop stack of the loop `depth` loops out from the
// innermost one; null when no such loop runs.
Value** loopEntry(Interpreter* in, int depth) {
  KivStack<Value*>* loops = in->loopStack;
  depth += in->loopPathShift;
  return depth >= 0 && depth < loops->count ? &loops->items[loops->count - 1 - depth] : nullptr;
}

// Whether the loop at `entry` still stands where its set's path names it,
// its item variable holding the item (OP_PUSHSET and OP_FORNEXT marked
// IF_DIRECT), and for a change (`owned`) on a set its holder holds alone:
// no script code has run since it began or last followed its set so, and
// nothing but what its body shows has touched the set.
bool directHolds(Interpreter* in, Value** entry, bool owned) {
  size_t at = size_t(entry - in->loopStack->items);
  if (at >= in->loopScriptRuns.size()) return false;
  Interpreter::LoopRuns const& runs = in->loopScriptRuns[at];
  return (owned ? runs.owned : runs.seen) == in->scriptRuns;
}

// The loop at `entry` follows its set now, for a read (which reads the
// item into its variable) or for a change (after which the variable is
// read again as the change ends): what script code ran before is seen
// (the count is taken first, so code that runs on the way is not).
void followsNow(Interpreter* in, Value** entry, bool owned) {
  size_t at = size_t(entry - in->loopStack->items);
  if (at >= in->loopScriptRuns.size()) return;
  (owned ? in->loopScriptRuns[at].owned : in->loopScriptRuns[at].seen) = in->scriptRuns;
}

// Loops further in that walk the same value as the loop at `entry`: the
// value keeps one open iteration per loop, the innermost last.
int walksFurtherIn(Interpreter* in, Value** entry) {
  KivStack<Value*>* loops = in->loopStack;
  int n = 0;
  for (Value** e = entry + 1; e < loops->items + loops->count; ++e) n += *e == *entry;
  return n;
}

// While it lives, the iteration of the loop at `entry` is its value's
// innermost one, which the value's item and position calls read.
class LoopLevel {
 public:
  LoopLevel(Interpreter* in, Value** entry) : value(*entry), below(walksFurtherIn(in, entry)) {
    if (below) value->raiseLoopLevel(below, true);
  }
  ~LoopLevel() {
    if (below) value->raiseLoopLevel(below, false);
  }
  LoopLevel(LoopLevel const&) = delete;
  LoopLevel& operator=(LoopLevel const&) = delete;
  // The iteration was closed: nothing to put back.
  void closed() { below = 0; }

 private:
  Value* value;
  int below;
};

char const* const FEWER_ITEMS = "its container holds fewer items than the loop has walked";

// Why the container `now` gives the loop's item no place: null when it
// does, the walk (held at `entry`) moved onto it at the same position.
char const* moveLoop(Interpreter* in, Value** entry, Value* now) {
  Value* walked = *entry;
  bool numbers = (now->type == 'I' || now->type == 'R') && (walked->type == 'I' || walked->type == 'R');
  if (now->type != walked->type && !numbers) return "its container was replaced by a value of another kind";
  LoopLevel level(in, entry);
  int position = walked->getCurrentIndex();
  if (position >= now->size(0, -1)) return FEWER_ITEMS;
  Value* item = now->getFirstItem(in);
  bool opened = item != nullptr;
  while (item && now->getCurrentIndex() < position) {
    item->release();
    item = now->getNextItem(in);
  }
  if (!item) {
    if (opened) now->upLevel();
    return FEWER_ITEMS;
  }
  item->release();
  walked->upLevel();
  level.closed();
  *entry = now->incRef();
  walked->release();
  return nullptr;
}

bool fewerItems(char const* cause) { return cause && cause == FEWER_ITEMS; }

// Why the container `now` of a selection the loop walks gives the item no
// place: null when it does, the selection then selecting from it.
char const* moveSelection(SelectionValue* selection, Value* now) {
  Value* base = selection->base;
  if (base && now->type != base->type && now->OfTable()) now = static_cast<Value*>(now->OfTable());  // rows by a column
  if (now == base) return nullptr;
  if (!base || now->type != base->type) return "its container was replaced by a value of another kind";
  if (now->size(0, -1) != base->size(0, -1)) return "its container changed its size";
  selection->base = now->incRef();
  base->release();
  return nullptr;
}

// The loop walks the container its set names now: when the set's holder
// took another value (a copy it made before a change, or a new one), the
// walk goes on there, at the same position. False after a message when no
// one place holds the item any more. The carriers after the loop hold the
// set's path, the end of its container's path over a selection, and the
// end of the whole path (none where the path is not to be run again).
bool followLoopPath(Interpreter* in, KivInstr* instr, Value** entry) {
  KivInstr* from = in->code->at(instr->arg);
  KivInstr* base = in->code->at(instr->arg + 1);
  KivInstr* whole = in->code->at(instr->arg + 2);
  if (!from || !base || !whole) return true;
  Value* walked = *entry;
  auto* selection = walked->type == 'y' ? dynamic_cast<SelectionValue*>(walked) : nullptr;
  int end = selection ? base->arg : whole->arg;
  if (end == KIV_NOTARGET || (selection && !selection->base)) return true;
  Value* now = loopPathNow(in, entry, from->arg, end);
  if (!now) return false;
  char const* cause = nullptr;
  if (selection)
    cause = moveSelection(selection, now);
  else if (now->refcount == 1 && now->type != 'y' && !(now->flags & VF_ASSIGNABLE_TEMPORARY))
    cause = now->type == 'R' ? "the loop walks a temporary, use m[1,2]=.., assignment"
                             : "the loop walks a temporary, use t[1,\"B\"]=.., or t.B[1]=.. assignments";
  else if (now != walked)
    cause = moveLoop(in, entry, now);
  now->release();
  if (!cause) return true;
  kiv_wrer("can not change the loop item '%s': %s\n", changedLoopItem(in->code, in->index), cause);
  return false;
}

// The value of the variable that is the whole of the loop's set, as it is
// now (the path in the carriers at `carriers` is the variable alone); null
// for a longer path, or none.
Value* setVariableNow(Interpreter* in, int carriers) {
  KivInstr* from = carriers != KIV_NOTARGET ? in->code->at(carriers) : nullptr;
  KivInstr* whole = from ? in->code->at(carriers + 2) : nullptr;
  if (!whole || whole->arg == KIV_NOTARGET || whole->arg != from->arg + 1) return nullptr;
  KivInstr* root = in->code->at(from->arg);
  Value* var = root && root->kind <= BC_HELD ? root->operand.value : nullptr;
  return var && (var->type == '%' || var->type == '&') ? var->getValue(in) : nullptr;
}

// The walk (held at `entry`) goes on in the container its set's path, in
// the carriers at `carriers`, names now, at the same position: a variable
// alone is read, a longer path run again quietly. False when that
// container holds fewer items than the loop has walked; a selection, a
// path that fails and a container of another kind leave the walk where it
// was. A read (`reading`), which may stand inside a change whose container
// is on the stack already, runs the path making nothing its own.
bool followSetNow(Interpreter* in, int carriers, Value** entry, bool reading) {
  if (carriers == KIV_NOTARGET || (*entry)->type == 'y') return true;
  if (Value* now = setVariableNow(in, carriers)) return now == *entry || !fewerItems(moveLoop(in, entry, now));
  KivInstr* from = in->code->at(carriers);
  KivInstr* whole = in->code->at(carriers + 2);
  if (!from || !whole || whole->arg == KIV_NOTARGET) return true;

  bool quiet = in->silent;
  in->silent = true;
  Value* now = nullptr;
  try {
    now = loopPathNow(in, entry, from->arg, whole->arg, reading);
  } catch (...) {
    in->silent = quiet;
    throw;
  }
  in->silent = quiet;
  if (!now) return true;
  bool kept = now == *entry || !fewerItems(moveLoop(in, entry, now));
  now->release();
  return kept;
}

// A read of the loop's item as it is now (OP_PUSHSET unmarked), into the
// variable that the instruction two on reads: a loop over a variable whose
// value is another now (it took a copy for a change) walks on in that
// value, where it has the loop's place (a read copies nothing and refuses
// nothing).
void readItemNow(Interpreter* in, KivInstr* instr) {
  Value** entry = loopEntry(in, loopDepthOf(instr->flags));
  KivInstr* read = in->code->at(in->index + 2);
  Value* var = read && read->kind <= BC_HELD ? read->operand.value : nullptr;
  if (!entry || !var || (var->type != '%' && var->type != '&')) return;
  if ((instr->flags & IF_DIRECT) && directHolds(in, entry, false)) return;  // the variable holds the item
  followsNow(in, entry, false);
  followSetNow(in, instr->arg, entry, true);
  LoopLevel level(in, entry);
  get_current(*entry, var, in);
}

// Pushes the container that holds the loop's current item (OP_PUSHSET), or
// the item's position there (OP_PUSHINDEX): the set and the loop's
// position, or, over a selection, the selection's container and the item's
// place in it. A change through the loop's item is made there, as on the
// item itself; false after a message when no one place holds the item.
bool pushLoopItemPlace(Interpreter* in, KivInstr* instr) {
  Value** entry = loopEntry(in, loopDepthOf(instr->flags));
  if (!entry) {
    kiv_wrer("can not change the loop item '%s': its loop does not run\n", changedLoopItem(in->code, in->index));
    return false;
  }
  if (instr->opcode == OP_PUSHSET && instr->arg != KIV_NOTARGET &&
      !((instr->flags & IF_DIRECT) && directHolds(in, entry, true))) {
    followsNow(in, entry, true);
    if (!followLoopPath(in, instr, entry)) return false;
  }
  Value* set = *entry;
  LoopLevel level(in, entry);
  Value* pushed;
  auto* selection = set->type == 'y' ? dynamic_cast<SelectionValue*>(set) : nullptr;
  if (selection) {
    int position = 0;
    Value* holder = selection->loopItemPlace(position, in);
    if (!holder) {
      kiv_wrer("can not change the loop item '%s': the selection the loop walks names no one place "
               "for it (its container changed its size, or it selects by a function or in several "
               "dimensions)\n",
               changedLoopItem(in->code, in->index));
      return false;
    }
    if (instr->opcode == OP_PUSHSET) {
      pushed = holder;  // held by loopItemPlace
    } else {
      holder->release();
      pushed = (new (in) FastIntValue(in, position))->incRef();
    }
  } else if (instr->opcode == OP_PUSHSET) {
    set->loopItemChanging();
    pushed = set->incRef();
  } else {
    pushed = (new (in) FastIntValue(in, set->getCurrentIndex() + 1))->incRef();
  }
  in->valueStack->push(pushed);
  return true;
}

// A loop over a selection that gave no first item walks nothing only when
// the selection selects nothing: one its container can not answer (a range
// of a node's children) fails as the indexing itself does.
bool loopSelectionFails(Value* s, Interpreter* in) {
  auto* selection = s->type == 'y' ? dynamic_cast<SelectionValue*>(s) : nullptr;
  if (!selection || !selection->base || selection->stepCount < 1) return false;
  Value* r = selection->resolve_selection(in);
  if (r) {
    r->release();
    return false;
  }
  Value* index = selection->steps[0].index;
  GetIndexError(selection->base->incRef(), index ? index->incRef() : nullptr);
  return true;
}

}  // namespace

namespace {
// Where the run goes on after a failure that takes `action`; none when it
// ends.
int continuesAt(int action, KivTargets const& targets) {
  switch (action) {
    case ACT_NONE:
    case ACT_BREAK: return targets.at[TARGET_BREAK];
    case ACT_TRY: return targets.at[TARGET_TRY];
    case ACT_CLEANUP: return targets.at[TARGET_CLEANUP];
    default: return NONE;
  }
}
}  // namespace

int Interpreter::chooseErrorAction(int at) {
  bool known = code && code->at(at);
  int tryTarget = known ? code->target(at, TARGET_TRY) : NONE;
  int cleanupTarget = known ? code->target(at, TARGET_CLEANUP) : NONE;
  bool inTry = known ? (tryTarget != NONE || calledFromTry()) : inTryBlock();
  if (cleanupTarget == NONE) return inTry ? ACT_TRY : errorActionChoice() + 1;
  if (tryTarget != NONE && cleanupTarget > tryTarget) return ACT_TRY;
  return ACT_CLEANUP;
}

// -1: repeat the loop; else the run's result.
int Interpreter::failureStep(int at) {
  if (sigQuit) return 1;
  if (!failed) return -1;
  KivInstr* instr = code ? code->at(at) : nullptr;
  KivTargets const targets = instr ? code->targets(at) : KivTargets();
  int action = chooseErrorAction(at);
  if (action < ACT_NONE || action > ACT_CLEANUP) return 0;
  if (!instr && action != ACT_QUIT) {
    unwindFor(NONE, true);
    index = -1;
    return 0;
  }
  // Cleanup code leaves its own scope and ends in OP_ENDCLEANUP, whose
  // failure step then unwinds the rest.
  unwindFor(continuesAt(action, targets), action != ACT_CLEANUP);
  switch (action) {
    case ACT_NONE:
    case ACT_BREAK:
      if (targets.at[TARGET_BREAK] == NONE || targets.at[TARGET_BREAK] == -1) {
        index = -1;
        return 0;
      }
      jumpTo(targets.at[TARGET_BREAK]);
      failed = inHandler = false;
      return -1;
    case ACT_EXIT:
      if (targets.at[TARGET_EXIT] == NONE) {
        index = -1;
        return 0;
      }
      if (targets.at[TARGET_EXIT] == -1)
        index = -1;
      else
        jumpTo(targets.at[TARGET_EXIT]);
      return 0;
    case ACT_QUIT:
      aborted = true;
      return 0;
    case ACT_TRY: {
      int target = targets.at[TARGET_TRY];
      jumpTo(target);
      if (target == NONE) return 0;
      failed = false;
      inHandler = true;
      *run->result = index;
      return -1;
    }
    default:  // ACT_CLEANUP
      jumpTo(targets.at[TARGET_CLEANUP]);
      failed = false;
      inHandler = true;
      return -1;
  }
}


// ---------------------------------------------------------------------------
// Dispatch

// A condition without a value (void) that the push of a variable never
// assigned just before the jump gave: the variable is named as an unknown
// word, as print names it; the condition does not hold.
static void reportUnknownCondition(Interpreter* in, int at) {
  KivInstr* push = at > 0 ? in->code->at(at - 1) : nullptr;
  if (!push || push->kind >= BC_OPERATION) return;
  Value* var = push->operand.value;
  if (!var || (var->type != '&' && var->type != '%')) return;
  Value* v = var->getValue(in);
  if (!v || v->type == 0) in->kiv_wrer("unknown word '%s'\n", var->obj_name(false).c_str());
}

Interpreter::Step Interpreter::dispatch(KivInstr* instr) {
  switch (instr->code()) {
    // Jumps and conditions
    case OP_JUMP:
      jumpTo(instr->arg);
      return STEP_NEXT;
    case OP_JUMPTRUE:
    case OP_JUMPFALSE: {
      Value* c = valueStack->pop();
      bool known;
      bool t = truth(c, known);
      if (c->type == 0) reportUnknownCondition(this, index);
      releaseValue(c);
      return jumpIf(instr, instr->opcode == OP_JUMPTRUE ? t : !t);
    }
    case OP_SHORTOR:
    case OP_SHORTAND: {
      Value* c = valueStack->top();
      bool jump = false;
      if (c->type == 'i' || c->type == 'l') {
        bool zero = int64Of(c) == 0;  // a big integer is 'i' too
        jump = instr->opcode == OP_SHORTOR ? !zero : zero;
      }
      return jumpIf(instr, jump);
    }
    case OP_JUMPCOND:
      return jumpIf(instr, condition);
    case OP_JUMPNCOND:
      return jumpIf(instr, !condition);
    case OP_JUMPTABLE:
      return opJumpTable(instr);
    case OP_CONDEQ:
    case OP_CONDLT:
    case OP_CONDGT:
    case OP_CONDLE:
    case OP_CONDGE:
      return condition_op(instr);
    case OP_CASE:
      return opCase(instr);

    // For-in loops
    case OP_FORIN:
      return opForIn(instr);
    case OP_FORNEXT:
      return opForNext(instr);
    case OP_FORITEM:
      return opForItem(instr);
    case OP_FORINDEX:
      return opForIndex(instr);
    case OP_PUSHINDEX:
    case OP_PUSHSET:
      if (instr->opcode == OP_PUSHSET && !(instr->flags & IF_UNSHARE)) readItemNow(this, instr);
      else if (!pushLoopItemPlace(this, instr)) return STEP_FAIL;
      advance();
      return STEP_NEXT;
    case OP_FOREND:
      if (loopStack->count > 0) {
        Value* set = loopStack->pop();
        set->upLevel();
        set->release();
      }
      advance();
      return STEP_NEXT;
    case OP_INC:
      return opInc();

    // Try blocks, cleanup, end
    case OP_TRY:
      return opTry();
    case OP_ONERROR:
      failed = inHandler = false;
      advance();
      return STEP_COMPLETE;
    case OP_ENDCLEANUP:
      return opEndCleanup(instr);
    case OP_END:
      index = -1;
      ip = nullptr;
      return STEP_NEXT;
    case OP_STOP:
      index = -1;
      aborted = true;
      ip = nullptr;
      return STEP_NEXT;

    // Stack operations
    case OP_SWAP: {
      if (valueStack->count < 2) throw EAssert();
      swp(valueStack->items[valueStack->count - 1], valueStack->items[valueStack->count - 2]);
      advance();
      return STEP_NEXT;
    }
    case OP_POP:
      if (valueStack->count > 0) releaseValue(valueStack->pop());
      advance();
      return STEP_NEXT;
    case OP_PIPEPUT: {
      Value* v;
      if (valueStack->count > 0) {
        v = valueStack->pop();
      } else {
        v = new Value(VF_DEFAULT);
        v->incRef();
      }
      if (heldStack->full()) {
        releaseValue(v);
        throw EStackOverflow();
      }
      heldStack->push(v);
      advance();
      return STEP_NEXT;
    }
    case OP_PIPEGET:
      if (heldStack->count == 0) {
        kiv_wrer("pipe is empty\n");
        return STEP_FAIL;
      }
      valueStack->push(heldStack->items[heldStack->count - 1]);
      --heldStack->count;
      advance();
      return STEP_NEXT;
    case OP_NOP:
    case OP_NOPARG:
    case OP_NOPEND:
    case OP_NOP102:
      advance();
      return STEP_NEXT;

    // Calls, returns and the restore of options
    case OP_CALL:
    case OP_CALLALT:
    case OP_CALLINIT:
      return opCall(instr);
    case OP_RETURN:
      return opReturn(false);
    case OP_RETURNVAL:
      return opReturn(true);
    case OP_RESTORE:
      return opRestore(instr);
    case OP_DECLARE:
      return opDeclare(instr);

    // Value operations with their own functions.
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_AND: case OP_OR:
    case OP_BITAND: case OP_BITOR: case OP_SHL: case OP_SHR: case OP_EQ: case OP_LT:
    case OP_GT: case OP_LE: case OP_GE: case OP_NE: case OP_APPEND: case OP_APPENDCOL:
    case OP_MATCH: case OP_NMATCH: case OP_POW: case OP_IN: case OP_JOIN: case OP_INNAME:
    case OP_NEG: case OP_NOT: case OP_BITNOT: case OP_NEGINDEX:
    case OP_ASSIGN: case OP_ASSIGNVAL: case OP_STORE: case OP_STOREDEF:
    case OP_ADDEQ: case OP_SUBEQ: case OP_MULEQ: case OP_DIVEQ: case OP_ANDEQ: case OP_OREQ:
    case OP_BITANDEQ: case OP_BITOREQ: case OP_APPENDEQ: case OP_APPENDCOLEQ: case OP_MATCHEQ:
    case OP_SIZE: case OP_TOINT: case OP_TOREAL: case OP_TOCHAR: case OP_ORD:
    case OP_FOREACH: case OP_FOREACHDEEP: case OP_DEREF: case OP_DEREFVAR: case OP_POINTER:
    case OP_RANGE: case OP_ARRAY: case OP_ARRAYAPPEND: case OP_GROUP: case OP_GROUPITEM:
    case OP_INDEX: case OP_STOREIX: case OP_ASSIGNIX: case OP_DELIX:
    case OP_GETATT: case OP_STOREATT: case OP_ASSIGNATT:
    case OP_ADDEQATT: case OP_SUBEQATT: case OP_MULEQATT: case OP_DIVEQATT:
    case OP_ANDEQATT: case OP_OREQATT: case OP_APPENDEQATT:
      return valueOp(instr);

    // Indexing with several indices, selections and the index stack.
    case OP_TOSTRING: case OP_TOINDEX: case OP_TOINDEXINV:
    case OP_SELECT: case OP_INDEXREF: case OP_INDEXN: case OP_SELECTN: case OP_STOREIXN: case OP_DELIXN:
    case OP_ASSIGNIXN: case OP_STOREIXDEF:
    case OP_TOPINDEXED: case OP_PUSHINDEXED: case OP_DUPINDEXED: case OP_VALINDEXED:
    case OP_POPINDEXED: case OP_ADDEQIX: case OP_SUBEQIX: case OP_MULEQIX: case OP_DIVEQIX:
    case OP_ANDEQIX: case OP_OREQIX: case OP_BITANDEQIX: case OP_BITOREQIX: case OP_APPENDEQIX:
    case OP_APPENDCOLEQIX: case OP_ADDEQIXN: case OP_SUBEQIXN: case OP_MULEQIXN:
    case OP_DIVEQIXN:
      return groupStep(opIndexGroup(this, instr));

    // Methods, objects, scopes and frames.
    case OP_METHOD: case OP_CLASSMETHOD: case OP_BIND: case OP_CURRENT: case OP_LINK:
    case OP_UNLINK: case OP_ENTER: case OP_LEAVE: case OP_THIS: case OP_FIELD: case OP_FIELDCALL:
    case OP_ENTERCLASS: case OP_LEAVECLASS: case OP_THISCLASS:
      return groupStep(opCallsGroup(this, instr));

    // Dollar substitution records.
    case OP_SUBSTADD: case OP_SUBSTFIRST: case OP_SUBSTSCAN:
      return groupStep(opStatementsGroup(this, instr));

    // The statement-like operations, the illegal codes and every code
    // above 230 go to the second level.
    default:
      return performInstr(instr->opcode, instr->flags, index) ? STEP_COMPLETE : STEP_FAIL;
  }
}

namespace {

// Whether a counted loop's step takes its integer counter `x` past the
// largest or smallest integer, beyond which no integer limit lies.
bool stepsPastIntegers(Interpreter* in, Value* x, int64_t step) {
  Value* v = x->type == '&' || x->type == '%' ? x->getValue(in) : x;
  int64_t next;
  return isIntType(v) && __builtin_add_overflow(int64Of(v), step, &next);
}

// Such a loop is over: it goes on at its exit, as when its test fails.
bool endCountedLoop(Interpreter* in) {
  int exit = in->code->targets(in->index).at[TARGET_BREAK];
  if (exit == NONE || exit < 0) return false;
  in->jumpTo(exit);
  return true;
}

// A counted loop's step (counter, step on the stack) that ends the loop
// instead of stepping past the integers: pops both and jumps to the exit.
// Out of line, so that the compound assignments it precedes stay lean.
__attribute__((noinline)) bool loopStepEnds(Interpreter* in, ValueStack& stack) {
  if (stack.count < 2 || !isIntType(stack.items[stack.count - 1])) return false;
  if (!stepsPastIntegers(in, stack.items[stack.count - 2], int64Of(stack.items[stack.count - 1])) ||
      !endCountedLoop(in))
    return false;
  releaseValue(stack.pop());
  releaseValue(stack.pop());
  return true;
}

}  // namespace

Interpreter::Step Interpreter::valueOp(KivInstr* instr) {
  ValueStack& stack = *valueStack;
  int op = instr->code();
  bool valueOnly = (instr->flags & IF_VALUE) != 0;
  bool ok;
  switch (op) {
    case OP_NEG: case OP_NOT: case OP_BITNOT: case OP_NEGINDEX:
      ok = opUnary(this, stack, op, valueOnly);
      break;
    case OP_ASSIGN: case OP_ASSIGNVAL: case OP_STORE: case OP_STOREDEF:
      ok = opAssign(this, stack, op);
      break;
    case OP_ADDEQ: case OP_SUBEQ: case OP_MULEQ: case OP_DIVEQ: case OP_ANDEQ: case OP_OREQ:
    case OP_BITANDEQ: case OP_BITOREQ: case OP_APPENDEQ: case OP_APPENDCOLEQ: case OP_MATCHEQ:
      if (__builtin_expect(instr->flags & IF_LOOPSTEP, 0) && loopStepEnds(this, stack)) return STEP_NEXT;
      ok = opCompoundAssign(this, stack, op);
      break;
    case OP_SIZE: case OP_TOINT: case OP_TOREAL: case OP_TOCHAR: case OP_ORD:
      ok = opInline(this, stack, op);
      break;
    case OP_FOREACH: case OP_FOREACHDEEP: ok = opForEach(this, stack, op); break;
    case OP_DEREF: case OP_DEREFVAR: ok = opDeref(this, stack, op); break;
    case OP_POINTER: ok = opPointer(this, stack); break;
    case OP_RANGE: ok = opRange(this, stack); break;
    case OP_ARRAY: case OP_ARRAYAPPEND: ok = opArray(this, stack, op); break;
    case OP_GROUP: ok = opGroup(this, stack); break;
    case OP_GROUPITEM: ok = opGroupItem(this, stack, *indexStack, instr->arg); break;
    case OP_INDEX: ok = opIndex(this, stack, (instr->flags & IF_UNSHARE) != 0); break;
    case OP_STOREIX: case OP_ASSIGNIX: ok = opStoreIndex(this, stack, op); break;
    case OP_DELIX: ok = opDeleteIndex(this, stack); break;
    case OP_GETATT: ok = opGetAtt(this, stack); break;
    case OP_STOREATT: ok = opStoreAtt(this, stack); break;
    case OP_ASSIGNATT: ok = opAssignAtt(this, stack); break;
    case OP_ADDEQATT: case OP_SUBEQATT: case OP_MULEQATT: case OP_DIVEQATT:
    case OP_ANDEQATT: case OP_OREQATT: case OP_APPENDEQATT:
      ok = opCompoundAssignAtt(this, stack, op);
      break;
    default:
      ok = opBinary(this, stack, op, valueOnly);
      break;
  }
  if (!ok) return STEP_FAIL;
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::groupStep(int r) {
  return r == GROUP_NEXT ? STEP_NEXT : r == GROUP_COMPLETE ? STEP_COMPLETE : STEP_FAIL;
}


int Interpreter::performInstr(int opcode, int flags, int& at) {
  failed = false;
  switch (opcode) {
    case OP_NOP147:
    case OP_NOP148:
      advance();
      return 1;
    case OP_SETOPT:
    case OP_SETOPTIX:
      return opCallsGroup(this, code->at(at)) != GROUP_FAIL;
    default:
      if (!isValidOpCode(opcode) || !code || !code->at(at)) {
        kiv_wrer("illegal instruction code %d\n", opcode);
        return 0;
      }
      return opStatementsGroup(this, code->at(at)) != GROUP_FAIL;
  }
}

// ---------------------------------------------------------------------------
// Control flow

// An integer or logical tests its number; anything else its logical
// conversion (none: `known` false, which counts as not true).
bool Interpreter::truth(Value* c, bool& known) {
  known = true;
  if (c->type == 'i' || c->type == 'l') return int64Of(c) != 0;
  Value* l = c->asLogicalValue(this);
  if (!l) {
    known = false;
    return false;
  }
  bool t = (l->type == 'l' || l->type == 'i') && int64Of(l) != 0;
  releaseTemp(l);
  return t;
}

Interpreter::Step Interpreter::jumpIf(KivInstr* instr, bool jump) {
  if (jump)
    jumpTo(instr->arg);
  else
    advance();
  return STEP_NEXT;
}

// A 32-bit integer (big integers and characters are 'i' of another class).
static bool isInt32(Value* v) { return isPlainInt(v) && !isBigInt(v); }

Interpreter::Step Interpreter::opJumpTable(KivInstr* instr) {
  Value* s = valueStack->top();
  if (!isInt32(s)) {
    advance();
    return STEP_NEXT;
  }
  int k = static_cast<IntValue*>(s)->value;
  KivJumpTable* table = instr->operand.table;
  if (table && k >= 0 && k < table->count && (*table)[k]) {
    jumpTo((*table)[k]->arg);
  } else {
    jumpTo(instr->arg);
  }
  return STEP_NEXT;
}

Interpreter::Step Interpreter::condition_op(KivInstr* instr) {
  Value* b = valueStack->pop();
  Value* a = valueStack->pop();
  if (isInt32(a) && isInt32(b)) {
    int32_t x = static_cast<IntValue*>(a)->value, y = static_cast<IntValue*>(b)->value;
    switch (instr->opcode) {
      case OP_CONDEQ: condition = x == y; break;
      case OP_CONDLT: condition = x < y; break;
      case OP_CONDGT: condition = x > y; break;
      case OP_CONDLE: condition = x <= y; break;
      default: condition = x >= y; break;
    }
    a->release();
    b->release();
    advance();
    return STEP_NEXT;
  }
  static OperatorFunction const ops[] = {eq, ls, gt, lse, gte};
  static char const* const texts[] = {"==", "<", ">", "<=", ">="};
  int k = instr->opcode - OP_CONDEQ;
  ErrorMark mark;
  Value* r = ops[k](a, b, nullptr);
  if (!r) {
    BinaryOpError(texts[k], a, b, &mark);
    return STEP_FAIL;
  }
  if (r->type == 'l') {
    condition = int64Of(r) != 0;
  } else {
    bool known;
    condition = truth(r, known);
  }
  releaseTemp(r);
  a->release();
  b->release();
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::opCase(KivInstr* instr) {
  Value* c = valueStack->pop();
  Value* s = valueStack->top();
  Value* r = sw_eq(c, s, nullptr);
  if (!r) {
    c->release();
    kiv_wrer("type mismatch in 'switch compare'\n");
    return STEP_FAIL;
  }
  valueStack->push(r);
  r->incRef();
  c->release();
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::opForIn(KivInstr* instr) {
  Value* s = valueStack->pop();
  Value* x = valueStack->pop();
  if (x->type != '%' && x->type != '&') {
    x->release();
    s->release();
    kiv_wrer("non-variable in 'for x in set' loop\n");
    return STEP_FAIL;
  }
  // A constant set whose items the body assigns: the loop works on a copy.
  if ((instr->flags & IF_UNSHARE) && s->refcount > 1) {
    if (Value* own = s->makeCopy()) {
      own->incRef();
      s->release();
      s = own;
    }
  }
  Step step = STEP_NEXT;
  ErrorMark mark;  // a set that refuses another loop over it says why
  if (get_first(s, x, this)) {
    if (loopStack->full()) {
      x->release();
      s->release();
      throw EStackOverflow();
    }
    size_t at = size_t(loopStack->count);
    if (loopScriptRuns.size() <= at) loopScriptRuns.resize(at + 1);
    loopScriptRuns[at] = LoopRuns{scriptRuns, scriptRuns};
    loopStack->push(s);
    s->incRef();
    advance();
  } else if (mark.said() || loopSelectionFails(s, this)) {
    x->release();
    s->release();
    return STEP_FAIL;
  } else {
    jumpTo(instr->arg);
  }
  x->release();
  s->release();
  return step;
}

// A loop whose body may change its container other than through its item
// (IF_UNSHARE; the carriers of its set's path follow its clean-up; with
// IF_DIRECT, only script code can, and only once some ran) first walks on
// in the container as its set names it now: it ends there when that
// container holds no item after the walked ones.
Interpreter::Step Interpreter::opForNext(KivInstr* instr) {
  Value* x = valueStack->pop();
  Value** entry = loopStack->count > 0 ? &loopStack->items[loopStack->count - 1] : nullptr;
  bool follows = entry && (instr->flags & IF_UNSHARE) && !((instr->flags & IF_DIRECT) && directHolds(this, entry, false));
  if (follows) followsNow(this, entry, false);
  if (entry && (!follows || followSetNow(this, index + 3, loopEntry(this, 0), false)) &&
      get_next(loopStack->top(), x, this))
    jumpTo(instr->arg);
  else
    advance();
  x->release();
  return STEP_NEXT;
}

// The loop's item again, after a change through it or before a read (the
// argument: 1 + the number of loops inside the item's loop).
Interpreter::Step Interpreter::opForItem(KivInstr* instr) {
  Value* x = valueStack->pop();
  int depth = instr->arg == KIV_NOTARGET ? loopDepthOf(instr->flags) : instr->arg - 1;
  if (Value** entry = loopEntry(this, depth)) {
    LoopLevel level(this, entry);
    get_current(*entry, x, this);
  }
  x->release();
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::opForIndex(KivInstr*) {
  Value* x = valueStack->pop();
  if (loopStack->count > 0) {
    Value* i = intResult(loopStack->top()->getCurrentIndex() + 1);
    i->incRef();
    x->setValue(i, this);
    i->release();
  }
  x->release();
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::opInc() {
  Value* x = valueStack->pop();
  if (stepsPastIntegers(this, x, 1) && endCountedLoop(this)) {
    x->release();
    return STEP_NEXT;
  }
  if (!x->inc(this)) {
    x->release();
    kiv_wrer(" wrong loop variable type\n");
    return STEP_FAIL;
  }
  x->release();
  advance();
  return STEP_NEXT;
}

Interpreter::Step Interpreter::opTry() {
  setErrorMessage(KivString(""));
  advance();
  return STEP_COMPLETE;
}

// Entered by a failure (inHandler set) the cleanup passes the failure on
// from this instruction: to the cleanup of an enclosing loop, the try
// block around the loops, or the setting error.action. So every loop
// between the failure and the try block pops its set.
Interpreter::Step Interpreter::opEndCleanup(KivInstr* instr) {
  if (!inHandler) {
    advance();
    return STEP_COMPLETE;
  }
  index = -1;
  ip = nullptr;
  inHandler = false;
  return STEP_FAIL;
}

Interpreter::Step Interpreter::opReturn(bool checkResult) {
  if (checkResult && (valueStack->count == 0 || valueStack->items[valueStack->count - 1]->type == 0)) {
    Value* f = runningStack->count ? runningStack->items[runningStack->count - 1] : nullptr;
    warn("function '%s' returns unknown\n", f ? f->obj_name(false).c_str() : "");
  }
  index = NONE;
  *run->result = -1;
  ip = nullptr;
  return STEP_COMPLETE;
}

Interpreter::Step Interpreter::opRestore(KivInstr* instr) {
  for (int n = instr->arg; n > 0 && restoreList->count > 0; --n) {
    int last = restoreList->count - 1;
    auto* data = static_cast<RestoreData*>(restoreList->items[last]);
    restoreList->Delete(last);
    data->restore();
    delete data;
  }
  advance();
  return STEP_COMPLETE;
}

Interpreter::Step Interpreter::opDeclare(KivInstr* instr) {
  Value* v = instr->operand.value;
  if (v && (v->type == '&' || v->type == '%')) {
    static_cast<VariableValue*>(v)->declaredVType = instr->arg == NONE ? 0 : instr->arg;
    v->flags &= ~uint32_t(VF_ANY_TYPE);
  }
  advance();
  return STEP_COMPLETE;
}
