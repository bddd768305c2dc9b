/*
 * Small numeric helpers: integer bit and division routines, an inverse of erfc, a rank comparison
 * of two arrays and a clamp for outlying values. They share no mutable state here. The comparison
 * picks between a direct pair loop and a sorted merge by problem size, and both give the same
 * score. The clamp derives its limits from two quantiles taken on a scratch copy.
 */
#include "arrays/kivmath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "foundation/kivio.h"

int dba1ix(void const* a, void const* b) {
  double d = *static_cast<double const*>(a) - *static_cast<double const*>(b);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Index of the highest set bit, so 9 gives 3; zero and negative input give -1.
int iMaxbit(int n) {
  int bits = -1;
  for (unsigned int v = n >= 1 ? unsigned(n) : 0u; v; v >>= 1) ++bits;
  return bits;
}

// Truncates toward zero (-7 by 2 gives -3, rem -1), and num == result * den + rem holds even for a
// zero den.
int iDivide(int num, int den, int& rem) {
  if (den == 0) {
    rem = num;
    return 0;
  }
  if (den == -1) {  // INT_MIN / -1 does not fit
    rem = 0;
    return num == INT_MIN ? INT_MIN : -num;
  }
  rem = num % den;
  return num / den;
}

namespace {

const double TINY = 2.2250738585072014e-300;

// A NaN fails both tests and adds 0, yet still counts in the divisor.
double pairScore(double const* a, double const* b, int na, int nb) {
  long long sum = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) sum += (a[i] > b[j]) - (a[i] < b[j]);
  return double(sum) / (double(na) * double(nb));
}

// The same number from sorted copies in one merge pass: for each value x
// of b, (values of a above x) - (values of a below x). NaN values compare
// with nothing and are left out before sorting.
double sortedScore(double const* a, double const* b, int na, int nb) {
  std::vector<double> sa, sb;
  sa.reserve(size_t(na));
  sb.reserve(size_t(nb));
  for (int i = 0; i < na; ++i)
    if (a[i] == a[i]) sa.push_back(a[i]);
  for (int j = 0; j < nb; ++j)
    if (b[j] == b[j]) sb.push_back(b[j]);
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  long long n = (long long)sa.size(), sum = 0;
  size_t below = 0, notAbove = 0;
  for (double x : sb) {
    while (below < sa.size() && sa[below] < x) ++below;
    if (notAbove < below) notAbove = below;
    while (notAbove < sa.size() && sa[notAbove] <= x) ++notAbove;
    // With a = {1,2,2,5,7} and x = 2, below is 1 and notAbove is 3, adding (5 - 3) - 1 = 1.
    sum += (n - (long long)notAbove) - (long long)below;
  }
  return double(sum) / (double(na) * double(nb));
}

}  // namespace

double ivErfc(double x) {
  if (x == 1) return 0.0;
  // erfc(-y) = 2 - erfc(y), so only the half below 1 is solved and the sign is restored at the
  // end.
  double t = x < 1 ? x : 2 - x;
  if (t < TINY) return x < 1 ? 1000.0 : -1000.0;
  double L = log(t);
  // The starting guess is the positive root of 0.86y² + y + L = 0.
  double y = (sqrt(1 - 3.44 * L) - 1) / 1.72;
  bool trace = mathTraceOn();
  for (int step = 0; step < 10; ++step) {
    double o = erfc(y);
    if (trace) wrou(" inverseErfc> niter=%d : %.12g %.12g %.12g\n", step, y, o, t);
    if (o < TINY || t > 1000000.0 * fabs(o - t)) break;
    double lo = log(o);
    // The correction vanishes once lo equals L; adding lo inside exp keeps the large y * y from
    // overflowing alone.
    y = y + 1.77245385090552 * exp(y * y + lo) * (lo + sqrt(lo * L));
  }
  return x < 1 ? y : -y;
}

double scoreArrays(double const* a, double const* b, int na, int nb) {
  if (na <= 0 || nb <= 0) return std::numeric_limits<double>::quiet_NaN();
  // The product is widened first because na * nb can exceed int.
  if ((long long)na * nb <= SCORE_PAIR_LIMIT) return pairScore(a, b, na, nb);
  try {
    return sortedScore(a, b, na, nb);
  } catch (std::bad_alloc&) {
    return pairScore(a, b, na, nb);
  }
}

// A supplied work needs n elements and must not alias values, which is reread after work is
// reordered.
int trimSmart(int n, double const* values, double* work, double q, double f, int logScale, double* lowOut,
              double* highOut) {
  if (n <= 3) return 0;
  std::vector<double> own;
  if (!work) {
    own.assign(values, values + n);
    work = own.data();
  }
  // For n = 10 and q = 0.05, e becomes 1 and q 0.125, giving ranks 1 and 8.
  int e = int(n * q);
  if (e < 2) {
    e = 1;
    q = 1.0 / (n - 2);
  }
  // Ranks that cross (half of an even count clipped at each end) would put
  // the lower limit above the upper one: the two middle values serve.
  int low = e, high = n - 1 - e;
  if (low > high) {
    low = (n - 1) / 2;
    high = n / 2;
  }
  QuantileGeneral<double, double>(work, 0, n - 1, low);
  double lo = work[low];
  QuantileGeneral<double, double>(work, 0, n - 1, high);
  double hi = work[high];
  double F = q + f;
  double L = lo - F * (hi - lo);
  double H = hi + F * (hi - L);
  double range = H - L;
  if (range <= 0) range += 1.17549435e-32;
  int count = 0;
  for (int k = 0; k < n; ++k) {
    double x = values[k];
    if (x > H) {
      // The log term is 0 at the limit, so outliers are compressed without a jump and keep their
      // order.
      work[k] = logScale ? H + log((x - H) / range + 1) : H;
      ++count;
    } else if (x < L) {
      work[k] = logScale ? L - log((L - x) / range + 1) : L;
      ++count;
    } else {
      work[k] = x;
    }
  }
  if (lowOut) *lowOut = L;
  if (highOut) *highOut = H;
  return count;
}
