#include "arrays/indexvalues.h"
#include "arrays/tablevalues.h"
#include "values/opcodes.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/numberfirst.h"
#include "arrays/rarrayvalues.h"
#include "arrays/resultitems.h"
#include "arrays/sarrayvalues.h"
#include "arrays/stringvalues.h"
#include "foundation/errorcount.h"
#include "foundation/exceptions.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/datevalues.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

// ---------------------------------------------------------------------------
// Raw sorts

namespace {

int intOrder(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Hoare partition around the value of the middle element, taken once. The
// smaller side is sorted by recursion and the larger one by the loop, so
// that the depth stays logarithmic; the partitions are those of the plain
// scheme that sorts the first side first. The scans stay inside the range
// also for an order that is not consistent. An interrupt (sigQuit) stops
// the sort before the next partition, leaving the items partly sorted.
template <class T, class Order>
void partitionSort(T* a, int first, int last, Order order, KivBitSet* mask) {
  while (first < last && !sigQuit) {
    T pivot = a[first + (last - first) / 2];
    int i = first, j = last;
    do {
      while (i < last && order(a[i], pivot) < 0) i++;
      while (j > first && order(a[j], pivot) > 0) j--;
      if (i < j) {
        std::swap(a[i], a[j]);
        if (mask) mask->swap(i, j);
        i++;
        j--;
      } else if (i == j) {
        i++;
        j--;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (j > first) partitionSort(a, first, j, order, mask);
      first = i;
    } else {
      if (i < last) partitionSort(a, i, last, order, mask);
      last = j;
    }
  }
}

template <class T, class Order>
void sortRange(Array<T>& items, int first, int last, bool reverse, Order order, KivBitSet* mask) {
  if (first < 0) first = 0;
  if (last >= items.count) last = items.count - 1;
  if (first >= last) return;
  if (reverse)
    partitionSort(items.items, first, last, [&](T const& a, T const& b) { return order(b, a); }, mask);
  else
    partitionSort(items.items, first, last, order, mask);
}

}  // namespace

int textOrder(KivString const& a, KivString const& b) {
  int d = int(static_cast<signed char>(a[0])) - int(static_cast<signed char>(b[0]));
  if (d != 0) return d;
  int n = a.length() < b.length() ? a.length() : b.length();
  int c = memcmp(a.c_str(), b.c_str(), size_t(n));
  return c != 0 ? c : a.length() - b.length();
}

int textOrder(KivString const& a, KivString const& b, bool icase) {
  return icase ? strcasecmp(a.c_str(), b.c_str()) : textOrder(a, b);
}

void hsort(Array<int>& items, int first, int last, bool reverse, bool, KivBitSet* mask) {
  sortRange(items, first, last, reverse, intOrder, mask);
}

void hsort(Array<double>& items, int first, int last, bool reverse, bool, KivBitSet* mask) {
  sortRange(items, first, last, false, [reverse](double a, double b) { return realOrder(a, b, reverse); },
            mask);
}

void hsort(Array<KivString>& items, int first, int last, bool reverse, bool icase, KivBitSet* mask) {
  sortRange(items, first, last, reverse,
            [icase](KivString const& a, KivString const& b) { return textOrder(a, b, icase); }, mask);
}

// ---------------------------------------------------------------------------
// The write-format language

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int parse_array_format(char const* format, KivString& prefix, KivString& inner, KivString& itemFormat,
                       KivString& separator, KivString& suffix, bool& dots) {
  prefix = inner = itemFormat = separator = suffix = "";
  dots = false;
  if (!format) return 1;
  char const* open = strchr(format, '(');
  if (!open) {
    prefix = format;
    return 1;
  }
  prefix = KivString(format, (int)(open - format));
  char const* p = open + 1;
  char const* close = strchr(p, ')');
  char const* end = close ? close : p + strlen(p);
  char const* pct = (char const*)memchr(p, '%', (size_t)(end - p));
  if (!pct) {
    inner = KivString(p, (int)(end - p));
  } else {
    inner = KivString(p, (int)(pct - p));
    char const* q = pct + 1;
    while (q < end && !isLetter(*q)) q++;
    if (q < end) q++;  // the conversion letter belongs to the item format
    itemFormat = KivString(pct, (int)(q - pct));
    separator = KivString(q, (int)(end - q));
  }
  if (!close) return 1;
  char const* rest = close + 1;
  if (rest[0] == '.' && rest[1] == '.') {
    dots = true;
    rest += 2;
  }
  suffix = rest;
  return 1;
}

bool validItemFormat(char const* format, VType type) {
  if (!format || !*format) return true;
  char const* p = strchr(format, '%');
  if (!p) return true;
  ++p;
  while (*p && !isLetter(*p)) ++p;
  if (!*p) return false;
  char const* letters;
  switch (type) {
    case 'i': case 'I': letters = "CXcdiux"; break;
    case 'r': case 'R': letters = "EGefg"; break;
    case 's': case 'S': letters = "Ss"; break;
    default: return false;
  }
  if (!strchr(letters, *p)) return false;
  char const* rest = strchr(p + 1, '%');
  return !rest || rest[1] == '\0';
}

// ---------------------------------------------------------------------------
// The common packet body

namespace {

int maskWords(KivBitSet const* mask) { return (mask->size() + 31) / 32; }

}  // namespace

int typedArrayHeadSize(KivBitSet const* mask) {
  return 10 + (mask ? 4 + 4 * maskWords(mask) : 0);
}

char* putTypedArrayHead(char* out, VType type, int32_t subtype, int sortOrder, int count,
                        KivBitSet const* mask) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  out[4] = (char)sortOrder;
  putLE32(out + 5, (uint32_t)count);
  out[9] = mask ? 1 : 0;
  out += 10;
  if (mask) {
    int m = mask->size(), w = maskWords(mask);
    putLE32(out, (uint32_t)m);
    out += 4;
    uint32_t const* words = mask->words();
    for (int k = 0; k < w; k++, out += 4) putLE32(out, words[k]);
  }
  return out;
}

bool getTypedArrayHead(PacketReader& in, int itemSize, int& sortOrder, int& count, KivBitSet*& mask) {
  mask = nullptr;
  in.i16();
  in.i16();
  sortOrder = in.version >= 2 ? in.u8() : 0;
  int32_t n = in.i32();
  uint8_t flag = in.u8();
  if (!in.ok() || n < 0 || sortOrder > 2) return in.fail();
  if (flag) {
    int32_t m = in.i32();
    if (!in.ok() || m < 0) return in.fail();
    uint32_t w = ((uint32_t)m + 31u) / 32u;
    if (!in.fits(w, 4)) return in.fail();
    std::vector<unsigned int> words(w);
    for (uint32_t k = 0; k < w; k++) words[k] = in.u32();
    if (!in.ok()) return in.fail();
    mask = new KivBitSet(m, (int)w, words.data());
  }
  if (!in.fits((uint32_t)n, itemSize)) {
    delete mask;
    mask = nullptr;
    return in.fail();
  }
  count = n;
  return true;
}

// ---------------------------------------------------------------------------
// Null masks

KivBitSet* joinMasks(KivBitSet const* a, KivBitSet const* b, int n) {
  KivBitSet* r = nullptr;
  for (int k = 0; k < n; k++) {
    bool null = (a && k < a->size() && a->intAt(k, 1)) || (b && k < b->size() && b->intAt(k, 1));
    if (!null) continue;
    if (!r) r = new KivBitSet(n, 0);
    r->setIntAt(k, 1, 1);
  }
  return r;
}


// ---------------------------------------------------------------------------
// OrdinaryArrayValue

OrdinaryArrayValue::OrdinaryArrayValue(unsigned int flags, VType type) : BaseArrayValue(flags, type) {}

RWStyle OrdinaryArrayValue::default_style() { return RW_KIV; }
int OrdinaryArrayValue::isBinWritable() { return 1; }
int OrdinaryArrayValue::isTextWritable() { return 1; }

namespace {

// The format of the element class's option "format", or null; none for
// reals when the exact form replaces it.
KivString classItemFormat(VType elementType) {
  if (!Current_ValueSession) return KivString::null;
  KivString format = Current_ValueSession->getClassFormat(elementType);
  return elementType == 'r' && exactRealReplaces(format) ? KivString::null : format;
}

char const* textOrNull(KivString const& s) { return s.isNull() ? nullptr : s.c_str(); }

}  // namespace

int OrdinaryArrayValue::write(KivOut& out, char const* name, char const* format, char const* separator,
                              bool header, RWStyle style) {
  KivString open(""), before(""), itemFormat, sep, close("");
  VType element = getType(1);
  // A format with parentheses lays the items out; any other is the format
  // of each item in the usual layout.
  bool layout = format && std::strchr(format, '(');
  if (layout) {
    bool dots = false;
    parse_array_format(format, open, before, itemFormat, sep, close, dots);
  } else if (format && *format) {
    itemFormat = KivString(format);
  }
  if (format && *format && !validItemFormat(itemFormat.c_str(), element)) {
    warn("wrong format '%s' for '%s', reset to the default\n", itemFormat.c_str(), Type(1).c_str());
    itemFormat = classItemFormat(element);
  }
  if (!layout) {
    if (!format || !*format) itemFormat = classItemFormat(element);
    sep = separator ? separator : "\n";
    if (style == RW_KIV) {
      open = "{";
      sep = ",";
    }
    if (header) {
      open += getTypePrefix();
      open += " ";
      open += name ? name : "";
      open += "\n";
    }
  }
  int n = size(0, -1);
  // An array without items writes no line at all, so that it reads back
  // without items rather than with one blank item.
  if (!layout) close = style == RW_KIV ? "}" : n > 0 ? "\n" : "";
  out.write(open);
  char const* itemText = textOrNull(itemFormat);
  for (int k = 0; k < n; k++) {
    if ((out.moreOn && out.moreQuit) || sigQuit) break;  // the pager or an interrupt
    KivString piece = k > 0 ? before : KivString("");
    piece += itemAsString(k, itemText, style);
    if (k < n - 1) piece += sep;
    out.write(piece);
  }
  out.write(close);
  return 1;
}

Value* OrdinaryArrayValue::addAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::subAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::mulAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::divAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::andAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::orAssignInd(Value*, Value*, Interpreter*) { return nullptr; }
Value* OrdinaryArrayValue::appendAssignInd(Value*, Value*, Interpreter*) { return nullptr; }

// ---------------------------------------------------------------------------
// Element-wise operators and masks

LarrayValue* newMask(int n) { return new LarrayValue(n, 0, 1, VF_DEFAULT); }

Value* maskResult(Value* base, LarrayValue* mask) { return makeMaskSelection(base, mask); }

namespace {

// Releases an item taken with `at` (null items included).
void drop(Value* v) { releaseValue(v); }

// An operator may give back one of its operands without a reference:
// its result is held before the operands are dropped.
Value* hold(Value* r) {
  if (r && !isSharedLogical(r)) r->incRef();
  return r;
}

// An item whose operation failed fails the whole array operation: it has
// failed, and the operator function tries it no other way (the interpreter
// names the operator, unless the item said why).
Value* itemFailed() {
  countScriptFailure();
  return nullptr;
}

// One step of an element-wise operation: the pair of items (the other
// operand itself when it is a single value) and what op made of them, each
// let go on every way out, an exception included.
class ItemStep {
 public:
  ItemStep(BaseArrayValue* a, Value* other, bool pairwise, int k)
      : x(a->at(k, nullptr)), y(pairwise ? other->at(k, nullptr) : other), pairwise(pairwise) {}
  ~ItemStep() {
    releaseTemp(r);
    drop(x);
    if (pairwise) drop(y);
  }
  ItemStep(ItemStep const&) = delete;
  ItemStep& operator=(ItemStep const&) = delete;

