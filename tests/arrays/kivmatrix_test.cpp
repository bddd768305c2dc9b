// The dense matrix kernel against the numpy reference and its own rules.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "arrays/kivmatrix.h"
#include "tests/arrays/matrix_reference.h"

namespace {

// A FloatMatrix holding the rows given.
FloatMatrix make(std::vector<std::vector<double>> const& rows) {
  int r = int(rows.size());
  // The width comes from the first row, so every other row must be at least as long. An empty list
  // gives a 0 by 0 matrix.
  int c = r ? int(rows[0].size()) : 0;
  FloatMatrix m(r, c, true);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) *m.at(i, j) = rows[i][j];
  return m;
}

// The argument cannot be const, because rowPtrs() rebuilds the table of row pointers inside it.
FloatMatrix fromRef(RefMatrix& r) { return FloatMatrix(r.rows, r.cols, r.rowPtrs(), true); }

// Compares exactly, so it suits results without rounding. The width is checked inside the row
// loop, so a matrix without rows passes whatever its column count; tests of such shapes look at
// cols themselves. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectRows(FloatMatrix& m, std::vector<std::vector<double>> const& rows) {
  ASSERT_EQ(m.rows, int(rows.size()));
  for (int i = 0; i < m.rows; ++i) {
    ASSERT_EQ(m.cols, int(rows[i].size()));
    for (int j = 0; j < m.cols; ++j) EXPECT_EQ(*m.at(i, j), rows[i][j]) << i << "," << j;
  }
}

// The condition number in the 1-norm: the largest absolute column sum of the matrix times that of
// its inverse. For diag(2, 4) it is 4 * 0.5 = 2.
double condition1(RefMatrix& a, RefMatrix& inv) {
  auto norm1 = [](RefMatrix const& m) {
    double best = 0;
    for (int j = 0; j < m.cols; ++j) {
      double s = 0;
      for (int i = 0; i < m.rows; ++i) s += std::fabs(m(i, j));
      best = std::fmax(best, s);
    }
    return best;
  };
  return norm1(a) * norm1(inv);
}

}  // namespace

// ---- against numpy

TEST(KivMatrixReference, DeterminantInverseAndPowers) {
  for (char const* name : {"W2", "W3", "W4", "W6"}) {
    RefMatrix a = refMatrix(name);
    RefMatrix inv = refMatrix(std::string(name) + ".inv");
    // A condition number under 1e4 lets double rounding of about 2e-16 grow to roughly 2e-12,
    // which leaves room under the 1e-10 tolerance used below.
    ASSERT_LT(condition1(a, inv), 1e4) << name;
    int n = a.rows;
    // The same matrix serves the determinant, the inverse and all the powers, so these comparisons
    // also rely on each call leaving its input unchanged.
    FloatMatrix m = fromRef(a);

    long double det = 0;
    ASSERT_EQ(m.Det(det), 1) << name;
    double want = refMatrix(std::string(name) + ".det")(0, 0);
    EXPECT_LE(std::fabs(double(det) - want), 1e-10 * std::fabs(want)) << name;

    FloatMatrix out(n, n, true);
    ASSERT_EQ(inverseM(m.rowPtrs, out.rowPtrs, n), 1) << name;
    expectNear(inv, out.rowPtrs, n, n, 1e-10, std::string(name) + " inverse");

    for (int k : {2, 3, 5, -1, -2, -3}) {
      // Negative exponents keep their sign in the key, as in "W2.pow-1".
      std::string key = std::string(name) + ".pow" + std::to_string(k);
      FloatMatrix p(n, n, true);
      ASSERT_EQ(powerM(m.rowPtrs, p.rowPtrs, k, n), 1) << key;
      expectNear(refMatrix(key), p.rowPtrs, n, n, 1e-10, key);
    }
  }
}

