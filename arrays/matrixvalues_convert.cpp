// What other values do with matrices: real, logical and collection
// conversions to a matrix, the row vector times a matrix, a real array put
// before a matrix's columns and a real raised to a matrix's elements.
#include <cmath>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "foundation/kivio.h"
#include "values/realvalues.h"

namespace {

// The items of a real array as a plain array (shared storage, not owned).
struct ItemsView {
  Array<double> view;
  explicit ItemsView(RarrayValue* r) : view(-1) {
    view.items = r->items->items;
    view.count = view.capacity = r->count();
  }
  ~ItemsView() { view.items = nullptr; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Real arrays

Value* RarrayValue::asMatrixValue(Interpreter*) {
  return newMatrixOrReport([this]() -> Value* {
    ItemsView items(this);
    return new MatrixValue(items.view, 0, VF_DEFAULT);
  });
}

Value* rowVectorTimesMatrix(RarrayValue* r, MatrixValue* m) {
  if (r->count() != m->rows()) return kiv_wrer("Non-matching vector-matrix dimensions\n");
  RarrayValue* out = new RarrayValue(m->cols(), 0.0, VF_DEFAULT);
  for (int k = 0; m->hasElements() && k < m->cols(); ++k) {
    double sum = 0.0;
    for (int l = 0; l < m->rows(); ++l) sum += r->item(l) * m->table()[l][k];
    out->items->items[k] = sum;
  }
  return out;
}

Value* RarrayValue::appendCol(Value* v, char const* name, char const* format) {
  if (!v || v->type != 'M') return OrdinaryArrayValue::appendCol(v, name, format);
  MatrixValue* m = static_cast<MatrixValue*>(v);
  if (m->hasElements() && m->rows() != count()) return kiv_wrer("wrong dimension\n");
  return newMatrixOrReport([&]() -> Value* {
    ItemsView items(this);
    MatrixValue* result = new MatrixValue(items.view, 1, VF_DEFAULT);
    try {
      result->elements->appendCol(m->elements);
    } catch (...) {
      delete result;
      throw;
    }
    return result;
  });
}

// ---------------------------------------------------------------------------
// Logical arrays and collections

Value* LarrayValue::asMatrixValue(Interpreter*) {
  if (bitCount == 1) return kiv_wrer("can not transform one-dimesional larray to the matrix\n");
  int n = count();
  MatrixValue* m = MatrixValue::make(n, bitCount, 0.0);
  for (int k = 0; m && m->hasElements() && k < n; ++k)
    for (int j = 0; j < bitCount; ++j) m->table()[k][j] = bitSets->items[k]->intAt(j, 1) ? 1.0 : 0.0;
  return m;
}

namespace {

bool isNumber(Value* v) { return v && (v->type == 'i' || v->type == 'r'); }

// The numbers of an array as one row, as a real array gives them.
Value* rowOfNumbers(Value* array, Interpreter* in) {
  Value* reals = array->asRarrayValue(in);
  if (!reals || reals->type != 'R') return reals;
  reals->incRef();
  Value* row = reals->asMatrixValue(in);
  reals->release();
  return row;
}

}  // namespace

Value* IarrayValue::asMatrixValue(Interpreter* in) { return rowOfNumbers(this, in); }

// A collection of numbers is one row, as the real array of them; any other
// collection has one row per item.
Value* CollectionValue::asMatrixValue(Interpreter* in) {
  int n = size(0, -1);
  bool numbers = n > 0;
  for (int k = 1; numbers && k <= n; ++k) {
    Value* item = at(k, in);
    numbers = isNumber(item);
    releaseValue(item);
  }
  if (numbers) return rowOfNumbers(this, in);
  int width = 0;
  for (int k = 1; k <= n; ++k) {
    Value* item = at(k, in);
    int w = item ? item->size(0, -1) : 0;
    releaseValue(item);
    if (k == 1) width = w;
    else if (w != width)
      return kiv_wrer("can not convert collection to a matrix: non-matching array sizes (%d vs. %d)\n", width, w);
  }
  MatrixValue* m = MatrixValue::make(n, width, 0.0);
  for (int k = 1; m && m->hasElements() && k <= n; ++k) {
    Value* item = at(k, in);
    double x;
    if (isNumber(item) && width == 1 && realOperand(item, x)) m->table()[k - 1][0] = x;  // a row of itself
    for (int j = 1; item && !isNumber(item) && j <= width; ++j) {
      Value* e = item->at(j, in);
      Value* r = e ? e->asRealValue(in) : nullptr;
      if (r && r->type == 'r') m->table()[k - 1][j - 1] = static_cast<RealValue*>(r)->value;
      releaseValue(r);  // a real gives itself with one more reference
      releaseValue(e);
    }
    releaseValue(item);
  }
  return m;
}

// ---------------------------------------------------------------------------
// A real raised to the elements of an array or a matrix

Value* realPowerOf(double base, Value* exponent) {
  if (exponent->type == 'R') {
    RarrayValue* t = static_cast<RarrayValue*>(exponent)->target();
    for (int k = 0; k < t->count(); ++k) t->items->items[k] = pow(base, t->item(k));
    t->itemsChanged();
    return t;
  }
  if (exponent->type == 'M') {
    MatrixValue* t = static_cast<MatrixValue*>(exponent)->target();
    if (t) t->elements->power(base);
    return t;
  }
  return nullptr;
}
