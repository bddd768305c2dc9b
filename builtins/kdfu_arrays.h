// Constructors of the string, logical and value arrays and of collections.
#ifndef KIV_BUILTINS_KDFU_ARRAYS_H
#define KIV_BUILTINS_KDFU_ARRAYS_H

#include "values/values.h"

// sarray(): the argument's string-array conversion; sarray(n, text): n copies.
Value* fSarray_(int argc, Value** argv, Interpreter* in);
Value* fSarray_is(int argc, Value** argv, Interpreter* in);
// larray() with a size and a bit count or a logical value, a text mask, a
// blob or any value with a logical-array conversion.
Value* fLarray(int argc, Value** argv, Interpreter* in);
// array(): empty; array(v): v's array conversion; array(v, n): n copies;
// array(class, source): the class's constructor on every item;
// array(class, n): n instances.
Value* fArray_(int argc, Value** argv, Interpreter* in);
Value* fArray_v(int argc, Value** argv, Interpreter* in);
Value* fArray_vi(int argc, Value** argv, Interpreter* in);
Value* fArray_c_(int argc, Value** argv, Interpreter* in);
Value* fArray_ci(int argc, Value** argv, Interpreter* in);
// collection(): the argument's collection conversion; collection(n): n null
// items; collection(query [, crypt]): the items of a URL query string.
Value* fCollection(int argc, Value** argv, Interpreter* in);
Value* fCollection_i(int argc, Value** argv, Interpreter* in);
Value* fCollection_s(int argc, Value** argv, Interpreter* in);

// table(): empty; table(v): v's table conversion; table(query [, crypt]): the
// string columns "name" and "value" of a URL query text.
Value* fTable(int argc, Value** argv, Interpreter* in);
Value* fTable_s(int argc, Value** argv, Interpreter* in);
// selection(s): the selection itself, kept a selection.
Value* fSelection(int argc, Value** argv, Interpreter* in);

#endif
