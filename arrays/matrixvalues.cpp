/*
 * Gives a matrix of reals its script operations: construction, scalar and matrix arithmetic,
 * counting, comparison, appending, rendering as text and transfer as a binary packet. The numbers
 * live in one FloatMatrix that the value owns and deletes. An arithmetic method first tests its
 * operand, then obtains a result matrix, often through target(), which is the object itself while
 * unshared and a new one otherwise. The row routines fill that result, and unlessInterrupted
 * decides last what is handed back. Compound assignments and the assigning appends skip target()
 * and write straight into the object. An operand that does not suit gives null, in some cases
 * through a message.
 */
#include "arrays/matrixvalues.h"

#include <cmath>
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/numberfirst.h"
#include "arrays/rarrayvalues.h"
#include "foundation/exceptions.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "util/umatrix.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// These tests guard the static_casts below: the type letter must be checked before a Value is
// treated as a matrix or array. A null pointer counts as no match.
bool isMatrix(Value* v) { return v && v->type == 'M'; }
bool isRarray(Value* v) { return v && v->type == 'R'; }
bool isIarray(Value* v) { return v && v->type == 'I'; }
// Big integers are refused, so that int32Of in power() is only applied to an ordinary integer.
bool plainInt(Value* v) { return isIntType(v) && !isBigInt(v); }

// An integer or real operand: the scalars matrix arithmetic takes.
bool scalarOperand(Value* v, double& x) { return scalarOfMatrix(v, x); }

// S_FROM: x minus each element.
enum ScalarOp { S_ADD, S_SUB, S_MUL, S_DIV, S_FROM };

// Subtraction does not commute, so x minus the matrix needs its own loop; subMr takes x away from
// the elements instead. With x = 10 an element 3 becomes 7.
void subFromMr(double** a, int n, int m, double x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] = x - a[i][j];
}

// Rows a[0..n-1] of c elements each, every element op x.
void applyScalar(double** a, int n, int c, ScalarOp op, double x) {
  switch (op) {
    case S_ADD: addMr(a, n, c, x); break;
    case S_SUB: subMr(a, n, c, x); break;
    case S_MUL: mulMr(a, n, c, x); break;
    case S_DIV: divMr(a, n, c, x); break;
    case S_FROM: subFromMr(a, n, c, x); break;
  }
}

// The whole of m at once: a compound assignment changes the matrix a
// script holds, and an interrupt never leaves it half changed.
void applyScalar(MatrixValue* m, ScalarOp op, double x) {
  // Without a table the row count is passed as 0, so the row routines have nothing to visit.
  double** a = m->table();
  applyScalar(a, a ? m->rows() : 0, m->cols(), op, x);
}

// Compares the dimensions alone. Equal shapes do not prove that either matrix has elements, which
// eq() tests separately.
bool sameShape(MatrixValue* a, MatrixValue* b) { return a->rows() == b->rows() && a->cols() == b->cols(); }

// The row bound for loops over table(): 0 without elements, whatever rows() says, so that no row
// pointer is read.
int elementRows(MatrixValue* m) { return m->hasElements() ? m->rows() : 0; }

// A scalar operation on the target (this or its copy when shared), row by
// row: the interrupt is heard between rows, also while the copy is made.
Value* scalarResult(MatrixValue* self, ScalarOp op, double x) {
  // target(false) may return a matrix whose elements are not yet written, so each row has to be
  // filled from self before the operation reads it.
  MatrixValue* t = self->target(false);
  size_t rowBytes = size_t(self->cols()) * sizeof(double);
  for (int i = 0; t && i < elementRows(t) && !sigQuit; ++i) {
    // When the target is self the values are already in place. Otherwise just this row is copied,
    // which lets the loop stop early without having copied the whole matrix.
    if (t != self) memcpy(t->table()[i], self->table()[i], rowBytes);
    // table() + i with a row count of 1 presents row i as a matrix of one row, so the routines for
    // whole matrices serve here too.
    applyScalar(t->table() + i, 1, t->cols(), op, x);
  }
  return unlessInterrupted(t, self);
}

}  // namespace