  // The result, held, or null.
  Value* result(OperatorFunction op, bool otherFirst) {
    if (x && y) r = hold(otherFirst ? op(y, x, nullptr) : op(x, y, nullptr));
    return r;
  }
  // The result handed over with its hold.
  Value* take() {
    Value* t = r;
    r = nullptr;
    return t;
  }

 private:
  Value* x;
  Value* y;
  Value* r = nullptr;
  bool pairwise;
};

bool isTrueValue(Value* r) {
  if (!r) return false;
  if (r->type == 'l') return isTrueResult(r);
  Value* l = r->asLogicalValue(nullptr);
  bool t = l && l->type == 'l' && isTrueResult(l);
  releaseTemp(l);
  return t;
}

}  // namespace

Value* arrayMakeOp(BaseArrayValue* a, Value* other, OperatorFunction op, bool otherFirst) {
  if (!other || !op) return nullptr;
  bool pairwise = other->isArray();
  int n = a->size(0, -1);
  if (pairwise && other->size(0, -1) < n) n = other->size(0, -1);
  int overflows = integerOverflowsReported();
  // The results make an array of a's class when they are of its item kind;
  // none is rounded into the kind of another.
  ResultItems results(a);
  for (int k = 1; k <= n; k++) {
    ItemStep step(a, other, pairwise, k);
    Value* r = step.result(op, otherFirst);
    if (!r || !results.add(r, nullptr)) return itemFailed();
    if (integerOverflowsReported() != overflows || sigQuit) return nullptr;  // no partial result
  }
  return results.take(a->makeEmpty());
}

Value* eachItemOp(Value* single, Value* array, OperatorFunction op) {
  bool handled;
  Value* r = numberFirst(single, array, op, handled);
  if (handled) return r;
  BaseArrayValue* a = array && array->isArray() ? baseArrayOf(array) : nullptr;
  return a ? arrayMakeOp(a, single, op, true) : nullptr;
}

namespace {

// Whether an array of integers takes r as an item as it is: an integer of
// 32 bits. One past them is refused with "integer overflow".
bool integerItem(Value* r) {
  if (r->type != 'i') return false;
  if (!isBigInt(r)) return true;
  int64_t n = int64Of(r);
  if (n >= INT32_MIN && n <= INT32_MAX) return true;
  reportIntegerOverflow();
  return false;
}

// Whether a real array takes r as an item without rounding it.
bool realItem(Value* r) {
  if (r->type == 'r') return true;
  if (r->type != 'i') return false;
  int64_t n = int64Of(r);
  const int64_t exact = int64_t(1) << 53;  // every integer up to it is a double
  return n >= -exact && n <= exact;
}

// Whether an array of a's kind keeps r as it is: an item of a's kind (a
// collection takes any value; an array of values not yet typed, the kind
// of its first result, `element`). A result of another kind would be
// converted, rounded or nulled on the way in.
bool keptAsItIs(BaseArrayValue* a, VType& element, Value* r) {
  if (r->type == '0') return true;
  switch (a->type) {
    case 'c': return true;
    case 'Y':
      if (element == 0 || element == '0') element = r->type;
      return r->type == element;
    case 'I': return integerItem(r);
    case 'R': return realItem(r);
    default: return r->type == element;
  }
}

// What a compound assignment needs to leave its target as it was should it
// fail, let go on every way out. A collection's results are kept aside and
// stored once all are made; a typed array takes each result as it comes,
// a copy of its items (one block) standing by to put back.
class PendingResults {
 public:
  explicit PendingResults(BaseArrayValue* a) : a(a), backup(nullptr) {
    if (!dynamic_cast<CollectionValue*>(a)) backup = baseArrayOf(a->makeCopy());
    if (backup) backup->incRef();
  }
  ~PendingResults() {
    for (Value* r : values) releaseTemp(r);
    if (!backup) return;
    if (!done) {
      try {  // also while an exception (out of memory) passes
        for (int k = 1; k <= stored; k++) a->UpdateFrom(k, backup, k, nullptr);
      } catch (...) {
      }
      a->sortOrder = backup->sortOrder;
    }
    backup->release();
  }
  PendingResults(PendingResults const&) = delete;
  PendingResults& operator=(PendingResults const&) = delete;

