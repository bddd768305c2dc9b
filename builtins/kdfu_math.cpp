// Element-wise mathematics: a scalar form and a real-array form of each
// function, matrix forms of Exp, Log, Sqrt and Square, integer forms of Mod, Remainder and Sign, and the constants.
#include <cmath>
#include <cstdlib>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

namespace {

typedef double (*Fn)(double);
typedef bool (*Domain)(double);

bool anyValue(double) { return true; }
// Written as positive tests, so that not-a-number fails each of them.
bool unitRange(double x) { return x >= -1 && x <= 1; }
bool atLeastOne(double x) { return x >= 1; }
bool openUnit(double x) { return x > -1 && x < 1; }
bool positive(double x) { return x > 0; }
bool nonNegative(double x) { return x >= 0; }

// Whether a function keeps the order of the items it replaces (never
// decreases): only then does its result keep the array's sorted mark.
enum Order { KEEPS_ORDER, LOSES_ORDER };

// The array whose items a function replaces one by one (in place or a
// copy, as inPlaceTarget chooses), with its sorted mark cleared unless the
// function keeps the order; every such result is made here.
template <class A>
A* withOrder(A* target, Order order) {
  if (order == LOSES_ORDER)
    target->itemsChanged();
  else
    target->itemsChangedInOrder();
  return target;
}
template <class A>
A* itemwiseTarget(Value* passed, Value* array, Order order) {
  return withOrder(static_cast<A*>(inPlaceTarget(passed, array)), order);
}

// Whether an item (not null) is the one 32-bit integer whose absolute
// value leaves 32 bits.
bool holdsMostNegative(IarrayValue* a) {
  for (int k = 0; k < a->count(); ++k)
    if (a->item(k) == INT32_MIN && !a->isNull(k)) return true;
  return false;
}

// One real (an integer converted) through f, checked by its domain.
Value* scalarForm(int argc, Value** argv, Interpreter* in, Fn f, Domain ok,
                  char const* failure = nullptr) {
  double x = 0;
  if (!gefuar(0, argv, argc, in, "r", &x)) return wrarer("");
  if (!ok(x)) return failure ? in->kiv_wrer("%s", failure) : wrarer("");
  return newReal(in, f(x));
}

// Every item of a real array through f, in place or on a copy; the first
// item outside the domain stops the call (nulls skip the test when
// `nullsToZero`, and become 0).
Value* arrayForm(int argc, Value** argv, Interpreter* in, Fn f, Domain ok, Order order,
                 char const* failure = nullptr, bool nullsToZero = false) {
  Value* a = nullptr;
  if (!gefuar(0, argv, argc, in, "R", &a)) return wrarer("");
  auto* target = itemwiseTarget<RarrayValue>(argv[0], a, order);
  int n = target->size(0, 0);
  double* items = target->items->items;
  for (int i = 0; i < n; ++i) {
    if (nullsToZero && target->isNull(i)) {
      items[i] = 0;
      continue;
    }
    if (!ok(items[i])) {
      if (target != a) releaseValue(target->incRef());
      return failure ? in->kiv_wrer("%s", failure) : wrarer("");
    }
    items[i] = f(items[i]);
  }
  return target;
}

// The logarithm in a base above 1, through its reciprocal computed once.
bool logBase(double base, double& factor) {
  if (!(base > 1)) return false;
  factor = 1 / std::log(base);
  return true;
}

// Every element of a real matrix, row by row, through f times `factor`,
// in place or on a copy; the first element outside the domain stops the
// call with the failure text.
Value* matrixForm(Value* passed, Value* m, Interpreter* in, Fn f, Domain ok, char const* failure,
                  double factor = 1) {
  auto* target = static_cast<MatrixValue*>(inPlaceTarget(passed, m));
  for (int i = 0; target->hasElements() && i < target->rows(); ++i) {
    double* row = target->table()[i];
    for (int j = 0; j < target->cols(); ++j) {
      if (!ok(row[j])) {
        if (target != m) releaseValue(target->incRef());
        return in->kiv_wrer("%s", failure);
      }
      row[j] = f(row[j]) * factor;
    }
  }
  return target;
}

Value* matrixForm(int argc, Value** argv, Interpreter* in, Fn f, Domain ok, char const* failure) {
  Value* m = nullptr;
  if (!gefuar(0, argv, argc, in, "M", &m)) return wrarer("");
  return matrixForm(argv[0], m, in, f, ok, failure);
}

// A new array must go when the call fails before handing it back.
void dropIfNew(Value* target, Value* original) {
  if (target != original) releaseValue(target->incRef());
}

double sinDeg(double x) { return std::sin(x * DEG2RAD); }
double cosDeg(double x) { return std::cos(x * DEG2RAD); }
double tanDeg(double x) { return std::tan(x * DEG2RAD); }
double asinDeg(double x) { return std::asin(x) * RAD2DEG; }
double acosDeg(double x) { return std::acos(x) * RAD2DEG; }
double atanDeg(double x) { return std::atan(x) * RAD2DEG; }
double sinhOf(double x) { return std::sinh(x); }
double coshOf(double x) { return std::cosh(x); }
double tanhOf(double x) { return std::tanh(x); }
double asinhOf(double x) { return std::asinh(x); }
double acoshOf(double x) { return std::acosh(x); }
double atanhOf(double x) { return std::atanh(x); }
double expOf(double x) { return std::exp(x); }
double logOf(double x) { return std::log(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double squareOf(double x) { return x * x; }
double floorOf(double x) { return std::floor(x); }
double ceilOf(double x) { return std::ceil(x); }
double erfcOf(double x) { return std::erfc(x); }
double signOf(double x) { return x > 0 ? 1.0 : x == 0 ? 0.0 : -1.0; }

// In [0, |d|): a tiny negative c plus |d| rounds to |d| itself, which is 0.
double modOf(double x, double d) {
  double c = std::fmod(x, d);
  if (!(c < 0)) return c;
  c += std::fabs(d);
  return c < std::fabs(d) ? c : 0.0;
}
// x less the nearest multiple of d, a tie going up: in [-d/2, d/2) measured
// along d. Taken from the exact fmod, as the quotient x / d rounds.
double remainderOf(double x, double d) {
  double c = std::fmod(x, d), a = std::fabs(d), along = d < 0 ? -c : c;
  if (along >= a / 2) along -= a;
  else if (along < -a / 2) along += a;
  return d < 0 ? -along : along;
}

// The integer rules, exact in 64 bits (d != 0): x mod d in [0, |d|), and x
// less the nearest multiple of d, a tie going up.
int64_t intModOf(int64_t x, int64_t d) {
  int64_t c = d == -1 ? 0 : x % d;
  return c >= 0 ? c : d < 0 ? c - d : c + d;
}
int64_t intRemainderOf(int64_t x, int64_t d) {
  uint64_t e = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
  uint64_t m = uint64_t(intModOf(x, d));
  bool down = d > 0 ? m < e - m : m <= e - m;
  return down ? int64_t(m) : int64_t(m - e);
}
typedef int64_t (*IntRule)(int64_t, int64_t);

Value* realDivided(int argc, Value** argv, Interpreter* in, double (*op)(double, double)) {
  double x = 0, d = 360.0;
  if (!gefuar(0, argv, argc, in, "r", &x) && !gefuar(0, argv, argc, in, "rr", &x, &d))
    return wrarer("");
  return newReal(in, op(x, d));
}

Value* intDivided(int argc, Value** argv, Interpreter* in, IntRule op) {
  int64_t x = 0, d = 360;
  if (!gefuar(0, argv, argc, in, "i", &x) && !gefuar(0, argv, argc, in, "ii", &x, &d))
    return wrarer("");
  if (d == 0) return wrarer("");
  return newInt64(in, op(x, d));
}

Value* realArrayDivided(int argc, Value** argv, Interpreter* in, double (*op)(double, double)) {
  Value* a = nullptr;
  double d = 360.0;
  if (!gefuar(0, argv, argc, in, "R", &a) && !gefuar(0, argv, argc, in, "Rr", &a, &d))
    return wrarer("");
  auto* target = itemwiseTarget<RarrayValue>(argv[0], a, LOSES_ORDER);
  double* items = target->items->items;
  for (int i = 0, n = target->size(0, 0); i < n; ++i) items[i] = op(items[i], d);
  return target;
}

// 32-bit items, a 64-bit divider: a 32-bit divider keeps every result in 32
// bits; past it an item whose result leaves 32 bits refuses the whole array.
Value* intArrayDivided(int argc, Value** argv, Interpreter* in, IntRule op) {
  Value* a = nullptr;
  int64_t d = 360;
  if (!gefuar(0, argv, argc, in, "I", &a) && !gefuar(0, argv, argc, in, "Ii", &a, &d))
    return wrarer("");
  if (d == 0) return wrarer("");
  auto* source = static_cast<IarrayValue*>(a);
  if (d < INT32_MIN || d > INT32_MAX)
    for (int i = 0, n = source->size(0, 0); i < n; ++i) {
      int64_t r = op(source->items->items[i], d);
      if (r < INT32_MIN || r > INT32_MAX) return integerOverflow();
    }
  auto* target = itemwiseTarget<IarrayValue>(argv[0], a, LOSES_ORDER);
  int* items = target->items->items;
  for (int i = 0, n = target->size(0, 0); i < n; ++i)
    items[i] = int(op(items[i], d));
  return target;
}

// Floor and ceiling to a multiple of a base.
Value* scalarToBase(int argc, Value** argv, Interpreter* in, Fn round) {
  double x = 0, base = 1;
  if (!gefuar(0, argv, argc, in, "rr", &x, &base)) return wrarer("");
  return newReal(in, round(x / base) * base);
}

Value* arrayToBase(int argc, Value** argv, Interpreter* in, Fn round) {
  Value* a = nullptr;
  double base = 1;
  if (!gefuar(0, argv, argc, in, "Rr", &a, &base)) return wrarer("");
  // A base of 0 or past the reals turns items into not-a-number.
  Order order = base != 0 && std::isfinite(base) ? KEEPS_ORDER : LOSES_ORDER;
  auto* target = itemwiseTarget<RarrayValue>(argv[0], a, order);
  double r = 1 / base;
  double* items = target->items->items;
  for (int i = 0, n = target->size(0, 0); i < n; ++i) items[i] = round(items[i] * r) * base;
  return target;
}

// The pending deviate of Gauss(n), kept between calls apart from that of
// Gauss().
NormalSpare gaussSpare;

}  // namespace

#define KIV_UNARY(Name, fn, domain, order)                                                         \
  Value* f##Name##_r(int argc, Value** argv, Interpreter* in) {                                    \
    return scalarForm(argc, argv, in, fn, domain);                                                  \
  }                                                                                                \
  Value* f##Name##_R(int argc, Value** argv, Interpreter* in) {                                    \
    return arrayForm(argc, argv, in, fn, domain, order);                                            \
  }
