/*
 * Implements arrays of 32-bit integers with an optional mask of null items: construction from
 * several sources, comparison, arithmetic and conversion. Binary operations meet in intArrayOp,
 * which refuses zero divisors, sends real operands through a real array, and tests for overflow
 * over the full length before it writes a result. The result goes into an array chosen by target,
 * so an operator may answer with this array, the right operand or a new one, and callers must
 * compare pointers before releasing. The assigning forms work in place and refuse operands that
 * would not leave integers.
 */
#include "arrays/iarrayvalues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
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

// The fast loops take a 32-bit operand, so big integers are kept out of them and go to the generic
// operators.
bool plainInt(Value* v) { return isIntType(v) && !isBigInt(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

IarrayValue::IarrayValue(int const* values, int n, unsigned int flags)
    : NumericArrayValue(copiedItems(values, n), flags), exclude(false) {}

IarrayValue::IarrayValue(int* buffer, int n, bool own, unsigned int flags)
    : NumericArrayValue(bufferItems(buffer, n, own), flags), exclude(false) {}

// Takes over the given item store itself, without copying; null makes an empty array.
IarrayValue::IarrayValue(Array<int>* adopted, KivBitSet*, unsigned int flags)
    : NumericArrayValue(adopted ? adopted : new Array<int>(0), flags), exclude(false) {}

IarrayValue::IarrayValue(Array<int>& values, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(new Array<int>(-1), flags), exclude(false) {
  // The larger of capacity and count is used, so the copy below fits even if the source reports a
  // capacity under its count. At least one slot is allocated, and spare slots start as zero.
  int cap = values.capacity > values.count ? values.capacity : values.count;
  items->items = new int[cap > 0 ? cap : 1]();
  items->capacity = cap > 0 ? cap : 1;
  items->owns = true;
  if (values.count) memcpy(items->items, values.items, sizeof(int) * (size_t)values.count);
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

IarrayValue::IarrayValue(Array<double>& values, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(sizedItems(values.count), flags), exclude(false) {
  // Callers refuse items that do not fit; a null item may hold anything.
  for (int k = 0; k < values.count; k++) {
    int32_t rounded;
    // A value that does not round into 32 bits is stored as 0.
    items->items[k] = roundsToInt32(values.items[k], rounded) ? rounded : 0;
  }
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

IarrayValue::IarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags)
    : NumericArrayValue(sizedItems(texts.count), flags), exclude(false) {
  if (mask) nullMask = new KivBitSet(*mask);
  for (int k = 0; k < texts.count; k++) {
    int v = 0;
    // Text that is not exactly a decimal integer becomes a null item with 0 stored under it: "7",
    // "abc" gives 7, null. Marks from the given mask stay, and these are added to them.
    if (str_to_int(texts.items[k].c_str(), v, 10) != IntText::EXACT) {
      v = 0;
      setNull(k);
    }
    items->items[k] = v;
    items->count = k + 1;
  }
}

IarrayValue::IarrayValue(int n, int fill, unsigned int flags)
    : NumericArrayValue(countedItems(n), flags), exclude(false) {
  // Runs to the count that countedItems set, not to n.
  for (int k = 0; k < items->count; k++) items->items[k] = fill;
}

IarrayValue::IarrayValue(Vector<int> const& v, int offset, unsigned int flags)
    : NumericArrayValue(sizedItems(v.size()), flags), exclude(false) {
  for (int k = 0; k < v.size(); k++) items->items[k] = wrapAdd(v[k], offset);
  items->count = v.size();
}

// ---------------------------------------------------------------------------
// Items

Value* IarrayValue::at(int position, Interpreter* in) {
  // Positions are 1-based outside and 0-based in the store, hence the p - 1 below.
  int p = resolvePosition(position, count());
  if (p < 1 || p > count()) return rangeError(p, true);
  Value* v;
  if (isNull(p - 1))
    v = typedNull('i');
  else if (in)
    v = new (in) FastIntValue(in, item(p - 1));
  else
    v = new IntValue(item(p - 1));
  // The value goes out with a reference held for the caller, who must release it, as
  // notForIntegers does.
  return v->incRef();
}

// ---------------------------------------------------------------------------
// Comparison

int IarrayValue::compareKey(int i, Value* key) {
  if (!key) return -1;
  // Nulls sort after all numbers: a null key equals a null item, and any number comes before it.
  if (key->type == '0') return isNull(i) ? 0 : -1;
  if (nullMask && isNull(i)) return 1;  // a null item after every number, equal to none
  int a = (*items)[i];
  // Tested before the general integer case, which also accepts big integers but reads only 32 bits
  // of them.
  if (isBigInt(key)) {
    int64_t b = int64Of(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (isIntType(key)) {
    int b = int32Of(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (key->type == 'r') {
    return realOrder(a, static_cast<RealValue*>(key)->value);
  }
  return -1;
}

int32_t const* IarrayValue::positionItems(int& n, bool& excluding) {
  n = count();
  excluding = exclude;
  // Hands out the array's own buffer, not a copy, so the pointer is good only while the items stay
  // unchanged.
  return items->items;
}

void IarrayValue::make_count(int from, int to) {
  if (to == 0) return;
  itemsChanged();
  // Counting up appends from to to: 2, 4 gives 2, 3, 4. Otherwise it counts down from from - to +
  // 1 and ends at 1: 5, 3 gives 3, 2, 1. The 64-bit counter lets the loop end when to is the
  // largest int and keeps the difference from overflowing.
  if (to >= from) {
    for (int64_t v = from; v <= to; v++) insertRaw(count(), (int)v, false);
  } else {
    for (int64_t v = (int64_t)from - to + 1; v >= 1; v--) insertRaw(count(), (int)v, false);
  }
}

// ---------------------------------------------------------------------------
// Arithmetic

// The array a result is computed into: this one when it has at most one
// holder, else (for add and sub) the right array when it has at most one,
// else a copy of this one.
IarrayValue* IarrayValue::target(Value* right, bool mayUseRight) {
  if (refcount < 2) return this;
  if (mayUseRight && isIarray(right) && right->refcount < 2) return static_cast<IarrayValue*>(right);
  IarrayValue* c = new IarrayValue(*items, nullMask, VF_DEFAULT);
  // A copy carries this array's attributes; a right array that is reused keeps its own.
  c->attlist = copyAttList();
  return c;
}

namespace {

enum IntOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV };

// a op b into `out`; false when the result does not fit 32 bits.
bool applyInt(IntOp op, int32_t a, int32_t b, int32_t& out) {
  switch (op) {
    // The builtins return true on overflow, hence the negation.
    case OP_ADD: return !__builtin_add_overflow(a, b, &out);
    case OP_SUB: return !__builtin_sub_overflow(a, b, &out);
    case OP_MUL: return !__builtin_mul_overflow(a, b, &out);
    default:
      // Dividing the lowest value, -2147483648, by -1 would give 2147483648, which does not fit
      // and is undefined in C++. Subtracting from 0 gives the same quotient with a check.
      if (b == -1) return !__builtin_sub_overflow(0, a, &out);
      // A divisor of 0 can still arrive from under a null item, which zeroDivisor lets pass; the 0
      // is a filler, as the joined mask marks that quotient null.
      out = b ? a / b : 0;
      return true;
  }
}

// Whether item k op right(k) leaves 32 bits for some k < n; reports
// "integer overflow" then, before any item is changed.
template <class Right>
bool anyOverflow(IntOp op, IarrayValue* self, int n, Right right) {
  // The results are thrown away; only whether they fit matters. Null items are tested too, by the
  // number stored under them.
  int32_t out;
  for (int k = 0; k < n; k++)
    if (!applyInt(op, self->item(k), right(k), out)) {
      reportIntegerOverflow();
      return true;
    }
  return false;
}

Value* intArrayOp(IarrayValue* self, Value* v, IntOp op, OperatorFunction generic);

// Integer array op real array or real: a new real array of this array's items.
Value* intRealOp(IarrayValue* self, Value* v, IntOp op) {
  RarrayValue* r = new RarrayValue(*self->items, self->nullMask, VF_DEFAULT);
  Value* res = op == OP_ADD ? r->add(v) : op == OP_SUB ? r->sub(v) : op == OP_MUL ? r->mul(v) : r->div(v);
  // The temporary real array is often the result itself. When the operation answers with another
  // value or with null, it has to be released here.
  if (res != r) r->release();
  return res;
}

// A divisor of 0. A null item of a divisor array divides nothing (its
// quotient is null), whatever is stored under it.
bool zeroDivisor(Value* v) {
  if (isIntType(v)) return int64Of(v) == 0;
  if (v->type == 'r') return static_cast<RealValue*>(v)->value == 0.0;
  if (v->type == 'I') {
    IarrayValue* a = static_cast<IarrayValue*>(v);
    for (int k = 0; k < a->count(); k++)
      if (a->item(k) == 0 && !a->isNull(k)) return true;
  }
  if (v->type == 'R') {
    RarrayValue* a = static_cast<RarrayValue*>(v);
    for (int k = 0; k < a->count(); k++)
      if (a->item(k) == 0.0 && !a->isNull(k)) return true;
  }
  return false;
}

Value* intArrayOp(IarrayValue* self, Value* v, IntOp op, OperatorFunction generic) {
  if (!v) return nullptr;
  // Comes before the branches, so integer and real divisors are refused alike and no item has
  // changed yet.
  if (op == OP_DIV && (plainInt(v) || isIarray(v) || v->type == 'r' || isRarray(v)) && zeroDivisor(v))
    return kiv_wrer("division be zero\n");
  if (isRarray(v) || v->type == 'r') return intRealOp(self, v, op);
  if (isIarray(v)) {
    IarrayValue* right = static_cast<IarrayValue*>(v);
    // The shorter operand sets the length: 3 items and 5 items give 3.
    int n = self->count() < right->count() ? self->count() : right->count();
    if (anyOverflow(op, self, n, [right](int k) { return right->item(k); })) return nullptr;
    // Only addition and subtraction may write into the right array.
    IarrayValue* t = self->target(v, op == OP_ADD || op == OP_SUB);
    // Joined before anything is written, because t can be either operand and its old mask is
    // deleted below.
    KivBitSet* mask = joinMasks(self->nullMask, right->nullMask, n);
    // Writing over an operand is possible here because step k reads only item k of each side
    // before storing item k.
    for (int k = 0; k < n; k++) applyInt(op, self->item(k), right->item(k), t->items->items[k]);
    t->items->count = n;
    delete t->nullMask;
    t->nullMask = mask;
    t->itemsChanged();
    t->clearNullItems();
    return t;
  }
  if (plainInt(v)) {
    int32_t x = int32Of(v);
    if (anyOverflow(op, self, self->count(), [x](int) { return x; })) return nullptr;
    // From here t holds this array's items, being the array itself or a copy, so the loop can read
    // from t.
    IarrayValue* t = self->target(v, false);
    for (int k = 0; k < t->count(); k++) applyInt(op, t->item(k), x, t->items->items[k]);
    t->itemsChanged();
    t->clearNullItems();
    return t;
  }
  // Big integers, collections and other types are left to the generic operator.
  return self->make_op(v, generic);
}

}  // namespace

Value* IarrayValue::add(Value* v) { return intArrayOp(this, v, OP_ADD, ::add); }
Value* IarrayValue::sub(Value* v) { return intArrayOp(this, v, OP_SUB, ::sub); }
Value* IarrayValue::mul(Value* v) { return intArrayOp(this, v, OP_MUL, ::mul); }
Value* IarrayValue::div(Value* v) { return intArrayOp(this, v, OP_DIV, ::dv); }

namespace {

// An operand holding items of its own (a collection) is refused for any
// of them.
bool notForIntegers(Value* v) {
  if (!v) return false;
  if (notWholeNumbers(v)) return true;
  if (v->type != 'c' && v->type != 'Y') return false;
  // Looks one level deep: a collection inside the collection is not searched. Each item comes with
  // a reference, which is released before the answer is acted on.
  for (int k = 1, n = v->size(0, -1); k <= n; k++) {
    Value* x = v->at(k, nullptr);
    bool refused = x && notWholeNumbers(x);
    releaseValue(x);
    if (refused) return true;
  }
  return false;
}

}  // namespace

bool notWholeNumbers(Value* v) {
  VType t = v->type;
  return t == 'r' || t == 'R' || t == 's' || t == 'S';
}

// The array has to stay an integer array in place, so a real operand is refused here, whereas add
// answers it with a real array.
Value* IarrayValue::addAssign(Value* v, Interpreter*) {
  if (notForIntegers(v)) return nullptr;
  if (isIarray(v)) {
    IarrayValue* right = static_cast<IarrayValue*>(v);
    // Only the common length is changed and the array keeps its own: adding 2 items to 4 alters
    // the first two. With add the result would be cut to 2.
    int n = count() < right->count() ? count() : right->count();
    if (anyOverflow(OP_ADD, this, n, [right](int k) { return right->item(k); })) return nullptr;
    // The right side may be this very array, whose mask setNull changes during the loop, so the
    // marks are read from a copy.
    KivBitSet* marks = right->nullMask ? new KivBitSet(*right->nullMask) : nullptr;
    for (int k = 0; k < n; k++) {
      applyInt(OP_ADD, item(k), right->item(k), items->items[k]);
      if (marks && k < marks->size() && marks->intAt(k, 1)) setNull(k);
    }
    delete marks;
    itemsChanged();
    clearNullItems();
    return this;
  }
  if (plainInt(v)) {
    int32_t x = int32Of(v);
    if (anyOverflow(OP_ADD, this, count(), [x](int) { return x; })) return nullptr;
    for (int k = 0; k < count(); k++) applyInt(OP_ADD, item(k), x, items->items[k]);
    itemsChanged();
    clearNullItems();
    return this;
  }
  return make_inplace_op(v, ::add) ? this : nullptr;
}

// This and the next two only add the type test and leave the work to the base class.
Value* IarrayValue::subAssign(Value* v, Interpreter* in) {
  return notForIntegers(v) ? nullptr : OrdinaryArrayValue::subAssign(v, in);
}
Value* IarrayValue::mulAssign(Value* v, Interpreter* in) {
  return notForIntegers(v) ? nullptr : OrdinaryArrayValue::mulAssign(v, in);
}
Value* IarrayValue::divAssign(Value* v, Interpreter* in) {
  return notForIntegers(v) ? nullptr : OrdinaryArrayValue::divAssign(v, in);
}

Value* IarrayValue::neg() {
  // The lowest 32-bit value has no positive counterpart, so an array containing it is refused
  // before the plain negation below.
  if (anyOverflow(OP_MUL, this, count(), [](int) { return -1; })) return nullptr;
  IarrayValue* t = refcount > 1 ? static_cast<IarrayValue*>(makeCopy()) : this;
  for (int k = 0; k < t->count(); k++) t->items->items[k] = -t->item(k);
  t->itemsChanged();
  return t;
}

// For two integer arrays the answer is true when the counts agree and no item is below its
// partner: 3, 5 against 3, 4 is true, the reverse false.
Value* IarrayValue::match(Value* v) {
  if (!isIarray(v)) return OrdinaryArrayValue::match(v);
  IarrayValue* o = static_cast<IarrayValue*>(v);
  if (o->count() != count()) return sharedLogical(false);
  for (int k = 0; k < count(); k++)
    if (item(k) < o->item(k)) return sharedLogical(false);
  return sharedLogical(true);
}

void IarrayValue::AbsItem(int i) {
  // The index is 0-based, and one out of range does nothing. wrapSub replaces a plain minus, which
  // would be undefined for the lowest value.
  if (i >= 0 && i < count() && item(i) < 0) items->items[i] = wrapSub(0, item(i));
}

// ---------------------------------------------------------------------------
// Conversions, text and packets

Value* IarrayValue::asLarrayValue(Interpreter*) {
  LarrayValue* r = new LarrayValue(32, VF_DEFAULT);
  // Each integer turns into one row of 32 bits.
  for (int k = 0; k < count(); k++) r->appendItem(KivBitSet::fromMask(item(k), 32, false));
  return r;
}

char const* IarrayValue::getTypePrefix() { return "#>I"; }
char const* IarrayValue::getDefFileName() { return "iarray"; }
char const* IarrayValue::getDefName() { return "I_out"; }

// The const pointer selects the constructor that copies, so the caller keeps its buffer.
Value* newIarrayValue(int32_t const* items, int count) { return new IarrayValue(items, count, VF_DEFAULT); }
