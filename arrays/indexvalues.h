// Machinery shared by the typed arrays (integer, real, string and logical):
// the raw sorts of item containers, the array write-format language and the
// common layout of a typed array's packet body.
#ifndef KIV_ARRAYS_INDEXVALUES_H
#define KIV_ARRAYS_INDEXVALUES_H

#include <cstdint>
#include <vector>

#include "foundation/collect.h"
#include "foundation/hooks.h"
#include "util/kivbitset.h"
#include "foundation/kivstring.h"
#include "arrays/basearrayvalues.h"
#include "values/rangevalues.h"
#include "values/operators.h"
#include "values/values.h"

class KivOut;
class LarrayValue;
class PacketReader;

// ---------------------------------------------------------------------------
// Raw sorts

// Sorts items first..last (0-based, inclusive) in place by the partition
// scheme shared by every array sort (middle pivot, not stable). Integers
// order by comparison; reals by < and > (a NaN neither precedes nor follows
// anything); texts by strcasecmp with icase, else by the first byte taken as
// signed and then strcmp. When mask is given its bits travel with the items.
void hsort(Array<int>& items, int first, int last, bool reverse, bool icase, KivBitSet* mask);
void hsort(Array<double>& items, int first, int last, bool reverse, bool icase, KivBitSet* mask);
void hsort(Array<KivString>& items, int first, int last, bool reverse, bool icase, KivBitSet* mask);

// The order of texts, which comparisons, sorts, sorted marks, indexes and
// searches all share: the first bytes as signed bytes (an empty text reads
// as byte 0), then the common bytes unsigned, then the shorter first.
// Negative, 0 or positive; 0 only for equal texts.
int textOrder(KivString const& a, KivString const& b);
// The order of a sort: textOrder, or without regard to ASCII case.
int textOrder(KivString const& a, KivString const& b, bool icase);

// ---------------------------------------------------------------------------
// The write-format language of arrays

// Splits an array write format: the opening text before the first '(';
// inside the parentheses the text before the first '%' (put before every
// item but the first), the item format from that '%' through the first
// letter after it, and the separator up to ')'; ".." after ')' sets dots;
// the rest is the closing text. A format without '(' is all opening text.
// Always 1.
int parse_array_format(char const* format, KivString& prefix, KivString& inner, KivString& itemFormat,
                       KivString& separator, KivString& suffix, bool& dots);

// True when format suits items of type (a null or empty format does; 'i'
// and 'I' take C X c d i u x, 'r' and 'R' take E G e f g, 's' and 'S' take
// S s); after the directive only a last '%' may follow.
bool validItemFormat(char const* format, VType type);

// ---------------------------------------------------------------------------
// The common packet body of typed arrays
//
// type (16), subtype (16), sorted mark (8), item count n (32), null-mask flag
// (8), and with the flag the mask's bit count m (32) and its ceil(m / 32)
// words; the items follow in the element encoding of the class.

// Bytes of the body before the items.
int typedArrayHeadSize(KivBitSet const* mask);
// Writes the body up to the items; gives the position of the first item.
char* putTypedArrayHead(char* out, VType type, int32_t subtype, int sortOrder, int count,
                        KivBitSet const* mask);
// Reads the body up to the items from a reader standing at the type code:
// the sorted mark (0 for versions before 2), the count (checked against the
// bytes left for items of itemSize bytes) and the null mask (null when the
// flag is 0; the caller owns it). False for a malformed body.
bool getTypedArrayHead(PacketReader& in, int itemSize, int& sortOrder, int& count, KivBitSet*& mask);

// ---------------------------------------------------------------------------
// Null masks

// A new mask with the null marks of either given mask among the first n
// positions, or null when none of them is null.
KivBitSet* joinMasks(KivBitSet const* a, KivBitSet const* b, int n);

// ---------------------------------------------------------------------------
// OrdinaryArrayValue: the base of the typed arrays 'I', 'R', 'S' and 'L'

class OrdinaryArrayValue : public BaseArrayValue {
 public:
  OrdinaryArrayValue(unsigned int flags, VType type);

  // The text of the item at 0-based index written with format.
  virtual KivString itemAsString(int index, char const* format, RWStyle style) = 0;

  // The text form: braces and commas in the kiv style, one item a line in
  // the text style, or the pieces of an array write format. Always 1.
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;
  RWStyle default_style() override;
  int isBinWritable() override;
  int isTextWritable() override;

