/*
 * Implements a dense matrix of doubles and numeric routines on bare tables of row pointers. The
 * class keeps one heap block per row; its growing operations reallocate in place or build a second
 * matrix and take its storage over through adopt. Transpose, mean and determinant hand rowPtrs to
 * the free routines, which get the shape as arguments. Determinant and inverse factor a temporary
 * copy, and a negative power starts from the inverse. Several long loops poll the shared flag
 * sigQuit and stop early, so a caller checks that flag or the result before using the output.
 */
#include "arrays/kivmatrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/exceptions.h"
#include "values/realvalues.h"

// Divides instead of multiplying, so rows * cols cannot overflow int64. With cols = 3 the limit is
// 67108864 / 3 = 22369621 rows. A zero count would make the division fail, so empty shapes are
// held just to what the int32 counts of a matrix can store.
bool matrixShapeFits(int64_t rows, int64_t cols) {
  if (rows < 0 || cols < 0) return false;
  if (rows == 0 || cols == 0) return rows <= INT32_MAX && cols <= INT32_MAX;
  return rows <= MATRIX_MAX_ELEMENTS / cols;
}

namespace {

// Frees rows 0..n-1 of a row table and the table.
void freeRowTable(double** rows, int n) {
  if (!rows) return;
  for (int i = 0; i < n; ++i) free(rows[i]);
  free(rows);
}

// A row of m doubles (uninitialised unless zero); throws when not had.
double* newRow(int m, bool zero) {
  void* p = zero ? calloc(size_t(m), sizeof(double)) : malloc(size_t(m) * sizeof(double));
  if (!p) throw EOutOfMemory();
  return static_cast<double*>(p);
}

Array<double>* newArray(int n) {
  Array<double>* a = new Array<double>(n);
  for (int k = 0; k < n; ++k) a->items[k] = 0.0;
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// FloatMatrix

void FloatMatrix::allocate(int r, int c, bool zero) {
  // The fields get valid values before anything can throw. Negative counts become 0, and a shape
  // with a zero count keeps its counts but gets no table, so a non-null rowPtrs implies at least
  // one row and one column.
  rows = r < 0 ? 0 : r;
  cols = c < 0 ? 0 : c;
  spare = 0.0;
  rowPtrs = nullptr;
  if (!matrixShapeFits(rows, cols)) throw EOutOfMemory();
  if (rows == 0 || cols == 0) return;
  double** table = static_cast<double**>(calloc(size_t(rows), sizeof(double*)));
  if (!table) throw EOutOfMemory();
  for (int i = 0; i < rows; ++i) {
    table[i] = static_cast<double*>(zero ? calloc(size_t(cols), sizeof(double))
                                         : malloc(size_t(cols) * sizeof(double)));
    // A constructor that throws gets no destructor call, so the i rows made so far and the table
    // are freed here.
    if (!table[i]) {
      freeRowTable(table, i);
      throw EOutOfMemory();
    }
  }
  rowPtrs = table;
}

void FloatMatrix::freeRows() {
  freeRowTable(rowPtrs, rowPtrs ? rows : 0);
  rowPtrs = nullptr;
}

void FloatMatrix::adopt(FloatMatrix& other) {
  // The old rows go first, while rows still describes them. Afterwards other keeps its counts but
  // has a null table, so its destructor frees nothing and the storage has one owner.
  freeRows();
  rows = other.rows;
  cols = other.cols;
  rowPtrs = other.rowPtrs;
  other.rowPtrs = nullptr;
}

FloatMatrix::FloatMatrix(int r, int c, bool zero) { allocate(r, c, zero); }

FloatMatrix::FloatMatrix(Array<double> const& a, int mode) {
  int n = a.count;
  if (mode == 0) allocate(1, n, false);
  else allocate(n, 1, false);
  if (!rowPtrs) return;
  for (int k = 0; k < n; ++k) {
    if (mode == 0) rowPtrs[0][k] = a.items[k];
    else rowPtrs[k][0] = a.items[k];
  }
}

FloatMatrix::FloatMatrix(FloatMatrix const& m) : FloatMatrix(m.rows, m.cols, m.rowPtrs, true) {}

FloatMatrix::FloatMatrix(int r, int c, double const* const* src, bool copy) {
  if (!copy || !src) {
    rows = r < 0 ? 0 : r;
    cols = c < 0 ? 0 : c;
    spare = 0.0;
    rowPtrs = nullptr;
    return;
  }
  allocate(r, c, false);
  for (int i = 0; rowPtrs && i < rows; ++i) memcpy(rowPtrs[i], src[i], size_t(cols) * sizeof(double));
}

FloatMatrix::~FloatMatrix() { freeRows(); }

// A position outside the matrix yields the address of spare, so callers can write without a check.
// That one cell is shared by such positions and keeps the last value stored there. A pointer into
// a row holds until appendCol or Transpose replaces the row blocks.
double* FloatMatrix::at(int i, int j) {
  if (!rowPtrs || i < 0 || i >= rows || j < 0 || j >= cols) return &spare;
  return &rowPtrs[i][j];
}

void FloatMatrix::Trim(double lo, double hi) {
  if (lo > hi || !rowPtrs) return;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double& x = rowPtrs[i][j];
      if (x < lo) x = lo;
      else if (x > hi) x = hi;
    }
}

double FloatMatrix::Trace() {
  if (rows != cols || rows < 1 || !rowPtrs) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < rows; ++i) sum += rowPtrs[i][i];
  return sum;
}

