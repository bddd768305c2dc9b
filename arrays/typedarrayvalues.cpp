#include "arrays/typedarrayvalues.h"

#include <cmath>
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/intvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

// The order of two items, the numbers reversed when reverse is set.
int itemOrder(int a, int b, bool reverse) {
  int c = a < b ? -1 : (a > b ? 1 : 0);
  return reverse ? -c : c;
}
int itemOrder(double a, double b, bool reverse) { return realOrder(a, b, reverse); }

// What the shared bodies ask of an item type: which values are items, the
// item of one, the conversion to one, the sum of two, the packet item and
// the text of one.
template <class T>
struct ItemOf;

template <>
struct ItemOf<int> {
  // A big integer beyond 32 bits has no place among the items: it is
  // refused with "integer overflow" rather than cut to its low word.
  static bool refused(Value* v) {
    if (!isBigInt(v)) return false;
    int64_t n = int64Of(v);
    if (n >= INT32_MIN && n <= INT32_MAX) return false;
    reportIntegerOverflow();
    return true;
  }
  static bool holds(Value* v) { return isIntType(v); }
  static bool fitsIarray(int) { return true; }
  static int of(Value* v) { return int32Of(v); }
  static Value* converted(Value* v) { return v->asIntValue(nullptr); }
  // a + b into out; false when the sum leaves 32 bits.
  static bool sum(int a, int b, int& out) { return !__builtin_add_overflow(a, b, &out); }
  static int read(PacketReader& in) { return in.i32(); }
  static void put(char* out, int x) { putLE32(out, (uint32_t)x); }
  static KivString text(int x, char const* format) { return itoa(x, format); }
};

template <>
struct ItemOf<double> {
  static bool refused(Value*) { return false; }
  static bool holds(Value* v) { return v && v->type == 'r'; }
  // Whether the item, rounded half up, has a place in an integer array.
  static bool fitsIarray(double x) {
    int32_t rounded;
    return roundsToInt32(x, rounded);
  }
  static double of(Value* v) { return static_cast<RealValue*>(v)->value; }
  static Value* converted(Value* v) { return v->asRealValue(nullptr); }
  static bool sum(double a, double b, double& out) {
    out = a + b;
    return true;
  }
  static double read(PacketReader& in) { return in.f64(); }
  static void put(char* out, double x) {
    uint64_t bits;
    memcpy(&bits, &x, 8);
    putLE64(out, bits);
  }
  static KivString text(double x, char const* format) { return ftoa(x, format); }
};