// Returns what kiv_wrer gives, so a caller can report the failure and leave in one statement.
Value* matrixMemoryError() { return kiv_wrer("not enougth memory\n"); }

// ---------------------------------------------------------------------------
// Construction

MatrixValue::MatrixValue(int r, int c, unsigned int flags)
    : Value('M', flags), elements(new FloatMatrix(r, c, true)) {}

// The storage is requested without initial values because the loop writes each element itself.
MatrixValue::MatrixValue(int r, int c, double fill, unsigned int flags)
    : Value('M', flags), elements(new FloatMatrix(r, c, false)) {
  for (int i = 0; hasElements() && i < r; ++i)
    for (int j = 0; j < c; ++j) table()[i][j] = fill;
}

// The outer product: element (k, l) is item k of a times item l of b. Items 1, 2 and 3, 4, 5 give
// a 2 x 3 matrix whose second row is 6, 8, 10.
MatrixValue::MatrixValue(RarrayValue* a, RarrayValue* b, unsigned int flags)
    : Value('M', flags), elements(new FloatMatrix(a->count(), b->count(), false)) {
  for (int k = 0; hasElements() && k < rows(); ++k)
    for (int l = 0; l < cols(); ++l) table()[k][l] = a->item(k) * b->item(l);
}

MatrixValue::MatrixValue(Array<double> const& a, int mode, unsigned int flags)
    : Value('M', flags), elements(new FloatMatrix(a, mode)) {}

// Takes over the adopted object, which the destructor deletes; the caller must not delete it as
// well. Null becomes an empty 0 x 0 matrix, so elements is not null after construction.
MatrixValue::MatrixValue(FloatMatrix* adopted, unsigned int flags)
    : Value('M', flags), elements(adopted ? adopted : new FloatMatrix(0, 0, true)) {}

MatrixValue::MatrixValue(FloatMatrix const& m, unsigned int flags) : Value('M', flags), elements(new FloatMatrix(m)) {}

// Copies element by element, so the new value shares no storage with m.
MatrixValue::MatrixValue(Matrix<double> const& m, unsigned int flags)
    : Value('M', flags), elements(new FloatMatrix(m.rows(), m.cols(), false)) {
  for (int i = 0; hasElements() && i < rows(); ++i)
    for (int j = 0; j < cols(); ++j) table()[i][j] = m.at(i, j);
}

MatrixValue::~MatrixValue() { delete elements; }

// Only the diagonal is written here; the zeros elsewhere come from the constructor without a fill
// value.
MatrixValue* MatrixValue::identity(int n) {
  return static_cast<MatrixValue*>(newMatrixOrReport([n]() -> Value* {
    MatrixValue* m = new MatrixValue(n, n, VF_DEFAULT);
    for (int i = 0; i < n; ++i) m->table()[i][i] = 1.0;
    return m;
  }));
}

MatrixValue* MatrixValue::make(int r, int c, double fill) {
  return static_cast<MatrixValue*>(
      newMatrixOrReport([=]() -> Value* { return new MatrixValue(r, c, fill, VF_DEFAULT); }));
}

// The constructor copies just the numbers, so the attribute list is copied in a second step. The
// result is null when the matrix could not be made.
Value* MatrixValue::makeCopy() {
  Value* copy = newMatrixOrReport([this]() -> Value* { return new MatrixValue(*elements, VF_DEFAULT); });
  if (copy) copy->attlist = copyAttList();
  return copy;
}

Value* MatrixValue::makeEmpty() { return make(rows(), cols(), 0.0); }

// Chooses where a result may be written. With at most one reference the object itself is reused; a
// shared one must stay unchanged for its other holders. Pass false only if each element is written
// before it is read, because the new matrix then carries the attributes but not the values.
// Callers must expect null, and must compare with this before releasing.
MatrixValue* MatrixValue::target(bool copied) {
  if (refcount <= 1) return this;
  if (copied) return static_cast<MatrixValue*>(makeCopy());
  return unwritten(rows(), cols());
}

