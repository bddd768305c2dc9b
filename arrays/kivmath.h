// Numeric helpers on plain vectors: a comparison of doubles for sorting,
// integer division with remainder, the inverse complementary error
// function, the rank score of two samples, quantile selection and the
// quantile-based clipping of outliers.
#ifndef KIV_ARRAYS_KIVMATH_H
#define KIV_ARRAYS_KIVMATH_H

#include <functional>
#include <utility>

// Sample pairs above which scoreArrays sorts instead of comparing pairs.
const long long SCORE_PAIR_LIMIT = 9999;

// qsort comparison of two doubles: -1, 1, or 0 (equal, or a NaN).
int dba1ix(void const* a, void const* b);
// num / den truncated toward zero, rem with the sign of num. A zero
// divisor gives 0 with rem = num; INT_MIN / -1 gives INT_MIN with rem 0.
int iDivide(int num, int den, int& rem);
// floor(log2 n) for n >= 1 (the doublings of 1 that stay <= n, minus one);
// -1 for n < 1.
int iMaxbit(int n);
// y with erfc(y) = x: 0 for x = 1, 1000 or -1000 outside (0, 2). Traces
// its steps while mathTraceOn().
double ivErfc(double x);
// Whether the switch shell.bug holds yes. Defined in session/: the
// switches are the session's.
bool mathTraceOn();
// (pairs a[i] > b[j] - pairs a[i] < b[j]) / (na . nb); NaN for na or nb 0.
double scoreArrays(double const* a, double const* b, int na, int nb);

// Moves the value that would stand at k if v[lo..hi] were sorted there by
// less; smaller or equal values before it, greater or equal after it.
template <class T, class S, class Less = std::less<S>>
void QuantileGeneral(T* v, int lo, int hi, int k, Less less = Less()) {
  for (;;) {
    if (hi <= lo) return;
    if (hi == lo + 1) {
      if (less(v[hi], v[lo])) std::swap(v[lo], v[hi]);
      return;
    }
    int mid = lo + (hi - lo) / 2;
    // Median of three: v[mid] <= v[lo] <= v[hi], the pivot at lo.
    if (less(v[hi], v[mid])) std::swap(v[mid], v[hi]);
    if (less(v[hi], v[lo])) std::swap(v[lo], v[hi]);
    if (less(v[lo], v[mid])) std::swap(v[mid], v[lo]);
    S pivot = v[lo];
    int i = lo, j = hi + 1;
    for (;;) {
      do ++i; while (i < hi && less(v[i], pivot));
      do --j; while (j > lo && less(pivot, v[j]));
      if (j < i) break;
      std::swap(v[i], v[j]);
    }
    std::swap(v[lo], v[j]);
    if (j == k) return;
    if (j > k) hi = j - 1;
    else lo = j + 1;
  }
}

// Clips the outliers of values into work (a copy of values; null: a
// private one) by limits around the quantiles at n . q; logScale keeps
// their order on a log scale beyond the limits. The number clipped, 0 for
// n <= 3; the limits into lowOut and highOut when given.
int trimSmart(int n, double const* values, double* work, double q, double f, int logScale, double* lowOut,
              double* highOut);

#endif