void FloatMatrix::power(double base) {
  if (!rowPtrs) return;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) rowPtrs[i][j] = pow(base, rowPtrs[i][j]);
}

void FloatMatrix::append(FloatMatrix const* m) {
  if (!m || !m->rowPtrs) return;
  if (!rowPtrs) {
    FloatMatrix copy(*m);
    adopt(copy);
    return;
  }
  if (!matrixShapeFits(int64_t(rows) + m->rows, cols)) throw EOutOfMemory();
  int total = rows + m->rows;
  double** table = static_cast<double**>(realloc(rowPtrs, size_t(total) * sizeof(double*)));
  if (!table) throw EOutOfMemory();
  rowPtrs = table;
  // A wider m is cut to cols, a narrower one is padded with the zeros from newRow: with cols 3,
  // the row (1, 2) becomes (1, 2, 0).
  int copied = m->cols < cols ? m->cols : cols;
  for (int i = 0; i < m->rows; ++i) {
    double* row;
    try {
      row = newRow(cols, true);
    } catch (EOutOfMemory&) {
      // rows has not been raised yet, so once the new rows are freed the matrix stands as before,
      // merely with unused slots in its table.
      for (int k = rows; k < rows + i; ++k) free(rowPtrs[k]);
      throw;
    }
    memcpy(row, m->rowPtrs[i], size_t(copied) * sizeof(double));
    rowPtrs[rows + i] = row;
  }
  // Raised last, which also lets m be this very matrix: the loop above reads its rows under the
  // old count.
  rows = total;
}

void FloatMatrix::append(Array<double> const* a) {
  if (!a) return;
  if (!rowPtrs) {
    if (a->count == 0) return;
    FloatMatrix row(*a, 0);
    adopt(row);
    return;
  }
  if (!matrixShapeFits(int64_t(rows) + 1, cols)) throw EOutOfMemory();
  double** table = static_cast<double**>(realloc(rowPtrs, size_t(rows + 1) * sizeof(double*)));
  if (!table) throw EOutOfMemory();
  rowPtrs = table;
  double* row = newRow(cols, true);
  int copied = a->count < cols ? a->count : cols;
  if (copied > 0) memcpy(row, a->items, size_t(copied) * sizeof(double));
  rowPtrs[rows++] = row;
}

// Grows every row to `wanted` columns; rows already grown stay grown when
// a later one fails, which leaves their extra room unused.
static void growRows(double** rowPtrs, int rows, int wanted) {
  for (int i = 0; i < rows; ++i) {
    double* row = static_cast<double*>(realloc(rowPtrs[i], size_t(wanted) * sizeof(double)));
    if (!row) throw EOutOfMemory();
    // The new address is stored before the next realloc, because the old block may already be
    // gone. The caller raises cols after the last row has grown.
    rowPtrs[i] = row;
  }
}

