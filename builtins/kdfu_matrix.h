// Built-in handlers of the matrix class: the constructor `matrix` and the
// picture of a matrix drawn by `string`.
#ifndef KIV_BUILTINS_KDFU_MATRIX_H
#define KIV_BUILTINS_KDFU_MATRIX_H

class Value;
class Interpreter;

// matrix(): 0 x 0; matrix(v): v's own matrix conversion.
Value* fMatrix_(int argc, Value** argv, Interpreter* in);
// matrix(n): the n x n identity.
Value* fMatrix_i(int argc, Value** argv, Interpreter* in);
// matrix(rows, columns [, value]): filled with the value (0 when omitted).
Value* fMatrix_iir(int argc, Value** argv, Interpreter* in);
// string(m [, alphabet]): one character per element, one line per row; the
// alphabet defaults to the root variable translateString.
Value* fString_M(int argc, Value** argv, Interpreter* in);

#endif
