// Gamma and beta functions: ln Γ, Γ, the regularised incomplete gamma
// function P(a, x), ln B, B and the regularised incomplete beta function,
// with the script handlers that compute them.
#ifndef KIV_NUMERICS_GAMMABETA_H
#define KIV_NUMERICS_GAMMABETA_H

class Interpreter;
class Value;

// The gamma family for one parameter a (Lanczos approximation, series and
// continued fraction by the modified Lentz method).
class SFGamma {
 public:
  double a;
  double fpmin;    // smallest magnitude in the continued fraction
  double eps;      // relative accuracy
  double maxIter;  // iteration cap

  static const double C0;
  static const double C[6];
  static const double SQRT_2_PI;

  explicit SFGamma(double a);

  double gammaLn(double x) const;
  double gamma(double x) const;
  double incomplete(double x) const;            // P(a, x)
  double complementIncomplete(double x) const;  // Q(a, x) = 1 - P(a, x)
  double computeSer(double a, double x) const;
  double computeComplementCF(double a, double x) const;
};

// The beta family for the parameters a and b.
class SFBeta {
 public:
  double a;
  double b;
  double fpmin;
  double eps;
  double maxIter;
  double lnBeta;  // ln B(a, b)

  SFBeta(double a, double b);

  double incomplete(double x) const;  // I_x(a, b)
  double computeCF(double a, double b, double x) const;
  // The Student distribution function of t with n degrees of freedom.
  double studentProbability(double t, double n) const;
};

Value* fSFGammaLn(int argc, Value** argv, Interpreter* in);
Value* fSFGamma(int argc, Value** argv, Interpreter* in);
Value* fSFGammaIncompl(int argc, Value** argv, Interpreter* in);
Value* fSFBetaLn(int argc, Value** argv, Interpreter* in);
Value* fSFBeta(int argc, Value** argv, Interpreter* in);
Value* fSFBetaIncompl(int argc, Value** argv, Interpreter* in);

#endif
