/*
 * Makes result values and resolves arguments for code that may run with or without an interpreter.
 * Given one, small integers and reals are allocated through it; without one they are plain heap
 * values. Arguments of type '&' or '%' lead to their value through getValue, and the last two
 * functions decide whether an array may be changed in place.
 */
#include "session/results.h"

#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

bool setOutResult(Interpreter* in, char const* name, Value* v) {
  if (!in) in = Current_Interpreter;
  KIVShell* shell = sessionOf(in);
  if (!shell || !shell->rootList || !v) return false;
  KivString path("out.");
  path += name;
  return shell->rootList->addUpdateVariable(in, path.c_str(), v, false, false, true) != nullptr;
}

Value* newInt(Interpreter* in, int32_t v) {
  if (!in) return new IntValue(v);
  return new (in) FastIntValue(in, v);
}

Value* newInt64(Interpreter* in, int64_t v) {
  // 2147483647 still fits newInt; 2147483648 becomes a BigIntValue.
  if (v >= INT32_MIN && v <= INT32_MAX) return newInt(in, int32_t(v));
  return new BigIntValue(v);
}

Value* emptyArrayError(char const* function) { return kiv_wrer("empty array in %s() function\n", function); }

Value* newReal(Interpreter* in, double v) {
  if (!in) return new RealValue(v);
  return new (in) FastRealValue(in, v);
}

Value* newString(Interpreter* in, KivString const& text) { return newStringValue(text, in); }

Value* voidResult(Interpreter* in) {
  if (!in) in = Current_Interpreter;
  return in ? in->voidValue : nullptr;
}

Value* logicalResult(bool truth) { return sharedLogical(truth); }

Value* argValue(Value* a, Interpreter* in) {
  if (a && (a->type == '&' || a->type == '%')) return a->getValue(in);
  return a;
}

Value* privateValue(Value* passed, Value* read, Interpreter* in) {
  if (!passed || (passed->type != '&' && passed->type != '%')) return argValue(read, in);
  // Unlink comes first and the value is fetched afterwards, so `read`, obtained earlier, is not
  // used for variables.
  passed->Unlink(in);
  return passed->getValue(in);
}

Value* inPlaceTarget(Value* passed, Value* array) {
  bool variable = passed && (passed->type == '&' || passed->type == '%');
  // Only a temporary with at most one reference is reused; a variable's array is copied even at
  // refcount 1.
  if (!variable && array->refcount <= 1) return array;
  return array->makeCopy();
}
