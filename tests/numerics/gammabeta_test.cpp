/*
 * Compares the gamma and beta functions with a table of reference values and with closed forms,
 * then looks at the range limits and at Student's distribution. Each line of the table becomes a
 * Reference, and compute() picks the function by its name.
 */
#include "numerics/gammabeta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Reference {
  std::string name;
  std::vector<double> args;
  double value;
};

// The reference values of data/gammabeta.txt (made by make_gammabeta.py).
std::vector<Reference> references() {
  char const* dir = std::getenv("KIV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "data") + "/gammabeta.txt");
  std::vector<Reference> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Reference r;
    fields >> r.name;
    std::vector<double> nums;
    double v;
    while (fields >> v) nums.push_back(v);
    // The last number on a line is the expected result and those before it are the arguments, so
    // each line needs at least one number.
    r.value = nums.back();
    nums.pop_back();
    r.args = nums;
    out.push_back(r);
  }
  return out;
}

double compute(Reference const& r) {
  std::vector<double> const& a = r.args;
  if (r.name == "Gamma") return SFGamma(a[0]).gamma(a[0]);
  if (r.name == "GammaLn") return SFGamma(a[0]).gammaLn(a[0]);
  if (r.name == "GammaInc") return SFGamma(a[0]).incomplete(a[1]);
  if (r.name == "Beta") return std::exp(SFBeta(a[0], a[1]).lnBeta);
  if (r.name == "BetaLn") return SFBeta(a[0], a[1]).lnBeta;
  // Any name not matched above ends here, which is how BetaInc is handled.
  return SFBeta(a[0], a[1]).incomplete(a[2]);
}

}  // namespace

TEST(SpecFuncsTest, MatchesReferenceValues) {
  std::vector<Reference> refs = references();
  // Opening the file is not checked where it is read, so a missing file shows up here as an empty
  // table.
  ASSERT_GT(refs.size(), 50u);
  for (Reference const& r : refs) {
    bool incomplete = r.name == "GammaInc" || r.name == "BetaInc";
    // The Lanczos sum is good to about 2e-10 relative.
    double tolerance = incomplete ? 1e-6 : 2e-10;
    // Incomplete functions lie between 0 and 1 and get an absolute tolerance; the others get a
    // relative one once the value exceeds 1.
    double scale = incomplete ? 1.0 : std::max(std::fabs(r.value), 1.0);
    EXPECT_NEAR(compute(r), r.value, tolerance * scale) << r.name << " " << r.args[0];
  }
}

TEST(SpecFuncsTest, KnownValues) {
  SFGamma one(1);
  EXPECT_NEAR(SFGamma(5).gamma(5), 24, 24e-10);
  EXPECT_NEAR(one.gammaLn(1), 0, 1e-10);
  // B(2, 3) = 1! * 2! / 4! = 2 / 24.
  EXPECT_NEAR(std::exp(SFBeta(2, 3).lnBeta), 1.0 / 12, 1e-10);
  // For shape 1 the incomplete gamma function is exactly 1 - exp(-x).
  for (double x : {0.0, 0.1, 1.0, 2.0, 7.5}) EXPECT_NEAR(one.incomplete(x), 1 - std::exp(-x), 1e-7) << x;
  EXPECT_EQ(SFBeta(2, 3).incomplete(0), 0);
  EXPECT_EQ(SFBeta(2, 3).incomplete(1), 1);
  EXPECT_NEAR(SFGamma(3).complementIncomplete(2) + SFGamma(3).incomplete(2), 1, 1e-12);
}

TEST(SpecFuncsTest, GammaStaysFiniteBeyondThePowerOverflow) {
  double g141 = SFGamma(141).gamma(141);
  // Compared as a ratio, since an absolute tolerance means little at 1e241.
  EXPECT_NEAR(g141 / 1.3462012475717526e241, 1, 1e-9);
  double g142 = SFGamma(142).gamma(142);
  EXPECT_TRUE(std::isfinite(g142));
  EXPECT_NEAR(g142 / 1.8981437590761713e243, 1, 1e-6);
  // Gamma(172) = 171! is about 1.2e309, above the largest double of about 1.8e308.
  EXPECT_TRUE(std::isinf(SFGamma(172).gamma(172)));
}

TEST(SpecFuncsTest, StudentProbability) {
  SFBeta any(1, 1);
  // The distribution is symmetric about 0, so half of it lies below.
  EXPECT_NEAR(any.studentProbability(0, 5), 0.5, 1e-9);
  // t distribution with one degree of freedom is Cauchy: F(1) = 3/4.
  EXPECT_NEAR(any.studentProbability(1, 1), 0.75, 1e-6);
  EXPECT_NEAR(any.studentProbability(-1, 1), 0.25, 1e-6);
}
