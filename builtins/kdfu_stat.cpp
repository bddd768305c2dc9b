// Statistics over arrays and matrices: means, extremes, sums, integer
// sequences, order statistics, correlation and distinct items.
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_kernels.h"
#include "builtins/kdfu_numeric.h"
#include "builtins/kdfu_tables.h"
#include "foundation/kivio.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/realvalues.h"

// Builds an array of values instead of a 32-bit integer array, so that results beyond 32 bits keep
// their exact value. valueAt is asked for 0-based positions and is not called where a holds a
// null.
Value* exactIntegers(IarrayValue* a, std::function<int64_t(int)> const& valueAt) {
  Value* out = newArrayOfValues('i');
  for (int k = 0; k < a->count(); ++k) {
    if (a->isNull(k)) {
      // The null is carried over, so position k of the result still corresponds to position k of
      // a.
      static_cast<BaseArrayValue*>(out)->appendNull();
      continue;
    }
    // The reference taken here keeps the new item alive through Insert; the release below gives it
    // back, leaving the item to whatever hold the array has on it.
    Value* item = intOrBig(valueAt(k))->incRef();
    out->Insert(item, "", -1, false);
    item->release();
  }
  return out;
}

namespace {

// Ids compared with what wordId returns for the direction word of a matrix mean. Row also serves
// as the default there.
enum { W_ROW = 480, W_COLUMN = 481 };

// Null stands both for an absent argument and for one of another type, so a caller with an
// optional argument has to look at argc to tell the two apart.
RarrayValue* realArray(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = givenArg(argc, argv, k, in);
  return v && v->type == 'R' ? static_cast<RarrayValue*>(v) : nullptr;
}

// Σ w·x / Σ w over the pairs without a null, or null after "zero total weight".
Value* weightedMean(RarrayValue* x, RarrayValue* w, Interpreter* in) {
  if (x->count() != w->count())
    return kiv_wrer("Different number of elements in array and its weights array: %d vs %d\n", x->count(),
                    w->count());
  // The weights go in as the second array and come back as p.y. A position with a null on either
  // side drops out of both sums, so a null item does not leave its weight in the total.
  PresentPairs p(x, w, nullptr);
  double sum = 0, total = 0;
  for (int k = 0; k < p.n; ++k) {
    sum += p.y[k] * p.x[k];
    total += p.y[k];
  }
  // Weights that cancel, such as 1 and -1, are refused like an empty set of pairs, before the
  // division. For x = 1, 3 with weights 1, 3 the result is (1 + 9) / 4 = 2.5.
  if (p.n == 0 || total == 0) return kiv_wrer("zero total weight\n");
  return newReal(in, sum / total);
}

// `n` items, each the exact integer `bound` (null where `a` has a null).
Value* filledWith(IarrayValue* a, int64_t bound) {
  return exactIntegers(a, [bound](int) { return bound; });
}

// Min (`lower`) or Max of an integer array against the bound `b` (`t` as a
// real, truncated toward zero): items past the bound become it. A bound past
// 32 bits on the side that moves every item makes every item the exact
// bound, in an array of values; a real one past 64 bits is "integer overflow".
Value* boundedInts(IarrayValue* a, Value* b, double t, bool lower) {
  int bound;
  // A bound that fits 32 bits is applied item by item. With items 1, 5, 9 and t = 4.7 the bound is
  // 4: lower gives 4, 5, 9 and the other side gives 1, 4, 4.
  if (truncatesToInt32(t, bound)) {
    auto* c = static_cast<IarrayValue*>(a->makeCopy());
    if (!lower && bound == INT_MIN) return c;
    for (int k = 0; k < c->count(); ++k) {
      int& x = c->items->items[k];
      if (!c->isNull(k) && (lower ? x < bound : x > bound)) x = bound;
    }
    return c;
  }
  // Here the bound lies outside the 32-bit range, so it is past the whole array on one side. With
  // 3000000000, lower lifts the items to it, while the upper form has nothing to cut and returns a
  // plain copy.
  bool movesAll = lower ? t > 0 : t < 0;
  if (!movesAll || !std::isfinite(t) || a->count() == 0) return a->makeCopy();
  // An integer bound is read again from b, because t is a double and cannot hold every 64-bit
  // integer exactly.
  if (b->type == 'i') return filledWith(a, int64Of(b));
  double whole = std::trunc(t);
  // The upper limit is exclusive because 2^63 is a double but does not fit int64_t; the cast below
  // needs this check first.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return integerOverflow();
  return filledWith(a, int64_t(whole));
}

// Min and Max share their forms; `lower` chooses Min.
Value* extreme(int argc, Value** argv, Interpreter* in, bool lower) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* b = givenArg(argc, argv, 1, in);
  double t;
  if (argc == 2 && a && (a->type == 'I' || a->type == 'R') && b && realOperand(b, t) &&
      (b->type == 'i' || b->type == 'r')) {
    if (a->type == 'I') return boundedInts(static_cast<IarrayValue*>(a), b, t, lower);
    Value* copy = a->makeCopy();
    auto* c = static_cast<RarrayValue*>(copy);
    // An infinite bound that would move the whole array is ignored, so the copy goes back
    // unchanged.
    if (lower ? t > DBL_MAX : t < -DBL_MAX) return copy;
    for (int k = 0; k < c->count(); ++k) {
      double& x = c->items->items[k];
      if (c->isNull(k)) continue;
      // Not-a-number fails these comparisons and stays as it is. An infinity on the side the bound
      // does not cut is brought to the largest finite double by the branch below.
      if (lower ? x < t : x > t) x = t;
      else if (lower ? x > DBL_MAX : x < -DBL_MAX) x = lower ? DBL_MAX : -DBL_MAX;
    }
    return copy;
  }
  if (argc == 1 && a && a->type == 'M') return lower ? static_cast<MatrixValue*>(a)->Min() : static_cast<MatrixValue*>(a)->Max();
  if (argc == 1 && a && a->isArray()) {
    auto* arr = static_cast<BaseArrayValue*>(a);
    if (geoptlar("index", in)) {
      int p = lower ? arr->minInd() : arr->maxInd();
      return sigQuit ? nullptr : newInt(in, p);  // an interrupted search gives no result
    }
    Value* r = lower ? arr->Min() : arr->Max();
    if (!sigQuit || !r) return r;
    r->incRef()->release();  // a new null goes, an item stays with its array
    return nullptr;
  }
  if (argc == 2 && a && b && a->type == 'i' && b->type == 'i') {
    int64_t x = int64Of(a), y = int64Of(b);
    return newInt64(in, lower ? std::min(x, y) : std::max(x, y));
  }
  if (argc == 2 && a && b && a->type == 'r' && b->type == 'r') {
    double x = static_cast<RealValue*>(a)->value, y = static_cast<RealValue*>(b)->value;
    // A comparison with not-a-number is false, so x is returned in that case: a not-a-number given
    // first is kept, and one given second is ignored.
    return newReal(in, lower ? (y < x ? y : x) : (y > x ? y : x));
  }
  if (argc == 0 || !a) return wrarer("");
  Value* best = a;
  for (int k = 1; k < argc; ++k) {
    Value* v = argv[k] ? argv[k]->getValue(in) : nullptr;
    if (!v) continue;
    // The comparison is meant to replace best only when v is beyond it, and best itself is
    // returned, not a copy of it.
    if (lower ? lsl(v, best, in) : gtl(v, best, in)) best = v;
  }
  return best;
}

