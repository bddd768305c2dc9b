// Symmetric eigen decomposition against numpy, distance geometry, the
// checks with their messages, rotation axes, screw parameters and internal
// coordinates.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "arrays/kivmatrix.h"
#include "arrays/matrixmisc.h"
#include "tests/arrays/matrix_reference.h"
#include "tests/values/value_fixture.h"

namespace {

typedef std::vector<std::vector<double>> Rows;

// A matrix in the double** form the library takes: the elements lie row after row in `items`, and
// `rows` points into them. A copy would still point at the elements of its source, so it is passed
// by reference. n counts rows only; the width may differ.
struct Square {
  std::vector<double> items;
  std::vector<double*> rows;
  int n;
  explicit Square(Rows const& r) : n(int(r.size())) {
    // All elements go in before any row pointer is taken, because a growing vector may move its
    // storage.
    for (auto const& row : r) items.insert(items.end(), row.begin(), row.end());
    for (int i = 0; i < n; ++i) rows.push_back(items.data() + size_t(i) * r[i].size());
  }
  explicit Square(RefMatrix const& m) : items(m.items), n(m.rows) {
    for (int i = 0; i < n; ++i) rows.push_back(items.data() + size_t(i) * m.cols);
  }
  double** t() { return rows.data(); }
};

// The eigen decomposition as the library performs it.
bool eigen(Square& a, std::vector<double>& d) {
  // The order matters: tridiagonalM reduces the matrix to the diagonal d and the off-diagonal e,
  // findEVV turns these into eigenvalues and eigenvectors, and only then can both be sorted
  // together and the vectors rescaled. The matrix is overwritten, with the vector for d[k] in
  // column k. False means that findEVV failed, and d is then not usable.
  d.assign(size_t(a.n), 0.0);
  std::vector<double> e(size_t(a.n));
  tridiagonalM(a.t(), a.n, d.data(), e.data());
  if (!findEVV(d.data(), e.data(), a.n, a.t())) return false;
  sortEVV(d.data(), a.t(), a.n);
  renormEVV1(d.data(), a.t(), a.n, a.n);
  return true;
}

// Information messages shown, as under shell.info.
int infoOn(LinkSetting s) { return s == LinkSetting::Info || s == LinkSetting::Warn; }

class GeometryTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The reader is a global, so the previous one is kept and put back in TearDown, or later tests
    // would run with these settings.
    savedReader = linkSettingReader;
    linkSettingReader = infoOn;
  }
  void TearDown() override {
    linkSettingReader = savedReader;
    ValueTest::TearDown();
  }
  // The messages written since the last call, without their prefixes.
  std::string messages() {
    std::string text = output();
    // Each prefix is erased wherever it occurs, so a text of several messages is handled too. The
    // warning prefix is not in the list; tests that expect a warning compare output() directly.
    for (char const* prefix : {" Error> ", " Info> "})
      for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, strlen(prefix));
    return text;
  }
  LinkSettingReader savedReader = nullptr;
};

}  // namespace

TEST(EigenReference, DistinctEigenvaluesAndVectors) {
  RefMatrix s = refMatrix("S5");
  RefMatrix values = refMatrix("S5.values"), vectors = refMatrix("S5.vectors");
  Square a(s);
  std::vector<double> d;
  ASSERT_TRUE(eigen(a, d));
  double scale = values.maxAbs();
  for (int k = 0; k < a.n; ++k) {
    EXPECT_LE(std::fabs(d[k] - values(0, k)), 1e-10 * scale) << k;
    double dot = 0;
    // An eigenvector is fixed only up to its sign. For unit vectors the absolute dot product is 1
    // exactly when they agree or are opposite.
    for (int i = 0; i < a.n; ++i) dot += a.t()[i][k] * vectors(i, k);
    EXPECT_GE(std::fabs(dot), 1 - 1e-10) << k;
  }
}