  // Typed arrays take no compound assignment by index.
  Value* addAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* subAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* mulAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* divAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* andAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* orAssignInd(Value* v, Value* index, Interpreter* in) override;
  Value* appendAssignInd(Value* v, Value* index, Interpreter* in) override;
};

// ---------------------------------------------------------------------------
// Element-wise operators and masks of every array

// Lets go of what function->run gave: a script function's result comes held
// (shared truth values too), a built-in's as its handler made it.
inline void releaseRunResult(Value* function, Value* r) {
  if (!r) return;
  if (function && function->isUser())
    r->release();
  else
    releaseTemp(r);
}

// A new one-bit logical array of n clear bits, the slice of a selection.
LarrayValue* newMask(int n);
// The selection of mask over base (makeMaskSelection); takes the mask.
Value* maskResult(Value* base, LarrayValue* mask);

// Pairwise op into a new array, of a's class when the results are of its
// item kind (ResultItems); array op array has the length of the shorter
// one. Null when op gives null for an item. With otherFirst each pair is
// (other's item, a's item).
Value* arrayMakeOp(BaseArrayValue* a, Value* other, OperatorFunction op, bool otherFirst = false);
// The same stored into a itself; a, or null (a unchanged) when op gives
// null for an item or a result is not of the kind of a's items.
Value* arrayInplaceOp(BaseArrayValue* a, Value* other, OperatorFunction op);
// Whether items of a's kind keep r (each item of r when it is an array) as
// it is, with no rounding, nulling or conversion; an integer past 32 bits
// for integer items says "integer overflow".
bool keepsItemsAsTheyAre(BaseArrayValue* a, Value* r);
// Array against array: one shared truth value; against one value: the
// selection of the items for which the comparison holds.
Value* arrayCompOp(BaseArrayValue* a, Value* other, OperatorFunction op);
// Two arrays compared as wholes: == when every pair of items is equal,
// < and > when there are items and every pair is less (greater), <= and >=
// when every pair is; only a true answer of a pair counts. So at
// most one of ==, < and > holds, and no array is below or above itself.
Value* arrayWholeCompare(BaseArrayValue* a, Value* other, OperatorFunction op);
// != : against an array the negated ==; against one value the items that
// == does not select.
Value* arrayNeq(BaseArrayValue* a, Value* other);
// a is the set searched: a truth value for one value, a selection over
// other for an array.
Value* arrayIn(BaseArrayValue* a, Value* other);
// The selection of the items for which function gives true; null when it
// gives no value.
Value* arrayFilter(BaseArrayValue* a, Value* function, Interpreter* in);

// ---------------------------------------------------------------------------
// Sorting and searching

// One key of a multi-key row sort; a null column ends a key list.
struct KeyAttr {
  BaseArrayValue* column;
  uint8_t reverse;
  uint8_t number;
  uint8_t unique;
  uint8_t icase;
};

// The order of items i and j by null marks alone: both null 0, i null 1,
// otherwise -1; negated with reverse.
int nullOrder(BaseArrayValue* a, int i, int j, int reverse);
// Item i against key through the operator functions: 0 equal, -1 below, 1.
int baseCompareKey(BaseArrayValue* a, int i, Value* key);
int baseCompareKey(BaseArrayValue* a, int i, BaseArrayValue* other, int j);

// The general sort of items first..last: by a's compare, or by a script
// function of two items ordering by the sign of its number. Each exchange
// swaps a, then calls callback, then swaps each companion whose value is
// an array or a table. False when the function failed or answered no
// number, which ends the sort; the interrupt ends it too.
bool QuickSort(BaseArrayValue* a, int first, int last, Value** companions, int, int reverse, int number,
               int, int icase, Interpreter* in, Value* function, SwapCallback callback, void* data);
// Sorts a in place; 0 for an empty array, else 1 (2 with reverse);
// SORT_FAILED when the function ended the sort with an error. The sorted
// mark is set only for a plain sort, not one by a function, by number or
// ignoring case.
const int SORT_FAILED = -1;
int arraySort(BaseArrayValue* a, int reverse, int number, int icase, Value** companions, Interpreter* in,
              Value* function, SwapCallback callback, void* data);
int keysCompare(KeyAttr* keys, int i, int j, int, int);
void keysSwap(KeyAttr* keys, int i, int j);
void MultyKeyQuickSort(KeyAttr* keys, int first, int last, int, int, int, int, int, Interpreter* in);

