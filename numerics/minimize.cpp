/*
 * Minimises a function of n real variables, either with a downhill simplex that needs function
 * values alone or with conjugate-gradient and quasi-Newton descents built on a shared line search.
 * The objective and its gradient are script functions run through the interpreter, and a result of
 * the wrong kind becomes an exception. The starting array is updated in place and ends up holding
 * the point reached, while step counts, messages and the function value go to the script's output
 * results. The line search evaluates points in a scratch array through stored origin and direction
 * pointers, so these must be set before Energy is called.
 */
#include "numerics/minimize.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "arrays/rarrayvalues.h"
#include "objects/argaccess.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Default limit on either side for a variable, and also the widest range of the line parameter.
const double BOUND = 10000.0;
// Direction components no larger than this in size do not limit the line parameter.
const double STEP_EPS = 1e-8;
// After 16 improving halvings the distance left to the bound is 1/65536 of the first one, about
// 0.15 for a start 10000 away.
const int HALVINGS = 16;
const int PARABOLA_PASSES = 64;

// The overload is picked by the type of the value, so the format must agree with it: a floating
// conversion here, %d for the int form. Text beyond the buffer is cut off.
KivString formatted(const char* format, double v) {
  char text[64];
  snprintf(text, sizeof text, format, v);
  return KivString(text);
}

KivString formatted(const char* format, int v) {
  char text[96];
  snprintf(text, sizeof text, format, v);
  return KivString(text);
}

double sumSquares(const double* v, int n) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += v[k] * v[k];
  return s;
}

double* itemsOf(RarrayValue* x) { return x->items->items; }

