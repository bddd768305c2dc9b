// Positions, nearest items, merge comparison, complements, equality item by
// item, and the constructors range() and the binning forms of logical.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_kernels.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "numerics/setsplit.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

enum { W_BINARY = 459 };

// Selections read through as the index of a selection.
const int MAX_SELECTION_NESTING = 8;

// Most bits of one binning item.
const int MAX_BINNING_BITS = 32767;

bool isVariable(Value* v) { return v && (v->type == '&' || v->type == '%'); }

// The integer array of the set bits (1-based) of a one-bit mask.
Value* setPositions(LarrayValue* mask) {
  if (mask->bitCount != 1) return nullptr;
  std::vector<int> out;
  for (int k = 0; k < mask->count(); ++k)
    if (mask->bitAt(k)) out.push_back(k + 1);
  return new IarrayValue(out.data(), int(out.size()));
}

// The compiled pattern of a string argument; null after the engine's
// message. `holder` keeps a pattern made here.
KivRegex* patternOf(Value* v, std::unique_ptr<KivRegex>& holder) {
  if (!v || v->type != 's') return nullptr;
  bool owned = false;
  int error = 0;
  KivRegex* r = getPattern(static_cast<StringValue*>(v), owned, error, false);
  if (owned) holder.reset(r);
  return r;
}

// 1-based start of the first match in text, 0 for none, -1 after an error;
// the match length into length.
int firstMatch(KivRegex* r, KivString const& text, int& length) {
  int start = 0, len = 0, wholeStart = 0, wholeLength = 0, error = 0;
  length = 0;
  bool found = r->match(text.c_str(), start, len, wholeStart, wholeLength, error, text.length(), 0);
  if (error) {
    KivRegex::RegError(error);
    return -1;
  }
  if (!found) return 0;
  length = wholeLength;
  return wholeStart + 1;
}

// The bin of x among n equal bins between lo and hi; -1 for none (NaN).
int binOf(double x, double lo, double hi, int n) {
  if (x <= lo) return 0;
  if (x >= hi) return n - 1;
  double w = (hi - lo) / n;
  for (int k = 1; k <= n; ++k)
    if (lo + w * (k - 1) <= x && x <= lo + w * k) return k - 1;
  return -1;
}

KivBitSet binSet(double x, double lo, double hi, int n) {
  KivBitSet set(n, 0);
  int b = binOf(x, lo, hi, n);
  if (b >= 0) set.setIntAt(b, 1, 1);
  return set;
}

bool binningArgs(int argc, Value** argv, Interpreter* in, double& lo, double& hi, int& n) {
  Value* vn = givenArg(argc, argv, 3, in);
  if (argc != 4 || !realOperand(givenArg(argc, argv, 1, in), lo) || !realOperand(givenArg(argc, argv, 2, in), hi) ||
      !vn)
    return false;
  double d;
  if (!realOperand(vn, d) || !(d >= 1 && d <= MAX_BINNING_BITS)) return false;
  n = int(d);
  return true;
}

}  // namespace

Value* fIndex_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0 || !argv[0]) return wrarer("Index");
  Value* s = argv[0];
  if (isVariable(s)) s = s->getValue(in);
  if (!s || s->type != 'y') return wrarer("Index");
  Value* index = selectionFirstIndex(s);
  // A comparison's mask selection as the index stands for its mask.
  for (int depth = 0; index && index->type == 'y' && depth < MAX_SELECTION_NESTING; ++depth)
    index = selectionFirstIndex(index);
  if (!index) return nullptr;
  switch (index->type) {
    case 'I': return index->makeCopy();
    case 'L': return setPositions(static_cast<LarrayValue*>(index));
    case ':': {
      auto* r = static_cast<RangeValue*>(index);
      int64_t n = r->to >= r->from ? int64_t(r->to) - r->from + 1 : 0;
      if (n > MAX_ARRAY_ITEMS) return wrmemer("Index");
      auto* out = new IarrayValue(int(n), 0);
      for (int64_t k = 0; k < n; ++k) out->items->items[k] = int(r->from + k);
      return out;
    }
    default: return nullptr;
  }
}

