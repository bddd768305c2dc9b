// A number before an array of integers or reals, or before a matrix, under
// + and -: the items are combined with it in one tight pass over the raw
// items, as the array itself does with a number after it, and the work
// hears the interrupt between blocks of items.
#include "arrays/numberfirst.h"

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "foundation/errorcount.h"
#include "foundation/interruptible.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"

namespace {

bool plainInt(Value* v) { return isIntType(v) && !isBigInt(v); }

// t[k] = x + t[k] or x - t[k] for the n items of t, block after block;
// false when the interrupt came first.
template <class T, class X>
bool combineFirst(X x, T* t, int n, bool subtract) {
  return inInterruptibleBlocks(n, [=](int64_t from, int64_t to) {
    if (subtract)
      for (int64_t k = from; k < to; ++k) t[k] = x - t[k];
    else
      for (int64_t k = from; k < to; ++k) t[k] = x + t[k];
  });
}

// x op each integer item: an integer array, refused when an item leaves
// 32 bits.
Value* intFirst(int32_t x, IarrayValue* a, bool subtract) {
  int n = a->count();
  for (int k = 0; k < n; ++k) {
    int32_t out;
    if (subtract ? __builtin_sub_overflow(x, a->item(k), &out) : __builtin_add_overflow(x, a->item(k), &out)) {
      reportIntegerOverflow();
      return nullptr;
    }
  }
  IarrayValue* t = a->target(nullptr, false);
  combineFirst(x, t->items->items, n, subtract);
  t->itemsChanged();
  return unlessInterrupted(t, a);
}

// x op each item as a real: a real array (this one when nothing else
// holds it).
Value* realFirst(double x, BaseArrayValue* a, bool subtract) {
  RarrayValue* t = a->type == 'R' ? static_cast<RarrayValue*>(a)->target()
                                  : new RarrayValue(*static_cast<IarrayValue*>(a)->items, a->nullMask, VF_DEFAULT);
  combineFirst(x, t->items->items, t->count(), subtract);
  t->itemsChanged();
  return unlessInterrupted(t, a);
}

}  // namespace

bool scalarOfMatrix(Value* v, double& x) {
  if (v && v->type == 'l' && static_cast<LogicalValue*>(v)->count == 1) {
    x = static_cast<LogicalValue*>(v)->value != 0 ? 1.0 : 0.0;
    return true;
  }
  return realOperand(v, x);
}

Value* numberFirst(Value* single, Value* array, OperatorFunction op, bool& handled) {
  handled = false;
  bool subtract = op == ::sub;
  if (!single || !array || (!subtract && op != ::add)) return nullptr;
  if (array->type == 'M') {
    double x;
    if (!scalarOfMatrix(single, x)) return nullptr;
    handled = true;
    return static_cast<MatrixValue*>(array)->scalarFirst(x, subtract);
  }
  if (array->type != 'I' && array->type != 'R') return nullptr;
  BaseArrayValue* a = static_cast<BaseArrayValue*>(array);
  if (single->type == 'r') {
    handled = true;
    return realFirst(static_cast<RealValue*>(single)->value, a, subtract);
  }
  if (!plainInt(single)) return nullptr;
  handled = true;
  if (array->type == 'R') return realFirst(double(int32Of(single)), a, subtract);
  return intFirst(int32Of(single), static_cast<IarrayValue*>(a), subtract);
}
