/*
 * Numerical work on raw arrays of doubles: eigenvectors of a symmetric matrix, principal axes from
 * a table of distances, the screw axis of a rigid motion, and the bond, angle and torsion of four
 * points. disgeoM shows the eigen path: centre, tridiagonalM, findEVV, sortEVV, renormEVV, each
 * overwriting the matrix the next one reads, so the order is fixed. A raised sigQuit ends the long
 * loops early; tridiagonalM returns nothing, so its caller must test the flag itself. Routines
 * that can fail return 1 on success and 0 otherwise.
 */
#include "arrays/matrixmisc.h"

#include <cmath>
#include <vector>

#include "arrays/kivmatrix.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"

namespace {

const double DEGREES = 57.29577951308232;

double dot3(double const* u, double const* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

void cross3(double const* u, double const* v, double* out) {
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

double length3(double const* u) { return sqrt(dot3(u, u)); }

// A failure after its message.
int reported(Value*) { return 0; }

// The axis and angle (degrees) of a rotation whose trace gives the cosine
// x < 1; r(i, j) reads the rotation.
template <class R>
void rotationAxis(R r, double x, double* axis, double* angle) {
  // Rounding can push the cosine just below -1, where acos would give NaN, so it is clamped to a
  // half turn.
  if (x < -1) {
    *angle = acos(-1.0) * DEGREES;
    x = -1;
  } else {
    *angle = acos(x) * DEGREES;
    // The antisymmetric part of a rotation is the axis times the sine. The sine fades towards 180
    // degrees and the division would magnify rounding, so this branch stops at -0.99.
    if (x > -0.99) {
      double s = sqrt(1 - x * x);
      axis[0] = (r(2, 1) - r(1, 2)) * 0.5 / s;
      axis[1] = (r(0, 2) - r(2, 0)) * 0.5 / s;
      axis[2] = (r(1, 0) - r(0, 1)) * 0.5 / s;
      return;
    }
  }
  // Near 180 degrees: from the largest diagonal element.
  int l = 0;
  if (r(1, 1) > r(l, l)) l = 1;
  if (r(2, 2) > r(l, l)) l = 2;
  // A diagonal element equals x + (1 - x) * axis[l]^2. For diag(-1, -1, 1), x is -1, l is 2 and
  // axis[2] = sqrt(2 / 2) = 1. Taking the largest element keeps the later division by axis[l] away
  // from zero.
  axis[l] = sqrt((r(l, l) - x) / (1 - x));
  int j = (l + 1) % 3, k = (l + 2) % 3;
  // The root loses the sign; the small antisymmetric part that remains still tells it.
  if (r(j, k) > r(k, j)) axis[l] = -axis[l];
  for (int o = 0; o < 3; ++o)
    if (o != l) axis[o] = (r(l, o) + r(o, l)) * 0.5 / ((1 - x) * axis[l]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Symmetric eigen decomposition

int checkSymmetrkiV(double** a, int rows, int cols) {
  // Symmetry is tested exactly, without a tolerance, and the negated comparison also turns away
  // NaN.
  if (rows != cols) return reported(kiv_wrer("non-square matrix\n"));
  if (rows < 2) return reported(kiv_wrer("matrix size too small\n"));
  for (int i = 1; i < rows; ++i)
    for (int j = 0; j < i; ++j)
      if (!(a[i][j] == a[j][i])) {
        wrin("the matrix specified does not look symmetric.\n");
        wrin("Call non symmetric method...\n");
        return 0;
      }
  return 1;
}

// Householder reduction: on return d holds the diagonal, e[1..n-1] the subdiagonal with e[0] = 0,
// and a the orthogonal transform that findEVV needs as its z. The input matrix is lost.
void tridiagonalM(double** a, int n, double* d, double* e) {
  // A row costs at most n^2 products: the interrupt is heard between rows.
  for (int i = n - 1; i >= 1 && !sigQuit; --i) {
    int l = i - 1;
    double h = 0.0, scale = 0.0;
    if (l > 0) {
      for (int k = 0; k <= l; ++k) scale += fabs(a[i][k]);
      // A row that is already zero left of the diagonal needs no reflection; h stays 0, which
      // tells the second pass to skip it.
      if (scale == 0.0) {
        e[i] = a[i][l];
      } else {
        for (int k = 0; k <= l; ++k) {
          a[i][k] /= scale;
          h += a[i][k] * a[i][k];
        }
        double f = a[i][l];
        // g takes the sign opposite to f, so h -= f * g adds and cannot cancel. For a row (3, 4):
        // scale 7, h = 25/49, f = 4/7, g = -5/7, giving e[i] = -5 and h = 45/49.
        double g = f >= 0 ? -sqrt(h) : sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        a[i][l] = f - g;
        f = 0.0;
        for (int j = 0; j <= l; ++j) {
          // The column above the diagonal stores the reflection vector divided by h for the second
          // pass. The sums below therefore read only the lower triangle of the part still to be
          // reduced.
          a[j][i] = a[i][j] / h;
          g = 0.0;
          for (int k = 0; k <= j; ++k) g += a[j][k] * a[i][k];
          for (int k = j + 1; k <= l; ++k) g += a[k][j] * a[i][k];
          e[j] = g / h;
          f += e[j] * a[i][j];
        }
        double hh = f / (h + h);
        for (int j = 0; j <= l; ++j) {
          f = a[i][j];
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; ++k) a[j][k] -= (f * e[k] + g * a[i][k]);
        }
      }
    } else {
      e[i] = a[i][l];
    }
    // Until the second pass, d[i] is a marker: nonzero means row i holds a reflection to be
    // multiplied in.
    d[i] = h;
  }
  if (n > 0) d[0] = 0.0, e[0] = 0.0;
  for (int i = 0; i < n && !sigQuit; ++i) {
    int l = i - 1;
    if (d[i] != 0.0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0.0;
        for (int k = 0; k <= l; ++k) g += a[i][k] * a[k][j];
        for (int k = 0; k <= l; ++k) a[k][j] -= g * a[k][i];
      }
    }
    d[i] = a[i][i];
    a[i][i] = 1.0;
    for (int j = 0; j <= l; ++j) a[j][i] = a[i][j] = 0.0;
  }
}

// QL iteration with implicit shifts: d becomes the eigenvalues, unsorted, and column k of z the
// eigenvector of d[k]. e is destroyed. On a 0 return d and z are only partly transformed.
int findEVV(double* d, double* e, int n, double** z) {
  // After the shift e[i] couples d[i] and d[i + 1].
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  if (n > 0) e[n - 1] = 0.0;
  for (int l = 0; l < n; ++l) {
    int iter = 0;
    int m;
    do {
      for (m = l; m < n - 1; ++m) {
        double dd = fabs(d[m]) + fabs(d[m + 1]);
        // An off-diagonal element counts as zero once adding it no longer changes the sum of its
        // neighbours; the matrix splits there.
        if (fabs(e[m]) + dd == dd) break;
      }
      if (m == l) break;
      // An iteration costs at most n^2 products.
      if (++iter > EVV_MAX_ITERATIONS || sigQuit) return 0;
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = sqrt(g * g + 1.0);
      // The shift is the eigenvalue of the leading 2 x 2 block nearer d[l]; for d = (2, 2), e = 1
      // it is 2 - 1 = 1. Adding r with the sign of g keeps the denominator from cancelling.
      g = d[m] - d[l] + e[l] / (g + (g >= 0 ? fabs(r) : -fabs(r)));
      double s = 1.0, c = 1.0, p = 0.0;
      for (int i = m - 1; i >= l; --i) {
        double f = s * e[i];
        double b = c * e[i];
        // Dividing by the larger of f and g keeps the ratio within 1, so its square cannot
        // overflow.
        if (fabs(f) >= fabs(g)) {
          c = g / f;
          r = sqrt(c * c + 1.0);
          e[i + 1] = f * r;
          s = 1.0 / r;
          c *= s;
        } else {
          s = f / g;
          r = sqrt(s * s + 1.0);
          e[i + 1] = g * r;
          c = 1.0 / r;
          s *= c;
        }
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        for (int k = 0; k < n; ++k) {
          f = z[k][i + 1];
          z[k][i + 1] = s * z[k][i] + c * f;
          z[k][i] = c * z[k][i] - s * f;
        }
      }
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    } while (m != l);
  }
  return 1;
}

// Selection sort into decreasing eigenvalues; columns of z move with their values, so the pairing
// holds.
void sortEVV(double* d, double** z, int n) {
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    double p = d[i];
    for (int j = i + 1; j < n; ++j)
      if (d[j] >= p) p = d[k = j];
    if (k != i) {
      d[k] = d[i];
      d[i] = p;
      for (int j = 0; j < n; ++j) {
        double t = z[j][i];
        z[j][i] = z[j][k];
        z[j][k] = t;
      }
    }
  }
}

void renormEVV1(double*, double** z, int n, int m) {
  for (int j = 0; j < m; ++j) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += z[i][j] * z[i][j];
    double norm = sqrt(sum);
    for (int i = 0; i < n; ++i) z[i][j] /= norm;
  }
}

void renormEVV(double* d, double** z, int n, int m) {
  renormEVV1(d, z, n, m);
  for (int j = 0; j < m; ++j) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += z[i][j];
    // The sign of an eigenvector is arbitrary; this picks the one with a positive sum. (-0.8, 0.6)
    // sums to -0.2 and becomes (0.8, -0.6).
    if (!(sum > 0))
      for (int i = 0; i < n; ++i) z[i][j] = -z[i][j];
  }
}

