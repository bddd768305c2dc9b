// Minimisation of a function of n real variables: the downhill simplex of
// Nelder and Mead, and for script functions two gradient methods
// (conjugate gradients and the quasi-Newton method with the
// Davidon-Fletcher-Powell update) on a bounded line search.
#ifndef KIV_NUMERICS_MINIMIZE_H
#define KIV_NUMERICS_MINIMIZE_H

#include <vector>

#include "foundation/kivstring.h"
#include "foundation/exceptions.h"
#include "util/uvector.h"

class Interpreter;
class RarrayValue;
class Value;

// EBadMinimizeFuncResult: the script function gave no number;
// EBadMinimizeGradientFuncResult: the gradient function gave no real or real
// array of n items (foundation/exceptions.h).

class Minimize {
 public:
  double tolerance;
  int n;
  int iterationCap;
  KivString errorText;
  KivString infoText;
  bool printFlag = false;

  Minimize(int n, int iterationCap, double tolerance);
  virtual ~Minimize() {}

  virtual double obj_f(const double* p) = 0;
  virtual double obj_df(const double*) { return 0; }
  virtual void setSimplexStats(int, double) {}
  virtual void printIterationInfo(int, double, const Vector<double>&) {}

  // The simplex from the start point p, which becomes the best vertex.
  void doSimplex(double* p);

 private:
  double make_simplex_move(std::vector<std::vector<double>>& p, std::vector<double>& y, std::vector<double>& psum,
                           int ihi, double factor);
  void set_psum(const std::vector<std::vector<double>>& p, std::vector<double>& psum) const;
};

class KivMinimize : public Minimize {
 public:
  KivMinimize(int n, Value* function, Value* gradient, Interpreter* in, int iterationCap, double tolerance);
  ~KivMinimize() override;

  double obj_f(const double* p) override;
  void setSimplexStats(int iterations, double f) override;
  void printIterationInfo(int iteration, double f, const Vector<double>& x) override;

  static double run_f(Value* function, RarrayValue* x, Interpreter* in, bool silent);
  static RarrayValue* run_df(Value* gradient, RarrayValue* x, Interpreter* in, int n);

  double Energy(double t);
  double EnergyNegDer(double t);
  RarrayValue* GetLinGrad(RarrayValue* x, double h);
  bool CheckGradient(RarrayValue* x, double& maxDiff);
  void MinimizeAlongLine(double* x, double* d, double& t, double& f);
  void MinimizeAlongLineSegment(double tMin, double tMax, double* x, double* d, double& t, double& f);

  void SimplexMin(RarrayValue* x);
  void GetGradientMin(double*, double*, RarrayValue* x, double& f, double* d);
  void GetNewtonMin(RarrayValue* x);
  void GetLineNewtMin(RarrayValue* x);

  void print_hdr();
  void print_str(int iteration, double f, RarrayValue* x);
  void show_vect(RarrayValue* x);

 private:
  Interpreter* in_;
  Value* function_;
  Value* gradient_;
  std::vector<double> lower_, upper_;
  const double* origin_ = nullptr;
  const double* direction_ = nullptr;
  RarrayValue* work_;
  std::vector<double> buffer_;

  double F(RarrayValue* x) { return run_f(function_, x, in_, false); }
  RarrayValue* gradientAt(RarrayValue* x) { return run_df(gradient_, x, in_, n); }
  void quasiNewton(RarrayValue* x, bool finiteDifferences);
  void storeResults(int steps, double f, const double* g);
  void printLine(int iteration, double f, const double* x);
};

// The handler of the global function Minimize.
Value* fMinimize(int argc, Value** argv, Interpreter* in);

#endif