// Any orthonormal basis serves the space of a repeated eigenvalue, so the vectors cannot be
// compared with a reference. The test checks instead that each column satisfies the eigenvalue
// equation and that the columns are orthonormal.
TEST(EigenReference, RepeatedEigenvalues) {
  RefMatrix s = refMatrix("S4r");
  RefMatrix values = refMatrix("S4r.values");
  Square a(s);
  std::vector<double> d;
  ASSERT_TRUE(eigen(a, d));
  int n = a.n;
  // The largest element times n bounds every absolute row sum, which gives the residual a scale
  // that follows the matrix.
  double norm = s.maxAbs() * n;
  for (int k = 0; k < n; ++k) {
    EXPECT_LE(std::fabs(d[k] - values(0, k)), 1e-10 * values.maxAbs());
    for (int i = 0; i < n; ++i) {  // residual of A v = lambda v
      double av = 0;
      for (int j = 0; j < n; ++j) av += s(i, j) * a.t()[j][k];
      EXPECT_LE(std::fabs(av - d[k] * a.t()[i][k]), 1e-10 * norm);
    }
    for (int l = 0; l < n; ++l) {  // orthonormal columns
      double dot = 0;
      for (int i = 0; i < n; ++i) dot += a.t()[i][k] * a.t()[i][l];
      EXPECT_NEAR(dot, k == l ? 1 : 0, 1e-10);
    }
  }
}

TEST_F(GeometryTest, DistanceGeometryAgainstReference) {
  RefMatrix dist = refMatrix("D");
  RefMatrix values = refMatrix("D.values"), vectors = refMatrix("D.vectors");
  int n = dist.rows;
  Square a(dist);
  ASSERT_EQ(checkDistanceM(a.t(), n, n), 1);
  double out[4];
  ASSERT_EQ(disgeoM(a.t(), n, out), 1);
  double scale = values.maxAbs();
  // disgeoM replaces the distances with its result and puts the eigenvalues in the last column,
  // one per row. Only the first n - 1 columns can therefore hold eigenvectors.
  for (int k = 0; k < n; ++k) EXPECT_LE(std::fabs(a.t()[k][n - 1] - values(0, k)), 1e-10 * scale) << k;
  // The leading (well-separated) eigenvectors; their sums are near zero
  // (orthogonal to the ones vector), so the reference agrees up to sign
  // and the positive-sum rule is checked on the result itself.
  for (int k = 0; k < 3; ++k) {
    double dot = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
      dot += a.t()[i][k] * vectors(i, k);
      sum += a.t()[i][k];
    }
    EXPECT_GE(std::fabs(dot), 1 - 1e-10) << k;
    EXPECT_GT(sum, 0) << k;
  }
  double total = 0;
  // The shares are percentages of the summed absolute eigenvalues, with the last one left out.
  // out[1] is the share of the first axis.
  for (int k = 0; k < n - 1; ++k) total += std::fabs(values(0, k));
  EXPECT_NEAR(out[1], 100 * values(0, 0) / total, 1e-8);
  EXPECT_EQ(messages().rfind("Non-Euclidean error ", 0), 0u);
}

TEST_F(GeometryTest, UnitSquareAndSmallCases) {
  double s2 = std::sqrt(2.0);
  // Sides are 1 and diagonals the square root of 2. Centred, the corners lie at plus or minus 0.5
  // on two axes, so both axes carry the same spread and take 50 percent each.
  Square sq(Rows{{0, 1, s2, 1}, {1, 0, 1, s2}, {s2, 1, 0, 1}, {1, s2, 1, 0}});
  double out[4];
  ASSERT_EQ(disgeoM(sq.t(), 4, out), 1);
  EXPECT_NEAR(out[0], 0, 1e-9);
  EXPECT_NEAR(out[1], 50, 1e-9);
  EXPECT_NEAR(out[2], 50, 1e-9);
  EXPECT_NEAR(out[3], 0, 1e-9);
  std::string line = messages();  // the third share is a rounding error of either sign
  EXPECT_EQ(line.substr(0, 67), "Non-Euclidean error   0.00%; 1st axis:  50.00%, 2nd axis:  50.00%, ");
  EXPECT_EQ(line.substr(line.size() - 6), "0.00%\n");

  Square diag(Rows{{1, 0, 0}, {0, 3, 0}, {0, 0, 2}});
  std::vector<double> d;
  ASSERT_TRUE(eigen(diag, d));
  EXPECT_EQ(d, (std::vector<double>{3, 2, 1}));
  // The eigenvalue 3 stood at index 1, so the first column must be the unit vector of row 1. The
  // other columns follow their eigenvalues in the same way, with either sign.
  EXPECT_EQ(std::fabs(diag.t()[1][0]), 1);
  EXPECT_EQ(std::fabs(diag.t()[2][1]), 1);
  EXPECT_EQ(std::fabs(diag.t()[0][2]), 1);

  Square id(Rows{{1, 0}, {0, 1}});
  ASSERT_TRUE(eigen(id, d));
  EXPECT_EQ(id.t()[0][0], 0);  // equal eigenvalues exchange their columns
  EXPECT_EQ(id.t()[1][0], 1);

  Square two(Rows{{2, 1}, {1, 2}});
  ASSERT_TRUE(eigen(two, d));
  EXPECT_NEAR(d[0], 3, 1e-14);
  EXPECT_NEAR(d[1], 1, 1e-14);
  EXPECT_NEAR(std::fabs(two.t()[0][0]), 1 / s2, 1e-14);
  // The eigenvector for 3 is (1, 1) over the square root of 2. Comparing its two components with
  // each other tests the direction without fixing the sign.
  EXPECT_NEAR(two.t()[0][0], two.t()[1][0], 1e-14);
}

