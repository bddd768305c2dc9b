// Geometry and small dense linear algebra: rigid transformations and their
// axes, angles and volumes, matrix properties, distance geometry, spreads,
// the two-sample rank score and the joining of matrices and arrays.
#include <cfloat>
#include <cmath>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/kivmatrix.h"
#include "arrays/matrixmisc.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_tables.h"
#include "builtins/kdfu_kernels.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/exceptions.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"

namespace {

// Implements interpreter built-ins over rigid transformations, matrices and arrays, with the
// argument types picking the variant. A function fetches its operands through helpers such as
// realArray and matrixArg, checks count and shape, and then computes a value or leaves through an
// error call. Rigid transformations travel as a 12-vector, a 3x4 matrix stored by rows, with the
// rotation in the first three columns and the translation in items 3, 7 and 11. Secondary results
// are stored in the interpreter through storeOut, and only once the main computation has
// succeeded. Where a kernel can be interrupted, sigQuit is checked so that an interrupt returns
// null without an error message.
enum { W_ROW = 480, W_COLUMN = 481, W_DISTANCE = 476 };

// 4/3 pi: the volume of the unit sphere.
const double SPHERE_VOLUME = 4.1887902047863905;

// An absent argument and one of another type both give null, so callers need a single test. The
// tag must be checked before the cast, because static_cast verifies nothing.
RarrayValue* realArray(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->type == 'R' ? static_cast<RarrayValue*>(v) : nullptr;
}

// Follows the same contract as realArray: null stands for both a missing argument and a wrong
// type.
MatrixValue* matrixArg(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->type == 'M' ? static_cast<MatrixValue*>(v) : nullptr;
}

// The pointer is borrowed from the array's own storage, so it must not be freed or used after the
// array is gone.
double const* itemsOf(RarrayValue* a) { return a->items->items; }

// The right-handed rotation by angle (degrees) about the unit axis u.
void rotation(double const* u, double angle, double r[3][3]) {
  // Builds cos·I + (1 - cos)·uuᵀ + sin·[u]×, which is a rotation only if u has unit length;
  // callers pass u through unitAxis first. For u = (0,0,1) and 90 degrees, c = 0, s = 1 and v = 1,
  // giving rows (0,-1,0), (1,0,0), (0,0,1) up to rounding, so x turns into y.
  double t = angle * DEG2RAD, c = std::cos(t), s = std::sin(t), v = 1 - c;
  double x = u[0], y = u[1], z = u[2];
  double rows[3][3] = {{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
                       {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
                       {z * x * v - y * s, z * y * v + x * s, c + z * z * v}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = rows[i][j];
}

// The unit direction of d; false after the message for a zero length.
bool unitAxis(double const* d, double* u) {
  double sq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // The test is on the squared length, so components whose squares underflow, such as 1e-200,
  // count as zero too. It keeps the division below from producing NaN.
  if (sq == 0) {
    kiv_wrer("rotation axis undefined (it has zero length)\n");
    return false;
  }
  double l = std::sqrt(sq);
  for (int k = 0; k < 3; ++k) u[k] = d[k] / l;
  return true;
}

// Copies values, which holds rows * cols numbers row by row, so a caller may pass a local buffer.
// Gives null if the matrix cannot be made.
MatrixValue* matrixOf(double const* values, int rows, int cols) {
  MatrixValue* m = MatrixValue::make(rows, cols);
  if (!m) return nullptr;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->table()[i][j] = values[i * cols + j];
  return m;
}

// The volume factor of a cell: 1 - ca² - cb² - cg² + 2 ca cb cg.
double cellFactor(double const* cell) {
  // Items 3 to 5 of the cell are its angles in degrees. Three right angles give 1; three of 60
  // degrees give 1 - 0.75 + 0.25 = 0.5. A result of zero or less means the axes span no volume, so
  // callers must test it before taking the root.
  double ca = std::cos(cell[3] * DEG2RAD), cb = std::cos(cell[4] * DEG2RAD), cg = std::cos(cell[5] * DEG2RAD);
  return 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
}

// Stores a secondary result with its information line.
void storeOut(Interpreter* in, char const* name, Value* v, char const* line) {
  setOutResult(in, name, v);
  // The line goes through "%s" so that a percent sign in it could not be taken for a format.
  wrin("%s", line);
}

}  // namespace

Value* fRot_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* t = realArray(argc, argv, 0, in);
  if (!t || argc > 1) return wrarer("");
  if (t->count() != 12)
    return kiv_wrer("n!=12. Rot(R_12transformationVector) returns 3x3 rotation matrix. See also Axis and Trans\n");
  double r[9];
  // The stride of 4 on the source skips the translation at the end of each row: i = 1, j = 2 reads
  // item 6 and writes r[5].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = t->item(i * 4 + j);
  return matrixOf(r, 3, 3);
}

Value* fRot_Rr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* d = realArray(argc, argv, 0, in);
  Value* a = givenArg(argc, argv, 1, in);
  double angle;
  // The order of the tests matters: realOperand is reached only with a non-null a, and angle is
  // set only once it succeeds.
  if (!d || !a || !realOperand(a, angle) || argc > 2) return wrarer("");
  if (d->count() != 3) return kiv_wrer("Rot(VEC,ANG) generates rotation matrix around 3-vector VEC by angle ANG\n");
  double u[3], r[3][3];
  // unitAxis has already printed its message, so null is returned without another. Only the
  // direction of the vector counts, since its length is divided out.
  if (!unitAxis(itemsOf(d), u)) return nullptr;
  rotation(u, angle, r);
  return matrixOf(&r[0][0], 3, 3);
}

Value* fRot_RRr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* p = realArray(argc, argv, 0, in);
  RarrayValue* d = realArray(argc, argv, 1, in);
  Value* a = givenArg(argc, argv, 2, in);
  double angle;
  if (!p || !d || !a || !realOperand(a, angle) || argc > 3) return wrarer("");
  if (p->count() != 3 || d->count() != 3)
    return kiv_wrer(
        "Rot(R_3pivot,R_3direction,r_angle) generates R_12 transform around R_3pivot and R_3direction by "
        "r_angle\n");
  double u[3], r[3][3], t[12];
  if (!unitAxis(itemsOf(d), u)) return nullptr;
  rotation(u, angle, r);
  // The translation is p - Rp, which leaves the pivot where it was. For pivot (1,0,0), direction
  // (0,0,1) and 90 degrees, Rp = (0,1,0) and the translation is (1,-1,0); the pivot then maps to
  // (0,1,0) + (1,-1,0) = (1,0,0).
  for (int i = 0; i < 3; ++i) {
    double rp = 0;
    for (int j = 0; j < 3; ++j) {
      t[i * 4 + j] = r[i][j];
      rp += r[i][j] * p->item(j);
    }
    t[i * 4 + 3] = p->item(i) - rp;
  }
  return new RarrayValue(t, 12);
}

