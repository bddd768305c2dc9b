// Distance: Euclidean distances of arrays and sparse vectors, the mismatch
// count of two strings and Tanimoto distances of bit sets.
#include <cmath>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "builtins/kdfu.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "numerics/sparsevectorvalue.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

// A null argument slot gives null, just like an argument without a value, so callers need to test
// only the returned pointer.
Value* valueOf(Value* v, Interpreter* in) { return v ? v->getValue(in) : nullptr; }

// The two arguments of the given types, or false.
bool pair(int argc, Value** argv, Interpreter* in, char t1, char t2, Value*& a, Value*& b) {
  // Both outputs are written only past this test, and on false they may hold values of the wrong
  // type, so callers return before using them. Arguments beyond the second are not looked at here.
  if (argc < 2) return false;
  a = valueOf(argv[0], in);
  b = valueOf(argv[1], in);
  return a && b && a->type == t1 && b->type == t2;
}

Value* dimensionError(int a, int b) { return kiv_wrer("wrong array dimensions [%d vs %d]\n", a, b); }

// Item k of a logical array as a bit set.
KivBitSet itemOf(LarrayValue* l, int k) {
  // With one bit per item the item is bit k itself, so a one-bit set is built for it; wider items
  // are copied from their own sets.
  if (l->bitCount == 1) return KivBitSet(1, l->bitAt(k) ? 1 : 0);
  return *l->bitSets->items[k];
}

// The type code must be the one that belongs to sparse vectors of V, because the casts below rest
// on nothing but the check of that code.
template <class V>
Value* sparseDistance(int argc, Value** argv, Interpreter* in, char code) {
  Value* a;
  Value* b;
  if (!pair(argc, argv, in, code, code, a, b)) return wrarer("");
  try {
    V d = SparseVector<int, V>::sqrDist(*static_cast<nsSVec::SparseVectorValue<V>*>(a)->vector,
                                        *static_cast<nsSVec::SparseVectorValue<V>*>(b)->vector);
    return new RealValue(std::sqrt(double(d)));
  } catch (ESparseVectorRTError const&) {
    // The error ends here as an ordinary argument error, so this exception does not leave the
    // builtin.
    return wrarer("");
  }
}

// Item-wise distances of the items of a logical array to other sets.
template <class F>
Value* itemwise(int n, F distanceOf) {
  std::vector<double> out(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) out[size_t(k)] = distanceOf(k);
  return new RarrayValue(out.data(), n);
}

}  // namespace

// Only the common prefix is compared: {1, 2, 3} against {4, 6} gives sqrt(9 + 16) = 5, and the 3
// is ignored. Without a usable pair the result is 0.
Value* fDistance_II(int argc, Value** argv, Interpreter* in) {
  Value* a;
  Value* b;
  if (!pair(argc, argv, in, 'I', 'I', a, b)) return wrarer("");
  auto* x = static_cast<IarrayValue*>(a);
  auto* y = static_cast<IarrayValue*>(b);
  int m = std::min(x->count(), y->count());
  double sum = 0;
  for (int k = 0; k < m; ++k) {
    if (x->isNull(k) || y->isNull(k)) continue;  // a pair holding a null is left out
    // Taken in 64 bits, so that no difference of two 32-bit items wraps.
    double d = double(int64_t(x->items->items[k]) - int64_t(y->items->items[k]));
    sum += d * d;
  }
  return new RealValue(std::sqrt(sum));
}

Value* fDistance_RR(int argc, Value** argv, Interpreter* in) {
  Value* a;
  Value* b;
  if (!pair(argc, argv, in, 'R', 'R', a, b)) return wrarer("");
  auto* x = static_cast<RarrayValue*>(a);
  auto* y = static_cast<RarrayValue*>(b);
  int m = std::min(x->count(), y->count());
  double sum = 0;
  for (int k = 0; k < m; ++k) {
    if (x->isNull(k) || y->isNull(k)) continue;  // a pair holding a null is left out
    double d = x->item(k) - y->item(k);
    sum += d * d;
  }
  return new RealValue(std::sqrt(sum));
}

