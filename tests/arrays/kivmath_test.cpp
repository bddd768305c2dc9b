// Numeric helpers: sorting comparison, integer division, the inverse erfc,
// the rank score (both paths), quantile selection and outlier clipping,
// each against brute force.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "arrays/kivmath.h"

namespace {

// Returns the mean sign of x - y over all pairs: {2, 3} against {1, 2} gives 1 + 0 + 1 + 1 = 3,
// and 3 / 4 = 0.75. A NaN fails both comparisons, so its pairs count as ties.
double bruteScore(std::vector<double> const& a, std::vector<double> const& b) {
  // The sum stays an integer, so rounding enters only at the closing division. That is what lets
  // the caller compare scores with EXPECT_EQ.
  long long sum = 0;
  for (double x : a)
    for (double y : b) sum += (x > y) - (x < y);
  return double(sum) / (double(a.size()) * double(b.size()));
}

// Draws n multiples of 0.5 from `distinct` possible values, so a small `distinct` forces many
// ties. With specials the first four elements are overwritten, which requires n to be at least 4.
std::vector<double> sample(std::mt19937& rng, int n, int distinct, bool specials) {
  std::vector<double> v;
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  for (int i = 0; i < n; ++i) v.push_back(pick(rng) * 0.5);
  if (specials) {
    v[0] = NAN;
    v[1] = INFINITY;
    v[2] = -INFINITY;
    v[3] = 1.7976931348623157e308;
  }
  return v;
}

}  // namespace

TEST(KivMath, SortComparisonAndDivision) {
  std::vector<double> v = {3, -1, 2};
  qsort(v.data(), v.size(), sizeof(double), dba1ix);
  EXPECT_EQ(v, (std::vector<double>{-1, 2, 3}));
  double nan = NAN, one = 1;
  // A NaN compares equal to any number here, so the comparator reports 0 rather than an order.
  EXPECT_EQ(dba1ix(&nan, &one), 0);

  struct Case {
    // Quotients truncate toward zero and the remainder takes the sign of the numerator: -7 / 2
    // gives -3 and -1. A zero denominator yields 0 with the numerator as remainder, and INT_MIN /
    // -1, which overflows in plain C++, yields INT_MIN and 0.
    int num, den, quotient, rem;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {5, 0, 0, 5}, {INT_MIN, -1, INT_MIN, 0}};
  for (Case const& c : cases) {
    // No case expects 99, so a division that left the remainder unwritten would fail.
    int rem = 99;
    EXPECT_EQ(iDivide(c.num, c.den, rem), c.quotient) << c.num << "/" << c.den;
    EXPECT_EQ(rem, c.rem);
  }
}

TEST(KivMath, Maxbit) {
  struct Case {
    int n, bits;
  } cases[] = {{INT_MIN, -1}, {-5, -1}, {0, -1}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {INT_MAX, 30}};
  for (Case const& c : cases) EXPECT_EQ(iMaxbit(c.n), c.bits) << c.n;
}

TEST(KivMath, InverseErfc) {
  EXPECT_EQ(ivErfc(1), 0);
  EXPECT_EQ(ivErfc(0), 1000);
  EXPECT_EQ(ivErfc(2), -1000);
  EXPECT_EQ(ivErfc(-0.5), 1000);
  EXPECT_NEAR(ivErfc(0.5), 0.476936, 1e-6);
  EXPECT_NEAR(ivErfc(1.5), -0.476936, 1e-6);
  // Near underflow of erfc the stopping rule ends at the first estimate.
  for (double x : {1e-250, 1e-20, 1e-5, 0.01, 0.3, 0.5, 0.9, 0.999, 1.2, 1.9, 1.99999}) {
    double y = ivErfc(x);
    // The tolerance is relative to x. An absolute one would accept almost any large y for x =
    // 1e-250.
    EXPECT_LE(std::fabs(std::erfc(y) - x), 1e-6 * x) << x;
  }
}

TEST(KivMath, RankScoreOnBothPaths) {
  EXPECT_EQ(scoreArrays(std::vector<double>{2, 3}.data(), std::vector<double>{1, 2}.data(), 2, 2), 0.75);
  std::vector<double> same = {1, 2, 3};
  EXPECT_EQ(scoreArrays(same.data(), same.data(), 3, 3), 0);
  EXPECT_EQ(scoreArrays(std::vector<double>{1, 2}.data(), std::vector<double>{5, 6}.data(), 2, 2), -1);
  EXPECT_TRUE(std::isnan(scoreArrays(same.data(), same.data(), 0, 3)));

  std::mt19937 rng(25);
  struct Shape {
    // The pair counts are 9999, 10100, 60000 and 20000, so the shapes fall on both sides of 10000
    // pairs.
    int na, nb;
  } shapes[] = {{99, 101}, {100, 101}, {200, 300}, {1, 20000}};
  for (Shape s : shapes)
    for (int distinct : {3, 50, 100000})
      for (bool specials : {false, true}) {
        // A one-element array has no room for the four special values, hence the size condition.
        std::vector<double> a = sample(rng, s.na, distinct, specials && s.na > 3);
        std::vector<double> b = sample(rng, s.nb, distinct, specials);
        EXPECT_EQ(scoreArrays(a.data(), b.data(), s.na, s.nb), bruteScore(a, b))
            << s.na << "x" << s.nb << " distinct " << distinct << " specials " << specials;
      }
}

