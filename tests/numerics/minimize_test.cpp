/*
 * Runs the simplex minimizer on a quadratic with a known minimum. Quadratic supplies the function
 * through obj_f, counts its calls and keeps the final statistics that the minimizer reports
 * through setSimplexStats.
 */
#include "numerics/minimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The simplex over a function of the test, counting its calls.
class Quadratic : public Minimize {
 public:
  int calls = 0, steps = -1;
  double best = 0;
  Quadratic(int n, int cap) : Minimize(n, cap, 1e-10) {}
  double obj_f(const double* p) override {
    ++calls;
    // The least value is 1, reached where p[k] = 3 + k.
    double s = 1;
    for (int k = 0; k < n; ++k) s += (p[k] - 3 - k) * (p[k] - 3 - k);
    return s;
  }
  void setSimplexStats(int iterations, double f) override {
    steps = iterations;
    best = f;
  }
};

TEST(Simplex, ReachesTheMinimum) {
  for (int n : {1, 2, 3}) {
    Quadratic q(n, 1000);
    std::vector<double> p(static_cast<size_t>(n), 0.0);
    q.doSimplex(p.data());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(p[size_t(k)], 3 + k, 1e-4) << n;
    EXPECT_NEAR(q.best, 1, 1e-9);
    EXPECT_EQ(std::string(q.infoText.c_str()).rfind("Normal termination: given accuracy is reached after ", 0), 0u);
  }
}

TEST(Simplex, CapZeroGivesTheBestInitialVertex) {
  Quadratic q(1, 0);
  double p = 0;
  q.doSimplex(&p);
  // The start 0 gives 1 + 9 = 10 and the second vertex 0.5 gives 1 + 6.25 = 7.25, so the second
  // one is returned after two calls.
  EXPECT_EQ(p, 0.5);
  EXPECT_EQ(q.best, 7.25);
  EXPECT_EQ(q.steps, 0);
  EXPECT_EQ(q.calls, 2);
  EXPECT_STREQ(q.infoText.c_str(), "Normal termination: function calls expired (0)");
}

}  // namespace