// A new matrix of any shape with this object's attributes. Its elements have no defined values
// until the caller writes them.
MatrixValue* MatrixValue::unwritten(int r, int c) {
  Value* m = newMatrixOrReport([r, c]() -> Value* { return new MatrixValue(new FloatMatrix(r, c, false), VF_DEFAULT); });
  if (m) m->attlist = copyAttList();
  return static_cast<MatrixValue*>(m);
}

// Always works into a new matrix, as the dimensions are exchanged: 2 x 3 becomes 3 x 2. The
// attributes come along through unwritten().
MatrixValue* MatrixValue::transposed() {
  MatrixValue* t = unwritten(cols(), rows());
  if (t && hasElements()) transM(table(), t->table(), rows(), cols());
  return unlessInterrupted(t);
}

// Level 0 is the matrix itself and level 1 its real elements; deeper levels have no type and give
// 0.
VType MatrixValue::getType(int level) { return level == 0 ? 'M' : (level == 1 ? 'r' : 0); }

int MatrixValue::size(int dim, int) { return dim == 0 ? rows() : (dim == 1 ? cols() : 0); }
int MatrixValue::sizeRow() { return rows(); }
int MatrixValue::sizeCol() { return cols(); }
int MatrixValue::numInd() { return 2; }
// The length is the number of columns, whereas nof() without an argument gives the number of rows.
Value* MatrixValue::length() { return new IntValue(cols()); }

// ---------------------------------------------------------------------------
// Counting and comparison

Value* MatrixValue::nof(Value* v) {
  // Without an argument the rows are counted; with one, the elements exactly equal to it. There is
  // no tolerance, and a NaN element matches nothing.
  if (!v) return new IntValue(rows());
  double x;
  bool have = scalarOperand(v, x);
  if (!have) {
    // An operand that is not directly a scalar gets a second chance by conversion to a real. If
    // that fails too, have stays false and the count is 0.
    Value* r = v->asRealValue(nullptr);
    if (r && r->type == 'r') {
      x = static_cast<RealValue*>(r)->value;
      have = true;
    }
    // A separate conversion result is released. If the conversion returned v itself, only the
    // count is lowered, since v still belongs to the caller and must not be freed here.
    if (r != v) releaseValue(r);
    else --r->refcount;
  }
  int count = 0;
  for (int i = 0; have && i < elementRows(this); ++i)
    for (int j = 0; j < cols(); ++j)
      if (table()[i][j] == x) ++count;
  return new IntValue(count);
}

Value* MatrixValue::eq(Value* v) {
  if (!isMatrix(v)) return sharedLogical(false);
  MatrixValue* m = static_cast<MatrixValue*>(v);
  if (!sameShape(this, m)) return sharedLogical(false);
  // The shapes already agree here. If either matrix lacks elements there is no table to compare,
  // and the two are equal only if both lack them.
  if (!hasElements() || !m->hasElements()) return sharedLogical(hasElements() == m->hasElements());
  return sharedLogical(equalM(table(), m->table(), rows(), cols()) != 0);
}

// ---------------------------------------------------------------------------
// Arithmetic

Value* MatrixValue::add(Value* v) {
  double x;
  if (scalarOperand(v, x)) return scalarResult(this, S_ADD, x);
  if (!isMatrix(v) || !sameShape(this, static_cast<MatrixValue*>(v))) return nullptr;
  MatrixValue* m = static_cast<MatrixValue*>(v);
  int n = elementRows(this);
  // An unshared left operand takes the sum in place. Each sum needs only the two elements at its
  // own position, so overwriting one operand does not disturb later sums.
  if (refcount <= 1) {
    addM(table(), m->table(), table(), n, cols());
    return unlessInterrupted(this, this);
  }
  // The left operand is shared but the right one is not, so the right one's storage takes the sum
  // and no new matrix is needed.
  if (m->refcount <= 1) {
    addM(table(), m->table(), m->table(), n, cols());
    return unlessInterrupted(m, m);
  }
  // Both operands are shared. The new matrix can start unwritten because addM reads from the
  // operands and writes each element of the sum.
  MatrixValue* sum = target(false);
  if (sum) addM(table(), m->table(), sum->table(), n, cols());
  return unlessInterrupted(sum, this);
}