  // Result k (1-based), r, that `step` made.
  bool keep(int k, Value* r, ItemStep& step) {
    if (!backup) {
      values.push_back(step.take());
      return true;
    }
    if (!a->set_at(k, r)) return false;
    stored = k;
    return true;
  }
  // Every result is made: the kept ones are stored.
  bool commit() {
    done = true;
    for (size_t k = 0; k < values.size(); k++)
      if (!a->set_at(int(k) + 1, values[k])) return false;
    return true;
  }

 private:
  BaseArrayValue* a;
  BaseArrayValue* backup;  // the items of a typed array as they were
  std::vector<Value*> values;  // a collection's results
  int stored = 0;
  bool done = false;
};

}  // namespace

// An item whose operation fails, or a result that a would not keep as it
// is, leaves a exactly as it was.
Value* arrayInplaceOp(BaseArrayValue* a, Value* other, OperatorFunction op) {
  if (!other || !op) return nullptr;
  bool pairwise = other->isArray();
  int n = a->size(0, -1);
  if (pairwise && other->size(0, -1) < n) n = other->size(0, -1);
  int overflows = integerOverflowsReported();
  PendingResults results(a);
  VType element = a->getType(1);
  for (int k = 1; k <= n; k++) {
    ItemStep step(a, other, pairwise, k);
    Value* r = step.result(op, false);
    if (!r) return itemFailed();
    if (integerOverflowsReported() != overflows || sigQuit) return nullptr;
    if (!keptAsItIs(a, element, r)) return integerOverflowsReported() != overflows ? nullptr : itemFailed();
    if (!results.keep(k, r, step)) return itemFailed();
  }
  a->itemsChanged();
  return results.commit() ? a : itemFailed();
}

namespace {

// Whether every item of a typed array of kind `items` is kept as it is by
// an array of kind `target` (of items `element`), known from the kinds
// alone; false when the items must be looked at one by one.
bool kindKeepsItems(VType target, VType element, VType items) {
  switch (items) {
    case 'I': return target == 'I' || target == 'R' || (target == 'Y' && element == 'i');
    case 'R': return target == 'R' || (target == 'Y' && element == 'r');
    case 'S': return target == 'S' || (target == 'Y' && element == 's');
    case 'L': return target == 'L' || (target == 'Y' && element == 'l');
    default: return false;
  }
}

}  // namespace

bool keepsItemsAsTheyAre(BaseArrayValue* a, Value* r) {
  VType element = a->getType(1);
  if (!r->isArray()) return keptAsItIs(a, element, r);
  if (a->type == 'c' || kindKeepsItems(a->type, element, r->type)) return true;
  for (int k = 1, n = r->size(0, -1); k <= n; k++) {
    Value* x = r->at(k, nullptr);
    bool kept = !x || keptAsItIs(a, element, x);
    drop(x);
    if (!kept) return false;
  }
  return true;
}

NullItems::NullItems(BaseArrayValue* a)
    : a(a), marked(a->nullMask && !a->nullMask->is_clear()), items(dynamic_cast<CollectionValue*>(a)) {}

bool NullItems::operator()(int k) const {
  return (marked && a->isNull(k)) || (items && k < items->store->count && items->store->getAt(k)->type == '0');
}

namespace {

enum CompKind { CMP_EQ, CMP_LS, CMP_GT, CMP_LSE, CMP_GTE, CMP_NONE };

CompKind compKind(OperatorFunction op) {
  if (op == ::eq) return CMP_EQ;
  if (op == ::ls) return CMP_LS;
  if (op == ::gt) return CMP_GT;
  if (op == ::lse) return CMP_LSE;
  if (op == ::gte) return CMP_GTE;
  return CMP_NONE;
}

bool marks(CompKind kind, int c) {
  switch (kind) {
    case CMP_EQ: return c == 0;
    case CMP_LS: return c < 0;
    case CMP_GT: return c > 0;
    case CMP_LSE: return c <= 0;
    case CMP_GTE: return c >= 0;
    default: return false;
  }
}

// First index in 0..n whose key order is not below `bound` (ascending).
int lowerBound(BaseArrayValue* a, Value* key, int n, bool strict) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int m = lo + (hi - lo) / 2;
    int c = a->compareKey(m, key);
    if (strict ? c <= 0 : c < 0)
      lo = m + 1;
    else
      hi = m;
  }
  return lo;
}

// Marks by binary search on a plain sorted integer array: the stretch that
// satisfies the comparison lies at one end or is the run of equal items.
bool markSorted(BaseArrayValue* a, Value* key, CompKind kind, KivBitSet* bits) {
  int n = a->size(0, -1);
  if (a->type != 'I' || a->sortOrder != 1 || n == 0 || kind == CMP_NONE) return false;
  if (a->nullMask && !a->nullMask->is_clear()) return false;
  if (!key || !(key->type == 'i' || key->type == 'r')) return false;
  int lo = lowerBound(a, key, n, false);  // first item >= key
  int hi = lowerBound(a, key, n, true);   // first item > key
  int from = 0, to = -1;
  switch (kind) {
    case CMP_EQ: from = lo, to = hi - 1; break;
    case CMP_LS: from = 0, to = lo - 1; break;
    case CMP_LSE: from = 0, to = hi - 1; break;
    case CMP_GT: from = hi, to = n - 1; break;
    case CMP_GTE: from = lo, to = n - 1; break;
    default: break;
  }
  if (from <= to) bits->setFromTo(true, from, to);
  return true;
}

// One pair of items of two arrays compared. Two numbers of which one is
// not-a-number compare as masks and sorting order them (not-a-number one
// value, equal to itself); other pairs by the operator, where a true answer
// satisfies, and so does a text match, which answers with the matched text
// (an empty one for none, as !~ reads it). An item against an array of items
// answers with a selection, which holds no truth of its own.
bool pairHolds(CompKind kind, OperatorFunction op, Value* x, Value* y) {
  double p, q;
  if (kind != CMP_NONE && realOperand(x, p) && realOperand(y, q) && (std::isnan(p) || std::isnan(q)))
    return marks(kind, realOrder(p, q));
  Value* r = hold(op(x, y, nullptr));
  bool yes = isTrueResult(r) || (r && r->type == 's' && static_cast<StringValue*>(r)->text.length() > 0);
  releaseTemp(r);
  return yes;
}