Value* fIndex_N_(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* key = givenArg(argc, argv, 1, in);
  if (!a || !a->isArray() || !key || argc > 3) return wrarer("");
  bool binary = wordId(givenArg(argc, argv, 2, in), 0) == W_BINARY;
  int position = 0;
  bool found = static_cast<BaseArrayValue*>(a)->Search(key, position, binary);
  return newInt(in, found ? position + 1 : 0);
}

Value* fIndex_ss(int argc, Value** argv, Interpreter* in) {
  Value* s = givenArg(argc, argv, 0, in);
  Value* sub = givenArg(argc, argv, 1, in);
  if (argc != 2 || !s || s->type != 's' || !sub) return wrarer("");
  KivString what;
  if (sub->type == 's') what = sub->asString(nullptr, nullptr);
  else if (sub->type == 'i' && sub->subtype == 'h') what = KivString(char(int32Of(sub)));
  else return wrarer("");
  KivString text = s->asString(nullptr, nullptr);
  if (text.length() == 0) return newInt(in, 0);
  if (what.length() == 0) return newInt(in, 1);
  void const* at = memmem(text.c_str(), size_t(text.length()), what.c_str(), size_t(what.length()));
  return newInt(in, at ? int(static_cast<char const*>(at) - text.c_str()) + 1 : 0);
}

Value* fIndex_ssr(int argc, Value** argv, Interpreter* in) {
  Value* s = givenArg(argc, argv, 0, in);
  if (argc != 3 || !s || s->type != 's') return wrarer("");
  std::unique_ptr<KivRegex> holder;
  Value* p = givenArg(argc, argv, 1, in);
  if (!p || p->type != 's') return wrarer("");
  KivRegex* r = patternOf(p, holder);
  if (!r) return nullptr;
  int length;
  int at = firstMatch(r, s->asString(nullptr, nullptr), length);
  return at < 0 ? nullptr : newInt(in, at);
}

Value* fIndex_Ssr(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* p = givenArg(argc, argv, 1, in);
  if (argc != 3 || !a || a->type != 'S' || !p || p->type != 's') return wrarer("");
  std::unique_ptr<KivRegex> holder;
  KivRegex* r = patternOf(p, holder);
  if (!r) return nullptr;
  auto* strings = static_cast<SarrayValue*>(a);
  for (int k = 0; k < strings->count(); ++k) {
    if (strings->isNull(k)) continue;  // no text: it never matches
    int length;
    int at = firstMatch(r, strings->item(k), length);
    if (at < 0) return nullptr;
    if (at > 0) return newInt(in, k + 1);
  }
  return newInt(in, 0);
}

Value* fIndexx(int argc, Value** argv, Interpreter* in) {
  Value* s = givenArg(argc, argv, 0, in);
  Value* p = givenArg(argc, argv, 1, in);
  if (argc < 2 || argc > 3 || !s || s->type != 's' || !p || p->type != 's') return wrarer("");
  Value* lenVar = argc == 3 && argv[2] && argv[2]->type != 0 ? argv[2] : nullptr;
  if (lenVar && !isVariable(lenVar)) return wrarer("");
  std::unique_ptr<KivRegex> holder;
  KivRegex* r = patternOf(p, holder);
  if (!r) return nullptr;
  int length;
  int at = firstMatch(r, s->asString(nullptr, nullptr), length);
  if (at < 0) return nullptr;
  if (lenVar) {
    Value* n = (new IntValue(at > 0 ? length : 0))->incRef();
    lenVar->setValue(n, in);
    n->release();
  }
  return newInt(in, at);
}