Value* MatrixValue::sub(Value* v) {
  double x;
  if (scalarOperand(v, x)) return scalarResult(this, S_SUB, x);
  if (!isMatrix(v) || !sameShape(this, static_cast<MatrixValue*>(v))) return nullptr;
  MatrixValue* m = static_cast<MatrixValue*>(v);
  // Only the left operand's storage is considered for reuse; v is read and not changed.
  MatrixValue* t = target(false);
  if (t) subM(table(), m->table(), t->table(), elementRows(this), cols());
  return unlessInterrupted(t, this);
}

// Serves a scalar on the left. x + M equals M + x and can use S_ADD, but x - M needs S_FROM.
Value* MatrixValue::scalarFirst(double x, bool subtract) {
  return scalarResult(this, subtract ? S_FROM : S_ADD, x);
}

Value* MatrixValue::mul(Value* v) {
  double x;
  if (scalarOperand(v, x)) return scalarResult(this, S_MUL, x);
  if (isMatrix(v)) {
    MatrixValue* m = static_cast<MatrixValue*>(v);
    // The inner dimensions must agree: 2 x 3 times 3 x 4 gives 2 x 4.
    if (cols() != m->rows()) return kiv_wrer("wrong dimensions\n");
    // The product starts at zero, and this is its final value when the inner dimension is 0: mulM
    // is then skipped, so 2 x 0 times 0 x 3 gives six zeros.
    MatrixValue* product = make(rows(), m->cols(), 0.0);
    if (product && product->hasElements() && cols() > 0)
      mulM(table(), m->table(), product->table(), rows(), cols(), m->cols());
    return unlessInterrupted(product, this);
  }
  if (isRarray(v)) {
    RarrayValue* r = static_cast<RarrayValue*>(v);
    // The array acts as a column vector: it needs one item for each column, and the result has one
    // item for each row.
    if (r->count() != cols()) return kiv_wrer("wrong dimensions\n");
    RarrayValue* out = new RarrayValue(rows(), 0.0, VF_DEFAULT);
    if (hasElements()) mulMVec(table(), r->items->items, out->items->items, rows(), cols());
    return out;
  }
  return nullptr;
}

Value* MatrixValue::_mul(Value*) { return nullptr; }

Value* MatrixValue::div(Value* v) {
  double x;
  if (!scalarOperand(v, x)) return nullptr;
  // Zero is refused before scalarResult runs, so neither a new matrix is made nor an element
  // changed.
  if (x == 0.0) return kiv_wrer("division by zero\n");
  return scalarResult(this, S_DIV, x);
}

Value* MatrixValue::neg() {
  // The loop reads its input from t, so a shared matrix must be copied with its values here;
  // target(false) would not do.
  MatrixValue* t = target();
  for (int i = 0; t && i < elementRows(t); ++i)
    for (int j = 0; j < t->cols(); ++j) t->table()[i][j] = -t->table()[i][j];
  return t;
}

Value* MatrixValue::power(Value* v) {
  if (!plainInt(v)) return nullptr;
  // Repeated multiplication of a matrix by itself needs equal row and column counts.
  if (rows() != cols()) return kiv_wrer("Matrix is not square\n");
  int n = rows();
  MatrixValue* out = make(n, n, 0.0);
  if (!out) return nullptr;
  if (!powerM(table(), out->table(), int32Of(v), n)) {
    // out belongs to this method until it is returned, so it is released on failure.
    out->release();
    return sigQuit ? nullptr : kiv_wrer("Error in Power\n");  // the interrupt is no error
  }
  return out;
}