void FloatMatrix::appendCol(FloatMatrix const* m) {
  if (!m || !m->rowPtrs) return;
  if (!rowPtrs) {
    FloatMatrix copy(*m);
    adopt(copy);
    return;
  }
  if (!matrixShapeFits(rows, int64_t(cols) + m->cols)) throw EOutOfMemory();
  int wanted = cols + m->cols;
  growRows(rowPtrs, rows, wanted);
  for (int i = 0; i < rows; ++i) {
    // Rows of m beyond the rows here are ignored, and rows that m lacks get zeros. cols still has
    // its old value, so the new values land behind the old ones.
    if (i < m->rows) memcpy(rowPtrs[i] + cols, m->rowPtrs[i], size_t(m->cols) * sizeof(double));
    else memset(rowPtrs[i] + cols, 0, size_t(m->cols) * sizeof(double));
  }
  cols = wanted;
}

void FloatMatrix::appendCol(Array<double> const* a) {
  if (!a) return;
  if (!rowPtrs) {
    if (a->count == 0) return;
    FloatMatrix column(*a, 1);
    adopt(column);
    return;
  }
  if (!matrixShapeFits(rows, int64_t(cols) + 1)) throw EOutOfMemory();
  growRows(rowPtrs, rows, cols + 1);
  for (int i = 0; i < rows; ++i) rowPtrs[i][cols] = i < a->count ? a->items[i] : 0.0;
  ++cols;
}

void FloatMatrix::Transpose() {
  if (!rowPtrs) {
    int32_t r = rows;
    rows = cols;
    cols = r;
    return;
  }
  // A second matrix is needed because the shape may not be square; adopt then replaces the rows
  // and both counts together.
  FloatMatrix t(cols, rows, false);
  transM(rowPtrs, t.rowPtrs, rows, cols);
  if (!sigQuit) adopt(t);  // a part-written transpose is dropped
}

Array<double>* FloatMatrix::atRow(int i) {
  Array<double>* a = newArray(cols);
  if (rowPtrs && i >= 0 && i < rows) memcpy(a->items, rowPtrs[i], size_t(cols) * sizeof(double));
  return a;
}

Array<double>* FloatMatrix::atCol(int j) {
  Array<double>* a = newArray(rows);
  if (rowPtrs && j >= 0 && j < cols)
    for (int i = 0; i < rows; ++i) a->items[i] = rowPtrs[i][j];
  return a;
}

Array<double>* FloatMatrix::Mean() {
  Array<double>* a = newArray(cols);
  if (!meanM(rowPtrs, a->items, rows, cols))
    for (int j = 0; j < cols; ++j) a->items[j] = std::numeric_limits<double>::quiet_NaN();
  return a;
}

Array<double>* FloatMatrix::Sum(int dim) {
  Array<double>* a = newArray(dim != 0 ? cols : rows);
  if (!rowPtrs) return a;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a->items[dim != 0 ? j : i] += rowPtrs[i][j];
  return a;
}

int FloatMatrix::Det(long double& det) {
  if (rows != cols) return 0;
  return detM(rowPtrs, rows, &det);
}

void FloatMatrix::swapRow(int i, int j) {
  if (!rowPtrs || i < 0 || j < 0 || i >= rows || j >= rows) return;
  double* t = rowPtrs[i];
  rowPtrs[i] = rowPtrs[j];
  rowPtrs[j] = t;
}

void FloatMatrix::swapCol(int i, int j) {
  if (!rowPtrs || i < 0 || j < 0 || i >= cols || j >= cols) return;
  for (int k = 0; k < rows; ++k) {
    double t = rowPtrs[k][i];
    rowPtrs[k][i] = rowPtrs[k][j];
    rowPtrs[k][j] = t;
  }
}

// ---------------------------------------------------------------------------
// Storage and copying

double* allocV(int n) {
  if (n <= 0) return nullptr;
  return static_cast<double*>(malloc(size_t(n) * sizeof(double)));
}

void freeV(double* v) { free(v); }