// clang-format off
KIV_UNARY(Sin, sinDeg, anyValue, LOSES_ORDER)
KIV_UNARY(Cos, cosDeg, anyValue, LOSES_ORDER)
KIV_UNARY(Tan, tanDeg, anyValue, LOSES_ORDER)
KIV_UNARY(Asin, asinDeg, unitRange, KEEPS_ORDER)
KIV_UNARY(Acos, acosDeg, unitRange, LOSES_ORDER)
KIV_UNARY(Atan, atanDeg, anyValue, KEEPS_ORDER)
KIV_UNARY(Sinh, sinhOf, anyValue, KEEPS_ORDER)
KIV_UNARY(Cosh, coshOf, anyValue, LOSES_ORDER)
KIV_UNARY(Tanh, tanhOf, anyValue, KEEPS_ORDER)
KIV_UNARY(Asinh, asinhOf, anyValue, KEEPS_ORDER)
KIV_UNARY(Atanh, atanhOf, openUnit, KEEPS_ORDER)
KIV_UNARY(Exp, expOf, anyValue, KEEPS_ORDER)
KIV_UNARY(Square, squareOf, anyValue, LOSES_ORDER)
KIV_UNARY(Floor, floorOf, anyValue, KEEPS_ORDER)
KIV_UNARY(Ceil, ceilOf, anyValue, KEEPS_ORDER)
// clang-format on
#undef KIV_UNARY