// Marks the items that satisfy the comparison with one value, by the order
// of compareKey (not-a-number equal to itself, after every number).
void markItems(BaseArrayValue* a, Value* key, CompKind kind, KivBitSet* bits) {
  if (kind == CMP_NONE || markSorted(a, key, kind, bits)) return;
  // A null item satisfies no comparison with a value: it is neither equal
  // to it, nor below, nor above it. A typed array's stored item there is
  // only a filler; a collection holds null values, which by type order
  // alone would come before every value.
  bool valueKey = key && key->type != '0';
  NullItems nullAt(a);
  bool skips = valueKey && nullAt.any();
  inInterruptibleBlocks(a->size(0, -1), [&](int64_t from, int64_t to) {
    for (int k = int(from); k < int(to); k++)
      if (!(skips && nullAt(k)) && marks(kind, a->compareKey(k, key))) bits->setIntAt(k, 1, 1);
  });
}

}  // namespace

bool orderSatisfies(OperatorFunction op, int c) { return marks(compKind(op), c); }

Value* arrayCompOp(BaseArrayValue* a, Value* other, OperatorFunction op) {
  if (!other || !op) return nullptr;
  int n = a->size(0, -1);
  CompKind kind = compKind(op);
  if (other->isArray()) return arrayWholeCompare(a, other, op);
  // A column of a table with a search index answers through the index.
  if (TableValue* table = kind != CMP_NONE ? a->OfTable() : nullptr)
    if (Value* rows = table->filter(a->column - 1, OP_EQ + int(kind), other)) return rows;
  LarrayValue* mask = newMask(n);
  markItems(a, other, kind, mask->oneBitSet());
  return unlessInterrupted(maskResult(a, mask));
}

Value* arrayWholeCompare(BaseArrayValue* a, Value* other, OperatorFunction op) {
  if (!other || !op) return nullptr;
  int n = a->size(0, -1);
  if (other->size(0, -1) != n) return sharedLogical(false);
  CompKind kind = compKind(op);
  if (n == 0) return sharedLogical(kind != CMP_LS && kind != CMP_GT);
  for (int k = 1; k <= n; k++) {
    if (interruptedAt(k)) return nullptr;
    Value* x = a->at(k, nullptr);
    Value* y = other->at(k, nullptr);
    bool yes = x && y && pairHolds(kind, op, x, y);
    drop(x);
    drop(y);
    if (!yes) return sharedLogical(false);
  }
  return sharedLogical(true);
}

Value* arrayNeq(BaseArrayValue* a, Value* other) {
  if (!other) return nullptr;
  if (other->isArray()) {
    Value* e = a->eq(other);
    if (!e) return nullptr;
    Value* r = e->nnot();
    releaseTemp(e);
    return r;
  }
  // The items that == leaves: none is both equal and unequal (not-a-number
  // equals itself) or neither.
  LarrayValue* mask = newMask(a->size(0, -1));
  KivBitSet* bits = mask->oneBitSet();
  markItems(a, other, CMP_EQ, bits);
  bits->nnot();
  return unlessInterrupted(maskResult(a, mask));
}

namespace {

// The positions of the items of an integer, real or string array in an
// order under which compareKey(position, key) never falls as the position
// grows, whatever the key but null: the items that are not null by their
// stored values, then the null items, which compareKey puts after every
// value. False for other arrays, which know no such order, and when the
// interrupt came first.
bool keyOrder(BaseArrayValue* a, std::vector<int>& order) {
  int n = a->size(0, -1);
  if (n < 2 || a->sortOrder != 0) return false;
  if (a->type != 'I' && a->type != 'R' && a->type != 'S') return false;
  order.resize(size_t(n));
  int present = 0;
  for (int k = 0; k < n; k++)
    if (!a->isNull(k)) order[size_t(present++)] = k;
  for (int k = 0, last = present; k < n; k++)
    if (a->isNull(k)) order[size_t(last++)] = k;
  int* positions = order.data();
  n = present;
  if (auto* i = dynamic_cast<IarrayValue*>(a)) {
    int32_t const* items = i->items->items;
    partitionSort(positions, 0, n - 1, [items](int x, int y) { return intOrder(items[x], items[y]); }, nullptr);
  } else if (auto* r = dynamic_cast<RarrayValue*>(a)) {
    double const* items = r->items->items;
    partitionSort(positions, 0, n - 1, [items](int x, int y) { return realOrder(items[x], items[y]); }, nullptr);
  } else if (auto* s = dynamic_cast<SarrayValue*>(a)) {
    KivString const* items = s->strings->items;
    partitionSort(positions, 0, n - 1,
                  [items](int x, int y) { return textOrder(items[x], items[y]); }, nullptr);
  } else {
    return false;
  }
  return !sigQuit;
}

// Whether the array holds key, by bisection over the positions keyOrder
// gave. A null key is held when a null item is (anyNull: -1 not known yet).
bool holdsKey(BaseArrayValue* a, std::vector<int> const& order, Value* key, int& anyNull) {
  int n = int(order.size());
  if (key->type == '0') {
    if (anyNull < 0) {
      anyNull = 0;
      for (int k = 0; k < n && !anyNull; k++) anyNull = a->compareKey(k, key) == 0;
    }
    return anyNull != 0;
  }
  int lo = 0, hi = n;
  while (lo < hi) {
    int m = lo + (hi - lo) / 2;
    if (a->compareKey(order[size_t(m)], key) < 0)
      lo = m + 1;
    else
      hi = m;
  }
  return lo < n && a->compareKey(order[size_t(lo)], key) == 0;
}

}  // namespace

// Each item of other is looked up in the array: by bisection over the
// array's items sorted once, or (arrays that carry a sorted mark or know no
// order) by Search. The interrupt ends it with no result.
Value* arrayIn(BaseArrayValue* a, Value* other) {
  if (!other) return nullptr;
  int position = 0;
  if (!other->isArray()) {
    bool held = arraySearch(a, other, position, false);
    return sigQuit ? nullptr : sharedLogical(held);
  }
  std::vector<int> order;
  bool sorted = keyOrder(a, order);
  int n = other->size(0, -1), anyNull = -1;
  LarrayValue* mask = newMask(n);
  KivBitSet* bits = mask->oneBitSet();
  for (int k = 1; k <= n && !sigQuit; k++) {
    Value* y = other->at(k, nullptr);
    if (y && (sorted ? holdsKey(a, order, y, anyNull) : arraySearch(a, y, position, false)))
      bits->setIntAt(k - 1, 1, 1);
    drop(y);
  }
  return unlessInterrupted(maskResult(other, mask));
}

Value* arrayFilter(BaseArrayValue* a, Value* function, Interpreter* in) {
  if (!function) return nullptr;
  int n = a->size(0, -1);
  LarrayValue* mask = newMask(n);
  KivBitSet* bits = mask->oneBitSet();
  for (int k = 1; k <= n; k++) {
    Value* x = sigQuit ? nullptr : a->at(k, nullptr);  // an interrupted call ends the filter
    Value* args[Interpreter::MAX_CALL_ARGS] = {x};
    Value* r = x ? function->run(1, args, in) : nullptr;
    drop(x);
    if (!r || sigQuit) {
      if (r) releaseRunResult(function, r);
      mask->release();
      return nullptr;
    }
    if (isTrueValue(r)) bits->setIntAt(k - 1, 1, 1);
    releaseRunResult(function, r);
  }
  return maskResult(a, mask);
}

// ---------------------------------------------------------------------------
// Sorting and searching

int nullOrder(BaseArrayValue* a, int i, int j, int reverse) {
  bool ni = a->isNull(i), nj = a->isNull(j);
  int c = (ni && nj) ? 0 : (ni ? 1 : -1);
  return reverse ? -c : c;
}