double** allocM(int n, int m, int size) {
  if (n <= 0 || m < 0 || size <= 0) return nullptr;
  double** table = static_cast<double**>(calloc(size_t(n), sizeof(double*)));
  if (!table) return nullptr;
  for (int i = 0; i < n; ++i) {
    // The extra byte keeps the request above zero when m is 0, since malloc(0) may return null and
    // look like a failure.
    table[i] = static_cast<double*>(malloc(size_t(m) * size_t(size) + 1));
    if (!table[i]) {
      freeRowTable(table, i);
      return nullptr;
    }
  }
  return table;
}

double** kiv_allocMtmp(int n, int m) {
  if (n <= 0 || m <= 0 || !matrixShapeFits(n, m)) return nullptr;
  double** table = static_cast<double**>(malloc(size_t(n) * sizeof(double*)));
  if (!table) return nullptr;
  double* block = static_cast<double*>(malloc(size_t(n) * size_t(m) * sizeof(double)));
  if (!block) {
    free(table);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) table[i] = block + size_t(i) * size_t(m);
  return table;
}

void kiv_freeMtmp(double** a) {
  if (!a) return;
  // a[0] still has to be the start of the block, so code using such a table must exchange row
  // contents and not row pointers, as gaussLU_M does.
  free(a[0]);
  free(a);
}

void copyM(double** src, double** dst, int n, int m, int size) {
  for (int i = 0; i < n; ++i) memcpy(dst[i], src[i], size_t(m) * size_t(size));
}

// ---------------------------------------------------------------------------
// Element-wise and products

void addM(double** a, double** b, double** c, int n, int m) {
  for (int i = 0; i < n && !sigQuit; ++i)
    for (int j = 0; j < m; ++j) c[i][j] = a[i][j] + b[i][j];
}

void subM(double** a, double** b, double** c, int n, int m) {
  for (int i = 0; i < n && !sigQuit; ++i)
    for (int j = 0; j < m; ++j) c[i][j] = a[i][j] - b[i][j];
}

void addMr(double** a, int n, int m, double x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] += x;
}

void subMr(double** a, int n, int m, double x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] -= x;
}

void mulMr(double** a, int n, int m, double x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] *= x;
}

void divMr(double** a, int n, int m, double x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] /= x;
}

void absM(double** a, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) a[i][j] = a[i][j] == 0.0 ? 0.0 : fabs(a[i][j]);
}

void transM(double** a, double** t, int n, int m) {
  for (int i = 0; i < n && !sigQuit; ++i)
    for (int j = 0; j < m; ++j) t[j][i] = a[i][j];
}

void mulM(double** a, double** b, double** c, int n, int m, int p) {
  // A row costs at most MATRIX_MAX_ELEMENTS products: the interrupt is
  // heard between rows.
  for (int i = 0; i < n && !sigQuit; ++i)
    for (int j = 0; j < p; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
}

void mulMVec(double** a, double const* v, double* out, int n, int m) {
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < m; ++j) sum += a[i][j] * v[j];
    out[i] = sum;
  }
}

// ---------------------------------------------------------------------------
// Column statistics and comparison

int minM(double** a, double* out, int n, int m) {
  if (n <= 0 || m <= 0 || !a) return 0;
  for (int j = 0; j < m; ++j) {
    out[j] = a[0][j];
    for (int i = 1; i < n; ++i)
      if (realOrder(a[i][j], out[j]) < 0) out[j] = a[i][j];
  }
  return 1;
}

int maxM(double** a, double* out, int n, int m) {
  if (n <= 0 || m <= 0 || !a) return 0;
  for (int j = 0; j < m; ++j) {
    out[j] = a[0][j];
    for (int i = 1; i < n; ++i)
      if (realOrder(a[i][j], out[j]) > 0) out[j] = a[i][j];
  }
  return 1;
}

int meanM(double** a, double* out, int n, int m) {
  if (n <= 0 || m <= 0 || !a) return 0;
  for (int j = 0; j < m; ++j) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[i][j];
    out[j] = sum / n;
  }
  return 1;
}