Value* fAxis_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* t = realArray(argc, argv, 0, in);
  if (!t || argc > 1) return wrarer("");
  if (t->count() != 12)
    return kiv_wrer("n != 12. Axis(R_12transformation vector) returns R3-axis. See also Trans and Rot\n");
  double axis[3], point[3], angle, rise;
  // Leaving here, before the first storeOut, means a failed call does not touch the stored rAngle,
  // pAxis and hRise.
  if (!axisV(itemsOf(t), axis, point, &angle, &rise)) return kiv_wrer("absurd in Axis()");
  Value* r = new RarrayValue(axis, 3);
  storeOut(in, "rAngle", new RealValue(angle), "rotation angle (degrees) is stored in out folder as 'rAngle'\n");
  storeOut(in, "pAxis", new RarrayValue(point, 3), "point on the axis is stored in out folder as 'pAxis'\n");
  storeOut(in, "hRise", new RealValue(rise), "helix rise is stored in out folder as 'hRise'\n");
  return r;
}

Value* fAxis_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1) return wrarer("");
  // The kernel is given buffers for three coordinates, so no other shape may reach it. A bare
  // rotation has no translation, hence no hRise is stored here, unlike in fAxis_R.
  if (m->rows() != 3 || m->cols() != 3) return kiv_wrer("3x3 rotation matrix axis is calculated only\n");
  double axis[3], point[3], angle;
  axisM(m->table(), axis, point, &angle);
  Value* r = new RarrayValue(axis, 3);
  storeOut(in, "rAngle", new RealValue(angle), "rotation angle (degrees) is stored in out folder as 'rAngle'\n");
  storeOut(in, "pAxis", new RarrayValue(point, 3), "point on the axis is stored in out folder as 'pAxis'\n");
  return r;
}