// The rank k (1-based) item of an integer or real array in the order of
// Sort (not-a-number after every number), from its sorted mark or a partial
// ordering of a private copy.
template <class A, class T>
T rankItem(A* a, int k) {
  // The caller must pass k between 1 and the number of items that are not null, so the array holds
  // at least one item here. The marked shortcuts index the array directly and therefore need an
  // array without nulls, where rank and position agree.
  int n = a->count();
  bool nulls = a->hasNulls();
  if (a->sortOrder == 1 && !nulls) return a->item(k - 1);
  // A reverse sort leaves not-a-number last: such an array is not read backwards.
  if (a->sortOrder == 2 && !nulls && !std::isnan(double(a->item(n - 1)))) return a->item(n - k);
  std::vector<T> copy;
  T const* items = a->presentItems(copy, n);
  // presentItems may hand back the array's own storage instead of filling copy. The partial
  // ordering moves items about, so they are copied first to leave the argument untouched.
  if (items != copy.data()) copy.assign(items, items + n);
  // The order comes from realOrder because plain < is not a consistent ordering once not-a-number
  // is among the items. The rank becomes 0-based here.
  QuantileGeneral<T, T>(copy.data(), 0, n - 1, k - 1, [](T x, T y) { return realOrder(x, y) < 0; });
  return copy[size_t(k - 1)];
}

enum RankKind { QUANTILE, MEDIAN, PERCENTILE };