TEST(KivMath, QuantileSelection) {
  std::vector<double> v = {5, 1, 4, 2, 3};
  // The bounds 0 and 4 are inclusive and 2 is the position to settle. The array ends up
  // partitioned around that position, not necessarily sorted, so only the extremes of each side
  // are compared.
  QuantileGeneral<double, double>(v.data(), 0, 4, 2);
  EXPECT_EQ(v[2], 3);
  EXPECT_LE(std::max(v[0], v[1]), 3);
  EXPECT_GE(std::min(v[3], v[4]), 3);

  std::mt19937 rng(7);
  for (int n : {1, 2, 3, 10, 101})
    for (int distinct : {2, 1000})
      for (int k = 0; k < n; k += (n > 20 ? 7 : 1)) {
        // Two extra elements stand on each side of the range 2 to n + 1. For n = 3 there are 7
        // elements, the range is 2 to 4, and rank k is found at w[k + 2].
        std::vector<double> w = sample(rng, n + 4, distinct, false);
        std::vector<double> sorted(w.begin() + 2, w.begin() + 2 + n);
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> before = w;
        QuantileGeneral<double, double>(w.data(), 2, n + 1, k + 2);
        EXPECT_EQ(w[k + 2], sorted[k]);
        for (int i = 2; i < k + 2; ++i) EXPECT_LE(w[i], w[k + 2]);
        for (int i = k + 3; i < n + 2; ++i) EXPECT_GE(w[i], w[k + 2]);
        EXPECT_EQ(w[0], before[0]);  // positions outside the range are left alone
        EXPECT_EQ(w[n + 3], before[n + 3]);
      }
}

TEST(KivMath, TrimSmart) {
  std::vector<double> v(20);
  for (int i = 0; i < 19; ++i) v[i] = i + 1;
  v[19] = 1000;
  std::vector<double> work = v;
  double lo = 0, hi = 0;
  EXPECT_EQ(trimSmart(20, v.data(), work.data(), 0.1, 0.1, 0, &lo, &hi), 1);
  EXPECT_EQ(lo, 0);
  // The limits work out from the third smallest value, 3, and the third largest, 18, with a factor
  // of 0.1 + 0.1: 3 - 0.2 * 15 = 0, then 18 + 0.2 * (18 - 0) = 21.6. The upper step measures from
  // the lower limit already moved.
  EXPECT_NEAR(hi, 21.6, 1e-12);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(work[i], i + 1);
  EXPECT_NEAR(work[19], 21.6, 1e-12);

  EXPECT_EQ(trimSmart(3, v.data(), nullptr, 0.1, 0.1, 0, &lo, &hi), 0);

  // The log scale keeps clipped values in order beyond the limits.
  std::vector<double> w(v);
  w[0] = -5000;
  std::vector<double> out = w;
  EXPECT_EQ(trimSmart(20, w.data(), out.data(), 0.1, 0.1, 1, &lo, &hi), 2);
  EXPECT_LT(out[0], lo);
  EXPECT_GT(out[19], hi);
  // The logarithm is 0 at the limit itself, so the scale joins without a jump. With limits 0 and
  // 21.6, the value 1000 lands near 25.4.
  EXPECT_NEAR(out[19], hi + std::log((1000 - hi) / (hi - lo) + 1), 1e-12);

  // Few values: e below 2 takes the second smallest and largest.
  std::vector<double> small = {1, 2, 3, 4, 100};
  EXPECT_EQ(trimSmart(5, small.data(), nullptr, 0.1, 0.1, 0, &lo, &hi), 2);
  EXPECT_EQ(lo, 2 - (1.0 / 3 + 0.1) * 2);
}

// Clipping half of an even count at each end selects crossing ranks: the
// two middle values then serve, so that the limits stay in order and
// every value keeps its place within the input's range.
TEST(KivMath, TrimSmartOfCrossingRanks) {
  struct Case {
    int n;
    // For n = 4 the middle values are 2 and 3 and the factor is 0.5 + 0.1: 2 - 0.6 * 1 = 1.4, then
    // 3 + 0.6 * (3 - 1.4) = 3.96.
    double low, high;  // the limits from the middle values n/2 and n/2 + 1
  } const cases[] = {{4, 1.4, 3.96}, {6, 2.4, 4.96}, {8, 3.4, 5.96}, {20, 9.4, 11.96}};
  for (Case const& c : cases) {
    std::vector<double> v(size_t(c.n));
    for (int i = 0; i < c.n; ++i) v[size_t(i)] = c.n - i;
    std::vector<double> out = v;
    double lo = 0, hi = 0;
    trimSmart(c.n, v.data(), out.data(), 0.5, 0.1, 0, &lo, &hi);
    EXPECT_NEAR(lo, c.low, 1e-12) << c.n;
    EXPECT_NEAR(hi, c.high, 1e-12) << c.n;
    // The input descends, so clipping may create equal neighbours but must never reverse a pair.
    for (int i = 0; i + 1 < c.n; ++i) EXPECT_GE(out[size_t(i)], out[size_t(i) + 1]) << c.n;
    EXPECT_GE(out.back(), 1) << c.n;
    EXPECT_LE(out.front(), c.n) << c.n;
  }
}