// Removes every item equal to the one before it (and the same positions of
// the companion arrays).
int arrayUniqueInPlace(BaseArrayValue* a, Value** companions, Interpreter* in);
// A new array of the distinct items: runs of a sorted array, or first
// occurrences in order.
Value* arrayUnique(BaseArrayValue* a, Interpreter* in);
int arrayGuessSort(BaseArrayValue* a);
// A sorted mark read from outside (1 ascending, 2 descending) when the
// items stand in that order of compare without flags, else 0: searches
// trust the mark, and a file may hold one its items do not keep (a sort by
// number or without case, or the order of an earlier build).
int heldMark(BaseArrayValue* a, int mark);
// Finds the leftmost item equal to key (binary search with a sorted mark or
// when asked); not found: the place where key would go with a binary search.
bool arraySearch(BaseArrayValue* a, Value* key, int& position, bool binary);
int arrayMinInd(BaseArrayValue* a);
int arrayMaxInd(BaseArrayValue* a);
Value* arrayMin(BaseArrayValue* a);
Value* arrayMax(BaseArrayValue* a);
Value* arrayNof(BaseArrayValue* a, Value* key);
int arrayAbs(BaseArrayValue* a);

// ---------------------------------------------------------------------------
// Iteration, mapping and conversions

// `count` items from the 0-based `first` on are gone from `a`: its open
// iterations keep standing at their items, and one whose item went visits
// the item that took its place next.
void arrayItemsRemoved(BaseArrayValue* a, int first, int count);
Value* arrayFirstItem(BaseArrayValue* a, Interpreter* in);
Value* arrayNextItem(BaseArrayValue* a, Interpreter* in);
Value* arrayCurrentItem(BaseArrayValue* a, Interpreter* in);
int arrayCurrentIndex(BaseArrayValue* a);
void arrayUpLevel(BaseArrayValue* a);
void arrayClaimLoopPlace(BaseArrayValue* a);
// Items [first, first + count) of `a` were deleted: the places loops over
// selections of it walk move down, or are gone.
void walkedPlacesRemoved(Value* a, int first, int count);
// Runs function on every item; 0 when a run gives no value, else 1.
int arrayEach(BaseArrayValue* a, Value* function, Interpreter* in);
// The array of the results, typed by the first result.
Value* arrayForEach(BaseArrayValue* a, Value* function, Interpreter* in);
Value* arrayAsCollection(BaseArrayValue* a);
KivString arrayObjInfo(BaseArrayValue* a);
int arrayItemWidth(BaseArrayValue* a, int k);
// The kiv text form of collections and arrays of values.
int arrayWrite(BaseArrayValue* a, KivOut& out, char const* format, char const* separator, RWStyle style);

// Bodies shared by the typed arrays (integer, real, string). `A` is the
// array class with count(), item(i), isNull(i), insertRaw(position, item,
// null) and a constructor from (element pointer, count, flags); `data` is
// its element storage.

// The items of an inclusive range index as a new array of the class, with
// the null marks of the span, held for the caller; a complement range goes
// to the base.
template <class A, class T>
Value* typedRangeAt(A* a, T const* data, RangeValue* range, Interpreter* in) {
  if (range->excluded) return a->BaseArrayValue::At(range, in);
  int from = range->from, to = range->to;
  if (a->count() == 0 && from == 1 && to == 2147483647) return a->makeEmpty()->incRef();
  if (!checkRange(from, to, a->count(), true)) return a->rangeError(-1, true);
  int n = to >= from ? to - from + 1 : 0;
  A* r = new A(data + (from - 1), n, (unsigned)VF_DEFAULT);
  if (a->nullMask && n > 0 && from - 1 < a->nullMask->size()) {
    KivBitSet sub = a->nullMask->subSet(from - 1, n);
    if (!sub.is_clear()) r->nullMask = new KivBitSet(sub);
  }
  return r->incRef();  // one reference for the caller, as every At
}

// Inserts one item at `position` (0-based) into `items`, shifting the null
// marks after it.
template <class A, class Items, class T>
void typedInsertItem(A* a, Items* items, int position, T const& value, bool null) {
  if (a->nullMask && position < a->nullMask->size()) a->nullMask->qShr(position, 1);
  items->insertAt(position, value);
  if (null) a->setNull(position);
}

// Removes n items from `start` (0-based) with their null marks.
template <class A, class Items>
int typedDelete(A* a, Items* items, int start, int n) {
  if (n == 0) return 1;
  a->itemsChangedInOrder();
  if (!items->Delete(start, n)) return 0;
  if (a->nullMask) a->nullMask->shl(start, n);
  return 1;
}