Value* fTrans_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* t = realArray(argc, argv, 0, in);
  if (!t || argc > 1) return wrarer("");
  if (t->count() != 12)
    return kiv_wrer(
        "n!=12 . Trans(R_12_transformation_vertor) returns the translation vector. See also Rot and Axis)\n");
  // These are the last items of the three rows, the ones fRot_R skips.
  double v[3] = {t->item(3), t->item(7), t->item(11)};
  return new RarrayValue(v, 3);
}

Value* fAugment_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  double m[16] = {0};
  // The item count decides how the array is read: 12 is a transformation, 6 a cell of three
  // lengths and three angles in degrees, 3 a point.
  switch (a->count()) {
    case 12:
      for (int k = 0; k < 12; ++k) m[k] = a->item(k);
      // The rest of the bottom row is already zero from the initialiser, so this completes the row
      // 0 0 0 1.
      m[15] = 1;
      return matrixOf(m, 4, 4);
    case 6: {
      double const* c = itemsOf(a);
      double D = cellFactor(c), cb = std::cos(c[4] * DEG2RAD), ca = std::cos(c[3] * DEG2RAD);
      double cg = std::cos(c[5] * DEG2RAD), sg = std::sin(c[5] * DEG2RAD);
      // Both tests protect the matrix below: D is put under a square root and sg is a divisor.
      if (D <= 0 || sg == 0) return kiv_wrer("3 crystallographic axes in plane\n");
      // The columns are the cell vectors: the first lies along x, the second in the xy plane, and
      // the third takes what remains. Multiplying by the matrix turns fractional coordinates into
      // Cartesian ones, and its determinant equals the volume from fVolume_R. A cell of 10, 20, 30
      // with right angles gives the diagonal 10, 20, 30, 1 up to rounding.
      double rows[16] = {c[0], c[1] * cg, c[2] * cb, 0, 0, c[1] * sg, c[2] * (ca - cb * cg) / sg, 0,
                         0,    0,         c[2] * std::sqrt(D) / sg,  0, 0, 0, 0, 1};
      return matrixOf(rows, 4, 4);
    }
    case 3: {
      // The fourth coordinate of 1 lets the translation column of a 4x4 matrix act on the point.
      double v[4] = {a->item(0), a->item(1), a->item(2), 1};
      return new RarrayValue(v, 4);
    }
    default:
      return kiv_wrer("Transformation 12-vector -> augmented 4x4 matrix or R_3 -> R_4\n");
  }
}

Value* fAugment_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* a = matrixArg(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  // The result has room for 4 rows only.
  if (a->cols() != 3 || a->rows() > 4) return kiv_wrer("Bad argument in function Augment()\n");
  double m[16] = {0};
  // The rows are taken as points and each gets a fourth coordinate of 1. With two input rows, row
  // 2 of the result stays zero and row 3 is 0 0 0 1. A fourth input row overwrites the first three
  // items of the bottom row.
  for (int k = 0; k < a->rows(); ++k) {
    for (int j = 0; j < 3; ++j) m[k * 4 + j] = a->table()[k][j];
    m[k * 4 + 3] = 1;
    m[3 * 4 + k] = 0;
    // Must follow the line above, which for k = 3 has just cleared this same element.
    m[15] = 1;
  }
  return matrixOf(m, 4, 4);
}

Value* fVector_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* b = realArray(argc, argv, 1, in);
  if (!a || !b || argc > 2 || a->count() != 3 || b->count() != 3) return wrarer("");
  double const* x = itemsOf(a);
  double const* y = itemsOf(b);
  // The cross product a x b; swapping the arguments flips its sign. (1,0,0) and (0,1,0) give
  // (0,0,1).
  double v[3] = {x[1] * y[2] - y[1] * x[2], x[2] * y[0] - y[2] * x[0], x[0] * y[1] - y[0] * x[1]};
  return new RarrayValue(v, 3);
}

