// Statistics, fitting and geometry handlers against values computed once
// with numpy and scipy (data/make_reference.py writes data/reference.txt).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_numeric.h"
#include "numerics/setsplit.h"
#include "objects/kivobjects.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

namespace {

using Numbers = std::vector<double>;

// Reads the file once, on first use, and shares the table between tests. Each line is a key
// followed by numbers, and reading stops at the first field that is not a number; a repeated key
// appends to its list.
std::map<std::string, Numbers> const& reference() {
  static std::map<std::string, Numbers> table = [] {
    std::map<std::string, Numbers> t;
    char const* dir = std::getenv("KIV_TEST_DATA");
    std::ifstream in(std::string(dir ? dir : "data") + "/reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      double v;
      while (fields >> v) t[key].push_back(v);
    }
    return t;
  }();
  return table;
}

// An unknown key fails the test but returns an empty list, so the run goes on.
Numbers ref(char const* key) {
  auto it = reference().find(key);
  EXPECT_NE(it, reference().end()) << key;
  return it == reference().end() ? Numbers() : it->second;
}

Numbers const X = {2.5, 0.5, 2.2, 1.9, 3.1, 2.3, 2.0, 1.0, 1.5, 1.1};
Numbers const Y = {2.4, 0.7, 2.9, 2.2, 3.0, 2.7, 1.6, 1.1, 1.6, 0.9};
Numbers const W = {1.0, 2.0, 1.0, 3.0, 1.0, 1.0, 2.0, 1.0, 1.0, 2.0};

// The new value has no holder yet; call() takes and drops the hold, so each value made here serves
// one call.
Value* reals(Numbers const& v) { return new RarrayValue(v.data(), int(v.size())); }

// Fills the matrix row by row: item (i, j) comes from position i * cols + j, so v needs at least
// rows * cols numbers.
MatrixValue* matrix(int rows, int cols, Numbers const& v) {
  MatrixValue* m = MatrixValue::make(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->table()[i][j] = v[size_t(i * cols + j)];
  return m;
}

class NumericReference : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
  }

  // Calls a handler with held arguments; the result held once.
  Value* call(BuildFunction handler, std::vector<Value*> args) {
    // The arguments are held during the call, and the result is held before they are released. In
    // the other order, a result that is one of the arguments could be destroyed before the caller
    // sees it.
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), shell->interpreter);
    if (r) r->incRef();
    for (Value* a : args) a->release();
    return r;
  }

  double real(BuildFunction handler, std::vector<Value*> args) {
    Value* r = call(handler, args);
    EXPECT_NE(r, nullptr) << output();
    // Starting from NaN makes any later comparison fail if the handler returned null or the value
    // is not a number.
    double v = NAN;
    if (r) realOperand(r, v);
    releaseValue(r);
    return v;
  }

  // Copies a real array, or a matrix row by row, into a plain vector; null or another type gives
  // an empty one. It does not release r, so array() does that itself once the copy is made.
  Numbers items(Value* r) {
    Numbers out;
    if (r && r->type == 'R') {
      auto* a = static_cast<RarrayValue*>(r);
      out.assign(a->items->items, a->items->items + a->count());
    } else if (r && r->type == 'M') {
      auto* m = static_cast<MatrixValue*>(r);
      for (int i = 0; i < m->rows(); ++i)
        for (int j = 0; j < m->cols(); ++j) out.push_back(m->table()[i][j]);
    }
    return out;
  }

  Numbers array(BuildFunction handler, std::vector<Value*> args) {
    Value* r = call(handler, args);
    EXPECT_NE(r, nullptr) << output();
    Numbers out = items(r);
    releaseValue(r);
    return out;
  }

  // Looks up a second result that a handler left under "out."; null if there is none. Unlike the
  // result of call(), what it returns is not released by the callers.
  Value* outVariable(char const* name) {
    KivString path("out.");
    path += name;
    Value* v = shell->rootList->existObject(path.c_str(), true);
    return v ? v->getValue(shell->interpreter) : nullptr;
  }
};

void expectNear(Numbers const& got, Numbers const& want, double tolerance, char const* what) {
  // Sizes are asserted first because the loop indexes both lists. A failed assertion leaves this
  // helper only; the calling test continues.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " item " << k;
}

TEST_F(NumericReference, OrderStatistics) {
  for (double p : {0.0, 10.0, 33.3, 50.0, 90.0, 100.0}) {
    std::ostringstream name;
    // The stream prints the number without trailing zeros, so the keys read percentile_0 and
    // percentile_33.3.
    name << "percentile_" << p;
    EXPECT_EQ(real(fPercentile, {reals(X), new RealValue(p)}), ref(name.str().c_str())[0]) << p;
  }
  EXPECT_EQ(real(fMedian, {reals(X)}), ref("median")[0]);
  // The first four items are 2.5, 0.5, 2.2 and 1.9: with an even count the median falls between
  // the middle two, 1.9 and 2.2.
  EXPECT_EQ(real(fMedian, {reals(Numbers(X.begin(), X.begin() + 4))}), ref("median_even4")[0]);
}