// Turns each kind of request into a 1-based rank k among the items that are not null, then lets
// rankItem fetch that item. The result is thus an item of the array, with no interpolation between
// neighbours.
Value* rank(int argc, Value** argv, Interpreter* in, RankKind kind) {
  Value* a = givenArg(argc, argv, 0, in);
  if (!a || (a->type != 'R' && a->type != 'I') || argc > (kind == MEDIAN ? 1 : 2)) return wrarer("");
  // Null items take no rank.
  int n = a->type == 'R' ? static_cast<RarrayValue*>(a)->presentCount()
                         : static_cast<IarrayValue*>(a)->presentCount();
  int k;
  if (kind == MEDIAN) {
    if (n == 0) return emptyArrayError("Median");
    // For an even count this is the lower of the two middle items: n = 4 gives rank 2, n = 5 gives
    // rank 3.
    k = (n + 1) / 2;
  } else {
    Value* b = givenArg(argc, argv, 1, in);
    double p;
    if (!b || !realOperand(b, p)) return wrarer("");
    if (kind == QUANTILE) {
      // Written as a negated range so that not-a-number is refused too. An empty array also ends
      // here, since no position lies between 1 and 0. A fraction is dropped below: 2.9 asks for
      // rank 2.
      if (!(p >= 1 && p <= n)) return wrarer("quantile position out of array range");
      k = int(p);
    } else {
      if (!(p >= 0 && p <= 100)) return wrarer("percentile out of [0.0,100.0] range");
      if (n == 0) return emptyArrayError("Percentile");
      // Maps 0 to 100 percent onto ranks 1 to n and drops the fraction. For p = 50, n = 5 gives 3,
      // while n = 4 gives 2.5 and so rank 2.
      k = int((n - 1) * p * 0.01 + 1);
    }
  }
  if (a->type == 'R') return newReal(in, rankItem<RarrayValue, double>(static_cast<RarrayValue*>(a), k));
  return newInt(in, rankItem<IarrayValue, int>(static_cast<IarrayValue*>(a), k));
}

// zeroCorr of a correlation r over n pairs, with its information line.
void storeZeroCorr(double r, int n, Interpreter* in) {
  // Fisher's transform of r, scaled by the root of n - 1 and read as a two-sided normal tail. The
  // 1.00001 in place of 1 keeps the logarithm finite when r is exactly 1 or -1.
  double z = std::erfc(std::fabs(std::sqrt(double(n - 1)) * 0.5 * std::log((r + 1.00001) / (1.00001 - r))) /
                       1.4142135623730951);
  setOutResult(in, "zeroCorr", new RealValue(z));
  wrin("probability of zero correlation is stored in out folder as 'zeroCorr'\n");
}

}  // namespace

Value* fMean_R(int argc, Value** argv, Interpreter* in) {
  RarrayValue* x = realArray(argc, argv, 0, in);
  if (!x || argc > 2) return wrarer("");
  if (argc == 2) {
    RarrayValue* w = realArray(argc, argv, 1, in);
    if (!w) return wrarer("");
    return weightedMean(x, w, in);
  }
  std::vector<double> kept;
  int n = 0;
  double const* items = x->presentItems(kept, n);
  if (n == 0) return emptyArrayError("Mean");
  return newReal(in, kivMean(n, items, true));
}

Value* fMean(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  if (!a || argc > 1) return wrarer("");
  if (a->type == 'I') {
    std::vector<int> kept;
    int n = 0;
    int const* items = static_cast<IarrayValue*>(a)->presentItems(kept, n);
    if (n == 0) return emptyArrayError("Mean");
    return newReal(in, kivMean(n, items, true));
  }
  if (a->type == 'M') {
    auto* m = static_cast<MatrixValue*>(a);
    if (!m->hasElements()) return nullptr;
    auto* out = new RarrayValue(m->cols(), 0.0);
    meanM(m->table(), out->items->items, m->rows(), m->cols());
    return out;
  }
  return wrarer("");
}

// Averages a matrix by row, by column or as a whole. A 2 by 3 matrix gives two means by row, each
// over three elements, and three means by column, each over two.
Value* fMean_M(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* word = givenArg(argc, argv, 1, in);
  if (!a || a->type != 'M' || argc > 2) return wrarer("");
  int w = wordId(word, W_ROW);
  if (word && word->type != 'w') return wrarer("");
  auto* m = static_cast<MatrixValue*>(a);
  int rows = m->rows(), cols = m->cols();
  if (!m->hasElements() || rows == 0 || cols == 0) return kiv_wrer("empty matrix in Mean() function\n");
  double** t = m->table();
  if (w == W_ALL) {
    double sum = 0;
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) sum += t[i][j];
    // The count is multiplied as a double, since rows times cols could overflow an int.
    return newReal(in, sum / (double(rows) * cols));
  }
  if (w != W_ROW && w != W_COLUMN) return wrarer("");
  bool byRow = w == W_ROW;
  std::vector<double> out(size_t(byRow ? rows : cols), 0.0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) out[size_t(byRow ? i : j)] += t[i][j];
  for (double& v : out) v /= byRow ? cols : rows;
  return new RarrayValue(out.data(), int(out.size()));
}

