/*
 * Computes the gamma and beta functions and offers them to scripts. The logarithm of gamma is the
 * base of the rest: it scales the series and the continued fraction of the incomplete gamma
 * function, and gives the beta constructor its lnBeta. The incomplete functions choose between two
 * equivalent forms by the size of x. The handlers at the end read the arguments, build a
 * short-lived object and wrap its result in a RealValue.
 */
#include "numerics/gammabeta.h"

#include <cmath>

#include "objects/argaccess.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "values/realvalues.h"

namespace {

const double SMALLEST_NORMAL = 2.2250738585072014e-308;
const double ACCURACY = 3e-7;
const double ITERATION_CAP = 150.0;

// |v| below the smallest magnitude becomes that magnitude (Lentz).
double lentzGuard(double v, double m) { return std::fabs(v) < m ? m : v; }

}  // namespace

const double SFGamma::C0 = 1.000000000190015;
const double SFGamma::C[6] = {76.18009172947146,     -86.50532032941678,    24.01409824083091,
                              -1.231739572450155,    0.001208650973866179, -5.395239384953e-06};
const double SFGamma::SQRT_2_PI = 2.5066282746310007;

SFGamma::SFGamma(double a_) : a(a_), fpmin(SMALLEST_NORMAL), eps(ACCURACY), maxIter(ITERATION_CAP) {}

double SFGamma::gammaLn(double x) const {
  // ln Γ is +∞ at the poles 0, −1, −2, … and at +∞, where the sum below
  // meets ∞ − ∞ or the logarithm of a negative number.
  if (x == HUGE_VAL || (x <= 0 && std::isfinite(x) && x == std::floor(x))) return HUGE_VAL;
  // The Lanczos sum approximates Γ(x + 1), and the division by x in the last line steps back to
  // Γ(x). For x = 5 the result is ln 24, about 3.178.
  double t = x + 5.5;
  double s = C0;
  for (int k = 0; k < 6; ++k) s += C[k] / (x + k + 1);
  return (x + 0.5) * std::log(t) - t + std::log(SQRT_2_PI * s / x);
}

double SFGamma::gamma(double x) const {
  double t = x + 5.5;
  double s = C0;
  for (int k = 0; k < 6; ++k) s += C[k] / (x + k + 1);
  double g = std::exp(-t) * std::pow(t, x + 0.5) * (SQRT_2_PI * s / x);
  // The power overflows long before Γ does (from about 141.7 up to 171),
  // and past about 745 e^(−t) is 0 as well, so 0 × ∞ is no number.
  if (!std::isfinite(g) && x > 0) return std::exp(gammaLn(x));
  return g;
}

double SFGamma::incomplete(double x) const {
  if (x < 0 || a <= 0) {
    kiv_wrer("incomplete gamma: invalid arguments");
    return 0;
  }
  // The series converges quickly below a + 1 and the fraction above it. With a = 2, x = 1 takes
  // the series, and x = 5 takes 1 minus the fraction, about 1 - 0.0404 = 0.9596.
  if (x < a + 1) return computeSer(a, x);
  return 1 - computeComplementCF(a, x);
}

double SFGamma::complementIncomplete(double x) const {
  if (x < 0 || a <= 0) {
    kiv_wrer("incomplete gamma: invalid arguments");
    return 0;
  }
  // For large x the result is tiny, and taking it straight from the fraction keeps digits that 1 -
  // P would lose.
  if (x < a + 1) return 1 - computeSer(a, x);
  return computeComplementCF(a, x);
}

double SFGamma::computeSer(double a_, double x) const {
  if (x == 0) return 0;
  if (x < 0) {
    kiv_wrer("SFamma::computeSer : x<0.0");
    return x;
  }
  // The terms are 1/a, x/(a(a+1)) and so on. For a = 2 and x = 1 they are 1/2, 1/6, 1/24, ...,
  // with sum 0.7183; the closing factor e^(-1) makes that 0.2642. If the cap is reached, a warning
  // goes out and the partial sum is still used.
  double term = 1 / a_;
  double sum = term;
  bool converged = false;
  for (int n = 1; n <= maxIter; ++n) {
    term *= x / (a_ + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * eps) {
      converged = true;
      break;
    }
  }
  if (!converged) kiv_wrer("incomplete gamma (Ser): not enough iterations for such great \"a\" value");
  return sum * std::exp(a_ * std::log(x) - x - gammaLn(a_));
}

double SFGamma::computeComplementCF(double a_, double x) const {
  // The incomplete functions come here with x >= a + 1, so b starts at 2 or more and 1 / b is
  // defined.
  double b = x + 1 - a_;
  // Stands in for the infinite start value of the Lentz recurrence; the reciprocal, about 4.5e307,
  // is still a finite double.
  double c = 1 / fpmin;
  double d = 1 / b;
  double h = d;
  bool converged = false;
  for (int i = 1; i <= maxIter; ++i) {
    double an = -i * (i - a_);
    b += 2;
    d = lentzGuard(an * d + b, fpmin);
    c = lentzGuard(b + an / c, fpmin);
    d = 1 / d;
    double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < eps) {
      converged = true;
      break;
    }
  }
  if (!converged) kiv_wrer("incomplete gamma (CF): not enough iterations for such great \"a\" value");
  return h * std::exp(a_ * std::log(x) - x - gammaLn(a_));
}

