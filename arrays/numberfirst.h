// A single value before an array or a matrix under + and -.
#ifndef KIV_ARRAYS_NUMBERFIRST_H
#define KIV_ARRAYS_NUMBERFIRST_H

#include "values/operators.h"
#include "values/values.h"

// single op array (op add or sub) in one pass when single is an integer or
// a real and array an integer or real array, or when array is a matrix and
// single a number or a one-bit logical; `handled` tells whether it was
// (the result is then null only after a message or the interrupt).
Value* numberFirst(Value* single, Value* array, OperatorFunction op, bool& handled);

// The number a matrix's scalar arithmetic takes: an integer (past 32 bits
// too), a real or a one-bit logical (1 or 0).
bool scalarOfMatrix(Value* v, double& x);

#endif