namespace {

// The 1-based position of the item nearest to target that is not null; 0
// when there is none.
template <class A, class T>
int nearestItem(A* a, T target) {
  std::vector<T> kept;
  int n = 0;
  T const* items = a->presentItems(kept, n);
  int k = kivFindClosest(n, items, target, 0);
  if (k < 0 || items != kept.data()) return k + 1;
  for (int p = 0; p < a->count(); ++p)  // the k-th item that is not null
    if (!a->isNull(p) && k-- == 0) return p + 1;
  return 0;
}

}  // namespace

Value* fFind_Rr(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  double x;
  if (argc != 2 || !a || a->type != 'R' || !realOperand(givenArg(argc, argv, 1, in), x)) return wrarer("");
  return newInt(in, nearestItem(static_cast<RarrayValue*>(a), x));
}

Value* fFind_Ii(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* x = givenArg(argc, argv, 1, in);
  double d;
  if (argc != 2 || !a || a->type != 'I' || !x || !realOperand(x, d)) return wrarer("");
  if (std::isnan(d)) return newInt(in, 0);  // no item is nearest to not-a-number
  // Past the 32-bit items the nearest item is the largest or the smallest.
  int target = isIntType(x) ? saturate32(int64Of(x))
                            : int(std::clamp<double>(std::trunc(d), INT32_MIN, INT32_MAX));
  return newInt(in, nearestItem(static_cast<IarrayValue*>(a), target));
}

namespace {

// The sign of the integer that Comp's comparison function gives items k of
// A and i of B; false when it gives none: it failed (and said why), was
// interrupted, or answered no integer (said here).
bool comparedBy(Value* compare, BaseArrayValue* A, int k, BaseArrayValue* B, int i, Interpreter* in,
                int& c) {
  Value* x = A->at(k + 1, in);
  Value* y = B->at(i + 1, in);
  Value* args[Interpreter::MAX_CALL_ARGS] = {x, y};
  Value* r = x && y ? compare->run(2, args, in) : nullptr;
  releaseValue(x);
  releaseValue(y);
  bool integer = r && r->type == 'i';
  c = integer ? (int64Of(r) > 0) - (int64Of(r) < 0) : 0;
  if (r && !integer && !sigQuit) kiv_wrer("compare function should return number\n");
  releaseRunResult(compare, r);
  return integer;
}

// Whether an argument passed as a variable still holds the array compared:
// script code run by the comparison may have reassigned it, and Comp's
// selections, made over the array compared, would then change an array that
// the variable no longer holds.
bool stillCompared(Value* arg, Value* compared, Interpreter* in) {
  return !isVariable(arg) || arg->getValue(in) == compared;
}

// The positions (0-based) of an array's items in the order the merge
// reads them: none (the array's own order) when the array is ascending;
// otherwise its positions sorted by the merge's own comparison, equal items
// by position, so that an array in any other order (one sorted by number,
// without case, by a function, or not at all) still pairs every item it
// shares. An interrupt leaves the order unfinished; the caller gives up.
std::vector<int> mergeOrder(BaseArrayValue* a, int n) {
  std::vector<int> order;
  if (a->sortOrder == 1) return order;
  order.resize(size_t(n));
  for (int k = 0; k < n; ++k) order[size_t(k)] = k;
  // A merge sort stays within bounds when the interrupt turns every
  // comparison into a tie.
  std::stable_sort(order.begin(), order.end(),
                   [a](int p, int q) { return !sigQuit && a->compareKey(p, a, q) < 0; });
  return order;
}

int positionAt(std::vector<int> const& order, int k) { return order.empty() ? k : order[size_t(k)]; }

}  // namespace