TEST_F(NumericReference, SpreadCorrelationAndZeroCorrelation) {
  EXPECT_NEAR(real(fRmsd_R, {reals(X)}), ref("rmsd")[0], 1e-14);
  EXPECT_NEAR(real(fCorr, {reals(X), reals(Y)}), ref("corr")[0], 1e-14);
  double zero = NAN;
  // Read straight after the fCorr call it belongs to, before the weighted call below.
  realOperand(outVariable("zeroCorr"), zero);
  EXPECT_NEAR(zero, ref("zerocorr")[0], 1e-15);
  // Equal weights give the plain correlation.
  EXPECT_NEAR(real(fCorr, {reals(X), reals(Y), reals(Numbers(10, 2.0))}), ref("corr")[0], 1e-14);
}

TEST_F(NumericReference, LinearFitWithAndWithoutWeights) {
  expectNear(array(fLinearFit_RR, {reals(X), reals(Y)}), ref("linearfit"), 1e-13, "LinearFit");
  // These residuals belong to the unweighted fit, so they are checked before the weighted one
  // runs.
  expectNear(items(outVariable("residuals")), ref("residuals"), 1e-13, "residuals");
  expectNear(array(fLinearFit_RRR, {reals(X), reals(Y), reals(W)}), ref("linearfit_w"), 1e-13, "weighted");
}

TEST_F(NumericReference, TensorEigenvectorsAndDeterminant) {
  // Five points, one to a row, with three coordinates each.
  Numbers points = {1.0, 2.0, 0.5, 2.0, 1.0, 1.5, 0.5, 0.5, 2.5, 3.0, 2.5, 1.0, 1.5, 3.5, 0.0};
  expectNear(array(fTensor_M, {matrix(5, 3, points)}), ref("tensor"), 1e-14, "Tensor");

  Numbers sym = {4.0, 1.0, 0.5, 0.0, 1.0, 3.0, 0.2, 0.1, 0.5, 0.2, 2.0, 0.3, 0.0, 0.1, 0.3, 1.0};
  // The returned matrix holds one eigenvector per column, while the eigenvalues arrive separately
  // in out.eValues.
  Numbers vectors = array(fEigen, {matrix(4, 4, sym)});
  expectNear(items(outVariable("eValues")), ref("eigen_values"), 1e-12, "eValues");
  Numbers want = ref("eigen_vectors");
  ASSERT_EQ(vectors.size(), want.size());
  for (int col = 0; col < 4; ++col) {  // each vector up to its sign
    // An eigenvector and its negative are equally valid. The first-row components of both are
    // multiplied: if the product is negative the directions differ, and the whole column is
    // flipped before comparing.
    double sign = vectors[size_t(col)] * want[size_t(col)] < 0 ? -1 : 1;
    for (int row = 0; row < 4; ++row)
      EXPECT_NEAR(sign * vectors[size_t(row * 4 + col)], want[size_t(row * 4 + col)], 1e-12) << row << "," << col;
  }

  // Unlike the matrix above, this one is not symmetric.
  Numbers general = {2.0, -1.0, 0.0, 3.0, 1.0, 3.0, 2.0, -2.0, 0.0, 1.0, 4.0, 1.0, 2.0, 0.0, 1.0, 5.0};
  EXPECT_NEAR(real(fDet_M, {matrix(4, 4, general)}), ref("det")[0], 1e-12);
}

TEST_F(NumericReference, RotationAndScore) {
  expectNear(array(fRot_Rr, {reals({1.0, 2.0, 2.0}), new RealValue(37.0)}), ref("rot"), 1e-13, "Rot");
  // The two arrays differ in length, six items against five, and the handler accepts that.
  EXPECT_NEAR(real(fScore_RR, {reals({1.5, 3.0, 2.0, 7.0, 4.0, 2.0}), reals({2.0, 5.0, 1.0, 6.0, 2.0})}),
              ref("score")[0], 1e-15);
}

}  // namespace

namespace {

// Compares the total cost and not the permutation itself, since several assignments can share the
// same minimum.
TEST(AlignReference, ManyGroupsMatchTheMinimumCost) {
  Numbers flat = ref("align_cost_matrix");
  ASSERT_EQ(flat.size(), 144u);
  Matrix<int> cost(12, 12, 0);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) cost.qSetAt(i, j, int(flat[size_t(i * 12 + j)]));
  GVector<int> perm = minimumCostAssignment(cost);
  // Twelve rows marking twelve different columns proves that perm is a permutation; a column used
  // twice would leave another unmarked and the count below 12.
  std::vector<bool> seen(12, false);
  for (int i = 0; i < 12; ++i) seen[size_t(perm[i])] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 12);
  EXPECT_EQ(alignmentScore(perm, cost), int(ref("align_min_cost")[0]));
}

}  // namespace