TEST(KivMatrixReference, ProductsSumsAndMeans) {
  RefMatrix a = refMatrix("P.a"), b = refMatrix("P.b"), v = refMatrix("P.v"), c = refMatrix("P.c");
  FloatMatrix ma = fromRef(a), mb = fromRef(b), mc = fromRef(c);

  FloatMatrix ab(3, 5, false);
  mulM(ma.rowPtrs, mb.rowPtrs, ab.rowPtrs, 3, 4, 5);
  expectNear(refMatrix("P.ab"), ab.rowPtrs, 3, 5, 1e-12, "a.b");

  double av[3];
  mulMVec(ma.rowPtrs, v.items.data(), av, 3, 4);
  // expectNear reads a table of rows, so the flat result is presented as a matrix of one row. The
  // sums and means below are wrapped in the same way.
  double const* avRow[1] = {av};
  expectNear(refMatrix("P.av"), avRow, 1, 3, 1e-12, "a.v");

  FloatMatrix sum(3, 4, false), diff(3, 4, false);
  addM(ma.rowPtrs, mc.rowPtrs, sum.rowPtrs, 3, 4);
  subM(ma.rowPtrs, mc.rowPtrs, diff.rowPtrs, 3, 4);
  expectNear(refMatrix("P.aplusc"), sum.rowPtrs, 3, 4, 1e-12, "a+c");
  expectNear(refMatrix("P.aminusc"), diff.rowPtrs, 3, 4, 1e-12, "a-c");

  // Sum(1) gives one total per column and Sum(0) one per row. The caller owns the returned arrays
  // and deletes them; a failed check inside expectNear returns only from that helper, so the
  // deletes are still reached.
  Array<double>* cols = ma.Sum(1);
  Array<double>* rows = ma.Sum(0);
  Array<double>* mean = ma.Mean();
  double const* r1[1] = {cols->items};
  double const* r2[1] = {rows->items};
  double const* r3[1] = {mean->items};
  expectNear(refMatrix("P.colsum"), r1, 1, cols->count, 1e-12, "column sums");
  expectNear(refMatrix("P.rowsum"), r2, 1, rows->count, 1e-12, "row sums");
  expectNear(refMatrix("P.mean"), r3, 1, mean->count, 1e-12, "means");
  delete cols;
  delete rows;
  delete mean;
}

TEST(KivMatrixReference, CovarianceOfPoints) {
  RefMatrix pts = refMatrix("T.points");
  FloatMatrix out(3, 3, true);
  tensorM(pts.rowPtrs(), out.rowPtrs, pts.rows, pts.cols);
  expectNear(refMatrix("T.cov"), out.rowPtrs, 3, 3, 1e-12, "covariance");
}

// ---- the kernel's own rules

TEST(FloatMatrix, ShapesStorageAndSpareCell) {
  FloatMatrix empty(0, 3, true);
  EXPECT_FALSE(empty.hasStorage());
  EXPECT_EQ(empty.cols, 3);

  FloatMatrix m = make({{1, 2}, {3, 4}});
  // Every position outside the matrix yields the address of the one spare cell. Writing 99 there
  // must leave the four real elements as they were.
  for (auto pos : {std::pair<int, int>{-1, 0}, {2, 0}, {0, 2}, {0, -1}}) {
    double* cell = m.at(pos.first, pos.second);
    EXPECT_EQ(cell, &m.spare);
    *cell = 99;
  }
  expectRows(m, {{1, 2}, {3, 4}});

  // This shape asks for 2^28 doubles, or 2 GiB, and the constructor throws instead of returning a
  // matrix without storage.
  EXPECT_THROW(FloatMatrix(1 << 14, 1 << 14, false), EOutOfMemory);
  EXPECT_FALSE(matrixShapeFits(-1, 2));
  EXPECT_TRUE(matrixShapeFits(0, INT32_MAX));
}