// ---------------------------------------------------------------------------
// Distance geometry

int checkDistanceM(double** a, int rows, int cols) {
  if (rows != cols) return reported(kiv_wrer("Non-square distance matrix\n"));
  if (rows < 3) return reported(kiv_wrer("Matrix size too small\n"));
  for (int k = 0; k < rows; ++k) {
    if (!(a[k][k] == 0.0)) return reported(kiv_wrer("Non-zero diagonal elements in the distance matrix\n"));
    for (int j = 0; j < k; ++j)
      if (!(a[k][j] == a[j][k]))
        return reported(kiv_wrer("The matrix specified does not look like a distance matrix\n"));
  }
  return 1;
}

// Turns distances into scalar products of the points about their centroid. Two points 2 apart give
// -2 off the diagonal, row means and centre -1, then 1 on the diagonal and -1 off it: the products
// of coordinates 1 and -1.
void initDistanceM(double** a, double* rowMean, double* diag, int n) {
  if (n <= 0) return;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < k; ++j) a[k][j] = a[j][k] = -0.5 * a[k][j] * a[k][j];
    a[k][k] = 0.0;
  }
  double total = 0.0;
  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += a[k][j];
    rowMean[k] = sum / n;
    total += sum;
  }
  double centre = total / (double(n) * n);
  // Symmetry lets the row means serve as column means too; they must be complete before any
  // element changes here.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) a[k][j] = a[k][j] - rowMean[k] - rowMean[j] + centre;
  for (int k = 0; k < n; ++k) diag[k] = a[k][k];
}

