// Fitting, integration, histograms, smoothing and norms of real data, and
// the kernels that are not templates.
#include <algorithm>
#include <cmath>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_kernels.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

// Most cells one histogram may have.
const int64_t HISTOGRAM_MAX_CELLS = 16777216;

Value* givenArg(int argc, Value** argv, int k, Interpreter* in) {
  if (k >= argc || !argv[k]) return nullptr;
  Value* v = argv[k]->getValue(in);
  return v && v->type != 0 ? v : nullptr;
}

int givenType(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v ? v->type : 0;
}

int wordId(Value* w, int dflt) { return w && w->type == 'w' ? static_cast<RWordValue*>(w)->id : dflt; }

namespace KivNorm {

bool normalizeCentral(int n, double const* in, double* out, int type, double center, bool scaled, int strideIn,
                      int strideOut) {
  if (type != RANGE_NORM && type != RMSD_NORM) {
    normalize(n, in, out, type, scaled, strideIn, strideOut);
    return false;
  }
  // Centred first, then scaled: center + (item - centre) / norm, with the
  // items taken less a shift (the smallest, or the first), so that a common
  // offset of the items changes nothing.
  double f = norm(n, in, type, scaled, strideIn);
  double factor = std::fabs(f) < 1e-10 ? 1.0 : 1.0 / f;
  double shift, centre;
  if (type == RANGE_NORM) {
    shift = n == 0 ? 0.0 : Min(n, in, strideIn);
    centre = n == 0 ? 0.0 : (Max(n, in, strideIn) - shift) * 0.5;
  } else {
    shift = kivShift(n, in);
    centre = kivShiftedMean(n, in, shift, scaled, strideIn);
  }
  for (int k = 0; k < n; ++k) out[k * strideOut] = center + factor * ((in[k * strideIn] - shift) - centre);
  return true;
}

}  // namespace KivNorm