int baseCompareKey(BaseArrayValue* a, int i, Value* key) {
  Value* item = a->at(i + 1, nullptr);
  if (!item) return 1;
  int c = valueOrder(item, key, nullptr);
  drop(item);
  return c;
}

int baseCompareKey(BaseArrayValue* a, int i, BaseArrayValue* other, int j) {
  Value* item = other->at(j + 1, nullptr);
  if (!item) return 0;
  int c = a->compareKey(i, item);
  drop(item);
  return c;
}

namespace {

// The order a comparison function's answer gives: the sign of an integer
// (of all 64 bits) or of a real; false for an answer that is no number,
// not-a-number too, which has no sign.
bool answerOrder(Value* r, int& order) {
  if (r->type == 'i') {
    int64_t n = int64Of(r);
    order = (n > 0) - (n < 0);
    return true;
  }
  if (r->type == 'r') {
    double d = static_cast<RealValue*>(r)->value;
    order = (d > 0) - (d < 0);
    return !std::isnan(d);
  }
  return false;
}

// The partition scheme of QuickSort and MultyKeyQuickSort (Hoare's): the
// pivot's position is followed through the exchanges. order(i, p) compares
// position i with the pivot's, exchange(i, j) swaps two positions. The
// smaller side is sorted by recursion and the larger one by the loop, so
// that the depth stays logarithmic. halted() (the interrupt, or a
// comparison that failed) is asked at every step: it ends the sort with the
// items partly moved.
template <class Order, class Exchange, class Halted>
void followedPivotSort(int first, int last, Order& order, Exchange& exchange, Halted& halted) {
  while (first < last && !halted()) {
    int p = first + (last - first) / 2;
    int i = first, j = last;
    do {
      while (i < last && !halted() && order(i, p) < 0) i++;
      while (j > first && !halted() && order(j, p) > 0) j--;
      if (halted()) return;
      if (i < j) {
        exchange(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        i++;
        j--;
      } else if (i == j) {
        i++;
        j--;
      }
    } while (i <= j);
    if (j - first < last - i) {
      if (j > first) followedPivotSort(first, j, order, exchange, halted);
      first = i;
    } else {
      if (i < last) followedPivotSort(i, last, order, exchange, halted);
      last = j;
    }
  }
}

// Brings the item standing at order[k] to position k, for k from first on,
// with at most one exchange per position.
template <class Exchange>
void permuteByExchanges(std::vector<int> const& order, int first, Exchange exchange) {
  std::vector<int> itemAt(order.size()), where(order.size());
  for (size_t k = 0; k < order.size(); k++) itemAt[k] = where[k] = int(k);
  for (size_t k = size_t(first); k < order.size(); k++) {
    int item = order[k];
    size_t at = size_t(where[size_t(item)]);
    if (at == k) continue;
    exchange(int(k), int(at));
    int moved = itemAt[k];
    itemAt[at] = moved;
    where[size_t(moved)] = int(at);
    itemAt[k] = item;
    where[size_t(item)] = int(k);
  }
}

// An item of a collection or an array of values reduced to what its order
// needs: a number (an integer of up to 64 bits, or a real) or a date, or
// nothing for a null value; pos is its 0-based position.
struct ItemKey {
  enum Kind : uint8_t { NONE, INT, REAL, DATE };
  union {
    int64_t i;  // an integer; a date's year to minute
    double r;
  };
  int32_t pos;
  Kind kind;
  uint8_t second;  // of a date

  // The order of compare: null values after every value; numbers as the
  // operators order them (reals equal within their tolerance, not-a-number
  // after every number in either direction); dates by calendar.
  static int order(ItemKey const& a, ItemKey const& b, bool reverse) {
    int c;
    if (a.kind == NONE || b.kind == NONE) {
      c = a.kind == b.kind ? 0 : (a.kind == NONE ? 1 : -1);
    } else if (a.kind == DATE) {
      c = a.i != b.i ? (a.i < b.i ? -1 : 1) : (a.second != b.second ? (a.second < b.second ? -1 : 1) : 0);
    } else if (a.kind == INT && b.kind == INT) {
      c = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    } else {
      double x = a.kind == INT ? double(a.i) : a.r, y = b.kind == INT ? double(b.i) : b.r;
      if (std::isnan(x) || std::isnan(y)) return realOrder(x, y);  // as valueOrder: not reversed
      c = realsEqual(x, y) ? 0 : (x < y ? -1 : 1);
    }
    return reverse ? -c : c;
  }
};

// The keys of the items of a collection or an array of values that holds
// numbers only, or dates only, null values among them; kinds gets bit
// 1 << kind of each kind met. False for other arrays and items, and when
// the interrupt came first.
bool itemKeys(BaseArrayValue* a, std::vector<ItemKey>& keys, int& kinds) {
  if (a->type != 'c' && a->type != 'Y') return false;
  CollectionValues* store = static_cast<CollectionValue*>(a)->store;
  int n = store->count;
  keys.resize(size_t(n));
  bool numbers = false, dates = false;
  for (int k = 0; k < n; k++) {
    if (interruptedAt(k)) return false;
    Value* v = store->getAt(k);
    ItemKey& key = keys[size_t(k)];
    key.pos = k;
    key.second = 0;
    key.i = 0;
    switch (v->type) {
      case '0': key.kind = ItemKey::NONE; break;
      case 'i':
        key.kind = ItemKey::INT;
        key.i = int64Of(v);
        numbers = true;
        break;
      case 'r':
        key.kind = ItemKey::REAL;
        key.r = static_cast<RealValue*>(v)->value;
        numbers = true;
        break;
      case 'd': {
        Tdatetime const& d = static_cast<DateValue*>(v)->date;
        key.kind = ItemKey::DATE;
        key.i = int64_t(d.year) * 4294967296LL +
                int64_t(uint32_t(d.month) << 24 | uint32_t(d.day) << 16 | uint32_t(d.hour) << 8 | d.minute);
        key.second = d.second;
        dates = true;
        break;
      }
      default: return false;
    }
    if (numbers && dates) return false;
    kinds |= 1 << key.kind;
  }
  return true;
}

// The keys from first to last sorted by order(key, key) in the partitions
// of the general sort; the interrupt stops it.
template <class Order>
void sortKeys(std::vector<ItemKey>& keys, int first, int last, Order order) {
  ItemKey* k = keys.data();
  auto byKey = [k, &order](int i, int p) { return order(k[i], k[p]); };
  auto swapped = [k](int i, int j) { std::swap(k[i], k[j]); };
  auto halted = [] { return sigQuit != 0; };
  followedPivotSort(first, last, byKey, swapped, halted);
}

struct SortContext {
  BaseArrayValue* a;
  Value** companions;
  int reverse, number, icase;
  Interpreter* in;
  Value* function;
  SwapCallback callback;
  void* data;
  bool stopped;  // by the interrupt or a failure
  bool failed;   // the function failed or gave no number: the sort fails

  // The order of item i against the pivot item p. A function that fails
  // (it has said why) or answers no number stops the sort and fails it;
  // the interrupt only stops it.
  int order(int i, int p) {
    if (!function) return a->compare(i, p, reverse, number, icase);
    Value* x = a->at(i + 1, nullptr);
    Value* y = a->at(p + 1, nullptr);
    Value* args[Interpreter::MAX_CALL_ARGS] = {x, y};
    Value* r = (x && y) ? function->run(2, args, in) : nullptr;
    drop(x);
    drop(y);
    int c = 0;
    if (sigQuit) {
      stopped = true;
    } else if (!r || !answerOrder(r, c)) {
      if (r) kiv_wrer("compare function should return number\n");
      stopped = failed = true;
    }
    releaseValue(r);
    return c;
  }

  void exchange(int i, int j) {
    a->swap(i, j, 1, nullptr);
    if (callback) callback(i, j, data);
    for (Value** c = companions; c && *c; c++) {
      Value* v = (*c)->getValue(in);
      if (v && (v->isArray() || v->type == 'T')) v->swap(i, j, 1, nullptr);
    }
  }

  void sort(int first, int last) {
    auto byItem = [this](int i, int p) { return order(i, p); };
    auto swapped = [this](int i, int j) { exchange(i, j); };
    auto halted = [this] { return stopped || (stopped = sigQuit != 0); };
    if (!function && !callback && keyedSort(first, last)) return;
    followedPivotSort(first, last, byItem, swapped, halted);
  }

  // A collection or an array of values of numbers or dates sorts by its
  // items' keys, packed apart: the partitions of the general sort, with
  // its comparisons made on the keys, give the order, and each item then
  // moves once to its place (the companions' items with it). False for
  // items without keys; the interrupt leaves the items as they were.
  bool keyedSort(int first, int last) {
    std::vector<ItemKey> keys;
    int kinds = 0;
    if (!itemKeys(a, keys, kinds)) return false;
    bool back = reverse != 0;
    if (kinds == 1 << ItemKey::INT) {
      // Integers alone, the common case, compare as integers.
      sortKeys(keys, first, last, [back](ItemKey const& x, ItemKey const& y) {
        int c = x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
        return back ? -c : c;
      });
    } else {
      sortKeys(keys, first, last,
               [back](ItemKey const& x, ItemKey const& y) { return ItemKey::order(x, y, back); });
    }
    if (sigQuit) return true;
    std::vector<int> order(keys.size());
    for (size_t k = 0; k < keys.size(); k++) order[k] = keys[k].pos;
    std::vector<ItemKey>().swap(keys);
    bool alone = !a->ownerTable && !(companions && *companions);
    if (alone)
      static_cast<CollectionValue*>(a)->store->reorder(order);  // each entry moved once, names and all
    else
      permuteByExchanges(order, first, [this](int i, int j) { exchange(i, j); });
    return true;
  }
};

}  // namespace

bool QuickSort(BaseArrayValue* a, int first, int last, Value** companions, int, int reverse, int number,
               int, int icase, Interpreter* in, Value* function, SwapCallback callback, void* data) {
  SortContext ctx{a, companions, reverse, number, icase, in, function, callback, data, false, false};
  ctx.sort(first, last);
  return !ctx.failed;
}

int arraySort(BaseArrayValue* a, int reverse, int number, int icase, Value** companions, Interpreter* in,
              Value* function, SwapCallback callback, void* data) {
  int n = a->size(0, -1);
  if (n == 0) return 0;
  a->itemsChanged();
  bool noCompanion = !companions || !*companions;
  bool fast = !a->ownerTable && !a->nullMask && !callback && !function && noCompanion && !number;
  if (fast && a->type == 'I')
    hsort(*static_cast<IarrayValue*>(a)->items, 0, n - 1, reverse, icase, nullptr);
  else if (fast && a->type == 'R')
    hsort(*static_cast<RarrayValue*>(a)->items, 0, n - 1, reverse, icase, nullptr);
  else if (fast && a->type == 'S')
    hsort(*static_cast<SarrayValue*>(a)->strings, 0, n - 1, reverse, icase, nullptr);
  else if (!QuickSort(a, 0, n - 1, companions, 0, reverse, number, 0, icase, in, function, callback, data))
    return SORT_FAILED;  // the items as far as the sort got
  int mark = reverse ? 2 : 1;
  // Searches read the mark as the order of compare without flags; an
  // interrupted sort leaves no mark.
  a->sortOrder = (function || number || icase || sigQuit) ? 0 : mark;
  return mark;
}

int keysCompare(KeyAttr* keys, int i, int j, int, int) {
  for (KeyAttr* k = keys; k && k->column; k++) {
    int c = k->column->compare(i, j, k->reverse, k->number, k->icase);
    if (c) return c;
  }
  return 0;
}

void keysSwap(KeyAttr* keys, int i, int j) {
  if (keys && keys->column) keys->column->swap(i, j, 1, nullptr);
}

namespace {

// Quicksort of the row order: order[k] is the row standing at k. The
// sequence of comparisons and exchanges is that of sorting the rows in
// place, so equal keys end in the same order.
void multiKeySort(KeyAttr* keys, std::vector<int>& order, int first, int last) {
  auto byRow = [&](int i, int p) { return keysCompare(keys, order[size_t(i)], order[size_t(p)], 0, 0); };
  auto swapped = [&](int i, int j) { std::swap(order[size_t(i)], order[size_t(j)]); };
  auto halted = [] { return sigQuit != 0; };
  followedPivotSort(first, last, byRow, swapped, halted);
}

}  // namespace

void MultyKeyQuickSort(KeyAttr* keys, int first, int last, int, int, int, int, int, Interpreter*) {
  if (!keys || !keys->column || first < 0 || first >= last) return;
  std::vector<int> order(size_t(last) + 1);
  for (size_t k = 0; k < order.size(); k++) order[k] = int(k);
  multiKeySort(keys, order, first, last);
  if (sigQuit) return;  // interrupted: the rows stay as they were
  permuteByExchanges(order, first, [keys](int i, int j) { keysSwap(keys, i, j); });
}

int arrayUniqueInPlace(BaseArrayValue* a, Value** companions, Interpreter* in) {
  for (int k = 0; k < a->size(0, -1) - 1 && !sigQuit;) {
    if (a->compare(k, k + 1, 0, 0, 0) != 0) {
      k++;
      continue;
    }
    a->Delete(k + 1, 1, 1);
    for (Value** c = companions; c && *c; c++) {
      Value* v = (*c)->getValue(in);
      if (v && v->isArray()) v->Delete(k + 1, 1, 1);
    }
  }
  return 1;
}

namespace {

// Marks the first appearance of each distinct item of a (0-based): the
// positions are sorted by item, equal items by position, and the first of
// every run of equal items is marked. Items with keys (numbers or dates of
// a collection) are sorted by their keys. An interrupt leaves nothing
// marked.
std::vector<char> firstAppearances(BaseArrayValue* a, int n) {
  std::vector<char> first(size_t(n), 0);
  std::vector<ItemKey> keys;
  int kinds = 0;
  if (itemKeys(a, keys, kinds)) {
    auto byKey = [](ItemKey const& x, ItemKey const& y) {
      int c = ItemKey::order(x, y, false);
      return c ? c : intOrder(x.pos, y.pos);
    };
    partitionSort(keys.data(), 0, n - 1, byKey, nullptr);
    if (sigQuit) return first;
    for (size_t k = 0; k < keys.size(); k++)
      if (k == 0 || ItemKey::order(keys[k - 1], keys[k], false) != 0) first[size_t(keys[k].pos)] = 1;
    return first;
  }
  std::vector<int> order(static_cast<size_t>(n));
  for (int k = 0; k < n; k++) order[size_t(k)] = k;
  auto byItem = [a, &order](int i, int p) {
    int c = a->compare(order[size_t(i)], order[size_t(p)], 0, 0, 0);
    return c ? c : intOrder(order[size_t(i)], order[size_t(p)]);
  };
  auto swapped = [&order](int i, int j) { std::swap(order[size_t(i)], order[size_t(j)]); };
  auto halted = [] { return sigQuit != 0; };
  followedPivotSort(0, n - 1, byItem, swapped, halted);
  if (sigQuit) return first;
  for (size_t k = 0; k < order.size(); k++)
    if (k == 0 || a->compare(order[k - 1], order[k], 0, 0, 0) != 0) first[size_t(order[k])] = 1;
  return first;
}

}  // namespace

Value* arrayUnique(BaseArrayValue* a, Interpreter*) {
  Value* made = a->makeEmpty();
  if (!made) return nullptr;
  BaseArrayValue* result = static_cast<BaseArrayValue*>(made);
  int n = a->size(0, -1);
  std::vector<char> first;
  if (!a->sortOrder) first = firstAppearances(a, n);
  for (int k = 0; k < n; k++) {
    if (interruptedAt(k)) return unlessInterrupted(result);
    bool kept = a->sortOrder ? k == 0 || a->compare(k - 1, k, 0, 0, 0) != 0 : first[size_t(k)] != 0;
    if (kept) result->InsertFrom(a, k + 1, -1);
  }
  result->sortOrder = a->sortOrder;
  return result;
}

int heldMark(BaseArrayValue* a, int mark) {
  if (mark != 1 && mark != 2) return 0;
  int n = a->size(0, -1);
  for (int k = 0; k + 1 < n; k++) {
    if (interruptedAt(k)) return 0;  // no mark is never wrong
    int c = a->compare(k, k + 1, 0, 0, 0);
    if (mark == 1 ? c > 0 : c < 0) return 0;
  }
  return mark;
}

int arrayGuessSort(BaseArrayValue* a) {
  int n = a->size(0, -1), sign = 0;
  for (int k = 0; k + 1 < n; k++) {
    if (interruptedAt(k)) return 0;  // no order seen
    int c = a->compare(k, k + 1, 0, 0, 0);
    if (c == 0) continue;
    int s = c > 0 ? 1 : -1;
    if (sign && s != sign) return 0;
    sign = s;
  }
  return sign > 0 ? 2 : 1;
}

bool arraySearch(BaseArrayValue* a, Value* key, int& position, bool binary) {
  int n = a->size(0, -1);
  if (a->sortOrder == 0 && !binary) {
    for (int k = 0; k < n && !interruptedAt(k); k++)
      if (a->compareKey(k, key) == 0) {
        position = k;
        return true;
      }
    return false;
  }
  int lo = 0, hi = n - 1;
  bool found = false;
  while (lo <= hi) {
    int m = lo + (hi - lo) / 2;
    int c = a->compareKey(m, key);
    if (a->sortOrder == 2) c = -c;
    if (c < 0) {
      lo = m + 1;
    } else {
      if (c == 0) {
        found = true;
        position = m;
      }
      hi = m - 1;
    }
  }
  if (!found) position = lo;
  return found;
}

namespace {

// The 1-based position of the first of the smallest (largest) items that are
// not null, by compare; 0 when every item is null or there is none, and
// when the interrupt came first.
int extremeInd(BaseArrayValue* a, bool largest) {
  int n = a->size(0, -1), best = -1;
  NullItems isNull(a);
  for (int k = 0; k < n; k++) {
    if (interruptedAt(k)) return 0;
    if (isNull(k)) continue;
    int c = best < 0 ? 0 : a->compare(best, k, 0, 0, 0);
    if (best < 0 || (largest ? c < 0 : c > 0)) best = k;
  }
  return best + 1;
}

}  // namespace

int arrayMinInd(BaseArrayValue* a) { return extremeInd(a, false); }
int arrayMaxInd(BaseArrayValue* a) { return extremeInd(a, true); }

namespace {

// The item at a 1-based position without the reference that `at` adds.
Value* itemAt(BaseArrayValue* a, int p) {
  if (p == 0) return new NULLValue(0);
  Value* v = a->at(p, nullptr);
  if (v) v->refcount--;
  return v;
}

}  // namespace

Value* arrayMin(BaseArrayValue* a) { return itemAt(a, arrayMinInd(a)); }
Value* arrayMax(BaseArrayValue* a) { return itemAt(a, arrayMaxInd(a)); }

Value* arrayNof(BaseArrayValue* a, Value* key) {
  if (!key) return a->Value::nof(key);
  int n = a->size(0, -1), found = 0;
  for (int k = 0; k < n; k++) {
    if (interruptedAt(k)) return nullptr;  // no count
    if (a->compareKey(k, key) == 0) found++;
  }
  return new IntValue(found);
}

int arrayAbs(BaseArrayValue* a) {
  a->itemsChanged();  // absolute values keep no order
  int n = a->size(0, -1);
  for (int k = 0; k < n; k++) a->AbsItem(k);
  return n;
}

// ---------------------------------------------------------------------------
// Iteration, mapping and conversions

// An iteration level whose item was deleted stands at the item that took
// its place, marked so that its next step stays there.
const int32_t LOOP_STAYS = 0x40000000;

Value* arrayFirstItem(BaseArrayValue* a, Interpreter* in) {
  if (a->loopLevel >= MAX_LOOP_LEVEL)
    return kiv_wrer("too many nested loops over one array (at most %d)\n", MAX_LOOP_LEVEL);
  a->loopIndex[a->loopLevel++] = 0;
  if (a->size(0, -1) == 0) {
    a->loopLevel--;
    return nullptr;
  }
  return a->at(1, in);
}

Value* arrayNextItem(BaseArrayValue* a, Interpreter* in) {
  if (a->loopLevel <= 0) return nullptr;
  int& p = a->loopIndex[a->loopLevel - 1];
  if (p & LOOP_STAYS) p &= ~LOOP_STAYS;  // the item after a deleted one is there
  else if (p < a->size(0, -1)) p++;
  if (p >= a->size(0, -1)) return nullptr;
  return a->at(p + 1, in);
}

// Past the end after the last items were deleted: no item.
Value* arrayCurrentItem(BaseArrayValue* a, Interpreter* in) {
  int k = arrayCurrentIndex(a);
  return k < a->size(0, -1) ? a->at(k + 1, in) : nullptr;
}

int arrayCurrentIndex(BaseArrayValue* a) {
  return a->loopLevel > 0 ? a->loopIndex[a->loopLevel - 1] & ~LOOP_STAYS : 0;
}

void arrayUpLevel(BaseArrayValue* a) {
  if (a->loopLevel <= 0) return;
  a->loopIndex[--a->loopLevel] = 0;
}

void arrayClaimLoopPlace(BaseArrayValue* a) {
  if (a->loopLevel > 0) a->loopIndex[a->loopLevel - 1] &= ~LOOP_STAYS;
}

void arrayItemsRemoved(BaseArrayValue* a, int first, int count) {
  walkedPlacesRemoved(a, first, count);
  for (int k = 0; k < a->loopLevel && count > 0; ++k) {
    int32_t at = a->loopIndex[k] & ~LOOP_STAYS;
    if (first + count <= at) a->loopIndex[k] -= count;
    else if (first <= at) a->loopIndex[k] = first | LOOP_STAYS;
  }
}

int arrayEach(BaseArrayValue* a, Value* function, Interpreter* in) {
  if (!function) return 0;
  int n = a->size(0, -1);
  for (int k = 1; k <= n; k++) {
    Value* x = a->at(k, in);
    Value* args[Interpreter::MAX_CALL_ARGS] = {x};
    Value* r = x ? function->run(1, args, in) : nullptr;
    drop(x);
    if (!r) return 0;
    releaseValue(r);
  }
  return 1;
}

Value* arrayForEach(BaseArrayValue* a, Value* function, Interpreter* in) {
  if (!function) return nullptr;
  int n = a->size(0, -1);
  ResultItems results;
  for (int k = 1; k <= n; k++) {
    Value* x = a->at(k, in);
    Value* args[Interpreter::MAX_CALL_ARGS] = {x};
    Value* r = x ? function->run(1, args, in) : nullptr;
    drop(x);
    bool kept = r && results.add(r, in);
    releaseValue(r);
    if (!kept) return nullptr;
  }
  return results.take(newArrayOfValues(0));
}

Value* arrayAsCollection(BaseArrayValue* a) {
  Value* c = newCollectionValue(VF_DEFAULT);
  if (!c) return nullptr;
  int n = a->size(0, -1);
  for (int k = 1; k <= n; k++) {
    Value* x = a->at(k, nullptr);
    if (x) c->Insert(x, "", -1, false);
    drop(x);
  }
  return c;
}

KivString arrayObjInfo(BaseArrayValue* a) {
  return KivString("(") + itoa(a->size(0, -1)) + " elements)";
}

int arrayItemWidth(BaseArrayValue* a, int k) {
  if (a->size(0, -1) == 0) return 0;
  Value* x = a->at(k, nullptr);
  if (!x) return 0;
  int w = x->asString(nullptr, nullptr).length();
  drop(x);
  return w;
}

int arrayWrite(BaseArrayValue* a, KivOut& out, char const* format, char const* separator, RWStyle style) {
  if (style != RW_KIV && style != RW_TEXT) {
    kiv_wrer("use 'show/write object style=[xml,text]' to write collection in text format\n");
    return 0;
  }
  out.write("{");
  int n = a->size(0, -1);
  for (int k = 0; k < n; k++) {
    if ((out.moreOn && out.moreQuit) || sigQuit) break;  // the pager or an interrupt
    char const* name = a->nameAt(k);
    if (name && *name) {
      out.write(name);
      out.write("=");
    }
    Value* x = a->at(k + 1, nullptr);
    if (x) x->write(out, "", format, separator, false, RW_KIV);
    drop(x);
    if (k < n - 1) out.write(",");
  }
  out.write("}");
  return 1;
}

// ---------------------------------------------------------------------------
// The operations of every array that the functions above give

Value* BaseArrayValue::make_op(Value* other, OperatorFunction op) { return arrayMakeOp(this, other, op); }
Value* BaseArrayValue::make_inplace_op(Value* other, OperatorFunction op) {
  return arrayInplaceOp(this, other, op);
}
Value* BaseArrayValue::make_comp_op(Value* other, OperatorFunction op) {
  return arrayCompOp(this, other, op);
}
Value* BaseArrayValue::eq(Value* v) { return make_comp_op(v, ::eq); }
Value* BaseArrayValue::neq(Value* v) { return arrayNeq(this, v); }
Value* BaseArrayValue::gte(Value* v) { return make_comp_op(v, ::gte); }
Value* BaseArrayValue::lse(Value* v) { return make_comp_op(v, ::lse); }
Value* BaseArrayValue::ls(Value* v) { return make_comp_op(v, ::ls); }
Value* BaseArrayValue::gt(Value* v) { return make_comp_op(v, ::gt); }
Value* BaseArrayValue::add(Value* v) { return make_op(v, ::add); }
Value* BaseArrayValue::sub(Value* v) { return make_op(v, ::sub); }
Value* BaseArrayValue::mul(Value* v) { return make_op(v, ::mul); }
Value* BaseArrayValue::div(Value* v) { return make_op(v, ::dv); }
Value* BaseArrayValue::power(Value* v) { return make_op(v, ::pwr); }
Value* BaseArrayValue::match(Value* v) { return make_comp_op(v, ::match); }
Value* BaseArrayValue::in(Value* v) { return arrayIn(this, v); }
Value* BaseArrayValue::addAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::add); }
Value* BaseArrayValue::subAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::sub); }
Value* BaseArrayValue::mulAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::mul); }
Value* BaseArrayValue::divAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::dv); }
Value* BaseArrayValue::andAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::land); }
Value* BaseArrayValue::orAssign(Value* v, Interpreter*) { return make_inplace_op(v, ::lor); }
Value* BaseArrayValue::Filter(Value* function, Interpreter* in) { return arrayFilter(this, function, in); }

