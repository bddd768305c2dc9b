#include "builtins/kdfu_matrix.h"

#include "arrays/matrixvalues.h"
#include "builtins/kdfu.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "values/variablevalues.h"

namespace {

// Argument k dereferenced, or null when it was not given (an optional
// slot left empty holds an untyped or null value).
Value* arg(int argc, Value** argv, int k, Interpreter* in) {
  if (k >= argc || !argv[k]) return nullptr;
  Value* v = argv[k]->getValue(in);
  return v && (v->type == '0' || v->type == 0) ? nullptr : v;
}

bool intArg(Value* v, int& out) { return isIntType(v) && int32Checked(v, out); }

// The text of the root variable translateString, ".:*#" without a session.
KivString translateString(Interpreter* in) {
  KIVShell* shell = sessionOf(in);
  Value* var = shell ? shell->translateStringVar : nullptr;
  Value* text = var ? var->getValue(in) : nullptr;
  return text ? text->asString(nullptr, nullptr) : KivString(".:*#");
}

}  // namespace

Value* fMatrix_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return MatrixValue::make(0, 0);
  Value* v = arg(argc, argv, 0, in);
  if (argc > 1 || !v) return wrarer("matrix");
  Value* m = v->asMatrixValue(in);
  if (m == v) --m->refcount;  // a matrix is its own conversion, with a reference the result does not take
  return m;
}

Value* fMatrix_i(int argc, Value** argv, Interpreter* in) {
  int n;
  if (!intArg(arg(argc, argv, 0, in), n) || n < 0) return wrarer("matrix");
  return MatrixValue::identity(n);
}

Value* fMatrix_iir(int argc, Value** argv, Interpreter* in) {
  int rows, cols;
  double fill = 0.0;
  if (!intArg(arg(argc, argv, 0, in), rows) || !intArg(arg(argc, argv, 1, in), cols)) return wrarer("matrix");
  Value* value = arg(argc, argv, 2, in);
  if (value && !realOperand(value, fill)) return wrarer("matrix");
  if (rows < 0 || cols < 0) return wrarer("matrix");
  return MatrixValue::make(rows, cols, fill);
}

Value* fString_M(int argc, Value** argv, Interpreter* in) {
  Value* m = arg(argc, argv, 0, in);
  if (!m || m->type != 'M') return wrarer("string");
  Value* alphabet = arg(argc, argv, 1, in);
  KivString text = alphabet ? alphabet->asString(nullptr, nullptr) : translateString(in);
  return MatrixValue::convertToString(static_cast<MatrixValue*>(m), text);
}
