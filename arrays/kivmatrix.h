// The dense real-matrix kernel: FloatMatrix, the storage of every matrix
// value, and the routines on row-pointer matrices (a table of row pointers,
// the shape passed beside it) and plain vectors. Positions are 0-based. The
// routines trust the shapes they are given and report failure through their
// result (0 or null), never through messages.
#ifndef KIV_ARRAYS_KIVMATRIX_H
#define KIV_ARRAYS_KIVMATRIX_H

#include <cstdint>

#include "foundation/collect.h"

// The most elements one matrix may hold (512 MB of doubles); larger shapes
// are refused as storage not had.
const int64_t MATRIX_MAX_ELEMENTS = int64_t(1) << 26;

// Absolute tolerance of matrix equality (ten times the machine epsilon).
const double MATRIX_EQ_TOLERANCE = 2.220446049250313e-15;

// True when a rows x cols matrix may be made: both counts non-negative and
// the element count within MATRIX_MAX_ELEMENTS.
bool matrixShapeFits(int64_t rows, int64_t cols);

class FloatMatrix {
 public:
  int32_t rows;
  int32_t cols;
  double spare;      // handed out for positions outside the matrix
  double** rowPtrs;  // null when made with 0 rows or 0 columns

  // The constructors and the growing operations throw EOutOfMemory when the
  // shape does not fit or storage is not had; nothing is left allocated.
  FloatMatrix(int rows, int cols, bool zero);
  // mode 0: one row holding the values of a; mode 1: one column.
  FloatMatrix(Array<double> const& a, int mode);
  FloatMatrix(FloatMatrix const& m);
  // Copies src when copy is true and both counts are non-zero; otherwise
  // only the counts are set.
  FloatMatrix(int rows, int cols, double const* const* src, bool copy);
  FloatMatrix& operator=(FloatMatrix const&) = delete;
  ~FloatMatrix();

  bool hasStorage() const { return rowPtrs != nullptr; }
  double* at(int i, int j);
  double* At(int i, int j) { return at(i, j); }

  // Clamps every element into lo..hi (NaN stays); nothing when lo > hi.
  void Trim(double lo, double hi);
  // Sum of the diagonal of a square matrix with rows; 0 otherwise.
  double Trace();
  // Every element e becomes pow(base, e).
  void power(double base);
  // Rows of m (cols values each) after the last row; without storage this
  // first takes the column count of m.
  void append(FloatMatrix const* m);
  // One row with the first cols values of a; without storage this first
  // takes cols = count of a.
  void append(Array<double> const* a);
  // Each row i grows by row i of m; without storage a deep copy of m.
  void appendCol(FloatMatrix const* m);
  // Each row i grows by a[i]; without storage a count(a) x 1 column.
  void appendCol(Array<double> const* a);
  // In place; without storage only the counts are exchanged. An interrupt
  // (sigQuit) leaves the matrix as it was: callers check it.
  void Transpose();
  // New arrays: row i, column j, the column means (NaN without rows), the
  // sums per column (dim != 0) or per row (dim == 0).
  Array<double>* atRow(int i);
  Array<double>* atCol(int j);
  Array<double>* Mean();
  Array<double>* Sum(int dim);
  // 0 when not square; else detM's result.
  int Det(long double& det);
  void swapRow(int i, int j);
  void swapCol(int i, int j);

 private:
  void allocate(int rows, int cols, bool zero);
  void freeRows();
  // The storage of other, taken over; other is left without any.
  void adopt(FloatMatrix& other);
};

// ---- storage and copying
double* allocV(int n);
void freeV(double* v);
// Row table of n rows of m * size bytes each; null when any allocation fails.
double** allocM(int n, int m, int size);
// Row table with one block of n * m doubles; null for n or m 0.
double** kiv_allocMtmp(int n, int m);
void kiv_freeMtmp(double** a);
void copyM(double** src, double** dst, int n, int m, int size);

// ---- element-wise and products
// c = a + b, a - b; c may be a or b. The interrupt stops them between rows,
// c then partly written: callers check it, as they do after transM and mulM.
void addM(double** a, double** b, double** c, int n, int m);
void subM(double** a, double** b, double** c, int n, int m);
void addMr(double** a, int n, int m, double x);
void subMr(double** a, int n, int m, double x);
void mulMr(double** a, int n, int m, double x);
void divMr(double** a, int n, int m, double x);
void absM(double** a, int n, int m);
// t (m x n) = the transpose of a (n x m).
void transM(double** a, double** t, int n, int m);
// c (n x p) = a (n x m) . b (m x p); c distinct from a and b. The interrupt
// (sigQuit) stops it between rows, c then partly written: callers check it.
void mulM(double** a, double** b, double** c, int n, int m, int p);
// out[i] = sum over j of a(i, j) . v[j]; out distinct from v.
void mulMVec(double** a, double const* v, double* out, int n, int m);

// ---- column statistics: 1, or 0 without writing for an empty matrix; the
// extremes in the order of array items (not-a-number after every number)
int minM(double** a, double* out, int n, int m);
int maxM(double** a, double* out, int n, int m);
int meanM(double** a, double* out, int n, int m);

// 1 when every pair of elements differs by at most MATRIX_EQ_TOLERANCE.
int equalM(double** a, double** b, int n, int m);

// ---- linear algebra
// Crout LU with implicit partial pivoting in place; 0 when singular or
// interrupted (sigQuit), as are detM and inverseM below.
int gaussLU_M(double** a, int n, int* indx, long double* d);
void gaussLU_BackStepM(double** a, int n, int const* indx, double* b);
// Determinant (0 with success for a singular matrix); 0 without storage.
int detM(double** a, int n, long double* det);
// Inverse into out, or into a itself when out is null; 0 when singular.
int inverseM(double** a, double** out, int n);
// out = a^k (a and out distinct) by repeated squaring; negative k raise the
// inverse. 0 when singular (k < 0), storage is not had or the interrupt came.
int powerM(double** a, double** out, int k, int n);
// Population covariance of npts points of dim coordinates into out; the
// interrupt stops it between rows, as it stops mulM.
void tensorM(double** x, double** out, int npts, int dim);

#endif