Value* fAcosh_r(int argc, Value** argv, Interpreter* in) {
  return scalarForm(argc, argv, in, acoshOf, atLeastOne);
}
Value* fAcosh_R(int argc, Value** argv, Interpreter* in) {
  return arrayForm(argc, argv, in, acoshOf, atLeastOne, KEEPS_ORDER, nullptr, true);
}

Value* fSqrt_r(int argc, Value** argv, Interpreter* in) {
  return scalarForm(argc, argv, in, sqrtOf, nonNegative, "negative number\n");
}
Value* fSqrt_R(int argc, Value** argv, Interpreter* in) {
  return arrayForm(argc, argv, in, sqrtOf, nonNegative, KEEPS_ORDER, "negative array element(s)\n");
}

Value* fSqrt_M(int argc, Value** argv, Interpreter* in) {
  return matrixForm(argc, argv, in, sqrtOf, nonNegative, "negative matrix element(s)");
}
Value* fExp_M(int argc, Value** argv, Interpreter* in) {
  return matrixForm(argc, argv, in, expOf, anyValue, "");
}
Value* fSquare_M(int argc, Value** argv, Interpreter* in) {
  return matrixForm(argc, argv, in, squareOf, anyValue, "");
}
Value* fLog_M(int argc, Value** argv, Interpreter* in) {
  return matrixForm(argc, argv, in, logOf, positive, "wrong matrix element(s)\n");
}
Value* fLog_Mr(int argc, Value** argv, Interpreter* in) {
  Value* m = nullptr;
  double base = 0, factor = 0;
  if (!gefuar(0, argv, argc, in, "Mr", &m, &base) || !logBase(base, factor)) return wrarer("");
  return matrixForm(argv[0], m, in, logOf, positive, "wrong matrix element(s)\n", factor);
}

