/*
 * Builds arrays of reals from several kinds of source, reads and compares their items, and does
 * their arithmetic. The four operations meet in realArrayOp, which hands some operands to the
 * generic element-wise operation and treats the others in one pass over target(), the array itself
 * or a copy. A null item is a mark in nullMask beside a number that is still stored, so code that
 * changes the items or their count has to keep the mask in step. PresentPairs, at the end, offers
 * two or three arrays as raw numbers with the null positions left out.
 */
#include "arrays/rarrayvalues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/rangevalues.h"
#include "util/uvector.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

bool isIarray(Value* v) { return v && v->type == 'I'; }
bool isRarray(Value* v) { return v && v->type == 'R'; }
bool plainInt(Value* v) { return isIntType(v) && !isBigInt(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

RarrayValue::RarrayValue(Array<double>* adopted, KivBitSet*, unsigned int flags)
    : NumericArrayValue(adopted ? adopted : new Array<double>(0), flags) {}

// The mask is copied, so the caller keeps its own and either can change without the other.
RarrayValue::RarrayValue(Array<int> const& values, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(sizedItems(values.count), flags) {
  for (int k = 0; k < values.count; k++) items->items[k] = values.items[k];
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

RarrayValue::RarrayValue(Array<double> const& values, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(sizedItems(values.count), flags) {
  // An empty source may have no storage, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (values.count) memcpy(items->items, values.items, sizeof(double) * (size_t)values.count);
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

RarrayValue::RarrayValue(double const* values, int n, unsigned int flags)
    : NumericArrayValue(copiedItems(values, n), flags) {}

RarrayValue::RarrayValue(double* buffer, int n, bool own, unsigned int flags)
    : NumericArrayValue(bufferItems(buffer, n, own), flags) {}

RarrayValue::RarrayValue(StringArray const& texts, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(sizedItems(texts.count), flags) {
  if (mask) nullMask = new KivBitSet(*mask);
  for (int k = 0; k < texts.count; k++) {
    char const* s = texts.items[k].c_str();
    char* end = nullptr;
    double x = strtod(s, &end);
    // strtod leaves end at the start when it finds no number, so "abc" or an empty text becomes a
    // null item over a stored 0. Text after a number is ignored: "12abc" gives 12.
    if (end == s) {
      x = 0.0;
      setNull(k);
    }
    items->items[k] = x;
    items->count = k + 1;
  }
}

RarrayValue::RarrayValue(int n, double first, double last, unsigned int flags)
    : NumericArrayValue(countedItems(n), flags) {
  // Evenly spaced with both ends included: n = 5 from 0 to 1 gives 0, 0.25, 0.5, 0.75, 1. A single
  // item is set apart because n - 1 would be a zero divisor.
  for (int k = 0; k < items->count; k++)
    items->items[k] = n == 1 ? first : first + k * (last - first) / (n - 1);
}

RarrayValue::RarrayValue(int n, double fill, unsigned int flags)
    : NumericArrayValue(countedItems(n), flags) {
  for (int k = 0; k < items->count; k++) items->items[k] = fill;
}

RarrayValue::RarrayValue(Vector<double> const& v, unsigned int flags)
    : NumericArrayValue(sizedItems(v.size()), flags) {
  for (int k = 0; k < v.size(); k++) items->items[k] = v[k];
  items->count = v.size();
}

// ---------------------------------------------------------------------------
// Items

Value* RarrayValue::at(int position, Interpreter*) {
  int p = resolvePosition(position, count());
  if (p < 1 || p > count()) return rangeError(p, true);
  Value* v = isNull(p - 1) ? typedNull('r') : new RealValue(item(p - 1));
  return v->incRef();
}

// ---------------------------------------------------------------------------
// Comparison

int RarrayValue::compareKey(int i, Value* key) {
  // A result of 0 means equal. A null key equals no item, while a key of type '0' equals exactly
  // the null items.
  if (!key) return -1;
  if (key->type == '0') return isNull(i) ? 0 : -1;
  if (nullMask && isNull(i)) return 1;  // a null item after every number, equal to none
  double a = (*items)[i];
  // Integer keys are compared as doubles, so the item 3.0 matches the key 3.
  if (isIntType(key)) return realOrder(a, (double)int64Of(key));
  if (key->type == 'r') return realOrder(a, static_cast<RealValue*>(key)->value);
  return -1;
}


// ---------------------------------------------------------------------------
// Arithmetic

RarrayValue* RarrayValue::target() {
  // With at most one holder the array may be overwritten; otherwise the other holders must keep
  // their items. Callers therefore write through the returned pointer, not through this.
  if (refcount < 2) return this;
  return static_cast<RarrayValue*>(makeCopy());
}

namespace {

enum RealOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV };

double applyReal(RealOp op, double a, double b) {
  switch (op) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    default: return a / b;
  }
}

// t[k] = t[k] op b[k], one tight loop per operation.
void applyEach(RealOp op, double* t, double const* b, int n) {
  // t and b can be the same storage when an array meets itself; each step touches index k alone,
  // so 3 + 3 still gives 6.
  switch (op) {
    case OP_ADD: for (int k = 0; k < n; k++) t[k] += b[k]; break;
    case OP_SUB: for (int k = 0; k < n; k++) t[k] -= b[k]; break;
    case OP_MUL: for (int k = 0; k < n; k++) t[k] *= b[k]; break;
    default: for (int k = 0; k < n; k++) t[k] /= b[k]; break;
  }
}

// t[k] = t[k] op x, one tight loop per operation.
void applyEach(RealOp op, double* t, double x, int n) {
  switch (op) {
    case OP_ADD: for (int k = 0; k < n; k++) t[k] += x; break;
    case OP_SUB: for (int k = 0; k < n; k++) t[k] -= x; break;
    case OP_MUL: for (int k = 0; k < n; k++) t[k] *= x; break;
    default: for (int k = 0; k < n; k++) t[k] /= x; break;
  }
}

// Which right operands each operation answers itself; the rest go to the
// generic element-wise operation.
// A real array divides itself here when no item is null and no divisor is
// 0; those go the generic way, which reports each.
bool plainDivisors(RarrayValue* self, RarrayValue* v) {
  if (self->nullMask || v->nullMask) return false;
  // Only positions both arrays have are used: with 3 items divided by 5, the last two divisors are
  // not looked at.
  int n = v->count() < self->count() ? v->count() : self->count();
  double const* d = v->items->items;
  for (int k = 0; k < n; k++)
    if (d[k] == 0.0) return false;
  return true;
}

bool handles(RarrayValue* self, RealOp op, Value* v) {
  if (isRarray(v)) return op != OP_DIV || plainDivisors(self, static_cast<RarrayValue*>(v));
  if (isIarray(v)) return op != OP_DIV;
  if (v->type == 'r') return true;
  // A plain integer is taken here for -, * and /, but + goes the generic way.
  if (plainInt(v)) return op != OP_ADD;
  return false;
}

Value* realArrayOp(RarrayValue* self, Value* v, RealOp op, OperatorFunction generic) {
  if (!v) return nullptr;
  // Decided before target() is called, so the generic operation sees the array with its items
  // unchanged.
  if (!handles(self, op, v)) return self->make_op(v, generic);
  if (isRarray(v) || isIarray(v)) {
    BaseArrayValue* right = static_cast<BaseArrayValue*>(v);
    int n = right->size(0, -1);
    // The result has the length of the shorter array: 5 items with 3 give 3.
    if (self->count() < n) n = self->count();
    // The masks are joined before anything is written, since t may be this very array, whose old
    // mask is deleted below.
    KivBitSet* mask = joinMasks(self->nullMask, right->nullMask, n);
    RarrayValue* t = self->target();
    if (isRarray(v))
      applyEach(op, t->items->items, static_cast<RarrayValue*>(v)->items->items, n);
    else
      for (int k = 0; k < n; k++)
        t->items->items[k] = applyReal(op, t->item(k), static_cast<IarrayValue*>(v)->item(k));
    // Count and mask both get their final state before the two closing calls. When t is the array
    // itself, it is shortened in place.
    t->items->count = n;
    delete t->nullMask;
    t->nullMask = mask;
    t->itemsChanged();
    t->clearNullItems();
    return t;
  }
  double x = v->type == 'r' ? static_cast<RealValue*>(v)->value : (double)int32Of(v);
  // Tested before target(), so a refused division neither makes a copy nor changes an item; -0.0
  // compares equal to 0.0 and is refused too.
  if (op == OP_DIV && x == 0.0) return kiv_wrer("division by zero\n");
  RarrayValue* t = self->target();
  applyEach(op, t->items->items, x, t->count());
  t->itemsChanged();
  t->clearNullItems();
  return t;
}

}  // namespace

Value* RarrayValue::add(Value* v) { return realArrayOp(this, v, OP_ADD, ::add); }
Value* RarrayValue::sub(Value* v) { return realArrayOp(this, v, OP_SUB, ::sub); }
Value* RarrayValue::mul(Value* v) {
  // With a matrix this is the vector product, not an item by item one: 2 items times a 2 x 3
  // matrix give 3 items.
  if (v && v->type == 'M') return rowVectorTimesMatrix(this, static_cast<MatrixValue*>(v));
  return realArrayOp(this, v, OP_MUL, ::mul);
}
Value* RarrayValue::div(Value* v) { return realArrayOp(this, v, OP_DIV, ::dv); }

// Computes v * this by asking v; a matrix on the left gets null instead.
Value* RarrayValue::_mul(Value* v) {
  if (!v || v->type == 'M') return nullptr;
  return v->mul(this);
}

Value* RarrayValue::neg() {
  RarrayValue* t = target();
  for (int k = 0; k < t->count(); k++) t->items->items[k] = -t->item(k);
  t->itemsChanged();
  t->clearNullItems();
  return t;
}

// i counts from 0, and a position outside the array is ignored. The item changes in this array
// itself, without target(), so every holder sees it.
void RarrayValue::AbsItem(int i) {
  if (i < 0 || i >= count()) return;
  double x = item(i);
  items->items[i] = x == 0.0 ? 0.0 : fabs(x);
}

// ---------------------------------------------------------------------------
// Conversions, text and packets

char const* RarrayValue::getTypePrefix() { return "#>R"; }
char const* RarrayValue::getDefFileName() { return "rarray"; }
char const* RarrayValue::getDefName() { return "R_out"; }

Value* newRarrayValue(double const* items, int count) { return new RarrayValue(items, count, VF_DEFAULT); }

// Without nulls the pointers lead straight into the arrays' own storage, so the arrays must
// outlive their use. Positions run over a's count, so b and c need at least as many items.
PresentPairs::PresentPairs(RarrayValue* a, RarrayValue* b, RarrayValue* c)
    : x(a->items->items), y(b->items->items), w(c ? c->items->items : nullptr), n(a->count()) {
  if (!a->hasNulls() && !b->hasNulls() && !(c && c->hasNulls())) return;
  for (int k = 0; k < a->count(); k++) {
    // A null in one array drops the position from all, keeping the rest aligned: a null at
    // position 1 of 4 leaves 0, 2 and 3, and n = 3.
    if (a->isNull(k) || b->isNull(k) || (c && c->isNull(k))) continue;
    kx.push_back(a->item(k));
    ky.push_back(b->item(k));
    if (c) kw.push_back(c->item(k));
  }
  // Taken only after the loop, because push_back may move a vector's storage.
  x = kx.data();
  y = ky.data();
  w = c ? kw.data() : nullptr;
  n = int(kx.size());
}