// Exchanges items i and j (0-based) with their null marks.
template <class A, class T>
void typedSwap(A* a, T* data, int i, int j) {
  if (i < 0 || j < 0 || i >= a->count() || j >= a->count()) return;
  T t = data[i];
  data[i] = data[j];
  data[j] = t;
  if (a->nullMask) {
    a->fitNullMask(a->count());
    a->nullMask->swap(i, j);
  }
}

// Inserts a copy of every item of `src` (possibly `a` itself) at
// `position`, with their null marks.
template <class A, class T>
void typedInsertAll(A* a, A* src, int position) {
  int n = src->count();
  std::vector<T> copy;
  copy.reserve(size_t(n));
  for (int k = 0; k < n; k++) copy.push_back(src->item(k));
  KivBitSet* marks = src->nullMask ? new KivBitSet(*src->nullMask) : nullptr;
  for (int k = 0; k < n; k++) a->insertRaw(position + k, copy[size_t(k)], marks && k < marks->size() && marks->intAt(k, 1));
  delete marks;
}

// Inserts item k (1-based) of an array of the same class at `position`
// (-1: the end).
template <class A>
int typedInsertFrom(A* a, A* src, int k, int position) {
  if (k < 1 || k > src->count()) return 0;
  a->itemsChanged();
  if (position == -1) position = a->count();
  if (position < 0 || position > a->count()) return 0;
  a->insertRaw(position, src->item(k - 1), src->isNull(k - 1));
  return 1;
}

// ---------------------------------------------------------------------------
// Selections: a view of part of a container made of the container (the
// base) and a short chain of indexing steps, resolved when its value is
// needed, assigned and deleted through, combined by the logical operators.

// An index step selects within the current dimension; a next-dimension step
// moves the following index to the next dimension of the base.
enum SliceType { SLICE_INDEX = 0, SLICE_NEXT = 1 };

// Steps of one selection and nested iterations over one selection.
const int MAX_SELECTION_STEPS = 5;
const int MAX_SELECTION_LOOPS = 10;

class SelectionValue : public Value {
 public:
  struct Step {
    SliceType kind;
    Value* index;  // held; null for a next-dimension step
  };

  Value* base;  // held
  int32_t stepCount;
  Step steps[MAX_SELECTION_STEPS];
  int32_t loopLevel;
  Value* loopValues[MAX_SELECTION_LOOPS];  // held
  int32_t loopSizes[MAX_SELECTION_LOOPS];  // the base's size when each loop began
  // The places in the base of the items each loop walks, kept true while
  // items of the base are deleted (a deleted one becomes -1); null where
  // the selection names no positions.
  struct WalkedPlaces {
    SelectionValue* owner;
    std::vector<int32_t> places;
    int32_t size;  // the base's size, less the items deleted since
  };
  WalkedPlaces* loopPlaces[MAX_SELECTION_LOOPS];

  SelectionValue(Value* base, unsigned int flags);
  SelectionValue(Value* base, SliceType kind, Value* index, unsigned int flags);
  ~SelectionValue() override;