// The four compound assignments write into this object without asking target(), so other holders
// of the same matrix see the change. They take scalars only; another operand gives null and leaves
// the matrix as it was.
Value* MatrixValue::addAssign(Value* v, Interpreter*) {
  double x;
  if (!scalarOperand(v, x)) return nullptr;
  applyScalar(this, S_ADD, x);
  return this;
}

Value* MatrixValue::subAssign(Value* v, Interpreter*) {
  double x;
  if (!scalarOperand(v, x)) return nullptr;
  applyScalar(this, S_SUB, x);
  return this;
}

Value* MatrixValue::mulAssign(Value* v, Interpreter*) {
  double x;
  if (!scalarOperand(v, x)) return nullptr;
  applyScalar(this, S_MUL, x);
  return this;
}

Value* MatrixValue::divAssign(Value* v, Interpreter*) {
  double x;
  if (!scalarOperand(v, x)) return nullptr;
  // Tested before applyScalar, so a refused division leaves the matrix unchanged.
  if (x == 0.0) return kiv_wrer("division by zero\n");
  applyScalar(this, S_DIV, x);
  return this;
}

// ---------------------------------------------------------------------------
// Appending rows and columns

namespace {

// An integer array appended as the real array it converts to.
template <class Append>
Value* viaRealArray(Value* v, Append append) {
  // The converted array is held by a reference of its own while append runs and is released
  // afterwards. The result must therefore not be that array; the callers here return the matrix or
  // an error.
  Value* r = v->asRarrayValue(nullptr);
  if (!isRarray(r)) {
    releaseValue(r);
    return nullptr;
  }
  r->incRef();
  Value* result = append(r);
  r->release();
  return result;
}

// The items of a real array as a plain array (shared storage, not owned).
struct ItemsView {
  Array<double> view;
  explicit ItemsView(RarrayValue* r) : view(-1) {
    view.items = r->items->items;
    view.count = view.capacity = r->count();
  }
  // Clearing the pointer keeps the Array member's destructor from freeing items that still belong
  // to r.
  ~ItemsView() { view.items = nullptr; }
};

}  // namespace

Value* MatrixValue::appendAssign(Value* v, bool flag, Interpreter* in) {
  // The recursive call receives a real array, so the conversion happens once.
  if (isIarray(v)) return viaRealArray(v, [&](Value* r) { return appendAssign(r, flag, in); });
  try {
    if (isMatrix(v)) {
      MatrixValue* m = static_cast<MatrixValue*>(v);
      // The width is checked only if there are elements already, so a matrix without any can take
      // its width from what is appended first.
      if (hasElements() && cols() != m->cols())
        return kiv_wrer("wrong column dimensions [%d vs %d]\n", cols(), m->cols());
      elements->append(m->elements);
      return this;
    }
    // A real array becomes one new row, so its item count must equal the column count.
    if (isRarray(v)) {
      RarrayValue* r = static_cast<RarrayValue*>(v);
      if (hasElements() && cols() != r->count())
        return kiv_wrer("wrong column dimensions [%d vs %d]\n", cols(), r->count());
      ItemsView items(r);
      elements->append(&items.view);
      return this;
    }
  } catch (EOutOfMemory&) {
    return matrixMemoryError();
  }
  return nullptr;
}

// The counterpart of appendAssign() for columns: here the row counts must agree, and a real array
// of rows() items becomes one column. name and format are only passed on through the conversion of
// an integer array.
Value* MatrixValue::appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) {
  if (isIarray(v)) return viaRealArray(v, [&](Value* r) { return appendAssignCol(r, name, format, in); });
  try {
    if (isMatrix(v)) {
      MatrixValue* m = static_cast<MatrixValue*>(v);
      if (hasElements() && rows() != m->rows())
        return kiv_wrer("wrong row dimensions [%d vs %d]\n", rows(), m->rows());
      elements->appendCol(m->elements);
      return this;
    }
    if (isRarray(v)) {
      RarrayValue* r = static_cast<RarrayValue*>(v);
      if (hasElements() && rows() != r->count())
        return kiv_wrer("wrong row dimensions [%d vs %d]\n", rows(), r->count());
      ItemsView items(r);
      elements->appendCol(&items.view);
      return this;
    }
  } catch (EOutOfMemory&) {
    return matrixMemoryError();
  }
  return nullptr;
}