double kivCorr(int n, double const* x, double const* y, bool scaled, double* covarianceOut) {
  if (n == 0) return 1.0;
  // About the means, in two passes, so that no common offset cancels.
  double x0 = kivShift(n, x), y0 = kivShift(n, y);
  double mx = kivShiftedMean(n, x, x0, scaled), my = kivShiftedMean(n, y, y0, scaled);
  double sxy = 0, sxx = 0, syy = 0;
  for (int k = 0; k < n; ++k) {
    double dx = (x[k] - x0) - mx, dy = (y[k] - y0) - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (covarianceOut) *covarianceOut = sxy / n;
  // Only a constant array has no spread: its differences are exactly 0.
  // The two roots divide one after the other, so that the product of the
  // sums neither overflows nor vanishes for data far from 1.
  if (sxx == 0 || syy == 0) return -std::numeric_limits<double>::infinity();
  return sxy / std::sqrt(sxx) / std::sqrt(syy);
}

int maximumSearch(double const* v, int lo, int hi, double x) {
  int end = hi + 1;
  while (lo <= hi) {
    int mid = int((int64_t(lo) + hi) / 2);
    if (v[mid] > x) {
      end = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return end;
}

namespace {

RarrayValue* realArray(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->type == 'R' ? static_cast<RarrayValue*>(v) : nullptr;
}

bool realArg(int argc, Value** argv, int k, Interpreter* in, double& out) {
  Value* v = givenArg(argc, argv, k, in);
  return v && realOperand(v, out);
}

double const* itemsOf(RarrayValue* a) { return a->items->items; }

// A new real array of the n values, null where null(k) holds (the value
// there is not read).
template <class Null>
RarrayValue* realsWithNulls(std::vector<double>& values, Null null) {
  int n = int(values.size());
  for (int k = 0; k < n; ++k)
    if (null(k)) values[size_t(k)] = 0.0;  // a null item stores the zero
  auto* r = new RarrayValue(values.data(), n);
  for (int k = 0; k < n; ++k)
    if (null(k)) r->setNull(k);
  return r;
}

// The least-squares line of y over x with weights (all 1 when w is null),
// over the points where none of them is null; a left-out point has a null
// residual.
Value* linearFit(RarrayValue* x, RarrayValue* y, RarrayValue* w, Interpreter* in) {
  int count = x->count();
  if (count != y->count()) return kiv_wrer("different number of elements in two arrays: %d != %d\n", count, y->count());
  if (w && w->count() != count)
    return kiv_wrer("Different number of elements in arrays and their weights array: %d vs %d\n", count, w->count());
  PresentPairs p(x, y, w);
  int n = p.n;
  if (n < 2) return kiv_wrer("number of elements too small: n=%d\n", n);
  auto weight = [&](int k) { return w ? p.w[k] : 1.0; };
  // Sums about the means, taken less the first point's coordinates, so
  // that no common offset of x or y cancels them.
  double x0 = p.x[0], y0 = p.y[0], W = 0, sx = 0, sy = 0;
  for (int k = 0; k < n; ++k) {
    W += weight(k);
    sx += weight(k) * (p.x[k] - x0);
    sy += weight(k) * (p.y[k] - y0);
  }
  if (W == 0) return kiv_wrer("zero total weight\n");
  double mx = sx / W, my = sy / W, dxy = 0, dxx = 0, dyy = 0;
  auto dx = [&](double xk) { return (xk - x0) - mx; };
  auto dy = [&](double yk) { return (yk - y0) - my; };
  for (int k = 0; k < n; ++k) {
    double wk = weight(k);
    dxy += wk * dx(p.x[k]) * dy(p.y[k]);
    dxx += wk * dx(p.x[k]) * dx(p.x[k]);
    dyy += wk * dy(p.y[k]) * dy(p.y[k]);
  }
  if (dxx == 0) return kiv_wrer("infinite slope\n");
  double A = dxy / dxx, B = (y0 + my) - A * (x0 + mx);
  auto residual = [&](double xk, double yk) { return dy(yk) - A * dx(xk); };
  double rr = 0;
  for (int k = 0; k < n; ++k) rr += weight(k) * residual(p.x[k], p.y[k]) * residual(p.x[k], p.y[k]);
  auto leftOut = [&](int k) { return x->isNull(k) || y->isNull(k) || (w && w->isNull(k)); };
  std::vector<double> residuals(size_t(count), 0.0);
  for (int k = 0; k < count; ++k)
    if (!leftOut(k)) residuals[size_t(k)] = residual(x->item(k), y->item(k));
  // The roots divide one after the other (see kivCorr); only y all equal
  // leaves no spread.
  double result[4] = {A, B, std::sqrt(rr / W), dyy == 0 ? 9.0 : dxy / std::sqrt(dxx) / std::sqrt(dyy)};
  Value* r = new RarrayValue(result, 4);
  setOutResult(in, "residuals", realsWithNulls(residuals, leftOut));
  wrin("residuals R_Y-(A*R_X+B) are stored in out folder as 'residuals'\n");
  return r;
}

// Cumulative trapezoids of y; abscissa differences from x, or step. A point
// where y (or x) is null is left out: its item is null, and the next point
// goes on from the one before it.
Value* integral(RarrayValue* y, RarrayValue* x, double step) {
  int n = y->count();
  auto leftOut = [&](int k) { return y->isNull(k) || (x && x->isNull(k)); };
  std::vector<double> out(size_t(n), 0.0);
  int last = -1;
  for (int k = 0; k < n; ++k) {
    if (leftOut(k)) continue;
    if (last >= 0) {
      double dx = x ? x->item(k) - x->item(last) : step * (k - last);
      out[size_t(k)] = out[size_t(last)] + (y->item(k) + y->item(last)) / 2 * dx;
    }
    last = k;
  }
  return realsWithNulls(out, leftOut);
}

// A histogram of n cells with the given centres and counts as a matrix of
// two columns.
struct Histogram {
  std::vector<double> centre;
  std::vector<double> count;

  bool sized(int64_t n) {
    if (n > HISTOGRAM_MAX_CELLS) return false;
    centre.assign(size_t(n), 0.0);
    count.assign(size_t(n), 0.0);
    return true;
  }
  // Counts one item in cell c (a double, so that a non-finite position is
  // dropped rather than converted).
  void add(double c) {
    if (!(c >= 0)) return;
    if (c >= double(count.size())) return;
    count[size_t(c)] += 1;
  }
  Value* result() const {
    int n = int(count.size());
    MatrixValue* m = MatrixValue::make(n, 2);
    if (!m) return nullptr;
    for (int k = 0; k < n; ++k) {
      m->table()[k][0] = centre[size_t(k)];
      m->table()[k][1] = count[size_t(k)];
    }
    return m;
  }
};

Value* histogramMemoryError() { return wrmemer("Histogram"); }

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// Whether one of the n values is not-a-number, which orders after every
// number: the largest of them then bounds no cell.
bool holdsNan(int n, double const* v) {
  return std::any_of(v, v + n, [](double x) { return std::isnan(x); });
}

}  // namespace

Value* fLinearFit_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* x = realArray(argc, argv, 0, in);
  RarrayValue* y = realArray(argc, argv, 1, in);
  if (!x || !y || argc > 2) return wrarer("");
  return linearFit(x, y, nullptr, in);
}

Value* fLinearFit_RRR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* x = realArray(argc, argv, 0, in);
  RarrayValue* y = realArray(argc, argv, 1, in);
  RarrayValue* w = realArray(argc, argv, 2, in);
  if (!x || !y || !w || argc > 3) return wrarer("");
  return linearFit(x, y, w, in);
}

Value* fIntegral_Rr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* y = realArray(argc, argv, 0, in);
  double step;
  if (!y || !realArg(argc, argv, 1, in, step) || argc > 2) return wrarer("");
  return integral(y, nullptr, step);
}

