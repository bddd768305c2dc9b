// Results of built-in handlers, shared by every folder of the library:
// values from the interpreter's pools, the void and logical results, the
// in-place rule for arrays and the secondary results in the folder `out`.
#ifndef KIV_SESSION_RESULTS_H
#define KIV_SESSION_RESULTS_H

#include <cstdint>

#include "foundation/kivstring.h"

class Interpreter;
class Value;

// Creates or replaces the secondary result `name` (exitCode, match, from,
// to, ...) in the folder `out` of the session's root; false when refused.
bool setOutResult(Interpreter* in, char const* name, Value* v);

// Results from the interpreter's pools of fast values (count 0).
Value* newInt(Interpreter* in, int32_t v);
// An exact integer result: 32-bit from the pool, or a big when it does not fit.
Value* newInt64(Interpreter* in, int64_t v);
// "empty array in %s() function": a statistic of no items has no result.
Value* emptyArrayError(char const* function);
Value* newReal(Interpreter* in, double v);
Value* newString(Interpreter* in, KivString const& text);
// The interpreter's void value: a result that is no failure.
Value* voidResult(Interpreter* in);
// The shared logical yes or no.
Value* logicalResult(bool truth);

// An argument as a value: a variable stands for what it holds.
Value* argValue(Value* a, Interpreter* in);

// The value of an argument `passed` (`read` as the handler read it) that
// the handler changes or hands on to be changed: one passed through a
// variable is first made private to the variable (Unlink), so that every
// change reaches the variable and no other holder.
Value* privateValue(Value* passed, Value* read, Interpreter* in);

// The array (or matrix) a handler changes item by item: `array` itself
// when it is a temporary that nothing else holds (at most one reference,
// and the call's first argument `passed` is no variable), else a copy.
Value* inPlaceTarget(Value* passed, Value* array);

#endif
