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

// Room for n items, none in use: the builder fills them.
Array<int>* sizedArray(int n) { return new Array<int>(n, Array<int>::Reserve{}); }

// n items the builder sets, or no storage for a negative n.
Array<int>* countedArray(int n) {
  if (n < 0) return new Array<int>(-1);
  Array<int>* a = sizedArray(n);
  a->count = n;
  return a;
}

bool isIarray(Value* v) { return v && v->type == 'I'; }
bool isRarray(Value* v) { return v && v->type == 'R'; }

bool plainInt(Value* v) { return isIntType(v) && !isBigInt(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

IarrayValue::IarrayValue(int const* values, int n, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(new Array<int>(-1)), exclude(false) {
  if (n < 0) n = 0;
  items->items = new int[n > 0 ? n : 1];
  items->owns = true;
  items->capacity = n > 0 ? n : 1;
  if (n) memcpy(items->items, values, sizeof(int) * (size_t)n);
  items->count = n;
}

IarrayValue::IarrayValue(int* buffer, int n, bool own, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(new Array<int>(-1)), exclude(false) {
  items->items = buffer;
  items->count = items->capacity = n;
  items->owns = own;
}

IarrayValue::IarrayValue(Array<int>* adopted, KivBitSet*, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(adopted ? adopted : new Array<int>(0)),
      exclude(false) {}

IarrayValue::IarrayValue(Array<int>& values, KivBitSet* mask, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(new Array<int>(-1)), exclude(false) {
  int cap = values.capacity > values.count ? values.capacity : values.count;
  items->items = new int[cap > 0 ? cap : 1]();
  items->capacity = cap > 0 ? cap : 1;
  items->owns = true;
  if (values.count) memcpy(items->items, values.items, sizeof(int) * (size_t)values.count);
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

IarrayValue::IarrayValue(Array<double>& values, KivBitSet* mask, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(sizedArray(values.count)), exclude(false) {
  for (int k = 0; k < values.count; k++) {
    double r = roundHalfUp(values.items[k]);
    items->items[k] = (r > -2147483649.0 && r < 2147483648.0) ? (int)r : INT32_MIN;
  }
  items->count = values.count;
  if (mask) nullMask = new KivBitSet(*mask);
}

IarrayValue::IarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(sizedArray(texts.count)), exclude(false) {
  if (mask) nullMask = new KivBitSet(*mask);
  for (int k = 0; k < texts.count; k++) {
    int v = 0;
    if (!str_to_int(texts.items[k].c_str(), v, 10)) {
      v = 0;
      setNull(k);
    }
    items->items[k] = v;
    items->count = k + 1;
  }
}

IarrayValue::IarrayValue(int n, int fill, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(countedArray(n)), exclude(false) {
  for (int k = 0; k < items->count; k++) items->items[k] = fill;
}

IarrayValue::IarrayValue(Vector<int> const& v, int offset, unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, 'I'), items(sizedArray(v.size())), exclude(false) {
  for (int k = 0; k < v.size(); k++) items->items[k] = wrapAdd(v[k], offset);
  items->count = v.size();
}

IarrayValue::~IarrayValue() { delete items; }

Value* IarrayValue::makeCopy() {
  IarrayValue* c = new IarrayValue(*items, nullMask, VF_DEFAULT);
  c->sortOrder = sortOrder;
  c->attlist = copyAttList();
  return c;
}

Value* IarrayValue::makeEmpty() { return new IarrayValue(0, 0, VF_DEFAULT); }

VType IarrayValue::getType(int level) { return level == 0 ? 'I' : (level == 1 ? 'i' : 0); }

int IarrayValue::size(int, int) { return items->count; }

// ---------------------------------------------------------------------------
// Items

Value* IarrayValue::at(int position, Interpreter* in) {
  int p = resolvePosition(position, count());
  if (p < 1 || p > count()) return rangeError(p, true);
  Value* v;
  if (isNull(p - 1))
    v = typedNull('i');
  else if (in)
    v = new (in) FastIntValue(in, item(p - 1));
  else
    v = new IntValue(item(p - 1));
  return v->incRef();
}

namespace {

// A big integer beyond 32 bits has no place among the items: it is
// refused with "integer overflow" rather than cut to its low word.
bool tooBigForItem(Value* v) {
  if (!isBigInt(v)) return false;
  int64_t n = int64Of(v);
  if (n >= INT32_MIN && n <= INT32_MAX) return false;
  reportIntegerOverflow();
  return true;
}

}  // namespace

int IarrayValue::set_at(int position, Value* v) {
  if (tooBigForItem(v)) return 0;
  sortOrder = 0;
  int p = resolvePosition(position, count());
  if (p < 1 || !v) return rangeError(p, true) ? 1 : 0;
  if (p > count()) {
    if (!isIntType(v)) return rangeError(p, true) ? 1 : 0;
    appendNullUpTo(p);
    if (p > count()) return 0;
  }
  if (isIntType(v)) {
    items->items[p - 1] = int32Of(v);
    clearNull(p - 1);
    return 1;
  }
  if (v->type == '0') {
    setNull(p - 1);
    return 1;
  }
  Value* c = v->asIntValue(nullptr);
  int done = 0;
  if (isIntType(c)) {
    items->items[p - 1] = int32Of(c);
    clearNull(p - 1);
    done = 1;
  }
  releaseValue(c);
  return done;
}

Value* IarrayValue::At(Value* index, Interpreter* in) {
  if (index && index->type == 'i') return at(int32Of(index), in);
  if (index && index->type == ':')
    return typedRangeAt(this, (int const*)items->items, static_cast<RangeValue*>(index), in);
  return BaseArrayValue::At(index, in);
}

void IarrayValue::insertRaw(int position, int value, bool null) {
  typedInsertItem(this, items, position, value, null);
}

int IarrayValue::Insert(Value* v, char const*, int position, bool) {
  if (position == -1) position = count();
  if (position < 0 || position > count() || !v) return 0;
  sortOrder = 0;
  if (isIarray(v)) {
    typedInsertAll<IarrayValue, int>(this, static_cast<IarrayValue*>(v), position);
    return 1;
  }
  if (v->isArray() || tooBigForItem(v)) return 0;
  if (isIntType(v)) {
    insertRaw(position, int32Of(v), false);
    return 1;
  }
  if (v->type == '0') {
    insertRaw(position, 0, true);
    return 1;
  }
  Value* c = v->convert('i', nullptr);
  if (!c) return 0;
  if (isIntType(c))
    insertRaw(position, int32Of(c), false);
  else
    insertRaw(position, 0, true);
  if (c == v)
    v->refcount--;  // the reference convert added to the value itself
  else
    releaseTemp(c);
  return 1;
}

int IarrayValue::Delete(int start, int n, int viaTable) {
  int done = 0;
  if (deleteThroughTable(start, n, viaTable, done)) return done;
  return typedDelete(this, items, start, n);
}

void IarrayValue::appendNull() { insertRaw(count(), 0, true); }

int IarrayValue::InsertFrom(BaseArrayValue* source, int k, int position) {
  if (!isIarray(source)) return BaseArrayValue::InsertFrom(source, k, position);
  return typedInsertFrom(this, static_cast<IarrayValue*>(source), k, position);
}

int IarrayValue::UpdateFrom(int k, BaseArrayValue* source, int j, OperatorFunction op) {
  if (!isIarray(source) || (op && op != ::add)) return BaseArrayValue::UpdateFrom(k, source, j, op);
  IarrayValue* src = static_cast<IarrayValue*>(source);
  if (k < 1 || k > count() || j < 1 || j > src->count()) return 0;
  sortOrder = 0;
  bool null = src->isNull(j - 1);
  if (op) {
    null = null || isNull(k - 1);
    int32_t sum;
    if (__builtin_add_overflow(item(k - 1), src->item(j - 1), &sum)) {
      reportIntegerOverflow();
      return 0;
    }
    items->items[k - 1] = sum;
  } else {
    items->items[k - 1] = src->item(j - 1);
  }
  if (null)
    setNull(k - 1);
  else
    clearNull(k - 1);
  return 1;
}

void IarrayValue::swap(int i, int j, int viaTable, BaseArrayValue*) {
  if (!swapThroughTable(i, j, viaTable)) typedSwap(this, items->items, i, j);
}

// ---------------------------------------------------------------------------
// Comparison

int IarrayValue::compare(int i, int j, int reverse, int number, int icase) {
  if (nullMask && (isNull(i) || isNull(j))) return OrdinaryArrayValue::compare(i, j, reverse, number, icase);
  int a = (*items)[i], b = (*items)[j];
  int c = a < b ? -1 : (a > b ? 1 : 0);
  return reverse ? -c : c;
}

int IarrayValue::compareKey(int i, Value* key) {
  if (!key) return -1;
  if (key->type == '0') return isNull(i) ? 0 : -1;
  int a = (*items)[i];
  if (isBigInt(key)) {
    int64_t b = int64Of(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (isIntType(key)) {
    int b = int32Of(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (key->type == 'r') {
    double b = static_cast<RealValue*>(key)->value;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return -1;
}

int IarrayValue::compareKey(int i, BaseArrayValue* other, int j) {
  if (!isIarray(other)) return OrdinaryArrayValue::compareKey(i, other, j);
  int a = (*items)[i], b = (*static_cast<IarrayValue*>(other)->items)[j];
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t const* IarrayValue::positionItems(int& n, bool& excluding) {
  n = count();
  excluding = exclude;
  return items->items;
}

int IarrayValue::index(int v) {
  for (int k = 0; k < count(); k++)
    if (item(k) == v) return k + 1;
  return 0;
}

void IarrayValue::make_count(int from, int to) {
  if (to == 0) return;
  sortOrder = 0;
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
  c->attlist = copyAttList();
  return c;
}

namespace {

enum IntOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV };

// a op b into `out`; false when the result does not fit 32 bits.
bool applyInt(IntOp op, int32_t a, int32_t b, int32_t& out) {
  switch (op) {
    case OP_ADD: return !__builtin_add_overflow(a, b, &out);
    case OP_SUB: return !__builtin_sub_overflow(a, b, &out);
    case OP_MUL: return !__builtin_mul_overflow(a, b, &out);
    default:
      if (b == -1) return !__builtin_sub_overflow(0, a, &out);
      out = b ? a / b : 0;
      return true;
  }
}

// Whether item k op right(k) leaves 32 bits for some k < n; reports
// "integer overflow" then, before any item is changed.
template <class Right>
bool anyOverflow(IntOp op, IarrayValue* self, int n, Right right) {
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
  Value* res = op == OP_ADD ? r->add(v) : (op == OP_MUL ? r->mul(v) : r->div(v));
  if (res != r) r->release();
  return res;
}

bool zeroDivisor(Value* v) {
  if (isIntType(v)) return int64Of(v) == 0;
  if (v->type == 'r') return static_cast<RealValue*>(v)->value == 0.0;
  if (v->type == 'I') {
    IarrayValue* a = static_cast<IarrayValue*>(v);
    for (int k = 0; k < a->count(); k++)
      if (a->item(k) == 0) return true;
  }
  if (v->type == 'R') {
    RarrayValue* a = static_cast<RarrayValue*>(v);
    for (int k = 0; k < a->count(); k++)
      if (a->item(k) == 0.0) return true;
  }
  return false;
}

Value* intArrayOp(IarrayValue* self, Value* v, IntOp op, OperatorFunction generic) {
  if (!v) return nullptr;
  if (op == OP_DIV && (plainInt(v) || isIarray(v) || v->type == 'r' || isRarray(v)) && zeroDivisor(v))
    return kiv_wrer("division be zero\n");
  if (op != OP_SUB && (isRarray(v) || v->type == 'r')) return intRealOp(self, v, op);
  if (isIarray(v)) {
    IarrayValue* right = static_cast<IarrayValue*>(v);
    int n = self->count() < right->count() ? self->count() : right->count();
    if (anyOverflow(op, self, n, [right](int k) { return right->item(k); })) return nullptr;
    IarrayValue* t = self->target(v, op == OP_ADD || op == OP_SUB);
    KivBitSet* mask = joinMasks(self->nullMask, right->nullMask, n);
    for (int k = 0; k < n; k++) applyInt(op, self->item(k), right->item(k), t->items->items[k]);
    t->items->count = n;
    delete t->nullMask;
    t->nullMask = mask;
    t->sortOrder = 0;
    return t;
  }
  if (plainInt(v)) {
    int32_t x = int32Of(v);
    if (anyOverflow(op, self, self->count(), [x](int) { return x; })) return nullptr;
    IarrayValue* t = self->target(v, false);
    for (int k = 0; k < t->count(); k++) applyInt(op, t->item(k), x, t->items->items[k]);
    t->sortOrder = 0;
    return t;
  }
  return self->make_op(v, generic);
}

}  // namespace

Value* IarrayValue::add(Value* v) { return intArrayOp(this, v, OP_ADD, ::add); }
Value* IarrayValue::sub(Value* v) { return intArrayOp(this, v, OP_SUB, ::sub); }
Value* IarrayValue::mul(Value* v) { return intArrayOp(this, v, OP_MUL, ::mul); }
Value* IarrayValue::div(Value* v) { return intArrayOp(this, v, OP_DIV, ::dv); }

Value* IarrayValue::addAssign(Value* v, Interpreter*) {
  if (isIarray(v)) {
    IarrayValue* right = static_cast<IarrayValue*>(v);
    int n = count() < right->count() ? count() : right->count();
    if (anyOverflow(OP_ADD, this, n, [right](int k) { return right->item(k); })) return nullptr;
    KivBitSet* marks = right->nullMask ? new KivBitSet(*right->nullMask) : nullptr;
    for (int k = 0; k < n; k++) {
      applyInt(OP_ADD, item(k), right->item(k), items->items[k]);
      if (marks && k < marks->size() && marks->intAt(k, 1)) setNull(k);
    }
    delete marks;
    sortOrder = 0;
    return this;
  }
  if (plainInt(v)) {
    int32_t x = int32Of(v);
    if (anyOverflow(OP_ADD, this, count(), [x](int) { return x; })) return nullptr;
    for (int k = 0; k < count(); k++) applyInt(OP_ADD, item(k), x, items->items[k]);
    sortOrder = 0;
    return this;
  }
  return make_inplace_op(v, ::add) ? this : nullptr;
}

Value* IarrayValue::neg() {
  if (anyOverflow(OP_MUL, this, count(), [](int) { return -1; })) return nullptr;
  IarrayValue* t = refcount > 1 ? static_cast<IarrayValue*>(makeCopy()) : this;
  for (int k = 0; k < t->count(); k++) t->items->items[k] = -t->item(k);
  t->sortOrder = 0;
  return t;
}

Value* IarrayValue::append(Value* v) {
  IarrayValue* t = refcount > 1 ? static_cast<IarrayValue*>(makeCopy()) : this;
  if (t->Insert(v, "", -1, false)) return t;
  if (t != this) t->release();
  return nullptr;
}

Value* IarrayValue::appendAssign(Value* v, bool, Interpreter*) {
  return Insert(v, "", -1, false) ? this : nullptr;
}

Value* IarrayValue::match(Value* v) {
  if (!isIarray(v)) return OrdinaryArrayValue::match(v);
  IarrayValue* o = static_cast<IarrayValue*>(v);
  if (o->count() != count()) return sharedLogical(false);
  for (int k = 0; k < count(); k++)
    if (item(k) < o->item(k)) return sharedLogical(false);
  return sharedLogical(true);
}

Value* IarrayValue::euclidLength() {
  double sum = 0;
  for (int k = 0; k < count(); k++) sum += (double)item(k) * (double)item(k);
  return new RealValue(sqrt(sum));
}

void IarrayValue::AbsItem(int i) {
  if (i >= 0 && i < count() && item(i) < 0) items->items[i] = wrapSub(0, item(i));
}

// ---------------------------------------------------------------------------
// Conversions, text and packets

Value* IarrayValue::asIarrayValue(Interpreter*) { return new IarrayValue(*items, nullMask, VF_DEFAULT); }
Value* IarrayValue::asRarrayValue(Interpreter*) { return new RarrayValue(*items, nullMask, VF_DEFAULT); }

Value* IarrayValue::asSarrayValue(Interpreter*) { return new SarrayValue(*items, nullMask, VF_DEFAULT); }

Value* IarrayValue::asLarrayValue(Interpreter*) {
  LarrayValue* r = new LarrayValue(32, VF_DEFAULT);
  for (int k = 0; k < count(); k++) r->appendItem(KivBitSet::fromMask(item(k), 32, false));
  return r;
}

char const* IarrayValue::getTypePrefix() { return "#>I"; }
char const* IarrayValue::getDefFileName() { return "iarray"; }
char const* IarrayValue::getDefName() { return "I_out"; }
int IarrayValue::isBinWritable() { return 1; }
int IarrayValue::isTextWritable() { return 1; }

KivString IarrayValue::itemAsString(int index, char const* format, RWStyle) {
  if (isNull(index)) return KivString("null");
  return itoa((*items)[index], format);
}

int IarrayValue::get_packet_size() { return typedArrayHeadSize(nullMask) + 4 * count(); }

void IarrayValue::get_as_packet(char* out) {
  out = putTypedArrayHead(out, 'I', subtype, sortOrder, count(), nullMask);
  for (int k = 0; k < count(); k++, out += 4) putLE32(out, (uint32_t)item(k));
}

bool IarrayValue::from_bin_packet(PacketReader& in) {
  int order = 0, n = 0;
  KivBitSet* mask = nullptr;
  if (!getTypedArrayHead(in, 4, order, n, mask)) return false;
  Array<int>* fresh = countedArray(n);
  for (int k = 0; k < n; k++) fresh->items[k] = in.i32();
  delete items;
  items = fresh;
  delete nullMask;
  nullMask = mask;
  sortOrder = order;
  return in.ok();
}

Value* convertToString(IarrayValue* a, KivString const& alphabet) {
  int L = alphabet.length();
  if (L == 0) return kiv_wrer("empty s_translateString\n");
  int n = a->count();
  KivString text("");
  if (n) {
    int lo = a->item(0), hi = a->item(0);
    for (int k = 1; k < n; k++) {
      if (a->item(k) < lo) lo = a->item(k);
      if (a->item(k) > hi) hi = a->item(k);
    }
    double d = hi != lo ? (L - 0.001) / ((double)hi - (double)lo) : 1.0;
    for (int k = 0; k < n; k++) {
      int i = (int)floor(d * ((double)a->item(k) - (double)lo));
      if (i < 0) i = 0;
      if (i >= L) i = L - 1;
      text += alphabet.c_str()[i];
    }
  }
  return newStringValue(text);
}

Value* newIarrayValue(int32_t const* items, int count) { return new IarrayValue(items, count, VF_DEFAULT); }