Value* fIntegral_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* y = realArray(argc, argv, 0, in);
  RarrayValue* x = realArray(argc, argv, 1, in);
  if (!y || !x || argc > 2) return wrarer("");
  if (x->count() != y->count()) return kiv_wrer("Different number of elements in rarrays\n");
  return integral(y, x, 0);
}

Value* fHistogram_I(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  if (!v || v->type != 'I' || argc > 1) return wrarer("");
  std::vector<int> kept;  // null items are counted in no cell
  int n = 0;
  int const* items = static_cast<IarrayValue*>(v)->presentItems(kept, n);
  Histogram h;
  if (n == 0) return h.result();
  int lo = KivNorm::Min(n, items), hi = KivNorm::Max(n, items);
  if (!h.sized(int64_t(hi) - lo + 1)) return histogramMemoryError();
  for (size_t k = 0; k < h.centre.size(); ++k) h.centre[k] = double(int64_t(lo) + int64_t(k));
  for (int k = 0; k < n; ++k) h.count[size_t(int64_t(items[k]) - lo)] += 1;
  return h.result();
}

Value* fHistogram_Ri(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  Value* cells = givenArg(argc, argv, 1, in);
  if (!a || !cells || !isIntType(cells) || argc > 2) return wrarer("");
  int n, count = 0;
  if (!int32Checked(cells, n)) return nullptr;
  std::vector<double> kept;
  double const* items = a->presentItems(kept, count);
  Histogram h;
  if (count == 0) return h.result();
  if (holdsNan(count, items)) return wrarer("");
  double m0 = KivNorm::Min(count, items), m1 = KivNorm::Max(count, items);
  if (n <= 0 || m0 == m1 || !std::isfinite(m1 - m0)) return wrarer("");
  if (!h.sized(n)) return histogramMemoryError();
  double w = (m1 - m0) / n;
  for (int k = 0; k < n; ++k) h.centre[size_t(k)] = m0 + (k + 0.5) * w;
  for (int k = 0; k < count; ++k) h.add(std::trunc((items[k] - m0) * 0.99999 / w));
  return h.result();
}

Value* fHistogram_Rr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  double s;
  if (!a || !realArg(argc, argv, 1, in, s) || argc > 2) return wrarer("");
  int count = 0;
  std::vector<double> kept;
  double const* items = a->presentItems(kept, count);
  Histogram h;
  if (count == 0) return h.result();
  if (!finitePositive(s) || holdsNan(count, items)) return wrarer("");
  double m0 = KivNorm::Min(count, items), m1 = KivNorm::Max(count, items);
  double cells = std::ceil((m1 - m0) / s + 0.00001);
  if (!std::isfinite(cells) || cells > double(HISTOGRAM_MAX_CELLS)) return histogramMemoryError();
  if (cells <= 0) return wrarer("");
  h.sized(int64_t(cells));
  for (size_t k = 0; k < h.centre.size(); ++k) h.centre[k] = m0 + (double(k) + 0.5) * s;
  for (int k = 0; k < count; ++k) h.add(std::trunc((items[k] - m0) / s));
  return h.result();
}