SFBeta::SFBeta(double a_, double b_)
    : a(a_), b(b_), fpmin(SMALLEST_NORMAL), eps(ACCURACY), maxIter(ITERATION_CAP) {
  SFGamma g(a_);
  // gammaLn works from its argument and not from the object's a, so one SFGamma serves all three
  // terms.
  lnBeta = g.gammaLn(a_) + g.gammaLn(b_) - g.gammaLn(a_ + b_);
}

double SFBeta::incomplete(double x) const {
  // An x outside the range comes back unchanged and without a message, so callers must check it
  // first. The two ends return early to keep log(0) out of the formula.
  if (x < 0 || x > 1) return x;
  if (x == 0) return 0;
  if (x == 1) return 1;
  double f = std::exp(a * std::log(x) + b * std::log(1 - x) - lnBeta);
  // Past this point the symmetry I_x(a, b) = 1 - I_(1-x)(b, a) gives the faster fraction. For a =
  // 2 and b = 3 the switch is at 3/7.
  if (x < (a + 1) / (a + b + 2)) return f * computeCF(a, b, x) / a;
  return 1 - f * computeCF(b, a, 1 - x) / b;
}

double SFBeta::computeCF(double a_, double b_, double x) const {
  double c = 1;
  double d = 1 / lentzGuard(1 - (a_ + b_) * x / (a_ + 1), fpmin);
  double h = d;
  for (int k = 1; k <= maxIter; ++k) {
    int j = 2 * k;
    // One pass takes two coefficients of the fraction, the even one here and the odd one below;
    // convergence is tested after the second.
    double alpha = k * (b_ - k) * x / ((a_ - 1 + j) * (a_ + j));
    d = 1 / lentzGuard(1 + alpha * d, fpmin);
    c = lentzGuard(1 + alpha / c, fpmin);
    h *= d * c;
    alpha = -(a_ + k) * (a_ + b_ + k) * x / ((a_ + j) * (a_ + 1 + j));
    d = 1 / lentzGuard(1 + alpha * d, fpmin);
    c = lentzGuard(1 + alpha / c, fpmin);
    double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < eps) return h;
  }
  kiv_wrer("incomplete beta: not enough iterations for such great \"a\", \"b\" values");
  return h;
}

double SFBeta::studentProbability(double t, double n) const {
  // Uses its own parameters, not this object's a and b. For t = 1 and n = 1, x is 0.5 and f is
  // 0.5, giving 0.75; t = -1 gives 0.25, and t = 0 gives 0.5.
  SFBeta beta(n / 2, 0.5);
  double f = beta.incomplete(n / (n + t * t));
  return t > 0 ? 1 - f / 2 : f / 2;
}

namespace {

Value* realResult(double r) { return new RealValue(r); }

}  // namespace

Value* fSFGammaLn(int argc, Value** argv, Interpreter* in) {
  double a;
  if (!gefuar(0, argv, argc, in, "r", &a)) return wrarer("");
  return realResult(SFGamma(a).gammaLn(a));
}

Value* fSFGamma(int argc, Value** argv, Interpreter* in) {
  double a;
  if (!gefuar(0, argv, argc, in, "r", &a)) return wrarer("");
  return realResult(SFGamma(a).gamma(a));
}

Value* fSFGammaIncompl(int argc, Value** argv, Interpreter* in) {
  double a, x;
  if (!gefuar(0, argv, argc, in, "rr", &a, &x)) return wrarer("");
  // Checked here so that the script gets an error, where incomplete would only print a warning and
  // return 0.
  if (x < 0 || a <= 0) return wrarer("incomplete gamma arguments must be: x>=0.0, a>0.0");
  return realResult(SFGamma(a).incomplete(x));
}

Value* fSFBetaLn(int argc, Value** argv, Interpreter* in) {
  double a, b;
  if (!gefuar(0, argv, argc, in, "rr", &a, &b)) return wrarer("");
  return realResult(SFBeta(a, b).lnBeta);
}

Value* fSFBeta(int argc, Value** argv, Interpreter* in) {
  double a, b;
  if (!gefuar(0, argv, argc, in, "rr", &a, &b)) return wrarer("");
  return realResult(std::exp(SFBeta(a, b).lnBeta));
}

Value* fSFBetaIncompl(int argc, Value** argv, Interpreter* in) {
  double a, b, x;
  if (!gefuar(0, argv, argc, in, "rrr", &a, &b, &x)) return wrarer("");
  if (x < 0 || x > 1) return wrarer("incomplete beta arguments out of [0.0, 1.0] range");
  return realResult(SFBeta(a, b).incomplete(x));
}
