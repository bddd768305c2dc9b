// Random reals, integers, logicals, arrays and matrices from the process's
// 48-bit generator, bins drawn by frequency, and random permutations.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_kernels.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/errorcount.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// A count or 32-bit bound: an integer that does not fit 32 bits is refused
// with "integer overflow".
bool intAt(int argc, Value** argv, int k, Interpreter* in, int& out) {
  Value* v = givenArg(argc, argv, k, in);
  return isIntType(v) && int32Checked(v, out);
}

// An integer array item: beyond 32 bits "integer overflow".
bool fitsItem(int64_t x) {
  if (x >= INT32_MIN && x <= INT32_MAX) return true;
  reportIntegerOverflow();
  return false;
}

bool int64At(int argc, Value** argv, int k, Interpreter* in, int64_t& out) {
  Value* v = givenArg(argc, argv, k, in);
  if (!isIntType(v)) return false;
  out = int64Of(v);
  return true;
}

// An integer from `from` to `to` by the rule of iirnnu_(from, to + 1),
// carried to 64 bits: from .. to for from <= to; for from > to the rule's
// from .. from + (from - to - 2). Where span and result fit 32 bits the
// 32-bit rule makes its one draw as before. False after "integer overflow"
// when the result leaves 64 bits (reversed bounds only).
bool drawBetween(int64_t from, int64_t to, int64_t& out) {
  auto fits32 = [](int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
  if (fits32(from) && fits32(to) && fits32(to + 1 - from) && fits32(from <= to ? to : 2 * from - to - 2)) {
    out = iirnnu_(int(from), int(uint32_t(to) + 1u));  // the bound wraps as it always did
    return true;
  }
  if (from <= to) {
    uint64_t count = uint64_t(to) - uint64_t(from) + 1;  // 0 for all 2^64 values
    out = int64_t(uint64_t(from) + iirnnu64_(count));
    return true;
  }
  uint64_t count = uint64_t(from) - uint64_t(to) - 1;
  int64_t r = count <= 1 ? 0 : int64_t(iirnnu64_(count));
  if (__builtin_add_overflow(from, r, &out)) {
    reportIntegerOverflow();
    return false;
  }
  return true;
}

// An integer between two bounds given in either order, both included.
bool drawWithin(int64_t a, int64_t b, int64_t& out) { return drawBetween(std::min(a, b), std::max(a, b), out); }

bool realAt(int argc, Value** argv, int k, Interpreter* in, double& out) {
  Value* v = givenArg(argc, argv, k, in);
  return v && (v->type == 'r' || v->type == 'i') && realOperand(v, out);
}

// The array or table Shuffle permutes: the argument itself unless it came
// through a variable or has holders besides the call; a table's column
// counts its table as no other holder, so the table's rows move with it.
Value* shuffleTarget(Value* passed, Value* v) {
  bool variable = passed && (passed->type == '&' || passed->type == '%');
  int holders = v->refcount - (v->OfTable() ? 1 : 0);
  return !variable && holders <= 1 ? v : v->makeCopy();
}

// Fisher-Yates from the end over m elements through exchange(i, j); false
// when the interrupt cut it short.
template <class Exchange>
bool permute(int m, Exchange exchange) {
  return inInterruptibleBlocks(m - 1, [&](int64_t from, int64_t to) {
    for (int i = m - 1 - int(from); i > m - 1 - int(to); --i) {
      int j = iirnnu_(0, i + 1);
      if (j < i) exchange(i, j);
    }
  });
}

// text must hold private storage (a fresh copy); false when interrupted.
bool shuffleText(KivString& text) {
  char* bytes = const_cast<char*>(text.c_str());
  return permute(text.length(), [bytes](int i, int j) {
    char t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  });
}

}  // namespace

Value* fRandom_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return newReal(in, double(float(dbrnnu_(0, 1))));
  Value* v = givenArg(argc, argv, 0, in);
  bool shuffleable = v && (v->isArray() || v->type == 's' ||
                           (v->type == 'l' && static_cast<LogicalValue*>(v)->count > 1));
  if (argc == 1 && shuffleable) return kiv_wrer("template moved to Shuffle");
  return wrarer("");
}

Value* fRandom_i(int argc, Value** argv, Interpreter* in) {
  int64_t n, r;
  if (argc != 1 || !int64At(argc, argv, 0, in, n)) return wrarer("");
  if (!drawBetween(1, n, r)) return nullptr;
  return newInt64(in, r);
}

Value* fRandom_rl(int argc, Value** argv, Interpreter* in) {
  double prob;
  if (argc < 1 || argc > 2 || !realAt(argc, argv, 0, in, prob)) return wrarer("");
  Value* of = givenArg(argc, argv, 1, in);
  if (of && of->type != 'l') return wrarer("");
  bool yes = !of || static_cast<LogicalValue*>(of)->value != 0;
  double x = double(float(dbrnnu_(0, 1)));
  return logicalResult((prob > x) == yes);
}

Value* fRandom_ii(int argc, Value** argv, Interpreter* in) {
  int64_t from, to, r;
  if (argc != 2 || !int64At(argc, argv, 0, in, from) || !int64At(argc, argv, 1, in, to)) return wrarer("");
  if (!drawWithin(from, to, r)) return nullptr;
  return newInt64(in, r);
}

Value* fRandom_rr(int argc, Value** argv, Interpreter* in) {
  double from, to;
  if (argc != 2 || !realAt(argc, argv, 0, in, from) || !realAt(argc, argv, 1, in, to)) return wrarer("");
  return newReal(in, dbrnnu_(from, to));
}