Value* fMean_T(int argc, Value** argv, Interpreter* in) {
  Value* x = givenArg(argc, argv, 0, in);
  Value* g = givenArg(argc, argv, 1, in);
  if (!x || !g || !x->isArray() || !g->isArray()) return wrarer("");
  if (x->size(0, -1) != g->size(0, -1)) return kiv_wrer("Lengths of the arrays have to be equal\n");
  // Two real arrays are taken as items and their weights, not as values and keys; other
  // combinations of arrays are grouped by meanByKey.
  if (x->type == 'R' && g->type == 'R') {
    auto* a = static_cast<RarrayValue*>(x);
    auto* w = static_cast<RarrayValue*>(g);
    PresentPairs p(a, w, nullptr);
    double sum = 0, total = 0;
    for (int k = 0; k < p.n; ++k) {
      sum += p.x[k] * p.y[k];
      total += p.y[k];
    }
    return newReal(in, sum / total);
  }
  return meanByKey(argc, argv, in);
}

Value* fMin(int argc, Value** argv, Interpreter* in) { return extreme(argc, argv, in, true); }
Value* fMax(int argc, Value** argv, Interpreter* in) { return extreme(argc, argv, in, false); }

Value* fSum(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  if (a && argc == 1 && a->type == 'I') {
    std::vector<int> kept;
    int n = 0;
    int const* items = static_cast<IarrayValue*>(a)->presentItems(kept, n);
    int64_t sum = 0;  // 2^31 items of 2^31 each stay below 2^62
    for (int k = 0; k < n; ++k) sum += items[k];
    return newInt64(in, sum);
  }
  if (a && argc == 1 && a->type == 'R') {
    std::vector<double> kept;
    int n = 0;
    double const* items = static_cast<RarrayValue*>(a)->presentItems(kept, n);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += items[k];
    return newReal(in, sum);
  }
  if (a && argc == 1 && a->type == 'M') {
    auto* m = static_cast<MatrixValue*>(a);
    // A matrix without elements still gives one zero for each of its columns.
    if (!m->hasElements()) return new RarrayValue(m->cols(), 0.0);
    Array<double>* sums = m->elements->Sum(1);
    Value* r = new RarrayValue(sums, nullptr);
    return r;
  }
  if (a && a->type == 'S' && argc <= 2) {
    Value* d = givenArg(argc, argv, 1, in);
    if (d && d->type != 's') return wrarer("");
    KivString delimiter = d ? d->asString(nullptr, nullptr) : KivString(" ");
    auto* s = static_cast<SarrayValue*>(a);
    std::string out;
    // For an empty array count() - 1 is -1, which would turn into an enormous size_t; the max
    // keeps the request at zero. The 48 is just a guess at room per item, and the string grows as
    // needed.
    out.reserve(size_t(48) * size_t(std::max(0, s->count() - 1)));
    bool first = true;
    for (int k = 0; k < s->count(); ++k) {
      if (s->isNull(k)) continue;
      // The flag, and not k > 0, decides on the delimiter, so a leading null leaves no stray
      // delimiter: null, a, null, b gives "a b".
      if (!first) out.append(delimiter.c_str(), size_t(delimiter.length()));
      first = false;
      out.append(s->item(k).c_str(), size_t(s->item(k).length()));
    }
    return newString(in, KivString(out.data(), int(out.size())));
  }
  return wrarer("");
}