Value* fHistogram_Rrrr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  double from, to, s;
  if (!a || !realArg(argc, argv, 1, in, from) || !realArg(argc, argv, 2, in, to) ||
      !realArg(argc, argv, 3, in, s) || argc > 4)
    return wrarer("");
  Histogram h;
  if (a->count() == 0) return h.result();
  if (!finitePositive(s) || !std::isfinite(from) || !std::isfinite(to)) return wrarer("");
  double cells = std::ceil((to - from) / s);
  if (!std::isfinite(cells) || cells > double(HISTOGRAM_MAX_CELLS)) return histogramMemoryError();
  if (cells <= 0) return wrarer("");
  h.sized(int64_t(cells));
  for (size_t k = 0; k < h.centre.size(); ++k) h.centre[k] = from + (double(k) + 0.5) * s;
  double upper = to + s * 0.00001, last = double(h.count.size() - 1);
  for (int k = 0; k < a->count(); ++k) {
    double v = a->item(k);
    if (a->isNull(k)) continue;
    if (from <= v && v < upper) h.add(std::min(std::trunc((v - from) / s), last));
  }
  return h.result();
}

Value* fHistogram_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* ruler = realArray(argc, argv, 1, in);
  if (!a || !ruler || argc > 2) return wrarer("");
  Histogram h;
  if (a->count() == 0) return h.result();
  int m = ruler->count();
  double const* r = itemsOf(ruler);
  if (m < 2 || holdsNan(m, r)) return wrarer("");
  bool rising = r[1] > r[0];
  for (int k = 1; k + 1 < m; ++k)
    if (rising ? r[k + 1] < r[k] : r[k + 1] > r[k]) return kiv_wrer("second Rarray must be monotonous\n");
  h.sized(m - 1);
  for (int k = 0; k + 1 < m; ++k) h.centre[size_t(k)] = (r[k] + r[k + 1]) / 2;
  for (int i = 0; i < a->count(); ++i) {
    double v = a->item(i);
    if (a->isNull(i)) continue;
    bool inside = rising ? r[0] <= v && v <= r[m - 1] : r[m - 1] <= v && v <= r[0];
    if (!inside) continue;
    int cell = 0;
    if (rising ? v > r[1] : v < r[1])
      while (cell + 1 < m - 1 && (rising ? r[cell + 1] < v : r[cell + 1] > v)) ++cell;
    h.add(cell);
  }
  return h.result();
}

// Null items are left out: the output at a null item is null, and every
// other output is formed of the items that are not null.
Value* fSmooth_R_Ri(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  if (!a || argc > 2) return wrarer("");
  Value* given = givenArg(argc, argv, 1, in);
  if (!given) given = geoptar("window", in);
  double window;
  if (!given || !realOperand(given, window) || !(window >= 1) || window > 2147483647.0) return wrarer("");
  int w = int(window), n = a->count();
  bool debug = readLinkSetting(LinkSetting::Bug);
  auto null = [a](int k) { return a->isNull(k) != 0; };
  std::vector<double> out(size_t(n), 0.0);
  for (int i = 0; i < n; ++i) {
    int first = std::max(0, i - (w - 1) / 2);
    int end = int(std::min<int64_t>(n, int64_t(i) + w / 2 + 1));
    double sum = 0;
    int used = 0;
    for (int k = first; k < end; ++k)
      if (!null(k)) {
        sum += a->item(k);
        ++used;
      }
    if (debug) wrou(" %d %d %d %d\n", i, first, end, used);
    out[size_t(i)] = used ? sum / used : 0.0;
  }
  return realsWithNulls(out, null);
}

Value* fSmooth_RR(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  RarrayValue* weights = realArray(argc, argv, 1, in);
  if (!a || !weights || argc > 2) return wrarer("");
  int n = a->count(), m = weights->count(), g = (m - 1) / 2;
  double total = 0;
  for (int j = 0; j < m; ++j)
    if (!weights->isNull(j)) total += weights->item(j);
  double factor = 1.0;
  if (total == 0) {
    if (readLinkSetting(LinkSetting::Warn))
      wrou(" Warning> norm of the smoothing Rarray iz zero. Normalization skipped\n");
  } else {
    factor = 1.0 / total;
  }
  auto null = [a](int k) { return a->isNull(k) != 0; };
  std::vector<double> out(size_t(n), 0.0);
  for (int i = 0; i < n; ++i) {
    if (null(i)) continue;
    double sum = 0, used = 0;
    bool whole = true;  // every weight laid on an item
    for (int j = 0; j < m; ++j) {
      int64_t d = int64_t(i) - g + j;
      if (d < 0 || d >= n || null(int(d)) || weights->isNull(j)) {
        whole = false;
        continue;
      }
      sum += weights->item(j) * a->item(int(d));
      used += weights->item(j);
    }
    if (whole && m < n) out[size_t(i)] = sum * factor;
    else out[size_t(i)] = used != 0 ? sum / used : sum;
  }
  return realsWithNulls(out, null);
}