// Needs n of at least 3 and room for four values in out. The matrix a is overwritten.
int disgeoM(double** a, int n, double* out) {
  std::vector<double> d, e;
  try {
    d.resize(size_t(n));
    e.resize(size_t(n));
  } catch (std::bad_alloc&) {
    return 0;
  }
  // d and e serve here as scratch for the diagonal and row means; tridiagonalM then overwrites
  // both.
  initDistanceM(a, e.data(), d.data(), n);
  tridiagonalM(a, n, d.data(), e.data());
  // A half-transformed matrix is no result.
  if (sigQuit || !findEVV(d.data(), e.data(), n, a)) return 0;
  sortEVV(d.data(), a, n);
  renormEVV(d.data(), a, n, n);
  // The last column gives way to the eigenvalues; the columns before it keep their unit
  // eigenvectors.
  for (int k = 0; k < n; ++k) a[k][n - 1] = d[k];
  double total = 0.0, negative = 0.0;
  for (int k = 0; k < n - 1; ++k) {
    total += fabs(d[k]);
    if (d[k] < 0) negative += fabs(d[k]);
  }
  out[0] = 100 * negative / total;
  // Shares in percent: eigenvalues 6, 3, 1, 0 give an error of 0 and axes of 60, 30 and 10.
  for (int k = 0; k < 3; ++k) out[k + 1] = 100 * d[k] / total;
  wrin("Non-Euclidean error %6.2f%s; 1st axis: %6.2f%s, 2nd axis: %6.2f%s, 3rd axis: %6.2f%s\n", out[0], "%",
       out[1], "%", out[2], "%", out[3], "%");
  return 1;
}