Value* fLog_r(int argc, Value** argv, Interpreter* in) {
  return scalarForm(argc, argv, in, logOf, positive);
}
Value* fLog_R(int argc, Value** argv, Interpreter* in) {
  return arrayForm(argc, argv, in, logOf, positive, KEEPS_ORDER);
}

Value* fLog_rr(int argc, Value** argv, Interpreter* in) {
  double x = 0, base = 0;
  if (!gefuar(0, argv, argc, in, "rr", &x, &base) || !(x > 0) || !(base > 1)) return wrarer("");
  return newReal(in, std::log(x) / std::log(base));
}

Value* fLog_Rr(int argc, Value** argv, Interpreter* in) {
  Value* a = nullptr;
  double base = 0, factor = 0;
  if (!gefuar(0, argv, argc, in, "Rr", &a, &base) || !logBase(base, factor)) return wrarer("");
  auto* target = itemwiseTarget<RarrayValue>(argv[0], a, KEEPS_ORDER);
  double* items = target->items->items;
  for (int i = 0, n = target->size(0, 0); i < n; ++i) {
    if (!(items[i] > 0)) {
      dropIfNew(target, a);
      return in->kiv_wrer("wrong elements in array\n");
    }
    items[i] = std::log(items[i]) * factor;
  }
  return target;
}

Value* fErfc_r(int argc, Value** argv, Interpreter* in) {
  double x = 0;
  int word = 0;
  if (!gefuar(0, argv, argc, in, "rw", &x, &word)) return wrarer("");
  return newReal(in, word == W_REVERSE ? ivErfc(x) : std::erfc(x));
}

Value* fErfc_R(int argc, Value** argv, Interpreter* in) {
  int word = 0;
  Value* a = nullptr;
  if (!gefuar(0, argv, argc, in, "Rw", &a, &word)) return wrarer("");
  return arrayForm(1, argv, in, word == W_REVERSE ? ivErfc : erfcOf, anyValue, LOSES_ORDER);
}

Value* fAtan2_r(int argc, Value** argv, Interpreter* in) {
  double x = 0, y = 0;
  if (!gefuar(0, argv, argc, in, "rr", &x, &y)) return wrarer("");
  return newReal(in, std::atan2(x, y) * RAD2DEG);
}

Value* fAtan2_R(int argc, Value** argv, Interpreter* in) {
  Value* xs = nullptr;
  Value* ys = nullptr;
  if (!gefuar(0, argv, argc, in, "RR", &xs, &ys)) return wrarer("");
  auto* x = static_cast<RarrayValue*>(xs);
  auto* y = static_cast<RarrayValue*>(ys);
  int n = x->size(0, 0), m = y->size(0, 0);
  if (n != m) return in->kiv_wrer("non-matching array sizes in Atan2 (%d vs. %d)\n", n, m);
  auto* result = new RarrayValue(n, 0.0);
  for (int i = 0; i < n; ++i) result->items->items[i] = std::atan2(x->item(i), y->item(i)) * RAD2DEG;
  return result;
}

Value* fFloor_rr(int argc, Value** argv, Interpreter* in) { return scalarToBase(argc, argv, in, floorOf); }
Value* fFloor_Rr(int argc, Value** argv, Interpreter* in) { return arrayToBase(argc, argv, in, floorOf); }
Value* fCeil_rr(int argc, Value** argv, Interpreter* in) { return scalarToBase(argc, argv, in, ceilOf); }
Value* fCeil_Rr(int argc, Value** argv, Interpreter* in) { return arrayToBase(argc, argv, in, ceilOf); }

Value* fMod_i(int argc, Value** argv, Interpreter* in) { return intDivided(argc, argv, in, intModOf); }
Value* fMod_r(int argc, Value** argv, Interpreter* in) { return realDivided(argc, argv, in, modOf); }
Value* fMod_I(int argc, Value** argv, Interpreter* in) { return intArrayDivided(argc, argv, in, intModOf); }
Value* fMod_R(int argc, Value** argv, Interpreter* in) { return realArrayDivided(argc, argv, in, modOf); }
Value* fRemainder_i(int argc, Value** argv, Interpreter* in) {
  return intDivided(argc, argv, in, intRemainderOf);
}
Value* fRemainder_r(int argc, Value** argv, Interpreter* in) {
  return realDivided(argc, argv, in, remainderOf);
}
Value* fRemainder_I(int argc, Value** argv, Interpreter* in) {
  return intArrayDivided(argc, argv, in, intRemainderOf);
}
Value* fRemainder_R(int argc, Value** argv, Interpreter* in) {
  return realArrayDivided(argc, argv, in, remainderOf);
}