int equalM(double** a, double** b, int n, int m) {
  if (a == b) return 1;
  // The tolerance is absolute: 1e-16 and 2e-16 count as equal, while finite numbers above 16,
  // whose neighbours lie further apart than the tolerance, have to be identical.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      if (fabs(a[i][j] - b[i][j]) > MATRIX_EQ_TOLERANCE) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Linear algebra

int gaussLU_M(double** a, int n, int* indx, long double* d) {
  *d = 1.0L;
  // weight[i] becomes 1 over the largest magnitude in row i, used to compare pivot candidates
  // independently of how their rows are scaled.
  double* weight = allocV(n);
  if (!weight) return 0;
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) {
      double t = fabs(a[i][j]);
      if (t > big) big = t;
    }
    if (big == 0.0) {
      freeV(weight);
      return 0;
    }
    weight[i] = 1.0 / big;
  }
  for (int j = 0; j < n; ++j) {
    if (sigQuit) {  // a column costs at most n^2 products
      freeV(weight);
      return 0;
    }
    // Elements above the diagonal in column j. They are computed downward, since row i uses the
    // a[k][j] with k < i that were just finished.
    for (int i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i < n; ++i) {
      double sum = a[i][j];
      for (int k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      // Scaled choice: a candidate 2 in a row whose largest entry is 200 scores 0.01, while 1 in a
      // row whose largest entry is 1 scores 1 and wins.
      double dum = weight[i] * fabs(sum);
      if (dum >= big) {  // the last of equal candidates wins
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < n; ++k) {
        double t = a[imax][k];
        a[imax][k] = a[j][k];
        a[j][k] = t;
      }
      *d = -*d;
      // weight[j] needs no update in return, because later columns look just at rows below j.
      weight[imax] = weight[j];
    }
    // Records the row exchanged with j at this step, not a finished permutation; gaussLU_BackStepM
    // replays the exchanges in the same order.
    indx[j] = imax;
    if (a[j][j] == 0.0) {
      freeV(weight);
      return 0;
    }
    if (j != n - 1) {
      double dum = 1.0 / a[j][j];
      // Below the diagonal go the multipliers of a lower factor whose diagonal of ones is implied;
      // the diagonal itself belongs to the upper factor.
      for (int i = j + 1; i < n; ++i) a[i][j] *= dum;
    }
  }
  freeV(weight);
  return 1;
}