Value* MatrixValue::append(Value* v) {
  // A shared matrix is copied with its values first, so that its other holders do not see the new
  // rows.
  MatrixValue* t = target();
  if (!t) return nullptr;
  Value* r = t->appendAssign(v, false, nullptr);
  // On failure a copy made here has no other owner and must be released, while this still belongs
  // to the caller.
  if (!r && t != this) t->release();
  return r;
}

Value* MatrixValue::appendCol(Value* v, char const* name, char const* format) {
  MatrixValue* t = target();
  if (!t) return nullptr;
  Value* r = t->appendAssignCol(v, name, format, nullptr);
  if (!r && t != this) t->release();
  return r;
}

// ---------------------------------------------------------------------------
// Column statistics, absolute values, the picture

Value* MatrixValue::columnStatistic(int (*statistic)(double**, double*, int, int)) {
  // Without elements a column has no smallest or largest value, so the result is null, not an
  // array of zeros.
  if (!hasElements()) return nullptr;
  RarrayValue* out = new RarrayValue(cols(), 0.0, VF_DEFAULT);
  statistic(table(), out->items->items, rows(), cols());
  return out;
}

Value* MatrixValue::Min() { return columnStatistic(minM); }
Value* MatrixValue::Max() { return columnStatistic(maxM); }

Value* MatrixValue::Abs() {
  absM(table(), elementRows(this), cols());
  return this;
}

// Draws the matrix as text, one letter for each element and one line for each row. The range from
// the smallest to the largest element is spread evenly over the alphabet.
Value* MatrixValue::convertToString(MatrixValue* m, KivString const& alphabet) {
  int L = alphabet.length();
  if (L == 0) return kiv_wrer("empty s_translateString\n");
  if (!m->hasElements()) return newStringValue(KivString(""));
  // Each row is counted with its letters and one line break, in 64 bits so the product cannot
  // overflow before the limit is tested. The text length is later passed as an int.
  int64_t bytes = int64_t(m->rows()) * (int64_t(m->cols()) + 1);
  if (bytes > int64_t(INT32_MAX) - 16) return matrixMemoryError();
  double** a = m->table();
  double lo = a[0][0], hi = a[0][0];
  for (int i = 0; i < m->rows(); ++i)
    for (int j = 0; j < m->cols(); ++j) {
      if (a[i][j] < lo) lo = a[i][j];
      if (a[i][j] > hi) hi = a[i][j];
    }
  // Slightly less than L keeps the largest element inside the alphabet: with 10 letters and values
  // 0 to 1 the scale is 9.999, so 1 gives index 9 and not 10. If all elements are equal, scale 1
  // avoids a division by zero and each gets the first letter.
  double scale = hi - lo == 0.0 ? 1.0 : (L - 0.001) / (hi - lo);
  std::string text;
  try {
    text.reserve(size_t(bytes));
  } catch (std::bad_alloc&) {
    return matrixMemoryError();
  }
  char const* letters = alphabet.c_str();
  for (int i = 0; i < m->rows(); ++i) {
    // The break goes before each row but the first, so the text does not end in one.
    if (i > 0) text += '\n';
    for (int j = 0; j < m->cols(); ++j) {
      // Positions outside the alphabet (NaN, infinities) are clamped.
      double f = floor(scale * (a[i][j] - lo));
      int k = f >= 0 && f < L ? int(f) : (f >= L ? L - 1 : 0);
      text += letters[k];
    }
  }
  return newStringValue(KivString(text.c_str(), int(text.size())));
}