TEST_F(GeometryTest, ChecksAndTheirMessages) {
  Square one(Rows{{1}});
  Square asym(Rows{{1, 2}, {2.0000001, 1}});
  Square wide(Rows{{1, 2}, {3, 4}});
  EXPECT_EQ(checkSymmetrkiV(one.t(), 1, 1), 0);
  EXPECT_EQ(messages(), "matrix size too small\n");
  // The rows hold two elements while the call says three, so the shape must be refused before any
  // element is read.
  EXPECT_EQ(checkSymmetrkiV(wide.t(), 2, 3), 0);
  EXPECT_EQ(messages(), "non-square matrix\n");
  EXPECT_EQ(checkSymmetrkiV(asym.t(), 2, 2), 0);
  EXPECT_EQ(messages(), "the matrix specified does not look symmetric.\nCall non symmetric method...\n");

  struct Case {
    Rows rows;
    int cols;
    // An empty message marks the one valid matrix, for which the check returns 1 and prints
    // nothing.
    std::string message;
  } cases[] = {
      {{{0, 1, 2}, {1, 1, 3}, {2, 3, 0}}, 3, "Non-zero diagonal elements in the distance matrix\n"},
      {{{0, 1, 2}, {1, 0, 3}, {2.5, 3, 0}}, 3, "The matrix specified does not look like a distance matrix\n"},
      {{{0, 1}, {1, 0}}, 2, "Matrix size too small\n"},
      {{{0, 1, 2}, {1, 0, 3}}, 3, "Non-square distance matrix\n"},
      {{{0, std::nan(""), 2}, {1, 0, 3}, {2, 3, 0}}, 3, "The matrix specified does not look like a distance matrix\n"},
      {{{0, 1, 2}, {1, 0, 3}, {2, 3, 0}}, 3, ""},
  };
  for (Case& c : cases) {
    Square m(c.rows);
    EXPECT_EQ(checkDistanceM(m.t(), int(c.rows.size()), c.cols), c.message.empty() ? 1 : 0);
    EXPECT_EQ(messages(), c.message);
  }
}

