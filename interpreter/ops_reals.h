// The main loop's fast paths of the expression operators on reals: two
// plain reals, or a plain real and a plain 32-bit integer. They give what
// the operand's own operator gives (values/realvalues.cpp and
// values/intvalues.cpp), without a virtual call and, where an operand is
// held by the stack alone, without a new value.
#ifndef KIV_INTERPRETER_OPS_REALS_H
#define KIV_INTERPRETER_OPS_REALS_H

#include <cmath>

#include "interpreter/ops_values.h"
#include "values/realvalues.h"

inline bool isPlainRealValue(Value* v) { return v->type == 'r' && v->subtype == 0; }

// The operands a and b as doubles when one is a plain real and the other a
// plain real or plain integer; `intFirst` tells that a is the integer.
inline bool realOperands(Value* a, Value* b, double& x, double& y, bool& intFirst) {
  if (isPlainRealValue(a)) {
    x = static_cast<RealValue*>(a)->value;
    intFirst = false;
  } else if (isPlainIntValue(a)) {
    x = double(static_cast<IntValue*>(a)->value);
    intFirst = true;
  } else {
    return false;
  }
  if (isPlainRealValue(b)) {
    y = static_cast<RealValue*>(b)->value;
    return true;
  }
  if (isPlainIntValue(b) && !intFirst) {
    y = double(static_cast<IntValue*>(b)->value);
    return true;
  }
  return false;
}

// x op y for OP_EQ .. OP_GE and OP_NE. A real's <= and >= are its < or >
// joined with its equality, which allows for rounding; an integer's are
// exact.
inline bool compareReals(int opcode, double x, double y, bool intFirst) {
  switch (opcode) {
    case OP_EQ: return realsEqual(x, y);
    case OP_NE: return !realsEqual(x, y);
    case OP_LT: return x < y;
    case OP_GT: return x > y;
    case OP_LE: return intFirst ? x <= y : x < y || realsEqual(x, y);
    default: return intFirst ? x >= y : x > y || realsEqual(x, y);
  }
}

// A comparison opcode OP_CONDEQ .. OP_CONDGE as its operator OP_EQ .. OP_GE.
inline int comparisonOf(int condOpcode) { return condOpcode - (OP_CONDEQ - OP_EQ); }

// x op y of numbers for the arithmetic operators; false when the operator
// has no fast path here (a division by zero reports its error the general
// way).
inline bool realArithmetic(int opcode, double x, double y, double& out) {
  switch (opcode) {
    case OP_ADD: out = x + y; return true;
    case OP_SUB: out = x - y; return true;
    case OP_MUL: out = x * y; return true;
    case OP_DIV:
      if (y == 0.0) return false;
      out = x / y;
      return true;
    default: return false;
  }
}

// The result of a op b (popped, not yet released) for a real and a real or
// plain integer: a shared logical, a real written into a real operand held
// by the stack alone, or a new real from the interpreter's pool; null
// without a fast path. An operand whose flag is false (one a joined push
// did not push) is never written into.
inline Value* fastRealResult(Interpreter* in, int opcode, Value* a, Value* b, bool aOnStack = true,
                             bool bOnStack = true) {
  double x, y;
  bool intFirst;
  if (!realOperands(a, b, x, y, intFirst)) return nullptr;
  double r;
  if (!realArithmetic(opcode, x, y, r)) {
    if (opcode != OP_NE && (opcode < OP_EQ || opcode > OP_GE)) return nullptr;
    return sharedLogical(compareReals(opcode, x, y, intFirst));
  }
  Value* into = bOnStack && b->type == 'r' && isStackTemp(b)   ? b
                : aOnStack && a->type == 'r' && isStackTemp(a) ? a
                                                               : nullptr;
  if (!into) return new (in) FastRealValue(in, r);
  static_cast<RealValue*>(into)->value = r;
  return into;
}

// The truth of a shared logical value or a plain integer: 1 or 0; -1 for
// other values, whose truth is found the general way.
inline int plainTruth(Value* v) {
  if (isSharedLogical(v)) return v == TrueLogicalValue ? 1 : 0;
  if (isPlainIntValue(v)) return static_cast<IntValue*>(v)->value != 0;
  return -1;
}

// The truth of a op b for OP_AND, OP_OR, OP_BITAND and OP_BITOR on two
// shared logical values: 1 or 0; -1 otherwise.
inline int logicalTruth(int opcode, Value* a, Value* b) {
  if (!isSharedLogical(a) || !isSharedLogical(b)) return -1;
  bool x = a == TrueLogicalValue, y = b == TrueLogicalValue;
  switch (opcode) {
    case OP_AND: case OP_BITAND: return x && y;
    case OP_OR: case OP_BITOR: return x || y;
    default: return -1;
  }
}

// The loop's own step for a binary operator on a real and a real or plain
// integer, or for `&` and `|` on two shared logical values, on top of the
// stack: replaces them by the result; false (nothing done) otherwise.
// (`&&` and `||` make a logical value of their own, left to the general
// way.)
inline bool fastMixedBinary(Interpreter* in, ValueStack& stack, int opcode) {
  if (stack.count < 2) return false;
  Value* b = stack.items[stack.count - 1];
  Value* a = stack.items[stack.count - 2];
  int truth = opcode == OP_AND || opcode == OP_OR ? logicalTruth(opcode, a, b) : -1;
  Value* r = truth >= 0 ? sharedLogical(truth != 0) : fastRealResult(in, opcode, a, b);
  if (!r) return false;
  stack.count -= 2;
  stack.items[stack.count++] = r->incRef();
  a->release();
  b->release();
  return true;
}

// OP_CONDEQ .. OP_CONDGE on a real and a real or plain integer: false when
// they are other operands.
inline bool realCondition(int condOpcode, Value* a, Value* b, bool& out) {
  double x, y;
  bool intFirst;
  if (!realOperands(a, b, x, y, intFirst)) return false;
  out = compareReals(comparisonOf(condOpcode), x, y, intFirst);
  return true;
}

#endif