// Adds both lengths and takes off two for each position holding the same character. "abcd" against
// "abx" gives 4 + 3 - 2 * 2 = 3: the differing pair c and x counts two, the unmatched d counts
// one.
Value* fDistance_ss(int argc, Value** argv, Interpreter* in) {
  Value* a;
  Value* b;
  if (!pair(argc, argv, in, 's', 's', a, b)) return wrarer("");
  KivString s = a->asString(nullptr, nullptr), t = b->asString(nullptr, nullptr);
  int m = std::min(s.length(), t.length()), same = 0;
  // Characters are compared at equal positions only, without any alignment, so one inserted at the
  // front shifts all that follow.
  for (int k = 0; k < m; ++k) same += s.c_str()[k] == t.c_str()[k];
  return new RealValue(double(s.length()) + t.length() - 2.0 * same);
}

// The code and the element type go together: ';' for double here, ',' for int below.
Value* fDistance_srv(int argc, Value** argv, Interpreter* in) { return sparseDistance<double>(argc, argv, in, ';'); }
Value* fDistance_siv(int argc, Value** argv, Interpreter* in) { return sparseDistance<int>(argc, argv, in, ','); }

// The types are tested by hand rather than through pair, since an array may also meet a single
// logical value. Two single values or two one-bit arrays give one number, the other accepted
// combinations an array with one distance per item. A single value first and an array second is
// refused.
Value* fDistance_LL(int argc, Value** argv, Interpreter* in) {
  if (argc < 2) return wrarer("");
  Value* a = valueOf(argv[0], in);
  Value* b = valueOf(argv[1], in);
  Value* w = argc > 2 ? valueOf(argv[2], in) : nullptr;
  if (!a || !b) return wrarer("");
  if (a->type == 'l' && b->type == 'l') {
    auto* x = static_cast<LogicalValue*>(a);
    auto* y = static_cast<LogicalValue*>(b);
    if (x->count != y->count) return dimensionError(x->count, y->count);
    return new RealValue(TanimotoDistance(unsigned(x->value), unsigned(y->value), x->count));
  }
  if (a->type != 'L') return wrarer("");
  auto* x = static_cast<LarrayValue*>(a);
  if (b->type == 'L') {
    auto* y = static_cast<LarrayValue*>(b);
    // One bit per item makes the whole array a single bit set, so the result is one number. This
    // is the branch that uses the weights.
    if (x->bitCount == 1) {
      if (y->bitCount != 1) return dimensionError(1, y->bitCount);
      if (!w) return new RealValue(TanimotoDistance(*x->oneBitSet(), *y->oneBitSet()));
      if (w->type != 'R') return wrarer("");
      auto* weights = static_cast<RarrayValue*>(w);
      // The weights are read one per bit, and here each item is one bit, so their number must
      // equal the item count.
      if (weights->count() != x->count()) return kiv_wrer("weight array dimension mismatch [%d vs %d]\n", weights->count(), x->count());
      return new RealValue(TanimotoDistance(*x->oneBitSet(), *y->oneBitSet(), weights->count(), weights->items->items));
    }
    if (x->bitCount != y->bitCount) return dimensionError(x->bitCount, y->bitCount);
    // Item by item: both arrays need the same, non-zero number of items.
    if (x->count() != y->count() || x->count() == 0) return dimensionError(x->count(), y->count());
    return itemwise(x->count(), [&](int k) { return TanimotoDistance(itemOf(x, k), itemOf(y, k)); });
  }
  if (b->type == 'l') {
    auto* y = static_cast<LogicalValue*>(b);
    if (x->bitCount != y->count) return dimensionError(x->bitCount, y->count);
    // Built once and captured by reference; itemwise calls the lambda before it returns, so the
    // set outlives each use.
    KivBitSet set = KivBitSet::fromMask(y->value, y->count, true);
    return itemwise(x->count(), [&](int k) { return TanimotoDistance(itemOf(x, k), set); });
  }
  return wrarer("");
}