  int isSimple() override;
  Value* makeCopy() override;
  int needToCopy() override;
  VType getType(int level) override;
  int size(int dim, int index) override;
  int set_at(int index, Value* v) override;
  using Value::set_at;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  // The element at `index` of a selection that a name or a container
  // holds, which keeps its steps: for a change, a new selection with one
  // step more; for a read, the element of the resolved value.
  Value* heldAt(Value* index, bool change, Interpreter* in);
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int n, Value** indices, Value* v, Interpreter* in) override;
  // The resolved value, kept by the selection until the next resolution.
  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* gte(Value* v) override;
  Value* lse(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* nnot() override;
  Value* bit_nnot() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  int getCurrentIndex() override;
  void upLevel() override;
  // Where the item the innermost loop over the selection stands at lives:
  // the container that holds it (held for the caller) and its position
  // there, from 1; a change through the loop's item is made there. Null
  // when no one place holds it (a filter function, indices of several
  // dimensions, a container whose size changed since the loop began).
  Value* loopItemPlace(int& position, Interpreter* in);
  Value* loopContainer() override { return loopLevel > 0 ? base : nullptr; }
  void raiseLoopLevel(int k, bool toTop) override {
    rotateLoopLevels(loopValues, loopLevel, k, toTop);
    rotateLoopLevels(loopSizes, loopLevel, k, toTop);
    rotateLoopLevels(loopPlaces, loopLevel, k, toTop);
  }
  KivString asString(char const* format, char const* delimiter) override;  // in io/kivshow.cpp
  void print() override;                                                   // in io/kivshow.cpp
  Value* asStringValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asDateValue(Interpreter* in) override;
  Value* asCollectionValue(Interpreter* in) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  // The resolved value's, in its place.
  bool packetFault(PacketFault& fault, int level) override;
  int isBinWritable() override;
  int showExtraInList() override;

  // The resolved value, new and owned by the caller; null when it fails.
  virtual Value* MakeCopy(Interpreter* in);
  // Deletes the selected part from the base; the selection becomes empty.
  virtual bool deleteSlice();

  // Appends a step (a next-dimension step as the first is not stored);
  // false after a message when the selection holds all its steps.
  bool updateSlice(SliceType kind, Value* index);
  // Folds the steps into the indices for the base: out[0..extra], each
  // held by the caller.
  bool makeIndex(Value** out, int& extra);
  // The resolved value with one more reference.
  Value* resolve_selection(Interpreter* in);
  // Complements the one step's index; false for any other selection.
  bool invert();
  // Empties the selection: one step with a clear mask over the base.
  void clear();
  // The empty selection: a first index step holding the range 0 to -1.
  bool isEmptySelection() const;

 private:
  // A new selection over the same base with copies of the steps.
  SelectionValue* copySteps();
  Value* rangeEnd(Value* index);
  Value* resolved;  // the last resolution handed out by getValue
  Value* compareResolved(Value* v, Value* (Value::*op)(Value*));
  Value* compoundResolved(Value* v, Interpreter* in, Value* (Value::*op)(Value*, Interpreter*));
  Value* combine(Value* v, bool both);
  void removeStepsFrom(int count);
};

// The refinement or intersection of two indices of one container, and their
// union; new values, or null (with a message for the unions not built).
// The operands are not changed.
Value* andIndex(Value* first, Value* second, Value* base);
Value* orIndex(Value* first, Value* second);

// The index a selection stands for when it is used as an index of base: its
// one step's index when it selects from base, else its resolved value.
// Held for the caller; null when the selection cannot be resolved.
Value* indexOfSelection(Value* selection, Value* base, Interpreter* in);

// ---------------------------------------------------------------------------
// Comparisons of items

class CollectionValue;

// Tells the items of an array (0-based) that hold no value: those marked
// null, and the null values among a collection's items, which carry no mark.
class NullItems {
 public:
  explicit NullItems(BaseArrayValue* a);
  bool any() const { return marked || items; }
  bool operator()(int k) const;

 private:
  BaseArrayValue* a;
  bool marked;
  CollectionValue* items;
};

// Whether an item order c (the sign compareKey gives) satisfies the
// comparison op (==, <, >, <= or >=); false for any other function.
bool orderSatisfies(OperatorFunction op, int c);

// A list of indices in which each selection stands for its index over the
// container (indexOfSelection); `ok` is false when one cannot be resolved.
class PlainIndices {
 public:
  PlainIndices(Value* container, int n, Value** indices, Interpreter* in);
  ~PlainIndices();
  PlainIndices(PlainIndices const&) = delete;
  PlainIndices& operator=(PlainIndices const&) = delete;
  // Whether any of the n indices is a selection.
  static bool any(int n, Value** indices);
  bool ok = true;
  std::vector<Value*> values;

 private:
  std::vector<Value*> made;
};

// ---- what the interpreter and the built-ins ask of selections ----------------

// A new selection over a container with one index (count 0); null when
// either is missing.
Value* newSelection(Value* container, Value* index);
// Opens a new level of a selection (`newLevel`, index null) or adds an index
// to its last level (the index held). Other values are left alone.
void extendSelection(Value* selection, bool newLevel, Value* index);
// Turns a one-step selection into its complement.
void invertSelection(Value* selection);
// Deletes the elements a selection selects from its container. False when
// nothing could be deleted or the value is no selection.
bool deleteSelection(Value* selection);
// The selection over base whose slice is a one-bit logical array mask (the
// mask is taken); it stays a selection where a value is asked for.
Value* makeMaskSelection(Value* base, Value* mask);
// The index value of the first step of a selection (an integer array, a
// logical mask or a range); null when the value is no selection or has no
// step.
Value* selectionFirstIndex(Value* selection);

#endif