// Solves A x = b in place for a matrix factored by gaussLU_M. Call it after gaussLU_M returned 1,
// which means the diagonal divided by below holds no zero. The factors are left unchanged, so one
// factorisation serves many right-hand sides, as in inverseM.
void gaussLU_BackStepM(double** a, int n, int const* indx, double* b) {
  int first = -1;
  for (int i = 0; i < n; ++i) {
    int ip = indx[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a[i][j] * b[j];
    } else if (sum != 0.0) {
      // Leading zeros contribute nothing, so sums start at the first non-zero element: for b = (0,
      // 0, 1) without exchanges no product is formed on the way down.
      first = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

int detM(double** a, int n, long double* det) {
  if (!a || n <= 0) return 0;
  if (n == 1) {
    *det = a[0][0];
    return 1;
  }
  if (n == 2) {
    *det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    return 1;
  }
  if (n == 3) {
    *det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    return 1;
  }
  double** t = kiv_allocMtmp(n, n);
  int* indx = static_cast<int*>(malloc(size_t(n) * sizeof(int)));
  if (!t || !indx) {
    kiv_freeMtmp(t);
    free(indx);
    return 0;
  }
  copyM(a, t, n, n, sizeof(double));
  long double d;
  int result = 1;
  if (gaussLU_M(t, n, indx, &d)) {
    // d arrives as +1 or -1 for the parity of the row exchanges and is multiplied by the diagonal
    // of the upper factor.
    for (int i = 0; i < n; ++i) d *= t[i][i];
    *det = d;
  } else if (sigQuit) {
    result = 0;  // interrupted, not singular
  } else {
    *det = 0.0L;
  }
  kiv_freeMtmp(t);
  free(indx);
  return result;
}

int inverseM(double** a, double** out, int n) {
  if (!a) return 0;
  double** t = kiv_allocMtmp(n, n);
  if (!t) return 0;
  int* indx = static_cast<int*>(malloc(size_t(n) * sizeof(int)));
  double* col = allocV(n);
  int result = 0;
  long double d;
  if (indx && col) {
    copyM(a, t, n, n, sizeof(double));
    if (gaussLU_M(t, n, indx, &d)) {
      double** target = out ? out : a;
      // Column c of the inverse is the solution for the unit vector with its 1 at c. An interrupt
      // leaves target with some columns written and the result 0.
      for (int c = 0; c < n && !sigQuit; ++c) {
        for (int i = 0; i < n; ++i) col[i] = 0.0;
        col[c] = 1.0;
        gaussLU_BackStepM(t, n, indx, col);
        for (int i = 0; i < n; ++i) target[i][c] = col[i];
      }
      result = !sigQuit;
    }
  }
  freeV(col);
  free(indx);
  kiv_freeMtmp(t);
  return result;
}

// out = base^k for k >= 1 by repeated squaring: base, base^2, base^4, ...
// are squared in turn and those of the set bits of k multiplied into out,
// about 2 log2(k) products. 0 when storage is not had or the interrupt came.
static int squaringPower(double** base, double** out, uint32_t k, int n) {
  // k = 5 (binary 101) runs thus: out = base; square = base^2, bit clear, skipped; square =
  // base^4, bit set, out = base * base^4 = base^5.
  copyM(base, out, n, n, sizeof(double));
  if (k == 1) return 1;
  double** square = kiv_allocMtmp(n, n);
  double** product = kiv_allocMtmp(n, n);
  int result = square && product;
  if (result) {
    copyM(base, square, n, n, sizeof(double));
    bool started = k & 1;  // out holds base^1 only when bit 0 is set
    for (k >>= 1; k && !sigQuit; k >>= 1) {
      mulM(square, square, product, n, n, n);
      // mulM needs a target apart from its factors, so the square goes to product and the two
      // tables change roles by exchanging pointers.
      std::swap(square, product);
      if (!(k & 1)) continue;
      if (!started) {
        copyM(square, out, n, n, sizeof(double));
        started = true;
      } else {
        mulM(out, square, product, n, n, n);
        copyM(product, out, n, n, sizeof(double));
      }
    }
    if (sigQuit) result = 0;
  }
  kiv_freeMtmp(square);
  kiv_freeMtmp(product);
  return result;
}

int powerM(double** a, double** out, int k, int n) {
  if (k == 0) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) out[i][j] = i == j ? 1.0 : 0.0;
    return 1;
  }
  if (k > 0) return squaringPower(a, out, uint32_t(k), n);
  // A negative power raises the inverse: A^-k = (A^-1)^k.
  double** inverse = kiv_allocMtmp(n, n);
  if (!inverse) return 0;
  int result = inverseM(a, inverse, n);
  // Subtracting in unsigned arithmetic gives the magnitude without overflow: -3 becomes 3, and the
  // smallest int becomes 2^31, which int cannot hold.
  if (result) result = squaringPower(inverse, out, 0u - uint32_t(k), n);
  kiv_freeMtmp(inverse);
  return result;
}

void tensorM(double** x, double** out, int npts, int dim) {
  if (npts <= 0) return;  // no points, no mean
  // Each coordinate is taken less its first point's and less the mean of
  // those differences, so that no common offset cancels the products.
  std::vector<double> mean(size_t(dim), 0.0);
  for (int k = 0; k < dim; ++k) {
    for (int p = 0; p < npts; ++p) mean[size_t(k)] += x[p][k] - x[0][k];
    mean[size_t(k)] /= npts;
  }
  // For the coordinates 1000000001 and 1000000003 the differences are 0 and 2, their mean is 1,
  // and the deviations -1 and 1 give the variance (1 + 1) / 2 = 1.
  auto deviation = [&](int p, int k) { return (x[p][k] - x[0][k]) - mean[size_t(k)]; };
  for (int k = 0; k < dim && !sigQuit; ++k)  // a row costs at most npts * dim products
    for (int l = k; l < dim; ++l) {
      double skl = 0.0;
      for (int p = 0; p < npts; ++p) skl += deviation(p, k) * deviation(p, l);
      out[k][l] = out[l][k] = skl / npts;
    }
}