namespace {

// Both rows must hold at least d values. With d = 0 the sum stays empty and the distance is 0.
double rowDistance(const double* a, const double* b, int d) {
  double s = 0;
  for (int k = 0; k < d; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

}  // namespace

// Compares each item with each other item of the same array and returns an n by n matrix.
Value* fDistance_L(int argc, Value** argv, Interpreter* in) {
  Value* a = argc > 0 ? valueOf(argv[0], in) : nullptr;
  Value* w = argc > 1 ? valueOf(argv[1], in) : nullptr;
  if (!a || a->type != 'L' || argc > 2 || (w && w->type != 'R')) return wrarer("");
  auto* x = static_cast<LarrayValue*>(a);
  int n = x->count();
  // Casting a null pointer leaves it null, so this also tells the weighted case from the plain one
  // further down.
  auto* weights = static_cast<RarrayValue*>(w);
  if (weights && weights->count() != n)
    return kiv_wrer("weight array dimension mismatch [%d vs %d]\n", weights->count(), n);
  MatrixValue* m = MatrixValue::make(n, n, 0.0);
  if (!m) return nullptr;
  std::vector<KivBitSet> items;
  // The sets are made once per item up front, as each of them takes part in n comparisons or more.
  for (int k = 0; k < n; ++k) items.push_back(itemOf(x, k));
  double** t = m->table();
  // The distance is written to both triangles, so three items need 6 computations for 9 cells. The
  // diagonal is computed too, not assumed.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      size_t a1 = size_t(i), b1 = size_t(j);
      t[i][j] = t[j][i] = weights ? TanimotoDistance(items[a1], items[b1], n, weights->items->items)
                                  : TanimotoDistance(items[a1], items[b1]);
    }
  return m;
}

// Takes the rows as points. The diagonal keeps the 0.0 given to make, and each pair above it is
// computed once and mirrored, so 3 rows need 3 distances.
Value* fDistance_M(int argc, Value** argv, Interpreter* in) {
  Value* a = argc == 1 ? valueOf(argv[0], in) : nullptr;
  if (!a || a->type != 'M') return wrarer("");
  auto* x = static_cast<MatrixValue*>(a);
  int n = x->rows(), d = x->cols();
  MatrixValue* m = MatrixValue::make(n, n, 0.0);
  // One return serves two cases: a failed allocation passes on the null, and a matrix without
  // elements gives the zeros already filled in.
  if (!m || !x->hasElements()) return m;  // points of no coordinates are all at 0
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) m->table()[i][j] = m->table()[j][i] = rowDistance(x->table()[i], x->table()[j], d);
  return m;
}

Value* fDistance_MM(int argc, Value** argv, Interpreter* in) {
  Value* a;
  Value* b;
  // The count is tested here because pair accepts extra arguments.
  if (argc != 2 || !pair(argc, argv, in, 'M', 'M', a, b)) return wrarer("");
  auto* x = static_cast<MatrixValue*>(a);
  auto* y = static_cast<MatrixValue*>(b);
  // rowDistance reads x->cols() values from a row of each matrix, so unequal widths would run past
  // the shorter row.
  if (x->cols() != y->cols())
    return kiv_wrer("row-vectors in two matrices have different dimensions: %d %d\n", x->cols(), y->cols());
  // Cell [i][j] belongs to row i of the first matrix and row j of the second. There is no symmetry
  // to use, so every cell is computed.
  MatrixValue* m = MatrixValue::make(x->rows(), y->rows(), 0.0);
  if (!m || !x->hasElements() || !y->hasElements()) return m;  // points of no coordinates are all at 0
  for (int i = 0; i < x->rows(); ++i)
    for (int j = 0; j < y->rows(); ++j) m->table()[i][j] = rowDistance(x->table()[i], y->table()[j], x->cols());
  return m;
}