Value* fSmooth_Mr(int argc, Value** argv, Interpreter* in) {
  Value* m = givenArg(argc, argv, 0, in);
  double r = 3.0, yScale = 1.0;
  if (!m || m->type != 'M') return wrarer("");
  if (givenArg(argc, argv, 1, in) && !realArg(argc, argv, 1, in, r)) return wrarer("");
  if (givenArg(argc, argv, 2, in) && !realArg(argc, argv, 2, in, yScale)) return wrarer("");
  wrou(" Warning> Smooth matrix,[r=%f],[yscale=%f] under construction\n ", r, yScale);
  return m->makeCopy();
}

namespace {

// The norm type named by argument k ("range" when omitted); 0 after the
// message for an unknown name.
int normTypeArg(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  int type = v ? normTypeByName(v->asString(nullptr, nullptr)) : int(KivNorm::RANGE_NORM);
  if (type == KivNorm::NO_NORM) kiv_wrer("wrong norm type");
  return type;
}

}  // namespace

Value* fNorm_R(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  if (!a || (a->type != 'R' && a->type != 'I') || argc > 2) return wrarer("");
  int type = normTypeArg(argc, argv, 1, in);
  if (type == KivNorm::NO_NORM) return nullptr;
  int n = 0;  // over the items that are not null
  if (a->type == 'R') {
    std::vector<double> kept;
    double const* items = static_cast<RarrayValue*>(a)->presentItems(kept, n);
    return newReal(in, KivNorm::norm(n, items, type, true));
  }
  std::vector<int> kept;
  int const* items = static_cast<IarrayValue*>(a)->presentItems(kept, n);
  return newReal(in, KivNorm::norm(n, items, type, true));
}

namespace {

// The items of a that are not null scaled by scale(n, items, out) (false:
// no result), into a new real array where a null item stays null.
template <class T, class A, class Scale>
Value* scaledItems(A* a, Scale scale) {
  std::vector<T> kept;
  int n = 0;
  T const* items = a->presentItems(kept, n);
  std::vector<double> scaled(static_cast<size_t>(n));
  if (!scale(n, items, scaled.data())) return nullptr;
  std::vector<double> out(size_t(a->count()), 0.0);
  for (int k = 0, next = 0; k < a->count(); ++k)
    if (!a->isNull(k)) out[size_t(k)] = scaled[size_t(next++)];
  return realsWithNulls(out, [a](int k) { return a->isNull(k) != 0; });
}

}  // namespace

Value* fNormalize_R(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  if (!a || (a->type != 'R' && a->type != 'I' && a->type != 'M') || argc > 2) return wrarer("");
  int type = normTypeArg(argc, argv, 1, in);
  if (type == KivNorm::NO_NORM) return nullptr;
  if (a->type == 'M') {
    auto* m = static_cast<MatrixValue*>(a);
    MatrixValue* r = MatrixValue::make(m->rows(), m->cols());
    if (!r) return nullptr;
    for (int i = 0; m->hasElements() && i < m->rows(); ++i)
      KivNorm::normalize(m->cols(), m->table()[i], r->table()[i], type, true);
    return r;
  }
  auto byNorm = [type](int n, auto const* items, double* out) {
    KivNorm::normalize(n, items, out, type, true);
    return true;
  };
  if (a->type == 'R') return scaledItems<double>(static_cast<RarrayValue*>(a), byNorm);
  return scaledItems<int>(static_cast<IarrayValue*>(a), byNorm);
}

Value* fNormalize_Rcenter(int argc, Value** argv, Interpreter* in) {
  RarrayValue* a = realArray(argc, argv, 0, in);
  Value* name = givenArg(argc, argv, 1, in);
  double center;
  if (!a || !name || !realArg(argc, argv, 2, in, center) || argc > 3) return wrarer("");
  int type = normTypeArg(argc, argv, 1, in);
  if (type == KivNorm::NO_NORM) return nullptr;
  bool central = true;
  Value* r = scaledItems<double>(a, [&](int n, double const* items, double* out) {
    return central = KivNorm::normalizeCentral(n, items, out, type, center, true);
  });
  return central ? r : kiv_wrer("wrong central norm type");
}