Value* fRandom_rri(int argc, Value** argv, Interpreter* in) {
  double from, to;
  int n;
  if (argc != 3 || !realAt(argc, argv, 0, in, from) || !realAt(argc, argv, 1, in, to) ||
      !intAt(argc, argv, 2, in, n) || n < 0)
    return wrarer("");
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Random");
  std::vector<double> out;
  out.reserve(size_t(n));
  if (n > 0) out.push_back(dbrnnu_(from, to));
  while (int(out.size()) < n) out.push_back(drand48() * (to - from) + from);
  return new RarrayValue(out.data(), n);
}

Value* fRandom_iii(int argc, Value** argv, Interpreter* in) {
  int from, to, n;
  if (argc != 3 || !intAt(argc, argv, 0, in, from) || !intAt(argc, argv, 1, in, to) ||
      !intAt(argc, argv, 2, in, n) || n < 0)
    return wrarer("");
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Random");
  auto* r = new IarrayValue(n, 0);
  for (int k = 0; k < n; ++k) {
    int64_t x;
    if (!drawWithin(from, to, x) || !fitsItem(x)) {
      r->release();
      return nullptr;
    }
    r->items->items[k] = int(x);
  }
  return r;
}

Value* fRandom_freq(int argc, Value** argv, Interpreter* in) {
  Value* f = givenArg(argc, argv, 0, in);
  int n;
  if (argc != 2 || !f || (f->type != 'I' && f->type != 'R') || !intAt(argc, argv, 1, in, n) || n < 1)
    return wrarer("");
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Random");
  std::vector<double> c;
  if (f->type == 'I') {
    auto* a = static_cast<IarrayValue*>(f);
    c.assign(a->items->items, a->items->items + a->count());
  } else {
    auto* a = static_cast<RarrayValue*>(f);
    c.assign(a->items->items, a->items->items + a->count());
  }
  int len = int(c.size());
  if (len == 0) return wrarer("");
  for (double v : c)
    if (v < 0) return wrarer("");
  for (int k = 1; k < len; ++k) c[size_t(k)] += c[size_t(k - 1)];
  double total = c[size_t(len - 1)];
  auto* r = new IarrayValue(n, 0);
  for (int k = 0; k < n; ++k) {
    int g = maximumSearch(c.data(), 0, len - 1, dbrnnu_(0, total));
    r->items->items[k] = std::min(g + 1, len);
  }
  return r;
}

Value* fRandom_rrii(int argc, Value** argv, Interpreter* in) {
  if (argc != 4) return wrarer("");
  double from, to;
  int64_t lo = 0, hi = 0;
  int rows, cols;
  bool integers = false, fromFirst = false;
  if (realAt(argc, argv, 0, in, from) && realAt(argc, argv, 1, in, to) && intAt(argc, argv, 2, in, rows) &&
      intAt(argc, argv, 3, in, cols) && rows >= 0 && cols >= 0) {
    fromFirst = true;
    integers = int64At(argc, argv, 0, in, lo) && int64At(argc, argv, 1, in, hi);
  } else if (overflowInHandler() || !(intAt(argc, argv, 0, in, rows) && intAt(argc, argv, 1, in, cols) && rows >= 0 && cols >= 0 &&
               realAt(argc, argv, 2, in, from) && realAt(argc, argv, 3, in, to))) {
    return wrarer("");
  }
  MatrixValue* m = MatrixValue::make(rows, cols);
  if (!m) return nullptr;
  for (int i = 0; i < rows && m->hasElements(); ++i)
    for (int j = 0; j < cols; ++j) {
      int64_t x = 0;
      if (fromFirst && integers && !drawWithin(lo, hi, x)) {
        m->release();
        return nullptr;
      }
      m->table()[i][j] = fromFirst && integers ? double(x) : dbrnnu_(from, to);
    }
  return m;
}

Value* fShuffle_N(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  if (argc != 1 || !v) return wrarer("");
  if (v->isArray() || v->type == 'T') {
    Value* target = shuffleTarget(argv[0], v);
    if (!target) return nullptr;
    permute(target->size(0, -1), [target](int i, int j) { target->swap(i, j, 1, nullptr); });
    return unlessInterrupted(target, v);
  }
  if (v->type == 'l' && static_cast<LogicalValue*>(v)->count > 1) {
    auto* l = static_cast<LogicalValue*>(v->refcount >= 2 ? v->makeCopy() : v);
    if (!l) return nullptr;
    permute(l->count, [l](int i, int j) {
      uint32_t bits = uint32_t(l->value), bi = (bits >> i) & 1u, bj = (bits >> j) & 1u;
      if (bi != bj) l->value = int32_t(bits ^ ((1u << i) | (1u << j)));
    });
    return l;
  }
  return wrarer("");
}

Value* fShuffle_s(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  if (argc != 1 || !v || v->type != 's') return wrarer("");
  KivString text(v->asString(nullptr, nullptr).c_str(), v->asString(nullptr, nullptr).length());
  if (!shuffleText(text)) return nullptr;  // interrupted
  return newString(in, text);
}

Value* fShuffle_si(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  int n;
  if (argc != 2 || !v || v->type != 's' || !intAt(argc, argv, 1, in, n) || n < 0) return wrarer("");
  if (n > MAX_ARRAY_ITEMS) return wrmemer("Shuffle");
  KivString source = v->asString(nullptr, nullptr);
  KivString work(source.c_str(), source.length());
  auto* r = new SarrayValue(n, "");
  for (int k = 0; k < n && shuffleText(work); ++k) r->strings->items[k] = KivString(work.c_str(), work.length());
  return unlessInterrupted(r);
}