Value* fComp(int argc, Value** argv, Interpreter* in) {
  Value* va = givenArg(argc, argv, 0, in);
  Value* vb = givenArg(argc, argv, 1, in);
  Value* compare = givenArg(argc, argv, 2, in);
  if (argc > 3 || !va || !vb || !va->isArray() || !vb->isArray() || (compare && compare->type != 'f'))
    return wrarer("");
  // The selections change the arrays in place: an array passed through a
  // variable is made private to it first, once for all four, so that they
  // share one base that the variable holds and no copy taken before moves.
  auto* A = static_cast<BaseArrayValue*>(privateValue(argv[0], va, in));
  auto* B = static_cast<BaseArrayValue*>(privateValue(argv[1], vb, in));
  // Columns are compared as arrays of their own: unlinked from their tables.
  if (A->ownerTable) detachFromTable(A);
  if (B->ownerTable) detachFromTable(B);
  // Comparing items may run script code (the function, an operator of a
  // class) that reassigns, grows or empties the variables holding them.
  ValueHold heldA(A), heldB(B);
  // The merge reads both in ascending order: an argument found so is marked.
  if (A->sortOrder != 1 && A->guessSort() == 1) A->sortOrder = 1;
  if (B->sortOrder != 1 && B->guessSort() == 1) B->sortOrder = 1;
  int nA = A->size(0, -1), nB = B->size(0, -1);
  LarrayValue* maskA = newMask(nA);
  LarrayValue* maskB = newMask(nB);
  auto dropMasks = [&]() {
    maskA->incRef()->release();
    maskB->incRef()->release();
    return nullptr;
  };
  KivBitSet* bitsA = maskA->oneBitSet();
  KivBitSet* bitsB = maskB->oneBitSet();
  // A comparison function gives the order itself; the arrays are read as
  // they stand.
  std::vector<int> orderA, orderB;
  if (!compare) {
    orderA = mergeOrder(A, nA);
    orderB = mergeOrder(B, nB);
    if (sigQuit) return dropMasks();
  }
  int k = 0, i = 0;
  while (k < nA && i < nB) {
    int c;
    int a = positionAt(orderA, k), b = positionAt(orderB, i);
    if (compare) {
      if (!comparedBy(compare, A, k, B, i, in, c)) return dropMasks();
    } else {
      c = A->compareKey(a, B, b);
    }
    if (c == 0) {
      bitsA->setIntAt(a, 1, 1);
      bitsB->setIntAt(b, 1, 1);
      ++k;
      ++i;
    } else if (c < 0) {
      ++k;
    } else {
      ++i;
    }
  }
  if (!stillCompared(argv[0], A, in) || !stillCompared(argv[1], B, in)) {
    dropMasks();
    return in->kiv_wrer("an array being compared was changed during the comparison\n");
  }
  auto* unmatchedA = static_cast<LarrayValue*>(maskA->makeCopy());
  auto* unmatchedB = static_cast<LarrayValue*>(maskB->makeCopy());
  unmatchedA->oneBitSet()->nnot();
  unmatchedB->oneBitSet()->nnot();
  auto* result = new CollectionValue();
  struct Item {
    char const* name;
    Value* base;
    LarrayValue* mask;
  } const items[] = {{"AB", A, maskA}, {"BA", B, maskB}, {"A", A, unmatchedA}, {"B", B, unmatchedB}};
  for (Item const& it : items) {
    Value* s = maskResult(it.base, it.mask);
    s->flags |= VF_ASSIGN_THROUGH;
    result->Insert(s, it.name, -1, false);
  }
  return result;
}

Value* fComplement(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* vto = givenArg(argc, argv, 1, in);
  Value* vfrom = givenArg(argc, argv, 2, in);
  if (argc > 3 || !a || a->type != 'I' || !isIntType(vto) || (vfrom && !isIntType(vfrom))) return wrarer("");
  int to, from = 1;
  if (!int32Checked(vto, to) || (vfrom && !int32Checked(vfrom, from))) return nullptr;
  if (to < from) std::swap(to, from);
  auto* items = static_cast<IarrayValue*>(a);
  std::vector<int> kept;
  int n = 0;
  int const* present = items->presentItems(kept, n);  // a null item is no number
  if (n == 0) return new IarrayValue(0, 0);
  std::vector<int> sorted(present, present + n);
  if (items->sortOrder != 1) {
    Array<int> work(n);
    for (int k = 0; k < n; ++k) work.items[k] = sorted[size_t(k)];
    hsort(work, 0, n - 1, false, false, nullptr);
    for (int k = 0; k < n; ++k) sorted[size_t(k)] = work.items[k];
  }
  std::vector<int> out;
  size_t k = 0;
  for (int64_t v = from; v <= to; ++v) {
    while (k < sorted.size() && sorted[k] < v) ++k;
    if (k < sorted.size() && sorted[k] == v) continue;
    if (int64_t(out.size()) >= MAX_ARRAY_ITEMS) return wrmemer("Complement");
    out.push_back(int(v));
  }
  return new IarrayValue(out.data(), int(out.size()));
}