Value* fCount(int argc, Value** argv, Interpreter* in) {
  int from = 1, to, step = 1;
  Value* v[3] = {givenArg(argc, argv, 0, in), givenArg(argc, argv, 1, in), givenArg(argc, argv, 2, in)};
  int32_t x[3] = {0, 0, 1};
  // The loop stops at three even when more arguments came, because v holds just three; the count
  // itself is checked afterwards.
  for (int k = 0; k < argc && k < 3; ++k)
    if (!isIntType(v[k])) return wrarer("");
  if (argc < 1 || argc > 3) return wrarer("");
  for (int k = 0; k < argc; ++k)
    if (!int32Checked(v[k], x[k])) return nullptr;  // the items are 32 bits
  if (argc == 1) {
    // A single argument counts from 1 to it, so 3 gives 1, 2, 3 and -2 runs down as 1, 0, -1, -2.
    // Zero is singled out as the empty array, where it would otherwise give 1, 0.
    to = x[0];
    if (to == 0) return new IarrayValue(0, 0);
  } else {
    from = x[0];
    to = x[1];
    step = x[2];
  }
  // The step is a size, not a direction: the direction comes from the two ends, so from 10 to 1
  // with step 4 gives 10, 6, 2.
  if (step <= 0) return wrarer("");
  // Widened to 64 bits because the distance between two 32-bit ends can exceed 32 bits. From 1 to
  // 10 with step 4 this is 9 / 4 + 1 = 3 items: 1, 5, 9.
  int64_t n = (from <= to ? int64_t(to) - from : int64_t(from) - to) / step + 1;
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Count");
  auto* r = new IarrayValue(int(n), 0);
  for (int64_t k = 0; k < n; ++k)
    r->items->items[k] = int(from <= to ? from + k * step : from - k * step);
  return r;
}

Value* fQuantile(int argc, Value** argv, Interpreter* in) { return rank(argc, argv, in, QUANTILE); }
Value* fMedian(int argc, Value** argv, Interpreter* in) { return rank(argc, argv, in, MEDIAN); }
Value* fPercentile(int argc, Value** argv, Interpreter* in) { return rank(argc, argv, in, PERCENTILE); }

Value* fCorr(int argc, Value** argv, Interpreter* in) {
  RarrayValue* x = realArray(argc, argv, 0, in);
  RarrayValue* y = realArray(argc, argv, 1, in);
  RarrayValue* w = realArray(argc, argv, 2, in);
  if (!x || !y || argc > 3 || (argc == 3 && !w)) return wrarer("");
  int n = x->count();
  if (n != y->count()) return kiv_wrer("Different number of elements in arrays: %d vs %d\n", n, y->count());
  if (w && w->count() != n)
    return kiv_wrer("Different number of elements in arrays and their weights array: %d vs %d\n", n, w->count());
  // The positions where an array holds a null take no part.
  PresentPairs p(x, y, w);
  // From here on n counts the complete pairs, which is also the n that storeZeroCorr receives; the
  // length checks above compare the full arrays.
  n = p.n;
  double const *X = p.x, *Y = p.y, *Wt = p.w;
  double r;
  if (!w) {
    // No pairs have no correlation, as a degenerate pair has none.
    r = n > 0 ? kivCorr(n, X, Y, true) : -std::numeric_limits<double>::infinity();
    // Minus infinity marks a correlation that does not exist. It becomes a null of real type, with
    // nothing stored as zeroCorr, and the warning depends on the link setting.
    if (std::isinf(r) && r < 0) {
      if (readLinkSetting(LinkSetting::Warn))
        wrou(" Warning> Correlation: some of the data arrays contain identical values or the arrays are too short\n");
      return new NULLValue('r');
    }
  } else {
    // About the means, less the first pair (see kivCorr).
    double x0 = kivShift(n, X), y0 = kivShift(n, Y), W = 0, sx = 0, sy = 0;
    for (int k = 0; k < n; ++k) {
      W += Wt[k];
      sx += Wt[k] * (X[k] - x0);
      sy += Wt[k] * (Y[k] - y0);
    }
    // Has to come before the means, which divide by W. Weights of mixed sign can cancel to zero
    // even when there are pairs.
    if (n == 0 || W == 0) return kiv_wrer("zero total weight\n");
    double mx = sx / W, my = sy / W, c = 0, vx = 0, vy = 0;
    for (int k = 0; k < n; ++k) {
      // The same shifts as in the first pass must come off again here, since mx and my are means
      // of the shifted values.
      double dx = (X[k] - x0) - mx, dy = (Y[k] - y0) - my;
      c += Wt[k] * dx * dy;
      vx += Wt[k] * dx * dx;
      vy += Wt[k] * dy * dy;
    }
    // Unlike the form without weights, constant data is an error here and not a null result.
    if (vx == 0 || vy == 0)
      return kiv_wrer("some of the data arrays contain identical values or the arrays are too short\n");
    // Dividing by the two roots in turn avoids the product vx * vy, which could overflow or
    // underflow: 1e200 times 1e200 is already infinite as a double.
    r = c / std::sqrt(vx) / std::sqrt(vy);
  }
  Value* result = newReal(in, r);
  storeZeroCorr(r, n, in);
  return result;
}