TEST_F(GeometryTest, RotationAxes) {
  double axis[3], point[3], angle;
  Square id(Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  axisM(id.t(), axis, point, &angle);
  EXPECT_EQ(angle, 0);
  // With no rotation every axis would do, and the result is the z axis.
  EXPECT_EQ(axis[2], 1);
  Square z90(Rows{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}});
  axisM(z90.t(), axis, point, &angle);
  EXPECT_NEAR(angle, 90, 1e-12);
  EXPECT_NEAR(axis[2], 1, 1e-12);
  // In a half turn the matrix is symmetric, so the differences of opposite elements, which give
  // the axis at other angles, are all zero. This case needs the axis found in another way.
  Square x180(Rows{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}});
  axisM(x180.t(), axis, point, &angle);
  EXPECT_NEAR(angle, 180, 1e-12);
  EXPECT_NEAR(axis[0], 1, 1e-12);
  EXPECT_NEAR(axis[1], 0, 1e-12);
  EXPECT_EQ(output(), "");
  Square twice(Rows{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  axisM(twice.t(), axis, point, &angle);
  EXPECT_EQ(output(), " Warning> rotaion(?) matrix determinant is 2.000000\n");
}

TEST_F(GeometryTest, ScrewParameters) {
  struct Case {
    // Three rows of four numbers, each a row of the rotation followed by its shift. In the second
    // case (1, 0, 0) maps to (0 + 1, 1 - 1, 0), which is itself, so the axis passes through it.
    std::vector<double> t;
    std::vector<double> axis, point;
    double angle, rise;
    std::string line;
  } cases[] = {
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5}, {0, 0, 1}, {0, 0, 0}, 0, 5,
       "out.hRise=shift=5.000000 A, out.rAngle=angle=0.000000 deg [pure translation]\n"},
      // 90 degrees about the z axis through (1, 0, 0).
      {{0, -1, 0, 1, 1, 0, 0, -1, 0, 0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 90, 0,
       "out.hRise=hel_rise=0.000000 A, out.rAngle=rot_angle=90.000000 deg, out.pAxis=axis_point\n"},
      // The same with an advance of -2 along z.
      {{0, -1, 0, 1, 1, 0, 0, -1, 0, 0, 1, -2}, {0, 0, -1}, {1, 0, 0}, -90, 2,
       "out.hRise=hel_rise=2.000000 A, out.rAngle=rot_angle=-90.000000 deg, out.pAxis=axis_point\n"},
      {{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 90, 0,
       "out.hRise=shift=0.000000 A, out.rAngle=angle=90.000000 deg [pure rotation]\n"},
  };
  for (Case& c : cases) {
    double axis[3], point[3] = {9, 9, 9}, angle = 0, rise = 0;
    ASSERT_EQ(axisV(c.t.data(), axis, point, &angle, &rise), 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(axis[k], c.axis[k], 1e-12);
      // A pure translation has no axis line, so its point is not compared.
      if (c.line.find("translation") == std::string::npos) {
        EXPECT_NEAR(point[k], c.point[k], 1e-12);
      }
    }
    EXPECT_NEAR(angle, c.angle, 1e-12);
    // The rise is reported as positive: for an advance of -2 along z the axis turns to (0, 0, -1),
    // and the angle changes sign with it, to -90.
    EXPECT_NEAR(rise, c.rise, 1e-12);
    EXPECT_EQ(messages(), c.line);
  }
  // 10 degrees about the same line: the same point.
  double r = 10 / 57.29577951308232, co = std::cos(r), si = std::sin(r);
  // The shift is p - R p for p = (1, 0, 0), which is (1 - cos, -sin, 0) and keeps p in place.
  std::vector<double> t = {co, -si, 0, 1 - co, si, co, 0, -si, 0, 0, 1, 0};
  double axis[3], point[3], angle = 0, rise = 0;
  ASSERT_EQ(axisV(t.data(), axis, point, &angle, &rise), 1);
  EXPECT_NEAR(point[0], 1, 1e-12);
  EXPECT_NEAR(point[1], 0, 1e-12);
  output();
}

TEST_F(GeometryTest, InternalCoordinates) {
  double a[3] = {1, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 1, 1};
  double bond, angle, torsion;
  // The chain a, b, c, d has three bonds of length 1 with right angles between them. Angles here
  // are in radians, while the axis functions above report degrees.
  ASSERT_EQ(kiv_xyztoad(a, b, c, d, &bond, &angle, &torsion), 1);
  EXPECT_EQ(bond, 1);
  EXPECT_NEAR(angle, M_PI / 2, 1e-15);
  EXPECT_NEAR(torsion, -M_PI / 2, 1e-15);
  EXPECT_EQ(kiv_xyztoad(a, b, c, c, &bond, &angle, &torsion), 0);
  EXPECT_EQ(messages(), "zero bond length in kiv_xyztoad\n");
  double onLine[3] = {0, 2, 0};
  // With a on the line through b and c the two bonds span no plane, so the torsion is undefined
  // and the call returns 0.
  EXPECT_EQ(kiv_xyztoad(onLine, b, c, d, &bond, &angle, &torsion), 0);
  EXPECT_EQ(messages(), "singularity in kiv_xyztoad\n");
}
