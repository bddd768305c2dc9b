// Random reals, integers, logicals, arrays and matrices from the process's
// 48-bit generator, bins drawn by frequency, and random permutations.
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
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// to + 1 in 32-bit wrapping arithmetic: the exclusive bound of from..to.
int after(int to) { return int(uint32_t(to) + 1u); }

bool intAt(int argc, Value** argv, int k, Interpreter* in, int& out) {
  Value* v = givenArg(argc, argv, k, in);
  if (!isIntType(v)) return false;
  out = int32Of(v);
  return true;
}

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

// Fisher-Yates from the end over m elements through exchange(i, j).
template <class Exchange>
void permute(int m, Exchange exchange) {
  for (int i = m - 1; i >= 1; --i) {
    int j = iirnnu_(0, i + 1);
    if (j < i) exchange(i, j);
  }
}

// text must hold private storage (a fresh copy).
void shuffleText(KivString& text) {
  char* bytes = const_cast<char*>(text.c_str());
  permute(text.length(), [bytes](int i, int j) {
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
  int n;
  if (argc != 1 || !intAt(argc, argv, 0, in, n)) return wrarer("");
  return newInt(in, iirnnu_(1, after(n)));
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
  int from, to;
  if (argc != 2 || !intAt(argc, argv, 0, in, from) || !intAt(argc, argv, 1, in, to)) return wrarer("");
  return newInt(in, iirnnu_(from, after(to)));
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
  for (int k = 0; k < n; ++k) r->items->items[k] = iirnnu_(from, after(to));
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
  int rows, cols;
  bool integers = false, fromFirst = false;
  if (realAt(argc, argv, 0, in, from) && realAt(argc, argv, 1, in, to) && intAt(argc, argv, 2, in, rows) &&
      intAt(argc, argv, 3, in, cols) && rows >= 0 && cols >= 0) {
    fromFirst = true;
    integers = isIntType(givenArg(argc, argv, 0, in)) && isIntType(givenArg(argc, argv, 1, in));
  } else if (!(intAt(argc, argv, 0, in, rows) && intAt(argc, argv, 1, in, cols) && rows >= 0 && cols >= 0 &&
               realAt(argc, argv, 2, in, from) && realAt(argc, argv, 3, in, to))) {
    return wrarer("");
  }
  MatrixValue* m = MatrixValue::make(rows, cols);
  if (!m) return nullptr;
  int lo = int(from), hi = int(to);
  for (int i = 0; i < rows && m->hasElements(); ++i)
    for (int j = 0; j < cols; ++j)
      m->table()[i][j] = fromFirst && integers ? double(iirnnu_(lo, after(hi))) : dbrnnu_(from, to);
  return m;
}

Value* fShuffle_N(int argc, Value** argv, Interpreter* in) {
  Value* v = givenArg(argc, argv, 0, in);
  if (argc != 1 || !v) return wrarer("");
  if (v->isArray() || v->type == 'T') {
    Value* target = shuffleTarget(argv[0], v);
    if (!target) return nullptr;
    permute(target->size(0, -1), [target](int i, int j) { target->swap(i, j, 1, nullptr); });
    return target;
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
  shuffleText(text);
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
  for (int k = 0; k < n; ++k) {
    shuffleText(work);
    r->strings->items[k] = KivString(work.c_str(), work.length());
  }
  return r;
}