// The text of convertToString. The clamping of the scaled position only
// matters for reals (a NaN or infinite item); integer items stay within the
// alphabet.
template <class A>
Value* alphabetText(A* a, KivString const& alphabet) {
  int L = alphabet.length();
  if (L == 0) return kiv_wrer("empty s_translateString\n");
  int n = a->count();
  KivString text("");
  if (n) {
    auto lo = a->item(0), hi = a->item(0);
    for (int k = 1; k < n; k++) {
      if (a->item(k) < lo) lo = a->item(k);
      if (a->item(k) > hi) hi = a->item(k);
    }
    double d = hi != lo ? (L - 0.001) / ((double)hi - (double)lo) : 1.0;
    for (int k = 0; k < n; k++) {
      double f = floor(d * ((double)a->item(k) - (double)lo));
      int i = f >= 0 && f < L ? (int)f : (f >= L ? L - 1 : 0);
      text += alphabet.c_str()[i];
    }
  }
  return newStringValue(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TypedArrayValue

template <class A, VType Code, VType ItemCode>
TypedArrayValue<A, Code, ItemCode>::TypedArrayValue(unsigned int flags)
    : OrdinaryArrayValue(flags | VF_COLLECTION, Code) {}

template <class A, VType Code, VType ItemCode>
Value* TypedArrayValue<A, Code, ItemCode>::makeCopy() {
  A* c = new A(*self()->store(), nullMask, VF_DEFAULT);
  c->sortOrder = sortOrder;
  c->attlist = copyAttList();
  return c;
}

template <class A, VType Code, VType ItemCode>
VType TypedArrayValue<A, Code, ItemCode>::getType(int level) {
  return level == 0 ? Code : (level == 1 ? ItemCode : 0);
}

template <class A, VType Code, VType ItemCode>
void TypedArrayValue<A, Code, ItemCode>::swap(int i, int j, int viaTable, BaseArrayValue*) {
  if (!swapThroughTable(i, j, viaTable)) typedSwap(self(), self()->store()->items, i, j);
}

template <class A, VType Code, VType ItemCode>
int TypedArrayValue<A, Code, ItemCode>::Delete(int start, int n, int viaTable) {
  int done = 0;
  if (deleteThroughTable(start, n, viaTable, done)) return done;
  return typedDelete(self(), self()->store(), start, n);
}

template <class A, VType Code, VType ItemCode>
int TypedArrayValue<A, Code, ItemCode>::InsertFrom(BaseArrayValue* source, int k, int position) {
  if (!source || source->type != Code) return BaseArrayValue::InsertFrom(source, k, position);
  return typedInsertFrom(self(), static_cast<A*>(source), k, position);
}

template <class A, VType Code, VType ItemCode>
Value* TypedArrayValue<A, Code, ItemCode>::append(Value* v) {
  A* t = refcount > 1 ? static_cast<A*>(makeCopy()) : self();
  if (t->Insert(v, "", -1, false)) return t;
  if (t != self()) t->release();
  return nullptr;
}

template <class A, VType Code, VType ItemCode>
int TypedArrayValue<A, Code, ItemCode>::itemBytes() const {
  return A::ItemBytes;
}

// ---------------------------------------------------------------------------
// NumericArrayValue: construction

template <class A, class T, VType Code, VType ItemCode>
NumericArrayValue<A, T, Code, ItemCode>::NumericArrayValue(Array<T>* items, unsigned int flags)
    : TypedArrayValue<A, Code, ItemCode>(flags), items(items) {}

template <class A, class T, VType Code, VType ItemCode>
NumericArrayValue<A, T, Code, ItemCode>::~NumericArrayValue() {
  delete items;
}

template <class A, class T, VType Code, VType ItemCode>
Array<T>* NumericArrayValue<A, T, Code, ItemCode>::sizedItems(int n) {
  return new Array<T>(n, typename Array<T>::Reserve{});
}

template <class A, class T, VType Code, VType ItemCode>
Array<T>* NumericArrayValue<A, T, Code, ItemCode>::countedItems(int n) {
  if (n < 0) return new Array<T>(-1);
  Array<T>* a = sizedItems(n);
  a->count = n;
  return a;
}

template <class A, class T, VType Code, VType ItemCode>
Array<T>* NumericArrayValue<A, T, Code, ItemCode>::copiedItems(T const* values, int n) {
  Array<T>* a = new Array<T>(-1);
  if (n < 0) n = 0;
  a->items = new T[n > 0 ? n : 1];
  a->owns = true;
  a->capacity = n > 0 ? n : 1;
  if (n) memcpy(a->items, values, sizeof(T) * (size_t)n);
  a->count = n;
  return a;
}

template <class A, class T, VType Code, VType ItemCode>
Array<T>* NumericArrayValue<A, T, Code, ItemCode>::bufferItems(T* buffer, int n, bool own) {
  Array<T>* a = new Array<T>(-1);
  a->items = buffer;
  a->count = a->capacity = n;
  a->owns = own;
  return a;
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::makeEmpty() {
  return new A(0, T(), VF_DEFAULT);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::size(int, int) {
  return items->count;
}

// ---------------------------------------------------------------------------
// NumericArrayValue: items

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::set_at(int position, Value* v) {
  if (ItemOf<T>::refused(v)) return 0;
  this->itemsChanged();
  int p = resolvePosition(position, count());
  if (p < 1 || !v) return this->rangeError(p, true) ? 1 : 0;
  if (p > count()) {
    if (!ItemOf<T>::holds(v)) return this->rangeError(p, true) ? 1 : 0;
    if (!this->growForAssignment(p)) return 0;
  }
  if (ItemOf<T>::holds(v)) {
    items->items[p - 1] = ItemOf<T>::of(v);
    this->clearNull(p - 1);
    return 1;
  }
  if (v->type == '0') {
    items->items[p - 1] = T();  // nothing of the replaced item stays
    this->setNull(p - 1);
    return 1;
  }
  Value* c = ItemOf<T>::converted(v);
  int done = 0;
  if (ItemOf<T>::holds(c) && !ItemOf<T>::refused(c)) {
    items->items[p - 1] = ItemOf<T>::of(c);
    this->clearNull(p - 1);
    done = 1;
  }
  releaseValue(c);
  return done;
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::At(Value* index, Interpreter* in) {
  if (index && index->type == 'i') return this->at(scriptPosition(index, count()), in);
  if (index && index->type == ':')
    return typedRangeAt(self(), (T const*)items->items, static_cast<RangeValue*>(index), in);
  return BaseArrayValue::At(index, in);
}

template <class A, class T, VType Code, VType ItemCode>
void NumericArrayValue<A, T, Code, ItemCode>::insertRaw(int position, T value, bool null) {
  typedInsertItem(self(), items, position, value, null);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::Insert(Value* v, char const*, int position, bool) {
  if (position == -1) position = count();
  if (position < 0 || position > count() || !v) return 0;
  this->itemsChanged();
  if (v->type == Code) {
    typedInsertAll<A, T>(self(), static_cast<A*>(v), position);
    return 1;
  }
  if (v->isArray() || ItemOf<T>::refused(v)) return 0;
  if (ItemOf<T>::holds(v)) {
    insertRaw(position, ItemOf<T>::of(v), false);
    return 1;
  }
  if (v->type == '0') {
    insertRaw(position, T(), true);
    return 1;
  }
  Value* c = v->convert(ItemCode, nullptr);
  if (!c) return 0;
  bool refused = ItemOf<T>::refused(c);
  if (!refused) {
    bool held = ItemOf<T>::holds(c);
    insertRaw(position, held ? ItemOf<T>::of(c) : T(), !held);
  }
  if (c == v)
    v->refcount--;  // the reference convert added to the value itself
  else
    releaseTemp(c);
  return refused ? 0 : 1;
}

template <class A, class T, VType Code, VType ItemCode>
void NumericArrayValue<A, T, Code, ItemCode>::appendNull() {
  insertRaw(count(), T(), true);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::UpdateFrom(int k, BaseArrayValue* source, int j, OperatorFunction op) {
  if (!source || source->type != Code || (op && op != ::add)) return BaseArrayValue::UpdateFrom(k, source, j, op);
  A* src = static_cast<A*>(source);
  if (k < 1 || k > count() || j < 1 || j > src->count()) return 0;
  this->itemsChanged();
  bool null = src->isNull(j - 1) || (op && this->isNull(k - 1));
  if (null) {
    items->items[k - 1] = T();  // a null keeps nothing of either item
    this->setNull(k - 1);
    return 1;
  }
  T x = src->item(j - 1);
  if (op && !ItemOf<T>::sum(item(k - 1), src->item(j - 1), x)) {
    reportIntegerOverflow();
    return 0;
  }
  items->items[k - 1] = x;
  this->clearNull(k - 1);
  return 1;
}

template <class A, class T, VType Code, VType ItemCode>
KivString NumericArrayValue<A, T, Code, ItemCode>::itemAsString(int index, char const* format, RWStyle) {
  if (this->isNull(index)) return KivString("null");
  return ItemOf<T>::text((*items)[index], format);
}

// ---------------------------------------------------------------------------
// NumericArrayValue: comparison

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::compare(int i, int j, int reverse, int number, int icase) {
  if (this->nullMask && (this->isNull(i) || this->isNull(j)))
    return OrdinaryArrayValue::compare(i, j, reverse, number, icase);
  return itemOrder((*items)[i], (*items)[j], reverse != 0);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::compareKey(int i, BaseArrayValue* other, int j) {
  if (!other || other->type != Code) return OrdinaryArrayValue::compareKey(i, other, j);
  bool mine = this->isNull(i), theirs = other->isNull(j);
  if (mine || theirs) return mine == theirs ? 0 : (mine ? 1 : -1);  // a null after every item
  return itemOrder((*items)[i], (*static_cast<A*>(other)->items)[j], false);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::index(T x) {
  for (int k = 0; k < count(); k++)
    if (item(k) == x && !this->isNull(k)) return k + 1;
  return 0;
}

// ---------------------------------------------------------------------------
// NumericArrayValue: arithmetic, conversions and packets

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::appendAssign(Value* v, bool, Interpreter*) {
  return this->Insert(v, "", -1, false) ? this : nullptr;
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::length() {
  double sum = 0;
  for (int k = 0; k < count(); k++) sum += (double)item(k) * (double)item(k);
  return new RealValue(sqrt(sum));
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::asIarrayValue(Interpreter*) {
  for (int k = 0; k < count(); k++)
    if (!ItemOf<T>::fitsIarray(items->items[k]) && !this->isNull(k)) return integerOverflow();
  return new IarrayValue(*items, this->nullMask, VF_DEFAULT);
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::asRarrayValue(Interpreter*) {
  return new RarrayValue(*items, this->nullMask, VF_DEFAULT);
}

template <class A, class T, VType Code, VType ItemCode>
Value* NumericArrayValue<A, T, Code, ItemCode>::asSarrayValue(Interpreter*) {
  return new SarrayValue(*items, this->nullMask, VF_DEFAULT);
}

template <class A, class T, VType Code, VType ItemCode>
int NumericArrayValue<A, T, Code, ItemCode>::get_packet_size() {
  return typedArrayHeadSize(this->nullMask) + A::ItemBytes * count();
}

template <class A, class T, VType Code, VType ItemCode>
void NumericArrayValue<A, T, Code, ItemCode>::get_as_packet(char* out) {
  out = putTypedArrayHead(out, Code, this->subtype, this->sortOrder, count(), this->nullMask);
  for (int k = 0; k < count(); k++, out += A::ItemBytes) ItemOf<T>::put(out, item(k));
}

template <class A, class T, VType Code, VType ItemCode>
bool NumericArrayValue<A, T, Code, ItemCode>::from_bin_packet(PacketReader& in) {
  int order = 0, n = 0;
  KivBitSet* mask = nullptr;
  if (!getTypedArrayHead(in, A::ItemBytes, order, n, mask)) return false;
  Array<T>* fresh = countedItems(n);
  for (int k = 0; k < n; k++) fresh->items[k] = ItemOf<T>::read(in);
  delete items;
  items = fresh;
  delete this->nullMask;
  this->nullMask = mask;
  if (mask)
    for (int k = 0; k < n; k++)
      if (this->isNull(k)) fresh->items[k] = T();  // a null keeps no item of the sender's
  this->sortOrder = heldMark(this, order);
  return in.ok();
}

Value* convertToString(IarrayValue* a, KivString const& alphabet) { return alphabetText(a, alphabet); }
Value* convertToString(RarrayValue* a, KivString const& alphabet) { return alphabetText(a, alphabet); }

template class TypedArrayValue<IarrayValue, 'I', 'i'>;
template class TypedArrayValue<RarrayValue, 'R', 'r'>;
template class TypedArrayValue<SarrayValue, 'S', 's'>;
template class NumericArrayValue<IarrayValue, int, 'I', 'i'>;
template class NumericArrayValue<RarrayValue, double, 'R', 'r'>;
