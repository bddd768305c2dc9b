// The numeric kernels shared by the statistics, geometry, search and random
// built-ins: norms, mean, spread, correlation, nearest item and the upper
// bound of a sorted array. They work on plain item arrays (32-bit integers
// or doubles) with a count and a stride, and keep no state. Integer sums
// wrap in 32 bits, computed unsigned.
#ifndef KIV_BUILTINS_KDFU_KERNELS_H
#define KIV_BUILTINS_KDFU_KERNELS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arrays/kivmath.h"

namespace KivNorm {

// Kinds of norm; NONE for an unknown name (normTypeByName).
enum Type { NO_NORM = 0, RANGE_NORM = 1, RMSD_NORM = 2, L1_NORM = 3, L2_NORM = 4, LINF_NORM = 5 };

template <class T>
T Min(int n, T const* v, int stride = 1) {
  if (n <= 0) return T(0);
  T best = v[0];
  for (int k = 1; k < n; ++k)
    if (v[k * stride] < best) best = v[k * stride];
  return best;
}

template <class T>
T Max(int n, T const* v, int stride = 1) {
  if (n <= 0) return T(0);
  T best = v[0];
  for (int k = 1; k < n; ++k)
    if (v[k * stride] > best) best = v[k * stride];
  return best;
}

// The norms are reals: integer items are taken as reals, so that no sum or
// difference wraps.
template <class T>
double Range(int n, T const* v, int stride = 1) {
  if (n <= 1) return 0.0;
  return double(Max(n, v, stride)) - double(Min(n, v, stride));
}

template <class T>
double L1(int n, T const* v, int stride = 1) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += std::fabs(double(v[k * stride]));
  return sum;
}

template <class T>
double Linf(int n, T const* v, int stride = 1) {
  double best = 0.0;
  for (int k = 0; k < n; ++k) best = std::max(best, std::fabs(double(v[k * stride])));
  return best;
}

template <class T>
double SqrL2(int n, T const* v, int stride = 1) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += double(v[k * stride]) * double(v[k * stride]);
  return sum;
}

}  // namespace KivNorm

// Mean of n items less `shift`: scaled adds each difference times 1/n (0
// items give 0); plain divides the sum (0 items give NaN).
template <class T>
double kivShiftedMean(int n, T const* v, double shift, bool scaled, int stride = 1) {
  if (scaled) {
    if (n <= 0) return 0.0;
    double f = 1.0 / n, sum = 0.0;
    for (int k = 0; k < n; ++k) sum += f * (double(v[k * stride]) - shift);
    return sum;
  }
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += double(v[k * stride]) - shift;
  return sum / n;
}

template <class T>
double kivMean(int n, T const* v, bool scaled, int stride = 1) {
  return kivShiftedMean(n, v, 0.0, scaled, stride);
}

// The shift that spreads are taken with: the first item. Differences of
// neighbouring values are exact, so that sums about the mean of the
// differences do not cancel whatever common offset the items share, and a
// constant array has no spread at all.
template <class T>
double kivShift(int n, T const* v) {
  return n > 0 ? double(v[0]) : 0.0;
}

// Spread about mean + shift, √(Σ((item - shift) - mean)² / (n - ddof)), in
// two passes; fewer than 2 items give 0.
template <class T>
double kivSpread(int n, T const* v, double shift, double mean, int ddof, int stride = 1) {
  if (n < 2) return 0.0;
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    double e = (double(v[k * stride]) - shift) - mean;
    s += e * e;
  }
  return std::sqrt(s / double(n - ddof));
}

// Spread about a given mean.
template <class T>
double kivRmsdM(int n, T const* v, double mean, int ddof, int stride = 1) {
  return kivSpread(n, v, 0.0, mean, ddof, stride);
}

// Spread about the items' own mean (summed as kivMean with `scaled`).
template <class T>
double kivRmsd(int n, T const* v, bool scaled, int ddof, int stride = 1) {
  if (n < 2) return 0.0;
  double shift = kivShift(n, v);
  return kivSpread(n, v, shift, kivShiftedMean(n, v, shift, scaled, stride), ddof, stride);
}

namespace KivNorm {

template <class T>
double norm(int n, T const* v, int type, bool scaled, int stride = 1) {
  switch (type) {
    case RANGE_NORM: return Range(n, v, stride);
    case RMSD_NORM: return n == 0 ? 0.0 : kivRmsd(n, v, scaled, 1, stride);
    case L1_NORM: return L1(n, v, stride);
    case L2_NORM: return std::sqrt(SqrL2(n, v, stride));
    case LINF_NORM: return Linf(n, v, stride);
    default: return 0.0;
  }
}

// out = in / norm (factor 1 for a norm below 1e-10); gives the norm.
template <class T>
double normalize(int n, T const* in, double* out, int type, bool scaled, int strideIn = 1, int strideOut = 1) {
  double f = norm(n, in, type, scaled, strideIn);
  double factor = std::fabs(f) < 1e-10 ? 1.0 : 1.0 / f;
  for (int k = 0; k < n; ++k) out[k * strideOut] = factor * double(in[k * strideIn]);
  return f;
}

// normalize, then shifts the output so that its centre (midpoint for RANGE,
// mean for RMSD) is center; false for other types (output only scaled).
bool normalizeCentral(int n, double const* in, double* out, int type, double center, bool scaled,
                      int strideIn = 1, int strideOut = 1);

}  // namespace KivNorm

// Pearson correlation of n pairs; 1 for n = 0, -infinity for a degenerate
// pair (a constant array). The covariance into covarianceOut when given.
double kivCorr(int n, double const* x, double const* y, bool scaled, double* covarianceOut = nullptr);

// 0-based index of the first item nearest to target, -1 for n <= 0; the
// distance into distanceOut (+infinity without items). An item at no
// distance (not-a-number) is never nearest, so a not-a-number target
// gives -1.
template <class T>
int kivFindClosest(int n, T const* v, T target, int, double* distanceOut = nullptr) {
  int best = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) {
    double d = std::fabs(double(v[k]) - double(target));
    if (std::isnan(d)) continue;
    if (best < 0 || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  if (distanceOut) *distanceOut = bestDistance;
  return best;
}

// The first index in lo..hi of the non-decreasing v whose item exceeds x,
// or hi + 1.
int maximumSearch(double const* v, int lo, int hi, double x);

inline void swp(int& a, int& b) {
  int t = a;
  a = b;
  b = t;
}

#endif