int BaseArrayValue::compare(int i, int j, int reverse, int, int) { return nullOrder(this, i, j, reverse); }
Value* BaseArrayValue::nof(Value* key) { return arrayNof(this, key); }
int BaseArrayValue::guessSort() { return arrayGuessSort(this); }
int BaseArrayValue::Sort(int reverse, int number, int icase, Value** companions, Interpreter* in,
                             Value* function, SwapCallback swapper, void* data) {
  return arraySort(this, reverse, number, icase, companions, in, function, swapper, data);
}
int BaseArrayValue::Unique(int, int, Value** companions, Interpreter* in) {
  return arrayUniqueInPlace(this, companions, in);
}
Value* BaseArrayValue::Unique(Interpreter* in) { return arrayUnique(this, in); }
int BaseArrayValue::compareKey(int index, Value* key) { return baseCompareKey(this, index, key); }
int BaseArrayValue::compareKey(int index, BaseArrayValue* other, int otherIndex) {
  return baseCompareKey(this, index, other, otherIndex);
}
int BaseArrayValue::minInd() { return arrayMinInd(this); }
int BaseArrayValue::maxInd() { return arrayMaxInd(this); }
Value* BaseArrayValue::Min() { return arrayMin(this); }
Value* BaseArrayValue::Max() { return arrayMax(this); }
int BaseArrayValue::Abs() { return arrayAbs(this); }
bool BaseArrayValue::Search(Value* key, int& position, bool binary) {
  return arraySearch(this, key, position, binary);
}