Value* fVector_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* a = matrixArg(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  if (a->rows() != 4 || a->cols() != 4) return kiv_wrer("4x4 matrix is converted to transformation vector only\n");
  double** m = a->table();
  double t[12];
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) t[k * 4 + j] = m[k][j];
    // The first three items of the bottom row act as a shift subtracted before the rotation, R(x -
    // s) + t, and are folded into the translation. With an identity rotation, last column (5,5,5)
    // and bottom row starting (1,2,3), the translation becomes (4,3,2). If those items are zero,
    // the last column is taken as it is. m[3][3] is not read.
    t[k * 4 + 3] = m[k][3] - m[3][0] * m[k][0] - m[3][1] * m[k][1] - m[3][2] * m[k][2];
  }
  return new RarrayValue(t, 12);
}

Value* fAngle_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* b = realArray(argc, argv, 1, in);
  if (!a || !b || argc > 2) return wrarer("");
  if (a->count() != b->count()) return kiv_wrer("vectors have different dimensions: %d != %d\n", a->count(), b->count());
  // The squared lengths are summed over the same pairs as the product, so a null in one vector
  // also drops its partner from the other's length.
  double ab = 0, aa = 0, bb = 0;
  for (int k = 0; k < a->count(); ++k) {
    if (a->isNull(k) || b->isNull(k)) continue;  // a pair holding a null is left out
    ab += a->item(k) * b->item(k);
    aa += a->item(k) * a->item(k);
    bb += b->item(k) * b->item(k);
  }
  double c = ab / std::sqrt(aa * bb);
  // Rounding can push the cosine of parallel vectors slightly past 1 or -1, where acos would give
  // NaN.
  if (c > 1) c = 1;
  if (c < -1) c = -1;
  return newReal(in, std::acos(c) * RAD2DEG);
}

Value* fAngle_RRR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* p[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = realArray(argc, argv, k, in);
    if (!p[k] || p[k]->count() != 3) return wrarer("");
  }
  if (argc > 3) return wrarer("");
  double bond, angle, torsion;
  // The third point stands in for the torsion's reference, so that the
  // routine's singularity is exactly collinearity of the three points.
  if (!kiv_xyztoad(itemsOf(p[2]), itemsOf(p[0]), itemsOf(p[1]), itemsOf(p[2]), &bond, &angle, &torsion))
    return nullptr;
  // The routine gives the angle in radians. The bond and torsion it also fills in are not used.
  return newReal(in, angle * RAD2DEG);
}

Value* fVolume_r(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  double r;
  if (!v || !realOperand(v, r) || argc > 1) return wrarer("");
  // The sign of r is kept by the cube, so a negative radius gives a negative volume. A radius of 2
  // gives about 33.51.
  return newReal(in, SPHERE_VOLUME * r * r * r);
}

Value* fVolume_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  double const* c = itemsOf(a);
  // Three items are the sides of a rectangular box, so no angle factor is needed.
  if (a->count() == 3) return newReal(in, c[0] * c[1] * c[2]);
  if (a->count() != 6) return kiv_wrer("Array dimension must be 3 or 6\n");
  double D = cellFactor(c);
  if (D <= 0) return kiv_wrer("3 crystallographic axes in plane\n");
  // A cell with sides of 10 and angles of 60 degrees gives 1000 * sqrt(0.5), about 707.1.
  return newReal(in, c[0] * c[1] * c[2] * std::sqrt(D));
}

Value* fMatrix_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* b = realArray(argc, argv, 1, in);
  if (!a || !b || argc > 2) return wrarer("matrix");
  // The size is checked beforehand because a constructor, unlike MatrixValue::make, cannot report
  // failure by returning null.
  if (!matrixShapeFits(a->count(), b->count())) return matrixMemoryError();
  return new MatrixValue(a, b, VF_DEFAULT);
}

Value* fTranspose_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1) return wrarer("");
  return m->transposed();
}

Value* fTranspose_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  // An array counts as a row, so its transpose has one column and as many rows as there are items.
  return matrixOf(itemsOf(a), a->count(), 1);
}

Value* fTrace_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1) return wrarer("");
  return newReal(in, m->elements->Trace());
}

Value* fDet_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1) return wrarer("");
  long double det = 0;
  // The shape test comes first, so Det runs only on a square matrix.
  if (m->rows() != m->cols() || !m->elements->Det(det))
    return sigQuit ? nullptr : kiv_wrer("can not calculate the matrix determinant\n");  // the interrupt is no fault
  // The comparison is made in long double, before the narrowing to double, so that a value too
  // large for a double is reported and not converted.
  if (det > DBL_MAX) return kiv_wrer("Float overflow\n");
  return newReal(in, double(det));
}