Matrix<double> MatrixValue::asMatrix() {
  Matrix<double> m(rows(), cols());
  for (int i = 0; i < elementRows(this); ++i)
    for (int j = 0; j < cols(); ++j) m.setAt(i, j, table()[i][j]);
  return m;
}

// ---------------------------------------------------------------------------
// Names, messages and packets

KivString MatrixValue::objInfo() {
  KivString text("(");
  text += itoa(rows());
  text += " rows, ";
  text += itoa(cols());
  text += " columns)";
  return text;
}

char const* MatrixValue::getTypePrefix() { return "#>M"; }
char const* MatrixValue::getDefFileName() { return "matrix"; }
char const* MatrixValue::getDefName() { return "M_out"; }
int MatrixValue::isBinWritable() { return 1; }
int MatrixValue::isTextWritable() { return 1; }
int MatrixValue::showExtraInList() { return 1; }

Value* MatrixValue::rangeError(int index, bool isRow) { return isRow ? rangeRowError(index) : rangeColError(index); }

Value* MatrixValue::rangeRowError(int i) {
  // An index of -1 selects the message that names no index, only the valid range, which is given
  // 1-based.
  if (i == -1) return kiv_wrer("row index out of range [1:%d]\n", rows());
  return kiv_wrer("row index %d out of range [1:%d]\n", i, rows());
}

Value* MatrixValue::rangeColError(int j) {
  if (j == -1) return kiv_wrer("column index out of range [1:%d]\n", cols());
  return kiv_wrer("column index %d out of range [1:%d]\n", j, cols());
}

// Must match what get_as_packet() writes: 12 bytes of header and 8 for each element. A 2 x 3
// matrix takes 12 + 48 = 60.
int MatrixValue::get_packet_size() { return 12 + 8 * elementRows(this) * cols(); }

// The header holds the type letter and subtype in two bytes each, then rows and columns in four
// each; the elements follow row by row. The caller provides get_packet_size() bytes.
void MatrixValue::get_as_packet(char* out) {
  putLE16(out, 'M');
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(rows()));
  putLE32(out + 8, uint32_t(cols()));
  out += 12;
  for (int i = 0; i < elementRows(this); ++i)
    for (int j = 0; j < cols(); ++j, out += 8) {
      uint64_t bits;
      // Copying the bytes carries the exact bit pattern of the double over, NaN included, without
      // converting its value.
      memcpy(&bits, &table()[i][j], 8);
      putLE64(out, bits);
    }
}

bool MatrixValue::from_bin_packet(PacketReader& in) {
  // Passes over the type letter and subtype, two bytes each.
  in.skip(4);
  int32_t r = in.i32();
  int32_t c = in.i32();
  if (!in.ok() || r < 0 || c < 0) return in.fail();
  // A row of c elements fits first, then r such rows: rows × columns × 8
  // can pass 64 bits, so it is never computed before the check.
  if (!in.fits(uint64_t(c), 8) || !in.fits(uint64_t(r), 8 * int64_t(c))) return in.fail();
  if (!matrixShapeFits(r, c)) {
    matrixMemoryError();
    // The memory message has already been given, so the reader is only marked as failed, without a
    // second report.
    in.failQuietly();
    return false;
  }
  FloatMatrix* fresh;
  try {
    fresh = new FloatMatrix(r, c, true);
  } catch (EOutOfMemory&) {
    matrixMemoryError();
    in.failQuietly();
    return false;
  }
  for (int i = 0; fresh->hasStorage() && i < r; ++i)
    for (int j = 0; j < c; ++j) fresh->rowPtrs[i][j] = in.f64();
  // Read errors are checked once after the loop. The packet goes into a separate matrix, so on
  // failure only that one is deleted and the present elements stay.
  if (!in.ok()) {
    delete fresh;
    return in.fail();
  }
  // The old storage is given up only now that the new one is completely read.
  delete elements;
  elements = fresh;
  return true;
}