// ---------------------------------------------------------------------------
// Axes and internal coordinates

void axisM(double** m, double* axis, double* point, double* angle) {
  long double det = 0;
  detM(m, 3, &det);
  // A determinant off 1 only warns; the calculation goes on.
  if (fabs(double(det) - 1) > 0.001) wrou(" Warning> rotaion(?) matrix determinant is %f\n", double(det));
  point[0] = point[1] = point[2] = 0.0;
  // The trace of a rotation is 1 + 2 cos(angle), so x is the cosine.
  double x = (m[0][0] + m[1][1] + m[2][2]) * 0.5 - 0.5;
  if (x >= 1) {
    axis[0] = axis[1] = 0.0;
    axis[2] = 1.0;
    *angle = 0.0;
    return;
  }
  rotationAxis([m](int i, int j) { return m[i][j]; }, x, axis, angle);
}

// t is a 3 x 4 matrix by rows, with the translation in its fourth column.
int axisV(double const* t, double* axis, double* point, double* angle, double* rise) {
  auto R = [t](int i, int j) { return t[4 * i + j]; };
  double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) - R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
               R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
  if (fabs(det - 1) > 0.001) wrou(" Warning> rotation(?) matrix determinant is %f\n", det);
  double v[3] = {t[3], t[7], t[11]};
  double x = (R(0, 0) + R(1, 1) + R(2, 2)) * 0.5 - 0.5;
  if (x >= 0.999999) {
    double len = length3(v);
    *rise = len;
    // Without rotation the axis follows the translation, or z when that is zero too.
    for (int k = 0; k < 3; ++k) axis[k] = len == 0 ? (k == 2 ? 1.0 : 0.0) : v[k] / len;
    wrin("out.hRise=shift=%f A, out.rAngle=angle=%f deg [pure translation]\n", *rise, *angle);
    return 1;
  }
  rotationAxis(R, x, axis, angle);
  double* a = axis;
  // S times a vector is that vector crossed with the axis. A point p lies on the screw axis when
  // its displacement (R - I)p + v is parallel to the axis, so X applied to (p, 1) must be zero.
  double S[3][3] = {{0, a[2], -a[1]}, {-a[2], 0, a[0]}, {a[1], -a[0], 0}};
  double D[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) D[i][j] = t[4 * i + j] - (i == j ? 1.0 : 0.0);
  double X[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) X[i][j] = S[i][0] * D[0][j] + S[i][1] * D[1][j] + S[i][2] * D[2][j];
  point[0] = point[1] = point[2] = 0.0;
  if (X[0][3] * X[0][3] + X[1][3] * X[1][3] + X[2][3] * X[2][3] == 0) {
    wrin("out.hRise=shift=%f A, out.rAngle=angle=%f deg [pure rotation]\n", *rise, *angle);
    return 1;
  }
  // The largest 2 x 2 minor of X places the point.
  int bw = 0, by = 0;
  double best = 0;
  bool first = true;
  for (int w = 0; w < 3; ++w)
    for (int y = 0; y < 3; ++y) {
      int j1 = (w + 1) % 3, j2 = (w + 2) % 3, y1 = (y + 1) % 3;
      double U = X[y][j1] * X[y1][j2] - X[y][j2] * X[y1][j1];
      if (first || fabs(U) > fabs(best)) {
        best = U;
        bw = w;
        by = y;
        first = false;
      }
    }
  if (best == 0) return 0;
  int j1 = (bw + 1) % 3, j2 = (bw + 2) % 3, y1 = (by + 1) % 3;
  double p[3];
  // The equations fix p only up to a slide along the axis, so one coordinate is set to 0 and
  // Cramer's rule gives the others. A quarter turn about z with translation (1, 0, 3) yields (0.5,
  // 0.5, 0) and a rise of 3.
  p[bw] = 0.0;
  p[j1] = (X[by][j2] * X[y1][3] - X[by][3] * X[y1][j2]) / best;
  p[j2] = (X[by][3] * X[y1][j1] - X[by][j1] * X[y1][3]) / best;
  double along = dot3(p, a);
  // Removing the part along the axis leaves the axis point nearest the origin.
  for (int k = 0; k < 3; ++k) point[k] = p[k] - along * a[k];
  double moved[3];
  for (int i = 0; i < 3; ++i)
    moved[i] = D[i][0] * point[0] + D[i][1] * point[1] + D[i][2] * point[2] + v[i];
  double h = dot3(a, moved);
  // Reversing both axis and angle describes the same motion, so the rise can be kept non-negative;
  // the angle may then be negative.
  if (h < 0) {
    *angle = -*angle;
    for (int k = 0; k < 3; ++k) a[k] = -a[k];
    h = -h;
  }
  *rise = h;
  wrin("out.hRise=hel_rise=%f A, out.rAngle=rot_angle=%f deg, out.pAxis=axis_point\n", h, *angle);
  return 1;
}