Value* fEigen(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc != 1) return wrarer("");
  int n = m->rows();
  if (n != m->cols()) return kiv_wrer("Matrix is not square\n");
  if (n == 0 || !m->hasElements()) return kiv_wrer("Memory allocation error\n");
  // A 1x1 matrix is symmetric by definition and skips the check.
  if (n > 1 && !checkSymmetrkiV(m->table(), n, n))
    return kiv_wrer("The matrix specified does not look symmetric. Use EigenG.\n");
  // The routines below overwrite the table they are given, so they work on a copy and leave the
  // argument unchanged. The copy ends up holding the eigenvectors and is the returned value.
  auto* r = static_cast<MatrixValue*>(m->makeCopy());
  if (!r) return nullptr;
  std::vector<double> d(size_t(n), 0.0), e(size_t(n), 0.0);
  double** a = r->table();
  tridiagonalM(a, n, d.data(), e.data());
  // sigQuit is tested first so that findEVV is not started on a reduction that an interrupt may
  // have cut short.
  if (sigQuit || !findEVV(d.data(), e.data(), n, a)) {
    // The new copy has no counted reference yet; one is taken so that releaseValue has one to
    // drop.
    releaseValue(r->incRef());
    return sigQuit ? nullptr : kiv_wrer("Eigen vectors not found\n");  // the interrupt is no fault
  }
  // The values and the vector table are passed together because sorting one alone would break
  // their pairing. This has to happen before d is stored as eValues.
  sortEVV(d.data(), a, n);
  renormEVV1(d.data(), a, n, n);
  storeOut(in, "eValues", new RarrayValue(d.data(), n), "eigenvalues are stored in out folder as 'eValues'\n");
  return r;
}

Value* fTensor_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1 || m->rows() == 0 || m->cols() == 0 || !m->hasElements()) return wrarer("");
  // The result is square in the number of columns: 100 rows of 3 columns give a 3x3 matrix.
  MatrixValue* r = MatrixValue::make(m->cols(), m->cols());
  if (!r) return nullptr;
  tensorM(m->table(), r->table(), m->rows(), m->cols());
  return unlessInterrupted(r);
}

Value* fDisgeo(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  if (!m || argc > 1) return wrarer("");
  // The argument is validated before a target is obtained, so a rejected matrix is not modified.
  if (!m->hasElements() || !checkDistanceM(m->table(), m->rows(), m->cols()))
    return kiv_wrer("The matrix is't a distance\n");
  auto* r = static_cast<MatrixValue*>(inPlaceTarget(argv[0], m));
  if (!r) return nullptr;
  // This reference keeps r alive through the kernel and storeOut. The failure path gives it back
  // with release(); the success path only lowers the count, since release() could free the matrix
  // about to be returned.
  r->incRef();
  double out[4];
  if (!disgeoM(r->table(), r->rows(), out)) {
    r->release();
    return sigQuit ? nullptr : kiv_wrer("Memory allocation error in Disgeo\n");  // the interrupt is no fault
  }
  storeOut(in, "nonEuclideanError", new RarrayValue(out, 4),
           "non-euclidean error is stored in out folder as 'nonEuclideanError'\n");
  --r->refcount;  // handed back to the call step, which adds its own reference
  return r;
}

// Null items take no part in the spread.
Value* fRmsd_I(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  if (!v || v->type != 'I' || argc > 1) return wrarer("");
  std::vector<int> kept;
  int n = 0;
  // n is the number of items that are not null, and it replaces the array's own count from here
  // on.
  int const* items = static_cast<IarrayValue*>(v)->presentItems(kept, n);
  if (n == 0) return emptyArrayError("Rmsd");
  // One value has no spread, so the answer is 0 without calling the kernel.
  if (n < 2) return newReal(in, 0.0);
  // Summing in double avoids int overflow: two items of 2000000000 already exceed a 32-bit int.
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += items[k];
  return newReal(in, kivRmsdM(n, items, sum / n, 1));
}