TEST(FloatMatrix, TrimTracePowerTranspose) {
  FloatMatrix m = make({{-2, 0.5}, {3, std::nan("")}});
  // With the lower limit above the upper one Trim changes nothing, so -2 survives. The next call
  // clamps to 0 and 1 and passes the NaN through.
  m.Trim(5, 1);
  EXPECT_EQ(*m.at(0, 0), -2);
  m.Trim(0, 1);
  EXPECT_EQ(*m.at(0, 0), 0);
  EXPECT_EQ(*m.at(1, 0), 1);
  EXPECT_TRUE(std::isnan(*m.at(1, 1)));

  FloatMatrix wide = make({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(wide.Trace(), 0);
  EXPECT_EQ(FloatMatrix(0, 0, true).Trace(), 0);
  EXPECT_EQ(make({{1, 2}, {3, 4}}).Trace(), 5);

  FloatMatrix zeros(2, 3, true);
  // Squaring zeros would give zeros. The expected ones fit 2^0, with the argument as base and the
  // elements as exponents.
  zeros.power(2);
  expectRows(zeros, {{1, 1, 1}, {1, 1, 1}});

  wide.Transpose();
  expectRows(wide, {{1, 4}, {2, 5}, {3, 6}});
  FloatMatrix none(0, 4, true);
  none.Transpose();
  EXPECT_EQ(none.rows, 4);
  EXPECT_EQ(none.cols, 0);
}

TEST(FloatMatrix, AppendRowsAndColumns) {
  FloatMatrix m = make({{1, 2}, {3, 4}});
  FloatMatrix col = make({{5}, {6}});
  m.appendCol(&col);
  expectRows(m, {{1, 2, 5}, {3, 4, 6}});

  Array<double> row(3);
  row.items[0] = 7, row.items[1] = 8, row.items[2] = 9;
  FloatMatrix empty(0, 0, true);
  empty.append(&row);
  expectRows(empty, {{7, 8, 9}});
  m.append(&row);
  // By now `empty` holds the row 7, 8, 9, so this appends a matrix where the call before appended
  // an array.
  m.append(&empty);
  expectRows(m, {{1, 2, 5}, {3, 4, 6}, {7, 8, 9}, {7, 8, 9}});

  FloatMatrix column(0, 0, true);
  column.appendCol(&row);
  expectRows(column, {{7}, {8}, {9}});
  // Rows without columns take the appended shape.
  FloatMatrix rowsOnly(3, 0, true);
  rowsOnly.append(&row);
  expectRows(rowsOnly, {{7, 8, 9}});
}

TEST(FloatMatrix, RowsColumnsAndMeans) {
  FloatMatrix m = make({{1, 5}, {3, 2}});
  Array<double>* r = m.atRow(1);
  Array<double>* c = m.atCol(1);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->items[0], 3);
  EXPECT_EQ(c->items[0], 5);
  EXPECT_EQ(c->items[1], 2);
  delete r;
  delete c;

  FloatMatrix noRows(0, 2, true);
  // The mean over no rows still has one entry per column, each of them NaN.
  Array<double>* mean = noRows.Mean();
  ASSERT_EQ(mean->count, 2);
  EXPECT_TRUE(std::isnan(mean->items[0]) && std::isnan(mean->items[1]));
  delete mean;

  // The -7 shows whether minM writes: with no rows it returns 0 and leaves the output alone.
  double out[2] = {-7, -7};
  EXPECT_EQ(minM(noRows.rowPtrs, out, 0, 2), 0);
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(minM(m.rowPtrs, out, 2, 2), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(maxM(m.rowPtrs, out, 2, 2), 1);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 5);
}

TEST(KivMatrix, DeterminantCases) {
  struct Case {
    std::vector<std::vector<double>> rows;
    int result;
    long double det;
  } cases[] = {
      {{{1, 2}, {3, 4}}, 1, -2},
      {{{2}}, 1, 2},
      {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 1, 1},
      {{{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 1, 2, 0}, {7, 7, 1, 2}}, 1, 0},
      {{}, 0, 42},
  };
  for (auto& c : cases) {
    FloatMatrix m = make(c.rows);
    // 42 marks a determinant that was never written. The empty matrix returns 0 and keeps it,
    // whereas the singular matrix with two equal rows is a success with determinant 0.
    long double det = 42;
    EXPECT_EQ(m.Det(det), c.result);
    EXPECT_EQ(det, c.det);
  }
  long double det = 0;
  EXPECT_EQ(make({{1, 2, 3}, {4, 5, 6}}).Det(det), 0);
}

TEST(KivMatrix, LuPivotingAndSingularity) {
  // The zero in the first pivot position forces a row exchange: indx[0] names row 1 as the pivot
  // row, and d turns to -1 for the single swap.
  FloatMatrix swap = make({{0, 1}, {1, 0}});
  int indx[2];
  long double d = 0;
  EXPECT_EQ(gaussLU_M(swap.rowPtrs, 2, indx, &d), 1);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(indx[0], 1);

  FloatMatrix zeroRow = make({{1, 2}, {0, 0}});
  EXPECT_EQ(gaussLU_M(zeroRow.rowPtrs, 2, indx, &d), 0);

  FloatMatrix singular = make({{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 1, 2, 0}, {7, 7, 1, 2}});
  FloatMatrix out(4, 4, true);
  EXPECT_EQ(inverseM(singular.rowPtrs, out.rowPtrs, 4), 0);
  // A negative power needs the inverse, so a singular matrix makes powerM fail as well.
  EXPECT_EQ(powerM(singular.rowPtrs, out.rowPtrs, -1, 4), 0);

  FloatMatrix diag = make({{2, 0}, {0, 4}});
  FloatMatrix inv(2, 2, true);
  ASSERT_EQ(inverseM(diag.rowPtrs, inv.rowPtrs, 2), 1);
  expectRows(inv, {{0.5, 0}, {0, 0.25}});
  // A null output makes inverseM overwrite its input, so this call has to follow the one that
  // still needs the original diagonal.
  ASSERT_EQ(inverseM(diag.rowPtrs, nullptr, 2), 1);  // in place
  expectRows(diag, {{0.5, 0}, {0, 0.25}});
}

TEST(KivMatrix, PowerCases) {
  FloatMatrix a = make({{1, 1}, {0, 1}});
  FloatMatrix out(2, 2, true);
  ASSERT_EQ(powerM(a.rowPtrs, out.rowPtrs, 0, 2), 1);
  expectRows(out, {{1, 0}, {0, 1}});
  ASSERT_EQ(powerM(a.rowPtrs, out.rowPtrs, 1, 2), 1);
  expectRows(out, {{1, 1}, {0, 1}});
  // Powers of this matrix are {{1, k}, {0, 1}}, so 3 puts 3 in the corner and -2 puts -2 there.
  // Small integers keep the comparison exact.
  ASSERT_EQ(powerM(a.rowPtrs, out.rowPtrs, 3, 2), 1);
  expectRows(out, {{1, 3}, {0, 1}});
  // Negative powers raise the inverse.
  ASSERT_EQ(powerM(a.rowPtrs, out.rowPtrs, -2, 2), 1);
  expectRows(out, {{1, -2}, {0, 1}});
  EXPECT_EQ(powerM(nullptr, nullptr, 2, 0), 0);
}

TEST(KivMatrix, ProductsEqualityAndCovariance) {
  FloatMatrix a(2, 0, true), b(0, 3, true), c(2, 3, false);
  // The inner dimension is 0, so each product element is an empty sum. Filling the target with 5
  // first shows that mulM writes the zeros itself.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) c.rowPtrs[i][j] = 5;
  mulM(a.rowPtrs, b.rowPtrs, c.rowPtrs, 2, 0, 3);
  expectRows(c, {{0, 0, 0}, {0, 0, 0}});

  FloatMatrix x = make({{1, 0}, {0, 1}});
  // The two differences bracket the tolerance: 3e-15 counts as unequal and 2e-15 as equal. The NaN
  // in z does not make the matrices differ.
  FloatMatrix y = make({{1, 3e-15}, {0, 1}});
  FloatMatrix z = make({{1, 2e-15}, {0, std::nan("")}});
  EXPECT_EQ(equalM(x.rowPtrs, y.rowPtrs, 2, 2), 0);
  EXPECT_EQ(equalM(x.rowPtrs, z.rowPtrs, 2, 2), 1);
  EXPECT_EQ(equalM(x.rowPtrs, x.rowPtrs, 2, 2), 1);

  FloatMatrix pts = make({{0, 0}, {2, 2}});
  FloatMatrix cov(2, 2, true);
  // The mean is (1, 1) and the deviations are -1 and 1, so each sum of products is 2. The expected
  // 1 shows division by the number of points, not by one less.
  tensorM(pts.rowPtrs, cov.rowPtrs, 2, 2);
  expectRows(cov, {{1, 1}, {1, 1}});

  // The covariance of points far from the origin is that of the same
  // points near it: no common offset cancels it.
  for (double offset : {0.0, 1e6, 1e9}) {
    FloatMatrix far = make({{1 + offset, 2 - offset}, {2 + offset, 3 - offset}, {4 + offset, 2 - offset},
                            {7 + offset, 5 - offset}, {11 + offset, 8 - offset}});
    FloatMatrix c(2, 2, true);
    tensorM(far.rowPtrs, c.rowPtrs, 5, 2);
    // Without the offset the means are 5 and 4, and the deviations give sums of 66, 39 and 26 over
    // five points. At 1e9 the coordinates are still exact doubles, but their squares near 1e18 are
    // beyond 2^53, so products taken before centring would lose these digits.
    expectRows(c, {{66 / 5.0, 39 / 5.0}, {39 / 5.0, 26 / 5.0}});
  }

  FloatMatrix neg = make({{-0.0, -2}, {3, -4}});
  absM(neg.rowPtrs, 2, 2);
  expectRows(neg, {{0, 2}, {3, 4}});
  // expectRows cannot tell -0.0 from 0, so the sign bit is checked separately.
  EXPECT_FALSE(std::signbit(*neg.at(0, 0)));
}