// Holds one reference to an array for a scope.
struct Held {
  // Takes over a reference the caller already owns and adds none. Setting v to null before the
  // scope ends passes that reference on.
  RarrayValue* v;
  explicit Held(RarrayValue* a) : v(a) {}
  ~Held() {
    if (v) v->release();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The simplex

Minimize::Minimize(int count, int cap, double tol) : tolerance(tol), n(count), iterationCap(cap) {}

// Sums each coordinate over the n + 1 vertices. Moves use these sums to find the centroid, so they
// must be rebuilt whenever several vertices change at once.
void Minimize::set_psum(const std::vector<std::vector<double>>& p, std::vector<double>& psum) const {
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (const auto& vertex : p) s += vertex[size_t(j)];
    psum[size_t(j)] = s;
  }
}

// Moves the highest vertex along the line through the centroid C of the others, to (1 - factor) *
// C + factor * vertex. With C = 3 and the vertex at 1, factor -1 gives 5 and 0.5 gives 2. The
// vertex, its value and the sums change just when the trial is lower, but the trial's value is
// returned either way.
double Minimize::make_simplex_move(std::vector<std::vector<double>>& p, std::vector<double>& y,
                                   std::vector<double>& psum, int ihi, double factor) {
  double c1 = (1 - factor) / n, c2 = c1 - factor;
  std::vector<double> trial(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) trial[size_t(j)] = c1 * psum[size_t(j)] - c2 * p[size_t(ihi)][size_t(j)];
  double value = obj_f(trial.data());
  if (value < y[size_t(ihi)]) {
    y[size_t(ihi)] = value;
    for (int j = 0; j < n; ++j) {
      psum[size_t(j)] += trial[size_t(j)] - p[size_t(ihi)][size_t(j)];
      p[size_t(ihi)][size_t(j)] = trial[size_t(j)];
    }
  }
  return value;
}

void Minimize::doSimplex(double* start) {
  size_t vertices = size_t(n) + 1;
  std::vector<std::vector<double>> p(vertices, std::vector<double>(start, start + n));
  std::vector<double> y(vertices), psum(static_cast<size_t>(n));
  // The start is one vertex and the others are shifted by 0.5 along one coordinate: (1, 1) gives
  // (1, 1), (1.5, 1) and (1, 1.5). There must be at least one variable, since two vertices are
  // compared below.
  for (size_t k = 1; k < vertices; ++k) p[k][k - 1] += 0.5;
  for (size_t k = 0; k < vertices; ++k) y[k] = obj_f(p[k].data());
  set_psum(p, psum);
  int iteration = 0, ilo = 0;
  for (;;) {
    ilo = 0;
    int ihi = y[0] > y[1] ? 0 : 1, inhi = y[0] > y[1] ? 1 : 0;
    for (int i = 0; i < int(vertices); ++i) {
      if (y[size_t(i)] < y[size_t(ilo)]) ilo = i;
      if (y[size_t(i)] > y[size_t(ihi)]) {
        // The former highest becomes the second highest, so both stay known after one pass.
        inhi = ihi;
        ihi = i;
      } else if (y[size_t(i)] > y[size_t(inhi)] && i != ihi) {
        inhi = i;
      }
    }
    printIterationInfo(iteration, y[size_t(ilo)], Vector<double>(n, p[size_t(ilo)].data()));
    double hi = y[size_t(ihi)], lo = y[size_t(ilo)];
    // Compares the spread of values with their size: 1.001 against 1 gives about 0.001. A positive
    // tolerance in the divisor keeps it from being zero when both values are 0.
    if (tolerance > 2 * std::fabs(hi - lo) / (std::fabs(hi) + std::fabs(lo) + tolerance)) {
      infoText = formatted("Normal termination: given accuracy is reached after %d iterations", iteration);
      break;
    }
    if (iteration == iterationCap) {
      infoText = formatted("Normal termination: function calls expired (%d)", iteration);
      break;
    }
    // Reflects the worst vertex first. A new best is pushed twice as far out; a result no better
    // than the second highest leads to a contraction.
    double trial = make_simplex_move(p, y, psum, ihi, -1);
    if (trial < y[size_t(ilo)]) {
      make_simplex_move(p, y, psum, ihi, 2);
    } else if (trial >= y[size_t(inhi)]) {
      // Read after the reflection, which may already have replaced the highest vertex and its
      // value.
      double saved = y[size_t(ihi)];
      trial = make_simplex_move(p, y, psum, ihi, 0.5);
      if (trial >= saved) {
        for (size_t i = 0; i < vertices; ++i) {
          // When contraction fails too, the simplex shrinks halfway towards its best vertex, which
          // stays put and needs no new evaluation.
          if (int(i) == ilo) continue;
          for (int j = 0; j < n; ++j) p[i][size_t(j)] = 0.5 * (p[i][size_t(j)] + p[size_t(ilo)][size_t(j)]);
          y[i] = obj_f(p[i].data());
        }
        set_psum(p, psum);
      }
    }
    ++iteration;
  }
  for (int j = 0; j < n; ++j) start[j] = p[size_t(ilo)][size_t(j)];
  setSimplexStats(iteration, y[size_t(ilo)]);
}

// ---------------------------------------------------------------------------
// Script functions

KivMinimize::KivMinimize(int count, Value* function, Value* gradient, Interpreter* in, int cap, double tol)
    : Minimize(count, cap, tol),
      in_(in),
      function_(function),
      gradient_(gradient),
      lower_(size_t(count), -BOUND),
      upper_(size_t(count), BOUND),
      work_(new RarrayValue(count, 0.0)),
      buffer_(size_t(count)) {
  // This lasting reference keeps work_ alive through the add and release that run_f does around a
  // call.
  work_->incRef();
  printFlag = true;
}

KivMinimize::~KivMinimize() { work_->release(); }

double KivMinimize::run_f(Value* function, RarrayValue* x, Interpreter* in, bool silent) {
  // The argument is held just for the call. An array that comes in with no reference is freed at
  // the release, so a caller that needs x afterwards must hold it.
  Value* args[Interpreter::MAX_CALL_ARGS] = {x->incRef()};
  bool wasSilent = in->silent;
  in->silent = silent;
  Value* r = function->run(1, args, in);
  // Restored before the result is examined, so that the exceptions below leave the interpreter's
  // setting as it was.
  in->silent = wasSilent;
  releaseValue(args[0]);
  if (!r) throw EBadMinimizeFuncResult();
  double value = 0;
  if (r->type == 'r') {
    value = static_cast<RealValue*>(r)->value;
  } else if (isIntType(r)) {
    // An integer result is accepted and converted, so a script function need not return a real.
    value = double(int64Of(r));
  } else {
    releaseTemp(r);
    throw EBadMinimizeFuncResult();
  }
  releaseTemp(r);
  return value;
}

RarrayValue* KivMinimize::run_df(Value* gradient, RarrayValue* x, Interpreter* in, int n) {
  Value* args[Interpreter::MAX_CALL_ARGS] = {x->incRef()};
  Value* r = gradient->run(1, args, in);
  releaseValue(args[0]);
  if (!r) throw EBadMinimizeGradientFuncResult();
  // A plain real can stand for the gradient of one variable. It is wrapped in a one-item array
  // carrying a reference for the caller; with more variables it is refused.
  if (r->type == 'r') {
    double v = static_cast<RealValue*>(r)->value;
    releaseTemp(r);
    auto* one = new RarrayValue(&v, 1);
    one->incRef();
    if (n > 1) {
      one->release();
      throw EBadMinimizeGradientFuncResult();
    }
    return one;
  }
  // Every method reads n items of it.
  if (r->type != 'R' || static_cast<RarrayValue*>(r)->count() < n) {
    releaseTemp(r);
    throw EBadMinimizeGradientFuncResult();
  }
  if (r->refcount == 0) r->incRef();
  return static_cast<RarrayValue*>(r);
}

double KivMinimize::obj_f(const double* p) {
  // Made without a reference of its own, so run_f frees it after the call.
  auto* x = new RarrayValue(p, n);
  try {
    return run_f(function_, x, in_, true);
  } catch (EBadMinimizeFuncResult const&) {
    // A point where the function gives no usable number counts as the worst possible value, so the
    // simplex moves away from it. The line search has no such fallback and lets the exception
    // through.
    return DBL_MAX;
  }
}

// Evaluates origin_ + t * direction_ in work_, leaving the caller's point untouched. Afterwards
// work_ still holds that point, which EnergyNegDer relies on.
double KivMinimize::Energy(double t) {
  double* w = itemsOf(work_);
  for (int k = 0; k < n; ++k) w[k] = origin_[k] + t * direction_[k];
  return run_f(function_, work_, in_, false);
}

double KivMinimize::EnergyNegDer(double t) {
  // Called for its side effect of placing the point in work_; the value itself is not needed. The
  // result is the dot product of the gradient there with direction_.
  Energy(t);
  Held g(gradientAt(work_));
  double s = 0;
  for (int k = 0; k < n; ++k) s += direction_[k] * itemsOf(g.v)[k];
  return s;
}

// Forward differences, at a cost of n + 1 evaluations. The coordinates of x are shifted in place
// one at a time and shifted back, so x must not be shared with code that expects it constant
// meanwhile. The caller receives one reference to the result.
RarrayValue* KivMinimize::GetLinGrad(RarrayValue* x, double h) {
  auto* g = new RarrayValue(n, 0.0);
  g->incRef();
  Held hold(g);
  double f0 = F(x);
  double* p = itemsOf(x);
  for (int k = 0; k < n; ++k) {
    p[k] += h;
    itemsOf(g)[k] = (F(x) - f0) / h;
    p[k] -= h;
  }
  // Until here an exception from F would free the array through hold; now its reference passes to
  // the caller.
  hold.v = nullptr;
  return g;
}

bool KivMinimize::CheckGradient(RarrayValue* x, double& maxDiff) {
  maxDiff = 0;
  Held a(gradientAt(x));
  Held b(GetLinGrad(x, 1e-8));
  bool good = true;
  for (int k = 0; k < n; ++k) {
    double bk = itemsOf(b.v)[k];
    // A zero difference quotient cannot serve as a divisor, so that component is left out of the
    // check.
    if (bk == 0) continue;
    // Relative error against the difference quotient: 2.4 against 2 gives 0.2, above the 0.1
    // limit, so the gradient is judged bad. The largest ratio is passed back even when the check
    // succeeds.
    double r = std::fabs(1 - itemsOf(a.v)[k] / bk);
    if (r > maxDiff) maxDiff = r;
    if (r > 0.1) good = false;
  }
  return good;
}

// ---------------------------------------------------------------------------
// Line search

void KivMinimize::MinimizeAlongLine(double* x, double* d, double& t, double& f) {
  // Narrows the range of t so that x + t * d stays within the limits of the variables. For x = 2
  // and d = 4 with limits of 10000 either way, the range becomes -2500.5 to 2499.5.
  float tMax = float(BOUND), tMin = float(-BOUND);
  for (int k = 0; k < n; ++k) {
    float xk = float(x[k]), dk = float(d[k]);
    float lo = float(lower_[size_t(k)]), hi = float(upper_[size_t(k)]);
    if (d[k] > STEP_EPS) {
      tMax = std::fmin(tMax, (hi - xk) / dk);
      tMin = std::fmax(tMin, (lo - xk) / dk);
    } else if (d[k] < -STEP_EPS) {
      // A negative component swaps the roles of the limits: with x = 0 and d = -2, moving forward
      // meets the lower limit at t = 5000.
      tMax = std::fmin(tMax, (lo - xk) / dk);
      tMin = std::fmax(tMin, (hi - xk) / dk);
    }
  }
  MinimizeAlongLineSegment(tMin, tMax, x, d, t, f);
}

void KivMinimize::MinimizeAlongLineSegment(double tMin, double tMax, double* x, double* d, double& t, double& f) {
  // Energy reads through these pointers, so x and d must stay unchanged during the search. The
  // caller applies the resulting t itself.
  origin_ = x;
  direction_ = d;
  // Starts from the middle of the range, which is t = 0 just when the range is symmetric.
  t = (tMin + tMax) / 2;
  f = Energy(t);
  // P is kept as the upper end of the bracket and Q as the lower, with t between them. The two
  // calls of halve pass them in opposite order to preserve this.
  double P = t, fP = f, Q = t, fQ = f;
  // Halving towards tMin, then (when the first step fails) towards tMax.
  // Each point left behind goes to `behind`, the first that does not lower
  // the energy to `ahead`; true when the halvings ran out at the bound.
  int steps = 0;
  // With t = 0 and bound -8 the first trial is -4. If that is lower, t moves there and -6 is
  // tried; if -6 is no lower, the bracket is -6 to 0 around -4.
  auto halve = [&](double bound, double& behind, double& fBehind, double& ahead, double& fAhead) {
    double m = (bound + t) / 2, fm = Energy(m);
    while (fm < f) {
      behind = t;
      fBehind = f;
      t = m;
      f = fm;
      if (++steps == HALVINGS) {
        double fe = Energy(bound);
        if (fe < f) t = bound, f = fe;
        return true;
      }
      m = (bound + t) / 2;
      fm = Energy(m);
    }
    ahead = m;
    fAhead = fm;
    return false;
  };
  if (halve(tMin, P, fP, Q, fQ)) return;
  // The upper side is tried just when the very first step downwards failed; after any success the
  // bracket is already complete.
  if (steps == 0 && halve(tMax, Q, fQ, P, fP)) return;
  for (int pass = 0; pass < PARABOLA_PASSES; ++pass) {
    // Stops once the bracket is narrow relative to t; the constant term keeps the test reachable
    // when t is near 0.
    if (0.0002 * std::fabs(t) + 1e-8 >= std::fabs(P - Q)) break;
    double r = (fP - f) * (Q - t), q = (fQ - f) * (P - t);
    // A tiny difference means the three points lie almost on a straight line, so the parabola has
    // no usable lowest point.
    if (std::fabs(q - r) < 1e-8) break;
    // Lowest point of the parabola through P, t and Q. For (x - 1)^2 with t = 0, P = 4 and Q = -2,
    // r is -16 and q is 32, so u = 0.5 * (128 - 32) / 48 = 1.
    double u = t + 0.5 * (q * (P - t) - r * (Q - t)) / (q - r);
    if (u == t) break;
    double fu = Energy(u);
    // The better of u and t becomes the middle point and the other becomes the end on its side, so
    // the minimum stays bracketed.
    if (u > t) {
      if (fu <= f) {
        Q = t, fQ = f, t = u, f = fu;
      } else {
        P = u, fP = fu;
      }
    } else {
      if (fu <= f) {
        P = t, fP = f, t = u, f = fu;
      } else {
        Q = u, fQ = fu;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Methods

void KivMinimize::setSimplexStats(int iterations, double f) {
  setOutResult(in_, "nsteps", new IntValue(iterations));
  setOutResult(in_, "func", new RealValue(f));
}

void KivMinimize::SimplexMin(RarrayValue* x) {
  if (printFlag) print_hdr();
  doSimplex(itemsOf(x));
  // Set after doSimplex because that is where infoText receives the reason for stopping.
  setOutResult(in_, "info", new StringValue(infoText));
}

void KivMinimize::storeResults(int steps, double f, const double* g) {
  setOutResult(in_, "error", new StringValue(errorText));
  setOutResult(in_, "info", new StringValue(infoText));
  setOutResult(in_, "nsteps", new IntValue(steps));
  setOutResult(in_, "func", new RealValue(f));
  if (g) setOutResult(in_, "RMS", new RealValue(std::sqrt(sumSquares(g, n)) / n));
}

void KivMinimize::GetGradientMin(double*, double*, RarrayValue* x, double& f, double* d) {
  double maxDiff = 0;
  // A doubtful gradient is reported but does not stop the search.
  if (!CheckGradient(x, maxDiff)) {
    errorText = formatted("Bad gradient! (diff. > then %f%%)", maxDiff * 100);
    warn("KivMinimize: %s\n", errorText.c_str());
  }
  double fcur = F(x);
  f = fcur;
  if (printFlag) print_hdr();
  double* p = itemsOf(x);
  int counter = 0;
  bool stopped = false;
  while (counter < iterationCap) {
    if (printFlag) print_str(counter, fcur, x);
    // Every n iterations the direction restarts as the plain gradient, for n = 3 at 0, 3, 6 and so
    // on. The sign does not matter, since the line search also covers negative t.
    if (counter % n == 0) {
      Held g(gradientAt(x));
      for (int k = 0; k < n; ++k) d[k] = itemsOf(g.v)[k];
      if (sumSquares(d, n) <= tolerance) {
        infoText = formatted("Normal termination: tolgrad is reached after %d iterations", counter);
        stopped = true;
        break;
      }
    }
    double t = 0, fnew = 0;
    MinimizeAlongLine(p, d, t, fnew);
    // The line search worked on the scratch array, so the point itself moves only here.
    for (int k = 0; k < n; ++k) p[k] += t * d[k];
    f = fnew;
    if (std::fabs(fnew - fcur) <= 1e-8) {
      infoText = formatted("Values of functions are too close (iteration %d)", counter);
      stopped = true;
      break;
    }
    {
      Held g(gradientAt(x));
      for (int k = 0; k < n; ++k) buffer_[size_t(k)] = itemsOf(g.v)[k];
    }
    // At this stage d is the previous direction, which equals the previous gradient just after a
    // restart. With a new gradient (1, 2) and d = (3, 0), num is 2 and den is 9, so d becomes
    // (1.67, 2).
    double num = 0, den = sumSquares(d, n);
    for (int k = 0; k < n; ++k) num += buffer_[size_t(k)] * (buffer_[size_t(k)] - d[k]);
    double beta = num / den;
    for (int k = 0; k < n; ++k) d[k] = beta * d[k] + buffer_[size_t(k)];
    if (sumSquares(d, n) <= tolerance) {
      infoText = formatted("Normal termination: tolgrad is reached after %d iterations", counter);
      stopped = true;
      break;
    }
    if (++counter == iterationCap) break;
    fcur = fnew;
  }
  if (!stopped && counter == iterationCap)
    infoText = formatted("Normal termination: function calls expired (%d)", counter);
  // The gradient is taken afresh at the final point, since d is a search direction by now.
  Held g(gradientAt(x));
  storeResults(counter, f, itemsOf(g.v));
}

void KivMinimize::GetNewtonMin(RarrayValue* x) { quasiNewton(x, false); }
void KivMinimize::GetLineNewtMin(RarrayValue* x) { quasiNewton(x, true); }

// Quasi-Newton descent in which H approximates the inverse of the second-derivative matrix. It
// starts as the identity, making the first direction the negative gradient. The two public forms
// differ in whether the gradient comes from the script or from differences.
void KivMinimize::quasiNewton(RarrayValue* x, bool finiteDifferences) {
  size_t N = size_t(n);
  double* p = itemsOf(x);
  double f = F(x);
  std::vector<double> H(N * N, 0.0), g(N), d(N), xOld(N), dg(N), dx(N), Hy(N), yH(N);
  for (size_t k = 0; k < N; ++k) H[k * N + k] = 1;
  auto gradient = [&](std::vector<double>& out) {
    // Works at the current contents of x, so it must be called after the point has moved.
    Held a(finiteDifferences ? GetLinGrad(x, 1e-8) : gradientAt(x));
    for (size_t k = 0; k < N; ++k) out[k] = itemsOf(a.v)[k];
  };
  gradient(g);
  for (size_t k = 0; k < N; ++k) d[k] = -g[k];
  double maxDiff = 0;
  if (!finiteDifferences && !CheckGradient(x, maxDiff)) {
    errorText = formatted("`! (diff. > then %f%%)", maxDiff * 100);
    warn("KivMinimize: %s\n", errorText.c_str());
  }
  if (printFlag) print_hdr();
  int counter = 0;
  bool stopped = false;
  while (counter < iterationCap) {
    if (printFlag) print_str(counter, f, x);
    double gg = sumSquares(g.data(), n), s = 0;
    for (size_t k = 0; k < N; ++k) {
      xOld[k] = p[k];
      s += g[k] * d[k];
    }
    if (tolerance > gg) {
      infoText = formatted("Normal termination: tolgrad is reached after %d iterations", counter);
      stopped = true;
      break;
    }
    // A positive product of gradient and direction means the step would go uphill, so the
    // direction falls back to steepest descent; H is kept as it is.
    if (s > 0)
      for (size_t k = 0; k < N; ++k) d[k] = -g[k];
    double t = 0;
    MinimizeAlongLine(p, d.data(), t, f);
    for (size_t k = 0; k < N; ++k) p[k] += t * d[k];
    std::vector<double> gNew(N);
    gradient(gNew);
    for (size_t k = 0; k < N; ++k) {
      // The difference must be taken before g is overwritten with the new gradient.
      dg[k] = gNew[k] - g[k];
      g[k] = gNew[k];
      dx[k] = p[k] - xOld[k];
    }
    // Stops when the length of the last step is small relative to the length of the point.
    if (std::sqrt(sumSquares(dx.data(), n) / sumSquares(p, n)) < tolerance) {
      infoText = formatted("Normal termination: coming to the minimum too slow (on %d iterations)", counter);
      stopped = true;
      break;
    }
    double a = 0, b = 0;
    for (size_t l = 0; l < N; ++l) {
      Hy[l] = yH[l] = 0;
      for (size_t m = 0; m < N; ++m) {
        Hy[l] += H[l * N + m] * dg[m];
        yH[l] += dg[m] * H[m * N + l];
      }
      a += dg[l] * dx[l];
    }
    for (size_t l = 0; l < N; ++l) b += dg[l] * Hy[l];
    for (size_t l = 0; l < N; ++l)
      for (size_t m = 0; m < N; ++m) H[l * N + m] += dx[l] * dx[m] / a - Hy[l] * yH[m] / b;
    for (size_t l = 0; l < N; ++l) {
      d[l] = 0;
      for (size_t m = 0; m < N; ++m) d[l] -= H[l * N + m] * g[m];
    }
    ++counter;
  }
  if (!stopped && counter == iterationCap)
    infoText = formatted("Normal termination: function calls expired (%d)", counter);
  storeResults(counter, f, g.data());
}

// ---------------------------------------------------------------------------
// Printing

void KivMinimize::print_hdr() {
  KivString line("I\tF");
  for (int k = 0; k < n; ++k) line += formatted("\t\tX%d", k);
  line += "\n";
  kivout.write(line);
}

// A number in its class's output format.
static KivString classFormatted(Value* v, Interpreter* in) {
  // Callers pass a newly made number; holding it here keeps it alive while the format is looked
  // up, and the release then disposes of it.
  v->incRef();
  KivString format = getPtrToClassFormat(v, in);
  KivString text = v->asString(format.isNull() ? nullptr : format.c_str(), nullptr);
  v->release();
  return text;
}

void KivMinimize::printLine(int iteration, double f, const double* x) {
  KivString line = classFormatted(new IntValue(iteration), in_);
  line += "\t";
  line += classFormatted(new RealValue(f), in_);
  for (int k = 0; k < n; ++k) {
    line += "\t";
    line += classFormatted(new RealValue(x[k]), in_);
  }
  line += "\n";
  kivout.write(line);
}

void KivMinimize::print_str(int iteration, double f, RarrayValue* x) { printLine(iteration, f, itemsOf(x)); }

void KivMinimize::printIterationInfo(int iteration, double f, const Vector<double>& x) {
  // The simplex calls this on every pass, so the print flag is tested here; the other methods test
  // it before print_str.
  if (printFlag) printLine(iteration, f, x.getData());
}

void KivMinimize::show_vect(RarrayValue* x) {
  KivString line;
  // Goes by the array's own length rather than n, so an array of another size can be shown too.
  for (int k = 0; k < x->count(); ++k) line += formatted("%g ", x->item(k));
  line += "\n";
  kivout.write(line);
}