Value* fRmsd_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  if (!a || argc > 2) return wrarer("");
  if (argc == 1) {
    std::vector<double> kept;
    int n = 0;
    double const* items = a->presentItems(kept, n);
    if (n == 0) return emptyArrayError("Rmsd");
    if (n < 2) return newReal(in, 0.0);
    return newReal(in, kivRmsd(n, items, true, 1));  // about the mean less a shift, as Norm "rmsd"
  }
  RarrayValue* w = realArray(argc, argv, 1, in);
  if (!w) return wrarer("");
  if (a->count() == 0) return emptyArrayError("Rmsd");
  if (w->count() != a->count())
    return kiv_wrer("Different number of elements in array and its weights array: %d vs %d\n", a->count(),
                    w->count());
  // Values and weights are filtered together, so x[k] and y[k] still belong to each other. The
  // counts were compared before this, as the pairing needs equal lengths.
  PresentPairs p(a, w, nullptr);
  int n = p.n;
  if (n == 0) return emptyArrayError("Rmsd");
  if (n < 2) return newReal(in, 0.0);
  // About the weighted mean, the items taken less the first (see kivRmsd).
  double shift = p.x[0], W = 0, s = 0;
  // The shift cancels in the deviations because the mean is shifted as well. Items 1 and 3 with
  // weights 1 and 3 give shift 1, W = 4, s = 6 and mean 1.5; then d = 2.25 + 0.75 = 3 and the
  // result is sqrt(0.75), about 0.866. The divisor is the total weight, not n - 1.
  for (int k = 0; k < n; ++k) {
    W += p.y[k];
    s += p.y[k] * (p.x[k] - shift);
  }
  // Weights of opposite sign can cancel to zero as well, and W is a divisor twice below.
  if (W == 0) return kiv_wrer("zero total weight\n");
  double mean = s / W, d = 0;
  for (int k = 0; k < n; ++k) {
    double e = (p.x[k] - shift) - mean;
    d += p.y[k] * e * e;
  }
  return newReal(in, std::sqrt(d / W));
}

namespace {

// The sample deviation of all elements of a table of rows, about their
// mean, taken less the first element (see kivRmsd).
double deviationOfAll(double** t, int rows, int cols) {
  // Needs at least two elements, since t[0][0] is read and n - 1 is a divisor; fRmsd_M checks this
  // before calling. n is formed in double so that rows * cols cannot overflow an int. Elements 1,
  // 2, 3, 4 give shift 1, mean 1.5 and s = 5, so the result is sqrt(5/3), about 1.291.
  double shift = t[0][0], n = double(rows) * cols, sum = 0, s = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) sum += t[i][j] - shift;
  double mean = sum / n;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double e = (t[i][j] - shift) - mean;
      s += e * e;
    }
  return std::sqrt(s / (n - 1));
}

}  // namespace

Value* fRmsd_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  Value* word = givenArg(argc, argv, 1, in);
  if (!m || argc > 2 || (word && word->type != 'w')) return wrarer("");
  int w = wordId(word, W_ROW), rows = m->rows(), cols = m->cols();
  if (!m->hasElements() || rows == 0 || cols == 0) return kiv_wrer("wrong dimension matrix in Rmsd() function\n");
  double** t = m->table();
  if (w == W_ALL) {
    // The product is taken in 64 bits because two int dimensions can overflow an int.
    int64_t n = int64_t(rows) * cols;
    if (n < 2) return newReal(in, 0.0);
    return newReal(in, deviationOfAll(t, rows, cols));
  }
  if (w == W_ROW) {
    // Each deviation runs along a row, so it needs two columns; the column mode below needs two
    // rows for the same reason. A 2x3 matrix gives 2 values by row and 3 by column.
    if (cols < 2) return kiv_wrer("wrong dimension matrix in Rmsd() function\n");
    std::vector<double> out(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) out[size_t(i)] = kivRmsd(cols, t[i], false, 1);
    return new RarrayValue(out.data(), rows);
  }
  if (w == W_COLUMN) {
    if (rows < 2) return kiv_wrer("wrong dimension matrix in Rmsd() function\n");
    std::vector<double> out(static_cast<size_t>(cols)), column(static_cast<size_t>(rows));
    for (int j = 0; j < cols; ++j) {
      // A column is not contiguous in a table of rows, so it is gathered into a buffer, reused for
      // each column, before the kernel reads it.
      for (int i = 0; i < rows; ++i) column[size_t(i)] = t[i][j];
      out[size_t(j)] = kivRmsd(rows, column.data(), false, 1);
    }
    return new RarrayValue(out.data(), cols);
  }
  return wrarer("");
}