Value* BaseArrayValue::getFirstItem(Interpreter* in) { return arrayFirstItem(this, in); }
Value* BaseArrayValue::getNextItem(Interpreter* in) { return arrayNextItem(this, in); }
Value* BaseArrayValue::getCurrentItem(Interpreter* in) { return arrayCurrentItem(this, in); }
void BaseArrayValue::upLevel() { arrayUpLevel(this); }
void BaseArrayValue::loopItemChanging() {
  arrayClaimLoopPlace(this);
  itemsChanged();
}
Value* BaseArrayValue::Each(Value* function, Interpreter* in) {
  return arrayEach(this, function, in) ? sharedLogical(true) : nullptr;
}
Value* BaseArrayValue::ForEach(Value* function, Interpreter* in) { return arrayForEach(this, function, in); }
Value* BaseArrayValue::Collect(Value* function, Interpreter* in) { return arrayForEach(this, function, in); }
Value* BaseArrayValue::asArray() { return makeCopy(); }
KivString BaseArrayValue::objInfo() { return arrayObjInfo(this); }
Value* BaseArrayValue::asLogicalValue(Interpreter*) { return sharedLogical(size(0, -1) > 0); }
Value* BaseArrayValue::asIntValue(Interpreter* in) { return asIarrayValue(in); }
Value* BaseArrayValue::asRealValue(Interpreter* in) { return asRarrayValue(in); }
Value* BaseArrayValue::asStringValue(Interpreter* in) { return asSarrayValue(in); }
Value* BaseArrayValue::asCollectionValue(Interpreter*) { return arrayAsCollection(this); }
