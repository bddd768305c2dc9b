// The operator functions that the interpreter and the compiler's constant
// folding call to combine values. Each asks the operands' own operations in
// a fixed order of routes and gives a new value (count 0), a shared logical
// value (no reference) or null when no route works; none writes a message.
#ifndef KIV_VALUES_OPERATORS_H
#define KIV_VALUES_OPERATORS_H

#include <cstdint>
#include <vector>

#include "values/values.h"

// The common shape of the binary and unary operator functions.
typedef Value* (*OperatorFunction)(Value* a, Value* b, Interpreter* in);

// Arithmetic and logic with conversion (operands not dereferenced).
Value* add(Value* a, Value* b, Interpreter* in);
Value* sub(Value* a, Value* b, Interpreter* in);
Value* mul(Value* a, Value* b, Interpreter* in);
Value* dv(Value* a, Value* b, Interpreter* in);
Value* land(Value* a, Value* b, Interpreter* in);
Value* lor(Value* a, Value* b, Interpreter* in);
Value* pwr(Value* a, Value* b, Interpreter* in);

// Comparisons; the type weights decide when neither operand answers.
Value* eq(Value* a, Value* b, Interpreter* in);
Value* ls(Value* a, Value* b, Interpreter* in);
Value* gt(Value* a, Value* b, Interpreter* in);
Value* gte(Value* a, Value* b, Interpreter* in);
Value* lse(Value* a, Value* b, Interpreter* in);
Value* neq(Value* a, Value* b, Interpreter* in);
bool eql(Value* a, Value* b, Interpreter* in);
bool lsl(Value* a, Value* b, Interpreter* in);
bool gtl(Value* a, Value* b, Interpreter* in);
// The order of two items for sorting and searching: 0 when eql, -1 when
// lsl, else 1, negated when reverse; two numbers of which one is
// not-a-number order by realOrder (not-a-number last in either direction).
int valueOrder(Value* a, Value* b, Interpreter* in, bool reverse = false);
Value* sw_eq(Value* a, Value* b, Interpreter* in);

// Unary (the second operand is not used).
Value* lnot(Value* a, Value* b, Interpreter* in);
Value* bit_not(Value* a, Value* b, Interpreter* in);
Value* uminus(Value* a, Value* b, Interpreter* in);

// Direct forwarding to the left operand.
Value* bit_and(Value* a, Value* b, Interpreter* in);
Value* bit_or(Value* a, Value* b, Interpreter* in);
Value* shift_left(Value* a, Value* b, Interpreter* in);
Value* shift_right(Value* a, Value* b, Interpreter* in);

// On the dereferenced operands.
Value* append(Value* a, Value* b, Interpreter* in);
Value* match(Value* a, Value* b, Interpreter* in);
Value* nmatch(Value* a, Value* b, Interpreter* in);
Value* in(Value* a, Value* b, Interpreter* in);
bool inl(Value* a, Value* b, Interpreter* in);
Value* join(Value* a, Value* b, Interpreter* in);
Value* appendCol(Value* a, Value* b, char const* name, char const* format, Interpreter* in);
int del_at(Value* a, Value* index, Interpreter* in);
int del_at(Value* a, int count, Value** indices, Interpreter* in);

// A range of two integers, or null.
Value* make_range(Value* a, Value* b, Interpreter* in);

// Steps of a loop over the items of `set`: the item goes into `variable`;
// false at the end or when an argument is missing.
int get_first(Value* set, Value* variable, Interpreter* in);
int get_next(Value* set, Value* variable, Interpreter* in);
int get_current(Value* set, Value* variable, Interpreter* in);

// True for a logical result whose bits are not all 0.
bool isTrueResult(Value* r);

// A single value combined with each item of an array or matrix (single op
// item), the results kept as computed; null when op gives null for an item
// or `array` is neither. Defined in arrays/indexvalues.cpp: the
// element-wise operations are the arrays'.
Value* eachItemOp(Value* single, Value* array, OperatorFunction op);

// The positions of an integer-array index with its exclusion mark, read
// through the index forms of arrays or item by item. Defined in
// arrays/basearrayvalues.cpp: the index forms are the arrays'.
std::vector<int32_t> indexPositions(Value* index, bool& exclude);

#endif