Value* fEqual(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  Value* b = givenArg(argc, argv, 1, in);
  if (argc != 2 || !a || !b) return wrarer("");
  return a->eq(b);
}

Value* fEqual_N(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 1, in);
  Value* b = givenArg(argc, argv, 2, in);
  if (argc != 3 || !a || !b || !a->isArray()) return wrarer("");
  int n = a->size(0, -1);
  bool array = b->isArray();
  if (array && b->size(0, -1) != n) return kiv_wrer("size mismatch %d vs %d", n, b->size(0, -1));
  KivBitSet bits(n, 0);
  for (int k = 1; k <= n; ++k) {
    Value* x = a->at(k, in);
    Value* y = array ? b->at(k, in) : b;
    bool ok = x && y;
    Value* e = ok ? x->eq(y) : nullptr;
    if (e == sharedLogical(true)) bits.setIntAt(k - 1, 1, 1);
    if (e) e->incRef()->release();
    releaseValue(x);
    if (array) releaseValue(y);
    if (!ok) return wrarer("");
  }
  return new LarrayValue(bits);
}

namespace {

// A mapping vector as 1-based group numbers, 0 for none.
Value* groupNumbers(GVector<int> const& v) {
  auto* r = new IarrayValue(v.nof(), 0);
  for (int k = 0; k < v.nof(); ++k) r->items->items[k] = v[k] + 1;
  return r;
}

}  // namespace

Value* fAlign_splits(int argc, Value** argv, Interpreter* in) {
  if (argc != 2) return wrarer("");
  SetSplit a = makeSetSplit(givenArg(argc, argv, 0, in));
  SetSplit b = makeSetSplit(givenArg(argc, argv, 1, in));
  if (a.nofGroups() > ALIGN_MAX_GROUPS || b.nofGroups() > ALIGN_MAX_GROUPS) return wrarer("");
  int matched = 0;
  Mapping m = SetSplit::align(a, b, &matched);
  KivString nice = SetSplit::printAlignment(a, b, m, 1);
  auto* result = new CollectionValue();
  result->Insert(groupNumbers(m.aToB()), "AtoB", -1, false);
  result->Insert(groupNumbers(m.bToA()), "BtoA", -1, false);
  result->Insert(new IntValue(matched), "matched", -1, false);
  result->Insert(new StringValue(nice.isNull() ? KivString("") : nice), "nice", -1, false);
  return result;
}

Value* fRange(int, Value**, Interpreter*) { return new RangeValue(1, 1); }

Value* fLogical_rrri(int argc, Value** argv, Interpreter* in) {
  double x, lo, hi;
  int n;
  if (!realOperand(givenArg(argc, argv, 0, in), x) || !binningArgs(argc, argv, in, lo, hi, n)) return wrarer("");
  return new LarrayValue(new KivBitSet(binSet(x, lo, hi, n)), short(n));
}

Value* fLogical_Rrri(int argc, Value** argv, Interpreter* in) {
  Value* a = givenArg(argc, argv, 0, in);
  double lo, hi;
  int n;
  if (!a || a->type != 'R' || !binningArgs(argc, argv, in, lo, hi, n)) return wrarer("");
  auto* reals = static_cast<RarrayValue*>(a);
  if (n == 1) return new LarrayValue(reals->count(), 1, 1);
  auto* r = new LarrayValue(short(n));
  for (int k = 0; k < reals->count(); ++k) r->appendItem(binSet(reals->item(k), lo, hi, n));
  return r;
}