// Bond c-d, angle b-c-d and torsion a-b-c-d, with angles in radians, unlike the degrees of axisM
// and axisV. Outputs computed before a failure stay written.
int kiv_xyztoad(double const* a, double const* b, double const* c, double const* d, double* bond, double* angle,
                double* torsion) {
  double u[3], w[3], ab[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = d[k] - c[k];
    w[k] = b[k] - c[k];
    ab[k] = a[k] - b[k];
  }
  double lu = length3(u), lw = length3(w);
  *bond = lu;
  if (lu * lw <= 0) return reported(kiv_wrer("zero bond length in kiv_xyztoad\n"));
  double q = dot3(u, w) / (lu * lw);
  *angle = q <= -1 ? M_PI : (q >= 1 ? 0.0 : acos(q));
  double f[3], g[3];
  cross3(u, w, f);
  cross3(ab, w, g);
  double lf = length3(f), lg = length3(g);
  // The torsion is undefined when three successive points lie on a line, since a plane normal then
  // vanishes.
  if (lf * lg <= 0) return reported(kiv_wrer("singularity in kiv_xyztoad\n"));
  double q2 = dot3(f, g) / (lf * lg);
  *torsion = q2 <= -1 ? M_PI : (q2 >= 1 ? 0.0 : acos(q2));
  // acos gives only the size; the side of the a-b-c plane on which d lies gives the sign. With a =
  // (1,0,0), b = (0,0,0), c = (0,0,1), d = (0,1,1) the product is 1 and the torsion stays +pi/2.
  if (dot3(u, g) < 0) *torsion = -*torsion;
  return 1;
}