Value* fScore_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* b = realArray(argc, argv, 1, in);
  if (!a || !b || argc > 2) return wrarer("");
  std::vector<double> keptA, keptB;  // null items are left out
  int na = 0, nb = 0;
  // Nulls are dropped from each array separately, not in pairs as in fAngle_RR, because the two
  // samples need not have equal lengths.
  double const* x = a->presentItems(keptA, na);
  double const* y = b->presentItems(keptB, nb);
  if (na == 0 || nb == 0) return new NULLValue('r');  // nothing to score, as Corr of nothing
  return newReal(in, scoreArrays(x, y, na, nb));
}

Value* fJoin_M(int argc, Value** argv, Interpreter* in) {
  MatrixValue* m = matrixArg(argc, argv, 0, in);
  Value* word = givenArg(argc, argv, 1, in);
  if (!m || argc > 2 || (word && word->type != 'w')) return wrarer("");
  int w = wordId(word, W_ROW), rows = m->rows(), cols = m->cols();
  double** t = m->table();
  std::vector<double> out;
  // For rows (1,2) and (3,4), the row order gives 1 2 3 4 and the column order 1 3 2 4. The tests
  // of t in the loops turn a matrix without a table into an empty array.
  if (w == W_ROW || w == W_COLUMN) {
    out.reserve(size_t(int64_t(rows) * cols));
    if (w == W_ROW) {
      for (int i = 0; i < rows && t; ++i)
        for (int j = 0; j < cols; ++j) out.push_back(t[i][j]);
    } else {
      for (int j = 0; j < cols && t; ++j)
        for (int i = 0; i < rows; ++i) out.push_back(t[i][j]);
    }
  } else if (w == W_DISTANCE) {
    if (rows != cols) return kiv_wrer("distance matrix should be square");
    // Takes the upper triangle without the diagonal, row by row, giving n(n - 1)/2 values: 6 for a
    // 4x4 matrix. The lower triangle is not read, so symmetry is not checked.
    for (int i = 0; i < rows && t; ++i)
      for (int j = i + 1; j < cols; ++j) out.push_back(t[i][j]);
  } else {
    return wrarer("");
  }
  return new RarrayValue(out.data(), int(out.size()));
}

Value* fJoin_Y(int argc, Value** argv, Interpreter* in) {
  // Several arguments are no array of arrays: two columns of values (64-bit
  // integers, dates) join their tables.
  if (argc > 1) return fJoin(argc, argv, in);
  Value* v = givenArg(argc, argv, 0, in);
  if (!v || v->type != 'Y') return wrarer("");
  auto* list = static_cast<CollectionValue*>(v);
  int n = list->size(0, -1);
  if (n == 0) return wrarer("");
  // Items are numbered from 1, which is why the loop below runs from 2 to n inclusive. The value
  // is obtained through held, so held is released only after the value has been copied or
  // appended.
  Value* held = list->at(1, in);
  Value* first = held ? held->getValue(in) : nullptr;
  // A first item that is not an array gives a null value and no error, whereas a later item of
  // another type stops the join with a message.
  if (!first || !first->isArray()) {
    releaseValue(held);
    return new NULLValue();
  }
  // Always a copy: the collection's first item must not change.
  Value* result = first->makeCopy();
  releaseValue(held);
  if (!result) return nullptr;
  // Holds the result while items are appended, so that the failure path can dispose of it with
  // release().
  result->incRef();
  for (int k = 2; k <= n; ++k) {
    held = list->at(k, in);
    Value* item = held ? held->getValue(in) : nullptr;
    bool same = item && item->type == result->type;
    // The type is compared first, so appendAssign only sees an item of the result's own type.
    // Keeping same separate lets the error below tell a type mismatch from a failed append.
    bool appended = same && result->appendAssign(item, false, in);
    releaseValue(held);
    if (!appended) {
      result->release();
      return same ? wrarer("") : kiv_wrer("type mismatch");
    }
  }
  // Lowers the count without freeing, as at the end of fDisgeo, so the caller receives a live
  // value.
  --result->refcount;
  return result;
}
