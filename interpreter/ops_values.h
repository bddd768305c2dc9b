// Value operations of the main loop: the expression operators with their
// integer fast paths, plain and compound assignments to variables. Each works
// on the interpreter's value stack, pushes its result held once more and
// releases its operands; false means the operation failed (its message is
// written and its operands are released) and the loop takes its failure step.
#ifndef KIV_INTERPRETER_OPS_VALUES_H
#define KIV_INTERPRETER_OPS_VALUES_H

#include "foundation/hooks.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/values.h"

typedef KivStack<Value*> ValueStack;

// The operator text of a binary or unary opcode, or null when it has none.
char const* operatorText(int opcode);

// An integer result of a fast path: the cached small integer for 0 to 499,
// else a new value from the interpreter's pool.
Value* fastInt(Interpreter* in, int32_t n);

// The fast path of two plain 32-bit integers: FAST_INT or FAST_LOGICAL
// with the result in `out`, FAST_NONE when the opcode has none or the
// result overflows (the general operation makes a big).
enum FastKind { FAST_NONE, FAST_INT, FAST_LOGICAL };

inline FastKind fastBinary(int opcode, int32_t x, int32_t y, int32_t& out) {
  switch (opcode) {
    case OP_ADD: return __builtin_add_overflow(x, y, &out) ? FAST_NONE : FAST_INT;
    case OP_SUB: return __builtin_sub_overflow(x, y, &out) ? FAST_NONE : FAST_INT;
    case OP_MUL: return __builtin_mul_overflow(x, y, &out) ? FAST_NONE : FAST_INT;
    case OP_BITAND: out = x & y; return FAST_INT;
    case OP_BITOR: out = x | y; return FAST_INT;
    case OP_SHL: {
      // a negative count, or a result past 32 bits, takes the general way
      if (y < 0 || y > 31) return FAST_NONE;
      int64_t r = (int64_t)x * ((int64_t)1 << y);
      if (r < INT32_MIN || r > INT32_MAX) return FAST_NONE;
      out = (int32_t)r;
      return FAST_INT;
    }
    case OP_SHR: {
      if (y < 0) return FAST_NONE;
      uint32_t n = y > 31 ? 31 : (uint32_t)y;
      // arithmetic shift without relying on the implementation's signed shift
      out = x >= 0 ? (int32_t)((uint32_t)x >> n) : (int32_t)~(~(uint32_t)x >> n);
      return FAST_INT;
    }
    case OP_EQ: out = x == y; return FAST_LOGICAL;
    case OP_LT: out = x < y; return FAST_LOGICAL;
    case OP_GT: out = x > y; return FAST_LOGICAL;
    case OP_LE: out = x <= y; return FAST_LOGICAL;
    case OP_GE: out = x >= y; return FAST_LOGICAL;
    case OP_NE: out = x != y; return FAST_LOGICAL;
    default: return FAST_NONE;
  }
}

inline bool isPlainIntValue(Value* v) { return v->type == 'i' && v->subtype == 0; }

// A popped value whose only holder was the stack: nobody else can see it,
// so a result may be written into it instead of a new value.
inline bool isStackTemp(Value* v) { return v->refcount == 1 && v->flags == VF_DEFAULT && !v->attlist; }

// The result of two plain integers `a` and `b` (popped, not yet released):
// a shared small integer or logical, an integer written into an operand
// held by the stack alone, or a new value; null without a fast path.
inline Value* fastIntResult(Interpreter* in, int opcode, Value* a, Value* b) {
  int32_t n;
  switch (fastBinary(opcode, static_cast<IntValue*>(a)->value, static_cast<IntValue*>(b)->value, n)) {
    case FAST_INT: {
      if (n >= 0 && n < Interpreter::SMALL_INTS && in->smallInts[n]) return in->smallInts[n];
      Value* into = isStackTemp(b) ? b : isStackTemp(a) ? a : nullptr;
      if (!into) return new (in) FastIntValue(in, n);
      static_cast<IntValue*>(into)->value = n;
      return into;
    }
    case FAST_LOGICAL: return sharedLogical(n != 0);
    default: return nullptr;
  }
}

// The loop's own step for a binary operator on two plain integers on top
// of the stack: replaces them by the result; false (nothing done) for any
// other operands, which go through opBinary.
inline bool fastIntBinary(Interpreter* in, ValueStack& stack, int opcode) {
  if (stack.count < 2) return false;
  Value* b = stack.items[stack.count - 1];
  Value* a = stack.items[stack.count - 2];
  if (!isPlainIntValue(a) || !isPlainIntValue(b)) return false;
  Value* r = fastIntResult(in, opcode, a, b);
  if (!r) return false;
  stack.count -= 2;
  stack.items[stack.count++] = r->incRef();
  a->release();
  b->release();
  return true;
}

// OP_ADD .. OP_INNAME (a below b → r); `valueOnly` is the IF_VALUE flag.
bool opBinary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly);
// OP_NEG, OP_NOT, OP_BITNOT, OP_NEGINDEX (a → r).
bool opUnary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly);

// OP_ASSIGN (v t → t), OP_ASSIGNVAL (v t → value), OP_STORE (t v →),
// OP_STOREDEF (t v →).
bool opAssign(Interpreter* in, ValueStack& stack, int opcode);

// The compound assignments OP_ADDEQ .. OP_MATCHEQ (x v →).
bool opCompoundAssign(Interpreter* in, ValueStack& stack, int opcode);

// OP_SIZE, OP_TOINT, OP_TOREAL, OP_TOCHAR, OP_ORD (a → r).
bool opInline(Interpreter* in, ValueStack& stack, int opcode);

// OP_FOREACH, OP_FOREACHDEEP (a f → r).
bool opForEach(Interpreter* in, ValueStack& stack, int opcode);

// OP_DEREF (p → v) and OP_DEREFVAR (p → x).
bool opDeref(Interpreter* in, ValueStack& stack, int opcode);

// OP_POINTER (v → p).
bool opPointer(Interpreter* in, ValueStack& stack);

// OP_RANGE (a b → r).
bool opRange(Interpreter* in, ValueStack& stack);

// The argument marker below the operands of a call, a constant array or a
// group (word 300), and the marker of a named item of a constant array (301).
const int ARGUMENT_MARKER = 300;
const int NAMED_ITEM_MARKER = 301;
bool isArgumentMarker(Value* v, int id = ARGUMENT_MARKER);

// OP_ARRAY (mark, items last first → arr) and OP_ARRAYAPPEND (arr mark … →
// arr): a long literal's chunks run in written order, the items of each
// later chunk go after those of the array below it.
bool opArray(Interpreter* in, ValueStack& stack, int opcode);

// OP_GROUP (mark x… → g): the targets of a group assignment.
bool opGroup(Interpreter* in, ValueStack& stack);

// OP_GROUPITEM (→ item N of the top of `indexStack`), N ≥ 1.
bool opGroupItem(Interpreter* in, ValueStack& stack, ValueStack& indexStack, int n);

#endif
