// The numeric kernels on plain item arrays: norms, mean, spread,
// correlation, nearest item and the upper bound of a sorted array.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "builtins/kdfu_kernels.h"

namespace {

// The two items give every expected value by hand: range 3 - (-4) = 7, L1 3 + 4 = 7, L2 sqrt(9 +
// 16) = 5 and Linf 4. For RMSD the mean is -0.5, the squared deviations add to 12.25 + 12.25 =
// 24.5, and the divisor is n - 1 = 1. The same table runs over reals and integers, so both item
// types must agree.
TEST(Kernels, NormsOfRealsAndIntegers) {
  std::vector<double> r = {3, -4};
  std::vector<int> i = {3, -4};
  struct Case {
    int type;
    double expected;
  } const cases[] = {{KivNorm::RANGE_NORM, 7}, {KivNorm::L1_NORM, 7}, {KivNorm::L2_NORM, 5},
                     {KivNorm::LINF_NORM, 4}, {KivNorm::RMSD_NORM, std::sqrt(24.5)}, {KivNorm::NO_NORM, 0}};
  for (Case const& c : cases) {
    EXPECT_DOUBLE_EQ(KivNorm::norm(2, r.data(), c.type, true), c.expected) << c.type;
    EXPECT_DOUBLE_EQ(KivNorm::norm(2, i.data(), c.type, true), c.expected) << c.type;
  }
  // One item has no range, and an empty array yields 0 even where a mean or a divisor of n - 1
  // would make no sense.
  EXPECT_EQ(KivNorm::Range(1, r.data()), 0);
  EXPECT_EQ(KivNorm::Min(0, r.data()), 0);
  EXPECT_EQ(KivNorm::norm(0, r.data(), KivNorm::RMSD_NORM, true), 0);
}

// Integer items are taken as reals: no sum, square or difference wraps.
TEST(Kernels, IntegerNormsAreExact) {
  // The sum is one more than an int can hold, so adding in int would wrap to a negative number.
  std::vector<int> big = {INT_MAX, 1};
  EXPECT_EQ(KivNorm::L1(2, big.data()), 2147483648.0);
  // The magnitude of INT_MIN has no int form; the item must become a real before its sign is
  // dropped.
  std::vector<int> lowest = {INT_MIN};
  EXPECT_EQ(KivNorm::L1(1, lowest.data()), 2147483648.0);
  EXPECT_EQ(KivNorm::Linf(1, lowest.data()), 2147483648.0);
  // 65536 squared is 2 to the 32nd, which would wrap to 0 in 32 bits.
  std::vector<int> square = {65536};
  EXPECT_EQ(KivNorm::SqrL2(1, square.data()), 4294967296.0);
  std::vector<int> span = {INT_MIN, INT_MAX};
  EXPECT_EQ(KivNorm::Range(2, span.data()), 4294967295.0);
  double distance = 0;
  EXPECT_EQ(kivFindClosest(2, span.data(), INT_MAX, 0, &distance), 1);
  EXPECT_EQ(distance, 0.0);
  // From 0 the first item is 2147483648 away and the second 2147483647, so the second wins by one;
  // the distances must be exact to tell them apart.
  EXPECT_EQ(kivFindClosest(2, span.data(), 0, 0, &distance), 1);
  EXPECT_EQ(distance, 2147483647.0);
}

TEST(Kernels, StrideReadsEveryOtherItem) {
  // With a stride of 2 the count is the number of items read, not the array length: three items at
  // 0, 2 and 4, and the 100s are passed over.
  std::vector<double> v = {1, 100, 2, 100, 3};
  EXPECT_DOUBLE_EQ(kivMean(3, v.data(), true, 2), 2);
  EXPECT_DOUBLE_EQ(KivNorm::Max(3, v.data(), 2), 3);
  std::vector<double> out(6, -1);
  // Source and destination each have a stride of 2. The call returns the norm 1 + 2 + 3 = 6 and
  // writes 1/6, 2/6 and 3/6 at 0, 2 and 4; the -1 filling shows that the gaps stay untouched.
  EXPECT_DOUBLE_EQ(KivNorm::normalize(3, v.data(), out.data(), KivNorm::L1_NORM, true, 2, 2), 6);
  EXPECT_DOUBLE_EQ(out[4], 0.5);
  EXPECT_EQ(out[1], -1);
}

TEST(Kernels, NormalizeKeepsNearZeroNorms) {
  std::vector<double> zero = {0, 0}, out(2);
  // A zero norm must not divide: the output equals the input instead of turning into NaN.
  KivNorm::normalize(2, zero.data(), out.data(), KivNorm::L2_NORM, true);
  EXPECT_EQ(out, zero);
  std::vector<double> v = {1, 2, 3};
  std::vector<double> c(3);
  // The mean 2 is taken off first, leaving -1, 0, 1; their range is 2, which gives -0.5, 0, 0.5.
  EXPECT_TRUE(KivNorm::normalizeCentral(3, v.data(), c.data(), KivNorm::RANGE_NORM, 0, true));
  EXPECT_EQ(c, (std::vector<double>{-0.5, 0, 0.5}));
  EXPECT_FALSE(KivNorm::normalizeCentral(3, v.data(), c.data(), KivNorm::L1_NORM, 0, true));
}

// The items add to 40, so the mean is 5, and the squared deviations add to 32. The last argument
// of kivRmsd is taken off the divisor: with 0 it is sqrt(32 / 8) = 2, with 1 it is sqrt(32 / 7).
TEST(Kernels, MeanAndSpread) {
  std::vector<double> v = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_DOUBLE_EQ(kivMean(8, v.data(), true), 5);
  EXPECT_DOUBLE_EQ(kivMean(8, v.data(), false), 5);
  // The flag decides what an empty array gives: 0 when true, NaN when false.
  EXPECT_EQ(kivMean(0, v.data(), true), 0);
  EXPECT_TRUE(std::isnan(kivMean(0, v.data(), false)));
  EXPECT_DOUBLE_EQ(kivRmsd(8, v.data(), false, 0), 2);
  EXPECT_NEAR(kivRmsd(8, v.data(), true, 0), 2, 1e-12);
  EXPECT_NEAR(kivRmsd(8, v.data(), true, 1), std::sqrt(32.0 / 7), 1e-12);
  // The divisor n - 1 is 0 here, and the answer is 0 rather than NaN.
  EXPECT_EQ(kivRmsd(1, v.data(), false, 1), 0);
}

TEST(Kernels, CorrelationAndItsDegenerateCases) {
  std::vector<double> x = {1, 2, 3, 4}, y = {2, 4, 6, 8}, c = {5, 5, 5, 5};
  EXPECT_NEAR(kivCorr(4, x.data(), y.data(), true), 1, 1e-12);
  EXPECT_NEAR(kivCorr(4, x.data(), y.data(), false), 1, 1e-12);
  double cov = 0;
  kivCorr(4, x.data(), y.data(), false, &cov);
  // The deviation products are 4.5 + 0.5 + 0.5 + 4.5 = 10, and the covariance divides by n, not n
  // - 1: 10 / 4 = 2.5.
  EXPECT_DOUBLE_EQ(cov, 2.5);
  // A constant array has no spread to divide by, which is reported as minus infinity, a value no
  // real correlation can take; empty input counts as fully correlated.
  EXPECT_EQ(kivCorr(4, x.data(), c.data(), true), -INFINITY);
  EXPECT_EQ(kivCorr(0, x.data(), y.data(), true), 1);
}

// The correlation of data of any magnitude: the two spreads divide one
// after the other, so their product neither overflows nor vanishes.
TEST(Kernels, CorrelationOfAnyMagnitude) {
  // At 1e150 each sum of squares still fits a double, near 1e301, but the product of the two would
  // not; at 1e-150 that product would vanish to 0.
  for (double scale : {1e-150, 1e-82, 1.0, 1e80, 1e150}) {
    std::vector<double> x = {1, 2, 4, 7, 11}, y = {2, 3, 2, 5, 8}, c(5, 3 * scale);
    for (size_t k = 0; k < x.size(); ++k) x[k] *= scale, y[k] *= scale;
    for (bool scaled : {true, false}) {
      // The deviations from the means 5 and 4 give squares adding to 66 and 26 and products adding
      // to 39, hence 39 / sqrt(66 * 26) = 39 / sqrt(1716).
      EXPECT_NEAR(kivCorr(5, x.data(), y.data(), scaled), 39 / std::sqrt(1716.0), 1e-9) << scale;
      EXPECT_EQ(kivCorr(5, x.data(), c.data(), scaled), -INFINITY) << scale;
    }
  }
}

// Spread and correlation are taken about the mean: the same data moved by
// a common offset give the same answers (within 1e-9 relative), and a
// constant array far from zero has no spread.
TEST(Kernels, SpreadAndCorrelationIgnoreACommonOffset) {
  std::vector<double> const x0 = {1, 2, 4, 7, 11}, y0 = {2, 3, 2, 5, 8};
  for (double offset : {0.0, 1e6, 1e9}) {
    // 0.1 has no exact binary form, so the sum of five copies may round; the spread must still
    // come out as exactly 0.
    std::vector<double> x, y, c(5, 0.1 + offset);
    for (size_t k = 0; k < x0.size(); ++k) {
      x.push_back(x0[k] + offset);
      y.push_back(y0[k] + offset);
    }
    for (bool scaled : {true, false}) {
      double cov = 0;
      EXPECT_NEAR(kivCorr(5, x.data(), y.data(), scaled, &cov), 39 / std::sqrt(1716.0), 1e-9) << offset;
      EXPECT_NEAR(cov, 39 / 5.0, 39 / 5.0 * 1e-9) << offset;
      EXPECT_NEAR(kivRmsd(5, x.data(), scaled, 1), std::sqrt(16.5), std::sqrt(16.5) * 1e-9) << offset;
      EXPECT_NEAR(KivNorm::norm(5, x.data(), KivNorm::RMSD_NORM, scaled), std::sqrt(16.5), 1e-8) << offset;
      EXPECT_EQ(kivRmsd(5, c.data(), scaled, 1), 0) << offset;
      EXPECT_EQ(kivCorr(5, x.data(), c.data(), scaled), -INFINITY) << offset;
    }
    std::vector<int> i = {1, 2, 4, 7, 11};
    // At the largest offset each item fits an int, but the sum of the five passes 5e9 and does
    // not.
    for (int& item : i) item += int(offset);
    EXPECT_NEAR(kivRmsd(5, i.data(), true, 1), std::sqrt(16.5), std::sqrt(16.5) * 1e-9) << offset;
  }
}

TEST(Kernels, ClosestItemKeepsTheEarliestOfTies) {
  std::vector<double> v = {1, 5, 3};
  double d = 0;
  // Both 5 and 3 lie 1 away from 4; index 1 comes first and is kept. An empty array gives index -1
  // and an infinite distance.
  EXPECT_EQ(kivFindClosest(3, v.data(), 4.0, 0, &d), 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(kivFindClosest(0, v.data(), 4.0, 0, &d), -1);
  EXPECT_EQ(d, INFINITY);
  std::vector<int> i = {INT_MIN, 0};
  EXPECT_EQ(kivFindClosest(2, i.data(), INT_MAX, 0), 1);  // no difference wraps
}

TEST(Kernels, UpperBoundOfASortedArray) {
  std::vector<double> v = {1, 2, 2, 3};
  // Both bounds are inclusive, and the result is the index of the first item greater than the key:
  // 3 for key 2, past both equal items, 0 when all are greater, and 4, one past the end, when none
  // is.
  EXPECT_EQ(maximumSearch(v.data(), 0, 3, 2), 3);
  EXPECT_EQ(maximumSearch(v.data(), 0, 3, 0), 0);
  EXPECT_EQ(maximumSearch(v.data(), 0, 3, 5), 4);
}

}  // namespace