Value* fSign_i(int argc, Value** argv, Interpreter* in) {
  int64_t x = 0;
  if (!gefuar(0, argv, argc, in, "i", &x)) return wrarer("");
  return newInt(in, x > 0 ? 1 : x == 0 ? 0 : -1);
}

Value* fSign_r(int argc, Value** argv, Interpreter* in) {
  double x = 0;
  if (!gefuar(0, argv, argc, in, "r", &x)) return wrarer("");
  return newInt(in, int32_t(signOf(x)));
}

Value* fSign_I(int argc, Value** argv, Interpreter* in) {
  Value* a = nullptr;
  if (!gefuar(0, argv, argc, in, "I", &a)) return wrarer("");
  auto* target = itemwiseTarget<IarrayValue>(argv[0], a, KEEPS_ORDER);
  int* items = target->items->items;
  for (int i = 0, n = target->size(0, 0); i < n; ++i)
    items[i] = items[i] > 0 ? 1 : items[i] == 0 ? 0 : -1;
  return target;
}

Value* fSign_R(int argc, Value** argv, Interpreter* in) {
  return arrayForm(argc, argv, in, signOf, anyValue, LOSES_ORDER);  // not-a-number, sorted last, gives -1
}

Value* fAbs(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!v) return wrarer("");
  if (v->type == 'i') {
    int64_t x = int64Of(v);
    if (x == INT64_MIN) return integerOverflow();
    return newInt64(in, x < 0 ? -x : x);
  }
  if (v->type == 'r') return newReal(in, std::fabs(static_cast<RealValue*>(v)->value));
  if (v->type == 'I' && holdsMostNegative(static_cast<IarrayValue*>(v))) {
    auto* a = static_cast<IarrayValue*>(v);
    return exactIntegers(a, [a](int k) { return std::abs(int64_t(a->item(k))); });
  }
  if (v->type == 'I' || v->type == 'R') {
    auto* copy = withOrder(static_cast<BaseArrayValue*>(v->makeCopy()), LOSES_ORDER);
    copy->Abs();
    return copy;
  }
  if (v->type == 'M') {
    Value* copy = v->makeCopy();
    return copy ? static_cast<MatrixValue*>(copy)->Abs() : nullptr;
  }
  return wrarer("");
}

Value* fPower(int argc, Value** argv, Interpreter* in) {
  Value* base = nullptr;
  Value* exponent = nullptr;
  if (!gefuar(0, argv, argc, in, "__", &base, &exponent)) return wrarer("");
  Value* r = base->power(exponent);
  if (!r) r = exponent->_power(base);
  return r ? r : wrarer("");
}

Value* fPower_I(int argc, Value** argv, Interpreter* in) {
  Value* a = nullptr;
  if (!gefuar(0, argv, argc, in, "I", &a)) return wrarer("");
  auto* array = static_cast<IarrayValue*>(a);
  int n = array->size(0, 0);
  if (n > 0 && n > MAX_ARRAY_ITEMS / n) return wrmemer("Power");
  auto* result = new IarrayValue(n * n, 0);
  int* out = result->items->items;
  for (int k = 0; k < n; ++k)
    for (int l = k + 1; l < n; ++l)
      if (array->item(k) != 0 && array->item(l) != 0) out[k * n + l] = out[l * n + k] = 1;
  return result;
}

Value* fGaussDistribution(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  if (argc == 0 || (argc == 1 && argv[0] && argv[0]->type == 0)) return newReal(in, gasdev_());
  if (!gefuar(0, argv, argc, in, "i", &n)) return wrarer("");
  if (n < 1) return in->kiv_wrer("wrong dimension %d. A value > 0 expected", n);
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Gauss");
  auto* result = new RarrayValue(n, 0.0);
  double* items = result->items->items;
  for (int i = 0; i < n; ++i) items[i] = normalDeviate(gaussSpare);
  return result;
}

Value* fPi(int, Value**, Interpreter* in) { return newReal(in, 3.141592653589793); }
Value* fBoltzmann(int, Value**, Interpreter* in) { return newReal(in, 0.001986717); }

